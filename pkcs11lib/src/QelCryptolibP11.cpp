// Start-up and shut-down of libQelCryptoki: its process-wide objects, the
// trace file, and the library's own built-in strings.
#include "QelCryptolibP11.h"

#include <errno.h>

#include "CCryptoki.h"
#include "CPkcs11Option.h"
#include "ExportTrace.h"
#include "Toolbox/CLogFile.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/CVelkaSettingsKRV.h"
#include "Toolbox/VelkaPlatform.h"

// Built in this order and destroyed in reverse: the engine reads the
// options and the settings while it is built (the two settings objects are
// the toolbox's and are built before any default-priority object).
CPkcs11Option gPkcs11Option;
CCryptoki cryptoki;

namespace
{

const char* platformProgramName()
{
#ifdef __APPLE__
    return getprogname();
#else
    return program_invocation_name;
#endif
}

} // namespace

#define VELKA_DECLARE_ENTRY(name, params) CK_EXPORT CK_RV name params;
CK_FUNCTION_LIST_ENTRIES(VELKA_DECLARE_ENTRY)
#undef VELKA_DECLARE_ENTRY

void DllInit()
{
    VelkaSettings.load();
    VelkaSettingsKRV.load();
    gPkcs11Option.initialize(&VelkaSettings);
    if (!gPkcs11Option.useLog())
        return;

    CString folder = gPkcs11Option.getPath();
    CString level = gPkcs11Option.getLogLevel();
    // Held as text of any length; the logger refuses a path too long for
    // the platform's trace file, and no file is then written.
    CString path = folder + CLogFile::makeFileName();
    CLogger* logger = CLogger::getInstance(__FILE__, __LINE__);
    logger->openLogs(path);
    logger->setLogLevel(CLogger::getLogLevelFromString(level));
    CLogger::getInstance(__FILE__, __LINE__)
        ->writeLogs(SEV_INFO, "libQelCryptoki" VELKA_LIB_SUFFIX " Library PROCESS ATTACH \r\n");
    CLogger::getInstance(__FILE__, __LINE__)
        ->writeLogs(SEV_DEBUG, "LOAD by \"%s\"\r\n", platformProgramName());
}

void DllExit()
{
    CLogger::getInstance(__FILE__, __LINE__)
        ->writeLogs(SEV_INFO, "libQelCryptoki" VELKA_LIB_SUFFIX " Library PROCESS DETACH\r\n");
    if (cryptoki.isInitialize())
    {
        cryptoki.finalize(nullptr, true);
        CLogger::getInstance(__FILE__, __LINE__)
            ->writeLogs(SEV_INFO, "libQelCryptoki" VELKA_LIB_SUFFIX " Library finalized internally\r\n");
    }
    CLogger::close();
}

CK_FUNCTION_LIST* GetFunctionList()
{
    static CK_FUNCTION_LIST functionList;
    static bool firstTime = true;
    if (firstTime)
    {
        functionList.version.major = 2;
        functionList.version.minor = 11;
#define VELKA_FILL_ENTRY(name, params) functionList.name = name;
        CK_FUNCTION_LIST_ENTRIES(VELKA_FILL_ENTRY)
#undef VELKA_FILL_ENTRY
        firstTime = false;
    }
    return &functionList;
}

CK_EXPORT const char* WQ_LoadStringFromId(int id)
{
    switch (id)
    {
    case 1:
        return "Your password has expired. You must change it";
    case 2:
        return "Warning";
    default:
        return nullptr;
    }
}
