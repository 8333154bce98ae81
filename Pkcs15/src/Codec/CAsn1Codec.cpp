/*
 * Moves values between BER or DER bytes and the structures of the asn1c runtime. A decode walks
 * the tag and length framing with checkFraming, hands just the first element to ber_decode under a
 * stack limit, and releases whatever a failed decode left behind. Encoding runs the other way,
 * with the runtime passing its output piece by piece to a callback that fills a vector. Integers
 * share contentToLong, which serves both the replacement native decoder and getInteger. That
 * replacement sits in the global asn_DEF_NativeInteger descriptor and must be in place before a
 * decode starts.
 */
#include "Codec/CAsn1Codec.h"

#include <cstring>
#include <mutex>

#include "asn1/NativeInteger.h"
#include "asn1/ber_decoder.h"
#include "asn1/der_encoder.h"

namespace
{

// Content octets as a signed number without asn1c's signed shifts, which
// are undefined for negative numbers. Leading octets that only repeat the
// sign are dropped first, as the runtime does.
bool contentToLong(const unsigned char* octets, size_t size, bool isUnsigned, long& value)
{
    while (size > sizeof(long) &&
           ((octets[0] == 0x00 && (octets[1] & 0x80) == 0) || (octets[0] == 0xFF && (octets[1] & 0x80) != 0)))
    {
        ++octets;
        --size;
    }
    if (size > sizeof(long))
        return false;
    // Starting from all ones sign-extends a short negative number: FF 7F gives -129, while 00 FF
    // starts from zero and gives 255. No octets at all give 0.
    unsigned long bits = (size > 0 && !isUnsigned && (octets[0] & 0x80) != 0) ? ~0UL : 0UL;
    for (size_t i = 0; i < size; ++i)
        bits = (bits << 8) | octets[i];
    value = static_cast<long>(bits);
    return true;
}

// Stands in for the runtime's native INTEGER decoder (same contract) so a
// negative number on the card never reaches its signed shifts.
asn_dec_rval_t decodeNativeInteger(asn_codec_ctx_t* context, asn_TYPE_descriptor_t* type, void** valuePtr,
                                   const void* bytes, size_t size, int tagMode)
{
    asn_dec_rval_t result = {RC_FAIL, 0};
    long* native = static_cast<long*>(*valuePtr);
    if (native == nullptr)
    {
        // Stored in *valuePtr at once, so that decodeRaw can free it even when a later step here
        // fails.
        native = static_cast<long*>(std::calloc(1, sizeof(long)));
        if (native == nullptr)
            return result;
        *valuePtr = native;
    }
    ber_tlv_len_t length = 0;
    result = ber_check_tags(context, type, nullptr, bytes, size, tagMode, 0, &length, nullptr);
    if (result.code != RC_OK)
        return result;
    size_t consumed = result.consumed;
    // ber_check_tags counts only tag and length octets as consumed, so the content must fit in
    // what is left. For 02 01 05 it reports 2, the content is 1 octet and the total returned is 3.
    if (length < 0 || static_cast<size_t>(length) > size - consumed)
    {
        result.code = RC_WMORE;
        result.consumed = 0;
        return result;
    }
    const asn_INTEGER_specifics_t* specifics = static_cast<const asn_INTEGER_specifics_t*>(type->specifics);
    bool isUnsigned = specifics != nullptr && specifics->field_unsigned;
    long value = 0;
    if (!contentToLong(static_cast<const unsigned char*>(bytes) + consumed, static_cast<size_t>(length),
                       isUnsigned, value))
    {
        result.code = RC_FAIL;
        result.consumed = 0;
        return result;
    }
    *native = value;
    result.code = RC_OK;
    result.consumed = consumed + static_cast<size_t>(length);
    return result;
}

// Every generated native type copies its decoder from asn_DEF_NativeInteger
// at each call, so swapping it there once covers them all.
void installDecoders()
{
    static std::once_flag once;
    std::call_once(once, [] { asn_DEF_NativeInteger.ber_decoder = decodeNativeInteger; });
}

// Runs the installation during static initialisation; the comma expression only supplies a value
// to store.
const bool kInstalled = (installDecoders(), true);

int appendToVector(const void* bytes, size_t size, void* key)
{
    std::vector<unsigned char>* out = static_cast<std::vector<unsigned char>*>(key);
    const unsigned char* first = static_cast<const unsigned char*>(bytes);
    out->insert(out->end(), first, first + size);
    return 0;
}

struct Header
{
    size_t contentStart;
    // Set to 0 for an indefinite length, so test indefinite before relying on it.
    size_t length;
    bool constructed;
    bool indefinite;
};

// Counts the leading identifier octet too, so a high tag number has at most four octets after it.
const size_t kMaxTagOctets = 5;
const size_t kMaxLengthOctets = 4;
const unsigned char kBitStringTag = 0x03;
const unsigned char kMaxUnusedBits = 7;

// One identifier and length, starting at pos and bounded by limit.
bool readHeader(const unsigned char* bytes, size_t pos, size_t limit, Header& header)
{
    if (pos >= limit)
        return false;
    header.constructed = (bytes[pos] & 0x20) != 0;
    size_t p = pos + 1;
    if ((bytes[pos] & 0x1F) == 0x1F)
    {
        size_t tagOctets = 1;
        for (;;)
        {
            if (p >= limit || ++tagOctets > kMaxTagOctets)
                return false;
            if ((bytes[p++] & 0x80) == 0)
                break;
        }
    }
    if (p >= limit)
        return false;
    unsigned char first = bytes[p++];
    header.indefinite = false;
    if (first < 0x80)
    {
        header.length = first;
    }
    else if (first == 0x80)
    {
        if (!header.constructed)
            return false;
        header.indefinite = true;
        header.length = 0;
    }
    else
    {
        size_t count = first & 0x7F;
        // p never passes limit here, so limit - p cannot wrap. For 82 01 0A the count is 2 and the
        // length becomes 0x010A, or 266.
        if (count > kMaxLengthOctets || count > limit - p)
            return false;
        size_t length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | bytes[p++];
        header.length = length;
    }
    header.contentStart = p;
    return header.indefinite || header.length <= limit - p;
}

} // namespace

