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

    // The other entry points' bodies: the settings loaded again, and the
    // image's own detach line written before its logger is closed (once,
    // like detach, which writes the module's name).
    static int init();
    static void exit(const char* detachLine);

    // A static object of the entry file: its destructor runs the image's
    // exit when the image is unloaded.
    class UnloadHandler
    {
    public:
        explicit UnloadHandler(void (*onUnload)()) : m_onUnload(onUnload) {}
        ~UnloadHandler() { m_onUnload(); }
        UnloadHandler(const UnloadHandler&) = delete;
        UnloadHandler& operator=(const UnloadHandler&) = delete;

    private:
        void (*m_onUnload)();
    };

private:
    CCardModuleLibrary() = delete;
};

#endif
