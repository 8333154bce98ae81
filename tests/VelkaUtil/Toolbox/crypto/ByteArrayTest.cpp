/*
 * Pins down the byte buffer, hex conversion, string class, exception tree and size rounding that
 * the cipher code builds on. Contents are mostly compared as hex text, while capacities and growth
 * steps are checked as exact numbers, so a change in the allocation policy fails here even if the
 * data stays right. Many cases check that a zero byte follows the data, which lets the buffers be
 * read as C strings.
 */
#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/AlgosExceptions.h"
#include "Toolbox/crypto/CryptoString.h"
#include "Toolbox/crypto/HexConversion.h"
#include "Toolbox/crypto/Key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// The zero at index 3 sits inside the data, so code that treats the bytes as a C string would stop
// there.
const unsigned char kBytes[] = {0x01, 0xAB, 0xFF, 0x00, 0x7F, 0x10, 0x20, 0x30, 0x40, 0x50};

// The 1024 characters hold the digits of at most 511 bytes and the closing zero; longer arrays
// have to be checked in pieces.
std::string hexOf(const Algos::ByteArray& a)
{
    char buf[1024];
    a.toString(buf, sizeof(buf));
    return buf;
}

// The loop includes index getCapacity(), so a buffer must own capacity + 1 bytes. The extra one
// keeps room for the terminator when the array is full.
bool zeroTail(const Algos::ByteArray& a)
{
    for (long i = a.getLength(); i <= a.getCapacity(); ++i)
        if (a.getData()[i] != 0)
            return false;
    return true;
}

TEST(ByteArray, ConstructorCapacities)
{
    // Small or negative requests are raised to a capacity of 64 and a step of 32, as with 10 and
    // 5; 100 and 40 are taken as they are.
    const struct
    {
        long n, step, capacity, growth;
    } sized[] = {{0, 0, 64, 32}, {10, 5, 64, 32}, {100, 40, 100, 40}, {-3, -3, 64, 32}};
    for (const auto& s : sized)
    {
        Algos::ByteArray a(s.n, s.step);
        EXPECT_EQ(a.getCapacity(), s.capacity);
        EXPECT_EQ(a.getGrowthStep(), s.growth);
        EXPECT_EQ(a.getLength(), 0);
        EXPECT_TRUE(zeroTail(a));
    }
    // The rows fit a capacity of n + 32 but at least 64, and a step of n / 2 but at most 32, with
    // 32 again when the half is zero. For n = 40 that gives 72 and 20; for n = 100 it gives 132
    // and 32.
    const struct
    {
        long n, capacity, growth;
    } copied[] = {{0, 64, 32}, {1, 64, 32}, {10, 64, 5}, {40, 72, 20}, {100, 132, 32}};
    unsigned char src[100] = {};
    for (const auto& c : copied)
    {
        Algos::ByteArray a(src, c.n, true);
        EXPECT_EQ(a.getCapacity(), c.capacity) << c.n;
        EXPECT_EQ(a.getGrowthStep(), c.growth) << c.n;
        EXPECT_EQ(a.getLength(), c.n);
    }
    // The filling constructor allocates exactly the count, 5, without the minimum of 64; a step of
    // 0 turns into 32.
    Algos::ByteArray run(static_cast<unsigned char>(0x5A), 5, 0);
    EXPECT_EQ(hexOf(run), "5A5A5A5A5A");
    EXPECT_EQ(run.getCapacity(), 5);
    EXPECT_EQ(run.getGrowthStep(), 32);

    // The adopted buffer is used as it is, capacity n.
    unsigned char* owned = new unsigned char[4]{1, 2, 3, 0};
    // Passing false hands the buffer over, so it must come from new[] and the test does not delete
    // it. It has four bytes for a length of 3, the last being the terminator. The array is full,
    // so the append below has to regrow it.
    Algos::ByteArray adopted(owned, 3, false);
    EXPECT_EQ(adopted.getData(), owned);
    EXPECT_EQ(adopted.getCapacity(), 3);
    adopted << static_cast<unsigned char>(4);
    EXPECT_EQ(hexOf(adopted), "01020304");
}

