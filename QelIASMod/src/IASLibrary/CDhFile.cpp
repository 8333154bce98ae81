/*
 * Parses Diffie-Hellman domain parameters out of nested BER templates into one flat list of big
 * integers. The constructor accepts a single outer 7F 49 template whose value is again a list of
 * 7F 49 templates, and checks each level with checkDhElementList before templateValue reads from
 * it. addDhDomain then splits each inner template into its three numbers. Bad content is reported
 * by throwing an int, which fromBytes turns into a null pointer.
 */
#include "IASLibrary/CDhFile.h"

#include "CardModule/Opacity.h"

namespace
{

const uint16_t kTagDomain = 0x7F49;

// One element with a one- or two-byte tag at p, bounded by end.
bool readElement(const unsigned char* p, const unsigned char* end, uint32_t& tag, const unsigned char*& value,
                 uint32_t& length)
{
    if (p >= end)
    {
        return false;
    }
    tag = p[0];
    ++p;
    if ((tag & 0x1F) == 0x1F)
    {
        if (p >= end)
        {
            return false;
        }
        tag = (tag << 8) | p[0];
        ++p;
    }
    // The length is not compared with the room left here; callers check it against end - value
    // themselves.
    value = Opacity::decodeBerLength(p, end, length);
    if (value == nullptr)
    {
        // An unknown length form reads as length 0.
        length = 0;
        value = p < end ? p + 1 : end;
    }
    return true;
}

// The range must be a list of 7F 49 templates: 0 for another tag, 1 for an
// empty template or one that runs past the end.
void checkDhElementList(const unsigned char* data, unsigned int length, unsigned int* count)
{
    const unsigned char* p = data;
    const unsigned char* end = data + length;
    unsigned int n = 0;
    while (p < end)
    {
        uint32_t tag = 0;
        const unsigned char* value = nullptr;
        uint32_t valueLength = 0;
        if (!readElement(p, end, tag, value, valueLength) || tag != kTagDomain)
        {
            throw 0;
        }
        if (valueLength == 0 || valueLength > static_cast<uint32_t>(end - value))
        {
            throw 1;
        }
        p = value + valueLength;
        ++n;
    }
    if (count != nullptr)
    {
        *count = n;
    }
}

// The value of the single 7F 49 template that begins a checked list.
const unsigned char* templateValue(const unsigned char* p, const unsigned char* end, uint32_t& length)
{
    uint32_t tag = 0;
    const unsigned char* value = nullptr;
    readElement(p, end, tag, value, length);
    return value;
}

} // namespace

CDhFile::CDhFile(CBuffer& content)
{
    const unsigned char* data = content.GetLPBYTE();
    const unsigned int length = static_cast<unsigned int>(content.GetLength());
    unsigned int count = 0;
    checkDhElementList(data, length, &count);
    // Empty content passes the check with a count of 0 and is refused here, as are two or more
    // outer templates.
    if (count != 1)
    {
        throw 4;
    }
    uint32_t outerLength = 0;
    const unsigned char* outer = templateValue(data, data + length, outerLength);
    checkDhElementList(outer, outerLength, nullptr);
    const unsigned char* p = outer;
    const unsigned char* end = outer + outerLength;
    while (p < end)
    {
        uint32_t innerLength = 0;
        const unsigned char* inner = templateValue(p, end, innerLength);
        addDhDomain(inner, innerLength);
        p = inner + innerLength;
    }
}

CDhFile::~CDhFile() {}

// Catches just int; other exceptions, such as a failed allocation, reach the caller.
CDhFile* CDhFile::fromBytes(CBuffer& content)
{
    try
    {
        return new CDhFile(content);
    }
    catch (int)
    {
        return nullptr;
    }
}

void CDhFile::addDhDomain(const unsigned char* value, unsigned int length)
{
    if (value == nullptr || length == 0)
    {
        throw 10;
    }
    const unsigned char* parts[3] = {nullptr, nullptr, nullptr}; // 81 p, 82 q, 83 g
    uint32_t sizes[3] = {0, 0, 0};
    const unsigned char* p = value;
    const unsigned char* end = value + length;
    uint32_t tags[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
    {
        const unsigned char* v = nullptr;
        uint32_t n = 0;
        if (!readElement(p, end, tags[i], v, n) || n > static_cast<uint32_t>(end - v))
        {
            throw 10;
        }
        p = v + n;
        // The tag picks the slot, so the objects may come in any order; a tag outside the range is
        // passed over here and refused below.
        if (tags[i] >= 0x81 && tags[i] <= 0x83)
        {
            parts[tags[i] - 0x81] = v;
            sizes[tags[i] - 0x81] = n;
        }
    }
    if (p != end)
    {
        throw 10;
    }
    for (int i = 0; i < 3; ++i)
    {
        // Each tag must be in range and differ from the next one round the ring, which for three
        // tags covers every pair. So 83 81 82 passes and 81 81 83 throws.
        if (tags[i] < 0x81 || tags[i] > 0x83 || tags[(i + 1) % 3] == tags[i])
        {
            throw 11;
        }
    }
    // Stored only after the checks above, so a rejected domain adds nothing and getDomainCount can
    // divide by three.
    m_values.push_back(Algos::BigInteger(parts[2], sizes[2]));
    m_values.push_back(Algos::BigInteger(parts[0], sizes[0]));
    m_values.push_back(Algos::BigInteger(parts[1], sizes[1]));
}
