#ifndef VELKA_CCARDMODULELIBRARY_H
#define VELKA_CCARDMODULELIBRARY_H

// What every card-module library does on its way in and out. The entry
// file calls attach before it makes its first module (the library's own
// settings are then loaded, once) and detach from its exit entry and its
// unload handler (the detach line, then the library's trace logger is
// closed); only the first detach of a library does anything.
class CCardModuleLibrary
{
public:
    static void attach();
    static void detach(const char* moduleName);

private:
    CCardModuleLibrary() = delete;
};

#endif
