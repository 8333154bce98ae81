#ifndef VELKA_TEST_CARDMODULEIMAGE_H
#define VELKA_TEST_CARDMODULEIMAGE_H

#include <dlfcn.h>
#include <string.h>

#include <string>

#include "ICardModuleBase.h"

namespace velkatest
{

// Opens a card-module image as the engine does, makes a module through
// getCardModule and checks its card name; the module is released and the
// image closed again. False with the reason in error otherwise.
inline bool makesCardModule(const std::string& image, const char* cardName, std::string& error)
{
    void* handle = dlopen(image.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = dlerror();
        return false;
    }
    using Entry = ICardModuleBase* (*)();
    Entry entry = reinterpret_cast<Entry>(dlsym(handle, "getCardModule"));
    ICardModuleBase* module = entry != nullptr ? entry() : nullptr;
    bool named = false;
    if (module == nullptr)
    {
        error = "getCardModule gave no module";
    }
    else
    {
        named = strcmp(module->getCardName(), cardName) == 0;
        if (!named)
            error = std::string("card name ") + module->getCardName();
        module->AddRef();
        if (module->Release() == 0)
            delete module;
    }
    dlclose(handle);
    return named;
}

} // namespace velkatest

#endif
