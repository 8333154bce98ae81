/*
 * Declares the in-memory copy of the settings that the PKCS#11 engine consults, with one shared
 * instance, gPkcs11Option. The getters return configured values only once initialize has run with
 * a settings object; until then the switches are 0.
 */
#ifndef VELKA_CPKCS11OPTION_H
#define VELKA_CPKCS11OPTION_H

#include "Toolbox/CString.h"

class CVelkaSettings;

// The engine's switches, read once from the settings at library load.
class CPkcs11Option
{
public:
    CPkcs11Option();
    virtual ~CPkcs11Option();

    virtual int initialize(CVelkaSettings* settings);
    virtual CString getPath();
    virtual CString getLogLevel();
    virtual int getPinTimeOut();
    virtual short usePinTimeOut();
    virtual short showWaitDialogBox();
    virtual short usePinCache();
    virtual short useHashCache();
    virtual short useUnblokingPin();
    virtual short useNoCheckUserAlreadyLogged();
    virtual short useLog();
    virtual short forceProtectedPath();
    virtual short useVirtualSlot();
    virtual short isAuthenticationRequiredForDeletion();

private:
    CPkcs11Option(const CPkcs11Option&) = delete;
    CPkcs11Option& operator=(const CPkcs11Option&) = delete;

    // Kept from initialize but not owned: the destructor leaves it alone.
    CVelkaSettings* m_pSettings;
    CString m_strPath;
    CString m_strLogLevel;
    // Stays -1 until initialize finds the time-out switched on, so ask usePinTimeOut before
    // relying on it.
    int m_nPinTimeOut;
    short m_bPinTimeOut;
    short m_bWaitDialogBox;
    short m_bPinCache;
    short m_bHashCache;
    short m_bUnblockingPin;
    short m_bNoCheckUserAlreadyLogged;
    short m_bLog;
    short m_bForceProtectedPath;
    short m_bAuthRequiredForDeletion;
    short m_bVirtualSlot;
};

extern CPkcs11Option gPkcs11Option;

#endif
