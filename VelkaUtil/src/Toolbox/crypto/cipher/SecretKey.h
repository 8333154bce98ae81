#ifndef ALGOS_SECRETKEY_H
#define ALGOS_SECRETKEY_H

#include "Toolbox/crypto/Cipher.h"
#include "Toolbox/crypto/Key.h"

namespace Algos
{

// Base of every symmetric cipher: chaining mode, chaining register, the
// byte-array level over the pointer level, and the factory by name.
class SecretKey : public Key, public Cipher
{
public:
    // Modes 2 and 3 are stored but have no implementation.
    enum ChainingMode : int
    {
        ECB = 0,
        CBC = 1,
        CFB = 2,
        OFB = 3
    };

    ~SecretKey() override;

    CryptoString getType() const override = 0;
    virtual bool init(const unsigned char* key, long n) = 0;

    ByteArray encrypt(const ByteArray& in) const override;
    long encrypt(const ByteArray& in, ByteArray& out) const override;
    ByteArray decrypt(const ByteArray& in) const override;
    long decrypt(const ByteArray& in, ByteArray& out) const override;

    virtual long encrypt(const unsigned char* in, long n, unsigned char* out) const = 0;
    virtual long decrypt(const unsigned char* in, long n, unsigned char* out) const = 0;
    // Block size in bits; 0 for a stream cipher.
    virtual long getBlockSize() const = 0;

    // A new cipher without a key, or null for a name or size not offered.
    static SecretKey* getInstance(const char* name, long bits);

    bool setMode(ChainingMode mode);
    ChainingMode getMode() const { return m_mode; }
    bool setICV(const ByteArray& icv);
    // Copies one block from icv.
    void setICV(const unsigned char* icv);

protected:
    explicit SecretKey(long sizeBits);
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    // Size check of the byte-array level, before anything else.
    void checkArrayInput(const ByteArray& in) const;

    ChainingMode m_mode;
    // The initial chaining value, then the last cipher block.
    mutable unsigned char m_register[16];
};

} // namespace Algos

#endif
