#ifndef VELKA_PIV_PIVMANAGEMENTKEY_H
#define VELKA_PIV_PIVMANAGEMENTKEY_H

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CAESKey.h"
#include "Objects/CDESKey.h"
#include "PIVLibrary/PIVAlgorithm.h"
#include "Toolbox/PcscStatus.h"

// What sets the card management keys (reference 9B) apart, one row a key.
struct PIVAESKeyTraits
{
    typedef CAESKey Base;
    static constexpr AlgoId algorithm = PIVAlgorithm::AES;
    // AES-192 for 0A and 0B, AES-128 for 08 and 09, AES-256 otherwise.
    static unsigned int sizeOf(AlgoId identifier)
    {
        return identifier == 0x0A || identifier == 0x0B   ? 192
               : identifier == 0x08 || identifier == 0x09 ? 128
                                                          : 256;
    }
    static constexpr unsigned int readFileAttribStatus = CKR_TOKEN_WRITE_PROTECTED;
    static constexpr unsigned int macBlockInitStatus = SCARD_E_UNEXPECTED;
};

struct PIVDESKeyTraits
{
    typedef CDESKey Base;
    static constexpr AlgoId algorithm = PIVAlgorithm::TDES;
    // Three-key 3DES for 00, 03 and 04, two-key otherwise.
    static unsigned int sizeOf(AlgoId identifier)
    {
        return identifier == 0x00 || identifier == 0x03 || identifier == 0x04 ? 192 : 128;
    }
    static constexpr unsigned int readFileAttribStatus = 0;
    static constexpr unsigned int macBlockInitStatus = 0;
};

// The body of a card management key. It offers no operation to
// applications; a new value is written with the key-import PUT DATA.
// Key is the named class clone makes; Traits its row above.
template <class Key, class Traits> class PIVManagementKey : public Traits::Base
{
public:
    explicit PIVManagementKey(ICardModuleBase* module);
    ~PIVManagementKey() override;

    unsigned int getValueSize() override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObjectValue() override;
    unsigned int readFileAttrib() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    unsigned int getObjectDefaultSize() override;
    void setObjectAttribut(const CBuffer& attributes) override;
    unsigned int encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    unsigned int decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    void getAttributeInfoField(CBuffer& info) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _decryptBlockFinal() override;
    unsigned int _encryptBlock(const unsigned char* input, unsigned char* output,
                               unsigned int length) override;
    unsigned int _encryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _encryptBlockFinal() override;
    unsigned int _macBlockFinal() override;
    unsigned int _macBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _macBlock(const unsigned char* input, unsigned int length, unsigned char* out) override;

    // The PIV algorithm identifier, and the key size it implies. (Not
    // setKeyType: CKA_KEY_TYPE reaches that one.)
    virtual void setAlgoIdentifier(AlgoId identifier);
    AlgoId getAlgoIdentifier() const { return m_algorithmIdentifier; }

private:
    AlgoId m_algorithmIdentifier;
};

class PIVAESKey;
class PIVDESKey;
extern template class PIVManagementKey<PIVAESKey, PIVAESKeyTraits>;
extern template class PIVManagementKey<PIVDESKey, PIVDESKeyTraits>;

#endif
