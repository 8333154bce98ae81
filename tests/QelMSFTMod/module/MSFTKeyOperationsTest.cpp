// Signatures, deciphering and key agreement with GENERAL AUTHENTICATE
// templates, on a scripted reader.
#include <gtest/gtest.h>

#include "module/MsftTestReader.h"

namespace
{

using namespace msfttest;

// The tests select a key with _initsign() or _initdecipher(), run _sign(), and compare both the
// APDU built and the bytes taken from the scripted answer; _derive() takes its key and algorithm
// as arguments instead. The input travels in a 7C template with an empty 82 element asking for the
// result and the data under 81, or under 85 for a key agreement. Templates too long for one
// command are chained. Access rights, input lengths and buffer capacity each have their own
// refusal.
class MSFTKeyOperationsTest : public MsftModuleFixture
{
protected:
    void SetUp() override
    {
        MsftModuleFixture::SetUp();
        // The key asks for condition 1 and the session holds it, so the signing tests get past the
        // access check. The base set-up has to run first.
        module.setKeyAccessCondition(AccessCondition(1));
        module.setCurAccessCondition(AccessCondition(1));
    }
    // The module's output parameter is typed as a pointer to a pointer but takes the address of
    // the buffer itself, hence the cast. On return the buffer is cut to the reported length,
    // unless that exceeds the capacity, as it does when the buffer was too small; lastLength keeps
    // the reported value.
    unsigned int sign(Bytes input, Bytes& out, unsigned int capacity, bool withBuffer = true)
    {
        out.assign(capacity, 0);
        unsigned int length = capacity;
        const unsigned int status =
            module._sign(input.data(), static_cast<unsigned int>(input.size()),
                         withBuffer ? reinterpret_cast<unsigned char**>(out.data()) : nullptr, &length);
        out.resize(length < out.size() ? length : out.size());
        lastLength = length;
        return status;
    }
    unsigned int lastLength = 0;
};

// Rising bytes show a shifted or swapped block at once. Values wrap after FF, so 256 bytes from
// 0x40 end at 0x3F.
Bytes run(unsigned char from, size_t count)
{
    Bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(from + i);
    return out;
}

// The 7C content is 2 + 4 + 256 = 262 bytes, 0x106, and with its own 4-byte head the template has
// 266. The first command carries 255 of them with class 10, the second the remaining 11, 0x0B,
// with class 00. Both end in a 00 for the expected length.
TEST_F(MSFTKeyOperationsTest, Rsa2048IsChained)
{
    module._initsign(0x9C, 0x07);
    const Bytes block = run(0, 256);
    const Bytes signature = run(0x40, 256);
    reader.answer("10 87 07 9C FF", "90 00");
    // The signature starts after 8 bytes of heads, since both lengths in the answer need the
    // three-byte form.
    reader.answer("00 87 07 9C 0B", cat({fromHex("7C 82 01 04 82 82 01 00"), signature}), "90 00");
    Bytes out;
    ASSERT_EQ(sign(block, out, 256), 0u);
    EXPECT_EQ(out, signature);
    ASSERT_EQ(reader.sent.size(), 2u);
    const Bytes request = cat({fromHex("7C 82 01 06 82 00 81 82 01 00"), block});
    EXPECT_EQ(reader.sent[0],
              cat({fromHex("10 87 07 9C FF"), Bytes(request.begin(), request.begin() + 255), {0x00}}));
    EXPECT_EQ(reader.sent[1],
              cat({fromHex("00 87 07 9C 0B"), Bytes(request.begin() + 255, request.end()), {0x00}}));

    // A failing first link ends it.
    reader.sent.clear();
    // An error status on the first link must stop the chain, or the card would get the tail of a
    // template it has refused.
    reader.answer("10 87 07 9C FF", "69 82");
    EXPECT_EQ(sign(block, out, 256), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_EQ(reader.sent.size(), 1u);
}

// Lengths grow from the inside out. For 32 bytes the content is 2 + 2 + 32 = 36, 0x24, and the
// command data 38, 0x26. For 128 bytes both lengths need the 81 form: 2 + 3 + 128 = 133, 0x85, and
// 136, 0x88, in all.
TEST_F(MSFTKeyOperationsTest, TemplatesByAlgorithmAndLength)
{
    const struct
    {
        unsigned char algorithm;
        size_t length;
        const char* head;
    } rows[] = {{0x06, 128, "00 87 06 9D 88 7C 81 85 82 00 81 81 80"},
                {0x11, 32, "00 87 11 9D 26 7C 24 82 00 81 20"},
                {0x14, 48, "00 87 14 9D 36 7C 34 82 00 81 30"}};
    for (const auto& row : rows)
    {
        reader.sent.clear();
        // Deciphering runs through _sign() too; this call just selects the key and algorithm.
        module._initdecipher(0x9D, row.algorithm, nullptr);
        const Bytes result = run(0x10, row.length);
        // The short prefix accepts any algorithm, leaving the exact head to the comparison below.
        // The zero lengths in the answer show that the result is found by offset and runs to the
        // end of the answer.
        reader.answer("00 87", cat({fromHex("7C 00 82 00"), result}), "90 00");
        Bytes out;
        ASSERT_EQ(sign(run(1, row.length), out, 300), 0u) << row.head;
        ASSERT_EQ(reader.sent.size(), 1u);
        const Bytes head = fromHex(row.head);
        EXPECT_EQ(Bytes(reader.sent[0].begin(), reader.sent[0].begin() + static_cast<long>(head.size())),
                  head);
        EXPECT_EQ(reader.sent[0].back(), 0x00);
        // Short requests answer from offset 4, long ones from 6.
        const size_t skip = row.length < 128 ? 0 : 2;
        EXPECT_EQ(out, Bytes(result.begin() + static_cast<long>(skip), result.end())) << row.head;
    }
}

TEST_F(MSFTKeyOperationsTest, CapacityAndShortAnswers)
{
    // One scripted answer serves the three capacity cases, so each call sends the command again.
    module._initsign(0x9A, 0x11);
    reader.answer("00 87 11 9A", "7C 22 82 20 " + velkatest::toHex(run(0x20, 32)) + " 90 00");
    Bytes out;
    // No buffer: the length only.
    ASSERT_EQ(sign(run(0, 32), out, 0, false), 0u);
    // The length is reported with a success status, as a caller needs it to size the buffer.
    EXPECT_EQ(lastLength, 32u);
    // Too small a buffer: the needed length and nothing copied.
    EXPECT_EQ(sign(run(0, 32), out, 31), static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(lastLength, 32u);
    EXPECT_EQ(out, Bytes(31, 0));
    ASSERT_EQ(sign(run(0, 32), out, 64), 0u);
    EXPECT_EQ(lastLength, 32u);
    // A success without a result.
    reader.answer("00 87 11 9A", "7C 02 90 00");
    EXPECT_EQ(sign(run(0, 32), out, 64), static_cast<unsigned int>(SCARD_E_UNEXPECTED));

    // Inputs the templates cannot hold are refused unsent.
    reader.sent.clear();
    // With 251 bytes the content would be 2 + 3 + 251 = 256, one more than a one-byte length can
    // state.
    EXPECT_EQ(sign(run(0, 251), out, 300), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    module._initsign(0x9C, 0x07);
    // This algorithm takes the 256-byte block of the chained test, so a block one byte short is
    // refused.
    EXPECT_EQ(sign(run(0, 255), out, 300), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // A key no one may use.
    module.setKeyAccessCondition(AccessCondition::never);
    // The input is a valid length here, so the refusal can come from the access condition alone.
    EXPECT_EQ(sign(run(0, 256), out, 300), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_TRUE(reader.sent.empty());
}

// The point is 04 and two 32-byte coordinates, 65 bytes or 0x41. The content is 2 + 2 + 65 = 69,
// 0x45, and the command data 71, 0x47.
TEST_F(MSFTKeyOperationsTest, Derive)
{
    const Bytes point = cat({{0x04}, run(1, 64)});
    const Bytes secret = run(0x80, 32);
    reader.answer("00 87 11 9D 47 7C 45 82 00 85 41", cat({fromHex("7C 22 82 20"), secret}), "90 00");
    Bytes out(64, 0);
    unsigned int length = 64;
    ASSERT_EQ(module._derive(0x9D, 0x11, const_cast<unsigned char*>(point.data()), 65,
                             reinterpret_cast<unsigned char**>(out.data()), &length),
              0u);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), secret);
    EXPECT_EQ(reader.sent[0], cat({fromHex("00 87 11 9D 47 7C 45 82 00 85 41"), point, {0x00}}));

    // The length is capacity on the way in and result size on the way out, so it must be set again
    // before each call.
    length = 16;
    EXPECT_EQ(module._derive(0x9D, 0x11, const_cast<unsigned char*>(point.data()), 65,
                             reinterpret_cast<unsigned char**>(out.data()), &length),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 32u);
    // A stated length past the answer, or no length at all.
    for (const char* answer : {"7C 22 82 21 01 02 90 00", "7C 02 90 00"})
    {
        reader.answer("00 87 11 9D 47 7C 45 82 00 85 41", answer);
        length = 64;
        EXPECT_EQ(module._derive(0x9D, 0x11, const_cast<unsigned char*>(point.data()), 65,
                                 reinterpret_cast<unsigned char**>(out.data()), &length),
                  static_cast<unsigned int>(SCARD_E_UNEXPECTED))
            << answer;
    }
}

} // namespace