TEST(ByteArray, SmallCopiesStillGrow)
{
    // For 0 and 1 half the length is zero. A growth step of zero would never reach the needed
    // size, and 70 more bytes do not fit into the starting 64.
    for (long n : {0L, 1L})
    {
        Algos::ByteArray a(kBytes, n, true);
        unsigned char more[70];
        std::memset(more, 0x33, sizeof(more));
        a.insertData(more, 70);
        EXPECT_EQ(a.getLength(), n + 70);
        EXPECT_GE(a.getCapacity(), n + 70);
        EXPECT_EQ(a.getData()[a.getLength()], 0);
    }
}

TEST(ByteArray, CopyWithRange)
{
    Algos::ByteArray src(kBytes, 10);
    Algos::ByteArray whole(src, 0, 0);
    EXPECT_TRUE(whole == src);
    EXPECT_EQ(whole.getCapacity(), src.getCapacity());
    // Count 0 means the whole length, which no longer fits after offset 2.
    Algos::ByteArray shifted(src, 2, 0);
    EXPECT_EQ(shifted.getLength(), 0);
    Algos::ByteArray middle(src, 2, 3);
    EXPECT_EQ(hexOf(middle), "FF007F");
    // 8 + 3 passes the end at 10. The result is empty, not cut down to the two bytes that exist.
    Algos::ByteArray past(src, 8, 3);
    EXPECT_EQ(past.getLength(), 0);
}

TEST(ByteArray, GrowthRules)
{
    unsigned char hundred[100];
    std::memset(hundred, 0x11, sizeof(hundred));
    Algos::ByteArray stepwise(64, 32);
    stepwise.insertData(hundred, 100);
    // Inserting a block grows in whole steps until it fits: 64, 96, 128.
    EXPECT_EQ(stepwise.getCapacity(), 128);
    Algos::ByteArray jump(64, 32);
    jump.insertData(static_cast<unsigned char>(0x22), 100);
    // Inserting a repeated byte grows once by the count itself: 64 + 100 = 164.
    EXPECT_EQ(jump.getCapacity(), 164);
    EXPECT_EQ(jump.getData()[100], 0);

    Algos::ByteArray sized(64, 32);
    EXPECT_TRUE(sized.setSize(10));
    EXPECT_EQ(sized.getCapacity(), 64);
    // setSize never shrinks here and grows by steps of 32: 65 needs 96, and 200 is reached through
    // 128, 160 and 192 at 224.
    EXPECT_TRUE(sized.setSize(65));
    EXPECT_EQ(sized.getCapacity(), 96);
    EXPECT_TRUE(sized.setSize(200));
    EXPECT_EQ(sized.getCapacity(), 224);
    EXPECT_TRUE(sized.ExpandArray(0));
    EXPECT_EQ(sized.getCapacity(), 224);
    // ExpandArray adds exactly the given number and ignores the step, 224 + 5 = 229; adding 0
    // succeeds and changes nothing.
    EXPECT_TRUE(sized.ExpandArray(5));
    EXPECT_EQ(sized.getCapacity(), 229);
    EXPECT_TRUE(zeroTail(sized));

    // setLength does not allocate, so a length above the capacity is refused. A length equal to it
    // is fine because the terminator lies beyond the capacity.
    EXPECT_FALSE(sized.setLength(230));
    EXPECT_TRUE(sized.setLength(229));
    EXPECT_EQ(sized.getLength(), 229);
}

TEST(ByteArray, TerminatorAfterEveryAppend)
{
    Algos::ByteArray a(4, 32);
    a << static_cast<unsigned char>(0xFF);
    EXPECT_EQ(a.getData()[1], 0);
    // Numbers are appended with the high byte first.
    a << static_cast<short>(0x1234);
    EXPECT_EQ(hexOf(a), "FF1234");
    // Only the low four bytes of a long are appended: 0x0102030405 adds 02030405 and loses the
    // leading 01.
    a << static_cast<long>(0x0102030405L);
    EXPECT_EQ(hexOf(a), "FF123402030405");
    a << 'A';
    Algos::ByteArray b(kBytes, 3);
    a << b;
    EXPECT_EQ(hexOf(a), "FF1234020304054101ABFF");
    EXPECT_EQ(a.getData()[a.getLength()], 0);
    // Appending part of itself survives the regrowth.
    long before = a.getLength();
    // Source and destination are the same buffer, so the old block has to stay readable until its
    // bytes are copied. Each round doubles the length: 11 bytes become 11 x 1024 = 11264.
    for (int i = 0; i < 10; ++i)
        a.insertData(a.getData(), a.getLength());
    EXPECT_EQ(a.getLength(), before << 10);
    // Looks only at the last of the 1024 copies, at offset 11 x 1023 = 11253, which also keeps the
    // text within the buffer of hexOf.
    EXPECT_EQ(hexOf(Algos::ByteArray(a, before * 1023, before)), "FF1234020304054101ABFF");
}

