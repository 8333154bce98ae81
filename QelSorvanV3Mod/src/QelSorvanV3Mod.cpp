#include "QelSorvanV3Mod.h"

#include "CSorvanV3Module.h"
#include "CardModule/CCardModuleLibrary.h"
#include "Toolbox/CVelkaSettings.h"

namespace
{

__attribute__((destructor)) void unloadLibrary()
{
    DllExit();
}

} // namespace

// The engine owns the module through its reference count.
ICardModuleBase* getCardModule()
{
    return CCardModuleLibrary::make<CSorvanV3Module>();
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
