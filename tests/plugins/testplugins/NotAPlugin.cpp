// A shared library without Qt plug-in metadata.

extern "C" int tessarTestNotAPlugin()
{
    return 42;
}
