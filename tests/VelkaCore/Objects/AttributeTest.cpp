/*
 * Checks the value layer that objects are built on: single attributes, templates that hold one
 * attribute per type, and the guard for a running operation. An attribute has a kind beside its
 * bytes, and the kind decides how it is compared, while the readers convert from the bytes. The
 * tests keep two states apart throughout: an attribute that was never set, and one set to an empty
 * value. Templates are checked for what wins when a type occurs twice and for copies that share
 * nothing with their source.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Objects/CAttribute.h"
#include "Objects/COperation.h"
#include "Objects/CTemplate.h"

namespace
{

// Copies the value into a vector so that length and content are compared in one step and printed
// on failure.
std::vector<unsigned char> bytesOf(const CAttribute& a)
{
    return std::vector<unsigned char>(a.getData(), a.getData() + a.getLength());
}

TEST(AttributeTest, EmptyCkAttributeIsAByteStringWithoutValue)
{
    unsigned char byte = 1;
    // The missing pointer outweighs the length of 4, so nothing is read through it.
    CK_ATTRIBUTE nullValue = {CKA_SIGN, nullptr, 4};
    CK_ATTRIBUTE zeroLength = {CKA_SIGN, &byte, 0};
    // A length that is negative as a 32-bit number is no length at all.
    CK_ATTRIBUTE hugeLength = {CKA_SIGN, &byte, 0xFFFFFFFFUL};
    for (const CK_ATTRIBUTE& in : {nullValue, zeroLength, hugeLength})
    {
        CAttribute a(in);
        EXPECT_EQ(CAttribute::KIND_BYTES, a.getKind());
        EXPECT_EQ(0, a.getLength());
        EXPECT_FALSE(a.asBool());
        EXPECT_EQ(0UL, a.asInteger());
        _CRYPTO_DATE date = a.asDate();
        EXPECT_EQ(0, std::memcmp(&date, "00000000", 8));
        // Starts at a value the call cannot leave behind, to prove that it writes the 0 itself.
        unsigned int length = 99;
        EXPECT_EQ(0u, a.getValue(nullptr, &length));
        EXPECT_EQ(0u, length);
    }
}

TEST(AttributeTest, GetValueReportsLengthsAndZeroesTheDestination)
{
    const unsigned char value[3] = {1, 2, 3};
    CAttribute a(CKA_ID, value, 3);

    unsigned int length = 0;
    EXPECT_EQ(0u, a.getValue(nullptr, &length));
    EXPECT_EQ(3u, length);

    // When the buffer is too small, the needed length is returned and not one byte is written, so
    // the filler must survive.
    unsigned char small[2] = {0xAA, 0xAA};
    length = 2;
    EXPECT_EQ(8u, a.getValue(small, &length));
    EXPECT_EQ(3u, length);
    EXPECT_EQ(0xAA, small[0]);

    // On success the rest of the buffer is cleared: with room for 100 and a value of 3, bytes 3 to
    // 99 become 0. The length passed in must therefore be the true size of the buffer.
    unsigned char big[100];
    std::memset(big, 0xEE, sizeof(big));
    length = sizeof(big);
    EXPECT_EQ(0u, a.getValue(big, &length));
    EXPECT_EQ(3u, length);
    EXPECT_EQ(0, std::memcmp(big, value, 3));
    for (size_t i = 3; i < sizeof(big); ++i)
        ASSERT_EQ(0, big[i]) << i;

    // Without a value the call fails with 13 and leaves the caller's length alone, unlike an empty
    // value, which succeeds with length 0.
    CAttribute unset(CKA_ID);
    length = 42;
    EXPECT_EQ(13u, unset.getValue(big, &length));
    EXPECT_EQ(42u, length);
}

TEST(AttributeTest, TypedConstructorsEncodeTheirKinds)
{
    // The last argument chooses between an 8-byte integer and a one-byte flag.
    CAttribute number(CKA_CLASS, 0x0102030405060708UL, false);
    EXPECT_EQ(CAttribute::KIND_ULONG, number.getKind());
    EXPECT_EQ(8, number.getLength());
    EXPECT_EQ(0x0102030405060708UL, number.asInteger());

    // Nonzero numbers are reduced to 1, so 5 is stored as the single byte 1.
    CAttribute flag(CKA_TOKEN, 5UL, true);
    EXPECT_EQ(CAttribute::KIND_BOOL, flag.getKind());
    EXPECT_EQ(std::vector<unsigned char>({1}), bytesOf(flag));

    _CRYPTO_DATE date;
    std::memcpy(&date, "20240229", 8);
    // Dates have no kind of their own; they are kept as a byte string of eight characters.
    CAttribute dated(CKA_START_DATE, date);
    EXPECT_EQ(CAttribute::KIND_BYTES, dated.getKind());
    _CRYPTO_DATE back = dated.asDate();
    EXPECT_EQ(0, std::memcmp(&back, "20240229", 8));

    CString text("label");
    CAttribute label(CKA_LABEL, text);
    // The stored label excludes the terminator, yet asString still has to return a terminated
    // string.
    EXPECT_EQ(5, label.getLength());
    EXPECT_STREQ("label", label.asString());

    CAttribute copy(&number);
    EXPECT_TRUE(copy.equals(number));
    CAttribute unsetCopy(CAttribute(CKA_ID));
    EXPECT_EQ(CAttribute::KIND_UNSET, unsetCopy.getKind());
}

// An application's CK_ULONG may be four bytes: read what exists, nothing more.
TEST(AttributeTest, IntegerOfAShortValueReadsOnlyItsBytes)
{
    // On a little-endian machine the four bytes are 03 00 00 00; the upper half of the result must
    // be zero, not whatever follows in memory.
    unsigned int narrowClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE in = {CKA_CLASS, &narrowClass, sizeof(narrowClass)};
    CAttribute a(in);
    EXPECT_EQ(CKO_PRIVATE_KEY, a.asInteger());

    unsigned char one = 0x2A;
    CAttribute single(CKA_VALUE_LEN, &one, 1);
    EXPECT_EQ(0x2AUL, single.asInteger());
}

TEST(AttributeTest, DefaultsApplyOnlyToUnsetAttributes)
{
    // The pair that matters here: one attribute has no value, the other has an empty one.
    // Fallbacks step in for the first, while the second reads as "", 0 or false.
    CAttribute unset(CKA_LABEL);
    CAttribute empty(CKA_LABEL, nullptr, 0);
    CString fallback("dflt");
    EXPECT_STREQ("dflt", unset.asString(fallback));
    EXPECT_STREQ("", empty.asString(fallback));
    EXPECT_EQ(7UL, unset.asInteger(7));
    EXPECT_EQ(0UL, empty.asInteger(7));
    EXPECT_TRUE(unset.asBool(1));
    EXPECT_FALSE(empty.asBool(1));

    unsigned char raw[2] = {9, 8};
    CBuffer def(raw, 2), out(0);
    unset.asBuffer(out, def);
    EXPECT_EQ(2, out.GetLength());
    // The buffer still holds two bytes from the call before, so an empty value has to clear it.
    empty.asBuffer(out, def);
    EXPECT_EQ(0, out.GetLength());
}

// Comparison is not symmetric. A boolean on the left compares truth, so 1 equals 7; a byte string
// on the left compares bytes, so 7 differs from 1. Callers have to choose which attribute they
// ask.
TEST(AttributeTest, EqualsFollowsTheKindOfTheLeftOperand)
{
    unsigned char trueByte = 7;
    CAttribute boolean(CKA_SIGN, 1UL, true);
    CAttribute otherTrue(CKA_SIGN, &trueByte, 1);
    EXPECT_TRUE(boolean.equals(otherTrue));
    // As bytes they differ.
    EXPECT_FALSE(otherTrue.equals(boolean));

    // As integers both sides read 0, although one holds eight bytes and the other none.
    CAttribute zero(CKA_CLASS, 0UL, false);
    CAttribute none(CKA_CLASS, nullptr, 0);
    EXPECT_TRUE(zero.equals(none));
}

TEST(TemplateTest, ListConstructorKeepsFirstOccurrenceAndIteratesInTypeOrder)
{
    unsigned char a = 1, b = 2, c = 3;
    // CKA_CLASS occurs twice with the values 2 and 3. The first one stays, which makes three
    // attributes out of four entries.
    CK_ATTRIBUTE list[] = {
        {CKA_MODIFIABLE, &a, 1},
        {CKA_CLASS, &b, 1},
        {CKA_LABEL, &c, 1},
        {CKA_CLASS, &c, 1},
    };
    CTemplate t(list, 4);
    EXPECT_EQ(3, t.getCount());
    EXPECT_EQ(2, t.getAttribute(CKA_CLASS)->getData()[0]);

    std::vector<unsigned int> order;
    // The position is kept inside the template, so a walk starts with getFirstAttribute and two
    // walks over one template cannot be interleaved.
    for (CAttribute* x = t.getFirstAttribute(); x != nullptr; x = t.getNextAttribute())
        order.push_back(x->getType());
    EXPECT_EQ(std::vector<unsigned int>({0x0, 0x3, 0x170}), order);
    EXPECT_EQ(nullptr, t.getNextAttribute());

    // A null list or a negative count gives an empty template, and the list is not read.
    EXPECT_EQ(0, CTemplate(nullptr, 3).getCount());
    EXPECT_EQ(0, CTemplate(list, -1).getCount());

    // Types already present keep their attribute.
    t.setTemplate(list + 3, 1);
    EXPECT_EQ(2, t.getAttribute(CKA_CLASS)->getData()[0]);
}

// The second setter replaces the whole attribute: a leftover kind or length from the 8-byte
// integer would make the flag unreadable as a boolean.
TEST(TemplateTest, SettersReplaceKindAndValue)
{
    CTemplate t;
    t.setInteger(CKA_SIGN, 0x1234);
    t.setBool(CKA_SIGN, 1);
    CAttribute* sign = t.getAttribute(CKA_SIGN);
    ASSERT_NE(nullptr, sign);
    EXPECT_EQ(CAttribute::KIND_BOOL, sign->getKind());
    EXPECT_EQ(1, sign->getLength());
    EXPECT_EQ(1, t.getCount());
}

TEST(TemplateTest, CopiesAndMergesAreDeep)
{
    CTemplate source;
    unsigned char id[2] = {0xCA, 0xFE};
    source.setBuffer(CKA_ID, CBuffer(id, 2));
    source.setBool(CKA_TOKEN, 1);

    CTemplate copy(source);
    CTemplate target;
    target.setBool(CKA_TOKEN, 0);
    target.setBool(CKA_PRIVATE, 1);
    // Unlike setTemplate, this merge lets the source win: CKA_TOKEN turns from 0 to 1, CKA_PRIVATE
    // stays and CKA_ID is added, which makes three.
    target.setAttributes(source);

    // Changing the source after both copies were made shows up any value they still share with it.
    source.setBool(CKA_TOKEN, 0);
    source.setBuffer(CKA_ID, CBuffer(0));

    EXPECT_TRUE(copy.getAttribute(CKA_TOKEN)->asBool());
    EXPECT_EQ(2, copy.getAttribute(CKA_ID)->getLength());
    EXPECT_TRUE(target.getAttribute(CKA_TOKEN)->asBool());
    EXPECT_TRUE(target.getAttribute(CKA_PRIVATE)->asBool());
    EXPECT_EQ(3, target.getCount());
}

// OP_NONE serves as a question here: isInitialized(OP_NONE) asks whether any operation is running.
// A second init is refused without disturbing the first, and reset reports whether there was
// something to end.
TEST(OperationTest, OneOperationAtATime)
{
    COperation op;
    EXPECT_FALSE(op.isInitialized(COperation::OP_NONE));
    EXPECT_TRUE(op.init(COperation::OP_SIGN));
    EXPECT_FALSE(op.init(COperation::OP_ENCRYPT));
    EXPECT_EQ(COperation::OP_SIGN, op.getType());
    EXPECT_TRUE(op.isInitialized(COperation::OP_NONE));
    EXPECT_TRUE(op.isInitialized(COperation::OP_SIGN));
    EXPECT_FALSE(op.isInitialized(COperation::OP_ENCRYPT));
    EXPECT_TRUE(op.reset());
    EXPECT_FALSE(op.reset());
    EXPECT_EQ(COperation::OP_NONE, op.getType());
}

} // namespace
