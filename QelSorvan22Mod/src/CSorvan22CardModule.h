#ifndef VELKA_CSORVAN22CARDMODULE_H
#define VELKA_CSORVAN22CARDMODULE_H

#include "CSorvanCardModule.h"
#include "CSv22CmdBuilder.h"
#include "Objects/CObjectFactory.h"

class CReaderTransaction;
class CSorvanPersonalisationDesc;
class CharArray;

// The Sorvan 2.2 card module: identity, the V4 layout profile, mechanisms,
// and the PINs and administrator key of the card.
class CSorvan22CardModule : public CSorvanCardModule
{
public:
    static const char* const DEFAULT_APPLET_AID;
    static const unsigned int SUPPORTED_MECHANISM_COUNT = 49;
    // Type, minimum and maximum key size, flags, and a value nothing reads.
    static const unsigned int cSupportedMechanisms[SUPPORTED_MECHANISM_COUNT][5];

    CSorvan22CardModule();
    ~CSorvan22CardModule() override;

    const char* getDLLModuleName() override;
    const char* getCardName() override;
    unsigned int instanciatePersoDesc() override;
    CObjectFactory* getObjectFactory() override;
    CISOCmdBuilder* getApduBuilder() override;
    unsigned int authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int length,
                                 unsigned int* tries) override;
    unsigned int getChallenge(PinHolder* challenge, unsigned int* length) override;
    unsigned int authenticateChallenge(PinHolder* response, unsigned int length,
                                       unsigned int* tries) override;
    unsigned int changeAuthenticator(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength,
                                     PinHolder* newPin, unsigned int newLength, unsigned int flags,
                                     unsigned int type, unsigned int* tries) override;
    unsigned int unblockPin(const wchar_t* name, PinHolder* unblockPin, unsigned int unblockLength,
                            PinHolder* newPin, unsigned int newLength, unsigned int unused,
                            unsigned int mode) override;
    unsigned int getFileInfo(char* directory, char* file, QEL_CARD_FILE_INFO* info) override;
    unsigned int queryKeySizes(unsigned int keySpec, QEL_CARD_KEY_SIZES* sizes) override;
    CString buildCreateDFParameter(CString name, unsigned int fid,
                                   QEL_CARD_DIRECTORY_ACCESS_CONDITION access) override;
    CString buildCreateDFParameter(unsigned int fid, unsigned int maxFiles, CString access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   QEL_CARD_FILE_ACCESS_CONDITION access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   CString access) override;
    unsigned int _selectApplication() override;
    unsigned int _reAuthenticate(bool silent, VirtualSlotMode mode) override;
    unsigned int _restoreContext() override;
    unsigned int _sign(unsigned char* data, unsigned int length, unsigned char** output,
                       unsigned int* outputLength) override;
    unsigned int _rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                              unsigned int* outputLength) override;
    unsigned int _getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count) override;
    unsigned int _getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info) override;
    bool isValidPinLength(PinHolder* pin) override;

private:
    CSorvanPersonalisationDesc* profile() const;
    // Ends the open transaction, brings the card back to its default DF
    // after a reset, and begins again.
    unsigned int restartAfterReset(CReaderTransaction& transaction);
    // VERIFY of the 64-byte block for the credential (its reference from the profile).
    CAPDUCommand verifyCommand(const wchar_t* name, unsigned char* block);
    // The administrator's cryptogram to the last challenge; 6985 is a wrong answer.
    unsigned int externalAuthenticate(const CharArray& cryptogram);
    unsigned int changePin(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength, PinHolder* newPin,
                           unsigned int newLength, unsigned int* tries);
    unsigned int changeAdministratorKey(PinHolder* cryptogram, unsigned int cryptogramLength, PinHolder* key,
                                        unsigned int keyLength);

    CSv22CmdBuilder m_sv22Builder;
    CObjectFactory m_objectFactory;
};

#endif
