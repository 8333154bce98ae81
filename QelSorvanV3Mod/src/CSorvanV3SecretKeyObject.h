#ifndef VELKA_CSORVANV3SECRETKEYOBJECT_H
#define VELKA_CSORVANV3SECRETKEYOBJECT_H

#include <vector>

#include "CSorvanV3KeyTraits.h"
#include "Objects/CAESKey.h"
#include "Objects/CDESKey.h"
#include "P15Objects/CP15CardKey.h"
#include "P15Objects/CP15GenericSecretKeyObject.h"

class CSorvanV3Module;

// What sets the Sorvan V3 AES and DES keys apart: their base, the IV and
// check-value block length, the AES flag of the security environment, the
// key-type codes and the mechanisms of each mode.
struct CSorvanV3AESKeyTraits : CSorvanV3KeyTraits
{
    typedef CAESKey Base;
    typedef CP15GenericSecretKeyObject Descriptor;
    static constexpr unsigned int defaultKind = 0xA000;
    static constexpr P15KeySupport::KeyRules rules = P15KeySupport::KeyRules::Private;
    static constexpr unsigned int blockLength = 16;
    static constexpr short aes = 1;
    static constexpr const char* cipher = "aes";
    static unsigned char code(unsigned int bits);
    static bool isEcb(unsigned int mechanism);
    static bool isCbc(unsigned int mechanism);
};

struct CSorvanV3DESKeyTraits : CSorvanV3KeyTraits
{
    typedef CDESKey Base;
    typedef CP15GenericSecretKeyObject Descriptor;
    static constexpr unsigned int defaultKind = 0xA000;
    static constexpr P15KeySupport::KeyRules rules = P15KeySupport::KeyRules::Private;
    static constexpr unsigned int blockLength = 8;
    static constexpr short aes = 0;
    static constexpr const char* cipher = "DES";
    static unsigned char code(unsigned int bits);
    static bool isEcb(unsigned int mechanism);
    static bool isCbc(unsigned int mechanism);
};

// The body of the Sorvan V3 secret keys: a slot of the card's key store
// that enciphers and deciphers on the card, in ECB (the environment set for
// every block call) or CBC (set once at init, the card keeping the chain).
// Encipherment and decipherment share one state: one operation at a time.
template <class Key, class Traits> class CSorvanV3SecretKeyObject : public CP15CardKey<Key, Traits>
{
public:
    explicit CSorvanV3SecretKeyObject(ICardModuleBase* module);
    ~CSorvanV3SecretKeyObject() override;

    // Import: the slot, then the value; any failure deletes the slot again.
    unsigned int createObjectValue() override;
    unsigned int removeObject() override;
    // Update and delete, then what the key may do; under the user PIN for
    // a private key, always for a public one.
    bool getAccessControlRules(AccessControlRuleWrapperList& rules) override;
    unsigned int _encryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _decryptBlockInit(const _MECHANISM_PARAM& mechanism) override;
    unsigned int _encryptBlock(const unsigned char* input, unsigned char* output,
                               unsigned int length) override;
    unsigned int _decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                               unsigned int* outputLength) override;
    unsigned int _encryptBlockFinal() override;
    unsigned int _decryptBlockFinal() override;

    unsigned char getCryptoMechId() { return Traits::code(bits()); }
    // The empty slot with its fourteen access bytes.
    virtual unsigned int createKey();
    // The value with its check value (3 bytes of a zero block enciphered).
    unsigned int putValue();

    static const char* const PRIVATE_ACCESS; // "0083008300810081008100830083"
    static const char* const PUBLIC_ACCESS;  // fourteen 00 bytes

private:
    // The key's size, else the length of its value.
    unsigned int bits() { return this->getSize() != 0 ? this->getSize() : this->getLength(); }
    CSorvanV3Module* module();
    unsigned char keyReference() { return static_cast<unsigned char>(this->getEFID() & 0xFF); }
    unsigned int init(bool encipher, const _MECHANISM_PARAM& mechanism);
    unsigned int blocks(bool encipher, const unsigned char* input, unsigned char* output,
                        unsigned int length);
    void clearState();

    // 1 ECB, 2 CBC.
    unsigned char m_mode;
    bool m_hasIv;
    std::vector<unsigned char> m_iv;
    // The environment was set at init (CBC).
    bool m_prepared;
};

#endif
