#ifndef VELKA_TEST_CTESTCARDMODULE_H
#define VELKA_TEST_CTESTCARDMODULE_H

#include <map>
#include <vector>

#include "ICardModule.h"
#include "Toolbox/PinHolder.h"
#include "module/CTestObjectFactory.h"

class CCryptoObject;
class CKeyContainer;

// A card module that supplies only the contract's pure operations, over the
// stub layout: the application is selected by the AID it is given, the
// "user" PIN (reference 0x80) and "admin" PIN (0x81) are checked by the
// card, everything else is the framework base's. A card that holds a key
// pair (GET DATA 80 CA 01 81/82) gets a private and a public key object
// with CKA_ID 01 that sign and decipher on the card; the verified user PIN
// is kept for the process and presented again after a reset of the card.
// A card that says so (GET DATA 80 CA 01 83 answering 01) reports the user
// PIN as one to be changed. A card with slots (CKeyPairCard.h) also keeps
// generated key pairs and written certificates: each slot's record holds
// the attributes of its objects (never a key's secret ones), and a slot
// with a key but no record is the key pair above.
class CTestCardModule : public ICardModule
{
public:
    static const char* const kModuleName;
    static const char* const kCardName;

    CTestCardModule();
    ~CTestCardModule() override;

    const char* getDLLModuleName() override;
    const char* getCardName() override;
    unsigned int instanciatePersoDesc() override;
    CObjectFactory* getObjectFactory() override;
    // The stub layout stands for a personalised card.
    unsigned int getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode) override;
    // The key pair is looked for at the first use of the view after the
    // initialisation, so that the initialisation sends what the base sends.
    CLogicalCardView* getLogicalCardView() override;
    unsigned int logout() override;
    unsigned int _reAuthenticate(bool afterReset, VirtualSlotMode mode) override;
    unsigned int authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int pinLength,
                                 unsigned int* tries) override;
    unsigned int getChallenge(PinHolder* challenge, unsigned int* length) override;
    unsigned int authenticateChallenge(PinHolder* response, unsigned int length,
                                       unsigned int* tries) override;
    unsigned int changeAuthenticator(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength,
                                     PinHolder* newPin, unsigned int newLength, unsigned int mode,
                                     unsigned int flags, unsigned int* tries) override;
    unsigned int unblockPin(const wchar_t* name, PinHolder* unblockPin, unsigned int unblockLength,
                            PinHolder* newPin, unsigned int newLength, unsigned int mode,
                            unsigned int flags) override;
    unsigned int getFileInfo(char* directory, char* file, QEL_CARD_FILE_INFO* info) override;
    unsigned int queryKeySizes(unsigned int keySpec, QEL_CARD_KEY_SIZES* sizes) override;
    unsigned int isPinVerified(const wchar_t* name, unsigned int* tries) override;
    CString buildCreateDFParameter(CString name, unsigned int fid,
                                   QEL_CARD_DIRECTORY_ACCESS_CONDITION access) override;
    CString buildCreateDFParameter(unsigned int fid, unsigned int maxFiles, CString access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   QEL_CARD_FILE_ACCESS_CONDITION access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   CString access) override;
    unsigned int _selectApplication() override;
    using ICardModule::_selectFile;
    unsigned int _selectFile(unsigned int fid, unsigned int& size) override;
    unsigned int _sign(unsigned char* data, unsigned int length, unsigned char** output,
                       unsigned int* outputLength) override;
    unsigned int _rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                              unsigned int* outputLength) override;
    unsigned int _getVersion(unsigned char& major, unsigned char& minor) override;
    unsigned int _getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count) override;
    unsigned int _getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info) override;

    // The layout's writes, on the card's slots; ERROR_NOT_SUPPORTED for a
    // card without them.
    CKeyContainer* makeContainer(unsigned int index);
    unsigned int generateInContainer(CKeyContainer* container);
    unsigned int deleteContainerSlot(CKeyContainer* container);
    unsigned int writeObject(CCardObject* object);
    unsigned int eraseObject(CCardObject* object);
    // Makes the key's slot the one of the next private-key operation.
    unsigned int selectKey(CCryptoObject* key);

private:
    struct CardSlot
    {
        bool key = false;
        // The serialised attributes of each object of the slot.
        std::vector<std::vector<unsigned char>> objects;
    };

    // The card's reference of a PIN name, 0 for a name the card does not know.
    static unsigned char pinReference(const wchar_t* name);
    // Sends a PIN command; its status word goes through analyseSW, the tries
    // left of a 63Cx answer to tries.
    unsigned int sendPinCommand(CAPDUCommand& command, unsigned int* tries);
    // A command with response data; the data go to out, at most *length.
    unsigned int exchange(CAPDUCommand& command, unsigned char* out, unsigned int* length);
    // Adds the card's key pair to the logical card view, when it has one.
    void loadKeyPair(CLogicalCardView* view);
    // Reads the slot list and each slot's objects into the view; false for
    // a card without slots.
    bool loadSlots(CLogicalCardView* view);
    unsigned int writeRecord(unsigned char slot, const CardSlot& content);
    unsigned int deleteSlot(unsigned char slot);
    // The slot holding an object of that class and CKA_ID, 0 for none.
    unsigned char findSlot(CCryptoObject* object, size_t* position);
    unsigned char freeSlot() const;

    CTestObjectFactory m_factory;
    bool m_hasSlots = false;
    std::map<unsigned char, CardSlot> m_slots;
    std::map<unsigned int, unsigned char> m_containerSlots;
    PinHolder m_userPin;
    unsigned int m_userPinLength = 0;
    bool m_keyPairLooked = false;
    bool m_pinStateRead = false;
    bool m_pinMustChange = false;
};

#endif
