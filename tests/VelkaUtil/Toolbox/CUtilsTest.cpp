/*
 * Checks the static helpers of CUtils: hex and Base64 text, BER lengths and TLV blocks, number and
 * buffer conversions, output buffers in the PKCS#11 style, PIN characters, code pages and program
 * paths. Most tests run a table of inputs with expected results and include the limits where a
 * format changes. Several helpers return memory that the caller must release, and the way differs:
 * delete[] for byte and character arrays, free for Base64 text. ToBigInt is an exception and
 * returns a shared static buffer.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BytesTestUtil.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/VelkaPlatform.h"
#include "Toolbox/WinTypes.h"

namespace
{

TEST(CUtilsHex, CommentAwareParser)
{
    // The parser skips whatever is not a hex digit and pads an odd count on the left. An unclosed
    // parenthesis hides nothing: "(unclosed 12" holds the digits c, e, d, 1 and 2, which give 0C
    // ED 12. Nested parentheses do not hide everything inside them: in "(1(2)3)4" the digits 1 and
    // 4 remain and form the byte 14.
    const struct
    {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"00A4 0400", "00 A4 04 00"},
        {"3F00 (MF) 5015", "3F 00 50 15"},
        {"ABC", "0A BC"},
        {"a", "0A"},
        {"", ""},
        {"xyz, qrst!", ""},
        {"zz 12,34;\t56\n", "12 34 56"},
        {"de:ad:BE:ef", "DE AD BE EF"},
        {"12 (comment 34) 56", "12 56"},
        // A ')' with no '(' before it hides everything before it.
        {"12 ) 34", "34"},
        {"(1(2)3)4", "14"},
        {"(unclosed 12", "0C ED 12"},
        {"3F00(MF)(DF 5000)5015", "3F 00 50 15"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexBytes(c.bytes), CUtils::StringToHex(CString(c.text))) << '"' << c.text << '"';
}

TEST(CUtilsHex, LongTextsConvertCompletely)
{
    // Well past the reach of 16-bit positions and counts.
    const size_t count = 70000;
    std::string text;
    std::vector<unsigned char> expected(count);
    for (size_t i = 0; i < count; ++i)
    {
        // Multiplying by 7 runs through all 256 byte values before repeating, so a lost or shifted
        // part is noticed.
        expected[i] = static_cast<unsigned char>(i * 7);
        char pair[3];
        snprintf(pair, sizeof(pair), "%02X", expected[i]);
        text += pair;
    }
    const CString hex(text.c_str());
    EXPECT_EQ(expected, CUtils::StringToHex(hex));

    // The type of the count selects the overload; unsigned int is needed because 70000 does not
    // fit an unsigned short. The returned array belongs to the caller.
    unsigned int n = 0;
    unsigned char* bytes = CUtils::StringToLPBYTE(hex, n);
    ASSERT_EQ(count, n);
    EXPECT_EQ(0, memcmp(bytes, expected.data(), count));
    delete[] bytes;

    const CString back = CUtils::HexToString(expected.data(), static_cast<unsigned int>(count), false);
    EXPECT_EQ(text, std::string(back));
    // Two digits and a space per byte, without the last space, plus one extra space between groups
    // of eight: 210000 - 1 + 8749 = 218748.
    EXPECT_EQ(static_cast<int>(count * 3 - 1 + (count - 1) / 8),
              CUtils::HexToString(expected.data(), static_cast<unsigned int>(count), true).GetLength());

    CBuffer buffer(hex);
    EXPECT_EQ(static_cast<int>(count), buffer.GetLength());
    EXPECT_EQ(text, std::string(buffer.GetString(0)));
}

TEST(CUtilsHex, DigitsAndArrays)
{
    EXPECT_EQ(0, CUtils::CharToHex('0'));
    EXPECT_EQ(15, CUtils::CharToHex('f'));
    EXPECT_EQ(10, CUtils::CharToHex('A'));
    EXPECT_EQ(-1, CUtils::CharToHex('g'));
    EXPECT_EQ('7', CUtils::ByteToHex(7));
    EXPECT_EQ('C', CUtils::HexToChar(12));
    // 16 is too large for a single digit and gives '0'.
    EXPECT_EQ('0', CUtils::HexToChar(16));
    EXPECT_TRUE(CUtils::IsHexa(CString("09afAF")));
    // Empty text counts as hex, but a space does not, so IsHexa is stricter than the parser.
    EXPECT_TRUE(CUtils::IsHexa(CString("")));
    EXPECT_FALSE(CUtils::IsHexa(CString("12 34")));

    // This overload reports the count in an unsigned short, so it suits short texts.
    unsigned short n = 0;
    unsigned char* bytes = CUtils::StringToLPBYTE(CString("01 02 (x) 03"), n);
    ASSERT_EQ(3, n);
    EXPECT_EQ(hexBytes("01 02 03"), std::vector<unsigned char>(bytes, bytes + n));
    delete[] bytes;

    unsigned char* copy = CUtils::HexToLPBYTE(hexBytes("AA BB"));
    EXPECT_EQ(0xBB, copy[1]);
    delete[] copy;
    const unsigned char raw[] = {1, 2};
    EXPECT_EQ(hexBytes("01 02"), CUtils::HexToHex(raw, 2));
    EXPECT_STREQ("", CUtils::HexToString(nullptr, 4, true));
    EXPECT_STREQ("0102", CUtils::HexToString(raw, 2, false));
}

TEST(CUtilsTlv, BerLengthText)
{
    // One byte holds lengths up to 127; from 128 a prefix of 81 or 82 tells how many length bytes
    // follow. 65536 would need three of them, and the result is then empty.
    const struct
    {
        unsigned int length;
        const char* text;
    } cases[] = {
        {0, "00"}, {127, "7F"}, {128, "8180"}, {255, "81FF"}, {256, "820100"}, {65535, "82FFFF"}, {65536, ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.text, CUtils::asBerLength(c.length)) << c.length;
}

TEST(CUtilsTlv, Encapsulate)
{
    // EncapsuleInTLV goes further than asBerLength: 70000 is 0x011170 and takes three length bytes
    // after 83.
    const struct
    {
        unsigned int length;
        const char* header;
    } cases[] = {
        {0, "04 00"}, {127, "04 7F"}, {200, "04 81 C8"}, {300, "04 82 01 2C"}, {70000, "04 83 01 11 70"},
    };
    for (const auto& c : cases)
    {
        std::vector<unsigned char> value(c.length, 0x5A);
        // The default buffer is not empty, so the exact comparison below also shows that the old
        // contents are replaced.
        CBuffer out;
        CUtils::EncapsuleInTLV(out, 0x04, value.data(), c.length);
        std::vector<unsigned char> expected = hexBytes(c.header);
        const size_t headerLength = expected.size();
        expected.insert(expected.end(), value.begin(), value.end());
        EXPECT_EQ(expected, bytesOf(out)) << c.length;
        // The total covers tag, length field and value: 300 bytes with the header 04 82 01 2C make
        // 304.
        EXPECT_EQ(headerLength + c.length, CUtils::GetTLVLength(out.GetLPBYTE()));
    }
    CBuffer seq;
    const unsigned char two[] = {1, 2};
    CUtils::EncapsuleInTLVSequence(seq, two, 2);
    EXPECT_EQ(hexBytes("30 02 01 02"), bytesOf(seq));
}

TEST(CUtilsTlv, Lengths)
{
    const std::vector<unsigned char> longForm = hexBytes("30 82 01 00");
    // Just the header is present and read: 4 header bytes plus 0x0100 give 260. In the last check
    // the length byte 80 states no length, so the header's 2 bytes are all that counts.
    EXPECT_EQ(260u, CUtils::GetTLVLength(longForm.data()));
    EXPECT_EQ(7u, CUtils::GetTLVLength(hexBytes("04 05").data()));
    EXPECT_EQ(2u, CUtils::GetTLVLength(hexBytes("04 80").data()));

    // On success length is cut to the size of the TLV, dropping trailing bytes; on failure it
    // stays as passed in. Tag FF accepts any tag. In the last row 6 + FFFFFFFF would wrap to 5 in
    // 32 bits and seem to fit the 7 bytes, so the check must not rely on that sum.
    const struct
    {
        const char* bytes;
        unsigned int length;
        unsigned char tag;
        bool ok;
        unsigned int cut;
    } cases[] = {
        {"30 03 01 02 03 FF FF", 7, 0x30, true, 5},
        {"30 03 01 02 03 FF FF", 7, 0x31, false, 7},
        {"30 03 01 02 03 FF FF", 7, 0xFF, true, 5},
        {"30 05 01 02", 4, 0x30, false, 4},
        {"30", 1, 0x30, false, 1},
        {"30 80 00 00", 4, 0x30, false, 4},
        {"30 81 02 AA BB", 5, 0x30, true, 5},
        {"30 82 00", 3, 0x30, false, 3},
        {"30 84 FF FF FF FF 00", 7, 0x30, false, 7},
    };
    for (const auto& c : cases)
    {
        const std::vector<unsigned char> bytes = hexBytes(c.bytes);
        unsigned int length = c.length;
        EXPECT_EQ(c.ok, CUtils::CorrectLengthFromTLV(bytes.data(), length, c.tag)) << c.bytes;
        EXPECT_EQ(c.cut, length) << c.bytes;
    }
}

TEST(CUtilsNumbers, BigIntAndBuffers)
{
    EXPECT_EQ(258u, CUtils::FromBigInt(hexBytes("00 00 01 02").data(), 4));
    // Five significant bytes do not fit 32 bits and give 0. A leading zero does not count, so the
    // next value still fits. As 0 is also a valid result, it does not prove an error.
    EXPECT_EQ(0u, CUtils::FromBigInt(hexBytes("01 02 03 04 05").data(), 5));
    EXPECT_EQ(0x01020304u, CUtils::FromBigInt(hexBytes("00 01 02 03 04").data(), 5));
    EXPECT_EQ(0u, CUtils::FromBigInt(hexBytes("00 00").data(), 2));
    unsigned char* four = CUtils::ToBigInt(0x0A0B0C0D);
    // The bytes, high byte first, are in a static member: the caller must not free them, and
    // should copy them before another conversion.
    EXPECT_EQ(CUtils::rgbResult, four);
    EXPECT_EQ(hexBytes("0A 0B 0C 0D"), std::vector<unsigned char>(four, four + 4));

    std::vector<unsigned char> r = hexBytes("01 02 03");
    CUtils::ReverseBuffer(r.data(), 3);
    EXPECT_EQ(hexBytes("03 02 01"), r);
    unsigned char dst[3];
    CUtils::ReverseBuffer(dst, r.data(), 3);
    EXPECT_EQ(hexBytes("01 02 03"), std::vector<unsigned char>(dst, dst + 3));

    CBuffer small(CString("01 02"));
    CUtils::PadLeft(small, 5, 0x00);
    EXPECT_EQ(hexBytes("00 00 00 01 02"), bytesOf(small));
    CBuffer wide(CString("01 02"));
    // The second argument is the final length, not the number of bytes to add, so 298 are put in
    // front. The target 300 also shows that the length is not limited to one byte.
    CUtils::PadLeft(wide, 300, 0xFF);
    std::vector<unsigned char> expected(298, 0xFF);
    expected.push_back(1);
    expected.push_back(2);
    EXPECT_EQ(expected, bytesOf(wide));
    // A target below the current length does nothing; the buffer is not cut.
    CUtils::PadLeft(wide, 10, 0x00);
    EXPECT_EQ(300, wide.GetLength());

    // 25 in BCD is the number 25. If either half is above 9, the byte is no BCD and comes back
    // unchanged.
    EXPECT_EQ(25, CUtils::BCDtoByte(0x25));
    EXPECT_EQ(0x2A, CUtils::BCDtoByte(0x2A));
    EXPECT_EQ(0xA2, CUtils::BCDtoByte(0xA2));

    const unsigned char padded[] = {'a', 'b', ' ', ' '};
    // The text has no terminator and is padded with spaces, so the length ends after the last
    // character that is not a space. Text of nothing but spaces has length 0.
    EXPECT_EQ(2, CUtils::CryptokiStringLength(padded, 4));
    EXPECT_EQ(0, CUtils::CryptokiStringLength(padded + 2, 2));
    EXPECT_EQ(0, CUtils::CryptokiStringLength(nullptr, 4));
    EXPECT_EQ(0, CUtils::CryptokiStringLength(padded, 0));

    unsigned char secret[4] = {1, 2, 3, 4};
    // The pointer passed in comes back, null included, after the bytes are cleared.
    EXPECT_EQ(secret, CUtils::SecureZeroMemory(secret, 4));
    EXPECT_EQ(std::vector<unsigned char>(4, 0), std::vector<unsigned char>(secret, secret + 4));
    EXPECT_EQ(nullptr, CUtils::SecureZeroMemory(nullptr, 4));
}

TEST(CUtilsPkcs11, OutputConventions)
{
    unsigned char out[8] = {};
    unsigned int length = 3;
    // "abc" needs 4 bytes with its terminator. The failed call stores that size in length, which
    // is why the next call succeeds with no other change.
    EXPECT_EQ(static_cast<unsigned int>(ERROR_MORE_DATA), CUtils::ReturnString("abc", out, &length));
    EXPECT_EQ(4u, length);
    EXPECT_EQ(0u, CUtils::ReturnString("abc", out, &length));
    EXPECT_STREQ("abc", reinterpret_cast<char*>(out));
    length = 99;
    // A null output asks for the size, so the incoming value of length is ignored and 7 is stored
    // for six characters and the terminator.
    EXPECT_EQ(0u, CUtils::ReturnString("abcdef", nullptr, &length));
    EXPECT_EQ(7u, length);
    EXPECT_EQ(0u, CUtils::ReturnString(nullptr, out, &length));
    EXPECT_EQ(0u, length);

    length = 2;
    // An integer takes 4 bytes. A length that is too small is corrected to 4, whereas one that is
    // large enough is not reduced.
    EXPECT_EQ(static_cast<unsigned int>(ERROR_MORE_DATA), CUtils::ReturnInteger(0x11223344, out, &length));
    EXPECT_EQ(4u, length);
    length = 8;
    EXPECT_EQ(0u, CUtils::ReturnInteger(0x11223344, out, &length));
    EXPECT_EQ(8u, length) << "the length is left alone";
    unsigned int stored = 0;
    // Copying the bytes back gives the same number, so it is stored in the machine's own byte
    // order.
    memcpy(&stored, out, 4);
    EXPECT_EQ(0x11223344u, stored);

    // All requested bits must be set: 0x4 has one of the two bits in 0x5 and so fails.
    EXPECT_TRUE(CUtils::CheckFlags(0x7, 0x5));
    EXPECT_FALSE(CUtils::CheckFlags(0x4, 0x5));
}

TEST(CUtilsPin, CharactersAndCoding)
{
    // The accepted range is printable ASCII, from space (20) to tilde (7E), both included.
    EXPECT_TRUE(CUtils::isValidChar(0x20));
    EXPECT_TRUE(CUtils::isValidChar(0x7E));
    EXPECT_FALSE(CUtils::isValidChar(0x7F));
    EXPECT_FALSE(CUtils::isValidChar(0x1F));
    const unsigned char good[] = "12ab";
    const unsigned char bad[] = {'1', 0x0A};
    EXPECT_TRUE(CUtils::isValidPIN(good, 4));
    EXPECT_FALSE(CUtils::isValidPIN(bad, 2));
    // With no characters there is nothing to reject, so any minimum length has to be checked
    // elsewhere.
    EXPECT_TRUE(CUtils::isValidPIN(nullptr, 0));

    // Indexed by type. Types 5 and 6 get the same coding as type 1, and the value is both returned
    // and stored in the reference.
    const unsigned int expected[] = {1, 2, 4, 5, 6, 2, 2};
    for (unsigned int type = 0; type < 7; ++type)
    {
        unsigned int coding = 0;
        EXPECT_EQ(expected[type], CUtils::SetPinCoding(coding, type));
        EXPECT_EQ(expected[type], coding);
    }
}

TEST(CUtilsText, SearchAndCodePages)
{
    // The result counts from the start of the text, not from the start offset. Beginning at 5
    // misses the match because its first letter is at 4.
    EXPECT_EQ(4u, CUtils::FindCaseInsensitive("The QUICK fox", "quick", 0));
    EXPECT_EQ(std::string::npos, CUtils::FindCaseInsensitive("The QUICK fox", "quick", 5));

    char narrow[8] = {};
    // The size query counts the terminator (2 + 1 + 1 bytes), while a real conversion returns the
    // 3 bytes of text alone.
    EXPECT_EQ(4, CUtils::UnicodeToMBCS(L"\u00E9z", nullptr, 0, CP_UTF8)) << "needed size";
    EXPECT_EQ(3, CUtils::UnicodeToMBCS(L"\u00E9z", narrow, 8, CP_UTF8));
    EXPECT_EQ("\xC3\xA9z", std::string(narrow, 3));
    char tiny[2] = {};
    // Both bytes are taken by the first character, so there is no room for the z or a terminator.
    EXPECT_EQ(2, CUtils::UnicodeToMBCS(L"\u00E9z", tiny, 2, CP_UTF8));

    wchar_t wide[8];
    EXPECT_EQ(3, CUtils::MBCSToUnicode("\xC3\xA9z", nullptr, 0, CP_UTF8));
    // A size of 0 with a real buffer still converts and writes the terminator, so the caller must
    // provide enough room.
    EXPECT_EQ(2, CUtils::MBCSToUnicode("\xC3\xA9z", wide, 0, CP_UTF8));
    EXPECT_EQ(0xE9, wide[0]);
    EXPECT_EQ(L'z', wide[1]);
    EXPECT_EQ(0, wide[2]);

    char* allocated = nullptr;
    // A length of -1 means terminated text, and the terminator is counted. With an explicit
    // length, as below, it is not counted, though the result is still terminated.
    EXPECT_EQ(4, CUtils::UnicodeToMBCS(L"\u00E9z", -1, allocated)) << "terminator counted";
    EXPECT_STREQ("\xC3\xA9z", allocated);
    delete[] allocated;
    EXPECT_EQ(2, CUtils::UnicodeToMBCS(L"\u00E9z", 1, allocated));
    EXPECT_STREQ("\xC3\xA9", allocated);
    delete[] allocated;
}

TEST(CUtilsText, Base64)
{
    const struct
    {
        const char* plain;
        const char* encoded;
    } vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors)
    {
        // The encoded text must be released with free, not delete[].
        char* text = CUtils::toBase64(reinterpret_cast<const unsigned char*>(v.plain),
                                      static_cast<unsigned int>(strlen(v.plain)));
        EXPECT_STREQ(v.encoded, text);
        free(text);
        CharArray back = CUtils::fromBase64(v.encoded);
        EXPECT_EQ(std::string(v.plain), std::string(back.begin(), back.end()));
    }

    // Long data stays on one line.
    std::vector<unsigned char> block(300, 0xA5);
    char* text = CUtils::toBase64(block.data(), 300);
    EXPECT_EQ(nullptr, strchr(text, '\n'));
    CharArray decoded = CUtils::fromBase64(text);
    EXPECT_EQ(block, static_cast<std::vector<unsigned char>&>(decoded));
    free(text);

    // A foreign character, a lone digit and data after the padding each give an empty array. Empty
    // input does the same, so the result alone does not tell an error from no data.
    EXPECT_TRUE(CUtils::fromBase64("Zm9v!").empty());
    EXPECT_TRUE(CUtils::fromBase64("Z").empty());
    EXPECT_TRUE(CUtils::fromBase64("Zg==Zg").empty());
}

TEST(CUtilsPaths, ProgramLocation)
{
    char real[PATH_MAX];
    // On Linux this link leads to the running program, which gives a path found independently of
    // CUtils.
    ASSERT_NE(nullptr, realpath("/proc/self/exe", real));
    EXPECT_STREQ(real, CUtils::getExecutablePath());

    const CString lib = CUtils::GetVelkaLibPath();
    ASSERT_GT(lib.GetLength(), 0);
    // The folder comes without a trailing slash, so callers must add one before a file name.
    EXPECT_NE('/', lib.GetAt(lib.GetLength() - 1));

    const std::string exe = real;
    const std::string name = exe.substr(exe.rfind('/') + 1);
    EXPECT_STREQ(name.c_str(), CUtils::getExeFileName());

    EXPECT_TRUE(CUtils::isFileExist(exe));
    EXPECT_FALSE(CUtils::isFileExist(exe + ".missing"));
}

} // namespace
