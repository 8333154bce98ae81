#include "CardModule/CCardModuleLibrary.h"

#include <atomic>
#include <mutex>

#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"

void CCardModuleLibrary::attach()
{
    // Not from a static initialiser: the settings object may not be built yet then.
    static std::once_flag loaded;
    std::call_once(loaded, [] { VelkaSettings.load(); });
}

int CCardModuleLibrary::reload()
{
    attach();
    return VelkaSettings.load();
}

void CCardModuleLibrary::detach(const char* moduleName)
{
    // An explicit exit entry and the unload handler may both get here.
    static std::atomic<bool> detached(false);
    if (detached.exchange(true))
        return;
    VELKA_LOGGER->writeLogs(SEV_INFO, "%s.dll DLL PROCESS DETACH\r\n",
                            moduleName != nullptr ? moduleName : "card module");
    CLogger::close();
}
