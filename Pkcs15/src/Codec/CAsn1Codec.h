#pragma once

#include <cstddef>
#include <vector>

#include "Codec/CAsn1Value.h"
#include "asn1/INTEGER.h"
#include "asn1/asn_application.h"

// The one way into the generated PKCS#15 codecs. Card bytes reach asn1c's
// decoders only through decode(), which first checks the TLV framing
// (asn1c's runtime misbehaves on over-long length fields) and bounds the
// decoder's stack use (conditions nest without limit); values are written
// with encode() into a buffer that grows as needed. Values are owned by
// CAsn1Value, which releases them.
//
// Negative numbers never reach the runtime's signed shifts either: native
// INTEGERs are decoded by the wrapper's own decoder (put in place of the
// runtime's once, when the wrapper is loaded), and INTEGERs held as content
// octets are read with getInteger(), never with asn_INTEGER2long.
//
// The schema's ranges are declarations only: decoding accepts any number.
// Readers check the values they use with getInteger() and isInRange()
// against the limits below before trusting them.
class CAsn1Codec
{
public:
    // Stack the decoders may use below the caller's frame.
    static constexpr size_t kMaxDecoderStack = 96 * 1024;

    // Ranges the schema gives, and the container index of the key
    // container records.
    static constexpr long kReferenceMax = 255;      // Reference, key and PIN references
    static constexpr long kPathIndexMax = 65535;    // Path index and length
    static constexpr long kRecordLengthMax = 16383; // RecordInfo members
    static constexpr long kContainerIndexMax = 255; // container index (255: not assigned)

    // Decodes the first complete element of the bytes as the value's type,
    // replacing what the value held. Octets after that element are ignored.
    // False when the framing is bad, the element is incomplete, the type
    // does not match or the nesting exceeds the stack limit; the value is
    // then empty.
    template <typename T> static bool decode(const unsigned char* bytes, size_t length, CAsn1Value<T>& value)
    {
        void* decoded = nullptr;
        bool ok = decodeRaw(value.getType(), bytes, length, &decoded);
        value.reset(static_cast<T*>(decoded));
        return ok;
    }
    template <typename T> static bool decode(const std::vector<unsigned char>& bytes, CAsn1Value<T>& value)
    {
        return decode(bytes.data(), bytes.size(), value);
    }

    // Decodes the whole content of a directory file (EF.OD, PrKDF, ...,
    // AODF): the entries stand one after another without an outer header,
    // so one SEQUENCE header is put in front before decoding the list type.
    template <typename T>
    static bool decodeFileContent(const unsigned char* bytes, size_t length, CAsn1Value<T>& value)
    {
        std::vector<unsigned char> framed;
        if (!frameAsSequence(bytes, length, framed))
        {
            value.reset();
            return false;
        }
        return decode(framed, value);
    }

    // DER encoding of the value into out (replaced). False, with out empty,
    // when the value cannot be encoded (a CHOICE without alternative, a
    // missing mandatory member).
    static bool encode(asn_TYPE_descriptor_t& type, const void* value, std::vector<unsigned char>& out);
    template <typename T> static bool encode(const CAsn1Value<T>& value, std::vector<unsigned char>& out)
    {
        return encode(value.getType(), value.get(), out);
    }

    // Checks the framing of the first element of the bytes and of every
    // element nested in a constructed one: tag octets present, definite
    // lengths of at most 4 length octets that stay inside the enclosing
    // element, indefinite lengths only on constructed elements and closed
    // by an end-of-contents, and a BIT STRING's unused-bit count at most 7
    // (no BIT STRING of the schema is tagged implicitly). On success
    // elementLength gets the size of the first element.
    static bool checkFraming(const unsigned char* bytes, size_t length, size_t& elementLength);

    // Reads an INTEGER held as content octets (sign-extended, at most the
    // width of long); the ranged form also fails outside min..max.
    static bool getInteger(const INTEGER_t& integer, long& value);
    static bool getInteger(const INTEGER_t& integer, long min, long max, long& value);
    static bool isInRange(long value, long min, long max) { return value >= min && value <= max; }

    // Stores a number as the INTEGER's content octets (minimal form).
    static bool setInteger(INTEGER_t& integer, long value);

    // A zero-filled member to hang into a value; released with the value.
    template <typename M> static M* newMember() { return static_cast<M*>(std::calloc(1, sizeof(M))); }

private:
    static bool decodeRaw(asn_TYPE_descriptor_t& type, const unsigned char* bytes, size_t length,
                          void** value);
    static bool frameAsSequence(const unsigned char* bytes, size_t length,
                                std::vector<unsigned char>& framed);
};
