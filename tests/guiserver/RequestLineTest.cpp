/*
 * Checks how a request line falls apart into a command and typed parameters, and that CUtils and
 * the test helper agree on base64. Each table row goes into a line twice, because each getter uses
 * up the piece it reads. A piece that can't be read gives an empty text or -1 instead of an error.
 */
#include <gtest/gtest.h>

#include "CRequestLine.h"
#include "GuiClient.h"
#include "Toolbox/CUtils.h"

using guitest::b64;

TEST(RequestLine, ParameterDecodingTable)
{
    struct Case
    {
        std::string piece;
        const char* text;
        long integer;
    } cases[] = {
        {b64("S:PIN"), "PIN", -1},
        {b64("S:"), "", -1},
        {b64("I:"), "", -1},
        {b64("I:42"), "", 42},
        {b64("I:  -7"), "", -7},
        {b64("I:12abc"), "", 12},
        {b64("I:abc"), "", -1},
        {b64("I:99999999999999999999"), "", -1},
        {b64("X:abc"), "", -1},
        {"!!notbase64!!", "", -1},
        {b64("S:caf\xC3\xA9"), "caf\xC3\xA9", -1},
        {b64("S:bad\xC3"), "", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.piece);
        // The first copy is read as text, the second as a number, so "I:42" must give "" and then
        // 42.
        std::string line = "CMD " + c.piece + " " + c.piece + " \n";
        CRequestLine request(line.c_str());
        EXPECT_EQ(request.getCommand(), "CMD");
        EXPECT_EQ(std::string(request.GetStringParam().utf8_str()), c.text);
        EXPECT_EQ(request.GetIntegerParam(), c.integer);
        // Past the line feed's piece nothing is left.
        EXPECT_TRUE(request.GetStringParam().empty());
        EXPECT_EQ(request.GetIntegerParam(), -1);
    }
    EXPECT_EQ(CRequestLine("").getCommand(), "");
    EXPECT_EQ(CRequestLine("   ").getCommand(), "");
}

TEST(RequestLine, Base64RoundTrip)
{
    for (std::string bytes :
         {std::string(), std::string("a"), std::string("\0\xff\x10", 3), std::string(300, 'z')})
    {
        char* text = CUtils::toBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<unsigned int>(bytes.size()));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), b64(bytes));
        CharArray back = CUtils::fromBase64(text);
        // Building from the iterators keeps the zero byte of the second-to-last sample, where a C
        // string would end.
        EXPECT_EQ(std::string(back.begin(), back.end()), bytes);
        free(text);
    }
}
