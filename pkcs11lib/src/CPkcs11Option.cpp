/*
 * Copies the engine's switches out of the settings store into plain members, so that later
 * questions are answered from memory. Control runs one way: the constructor sets the switches off,
 * initialize loads the settings and fills the members, and the getters hand those values out
 * unchanged. Before initialize, or after it was given no settings, the getters simply answer with
 * what the members held until then.
 */
#include "CPkcs11Option.h"

#include <stdlib.h>

#include "Toolbox/CSettingKey.h"
#include "Toolbox/CVelkaSettings.h"

CPkcs11Option::CPkcs11Option()
    : m_pSettings(nullptr), m_nPinTimeOut(-1), m_bPinTimeOut(0), m_bWaitDialogBox(0), m_bPinCache(0),
      m_bHashCache(0), m_bUnblockingPin(0), m_bNoCheckUserAlreadyLogged(0), m_bLog(0),
      m_bForceProtectedPath(0), m_bAuthRequiredForDeletion(0), m_bVirtualSlot(0)
{
}

CPkcs11Option::~CPkcs11Option() {}

// Returns 0 whether or not settings were given, so the result does not tell a caller if anything
// was read. A null argument leaves the members as they were, apart from the stored pointer.
int CPkcs11Option::initialize(CVelkaSettings* settings)
{
    m_pSettings = settings;
    if (settings == nullptr)
        return 0;
    settings->load();
    m_strPath = settings->getValue(VelkaKeys::LogPath);
    m_strLogLevel = settings->getValue(VelkaKeys::LogDebugLevel);
    m_bPinTimeOut = settings->getBool(VelkaKeys::SessionTimeoutActivate);
    m_bWaitDialogBox = settings->getBool(VelkaKeys::DialogBoxWaitDialogBox);
    m_bPinCache = settings->getBool(VelkaKeys::CachePinActivate);
    m_bHashCache = settings->getBool(VelkaKeys::CacheHashActivate);
    m_bUnblockingPin = settings->getBool(VelkaKeys::PinUnblocking);
    m_bNoCheckUserAlreadyLogged = settings->getBool(VelkaKeys::Pkcs11NoCheckUserAlreadyLogged);
    m_bLog = settings->getBool(VelkaKeys::LogActivate);
    m_bForceProtectedPath = settings->getBool(VelkaKeys::Pkcs11ForceProtectedPath);
    m_bAuthRequiredForDeletion = settings->getBool(VelkaKeys::Pkcs11AuthRequireForDeletion);
    m_bVirtualSlot = settings->getBool(VelkaKeys::Pkcs11VirtualSlot);
    // The time is read only with the switch on; otherwise m_nPinTimeOut keeps its earlier value,
    // which is -1 after construction. A text such as "15 min" gives 15.
    if (m_bPinTimeOut)
    {
        CString time = settings->getValue(VelkaKeys::SessionTimeoutTime);
        // The number at the start of the text; 0 when there is none.
        m_nPinTimeOut = static_cast<int>(strtol(time, nullptr, 10));
    }
    return 0;
}

CString CPkcs11Option::getPath()
{
    return m_strPath;
}

CString CPkcs11Option::getLogLevel()
{
    return m_strLogLevel;
}

int CPkcs11Option::getPinTimeOut()
{
    return m_nPinTimeOut;
}

short CPkcs11Option::usePinTimeOut()
{
    return m_bPinTimeOut;
}

short CPkcs11Option::showWaitDialogBox()
{
    return m_bWaitDialogBox;
}

short CPkcs11Option::usePinCache()
{
    return m_bPinCache;
}

short CPkcs11Option::useHashCache()
{
    return m_bHashCache;
}

short CPkcs11Option::useUnblokingPin()
{
    return m_bUnblockingPin;
}

short CPkcs11Option::useNoCheckUserAlreadyLogged()
{
    return m_bNoCheckUserAlreadyLogged;
}

short CPkcs11Option::useLog()
{
    return m_bLog;
}

short CPkcs11Option::forceProtectedPath()
{
    return m_bForceProtectedPath;
}

short CPkcs11Option::useVirtualSlot()
{
    return m_bVirtualSlot;
}

short CPkcs11Option::isAuthenticationRequiredForDeletion()
{
    return m_bAuthRequiredForDeletion;
}
