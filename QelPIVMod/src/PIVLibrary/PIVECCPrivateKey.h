#ifndef VELKA_PIV_PIVECCPRIVATEKEY_H
#define VELKA_PIV_PIVECCPRIVATEKEY_H

#include "Objects/CECCPrivateKey.h"
#include "PIVLibrary/PIVCardPrivateKey.h"

// An elliptic-curve private key of a PIV card (P-224, P-256, P-384). The
// card signs and agrees keys through the module's GENERAL AUTHENTICATE; the
// card's DER signature becomes r || s. The key imports itself onto the card,
// deletes itself and reads its public point back. No decryption.
class PIVECCPrivateKey : public PIVCardPrivateKey<PIVECCPrivateKey, CECCPrivateKey>
{
public:
    explicit PIVECCPrivateKey(ICardModuleBase* module);
    ~PIVECCPrivateKey() override;

    AlgoId getIdentifier() override;

    unsigned int removeObject() override;
    unsigned int deriveKey(unsigned int mechanism, unsigned int publicDataLength, unsigned char* publicData,
                           unsigned int* outLength, unsigned char* out) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _signBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _signBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                            unsigned int* outputLength) override;

    unsigned int createKey() override;
    void setAlgoIdentifier(AlgoId identifier) override;
    virtual unsigned int readPublicKey();

    // CKA_EC_POINT without its OCTET STRING (04 X Y); empty when none.
    void getECPointRawEncoding(CBuffer& point);
    // A DER SEQUENCE of two INTEGERs as r || s, each keyBytes long; false
    // when the signature is not of that form or r or s is too long.
    static bool convertSignatureToPKCS11format(const unsigned char* der, unsigned int length,
                                               unsigned int keyBytes, CBuffer& target);

private:
};

extern template class PIVCardPrivateKey<PIVECCPrivateKey, CECCPrivateKey>;

#endif