TEST(ByteArray, HexAssignmentAndComparison)
{
    Algos::ByteArray a(kBytes, 5);
    // An odd number of digits empties the array, while the non-hex "zz" below is accepted and
    // counts as the digits 00.
    a = "0A1";
    EXPECT_EQ(a.getLength(), 0);
    a = "0a1B";
    EXPECT_EQ(hexOf(a), "0A1B");
    a = "zz";
    EXPECT_EQ(hexOf(a), "00");
    a = static_cast<const char*>(nullptr);
    EXPECT_EQ(a.getLength(), 0);
    std::string longHex(300, 'F');
    a = longHex.c_str();
    EXPECT_EQ(a.getLength(), 150);
    EXPECT_GE(a.getCapacity(), 300);

    Algos::ByteArray b(kBytes, 3);
    EXPECT_TRUE(b == "01abff");
    EXPECT_TRUE(b == "01ABFF99"); // characters after 2 x length are ignored
    EXPECT_FALSE(b == "01AB");    // too short
    EXPECT_FALSE(b == "01ABFE");
    EXPECT_TRUE(b != "01ABFE");
    // A raw pointer carries no length, so the array's own length decides how many bytes are read;
    // the caller must supply at least that many.
    EXPECT_TRUE(b == kBytes);
    EXPECT_FALSE(b == kBytes + 1);
    Algos::ByteArray empty(64, 32);
    // With length 0 there is nothing to compare, so an empty array equals any text or pointer. Two
    // arrays also compare their lengths, hence the last check.
    EXPECT_TRUE(empty == "whatever");
    EXPECT_TRUE(empty == kBytes);
    EXPECT_FALSE(empty == b);
}

TEST(ByteArray, TextOutputAndParsing)
{
    Algos::ByteArray a(kBytes, 3);
    char out[5];
    // Five characters take two whole bytes as digits and the zero; the third byte is left out. The
    // return value is the buffer passed in.
    EXPECT_EQ(a.toString(out, 5), out);
    EXPECT_STREQ(out, "01AB");
    EXPECT_EQ(a.toString(nullptr, 5), nullptr);

    // Two characters make one byte, and capacity grows from 64 by steps of 32. 130 characters are
    // 65 bytes and need 96; 300 are 150 bytes and need 160.
    const struct
    {
        size_t chars;
        long capacity;
    } parsed[] = {{0, 64}, {128, 64}, {130, 96}, {200, 128}, {300, 160}};
    for (const auto& p : parsed)
    {
        std::string hex(p.chars, '7');
        Algos::ByteArray b = Algos::ByteArray::parseString(hex.c_str());
        EXPECT_EQ(b.getCapacity(), p.capacity) << p.chars;
        EXPECT_EQ(b.getLength(), static_cast<long>(p.chars / 2));
    }
    EXPECT_EQ(Algos::ByteArray::parseString(nullptr).getCapacity(), 64);
    // The second argument counts characters, not bytes.
    EXPECT_EQ(hexOf(Algos::ByteArray::parseString("a1b2c3", 4)), "A1B2");

    unsigned char copy[10] = {};
    // flushTo is given no size, so the target must have room for getLength() bytes.
    EXPECT_EQ(a.flushTo(copy), 3);
    EXPECT_EQ(std::memcmp(copy, kBytes, 3), 0);
    a.define(kBytes + 3, 2);
    EXPECT_EQ(hexOf(a), "007F");
    a.empty();
    EXPECT_EQ(a.getLength(), 0);
    EXPECT_EQ(a.getData()[0], 0);

    Algos::ByteArray x(kBytes, 2), y(kBytes + 2, 2);
    Algos::ByteArray sum = x + y;
    EXPECT_EQ(hexOf(sum), "01ABFF00");
    EXPECT_EQ(sum.getCapacity(), 64);
    EXPECT_EQ(sum.getGrowthStep(), 32);
}

