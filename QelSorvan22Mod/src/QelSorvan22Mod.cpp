#include "QelSorvan22Mod.h"

#include "CSorvan22CardModule.h"
#include "CardModule/CCardModuleLibrary.h"

namespace
{

CCardModuleLibrary::UnloadHandler gDllHandler(DllExit);

} // namespace

// The engine owns the module through its reference count.
ICardModuleBase* getCardModule()
{
    return CCardModuleLibrary::make<CSorvan22CardModule>();
}

int DllInit()
{
    return CCardModuleLibrary::init();
}

void DllExit()
{
    CCardModuleLibrary::exit("QelSorvan22.dll DLL PROCESS DETACH\r\n");
}
