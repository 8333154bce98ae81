#include "QelIASMod.h"

#include "CardModule/CCardModuleLibrary.h"
#include "IASLibrary/CIASCardModule.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"

namespace
{

// Only its destructor matters: it closes the trace log when the image unloads.
class DllHandler
{
public:
    ~DllHandler() { DllExit(); }
};

DllHandler gDllHandler;

} // namespace

// The engine owns the module through its reference count; the trace level
// stays the one the settings give.
ICardModuleBase* getCardModule()
{
    return CCardModuleLibrary::make<CIASCardModule>();
}

int DllInit()
{
    CCardModuleLibrary::attach();
    return VelkaSettings.load();
}

void DllExit()
{
    CLogger::getInstance(__FILE__, __LINE__)->writeLogs(SEV_INFO, "QelIASModd.dll DLL PROCESS DETACH\r\n");
    CLogger::close();
}