TEST(ByteArray, AssignmentKeepsOrReplacesTheBuffer)
{
    Algos::ByteArray big(200, 32);
    unsigned char fill[150];
    std::memset(fill, 0x44, sizeof(fill));
    big.insertData(fill, 150);
    Algos::ByteArray small(64, 32);
    // Assigning longer content takes over the source's capacity of 200. Assigning shorter content
    // afterwards keeps that buffer, and the old 0x44 bytes behind the new end must be cleared,
    // which zeroTail checks.
    small = big;
    EXPECT_EQ(small.getCapacity(), 200);
    EXPECT_TRUE(small == big);
    Algos::ByteArray shortOne(kBytes, 2);
    small = shortOne;
    EXPECT_EQ(small.getCapacity(), 200);
    EXPECT_EQ(hexOf(small), "01AB");
    EXPECT_TRUE(zeroTail(small));
    Algos::ByteArray& alias = small;
    // Self-assignment must not clear or free the buffer before it is read.
    small = alias;
    EXPECT_EQ(hexOf(small), "01AB");
}

TEST(HexConversion, LenientDecodingUpperCaseEncoding)
{
    EXPECT_EQ(Algos::char2digit('7'), 7);
    EXPECT_EQ(Algos::char2digit('c'), 12);
    EXPECT_EQ(Algos::char2digit('F'), 15);
    EXPECT_EQ(Algos::char2digit('g'), 0);
    EXPECT_EQ(Algos::digit2char(11), 'B');
    EXPECT_EQ(Algos::digit2char(16), 0);

    unsigned char out[4] = {};
    // "a1" gives A1; in "Zf" the Z counts as 0, which gives 0F; the last '3' has no partner and is
    // dropped, so 2 is returned.
    EXPECT_EQ(Algos::ascii2byte("a1Zf3", 5, out), 2);
    EXPECT_EQ(out[0], 0xA1);
    EXPECT_EQ(out[1], 0x0F);
    // This form allocates the result, and the caller frees it with delete[]. The allocating
    // byte2ascii below works the same way.
    unsigned char* fresh = Algos::ascii2byte("00ff");
    EXPECT_EQ(fresh[1], 0xFF);
    delete[] fresh;
    EXPECT_EQ(Algos::ascii2byte(static_cast<const char*>(nullptr)), nullptr);

    char text[7];
    EXPECT_EQ(Algos::byte2ascii(kBytes, 3, text), 6);
    EXPECT_STREQ(text, "01ABFF");
    EXPECT_EQ(Algos::byte2ascii(kBytes, 3, nullptr), 0);
    char* made = Algos::byte2ascii(kBytes + 1, 1);
    EXPECT_STREQ(made, "AB");
    delete[] made;

    unsigned char wide[6];
    // Each character becomes two bytes with the zero first, and no terminator is written: three
    // characters fill exactly six bytes.
    Algos::toWideChar("AbC", 3, wide);
    const unsigned char expected[6] = {0, 'A', 0, 'b', 0, 'C'};
    EXPECT_EQ(std::memcmp(wide, expected, 6), 0);

    char code[8];
    EXPECT_EQ(Algos::ascii2asciiCode("AB", code, 8), 4);
    EXPECT_STREQ(code, "4142");
    // Two digits per character and the zero must fit. Six places hold "4142" and its zero, while a
    // third pair would need seven.
    EXPECT_EQ(Algos::ascii2asciiCode("ABCDEF", code, 6), 4);
    EXPECT_STREQ(code, "4142");
    EXPECT_EQ(Algos::ascii2asciiCode(nullptr, code, 8), 0);
}

