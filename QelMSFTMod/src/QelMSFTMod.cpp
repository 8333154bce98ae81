#include "CardModule/CardModuleEntries.h"

#include "CardModule/CCardModuleLibrary.h"
#include "MSFTLibrary/MSFTCardModule.h"

namespace
{

CCardModuleLibrary::UnloadHandler gDllHandler(DllExit);
// The last module made; the engine owns it through its reference count.
ICardModuleBase* cardModule = nullptr;

} // namespace

ICardModuleBase* getCardModule()
{
    cardModule = CCardModuleLibrary::make<MSFTCardModule>();
    return cardModule;
}

int DllInit()
{
    return CCardModuleLibrary::reload();
}

void DllExit()
{
    CCardModuleLibrary::detach(MSFTCardModule::MODULE_NAME);
}
