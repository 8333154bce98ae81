#include "QelIASMod.h"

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
    return CCardModuleLibrary::init();
}

void DllExit()
{
    CCardModuleLibrary::exit("QelIASModd.dll DLL PROCESS DETACH\r\n");
}
