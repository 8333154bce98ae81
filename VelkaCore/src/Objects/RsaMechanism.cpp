/*
 * Holds the helpers for RSA mechanisms: it maps mechanism and parameter values to hash
 * identifiers, gathers input, and lays results out in full blocks. PSS and OAEP parameters are
 * read as consecutive 64-bit fields through field64, whatever structure the caller used. For OAEP,
 * readOaepParameter comes first, since copyOaepLabel and newOaepPadder work from the record it
 * fills. Input goes through collect or digestInfo into a work buffer, while roomForBlock and
 * alignToBlock handle the output side.
 */
#include "Objects/RsaMechanism.h"

#include <cstring>

#include "Objects/CHash.h"

#include "Toolbox/crypto/hash/SHA1.h"

namespace RsaMechanism
{

bool isPss(unsigned int type)
{
    return type == CKM_RSA_PKCS_PSS || type == CKM_SHA256_RSA_PKCS_PSS || type == CKM_SHA384_RSA_PKCS_PSS ||
           type == CKM_SHA512_RSA_PKCS_PSS;
}

// PSS mechanisms also end in 0 here, as does plain CKM_RSA_PKCS; the PSS hash comes from pssHash.
unsigned int hashOfSignMechanism(unsigned int type)
{
    switch (type)
    {
    case CKM_MD2_RSA_PKCS:
        return 0x8001;
    case CKM_MD5_RSA_PKCS:
        return 0x8003;
    case CKM_SHA1_RSA_PKCS:
        return 0x8004;
    case CKM_RIPEMD128_RSA_PKCS:
        return 0x230;
    case CKM_RIPEMD160_RSA_PKCS:
        return 0x240;
    case CKM_SHA256_RSA_PKCS:
        return 0x800C;
    case CKM_SHA384_RSA_PKCS:
        return 0x800D;
    case CKM_SHA512_RSA_PKCS:
        return 0x800E;
    default:
        return 0;
    }
}

// memcpy avoids an unaligned read from the byte array. Nothing checks the bounds, so the caller
// must have verified the parameter length: index 2 reads bytes 16 to 23.
uint64_t field64(const unsigned char* parameter, int index)
{
    uint64_t v;
    std::memcpy(&v, parameter + 8 * index, sizeof(v));
    return v;
}

// A pointer without a length, or a length without a pointer, counts as a parameter too.
bool hasParameter(const _MECHANISM_PARAM& mechanism)
{
    return mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0;
}

unsigned int pssHash(unsigned int type, const unsigned char* parameter)
{
    switch (type)
    {
    case CKM_SHA256_RSA_PKCS_PSS:
        return 0x800C;
    case CKM_SHA384_RSA_PKCS_PSS:
        return 0x800D;
    case CKM_SHA512_RSA_PKCS_PSS:
        return 0x800E;
    default:
        break;
    }
    // Reached only when the mechanism does not name its hash, as with CKM_RSA_PKCS_PSS; only then
    // is the parameter read and must it be present.
    switch (field64(parameter, 0))
    {
    case CKM_SHA256:
        return 0x800C;
    case CKM_SHA384:
        return 0x800D;
    case CKM_SHA512:
        return 0x800E;
    default:
        return 0;
    }
}

unsigned int pssMgfHash(const unsigned char* parameter)
{
    uint64_t mgf = field64(parameter, 1);
    if (mgf != CKG_MGF1_SHA256 && mgf != CKG_MGF1_SHA384 && mgf != CKG_MGF1_SHA512)
        return 0;
    // The three accepted generators are numbered 2 to 4, so the sum gives 0x800C to 0x800E, the
    // same identifiers as pssHash. The check above keeps other values out of this arithmetic.
    return 0x800A + static_cast<unsigned int>(mgf);
}

int pssSaltLength(const unsigned char* parameter)
{
    // Only the low 32 bits of the field count.
    return static_cast<int>(static_cast<uint32_t>(field64(parameter, 2)));
}

bool readOaepParameter(const _MECHANISM_PARAM& mechanism, OaepParameter& out)
{
    if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != kOaepParamLength)
        return false;
    uint64_t sourceData = field64(mechanism.pParameter, 3);
    uint64_t sourceLength = field64(mechanism.pParameter, 4);
    // Label address and length must be both zero or both set; an address without a length is
    // refused as well.
    if ((sourceData != 0) != (sourceLength != 0))
        return false;
    out.hash = field64(mechanism.pParameter, 0);
    out.mgf = field64(mechanism.pParameter, 1);
    // Still points into the caller's memory. An operation that outlives the call needs its own
    // copy from copyOaepLabel.
    out.label = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(sourceData));
    out.labelLength = static_cast<unsigned int>(sourceLength);
    return true;
}

