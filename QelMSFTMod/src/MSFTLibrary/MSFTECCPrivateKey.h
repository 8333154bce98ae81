#ifndef VELKA_MSFTECCPRIVATEKEY_H
#define VELKA_MSFTECCPRIVATEKEY_H

#include "MSFTLibrary/MSFTCardPrivateKey.h"
#include "Objects/CECCPrivateKey.h"

// An elliptic-curve private key (P-224, P-256, P-384) in a key slot of the
// minidriver card: the card signs (its DER signature becomes r || s) and
// agrees keys; no deciphering. The key imports itself with the maker's PUT
// DATA pieces.
class MSFTECCPrivateKey : public MSFTCardPrivateKey<MSFTECCPrivateKey, CECCPrivateKey>
{
public:
    explicit MSFTECCPrivateKey(ICardModuleBase* module);
    ~MSFTECCPrivateKey() override;

    AlgoId getIdentifier() override;
    // Also the key size of the curve it names.
    void setAlgoIdentifier(unsigned int identifier) override;
    unsigned int getKeySpec() override;
    unsigned int getValueSize() override;

    unsigned int deriveKey(unsigned int mechanism, unsigned int publicDataLength, unsigned char* publicData,
                           unsigned int* outLength, unsigned char* out) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;

    unsigned int createKey() override;

    // CKA_EC_POINT without its OCTET STRING (04 X Y); empty when none.
    void getECPointRawEncoding(CBuffer& point);
    // The card's DER signature as r || s of the curve's byte length; false,
    // with result empty, when it is not a SEQUENCE of two fitting INTEGERs.
    bool convertSignatureToPKCS11format(unsigned char* der, unsigned int length, CBuffer& result);
};

extern template class MSFTCardPrivateKey<MSFTECCPrivateKey, CECCPrivateKey>;

#endif
