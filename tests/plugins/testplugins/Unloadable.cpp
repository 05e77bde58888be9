// Linked into a widget plug-in whose library cannot be loaded: nothing defines
// this variable, so the dynamic linker refuses the library.

extern int tessar_test_symbol_nobody_defines;

int tessarTestUnloadable()
{
    return tessar_test_symbol_nobody_defines;
}
