/*
 * Helpers that translate between the card's encodings of key and signature data and the forms
 * PKCS#11 uses. element is the shared BER step: each call reads one element and moves the position
 * past it, so repeated calls walk a buffer. ecdsaRawSignature is built on it, while the other
 * functions check a mechanism, a public point or an input length for a key.
 */
#include "CardModule/CardKeyEncoding.h"

#include <cstring>
#include <vector>

#include "CardModule/BerTlv.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CAttribute.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/EccMechanism.h"
#include "Toolbox/CLogger.h"

namespace CardKeyEncoding
{

namespace
{

const uint32_t TAG_SEQUENCE = 0x30;
const uint32_t TAG_INTEGER = 0x02;

} // namespace

bool element(const unsigned char* data, uint32_t end, uint32_t& at, uint32_t& tag,
             const unsigned char*& value, uint32_t& length)
{
    if (at >= end)
        return false;
    uint32_t tagBytes = 0;
    uint32_t lengthBytes = 0;
    // The parser gets only the bytes left after at. A tag of 0 means failure, and at then stays
    // where it was.
    tag = getTagLength(data + at, end - at, tagBytes, length, lengthBytes);
    if (tag == 0)
        return false;
    value = data + at + tagBytes + lengthBytes;
    at += tagBytes + lengthBytes + length;
    return true;
}

unsigned int ecdsaHookStatus(const _MECHANISM_PARAM& mechanism)
{
    switch (mechanism.mechanism)
    {
    case CKM_ECDSA:
    case CKM_ECDSA_SHA1:
    case CKM_ECDSA_SHA256:
    case CKM_ECDSA_SHA384:
        return mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0 ? CKR_MECHANISM_PARAM_INVALID
                                                                                : 0;
    default:
        return CKR_MECHANISM_INVALID;
    }
}

bool ecdsaRawSignature(const unsigned char* der, unsigned int length, unsigned int keyBytes, CBuffer& target)
{
    target.Empty();
    if (der == nullptr || keyBytes == 0)
        return false;
    uint32_t at = 0;
    uint32_t tag = 0;
    const unsigned char* sequence = nullptr;
    uint32_t sequenceLength = 0;
    if (!element(der, length, at, tag, sequence, sequenceLength) || tag != TAG_SEQUENCE)
        return false;
    // Zero-filled at full size, so a short r or s needs no separate padding step.
    std::vector<unsigned char> out(2 * keyBytes, 0x00);
    uint32_t inner = 0;
    for (unsigned int i = 0; i < 2; ++i)
    {
        const unsigned char* value = nullptr;
        uint32_t valueLength = 0;
        if (!element(sequence, sequenceLength, inner, tag, value, valueLength) || tag != TAG_INTEGER ||
            valueLength == 0)
            return false;
        // An INTEGER whose first content byte is 00 loses that byte.
        while (valueLength > 0 && value[0] == 0x00)
        {
            ++value;
            --valueLength;
        }
        if (valueLength > keyBytes)
            return false;
        // Right-aligns the number in its half. With keyBytes 32, an s of 31 bytes goes to offset
        // 32 + 1 = 33, leaving a 00 at offset 32. A value made up of zeros only is stripped to
        // nothing and its half stays zero.
        if (valueLength != 0)
            std::memcpy(out.data() + i * keyBytes + (keyBytes - valueLength), value, valueLength);
    }
    // Both integers must use up the sequence exactly; a third element or stray bytes inside it
    // refuse the signature.
    if (inner != sequenceLength)
        return false;
    target.SetBuffer(out.data(), static_cast<int>(out.size()));
    return true;
}

void ecPointOf(CCryptoObject& key, CBuffer& point)
{
    point.Empty();
    CAttribute* attribute = key.getAttribute(CKA_EC_POINT);
    if (attribute == nullptr)
        return;
    CBuffer value(0);
    attribute->asBuffer(value);
    EccMechanism::rawPoint(value, point);
}

bool fillsModulus(CRSAPrivateKey& key, unsigned int inputLength)
{
    CBuffer modulus(0);
    key.getModulus(modulus);
    // The test for 0 matters when the key has no modulus: its length is then 0 and an empty input
    // would otherwise pass.
    if (inputLength != 0 && inputLength >= static_cast<unsigned int>(modulus.GetLength()))
        return true;
    VELKA_LOGGER->writeLogs(SEV_INFO, " _decryptBlock:1 \r\n");
    return false;
}

} // namespace CardKeyEncoding
