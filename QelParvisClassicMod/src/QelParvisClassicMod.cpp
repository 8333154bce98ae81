#include "CParvisClassicCardModule.h"
#include "CardModule/CCardModuleLibrary.h"
#include "CardModule/CardModuleEntries.h"

namespace
{

CCardModuleLibrary::UnloadHandler gDllHandler(DllExit);

} // namespace

// The engine owns the module through its reference count.
ICardModuleBase* getCardModule()
{
    return CCardModuleLibrary::make<CParvisClassicCardModule>();
}

int DllInit()
{
    return CCardModuleLibrary::reload();
}

// Also the unload handler's: "QelParvisClassicMod.dll DLL PROCESS DETACH", once.
void DllExit()
{
    CCardModuleLibrary::detach("QelParvisClassicMod");
}
