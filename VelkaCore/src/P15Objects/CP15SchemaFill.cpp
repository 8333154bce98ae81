/*
 * Moves data between CBuffer values and the members of ASN.1 records. The writers get their
 * malloc'd copy from copyOf and free the old buffer only once the new one exists, so a failed
 * allocation keeps the old octets. The readers turn an absent or empty member into 0 or an empty
 * buffer.
 */
#include "P15Objects/CP15SchemaFill.h"

#include "Codec/CAsn1Codec.h"
#include "asn1/KeyInfoECPublicKey.h"

#include <cstdlib>
#include <cstring>

#include "asn1/Path.h"

uint8_t* CP15SchemaFill::copyOf(const unsigned char* bytes, size_t length)
{
    // The spare octet keeps the request above zero even for length 0, so null means out of memory
    // and not an empty value.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    if (length > 0)
        std::memcpy(copy, bytes, length);
    copy[length] = 0;
    return copy;
}

OCTET_STRING_t* CP15SchemaFill::newOctets(const CBuffer& bytes)
{
    OCTET_STRING_t* member = static_cast<OCTET_STRING_t*>(std::calloc(1, sizeof(OCTET_STRING_t)));
    if (member != nullptr && !setOctets(*member, bytes))
    {
        // Freeing the struct is enough, as a failed setOctets has hung no buffer into it.
        std::free(member);
        member = nullptr;
    }
    return member;
}

bool CP15SchemaFill::setBits(BIT_STRING_t& target, const unsigned char* bytes, size_t length, int unusedBits)
{
    uint8_t* copy = copyOf(bytes, length);
    if (copy == nullptr)
        return false;
    std::free(target.buf);
    target.buf = copy;
    target.size = static_cast<int>(length);
    // Without octets there are no bits to leave unused, so the count is forced to 0.
    target.bits_unused = length > 0 ? unusedBits : 0;
    return true;
}

bool CP15SchemaFill::setUnsignedInteger(INTEGER_t& target, const CBuffer& bytes)
{
    const unsigned char* first = bytes.GetLPBYTE();
    size_t length = static_cast<size_t>(bytes.GetLength());
    if (length > 0 && (first[0] & 0x80) != 0)
    {
        // The one-octet buffer supplies the 00 in front: 80 01 becomes 00 80 01.
        CBuffer positive(1);
        positive += bytes;
        return setOctets(target, positive);
    }
    return setOctets(target, first, length);
}

bool CP15SchemaFill::setEfidPath(Path& path, const CBuffer& octets)
{
    path.ref.present = Ref_PR_efidOrPath;
    return setOctets(path.ref.choice.efidOrPath, octets);
}

unsigned int CP15SchemaFill::unsignedValue(const INTEGER_t& value)
{
    unsigned int number = 0;
    if (value.buf == nullptr)
        return 0;
    // Each step shifts older octets up, so 01 02 03 04 05 gives 0x02030405 once the first octet is
    // pushed out.
    for (int i = 0; i < value.size; ++i)
        number = (number << 8) | value.buf[i];
    return number;
}

CBuffer CP15SchemaFill::ecParameters(const KeyInfoECPublicKey* info)
{
    if (info == nullptr || info->present != KeyInfoECPublicKey_PR_paramsAndOps ||
        info->choice.paramsAndOps.param.size <= 0)
        return CBuffer(0);
    return octets(&info->choice.paramsAndOps.param);
}

bool CP15SchemaFill::setEcParameters(KeyInfoECPublicKey*& info, const CBuffer& parameters)
{
    // Having nothing to store counts as success, and `info` keeps the pointer it came with.
    if (parameters.GetLength() <= 0)
        return true;
    info = CAsn1Codec::newMember<KeyInfoECPublicKey_t>();
    if (info == nullptr)
        return false;
    info->present = KeyInfoECPublicKey_PR_paramsAndOps;
    setOctets(info->choice.paramsAndOps.param, parameters);
    return true;
}