TEST(CryptoString, BuildingAndCapacity)
{
    // Zeros at the end of the piece are not counted, so five given characters make a length of 3.
    // For the same reason a run of '\0' has length 0.
    const char piece[] = {'a', 'b', 'c', 0, 0};
    Algos::CryptoString s(piece, 5);
    EXPECT_EQ(s.getLength(), 3);
    EXPECT_TRUE(s == "abc");
    EXPECT_EQ(s.getCapacity(), 64);
    // A default string owns no buffer, yet getString() returns a readable empty text, and null
    // compares as equal to it.
    Algos::CryptoString none;
    EXPECT_EQ(none.getCapacity(), 0);
    EXPECT_STREQ(none.getString(), "");
    EXPECT_TRUE(none == static_cast<const char*>(nullptr));
    EXPECT_TRUE(none == "");
    EXPECT_FALSE(s == "");
    EXPECT_EQ(Algos::CryptoString('x', 3).getLength(), 3);
    EXPECT_EQ(Algos::CryptoString('\0', 3).getLength(), 0);

    // Growth happens once length + n reaches the capacity, so the zero always fits.
    std::string sixtyTwo(62, 'q');
    Algos::CryptoString grow(sixtyTwo.c_str());
    EXPECT_EQ(grow.getCapacity(), 64);
    // 62 + 1 = 63 stays below 64; the next character makes 64 and doubles the capacity to 128.
    grow += 'r';
    EXPECT_EQ(grow.getCapacity(), 64);
    grow += 's';
    EXPECT_EQ(grow.getCapacity(), 128);
    EXPECT_EQ(grow.getString()[64], 0);
    // Building from a C string moves up one character sooner than +=: 63 characters already give
    // 128 here, while 62 plus one stayed at 64.
    EXPECT_EQ(Algos::CryptoString(std::string(63, 'q').c_str()).getCapacity(), 128);
    grow << static_cast<unsigned char>('t') << "u" << Algos::CryptoString("v");
    EXPECT_TRUE(grow.Right(5) == Algos::CryptoString("rstuv"));

    Algos::CryptoString self("ab");
    // The copy overwrites the terminator of its own source, so the length has to be fixed before
    // copying starts.
    self += self;
    EXPECT_TRUE(self == "abab");
    // clone() returns a new object that the caller must delete.
    Algos::CryptoString* copy = self.clone();
    EXPECT_TRUE(*copy == self);
    delete copy;
    EXPECT_TRUE((Algos::CryptoString("x") + 'y' + "z" + Algos::CryptoString("!")) == "xyz!");
}

