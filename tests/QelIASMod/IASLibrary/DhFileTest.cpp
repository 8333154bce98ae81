// EF.DH parsing: every element is checked against the end of its template.
#include "cards/ias/CIasSecureMessaging.h"
#include "cards/ias/IasCardCrypto.h"

#include "IASLibrary/CDhFile.h"
#include "Toolbox/crypto/ByteArray.h"

#include <gtest/gtest.h>

#include <memory>

using iascard::Bytes;
using iascard::cat;
using iascard::tlv;

namespace
{

// Returns the int that the CDhFile constructor throws, or -1 when it throws none. Zero cannot
// stand for success because it is itself an error code, the one for a wrong template tag.
int parseError(Bytes content)
{
    CBuffer buffer;
    buffer.SetBuffer(content.data(), static_cast<int>(content.size()));
    try
    {
        CDhFile file(buffer);
        return -1;
    }
    catch (int e)
    {
        return e;
    }
}

// Builds one inner template only; the callers add the outer 7F49 around it.
Bytes domain(const Bytes& p, const Bytes& q, const Bytes& g)
{
    return tlv(0x7F49, cat({tlv(0x81, p), tlv(0x82, q), tlv(0x83, g)}));
}

Bytes bytesOf(const Algos::BigInteger& v)
{
    Algos::ByteArray a = v.GetBytes();
    return Bytes(a.getData(), a.getData() + a.getLength());
}

// The first domain is written g, p, q and the second p, q, g, yet getValues() must give g, p, q. A
// domain takes three places, so index 4 is 3 + 1, the p of the second domain, 01 00.
TEST(DhFileTest, TwoDomainsKeepOrderGPQ)
{
    const Bytes content =
        tlv(0x7F49, cat({tlv(0x7F49, cat({tlv(0x83, {0x02}), tlv(0x81, {0x17}), tlv(0x82, {0x0B})})),
                         domain({0x01, 0x00}, {0x05}, {0x03})}));
    CBuffer buffer;
    buffer.SetBuffer(const_cast<unsigned char*>(content.data()), static_cast<int>(content.size()));
    // The caller owns the object that fromBytes returns, so the unique_ptr deletes it.
    std::unique_ptr<CDhFile> file(CDhFile::fromBytes(buffer));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->getDomainCount(), 2u);
    EXPECT_EQ(bytesOf(file->getValues()[0]), Bytes{0x02});
    EXPECT_EQ(bytesOf(file->getValues()[1]), Bytes{0x17});
    EXPECT_EQ(bytesOf(file->getValues()[2]), Bytes{0x0B});
    EXPECT_EQ(bytesOf(file->getValues()[4]), (Bytes{0x01, 0x00}));
}

TEST(DhFileTest, RefusedContent)
{
    const Bytes one = domain({0x17}, {0x0B}, {0x02});
    // The codes go by kind: 0 for a wrong template tag, 1 for a bad template length, 4 for a
    // second outer template, 10 for objects that are not exactly three or run past the template,
    // 11 for wrong object tags. In ObjectPastTemplate, 83 09 announces nine bytes where one is
    // left.
    const struct
    {
        const char* name;
        Bytes content;
        int error;
    } cases[] = {
        {"OuterTagNot7F49", tlv(0x7F48, one), 0},
        {"OuterRunsPastEnd", Bytes{0x7F, 0x49, 0x81, 0x40, 0x7F}, 1},
        {"EmptyOuter", Bytes{0x7F, 0x49, 0x00}, 1},
        {"UnknownLengthForm", Bytes{0x7F, 0x49, 0x83, 0x00, 0x00, 0x01}, 1},
        {"TwoOuterTemplates", cat({tlv(0x7F49, one), tlv(0x7F49, one)}), 4},
        {"InnerTagWrong", tlv(0x7F49, tlv(0x30, one)), 0},
        {"InnerRunsPastEnd", tlv(0x7F49, Bytes{0x7F, 0x49, 0x05, 0x81, 0x01}), 1},
        {"TwoObjects", tlv(0x7F49, tlv(0x7F49, cat({tlv(0x81, {0x17}), tlv(0x82, {0x0B})}))), 10},
        {"FourObjects",
         tlv(0x7F49,
             tlv(0x7F49, cat({tlv(0x81, {0x17}), tlv(0x82, {0x0B}), tlv(0x83, {2}), tlv(0x84, {1})}))),
         10},
        {"ObjectPastTemplate",
         tlv(0x7F49, tlv(0x7F49, Bytes{0x81, 0x01, 0x17, 0x82, 0x01, 0x0B, 0x83, 0x09, 0x02})), 10},
        {"TagsRepeat",
         tlv(0x7F49, tlv(0x7F49, cat({tlv(0x81, {0x17}), tlv(0x82, {0x0B}), tlv(0x82, {0x02})}))), 11},
        {"OtherTag", tlv(0x7F49, tlv(0x7F49, cat({tlv(0x81, {0x17}), tlv(0x82, {0x0B}), tlv(0x84, {0x02})}))),
         11},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(parseError(c.content), c.error) << c.name;
        CBuffer buffer;
        buffer.SetBuffer(const_cast<unsigned char*>(c.content.data()), static_cast<int>(c.content.size()));
        // The factory must report the same refusal as a null pointer and let no exception out.
        EXPECT_EQ(CDhFile::fromBytes(buffer), nullptr) << c.name;
    }
}

TEST(DhFileTest, TheTestCardsFileParses)
{
    const iascard::CIasSecureMessaging::Group group = iascard::CIasSecureMessaging::defaultGroup();
    // Same nesting as the refused cases, so this shows that a complete file gets through the
    // checks.
    Bytes content = tlv(0x7F49, domain(group.p, group.q, group.g));
    EXPECT_EQ(parseError(content), -1);
}

} // namespace
