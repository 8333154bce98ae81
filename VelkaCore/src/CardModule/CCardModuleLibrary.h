#ifndef VELKA_CCARDMODULELIBRARY_H
#define VELKA_CCARDMODULELIBRARY_H

// What every card-module library does on its way in and out. The entry
// file calls attach before it makes its first module (the library's own
// settings are then loaded, once) and detach from its exit entry and its
// unload handler (the detach line, then the library's trace logger is
// closed); only the first detach of a library does anything.
class ICardModuleBase;

class CCardModuleLibrary
{
public:
    static void attach();
    static void detach(const char* moduleName);
    // The entry's getCardModule: attach, then a new module, or null when
    // it cannot be made (nothing may leave the library as an exception).
    template <typename Module> static ICardModuleBase* make()
    {
        attach();
        try
        {
            return new Module();
        }
        catch (...)
        {
            return nullptr;
        }
    }

private:
    CCardModuleLibrary() = delete;
};

#endif
