// Linked into the programs of the AddressSanitizer build only.
//
// LeakSanitizer looks for leaks when the process ends, after Qt, the GL
// driver and OpenSceneGraph have closed the modules they opened (Mesa's DRI
// driver, OpenSceneGraph's reader plug-ins). What such a module still held is
// then reported as leaked "in an unknown module": its stacks cannot be read,
// and the pointers in its data, which made the memory reachable, are gone.
// Keeping every module loaded until the end keeps the roots and the names, so
// a report is one that can be read, judged and, for a library, suppressed by
// its name.
//
// This definition comes first in the program's symbol lookup, so the
// libraries' calls reach it instead of the C library's.

extern "C" int dlclose(void*)
{
    return 0;
}
