#ifndef VELKA_CSORVANDESKEY_H
#define VELKA_CSORVANDESKEY_H

#include "Objects/CDESKey.h"

// A DES or triple-DES key in a key EF of the object DF its CKA_PRIVATE
// names, with its attribute EF beside it. Written once with PUT KEY and
// never read back; the card enciphers, deciphers and MACs.
class CSorvanDESKey : public CDESKey
{
public:
    static constexpr unsigned int PUBLIC_VALUE_EFID = 0x7000;
    static constexpr unsigned int PUBLIC_ATTRIBUTE_EFID = 0x7100;
    static constexpr unsigned int PRIVATE_VALUE_EFID = 0x4000;
    static constexpr unsigned int PRIVATE_ATTRIBUTE_EFID = 0x4100;

    explicit CSorvanDESKey(ICardModuleBase* module);
    ~CSorvanDESKey() override;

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
    virtual unsigned int changeDF();
    // The PUT KEY block: 80, n, the key, 03 and the key check value; the
    // bare key for an object that is not on the card.
    virtual void getValueFormated(CBuffer& value);
    // 80, n, the n key bytes, 03 and the first 3 bytes of the key's
    // encryption of zeros (the check value the card verifies).
    static void formatKeyRecord(const unsigned char* key, unsigned int n, CBuffer& record);

private:
    unsigned int startCipher(const _MECHANISM_PARAM& mechanism, bool encrypt);
    unsigned int runCipher(const unsigned char* input, unsigned char* output, unsigned int length,
                           bool encrypt);
    unsigned int putKey();

    unsigned char m_mode;
    unsigned char m_iv[8];
    bool m_hasIv;
    bool m_multiPart;
};

#endif
