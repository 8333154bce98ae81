#include "QelSorvan22Mod.h"

#include "CSorvan22CardModule.h"
#include "CardModule/CCardModuleLibrary.h"

namespace
{

CCardModuleLibrary::UnloadHandler gDllHandler(DllExit);
// The last module made; the engine owns it through its reference count.
ICardModuleBase* cardModule = nullptr;

} // namespace

ICardModuleBase* getCardModule()
{
    cardModule = CCardModuleLibrary::makeModule<CSorvan22CardModule>();
    return cardModule;
}

int DllInit()
{
    return CCardModuleLibrary::init();
}

void DllExit()
{
    CCardModuleLibrary::exit("QelSorvan22.dll DLL PROCESS DETACH\r\n");
}