bool CAsn1Codec::checkFraming(const unsigned char* bytes, size_t length, size_t& elementLength)
{
    struct Open
    {
        size_t end; // end of a definite element, or the limit of an indefinite one
        bool indefinite;
    };
    if (bytes == nullptr || length == 0)
        return false;
    std::vector<Open> open;
    size_t pos = 0;
    // The first element, then everything nested in it, without recursion:
    // the nesting depth is the card's to choose.
    do
    {
        size_t limit = open.empty() ? length : open.back().end;
        if (!open.empty())
        {
            const Open& top = open.back();
            // 30 03 02 01 05 opens an element ending at 5, steps over the inner integer from 2 to
            // 5 and is closed here. In a do-while, continue still tests the condition, so closing
            // the outermost element ends the walk.
            if (!top.indefinite && pos == top.end)
            {
                open.pop_back();
                continue;
            }
            // Two zero octets close only an indefinite element. If they never come, pos reaches
            // limit and readHeader fails.
            if (top.indefinite && pos + 2 <= limit && bytes[pos] == 0 && bytes[pos + 1] == 0)
            {
                pos += 2;
                open.pop_back();
                continue;
            }
        }
        Header header;
        if (!readHeader(bytes, pos, limit, header))
            return false;
        if (header.constructed)
        {
            // An indefinite element inherits the enclosing limit, so nothing inside it can run
            // past its parent.
            open.push_back(
                Open{header.indefinite ? limit : header.contentStart + header.length, header.indefinite});
            pos = header.contentStart;
        }
        else
        {
            // The runtime shifts by a BIT STRING's unused-bit count unchecked.
            if (bytes[pos] == kBitStringTag && header.length > 0 &&
                bytes[header.contentStart] > kMaxUnusedBits)
                return false;
            pos = header.contentStart + header.length;
        }
    } while (!open.empty());
    elementLength = pos;
    return true;
}

