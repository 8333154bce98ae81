#include "CardModule/CCardModuleLibrary.h"

#include <mutex>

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
    VELKA_LOGGER->writeLogs(SEV_INFO, "%s: detach\n", moduleName != nullptr ? moduleName : "card module");
    CLogger::close();
}

int CCardModuleLibrary::init()
{
    attach();
    return VelkaSettings.load();
}

void CCardModuleLibrary::exit(const char* detachLine)
{
    CLogger::getInstance(__FILE__, __LINE__)->writeLogs(SEV_INFO, "%s", detachLine);
    CLogger::close();
}
