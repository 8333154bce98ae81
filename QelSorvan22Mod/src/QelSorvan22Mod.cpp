#include "QelSorvan22Mod.h"

#include "CSorvan22CardModule.h"
#include "CardModule/CCardModuleLibrary.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"

namespace
{

// Its destructor runs when the image is unloaded: the detach line, then
// the trace log is closed.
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
    CCardModuleLibrary::attach();
    try
    {
        cardModule = new CSorvan22CardModule();
    }
    catch (...)
    {
        cardModule = nullptr;
    }
    return cardModule;
}

int DllInit()
{
    CCardModuleLibrary::attach();
    return VelkaSettings.load();
}

void DllExit()
{
    CLogger::getInstance(__FILE__, __LINE__)->writeLogs(SEV_INFO, "QelSorvan22.dll DLL PROCESS DETACH\r\n");
    CLogger::close();
}
