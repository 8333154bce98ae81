#include "CardModule/CCardModuleLibrary.h"

#include <atomic>
#include <mutex>
#include <string>

#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"

void CCardModuleLibrary::attach()
{
    // Not from a static initialiser: the settings object may not be built yet then.
    static std::once_flag loaded;
    std::call_once(loaded, [] { VelkaSettings.load(); });
}

void CCardModuleLibrary::detach(const char* moduleName)
{
    const std::string line = std::string(moduleName != nullptr ? moduleName : "card module") + ": detach\n";
    exit(line.c_str());
}

int CCardModuleLibrary::init()
{
    attach();
    return VelkaSettings.load();
}

void CCardModuleLibrary::exit(const char* detachLine)
{
    // An explicit exit entry and the unload handler may both get here.
    static std::atomic<bool> detached(false);
    if (detached.exchange(true))
        return;
    VELKA_LOGGER->writeLogs(SEV_INFO, "%s", detachLine);
    CLogger::close();
}