unsigned char* copyOaepLabel(const OaepParameter& parameter, unsigned int& length)
{
    length = 0;
    // No label gives null and length 0; otherwise the caller owns the array and frees it with
    // delete[].
    if (parameter.labelLength == 0)
        return nullptr;
    length = parameter.labelLength;
    unsigned char* label = new unsigned char[length];
    std::memcpy(label, parameter.label, length);
    return label;
}

// The label comes separately from the parameter record, so that a copy can stand in for the
// caller's pointer. The caller owns the padder.
Algos::OaepPadder* newOaepPadder(const OaepParameter& parameter, const unsigned char* label,
                                 unsigned int labelLength)
{
    return new Algos::OaepPadder(
        static_cast<int>(CHash::convertHashMechanism(static_cast<unsigned int>(parameter.hash))),
        static_cast<int>(CHash::convertHashMechanism(static_cast<unsigned int>(parameter.mgf))), label,
        static_cast<int>(labelLength));
}

void collect(CBuffer& work, const unsigned char* data, unsigned int length)
{
    if (data != nullptr && length > 0)
        work += CBuffer(data, static_cast<int>(length));
}

// The data is appended even when the answer is false, so work is then longer than a block.
bool collect(CBuffer& work, const unsigned char* data, unsigned int length, unsigned int blockLength)
{
    collect(work, data, length);
    return static_cast<unsigned int>(work.GetLength()) <= blockLength;
}

void digestInfo(CHash& hash, unsigned char* data, unsigned int length, CBuffer& work)
{
    hash.getOIDHeader(work);
    int prefix = work.GetLength();
    unsigned int hashLength = hash.getHashLength();
    // Makes room for the hash behind the header: a 19-byte header and a 32-byte hash give 51
    // bytes. The address is taken again after resizing, since the storage may have moved.
    work.SetLength(prefix + static_cast<int>(hashLength));
    hash.digestFinal(data, length, work.GetLPBYTE() + prefix, &hashLength);
}

// False means the caller must stop and return status, which is not always an error: a null out is
// a length query and ends with status 0. A buffer that is too small also gets the needed length
// back.
bool roomForBlock(const unsigned char* out, unsigned int* outLength, unsigned int blockLength,
                  unsigned int& status)
{
    status = 0;
    if (outLength == nullptr)
    {
        status = kNullLength;
        return false;
    }
    if (out == nullptr)
    {
        *outLength = blockLength;
        return false;
    }
    if (*outLength < blockLength)
    {
        *outLength = blockLength;
        status = kBufferTooSmall;
        return false;
    }
    return true;
}

void rightAlign(unsigned char* out, unsigned int length, unsigned int blockLength)
{
    if (length >= blockLength)
        return;
    // The regions can overlap, hence memmove, and the move must come before the zeroing. A
    // 126-byte result in a 128-byte block moves up by 2 and gets two leading zeros, which keep its
    // big-endian value. out must have room for the whole block.
    std::memmove(out + (blockLength - length), out, length);
    std::memset(out, 0, blockLength - length);
}

void alignToBlock(unsigned char* out, unsigned int* length, unsigned int blockLength)
{
    if (*length >= blockLength)
        return;
    rightAlign(out, *length, blockLength);
    *length = blockLength;
}

CBuffer idOfModulus(const CBuffer& modulus)
{
    unsigned char digest[20];
    Algos::SHA1 sha;
    // The bytes are hashed as they stand, so the same modulus with a leading zero byte gives a
    // different identifier.
    sha.process(modulus.GetLPBYTE(), modulus.GetLength(), digest);
    return CBuffer(digest, sizeof(digest));
}

Algos::BigInteger toBig(const CBuffer& bytes)
{
    return Algos::BigInteger(bytes.GetLPBYTE(), static_cast<unsigned int>(bytes.GetLength()));
}

} // namespace RsaMechanism
