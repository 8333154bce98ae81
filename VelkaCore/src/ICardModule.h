#ifndef VELKA_ICARDMODULE_H
#define VELKA_ICARDMODULE_H

#include "ICardModuleBase.h"

// Framework base class of every card module.
class ICardModule : public ICardModuleBase
{
public:
    ~ICardModule() override {}

    // Secure messaging is off unless a module class turns it on.
    unsigned int _initializeSecureSession(CBuffer&) override { return 0; }
    unsigned int _closeSecureSession() override { return 0; }
    void decryptMessagingEnc(CBuffer&, CBuffer&, CBuffer&) override {}
    void computeSecureMessagingEncMac(CBuffer*, CBuffer*, CBuffer*, CBuffer&, CBuffer&, CBuffer*) override {}
    unsigned int getSMEncKey(CBuffer&) override { return 0; }
    unsigned int getSMMacKey(CBuffer&) override { return 0; }
    short isSMActivated() override { return 0; }
    bool cleanWinscardCache() override { return true; }
    void setQualifiedSignatureAvailable(short available) override
    {
        m_qualifiedSignatureAvailable = available;
    }
    short isQualifiedSignatureAvailable() override { return m_qualifiedSignatureAvailable; }

protected:
    short m_qualifiedSignatureAvailable = 0;
};

#endif
