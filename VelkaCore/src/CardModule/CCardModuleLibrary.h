#ifndef VELKA_CCARDMODULELIBRARY_H
#define VELKA_CCARDMODULELIBRARY_H

class ICardModuleBase;

// What every card-module library does on its way in and out. The entry
// file calls attach before it makes its first module (the library's own
// settings are then loaded, once) and detach from its unload handler (the
// detach line, then the library's trace logger is closed).
class CCardModuleLibrary
{
public:
    static void attach();
    static void detach(const char* moduleName);

    // The entry points' bodies: a new module for the engine (null when it
    // cannot be made), the settings loaded again, and the image's own
    // detach line written before its logger is closed.
    template <class Module> static ICardModuleBase* makeModule()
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
