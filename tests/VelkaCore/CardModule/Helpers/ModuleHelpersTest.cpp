/*
 * Checks the small conversions the card module relies on and the inflating of stored objects. The
 * conversion tests compare fixed inputs with expected values, mostly at the edges of their ranges.
 * The last test deflates a made-up certificate with zlib, inflates it again, then damages one byte
 * and expects a data error.
 */
#include "CardModule/ModuleHelpers.h"
#include "CardModule/AutoUncompress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace
{

TEST(ModuleHelpersTest, ContainerIdentifierKeepsTheLowTwoBytes)
{
    EXPECT_EQ(generate_CKA_ID(0x0105).GetVector(), (std::vector<unsigned char>{0x01, 0x05}));
    EXPECT_EQ(generate_CKA_ID(0x12345).GetVector(), (std::vector<unsigned char>{0x23, 0x45}));
}

TEST(ModuleHelpersTest, Conversions)
{
    // The refused characters sit next to the valid ranges: '/' and ':' on either side of the
    // digits, '@' before 'A' and 'G' after 'F'.
    const struct
    {
        char c;
        int value;
    } digits[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
                  {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'\0', -1}};
    for (const auto& d : digits)
    {
        EXPECT_EQ(cvthex(d.c), d.value) << static_cast<int>(d.c);
    }
    EXPECT_EQ(toWString(-42), L"-42");
    EXPECT_EQ(toWString(0), L"0");
    // The magnitude of this value does not fit a signed 32-bit integer, so a conversion that
    // negates first would go wrong.
    EXPECT_EQ(toWString(INT32_MIN), L"-2147483648");
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_EQ(toVector(bytes, 2), (std::vector<unsigned char>{1, 2}));
    EXPECT_TRUE(toVector(nullptr, 0).empty());
}

// A certificate stored deflated, as a card keeps it, comes back whole; the
// same object damaged gives the data error callers map to "not usable".
TEST(ModuleHelpersTest, DeflatedObjectInflatesAndACorruptOneIsRefused)
{
    std::vector<unsigned char> certificate(1500);
    for (size_t i = 0; i < certificate.size(); ++i)
    {
        // The pattern repeats every 31 bytes, so it deflates well.
        certificate[i] = static_cast<unsigned char>((i * 7) % 31);
    }
    uLongf packedLength = compressBound(static_cast<uLong>(certificate.size()));
    std::vector<unsigned char> packed(packedLength);
    ASSERT_EQ(
        compress(packed.data(), &packedLength, certificate.data(), static_cast<uLong>(certificate.size())),
        Z_OK);
    // compressBound gave only an upper limit; the buffer is cut to what compress wrote.
    packed.resize(packedLength);

    std::vector<unsigned char> out(8192);
    size_t outLength = out.size();
    ASSERT_EQ(auto_uncompress(out.data(), &outLength, packed.data(), packed.size()), Z_OK);
    out.resize(outLength);
    EXPECT_EQ(out, certificate);

    std::vector<unsigned char> corrupt = packed;
    // Bytes 0 and 1 are the zlib header. Bits 1 and 2 of the next byte hold the block type, and
    // 0x06 sets both.
    corrupt[2] |= 0x06; // the first block's type becomes the reserved one
    std::vector<unsigned char> out2(8192);
    size_t out2Length = out2.size();
    EXPECT_EQ(auto_uncompress(out2.data(), &out2Length, corrupt.data(), corrupt.size()), Z_DATA_ERROR);
    // The failed call leaves the caller's length as it was.
    EXPECT_EQ(out2Length, out2.size());
}

} // namespace
