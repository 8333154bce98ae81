/*
 * Static helpers for converting and checking data: hexadecimal and Base64 text, BER lengths and
 * TLV wrapping, big-endian integers, PIN characters, wide and narrow text, and the paths of the
 * running program. Hexadecimal input passes through StringToHex, and the array variants hand its
 * result to toArray, which allocates. Ownership differs by method: those arrays need delete[],
 * while toBase64 returns memory for free. The Return methods and the text conversions can first be
 * called with a null output to learn the size needed. The one piece of shared state is rgbResult,
 * which ToBigInt overwrites.
 */
#include "Toolbox/CUtils.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "Toolbox/CBuffer.h"
#include "Toolbox/TextConversion.h"
#include "Toolbox/VelkaPlatform.h"

// Shared by all callers of ToBigInt, so a result must be copied before the next call.
unsigned char CUtils::rgbResult[4] = {0, 0, 0, 0};

CUtils::~CUtils() {}

// ---- hexadecimal ----

std::vector<unsigned char> CUtils::StringToHex(const CString& text)
{
    // Skips anything that is not a digit, and whatever stands between parentheses. Because pairing
    // starts at the right, an odd count leaves the first digit alone: "ABC" gives 0A BC, and "3B
    // (TS) 9" gives 03 B9.
    std::vector<unsigned char> bytes;
    const size_t length = static_cast<size_t>(text.GetLength());
    if (length == 0)
        return bytes;
    // Reserved once so no reallocation leaves parsed secrets behind.
    bytes.reserve(length / 2 + 1);

    const char* chars = text;
    bool inComment = false;
    int pending = -1;
    // Walk from the end so that digits pair from the right.
    for (size_t i = length; i-- > 0;)
    {
        const char ch = chars[i];
        if (inComment)
        {
            if (ch == '(')
                inComment = false;
            continue;
        }
        if (ch == ')')
        {
            // Reading backwards, the closing parenthesis opens the comment. Without a matching '('
            // everything to its left is dropped.
            inComment = true;
            continue;
        }
        const int digit = CharToHex(ch);
        if (digit < 0)
            continue;
        if (pending < 0)
        {
            pending = digit;
        }
        else
        {
            bytes.push_back(static_cast<unsigned char>(digit * 16 + pending));
            pending = -1;
        }
    }
    // The unpaired leftmost digit becomes a byte with a zero high half.
    if (pending >= 0)
        bytes.push_back(static_cast<unsigned char>(pending));
    // The bytes were collected last first.
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

namespace
{

// Moves the bytes into a new array that the caller releases with delete[], and wipes the source.
// No bytes give null, not an empty array.
unsigned char* toArray(std::vector<unsigned char>& bytes)
{
    if (bytes.empty())
        return nullptr;
    unsigned char* out = new unsigned char[bytes.size()];
    memcpy(out, bytes.data(), bytes.size());
    CUtils::SecureZeroMemory(bytes.data(), bytes.size());
    return out;
}

} // namespace

unsigned char* CUtils::StringToLPBYTE(const CString& text)
{
    std::vector<unsigned char> bytes = StringToHex(text);
    return toArray(bytes);
}

unsigned char* CUtils::StringToLPBYTE(const CString& text, unsigned short& count)
{
    std::vector<unsigned char> bytes = StringToHex(text);
    count = static_cast<unsigned short>(bytes.size());
    return toArray(bytes);
}

unsigned char* CUtils::StringToLPBYTE(const CString& text, unsigned int& count)
{
    std::vector<unsigned char> bytes = StringToHex(text);
    count = static_cast<unsigned int>(bytes.size());
    return toArray(bytes);
}

// Taken by value because toArray wipes the vector it is given; a caller's own vector passed as an
// lvalue stays intact.
unsigned char* CUtils::HexToLPBYTE(std::vector<unsigned char> bytes)
{
    return toArray(bytes);
}

std::vector<unsigned char> CUtils::HexToHex(const unsigned char* bytes, unsigned int length)
{
    if (bytes == nullptr || length == 0)
        return std::vector<unsigned char>();
    return std::vector<unsigned char>(bytes, bytes + length);
}

CString CUtils::HexToString(const unsigned char* bytes, unsigned int length, bool spaced)
{
    if (bytes == nullptr || length == 0)
        return CString();
    std::string text;
    // Two digits per byte, a space between bytes when spaced, and some extra for the wider gap
    // after each eighth.
    text.reserve(static_cast<size_t>(length) * (spaced ? 3 : 2) + length / 8);
    for (unsigned int i = 0; i < length; ++i)
    {
        if (spaced && i > 0)
        {
            text += ' ';
            // Groups of eight are set apart by two spaces, so the ninth byte (i = 8) follows a
            // double gap.
            if (i % 8 == 0)
                text += ' ';
        }
        text += HexToChar(bytes[i] >> 4);
        text += HexToChar(bytes[i] & 0x0F);
    }
    return CString(text.c_str());
}

// The -1 for other characters is what StringToHex skips on and IsHexa rejects on.
int CUtils::CharToHex(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// Stricter than StringToHex, as a space or parenthesis fails here. Empty text passes.
bool CUtils::IsHexa(const CString& text)
{
    const char* chars = text;
    for (; *chars != 0; ++chars)
    {
        if (CharToHex(*chars) < 0)
            return false;
    }
    return true;
}

char CUtils::ByteToHex(unsigned char nibble)
{
    return HexToChar(nibble);
}

char CUtils::HexToChar(unsigned char nibble)
{
    if (nibble < 10)
        return static_cast<char>('0' + nibble);
    if (nibble < 16)
        return static_cast<char>('A' + nibble - 10);
    // Values of 16 and above do not fit one digit and come out as '0', so callers split the byte
    // first.
    return '0';
}

// ---- BER and TLV ----

CString CUtils::asBerLength(unsigned int length)
{
    // Lengths of 65536 and more give empty text. Otherwise 100 gives "64", 200 gives "81C8" and
    // 300 gives "82012C".
    CString text;
    if (length < 128)
        text.Format("%02X", length);
    else if (length < 256)
        text.Format("81%02X", length);
    else if (length < 65536)
        text.Format("82%04X", length);
    return text;
}

void CUtils::EncapsuleInTLV(CBuffer& out, unsigned char tag, const unsigned char* value, unsigned int length)
{
    // A null value is written as an empty one: the tag followed by 00.
    if (value == nullptr)
        length = 0;
    // Six bytes cover the largest header: tag, length prefix and four length bytes.
    unsigned char header[6];
    unsigned int headerLength = 0;
    header[headerLength++] = tag;
    if (length < 0x80)
    {
        header[headerLength++] = static_cast<unsigned char>(length);
    }
    else if (length < 0x100)
    {
        header[headerLength++] = 0x81;
        header[headerLength++] = static_cast<unsigned char>(length);
    }
    else if (length < 0x10000)
    {
        header[headerLength++] = 0x82;
        header[headerLength++] = static_cast<unsigned char>(length >> 8);
        header[headerLength++] = static_cast<unsigned char>(length);
    }
    else
    {
        // A two-byte length field would silently cut the value.
        const unsigned int count = length < 0x1000000 ? 3 : 4;
        header[headerLength++] = static_cast<unsigned char>(0x80 + count);
        // Most significant byte first: a length of 0x012345 is written as 83 01 23 45.
        for (unsigned int i = count; i-- > 0;)
            header[headerLength++] = static_cast<unsigned char>(length >> (8 * i));
    }

    // Assembled apart from out, so value may point into out's current contents.
    CBuffer tlv(header, static_cast<int>(headerLength));
    if (length > 0)
        tlv += CBuffer(value, static_cast<int>(length));
    out = tlv;
}

void CUtils::EncapsuleInTLVSequence(CBuffer& out, const unsigned char* value, unsigned int length)
{
    EncapsuleInTLV(out, 0x30, value, length);
}

// Returns the size of the whole element, header included: 30 82 01 2C gives 2 + 2 + 300 = 304. It
// has no buffer size to check against, so the caller must guarantee that the tag and the full
// length field are readable.
unsigned int CUtils::GetTLVLength(const unsigned char* tlv)
{
    const unsigned char first = tlv[1];
    if (first < 0x80)
        return first + 2u;
    if (first == 0x80)
        return 2;
    const unsigned int count = first - 0x80u;
    unsigned int value = 0;
    for (unsigned int i = 0; i < count; ++i)
        value = (value << 8) | tlv[2 + i];
    return 2 + count + value;
}

// Cuts length down to the element at the start of the buffer. A buffer of 10 bytes beginning 04 03
// gives 5. When it returns false, length is unchanged.
bool CUtils::CorrectLengthFromTLV(const unsigned char* bytes, unsigned int& length, unsigned char tag)
{
    if (bytes == nullptr || length < 2)
        return false;
    // A tag argument of 0xFF accepts any tag.
    if (tag != 0xFF && bytes[0] != tag)
        return false;
    const unsigned char first = bytes[1];
    // The indefinite form states no length, so there is nothing to correct to.
    if (first == 0x80)
        return false;
    unsigned long long total = 0;
    if (first > 0x80)
    {
        const unsigned int count = first - 0x80u;
        // The length field must end before the buffer does, which keeps the loop below within
        // bounds.
        if (2ull + count >= length)
            return false;
        unsigned long long value = 0;
        for (unsigned int i = 0; i < count; ++i)
        {
            value = (value << 8) | bytes[2 + i];
            // Checked at every step, so the 64-bit value cannot overflow even with up to 127
            // length bytes.
            if (value > 0xFFFFFFFFull)
                return false;
        }
        total = 2ull + count + value;
    }
    else
    {
        total = first + 2ull;
    }
    // An element claiming more than the buffer holds is refused.
    if (total > length)
        return false;
    length = static_cast<unsigned int>(total);
    return true;
}

// ---- numbers and buffers ----

unsigned int CUtils::FromBigInt(const unsigned char* bytes, unsigned int length)
{
    if (bytes == nullptr)
        return 0;
    // Leading zeros do not count towards the four-byte limit: 00 00 00 01 02 gives 258. A larger
    // number returns 0, which the caller cannot tell from a real zero.
    unsigned int start = 0;
    while (start < length && bytes[start] == 0)
        ++start;
    if (start == length || length - start > 4)
        return 0;
    unsigned int value = 0;
    for (unsigned int i = start; i < length; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Writes the value big-endian, so 258 becomes 00 00 01 02. The pointer is to the static array and
// must not be freed.
unsigned char* CUtils::ToBigInt(unsigned int value)
{
    rgbResult[0] = static_cast<unsigned char>(value >> 24);
    rgbResult[1] = static_cast<unsigned char>(value >> 16);
    rgbResult[2] = static_cast<unsigned char>(value >> 8);
    rgbResult[3] = static_cast<unsigned char>(value);
    return rgbResult;
}

void CUtils::ReverseBuffer(unsigned char* bytes, unsigned int length)
{
    if (bytes != nullptr && length > 1)
        std::reverse(bytes, bytes + length);
}

void CUtils::ReverseBuffer(unsigned char* dst, const unsigned char* src, unsigned int length)
{
    if (dst == nullptr || src == nullptr)
        return;
    // The same buffer is swapped in place, because the copy loop would read bytes it had already
    // overwritten. Buffers that overlap only partly are not catered for.
    if (dst == src)
    {
        ReverseBuffer(dst, length);
        return;
    }
    for (unsigned int i = 0; i < length; ++i)
        dst[i] = src[length - 1 - i];
}

// Puts the fill in front until size is reached: 01 02 padded to 4 with 00 becomes 00 00 01 02. A
// buffer already that long is left alone, never cut.
void CUtils::PadLeft(CBuffer& buffer, unsigned int size, unsigned char fill)
{
    const int length = buffer.GetLength();
    if (static_cast<unsigned int>(length) >= size)
        return;
    CBuffer padded;
    padded.SetBuffer(static_cast<int>(size), fill);
    if (length > 0)
        memcpy(padded.GetLPBYTE() + (size - length), buffer.GetLPBYTE(), length);
    buffer = padded;
}

unsigned char CUtils::BCDtoByte(unsigned char bcd)
{
    const unsigned char tens = bcd >> 4;
    const unsigned char units = bcd & 0x0F;
    // A half above 9 is no decimal digit, so the byte is returned as it came: 0x42 gives 42, but
    // 0x4A stays 0x4A.
    if (tens > 9 || units > 9)
        return bcd;
    return static_cast<unsigned char>(tens * 10 + units);
}

// Finds the length without the trailing blanks of a fixed-width field: "AB" padded to 4 gives 2,
// and all blanks give 0.
int CUtils::CryptokiStringLength(const unsigned char* text, int length)
{
    if (text == nullptr || length <= 0)
        return 0;
    while (length > 0 && text[length - 1] == 0x20)
        --length;
    return length;
}

void* CUtils::SecureZeroMemory(void* ptr, unsigned long count)
{
    // Unlike a plain memset, explicit_bzero is not optimised away when the memory is not read
    // again.
    if (ptr != nullptr && count > 0)
        explicit_bzero(ptr, count);
    return ptr;
}

// ---- PKCS#11 output ----

unsigned int CUtils::ReturnString(const char* text, unsigned char* out, unsigned int* length)
{
    // Works in two calls: a null out reports the size needed, and a second call with a buffer
    // copies. A buffer that is too small gets ERROR_MORE_DATA together with the size, and nothing
    // is copied.
    if (length == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (text == nullptr)
    {
        *length = 0;
        return 0;
    }
    // The terminator counts, so "abc" needs 4 bytes.
    const unsigned int needed = static_cast<unsigned int>(strlen(text)) + 1;
    if (out == nullptr)
    {
        *length = needed;
        return 0;
    }
    if (*length < needed)
    {
        *length = needed;
        return ERROR_MORE_DATA;
    }
    memcpy(out, text, needed);
    *length = needed;
    return 0;
}

unsigned int CUtils::ReturnInteger(unsigned int value, unsigned char* out, unsigned int* length)
{
    if (length == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (out == nullptr)
    {
        *length = sizeof(value);
        return 0;
    }
    if (*length < sizeof(value))
    {
        *length = sizeof(value);
        return ERROR_MORE_DATA;
    }
    // Copied in the machine's own byte order; memcpy is used because out need not be aligned for
    // an integer.
    memcpy(out, &value, sizeof(value));
    return 0;
}

bool CUtils::CheckFlags(unsigned int flags, unsigned int required)
{
    // Every required bit must be set: flags 6 satisfy 4 but not 5. A requirement of 0 is met by
    // any flags.
    return (flags & required) == required;
}

// ---- PIN characters ----

bool CUtils::isValidChar(unsigned char ch)
{
    // Printable ASCII, from space to tilde.
    return ch >= 0x20 && ch <= 0x7E;
}

bool CUtils::isValidPIN(const unsigned char* pin, unsigned int length)
{
    // Tested before the pointer, so a null PIN of length 0 is accepted.
    if (length == 0)
        return true;
    if (pin == nullptr)
        return false;
    for (unsigned int i = 0; i < length; ++i)
    {
        if (!isValidChar(pin[i]))
            return false;
    }
    return true;
}

unsigned int CUtils::SetPinCoding(unsigned int& coding, unsigned int passwordType)
{
    static const unsigned int codings[] = {1, 2, 4, 5, 6};
    // The type is an index into the table: 3 gives 5, and anything past the end gives 2.
    coding = passwordType < sizeof(codings) / sizeof(codings[0]) ? codings[passwordType] : 2;
    return coding;
}

// ---- text ----

size_t CUtils::FindCaseInsensitive(std::string text, std::string pattern, size_t start)
{
    // Both arguments are copies, so lowering them leaves the caller's strings alone. The position
    // found is also valid in the original text, since lowering goes byte by byte.
    for (char& ch : text)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    for (char& ch : pattern)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return text.find(pattern, start);
}

int CUtils::UnicodeToMBCS(const wchar_t* text, char* out, int outSize, unsigned int codePage)
{
    if (text == nullptr)
        return 0;
    // The length of -1 includes the terminator. "abc" therefore reports 4 when out is null, while
    // a copying call returns 3 and writes no terminator.
    const int needed = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0 || out == nullptr)
        return needed;
    std::vector<char> converted(static_cast<size_t>(needed));
    const int count = WideCharToMultiByte(codePage, 0, text, -1, converted.data(), needed, nullptr, nullptr);
    if (count <= 0)
        return needed;
    // The text without its terminator.
    int copied = count - 1;
    // The limit applies only when outSize is positive; otherwise out must have room for the whole
    // text.
    if (outSize > 0 && copied > outSize)
        copied = outSize;
    if (copied > 0)
        memcpy(out, converted.data(), static_cast<size_t>(copied));
    SecureZeroMemory(converted.data(), converted.size());
    return copied;
}

int CUtils::MBCSToUnicode(const char* text, wchar_t* out, int length, unsigned int codePage)
{
    if (text == nullptr)
        return 0;
    // A length of 0 stands for the whole text up to its NUL.
    if (length == 0)
        length = static_cast<int>(strlen(text));
    const int needed = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
    if (needed <= 0)
        return 0;
    // One more for the terminator added below: "abc" reports 4 here, and the copying call returns
    // 3.
    if (out == nullptr)
        return needed + 1;
    std::vector<wchar_t> converted(static_cast<size_t>(needed));
    const int count = MultiByteToWideChar(codePage, 0, text, length, converted.data(), needed);
    if (count <= 0)
        return 0;
    memcpy(out, converted.data(), static_cast<size_t>(count) * sizeof(wchar_t));
    out[count] = 0;
    SecureZeroMemory(converted.data(), converted.size() * sizeof(wchar_t));
    return count;
}

int CUtils::UnicodeToMBCS(const wchar_t* text, int length, char*& out)
{
    out = nullptr;
    // The caller gets an array to release with delete[] in every case, even for null text, when it
    // holds just the zero byte.
    const int needed =
        text != nullptr ? WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr) : 0;
    // One spare zero byte keeps the result a C string whatever the length asked for.
    out = new char[static_cast<size_t>(needed > 0 ? needed : 0) + 1]();
    if (needed <= 0)
        return 0;
    return WideCharToMultiByte(CP_UTF8, 0, text, length, out, needed, nullptr, nullptr);
}

namespace
{

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the 6-bit value of a character, or -1 for one outside the alphabet. The '=' fill is
// handled by fromBase64 before it gets here.
int base64Value(unsigned char ch)
{
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9')
        return ch - '0' + 52;
    if (ch == '+')
        return 62;
    if (ch == '/')
        return 63;
    return -1;
}

} // namespace

char* CUtils::toBase64(const unsigned char* bytes, unsigned int length)
{
    if (bytes == nullptr)
        length = 0;
    // Each started group of three bytes takes four characters, so 4 bytes need 8. The memory comes
    // from malloc and must be released with free.
    const size_t size = (static_cast<size_t>(length) + 2) / 3 * 4;
    char* text = static_cast<char*>(malloc(size + 1));
    if (text == nullptr)
        return nullptr;
    size_t o = 0;
    for (unsigned int i = 0; i < length; i += 3)
    {
        const unsigned int left = length - i;
        // Missing bytes count as zero and their characters become '='. The single byte 4D gives
        // the group 4D0000, whose first two 6-bit values are 19 and 16, hence "TQ==".
        const unsigned long group = (static_cast<unsigned long>(bytes[i]) << 16) |
                                    (left > 1 ? static_cast<unsigned long>(bytes[i + 1]) << 8 : 0) |
                                    (left > 2 ? bytes[i + 2] : 0);
        text[o++] = kBase64[(group >> 18) & 0x3F];
        text[o++] = kBase64[(group >> 12) & 0x3F];
        text[o++] = left > 1 ? kBase64[(group >> 6) & 0x3F] : '=';
        text[o++] = left > 2 ? kBase64[group & 0x3F] : '=';
    }
    text[o] = 0;
    return text;
}

CharArray CUtils::fromBase64(const char* text)
{
    CharArray bytes;
    if (text == nullptr)
        return bytes;
    const size_t length = strlen(text);
    bytes.reserve(length / 4 * 3 + 3);
    // Holds the bits not yet written out, and bits says how many there are. For "TQ==", 19 and 16
    // make 12 bits: the top 8 give 4D and the remaining 4 are dropped at the end.
    unsigned long group = 0;
    int bits = 0;
    size_t padding = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch == '\r' || ch == '\n')
            continue;
        if (ch == '=')
        {
            ++padding;
            continue;
        }
        const int value = base64Value(ch);
        // Malformed text decodes to nothing; so does data after the fill.
        if (value < 0 || padding > 0)
        {
            bytes.clear();
            return bytes;
        }
        group = (group << 6) | static_cast<unsigned long>(value);
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            bytes.push_back(static_cast<unsigned char>(group >> bits));
            // Clears the bits just written, so group stays small however long the text is.
            group &= (1ul << bits) - 1;
        }
    }
    // Six bits left over mean a final group of one character, too few for a byte. Missing fill is
    // tolerated, so "TQ" decodes like "TQ==".
    if (padding > 2 || bits >= 6)
    {
        bytes.clear();
        return bytes;
    }
    return bytes;
}

// ---- paths ----

namespace
{

// Cuts at the last slash and drops it: "/opt/x/app" gives "/opt/x". A path with no slash, or only
// a leading one, gives empty text.
CString folderOf(const CString& path)
{
    const char* chars = path;
    const char* slash = strrchr(chars, '/');
    if (slash == nullptr)
        return CString();
    return CString(chars, static_cast<int>(slash - chars));
}

} // namespace

// Prefers the folder of the running program, provided the library is readable there, and otherwise
// falls back on the directory fixed at build time.
CString CUtils::GetVelkaLibPath()
{
    const CString folder = folderOf(getExecutablePath());
    if (folder.GetLength() > 0)
    {
        std::string candidate =
            std::string(static_cast<const char*>(folder)) + "/libQelCryptoki" VELKA_LIB_SUFFIX;
        if (isFileExist(candidate))
            return folder;
    }
    return CString(VELKA_LIB_DIR);
}

CString CUtils::GetVelkaGUIPath()
{
    // Follows the same search as GetVelkaLibPath, but looks for the GUI program.
    const CString folder = folderOf(getExecutablePath());
    if (folder.GetLength() > 0)
    {
        std::string candidate = std::string(static_cast<const char*>(folder)) + "/WQCryptokiGui";
        if (isFileExist(candidate))
            return folder;
    }
    return CString(VELKA_INSTALL_ROOT "/");
}

CString CUtils::getExecutablePath()
{
    // The link may name a path of any length: grow until it fits.
    std::vector<char> path(1024);
    for (;;)
    {
        // readlink cuts a long path silently and adds no NUL. A result that fills the buffer may
        // thus be incomplete, and only a shorter one is accepted.
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return CString();
        if (static_cast<size_t>(n) < path.size())
            return CString(path.data(), static_cast<int>(n));
        // Stops the doubling at 1 MiB, giving empty text instead of growing without end.
        if (path.size() >= (1u << 20))
            return CString();
        path.resize(path.size() * 2);
    }
}

CString CUtils::getExeFileName()
{
    // The bare program name, as the platform's getprogname gives it.
    const char* name = program_invocation_short_name;
    if (name == nullptr)
        return CString();
    // A name containing backslashes is reduced to the part after the last one.
    const char* backslash = strrchr(name, '\\');
    return CString(backslash != nullptr ? backslash + 1 : name);
}

bool CUtils::isFileExist(std::string path)
{
    // Tests for read access, so a file that exists but cannot be read counts as absent.
    return access(path.c_str(), R_OK) == 0;
}
