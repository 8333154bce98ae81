/*
 * Encrypts by padding and then applying the public key, and decrypts by applying the private key
 * and then unpadding. The keys name their raw operations for signatures, which is why encrypt
 * calls recover and decrypt calls sign. The overloads returning an array delegate to those that
 * fill one. Either key may be null as long as its direction is not used.
 */
#include "Toolbox/crypto/rsa/RSACipher.h"

#include "Toolbox/crypto/asym/PrivateKey.h"
#include "Toolbox/crypto/asym/PublicKey.h"
#include "Toolbox/crypto/exceptions/CKeyNotInitialized.h"
#include "Toolbox/crypto/pad/Pkcs1Padder.h"

namespace Algos
{

RSACipher::RSACipher(PrivateKey* privateKey, PublicKey* publicKey, Padder* padder)
    : m_private(privateKey), m_public(publicKey), m_padder(padder)
{
}

RSACipher::~RSACipher() {}

ByteArray RSACipher::encrypt(const ByteArray& in) const
{
    ByteArray out(in.getLength(), 32);
    encrypt(in, out);
    return out;
}

long RSACipher::encrypt(const ByteArray& in, ByteArray& out) const
{
    if (m_public == nullptr)
        throw CKeyNotInitialized();
    const long k = m_public->getSize() / 8;
    ByteArray block(k, 32);
    if (m_padder != nullptr)
    {
        m_padder->insert(in, block, k);
    }
    else
    {
        Pkcs1Padder type2(2);
        type2.insert(in, block, k);
    }
    // A padder that wrote nothing, as Pkcs1Padder does for an unknown type, ends in an empty
    // result and the key is not applied.
    if (block.getLength() == 0)
    {
        out.empty();
        return 0;
    }
    return m_public->recover(block, out);
}

ByteArray RSACipher::decrypt(const ByteArray& in) const
{
    ByteArray out(in.getLength(), 32);
    decrypt(in, out);
    return out;
}

long RSACipher::decrypt(const ByteArray& in, ByteArray& out) const
{
    if (m_private == nullptr)
        throw CKeyNotInitialized();
    const long k = m_private->getSize() / 8;
    // The OAEP decoder reads the block length k from the array's capacity,
    // so the array is made exactly k bytes large.
    ByteArray block((unsigned char)0, k, 32);
    m_private->sign(in, block);
    if (m_padder != nullptr)
        return m_padder->remove(block, out);
    // The 2 does not restrict what is accepted, since remove reads the type from the block and
    // takes both.
    Pkcs1Padder type2(2);
    return type2.remove(block, out);
}

} // namespace Algos
