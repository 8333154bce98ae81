#include "QelSorvanV3Mod.h"

#include "CSorvanV3Module.h"
#include "CardModule/CCardModuleLibrary.h"
#include "Toolbox/CVelkaSettings.h"

namespace
{

// The last module made; the engine owns it through its reference count.
ICardModuleBase* cardModule = nullptr;

__attribute__((destructor)) void unloadLibrary()
{
    DllExit();
}

} // namespace

ICardModuleBase* getCardModule()
{
    CCardModuleLibrary::attach();
    try
    {
        cardModule = new CSorvanV3Module();
    }
    catch (...)
    {
        cardModule = nullptr;
    }
    return cardModule;
}

int DllInit()
{
    CCardModuleLibrary::attach();
    return VelkaSettings.load();
}

// Also the unload handler's; the library detaches once whoever calls first.
void DllExit()
{
    CCardModuleLibrary::detach(CSorvanV3Module::MODULE_NAME);
}
