/*
 * Tests the two RSA padding schemes by themselves, without a key. Blocks are built by insert and
 * compared byte by byte or handed back to remove, alongside hand-made malformed ones. The padders
 * report failure in different ways: bad PKCS#1 blocks throw, while bad OAEP blocks give a length
 * of 0 and no data. Both throw when a message doesn't fit the block.
 */
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <string>
#include <vector>

#include "TestHex.h"
#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/pad/OaepPadder.h"
#include "Toolbox/crypto/pad/Pkcs1Padder.h"

using namespace Algos;

namespace
{

using velkatest::Bytes;

ByteArray arr(const Bytes& b)
{
    return ByteArray(b.data(), (long)b.size());
}

Bytes vec(const ByteArray& a)
{
    return Bytes(a.getData(), a.getData() + a.getLength());
}

// Joins the pieces of a block, so that expected layouts can be spelled out field by field.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Pkcs1Padder, BlockTypeOneLayout)
{
    Pkcs1Padder padder(1);
    ByteArray out(64, 32);
    // Two header bytes and the separator take 3 of the 16, the data 3 more, which leaves 10 bytes
    // of FF.
    EXPECT_EQ(16, padder.insert(arr({0xA1, 0xA2, 0xA3}), out, 16));
    EXPECT_EQ(concat({{0x00, 0x01}, Bytes(10, 0xFF), {0x00, 0xA1, 0xA2, 0xA3}}), vec(out));

    EXPECT_EQ(16, padder.insert(arr(Bytes(5, 0x42)), out, 16));
    EXPECT_EQ(concat({{0x00, 0x01}, Bytes(8, 0xFF), {0x00}, Bytes(5, 0x42)}), vec(out));

    // Six data bytes would leave 16 - 3 - 6 = 7 fill bytes, one below the minimum of eight that
    // the previous case just meets.
    EXPECT_THROW(padder.insert(arr(Bytes(6, 0x42)), out, 16), Padder::CInvalidDataSize);
}

TEST(Pkcs1Padder, BlockTypeTwoFillIsRandomAndNonZero)
{
    Pkcs1Padder padder(2);
    // All-zero data shows that removal stops at the first zero: skipping further zeros would eat
    // the message.
    const Bytes data(10, 0x00);
    ByteArray a(64, 32), b(64, 32);
    ASSERT_EQ(128, padder.insert(arr(data), a, 128));
    ASSERT_EQ(128, padder.insert(arr(data), b, 128));
    EXPECT_NE(vec(a), vec(b));
    for (const ByteArray* block : {&a, &b})
    {
        const Bytes v = vec(*block);
        EXPECT_EQ(0x00, v[0]);
        EXPECT_EQ(0x02, v[1]);
        // Ten data bytes and the separator fill the last 11 positions, so random fill runs from
        // index 2 to 116 and index 117 is the separator. A zero in the fill would end it too
        // early.
        for (size_t i = 2; i < 128 - 11; ++i)
            ASSERT_NE(0x00, v[i]) << i;
        EXPECT_EQ(0x00, v[128 - 11]);
    }
    ByteArray out(64, 32);
    EXPECT_EQ(10, padder.remove(a, out));
    EXPECT_EQ(data, vec(out));
}

// An unknown block type is reported by a length of 0 and an empty output, not by an exception.
TEST(Pkcs1Padder, OtherBlockTypesPadToNothing)
{
    Pkcs1Padder padder(3);
    ByteArray out(64, 32);
    EXPECT_EQ(0, padder.insert(arr({1, 2, 3}), out, 32));
    EXPECT_EQ(0, out.getLength());
}

TEST(Pkcs1Padder, Removal)
{
    const Bytes data = {0xDE, 0xAD};
    // The order of the rows matters, since the signature checks at the end pick rows 1 and 2 by
    // index.
    struct Case
    {
        const char* what;
        Bytes block;
        bool ok;
        Bytes expected;
    } cases[] = {
        {"type 1", concat({{0x00, 0x01}, Bytes(8, 0xFF), {0x00}, data}), true, data},
        {"type 1 without the leading zero", concat({{0x01}, Bytes(8, 0xFF), {0x00}, data}), true, data},
        {"type 2", concat({{0x00, 0x02}, Bytes(9, 0x5A), {0x00}, data}), true, data},
        {"type 2, empty message", concat({{0x00, 0x02}, Bytes(9, 0x5A), {0x00}}), true, {}},
        {"seven bytes of padding", concat({{0x00, 0x01}, Bytes(7, 0xFF), {0x00}, data}), false, {}},
        {"type 1 run ends in 01", concat({{0x00, 0x01}, Bytes(9, 0xFF), {0x01}, data}), false, {}},
        {"type 3", concat({{0x00, 0x03}, Bytes(9, 0xFF), {0x00}, data}), false, {}},
        {"nine bytes", concat({{0x00, 0x01}, Bytes(7, 0xFF)}), false, {}},
        {"no separator", concat({{0x00, 0x02}, Bytes(12, 0x5A)}), false, {}},
        {"type 0", concat({{0x00, 0x00}, Bytes(9, 0xFF), {0x00}, data}), false, {}},
    };
    // Either block type comes out whatever the padder was made with.
    for (char type : {(char)1, (char)2})
    {
        Pkcs1Padder padder(type);
        for (const Case& c : cases)
        {
            ByteArray out(64, 32);
            if (c.ok)
            {
                // An empty message also gives 0 but doesn't throw, which is how it differs from a
                // bad block.
                EXPECT_EQ((long)c.expected.size(), padder.remove(arr(c.block), out)) << c.what;
                EXPECT_EQ(c.expected, vec(out)) << c.what;
            }
            else
            {
                EXPECT_THROW(padder.remove(arr(c.block), out), Padder::CInvalidDataValue) << c.what;
            }
        }
    }
    Pkcs1Padder padder(1);
    ByteArray out(64, 32);
    // This variant accepts only type 1: row 2 is a valid type 2 block and is refused, while row 1
    // passes even without its leading zero.
    EXPECT_THROW(padder.removeSignatureBlock(arr(cases[2].block), out), Padder::CInvalidDataValue);
    EXPECT_EQ(2, padder.removeSignatureBlock(arr(cases[1].block), out));
}

TEST(Pkcs1Padder, InPlaceForms)
{
    Pkcs1Padder padder(1);
    ByteArray buffer = arr({7, 8, 9});
    EXPECT_EQ(32, padder.pad(buffer, 32));
    EXPECT_EQ(32, buffer.getLength());
    EXPECT_EQ(3, padder.unpad(buffer));
    // The extra parentheses keep the commas in the braces from being read as separate macro
    // arguments.
    EXPECT_EQ((Bytes{7, 8, 9}), vec(buffer));

    const ByteArray one = padder.insert(arr({1}), 20);
    EXPECT_EQ(20, one.getLength());
    EXPECT_EQ(Bytes{1}, vec(padder.remove(one)));
}

TEST(OaepPadder, LengthLimits)
{
    OaepPadder padder(0x800C, 0x800C, nullptr, 0);
    ByteArray out(64, 32);
    // The longest message for 256 bytes with a 32-byte hash: 256 - 2 * 32 - 2 = 190. One byte more
    // must throw.
    Bytes msg(190, 0x33);
    EXPECT_EQ(256, padder.insert(arr(msg), out, 256));
    EXPECT_EQ(0x00, out.getData()[0]);
    msg.push_back(0x33);
    EXPECT_THROW(padder.insert(arr(msg), out, 256), Padder::CInvalidDataSize);
    EXPECT_THROW(padder.insert(arr(Bytes(300, 1)), out, 256), Padder::CInvalidDataSize);
    // Too short a block for two hashes.
    EXPECT_THROW(padder.insert(arr({}), out, 65), Padder::CInvalidDataSize);

    // An unsupported hash identifier doesn't throw; insert returns 0 and leaves the output empty.
    OaepPadder unknown(0x8003, 0x800C, nullptr, 0);
    EXPECT_EQ(0, unknown.insert(arr({1}), out, 256));
    EXPECT_EQ(0, out.getLength());
}

// The decoder reads k from the array's capacity and expects the raw RSA
// result without its leading zero byte.
ByteArray asRawResult(const ByteArray& block)
{
    // The order counts: the array is made with all k bytes first, so that its capacity tells k,
    // and only then gets the k - 1 bytes of content.
    ByteArray raw((unsigned char)0, block.getLength(), 32);
    raw.define(block.getData() + 1, block.getLength() - 1);
    return raw;
}

// Two of the cases leave no room to spare for the 5-byte message: 135 - 2 * 64 - 2 = 5 and 71 - 2
// * 32 - 2 = 5.
TEST(OaepPadder, RoundTripsAndLabels)
{
    const Bytes label = {'l', 'a', 'b'};
    struct Case
    {
        int hash, mgf;
        const Bytes* label;
        long k;
    } cases[] = {
        {0x8004, 0x8004, nullptr, 128}, {0x800C, 0x8004, &label, 256}, {0x800D, 0x800E, nullptr, 200},
        {0x800E, 0x800C, &label, 135},  {0x800C, 0x800C, &label, 71},
    };
    for (const Case& c : cases)
    {
        const unsigned char* l = c.label != nullptr ? c.label->data() : nullptr;
        const int ll = c.label != nullptr ? (int)c.label->size() : 0;
        OaepPadder padder(c.hash, c.mgf, l, ll);
        Bytes msg(5, 0);
        RAND_bytes(msg.data(), 5);
        ByteArray block(64, 32);
        ASSERT_EQ(c.k, padder.insert(arr(msg), block, c.k)) << c.k;
        ByteArray out(64, 32);
        EXPECT_EQ(5, padder.remove(asRawResult(block), out)) << c.k;
        EXPECT_EQ(msg, vec(out));

        // Swaps the situation of the case: no label where there was one, and a label where there
        // was none. Either mismatch must give an empty result.
        OaepPadder otherLabel(c.hash, c.mgf, c.label != nullptr ? nullptr : label.data(),
                              c.label != nullptr ? 0 : 3);
        EXPECT_EQ(0, otherLabel.remove(asRawResult(block), out));
        EXPECT_EQ(0, out.getLength());
    }
}

TEST(OaepPadder, MalformedBlocksGiveZero)
{
    OaepPadder padder(0x800C, 0x800C, nullptr, 0);
    ByteArray block(64, 32);
    ASSERT_EQ(128, padder.insert(arr({1, 2, 3}), block, 128));
    ByteArray raw = asRawResult(block);
    // raw lacks the leading zero, so index 40 is byte 41 of the block, inside the masked data
    // block after the 32-byte seed. The change also spoils the recovered seed, and the label hash
    // no longer matches.
    raw.getData()[40] ^= 0x80;
    ByteArray out(64, 32);
    EXPECT_EQ(0, padder.remove(raw, out));

    // The whole block with its leading zero is one byte too long.
    ByteArray tooLong((unsigned char)0, 128, 32);
    tooLong.define(block.getData(), 128);
    // Made nonzero so that the value really needs all 128 bytes.
    tooLong.getData()[0] = 0x01;
    EXPECT_EQ(0, padder.remove(tooLong, out));

    // One byte short of the 2 * 32 + 2 = 66 that two hashes and the two fixed bytes require.
    ByteArray tiny((unsigned char)0, 65, 32);
    EXPECT_EQ(0, padder.remove(tiny, out));
}

} // namespace
