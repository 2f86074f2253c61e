// An ordinary DLL that is not a module: linked the usual way (so it imports
// from the system and has the C runtime's load entry), exporting a function
// of another name, carrying no database resource.
#include <windows.h>

extern "C" __declspec(dllexport) unsigned long not_module_init_entry() { return GetTickCount(); }
