/*
 * Feeds hand-made TLV templates to CFCIParser and compares each tag from 1 to 255 with a table of
 * expected values. Both entry points are covered: parse, which accepts one configured outer tag,
 * and parseForMinidriver, which accepts differing outer tags and long lengths. The tables share
 * ParseCase, and valueOf copies an element's value out for comparison.
 */
#include "CardModule/CFCIParser.h"
#include "Toolbox/CBuffer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

CBuffer bytes(const std::vector<unsigned char>& v)
{
    return CBuffer(v.data(), static_cast<int>(v.size()));
}

// A missing element and one of length zero both come back as an empty vector, so a caller that
// must tell them apart has to check getElement first.
std::vector<unsigned char> valueOf(const CFCIParser& parser, unsigned char tag)
{
    const CFCIData* element = parser.getElement(tag);
    if (element == nullptr)
    {
        return {};
    }
    CBuffer out;
    element->getData(out);
    EXPECT_EQ(element->getLength(), out.GetLength());
    return out.GetVector();
}

struct ParseCase
{
    const char* name;
    std::vector<unsigned char> input;
    // Tags left out of this map must be absent from the parser too.
    std::map<unsigned char, std::vector<unsigned char>> expected;
};

TEST(FCIParserTest, ParsesTemplatesAndStopsAtTheRealEnd)
{
    // An element is taken only while more than three bytes remain: 82 01 38 is dropped when it
    // stands last but kept when others follow. A value that overruns the buffer ends the parse and
    // keeps what came before.
    const ParseCase cases[] = {
        {"two elements",
         {0x6F, 0x07, 0x82, 0x01, 0x38, 0x83, 0x02, 0x3F, 0x00},
         {{0x82, {0x38}}, {0x83, {0x3F, 0x00}}}},
        {"three bytes left", {0x6F, 0x03, 0x82, 0x01, 0x38}, {}},
        {"other template", {0x62, 0x03, 0x82, 0x02, 0x38, 0x00}, {}},
        {"first of a tag wins",
         {0x6F, 0x08, 0x82, 0x02, 0x01, 0x02, 0x82, 0x02, 0x03, 0x04},
         {{0x82, {0x01, 0x02}}}},
        {"value past the end", {0x6F, 0x09, 0x82, 0x01, 0x38, 0x83, 0x7F, 0x3F, 0x00}, {{0x82, {0x38}}}},
        {"value of 255 on a short buffer", {0x6F, 0x04, 0x84, 0xFF, 0x01, 0x02}, {}},
        {"template alone", {0x6F}, {}},
        {"empty", {}, {}},
    };
    for (const ParseCase& c : cases)
    {
        CFCIParser parser;
        parser.parse(bytes(c.input));
        // The counter is wider than a tag so that the loop can end; an unsigned char would wrap
        // from 255 to 0.
        for (unsigned tag = 1; tag < 256; ++tag)
        {
            auto found = c.expected.find(static_cast<unsigned char>(tag));
            if (found == c.expected.end())
            {
                EXPECT_EQ(parser.getElement(static_cast<unsigned char>(tag)), nullptr)
                    << c.name << " tag " << tag;
            }
            else
            {
                EXPECT_EQ(valueOf(parser, found->first), found->second) << c.name;
            }
        }
    }
}

TEST(FCIParserTest, TemplateTagCanBeSetForFcp)
{
    CFCIParser parser;
    const CBuffer fcp = bytes({0x62, 0x06, 0x80, 0x02, 0x01, 0x00, 0x82, 0x01, 0x01});
    parser.parse(fcp);
    // Without setTemplateTag the parser does not take 62 as its template, so the same bytes yield
    // nothing.
    EXPECT_EQ(parser.getElement(0x80), nullptr);
    parser.setTemplateTag(0x62);
    parser.parse(fcp);
    EXPECT_EQ(valueOf(parser, 0x80), (std::vector<unsigned char>{0x01, 0x00}));
    // Parsing again replaces what the first parse found.
    parser.parse(bytes({0x62, 0x04, 0x83, 0x02, 0x3F, 0x00}));
    EXPECT_EQ(parser.getElement(0x80), nullptr);
    EXPECT_EQ(valueOf(parser, 0x83), (std::vector<unsigned char>{0x3F, 0x00}));
}

TEST(FCIParserTest, MinidriverTemplatesTakeAnyOuterTagAndLongLengths)
{
    // In 7F 21 81 05 the tag takes two bytes and 81 announces one length byte, 05, which covers 80
    // 01 07 and 81 00. Unlike parse, this path accepts a final element of just two bytes. A length
    // field of five bytes is refused even though it encodes a small number.
    const ParseCase cases[] = {
        {"two-byte outer tag, long length",
         {0x7F, 0x21, 0x81, 0x05, 0x80, 0x01, 0x07, 0x81, 0x00},
         {{0x80, {0x07}}, {0x81, {}}}},
        {"three-byte outer tag", {0x5F, 0xC1, 0x02, 0x03, 0x90, 0x01, 0xAA}, {{0x90, {0xAA}}}},
        {"last element two bytes", {0x62, 0x02, 0x84, 0x00}, {{0x84, {}}}},
        {"value past the end", {0x62, 0x05, 0x84, 0x01, 0x01, 0x85, 0x09, 0x01}, {{0x84, {0x01}}}},
        {"length field of five bytes", {0x62, 0x85, 0x00, 0x00, 0x00, 0x00, 0x04, 0x84, 0x01, 0x01}, {}},
        {"outer length runs past the end", {0x62, 0x84, 0x00, 0x00}, {}},
        {"tag cut", {0x7F, 0xC1, 0x81}, {}},
        {"too short", {0x62, 0x00}, {}},
    };
    for (const ParseCase& c : cases)
    {
        CFCIParser parser;
        parser.parseForMinidriver(bytes(c.input));
        for (unsigned tag = 1; tag < 256; ++tag)
        {
            auto found = c.expected.find(static_cast<unsigned char>(tag));
            if (found == c.expected.end())
            {
                EXPECT_EQ(parser.getElement(static_cast<unsigned char>(tag)), nullptr)
                    << c.name << " tag " << tag;
            }
            else
            {
                // Needed because valueOf would also return an empty vector for a missing tag, and
                // some cases expect an empty value.
                ASSERT_NE(parser.getElement(found->first), nullptr) << c.name;
                EXPECT_EQ(valueOf(parser, found->first), found->second) << c.name;
            }
        }
    }
}

} // namespace