bool CAsn1Codec::decodeRaw(asn_TYPE_descriptor_t& type, const unsigned char* bytes, size_t length,
                           void** value)
{
    // Repeated here because a static initialiser elsewhere may decode before kInstalled has been
    // set.
    installDecoders();
    *value = nullptr;
    size_t elementLength = 0;
    if (!checkFraming(bytes, length, elementLength))
        return false;
    // The runtime measures its stack use from this object's address, so it
    // lives here, on the stack.
    asn_codec_ctx_t context = {};
    context.max_stack_size = kMaxDecoderStack;
    asn_dec_rval_t result = ber_decode(&context, &type, value, bytes, elementLength);
    if (result.code == RC_OK && *value != nullptr)
        return true;
    // A failed decode can leave a partly built tree; passing 0 to free_struct releases the top
    // structure as well as its members.
    if (*value != nullptr)
        type.free_struct(&type, *value, 0);
    *value = nullptr;
    return false;
}

bool CAsn1Codec::frameAsSequence(const unsigned char* bytes, size_t length,
                                 std::vector<unsigned char>& framed)
{
    if (bytes == nullptr && length != 0)
        return false;
    framed.clear();
    framed.push_back(0x30);
    if (length < 0x80)
    {
        framed.push_back(static_cast<unsigned char>(length));
    }
    else
    {
        unsigned char octets[sizeof(size_t)];
        size_t count = 0;
        // Collects the length lowest octet first, and the loop below writes it out in reverse: 300
        // is held as 2C 01 and leaves as 82 01 2C.
        for (size_t rest = length; rest != 0; rest >>= 8)
            octets[count++] = static_cast<unsigned char>(rest & 0xFF);
        if (count > kMaxLengthOctets)
            return false;
        framed.push_back(static_cast<unsigned char>(0x80 | count));
        while (count > 0)
            framed.push_back(octets[--count]);
    }
    if (length != 0)
        framed.insert(framed.end(), bytes, bytes + length);
    return true;
}

bool CAsn1Codec::encode(asn_TYPE_descriptor_t& type, const void* value, std::vector<unsigned char>& out)
{
    out.clear();
    if (value == nullptr)
        return false;
    asn_enc_rval_t result = der_encode(&type, const_cast<void*>(value), appendToVector, &out);
    // The callback may already have appended some octets when encoding fails, hence the clear()
    // below.
    if (result.encoded < 0)
    {
        out.clear();
        return false;
    }
    return true;
}

bool CAsn1Codec::getInteger(const INTEGER_t& integer, long& value)
{
    // contentToLong would read an empty number as 0, so a missing one is refused first.
    if (integer.buf == nullptr || integer.size <= 0)
        return false;
    return contentToLong(integer.buf, static_cast<size_t>(integer.size), false, value);
}

bool CAsn1Codec::getInteger(const INTEGER_t& integer, long min, long max, long& value)
{
    // Held in a local so that value stays untouched unless the number passes both limits, which
    // are inclusive.
    long number = 0;
    if (!getInteger(integer, number) || !isInRange(number, min, max))
        return false;
    value = number;
    return true;
}

bool CAsn1Codec::setInteger(INTEGER_t& integer, long value)
{
    unsigned char octets[sizeof(long)];
    unsigned long bits = static_cast<unsigned long>(value);
    for (size_t i = sizeof(long); i > 0; --i, bits >>= 8)
        octets[i - 1] = static_cast<unsigned char>(bits & 0xFF);
    size_t start = 0;
    // Drops octets that only repeat the sign but keeps at least one: 0 becomes 00, -1 becomes FF,
    // and 128 stays 00 80 because 80 alone would read as negative.
    while (start + 1 < sizeof(long) && ((octets[start] == 0x00 && (octets[start + 1] & 0x80) == 0) ||
                                        (octets[start] == 0xFF && (octets[start + 1] & 0x80) != 0)))
        ++start;
    size_t size = sizeof(long) - start;
    // Allocated before the old buffer is freed, so a failure leaves the INTEGER as it was. The old
    // buffer must be null or come from malloc.
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(size));
    if (buffer == nullptr)
        return false;
    std::memcpy(buffer, octets + start, size);
    std::free(integer.buf);
    integer.buf = buffer;
    integer.size = static_cast<int>(size);
    return true;
}
