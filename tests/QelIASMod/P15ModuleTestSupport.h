/*
 * Declares a reader, a profile and a module that together let PKCS#15 module code run against a
 * virtual IAS-ECC card. The module holds both the reader and the profile: it sends its selection
 * and PIN status commands through the reader and looks up PIN objects in the profile. Overrides
 * outside that path return a fixed answer, either ERROR_NOT_SUPPORTED, zero or an empty result.
 * Public counters and records let a test see which operations the code under test asked for.
 */
#ifndef VELKA_TEST_P15MODULETESTSUPPORT_H
#define VELKA_TEST_P15MODULETESTSUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "IASLibrary/IP15CardModule.h"
#include "Objects/ObjectTypes.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/Win32Status.h"
#include "cards/ias/CIasEccCard.h"
#include "objects/CFakeReader.h"

// A forward declaration is enough here, as long as the code that destroys the descriptors sees the
// full type.
class CP15AuthenticationPwdObject;

// A reader whose card is the virtual IAS-ECC card, driven directly.
class CIasCardReader : public CFakeReader
{
public:
    // Keeps a reference to the card, which must outlive the reader.
    explicit CIasCardReader(pcsctest::CIasEccCard& card);

    // The last three arguments have no effect in this reader: the command goes out as built, and
    // the response is set anew each time.
    unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& response, CAPDUResponse& status,
                              unsigned char getResponseClass, bool isProtected, bool overwrite) override;
    // Zero reports no protected authentication path, so PINs come from the caller as values.
    short useProtectedAuthenticationPath() override { return 0; }
    // Power-cycles the card: its security state is gone.
    void resetCard();
    // The commands that reached the card.
    const std::vector<pcsctest::Bytes>& sent() const { return m_sent; }
    // One command straight to the card: data then SW1 SW2.
    pcsctest::Bytes exchange(const pcsctest::Bytes& command);

private:
    pcsctest::CIasEccCard& m_card;
    // Filled by transmitAPDU only. Commands a test sends through exchange() stay out, so its own
    // set-up does not disturb the counts.
    std::vector<pcsctest::Bytes> m_sent;
};

// The PKCS#15 profile of the test: the PIN objects come from the card
// image's AODFs; PIN blocks are the ASCII digits padded to the stored
// length; the card-writing operations are recorded.
class CTestP15Profile : public IP15PersonalisationDesc
{
public:
    // Reads the PIN objects from the image once; later changes to the image do not reach them.
    CTestP15Profile(ICardModuleBase* module, const pcsctest::CIasCardImage& image);
    // Defined in the source file, where CP15AuthenticationPwdObject is complete, as the unique_ptr
    // members need for deletion. Its body also empties the view while the descriptors still exist.
    ~CTestP15Profile() override;

    // The layout operations these tests never reach.
    CKeyContainer* createContainer(unsigned int, unsigned int) override { return nullptr; }
    // PIN state is answered by the module's method of the same name, which asks the card.
    unsigned int isPinVerified(const wchar_t*, unsigned int*) override { return ERROR_NOT_SUPPORTED; }
    unsigned int changeAdministratorKey(unsigned char*, unsigned int) override { return ERROR_NOT_SUPPORTED; }
    unsigned int readVirtualFile(CFile*, unsigned char*, unsigned int*) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    unsigned int writeVirtualFile(CFile*, unsigned char*, unsigned int) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    unsigned int createVirtualFile(CFile*, CApplication*) override { return ERROR_NOT_SUPPORTED; }
    unsigned int deleteVirtualFile(CFile*, CApplication*) override { return ERROR_NOT_SUPPORTED; }
    unsigned int createFile(CFile*) override { return ERROR_NOT_SUPPORTED; }
    unsigned int deleteFile(CFile*) override { return ERROR_NOT_SUPPORTED; }
    unsigned int resizeFile(CFile*) override { return ERROR_NOT_SUPPORTED; }
    unsigned int createDirectory(CApplication*) override { return ERROR_NOT_SUPPORTED; }
    unsigned int deleteDirectory(CApplication*) override { return ERROR_NOT_SUPPORTED; }
    unsigned int createContainerKeyGen(CKeyContainer*, short, CKeyPair*) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    unsigned int createContainerKeyImport(unsigned int, CKeyContainer*, short) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    unsigned int deleteContainer(CKeyContainer*, short) override { return ERROR_NOT_SUPPORTED; }
    unsigned int readTokenInfo(CK_TOKEN_INFO*) override { return ERROR_NOT_SUPPORTED; }
    unsigned int writeTokenInfo(CK_TOKEN_INFO*, PinHolder*, unsigned int) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    // The index reads report zero, and no index is loaded from the card.
    unsigned int readContainerIndex(short) override { return 0; }
    unsigned int readObjectsIndex() override { return 0; }

    CCertificate* createCertificate() override { return nullptr; }
    // These list updates return zero, the success code, so a caller carries on although nothing is
    // written.
    unsigned int updateObjectPrivateList(CCardObject*, short) override { return 0; }
    unsigned int updateObjectPublicList(CCardObject*, short) override { return 0; }
    unsigned int updateObjectContainerList(CKeyContainer*, short, short) override { return 0; }
    // Throws std::runtime_error in place of returning an error code, which lets a test drive the
    // caller's exception path.
    unsigned int removeObject(CCardObject* object) override;

