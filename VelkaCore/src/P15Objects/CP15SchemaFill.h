#ifndef VELKA_CP15SCHEMAFILL_H
#define VELKA_CP15SCHEMAFILL_H

#include <cstddef>
#include <cstdlib>

#include "Toolbox/CBuffer.h"
#include "asn1/BIT_STRING.h"
#include "asn1/INTEGER.h"
#include "asn1/OCTET_STRING.h"

struct KeyInfoECPublicKey;
struct Path;

// Small readers and writers of schema members for the descriptors. Every
// buffer hung into a value is allocated with malloc, as the value's release
// operation frees it.
class CP15SchemaFill
{
public:
    // Replaces the octets of any string-like member (buf and size: OCTET
    // STRING, INTEGER content, OBJECT IDENTIFIER content, ANY); an empty
    // copy still gets a buffer.
    template <typename S> static bool setOctets(S& target, const unsigned char* bytes, size_t length)
    {
        uint8_t* copy = copyOf(bytes, length);
        if (copy == nullptr)
            return false;
        std::free(target.buf);
        target.buf = copy;
        target.size = static_cast<int>(length);
        return true;
    }
    template <typename S> static bool setOctets(S& target, const CBuffer& bytes)
    {
        return setOctets(target, bytes.GetLPBYTE(), static_cast<size_t>(bytes.GetLength()));
    }
    // A new member holding a copy of the octets; null when out of memory.
    static OCTET_STRING_t* newOctets(const CBuffer& bytes);
    static bool setBits(BIT_STRING_t& target, const unsigned char* bytes, size_t length, int unusedBits);
    // An unsigned big-endian number as INTEGER content (a 00 in front when
    // the first bit is set, so the number stays positive).
    static bool setUnsignedInteger(INTEGER_t& target, const CBuffer& bytes);
    // Path whose reference is efidOrPath with the given octets.
    static bool setEfidPath(Path& path, const CBuffer& octets);
    // The EC domain parameters of an EC key's keyInfo (paramsAndOps);
    // empty when it has none.
    static CBuffer ecParameters(const KeyInfoECPublicKey* info);
    // A new keyInfo with the parameters, none when they are empty (an empty
    // one would not read back); false when it cannot be made.
    static bool setEcParameters(KeyInfoECPublicKey*& info, const CBuffer& parameters);

    // The octets of a member, empty when absent.
    template <typename S> static CBuffer octets(const S* source)
    {
        if (source == nullptr || source->buf == nullptr || source->size <= 0)
            return CBuffer(0);
        return CBuffer(source->buf, source->size);
    }
    // Content octets read as an unsigned big-endian number (the low 32
    // bits of a longer one); 0 without octets.
    static unsigned int unsignedValue(const INTEGER_t& value);

private:
    // malloc'd copy with one spare zero octet; null when out of memory.
    static uint8_t* copyOf(const unsigned char* bytes, size_t length);
};

#endif
