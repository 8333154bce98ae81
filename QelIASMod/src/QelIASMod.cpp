#include "CardModule/CardModuleEntries.h"

#include "CardModule/CCardModuleLibrary.h"
#include "IASLibrary/CIASCardModule.h"
#include "Toolbox/CLogger.h"

namespace
{

CCardModuleLibrary::UnloadHandler gDllHandler(DllExit);
// The last module made; the engine owns it through its reference count.
ICardModuleBase* cardModule = nullptr;

} // namespace

ICardModuleBase* getCardModule()
{
    // The trace level stays the one the settings give.
    return CCardModuleLibrary::newModule<CIASCardModule>(cardModule);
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