    // The length argument is ignored; the text in the holder and the descriptor's stored length
    // decide the block.
    unsigned int formatPinBlock(PinHolder* pin, unsigned int length, CBuffer& block,
                                CP15AuthenticationPwdObject* descriptor) override;
    bool validatePinValue(CP15AuthenticationPwdObject* descriptor, PinHolder* pin,
                          unsigned int length) override;
    // Returns the AID as hexadecimal text, the form _selectDF passes to the command builder.
    CString getAdfAid(unsigned int adfType) override;
    // Keeps the new PIN and the kind; the unblock code is neither checked nor kept.
    unsigned int unlockPin(PinHolder* unblockCode, unsigned int unblockLength, PinHolder* newPin,
                           unsigned int newLength, unsigned int kind) override;
    unsigned int initializePin(const wchar_t* name, PinHolder* pin, unsigned int length) override;
    unsigned int cleanToken(PinHolder* soPin, unsigned int length) override;
    unsigned int listObjects(OBJINITIALIZE mode) override;

    // One entry per recorded operation, in call order, so a test can check sequence as well as
    // presence. Removals are not listed here but counted in removedObjects.
    std::vector<std::string> calls;
    // Shared by unlockPin and initializePin, so it holds the PIN of whichever ran last.
    std::string lastNewPin;
    // Stays 0xFF until unlockPin runs, which tells "not called" apart from a kind of 0.
    unsigned int lastKind = 0xFF;
    int removedObjects = 0;
    // What the profile's cleanToken answers.
    unsigned int cleanStatus = 0;

private:
    void addPins(const pcsctest::CIasCardImage& image, const pcsctest::Bytes& aid, AdfType adf);

    // Owns the descriptors that the view's credentials point to. Members are destroyed after the
    // destructor body, so the credentials are removed first.
    std::vector<std::unique_ptr<CP15AuthenticationPwdObject>> m_descriptors;
};

// The smallest PKCS#15 module over that profile: selection by AID and the
// PIN status query are its own, the card operations it does not need fail.
class CTestP15Module : public IP15CardModule
{
public:
    // Builds the profile straight away, so the PIN objects are present before the first call.
    CTestP15Module(IReader* reader, const pcsctest::CIasCardImage& image);
    ~CTestP15Module() override;

    // The cast is valid because the constructor stores a CTestP15Profile in m_persoDesc. Replacing
    // that descriptor with another type would break it.
    CTestP15Profile* profile() const { return static_cast<CTestP15Profile*>(m_persoDesc); }
    // Stores the pointer only, so the table must stay alive while the module uses it.
    void setReaderMethods(_SPECIFICREADERMETHOD* methods) { m_readerMethods = methods; }

    const char* getDLLModuleName() override { return "TestP15"; }
    const char* getCardName() override { return "Test"; }
    // Nothing to create here, since the constructor has already set the profile.
    unsigned int instanciatePersoDesc() override { return 0; }
    CObjectFactory* getObjectFactory() override { return nullptr; }
    unsigned int authenticateChallenge(PinHolder*, unsigned int, unsigned int*) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    unsigned int getFileInfo(char*, char*, QEL_CARD_FILE_INFO*) override { return 0; }
    unsigned int queryKeySizes(unsigned int, QEL_CARD_KEY_SIZES*) override { return ERROR_NOT_SUPPORTED; }
    // Returns the analysed status word and, when tries is not null, the remaining tries as well.
    unsigned int isPinVerified(const wchar_t* name, unsigned int* tries) override;
    CString buildCreateDFParameter(CString, unsigned int, QEL_CARD_DIRECTORY_ACCESS_CONDITION) override
    {
        return CString();
    }
    CString buildCreateDFParameter(unsigned int, unsigned int, CString) override { return CString(); }
    CString buildCreateEFParameter(FILETYPE, unsigned int, unsigned int,
                                   QEL_CARD_FILE_ACCESS_CONDITION) override
    {
        return CString();
    }
    CString buildCreateEFParameter(FILETYPE, unsigned int, unsigned int, CString) override
    {
        return CString();
    }
    // Succeeds without sending a command, so it leaves no entry in the reader's sent list.
    unsigned int _selectApplication() override { return 0; }
    unsigned int _selectDF(CString aid) override;
    using IP15CardModule::_selectFile;
    // An override hides the base class's other overloads of the same name; the using-declaration
    // above keeps them callable.
    unsigned int _selectFile(unsigned int, unsigned int&) override { return ERROR_NOT_SUPPORTED; }
    unsigned int _sign(unsigned char*, unsigned int, unsigned char**, unsigned int*) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    unsigned int _rsadecipher(unsigned char*, unsigned int, unsigned char**, unsigned int*) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    unsigned int _getVersion(unsigned char&, unsigned char&) override { return 0; }
    CP15ObjectFactory* getP15ObjectFactory() override { return nullptr; }
    unsigned int _resizeFile(CString, unsigned short) override { return ERROR_NOT_SUPPORTED; }
    unsigned int _resizeFile(unsigned int, unsigned short) override { return ERROR_NOT_SUPPORTED; }
    // Counts the call and reports success without touching the card or the tries output, so a test
    // checks the routing and not the PIN change itself.
    unsigned int changeAuthenticatorPin(const wchar_t*, PinHolder*, unsigned int, PinHolder*, unsigned int,
                                        unsigned int, unsigned int, unsigned int*) override
    {
        ++changeCalls;
        return 0;
    }
    unsigned int unBlockPin(const wchar_t*, PinHolder*, unsigned int, PinHolder*, unsigned int, unsigned int,
                            unsigned int) override
    {
        ++unblockCalls;
        return 0;
    }

    // These count calls that reached the module itself, as opposed to those logged in the
    // profile's calls.
    int changeCalls = 0;
    int unblockCalls = 0;
};

#endif
