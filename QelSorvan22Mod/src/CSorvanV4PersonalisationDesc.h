#ifndef VELKA_CSORVANV4PERSONALISATIONDESC_H
#define VELKA_CSORVANV4PERSONALISATIONDESC_H

#include <functional>

#include "CSorvanPersonalisationDesc.h"

class CAPDUCommand;
class CAPDUResponse;
class CISOCmdBuilder;
class CRSAPrivateKey;
class CRSAPublicKey;

// The V4 layout: everything lives in the product DF 5011, which is the
// default DF; PIN references are specific and the administrator key is key 9.
class CSorvanV4PersonalisationDesc : public CSorvanPersonalisationDesc
{
public:
    explicit CSorvanV4PersonalisationDesc(ICardModuleBase* module);
    ~CSorvanV4PersonalisationDesc() override;

    unsigned int goFromDefaultDFToKSPDF() override;
    unsigned int goFromDefaultDFToVELKADF() override;
    unsigned int goFromMFToDefaultDF() override;
    unsigned int goFromKSPDFToDefaultDF() override;
    unsigned int goFromVELKADFToDefaultDF() override;
    unsigned int isPinVerified(const wchar_t* pinName, unsigned int* triesLeft) override;
    // RESET RETRY COUNTER with the card's reset code and the new user PIN
    // (typed on the pin pad when none is given), once the security officer
    // is verified: by the credential given, or already.
    unsigned int unlockPin(PinHolder* credential, unsigned int credentialLength, PinHolder* newPin,
                           unsigned int newPinLength, unsigned int mode) override;
    unsigned int readTokenInfo(CK_TOKEN_INFO* info) override;
    unsigned int createKSPStructure() override;
    unsigned int readDirectoryIndex() override;
    unsigned int readFileIndex(const char* directory) override;
    unsigned int getAuthenticationKeyIndex() override;
    unsigned int isSpecificPin() override;
    // Containers from the records of EF 3000: record r is container r - 1;
    // their keys are attached in modes 1 and 2.
    unsigned int readContainerIndex(short mode) override;
    // A key pair made on the card: both key EFs in DF 9002, the public key
    // then moved to its object EFs in DF 9001; lists and record follow.
    unsigned int createContainerKeyGen(CKeyContainer* container, short unused, CKeyPair* keyPair) override;
    unsigned int createContainerKeyImport(unsigned int unused, CKeyContainer* container, short flag) override;
    unsigned int deleteContainer(CKeyContainer* container, short removeKeys) override;
    // The whole list is read back, changed and written back resized.
    unsigned int updateObjectPrivateList(CCardObject* object, short add) override;
    unsigned int updateObjectPublicList(CCardObject* object, short add) override;
    unsigned int updateCMapFile(CKeyContainer* container, short keep) override;
    // The label and flags into EF 1000, after an "admin" login when a PIN is given.
    unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* adminPin, unsigned int length) override;
    // Card files of the file interface, listed in "eflist" and "dflist".
    unsigned int createFile(CFile* file) override;
    unsigned int resizeFile(CFile* file) override;
    unsigned int deleteFile(CFile* file) override;
    unsigned int createDirectory(CApplication* directory) override;
    unsigned int deleteDirectory(CApplication* directory) override;

private:
    unsigned int send(CAPDUCommand& command, CAPDUResponse& status);
    // Sends the command and gives the status words' verdict.
    unsigned int sendChecked(CAPDUCommand& command);
    // A file-interface step run in the KSP DF, the card brought back to its
    // default DF after it; a name too long for the index records is refused.
    unsigned int inKspDF(const CString& name, const std::function<unsigned int(CISOCmdBuilder&)>& step);
    // The first record of the selected index file whose name field begins with name.
    unsigned int findIndexRecord(const CString& name, unsigned char& number);
    unsigned int deleteIndexRecord(unsigned int list, const CString& name);
    unsigned int updateList(unsigned int fid, CCardObject* object, short add);
    unsigned int createKeyEFs(unsigned int publicFid, unsigned int privateFid, unsigned int bits);
    unsigned int generateOnCard(CRSAPublicKey* publicKey, CRSAPrivateKey* privateKey);
    unsigned int readGeneratedModulus(CRSAPublicKey* publicKey, CRSAPrivateKey* privateKey);
};

#endif
