#ifndef VELKA_CPARVISCLASSICDESKEY_H
#define VELKA_CPARVISCLASSICDESKEY_H

#include "Objects/CDESKey.h"

// A DES or triple-DES key of the Parvis Classic card: BSO 2000 + j (slot i
// at least 15: j = i, else i + 15) made by PUT DATA, attribute EF A100 +
// the BSO's low byte, which is also the key's reference on the card.
class CParvisClassicDESKey : public CDESKey
{
public:
    explicit CParvisClassicDESKey(ICardModuleBase* module);
    ~CParvisClassicDESKey() override;

    // The key BSO of a slot.
    static unsigned int bsoOfSlot(unsigned int index);
    // PUT DATA creation data of a key value.
    static void creationData(unsigned int bso, const CBuffer& key, CBuffer& data);

    void setAttributeEFID(unsigned int efid) override;
    void initializeEFID(unsigned int index) override;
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
    void getAttributeInfoField(CBuffer& record) override;
    // The card enciphers CBC with its own zero ICV and adds a block of
    // 80 00 ..: input is held until the final step, which answers the whole.
    unsigned int encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                               unsigned int* outLength) override;
    unsigned int encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    unsigned int decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                               unsigned int* outLength) override;
    unsigned int decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                              unsigned int* outLength) override;
    unsigned int _encryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    // CBC: the card's result, 8 bytes longer than the input; ECB: each
    // block enciphered alone.
    unsigned int _encryptBlock(const unsigned char* input, unsigned char* output,
                               unsigned int length) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _encryptBlockFinal() override;
    unsigned int _decryptBlockFinal() override;
    unsigned int _macBlockInit(const _MECHANISM_PARAM& mechanism) override;
    // CBC-MAC chained on the host over single-block card encipherments.
    unsigned int _macBlock(const unsigned char* input, unsigned int length, unsigned char* out) override;
    unsigned int _macBlockFinal() override;

    static constexpr unsigned char MODE_ECB = 1;
    static constexpr unsigned char MODE_CBC = 2;

private:
    unsigned int startCipher(const _MECHANISM_PARAM& mechanism);
    unsigned int reference() const { return m_efid & 0xFF; }

    unsigned char m_mode = MODE_ECB;
    unsigned int putKey();
    // Slots i and i + 15 share a BSO, and an RSA key's BSOs sit in the same
    // range: whether another object of the view already holds ours.
    bool isBsoTaken();
};

#endif
