#ifndef VELKA_IP15CARDMODULE_H
#define VELKA_IP15CARDMODULE_H

#include "ICardModule.h"
#include "PinDescription.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"
#include "Toolbox/CharArray.h"

class CAPDUResponse;
class CCryptoObject;
class CP15AuthenticationPwdObject;
class CP15ObjectFactory;
class IP15PersonalisationDesc;

// Base of the card modules whose cards carry a PKCS#15 structure: PIN
// presentation over the PKCS#15 PIN objects (given, typed on the reader's
// PIN pad, or matched biometrically), silent re-authentication after a
// reset, the PIN change and unblock front ends, PIN initialisation, token
// cleaning, GET CHALLENGE and SELECT / CREATE FILE by raw FCP. It reaches
// the card only through its reader, its builder and analyseSW.
class IP15CardModule : public ICardModule
{
public:
    static const unsigned char DEFAULT_MAX_BINARY_READ_LENGTH = 255;

    IP15CardModule();
    ~IP15CardModule() override;

    unsigned int authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int pinLength,
                                 unsigned int* tries) override;
    unsigned int getChallenge(PinHolder* challenge, unsigned int* length) override;
    unsigned int changeAuthenticator(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength,
                                     PinHolder* newPin, unsigned int newLength, unsigned int retries,
                                     unsigned int flags, unsigned int* tries) override;
    unsigned int unblockPin(const wchar_t* name, PinHolder* unblockCode, unsigned int unblockLength,
                            PinHolder* newPin, unsigned int newLength, unsigned int retries,
                            unsigned int flags) override;
    unsigned int cleanToken(PinHolder* soPin, unsigned int length) override;
    unsigned int initializePin(const wchar_t* name, PinHolder* pin, unsigned int length) override;
    // The silent flag: no PIN entry when nothing is cached.
    unsigned int _reAuthenticate(bool silent, VirtualSlotMode mode) override;
    unsigned int _getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count) override;
    unsigned int _getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info) override;
    unsigned char getMaxBinaryReadLength() override;
    short isSpecificSerialNumber() override;
    void setSpecificSerialNumber(short specific) override;
    short disablePinFormatCheck() override;
    short ignoreCaseSensitive() override;

    using ICardModule::createFile;

    virtual CP15ObjectFactory* getP15ObjectFactory() = 0;
    virtual void setPinDescActive(CP15AuthenticationPwdObject* pin);
    virtual unsigned int _resizeFile(CString fid, unsigned short size) = 0;
    virtual unsigned int _resizeFile(unsigned int fid, unsigned short size) = 0;
    // SELECT by identifier; the FCP goes to the buffer.
    virtual unsigned int selectFile(unsigned int fid, CBuffer& fcp);
    // CREATE FILE from raw file control parameters.
    virtual unsigned int createFile(CBuffer& fcp);
    // A transparent working EF of the current DF; the security attributes
    // as hexadecimal text. Not supported here: each card builds its own FCP.
    virtual unsigned int _createFile(unsigned int size, unsigned int fid, CString& securityAttributes);
    using ICardModule::_createFile;
    // The card's 8-byte cache identifier in EF 9999 of the current DF. A
    // card without the file gets it, with the security attributes given and
    // 8 random bytes, which are the answer.
    unsigned int readCacheIdFile(unsigned char* cacheId, CString& securityAttributes);
    unsigned int updateCacheIdFile(unsigned char* cacheId);
    static const unsigned int CACHE_ID_SIZE = 8;
    virtual void manageSpecificSerialNumber() {}
    // The card's own PIN change and unblock, after the front ends' checks.
    virtual unsigned int changeAuthenticatorPin(const wchar_t* name, PinHolder* oldPin,
                                                unsigned int oldLength, PinHolder* newPin,
                                                unsigned int newLength, unsigned int retries,
                                                unsigned int flags, unsigned int* tries) = 0;
    virtual unsigned int unBlockPin(const wchar_t* name, PinHolder* unblockCode, unsigned int unblockLength,
                                    PinHolder* newPin, unsigned int newLength, unsigned int retries,
                                    unsigned int flags) = 0;

    // True when the PIN, counted in UTF-8 characters, fits the PIN
    // object's length range.
    bool isValidPinLength(const wchar_t* name, PinHolder* pin);
    short isBioProtectedPath() const { return m_bioProtectedPath; }
    CP15AuthenticationPwdObject* getPinDescActive() const { return m_activePinDesc; }

protected:
    // Tries left when the card does not tell them.
    static const unsigned int TRIES_UNKNOWN = 0xFFFFFFFF;
    // Tries left after a VERIFY: none when blocked, the counter of 63Cx
    // after a wrong PIN.
    static unsigned int triesFrom(unsigned int result, const CAPDUResponse& status);

    IP15PersonalisationDesc* getP15PersoDesc();
    // The record handed to the reader module, all but the name and tries.
    void fillPinDescription(_PIN_DESCRIPTION& record, CP15AuthenticationPwdObject* pin);
    static void setPinName(_PIN_DESCRIPTION& record, const wchar_t* name);
    // The on-card biometric comparison (the biometric helper's verify).
    virtual unsigned int verifyBiometric();

    CP15AuthenticationPwdObject* m_activePinDesc;
    short m_bioProtectedPath;
    short m_disablePinFormatCheck;
    short m_specificSerialNumber;
    short m_ignoreCase;

private:
    // VERIFY of the pad-filled block: the reader module collects the PIN.
    CAPDUCommand padFilledVerify(CISOCmdBuilder& builder, CP15AuthenticationPwdObject* pin);
    unsigned int verifyOnReader(CP15AuthenticationPwdObject* pin, CAPDUCommand& command,
                                _PIN_DESCRIPTION& record, CharArray& typed, CAPDUResponse& status,
                                unsigned int& readerResult);
};

#endif
