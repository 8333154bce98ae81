#ifndef VELKA_RSAMECHANISM_H
#define VELKA_RSAMECHANISM_H

#include <cstdint>
#include <memory>

#include "Objects/ObjectTypes.h"
#include "Toolbox/CBuffer.h"

#include "Toolbox/crypto/Key.h"
#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/exceptions/CInvalidDataSize.h"
#include "Toolbox/crypto/exceptions/CInvalidDataValue.h"
#include "Toolbox/crypto/pad/OaepPadder.h"
#include "Toolbox/crypto/pad/Padder.h"
#include "Toolbox/crypto/rsa/AsymCipher.h"
#include "Toolbox/crypto/rsa/RSACipher.h"

class CHash;

// What the RSA private and public key objects share: the reading of their
// mechanisms and parameters, and the handling of the one block they work on.
namespace RsaMechanism
{

const unsigned int kPssParamLength = 24;  // hash, MGF, salt length: three 64-bit fields
const unsigned int kOaepParamLength = 40; // hash, MGF, source, source data, source length
// The statuses of the length rules of a call answering one block.
const unsigned int kNullLength = 87;
const unsigned int kBufferTooSmall = 8;

bool isPss(unsigned int type);
// The CryptoAPI hash of a PKCS#1 hash-and-sign mechanism, or 0.
unsigned int hashOfSignMechanism(unsigned int type);
// The index-th 64-bit field of a mechanism parameter.
uint64_t field64(const unsigned char* parameter, int index);
bool hasParameter(const _MECHANISM_PARAM& mechanism);

// The CryptoAPI hash of a PSS mechanism, for CKM_RSA_PKCS_PSS the one its
// (whole) parameter names; 0 for a hash not supported.
unsigned int pssHash(unsigned int type, const unsigned char* parameter);
// The CryptoAPI hash of the MGF a PSS parameter names; 0 for one not supported.
unsigned int pssMgfHash(const unsigned char* parameter);
int pssSaltLength(const unsigned char* parameter);

// A CKM_RSA_PKCS_OAEP parameter as read.
struct OaepParameter
{
    uint64_t hash;
    uint64_t mgf;
    const unsigned char* label;
    unsigned int labelLength;
};
// False unless the parameter is whole and gives its label (source data)
// with a length, or neither.
bool readOaepParameter(const _MECHANISM_PARAM& mechanism, OaepParameter& out);
// A copy of the parameter's label (null, length 0, without one).
unsigned char* copyOaepLabel(const OaepParameter& parameter, unsigned int& length);
// The padder of the parameter's hash and MGF over the label; it may throw.
Algos::OaepPadder* newOaepPadder(const OaepParameter& parameter, const unsigned char* label,
                                 unsigned int labelLength);

// The OAEP cipher of the key when a padder is given, else the PKCS#1 one; null for none.
template <typename Key> std::unique_ptr<Algos::RSACipher> cipherOf(Key* key, Algos::OaepPadder* oaep)
{
    return std::unique_ptr<Algos::RSACipher>(oaep != nullptr ? Algos::AsymCipher::getInstance(key, oaep)
                                                             : Algos::AsymCipher::getInstance(key));
}

// Appends the input to work.
void collect(CBuffer& work, const unsigned char* data, unsigned int length);
// Appends the input to work; false once work holds more than a block.
bool collect(CBuffer& work, const unsigned char* data, unsigned int length, unsigned int blockLength);
// work becomes the DigestInfo of what hash has digested followed by data.
void digestInfo(CHash& hash, unsigned char* data, unsigned int length, CBuffer& work);

// The length rules of a call answering one block: true when out takes a
// whole block. Otherwise the call ends with status: a missing length is
// refused, a size query or a short buffer is told the block length.
bool roomForBlock(const unsigned char* out, unsigned int* outLength, unsigned int blockLength,
                  unsigned int& status);
// Right-aligns a result shorter than the block behind zero bytes.
void rightAlign(unsigned char* out, unsigned int length, unsigned int blockLength);
// The same, making the result's length the block's.
void alignToBlock(unsigned char* out, unsigned int* length, unsigned int blockLength);

// CKA_ID of a key: the SHA-1 of its modulus.
CBuffer idOfModulus(const CBuffer& modulus);
Algos::BigInteger toBig(const CBuffer& bytes);

// Runs body, giving a status for each kind of exception of the algorithm
// library: size, value, any other.
template <typename F>
unsigned int guarded(F body, unsigned int sizeStatus, unsigned int valueStatus, unsigned int otherStatus)
{
    try
    {
        return body();
    }
    catch (const Algos::Padder::CInvalidDataSize&)
    {
        return sizeStatus;
    }
    catch (const Algos::Key::CInvalidDataSize&)
    {
        return sizeStatus;
    }
    catch (const Algos::CInvalidDataSize&)
    {
        return sizeStatus;
    }
    catch (const Algos::Padder::CInvalidDataValue&)
    {
        return valueStatus;
    }
    catch (const Algos::CInvalidDataValue&)
    {
        return valueStatus;
    }
    catch (...)
    {
        return otherStatus;
    }
}

} // namespace RsaMechanism

#endif
