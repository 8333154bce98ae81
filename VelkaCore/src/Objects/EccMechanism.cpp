/*
 * Converts EC points between raw and DER form and stages the input of an ECDSA operation.
 * startDigest chooses between hashing and holding, and the digest pointer it leaves carries that
 * choice: update and finalInput hash when it is set and gather raw bytes in work when it is null.
 * After finalInput, work holds what the key operation is to process.
 */
#include "Objects/EccMechanism.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "Objects/CHash.h"
#include "Objects/CKey.h"
#include "Toolbox/WinTypes.h"

namespace EccMechanism
{

CBuffer toBuffer(const Algos::ByteArray& bytes)
{
    return CBuffer(bytes.getData(), static_cast<int>(bytes.getLength()));
}

CBuffer pointAttribute(const CBuffer& rawPoint)
{
    CBuffer attribute(0);
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    if (octets == nullptr)
        return attribute;
    if (ASN1_OCTET_STRING_set(octets, const_cast<CBuffer&>(rawPoint).GetLPBYTE(), rawPoint.GetLength()) == 1)
    {
        // With a null pointer i2d allocates the output itself, which is why it is released with
        // OPENSSL_free after the copy.
        unsigned char* der = nullptr;
        const int length = i2d_ASN1_OCTET_STRING(octets, &der);
        if (length > 0)
            attribute = CBuffer(der, length);
        OPENSSL_free(der);
    }
    ASN1_OCTET_STRING_free(octets);
    // Keeps a failed encoding from staying in the thread's OpenSSL error queue, where a later call
    // could mistake it for its own.
    ERR_clear_error();
    return attribute;
}

void rawPoint(const CBuffer& attribute, CBuffer& point)
{
    // Emptied before the attribute is read, so the two arguments must be different objects.
    point.Empty();
    if (attribute.GetLength() <= 0)
        return;
    const unsigned char* data = const_cast<CBuffer&>(attribute).GetLPBYTE();
    // d2i advances the pointer it is given; data stays at the start for the fallback below.
    const unsigned char* cursor = data;
    ASN1_OCTET_STRING* octets = d2i_ASN1_OCTET_STRING(nullptr, &cursor, attribute.GetLength());
    if (octets != nullptr)
    {
        point = CBuffer(ASN1_STRING_get0_data(octets), ASN1_STRING_length(octets));
        ASN1_OCTET_STRING_free(octets);
        return;
    }
    ERR_clear_error();
    // 04 marks an uncompressed point but is also the OCTET STRING tag, so DER must be tried first.
    // A wrapped 65-byte point takes 67 bytes, also odd and starting with 04, and would pass this
    // test unopened.
    if (attribute.GetLength() % 2 == 1 && data[0] == 0x04)
        point = attribute;
}

unsigned int startDigest(const _MECHANISM_PARAM& mechanism, CHash*& digest)
{
    // The old digest goes first and the pointer is cleared, so an error return below leaves none
    // dangling.
    delete digest;
    digest = nullptr;
    unsigned int algId = 0;
    switch (mechanism.mechanism)
    {
    case CKM_ECDSA:
        break;
    case CKM_ECDSA_SHA1:
        algId = 0x8004;
        break;
    case CKM_ECDSA_SHA256:
        algId = 0x800C;
        break;
    case CKM_ECDSA_SHA384:
        algId = 0x800D;
        break;
    case CKM_ECDSA_SHA512:
        algId = 0x800E;
        break;
    default:
        return CKR_MECHANISM_INVALID;
    }
    if (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0)
        return CKR_MECHANISM_PARAM_INVALID;
    if (algId != 0)
    {
        digest = CHash::createHash(algId);
        if (digest != nullptr)
            digest->digestInit(0);
    }
    return 0;
}

unsigned int update(CKey& key, CHash* digest, CBuffer& work, unsigned char* data, unsigned int length)
{
    if (digest != nullptr)
    {
        digest->digestUpdate(data, length);
        return 0;
    }
    if (data != nullptr && length != 0)
        work += CBuffer(data, static_cast<int>(length));
    // The limit applies to the sum of all stages, not to one call; hashed input returned above has
    // no such limit.
    if (static_cast<unsigned int>(work.GetLength()) > key.getBlockLength())
        return ERROR_BAD_LENGTH;
    return 0;
}

void finalInput(CHash* digest, unsigned char* data, unsigned int length, CBuffer& work)
{
    if (digest != nullptr)
    {
        // Room for SHA-512, the longest hash startDigest selects.
        unsigned char hash[64];
        unsigned int hashLength = sizeof(hash);
        digest->digestFinal(data, length, hash, &hashLength);
        work.SetBuffer(hash, static_cast<int>(hashLength));
    }
    else if (data != nullptr && length != 0)
    {
        work += CBuffer(data, static_cast<int>(length));
    }
}

} // namespace EccMechanism
