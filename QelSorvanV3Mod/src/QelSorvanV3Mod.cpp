#include "CardModule/CardModuleEntries.h"

#include "CSorvanV3Module.h"
#include "CardModule/CCardModuleLibrary.h"

namespace
{

CCardModuleLibrary::UnloadHandler gDllHandler(DllExit);

} // namespace

// The engine owns the module through its reference count.
ICardModuleBase* getCardModule()
{
    return CCardModuleLibrary::make<CSorvanV3Module>();
}

int DllInit()
{
    return CCardModuleLibrary::reload();
}

// Also the unload handler's; the library detaches once whoever calls first.
void DllExit()
{
    CCardModuleLibrary::detach(CSorvanV3Module::MODULE_NAME);
}
