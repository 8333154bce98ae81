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
    CCardModuleLibrary::attach();
    return VelkaSettings.load();
}

void DllExit()
{
    CLogger::getInstance(__FILE__, __LINE__)->writeLogs(SEV_INFO, "QelIASModd.dll DLL PROCESS DETACH\r\n");
    CLogger::close();
}
