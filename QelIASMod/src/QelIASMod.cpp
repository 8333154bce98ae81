#include "CardModule/CardModuleEntries.h"

#include "CardModule/CCardModuleLibrary.h"
#include "IASLibrary/CIASCardModule.h"

namespace
{

CCardModuleLibrary::UnloadHandler gDllHandler(DllExit);

} // namespace

// The engine owns the module through its reference count; the trace level
// stays the one the settings give.
ICardModuleBase* getCardModule()
{
    return CCardModuleLibrary::make<CIASCardModule>();
}

int DllInit()
{
    return CCardModuleLibrary::reload();
}

// Also the unload handler's; the library detaches once whoever calls first.
void DllExit()
{
    CCardModuleLibrary::detach("QelIASModd");
}