TEST(CryptoString, CutsAndComparisons)
{
    Algos::CryptoString abc("abc");
    // A count of 0 means different things: Left(0) is the whole text, Mid(1, 0) the rest from the
    // start position, but Right(0) is empty. Counts that are too large are cut to what exists.
    EXPECT_TRUE(abc.Left(0) == "abc");
    EXPECT_TRUE(abc.Left(2) == "ab");
    EXPECT_TRUE(abc.Left(9) == "abc");
    EXPECT_TRUE(abc.Right(0) == "");
    EXPECT_TRUE(abc.Right(1) == "c");
    EXPECT_TRUE(abc.Right(9) == "abc");
    EXPECT_TRUE(abc.Mid(1, 0) == "bc");
    EXPECT_TRUE(abc.Mid(1, 1) == "b");
    EXPECT_TRUE(abc.Mid(1, 9) == "bc");
    EXPECT_TRUE(abc.Mid(3, 1) == "");
    EXPECT_TRUE(Algos::CryptoString::MiddleCryptoString("hello", 1, 3) == "ell");
    EXPECT_TRUE(Algos::CryptoString::CryptoStringLeft("hi", 5) == "hi");
    EXPECT_TRUE(Algos::CryptoString::CryptoStringLeft("hello", 2) == "he");
    EXPECT_TRUE(Algos::CryptoString::CryptoStringRight("hello", 3) == "llo");
    EXPECT_TRUE(Algos::CryptoString::CryptoStringRight(nullptr, 3) == "");

    // Characters are ordered by signed value, so 0x80 is -128 and sorts before 0x7F. An unsigned
    // comparison would reverse this.
    const char hi[] = {'a', static_cast<char>(0x80), 0};
    const char lo[] = {'a', 0x7F, 0};
    EXPECT_TRUE(Algos::CryptoString(hi) < Algos::CryptoString(lo));
    EXPECT_TRUE(Algos::CryptoString(lo) > Algos::CryptoString(hi));
    EXPECT_TRUE(Algos::CryptoString("ab") < Algos::CryptoString("abc"));
    EXPECT_FALSE(Algos::CryptoString("abc") < Algos::CryptoString("abc"));

    Algos::CryptoString mixed("AeS-9 ");
    mixed.MakeUpper();
    EXPECT_TRUE(mixed == "AES-9 ");
    mixed.MakeLower().RTrim();
    EXPECT_TRUE(mixed == "aes-9");
    EXPECT_EQ(mixed.GetAt(1), 'e');
    // After trimming the length is 5, so index 5 is the first one outside: GetAt returns 0 and
    // SetAt refuses.
    EXPECT_EQ(mixed.GetAt(5), 0);
    EXPECT_TRUE(mixed.SetAt(0, 'A'));
    EXPECT_FALSE(mixed.SetAt(5, 'x'));
    EXPECT_TRUE(mixed.startsWith("Ae"));
    EXPECT_TRUE(mixed.startsWith(""));
    EXPECT_FALSE(mixed.startsWith(nullptr));
    EXPECT_FALSE(mixed.startsWith("Aes-99"));
    EXPECT_FALSE(Algos::CryptoString().startsWith("a"));
    // Empty() resets the length but keeps the buffer for later use.
    mixed.Empty();
    EXPECT_EQ(mixed.getLength(), 0);
    EXPECT_EQ(mixed.getCapacity(), 64);

    EXPECT_EQ(Algos::CryptoString::strlen(nullptr), 0);
    // Unlike the C functions of the same names, these return true for equal text, and null counts
    // as "".
    EXPECT_TRUE(Algos::CryptoString::strcmp(nullptr, ""));
    EXPECT_FALSE(Algos::CryptoString::strcmp("ab", "abc"));
    EXPECT_TRUE(Algos::CryptoString::strncmp("abX", "abY", 2));
    EXPECT_FALSE(Algos::CryptoString::strncmp("abX", "abY", 3));
}

TEST(CryptoExceptions, MessagesAndTree)
{
    try
    {
        throw Algos::CAllocationFailure();
    }
    catch (const Algos::CWQException& e)
    {
        EXPECT_TRUE(e.getMessage() == "allocation failure");
    }
    try
    {
        throw Algos::Key::CInvalidDataSize();
    }
    catch (const Algos::CCryptoException& e)
    {
        EXPECT_EQ(e.getMessage().getLength(), 0);
    }
    // Copies keep the message; handlers by value work.
    Algos::CAllocationFailure original;
    // Copying into the base type cuts off the derived part, so the message has to live in the
    // base.
    Algos::CWQException copy = original;
    EXPECT_TRUE(copy.getMessage() == "allocation failure");
    // EXPECT_THROW also accepts types derived from the one named, so these lines test the
    // inheritance that catch blocks rely on.
    EXPECT_THROW(throw Algos::CInvalidDataValue(), Algos::CKeyException);
    EXPECT_THROW(throw Algos::CInvalidChainingMode(), Algos::CCryptoException);
    EXPECT_THROW(throw Algos::CKeyException(), Algos::CCryptoException);
    EXPECT_THROW(throw Algos::CPadderException(), Algos::CCryptoException);
    EXPECT_THROW(throw Algos::CSignatureException(), Algos::CWQException);
}

TEST(KeyBase, RoundSize)
{
    // Rounds up to the next multiple: 1000 needs 16 x 64 = 1024, exact multiples and 0 stay. The
    // last row uses 255, which is no power of two, so rounding with a bit mask would fail.
    EXPECT_EQ(Algos::Key::roundSize(1000, 64), 1024);
    EXPECT_EQ(Algos::Key::roundSize(1024, 64), 1024);
    EXPECT_EQ(Algos::Key::roundSize(1, 8), 8);
    EXPECT_EQ(Algos::Key::roundSize(0, 8), 0);
    EXPECT_EQ(Algos::Key::roundSize(130, 255), 255);
}

} // namespace
