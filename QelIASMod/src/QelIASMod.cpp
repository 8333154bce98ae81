#include "QelIASMod.h"

#include "CardModule/CCardModuleLibrary.h"
#include "IASLibrary/CIASCardModule.h"

namespace
{

CCardModuleLibrary::UnloadHandler gDllHandler(DllExit);
// The last module made; the engine owns it through its reference count.
ICardModuleBase* cardModule = nullptr;

} // namespace

ICardModuleBase* getCardModule()
{
    // The trace level stays the one the settings give.
    cardModule = CCardModuleLibrary::makeModule<CIASCardModule>();
    return cardModule;
}

int DllInit()
{
    return CCardModuleLibrary::init();
}

void DllExit()
{
    CCardModuleLibrary::exit("QelIASModd.dll DLL PROCESS DETACH\r\n");
}
