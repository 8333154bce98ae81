#include "CardModule/CardModuleEntries.h"

#include "CardModule/CCardModuleLibrary.h"
#include "IASLibrary/CIASCardModule.h"
#include "Toolbox/CLogger.h"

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

void DllExit()
{
    CLogger::getInstance(__FILE__, __LINE__)->writeLogs(SEV_INFO, "QelIASModd.dll DLL PROCESS DETACH\r\n");
    CLogger::close();
}
