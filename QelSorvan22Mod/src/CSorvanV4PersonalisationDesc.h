#ifndef VELKA_CSORVANV4PERSONALISATIONDESC_H
#define VELKA_CSORVANV4PERSONALISATIONDESC_H

#include "CSorvanPersonalisationDesc.h"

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
    unsigned int readTokenInfo(CK_TOKEN_INFO* info) override;
    unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* adminPin, unsigned int length) override;
    unsigned int unlockPin(PinHolder* adminPin, unsigned int adminLength, PinHolder* newPin,
                           unsigned int newLength, unsigned int mode) override;
    unsigned int createKSPStructure() override;
    unsigned int readDirectoryIndex() override;
    unsigned int readFileIndex(const char* directory) override;
    unsigned int getAuthenticationKeyIndex() override;
    unsigned int isSpecificPin() override;
};

#endif
