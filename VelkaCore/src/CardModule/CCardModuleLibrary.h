#ifndef VELKA_CCARDMODULELIBRARY_H
#define VELKA_CCARDMODULELIBRARY_H

class ICardModuleBase;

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
    // DllInit's body: attach, then the library's settings loaded again.
    static int reload();

    // A library's static object whose destruction, when the library is
    // unloaded, runs its DllExit.
    class UnloadHandler
    {
    public:
        explicit UnloadHandler(void (*exit)()) : m_exit(exit) {}
        ~UnloadHandler() { m_exit(); }
        UnloadHandler(const UnloadHandler&) = delete;
        UnloadHandler& operator=(const UnloadHandler&) = delete;

    private:
        void (*m_exit)();
    };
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
