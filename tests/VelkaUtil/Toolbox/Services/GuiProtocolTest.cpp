/*
 * Exercises both directions of a one-line text protocol for the GUI: building replies and
 * requests, reading replies back, and pulling integers out of a request. Values travel
 * base64-encoded and separated by spaces. Inside the encoding a request parameter carries a type
 * prefix such as S: or I:, while a reply value is bare.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "Toolbox/CGuiProtocol.h"
#include "Toolbox/CGuiRequest.h"
#include "Toolbox/CUtils.h"

namespace
{

// Passes the size explicitly, so a NUL inside the bytes is encoded too; the C buffer is copied and
// then released with free.
std::string b64(const std::string& bytes)
{
    char* text = CUtils::toBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<unsigned int>(bytes.size()));
    std::string out(text);
    free(text);
    return out;
}

} // namespace

TEST(GuiProtocol, ReplyBuilding)
{
    struct
    {
        std::vector<const char*> values;
        // Counts the terminating NUL: the nine characters of "O MTIzNA=" fit in 10, the ten of "O
        // MTIzNA==" do not.
        size_t capacity;
        std::string reply;
    } cases[] = {
        {{}, 4096, "O "},
        {{"MQ=="}, 4096, "O MQ=="},
        {{"MA==", "MTIzNA=="}, 4096, "O MA== MTIzNA=="},
        {{"", "MTIzNA=="}, 4096, "O  MTIzNA=="}, // change without the old-PIN row
        {{"MA==", nullptr}, 4096, "E 1"},        // a value that could not be encoded
        {{"MTIzNA=="}, 10, "E 1"},               // never cut short: "O MTIzNA==" needs 11
        {{"MTIzNA="}, 10, "O MTIzNA="},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.reply);
        char buffer[4096];
        size_t n = CGuiProtocol::buildReply(c.values.data(), c.values.size(), buffer, c.capacity);
        EXPECT_EQ(std::string(buffer, n), c.reply);
        EXPECT_EQ(buffer[n], 0);
    }
}

TEST(GuiProtocol, RequestThatDoesNotFitIsRefusedAndWiped)
{
    std::list<tCallParam> params = {tCallParam::fromText("secret"), tCallParam::fromInteger(8)};
    char line[64];
    size_t used = 0;
    ASSERT_TRUE(CGuiProtocol::buildRequest("CMD", params, line, sizeof(line), used));
    EXPECT_EQ(std::string(line, used), "CMD " + b64("S:secret") + " " + b64("I:8") + " \n");
    // One byte short of the line feed's room.
    ASSERT_FALSE(CGuiProtocol::buildRequest("CMD", params, line, used, used));
    // The first call left "CMD " here, so zeros prove that the refused call cleared the buffer.
    EXPECT_EQ(std::string(line, 4), std::string(4, '\0'));
}

TEST(GuiProtocol, RepliesReadInPlace)
{
    struct
    {
        std::string reply;
        int result;
        // An empty field between two spaces yields no entry, and a trailing NUL in a decoded value
        // is dropped.
        std::vector<std::wstring> values;
    } cases[] = {
        {"O " + b64("1") + " " + b64("12345678"), 0, {L"1", L"12345678"}},
        {"O  " + b64("new"), 0, {L"new"}},
        {"O " + b64(std::string("x\0", 2)), 0, {L"x"}},
        {"O ", 0, {}},
        {"E 1", 1, {}},
        {"E 1 ", 6, {}},
        {"O", 6, {}},
        {"", 6, {}},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.reply);
        std::vector<char> text(c.reply.begin(), c.reply.end());
        text.push_back(0);
        // Starts with two entries so that stale results would show: error and empty replies must
        // leave the list empty.
        std::list<CSecureString> results(2);
        EXPECT_EQ(CGuiProtocol::parseReply(text.data(), results), c.result);
        std::vector<std::wstring> got;
        for (const CSecureString& s : results)
            got.emplace_back(s.m_pwszValue, static_cast<size_t>(s.m_nLength));
        EXPECT_EQ(got, c.values);
    }
    EXPECT_TRUE(CGuiProtocol::isGreeting("WQCRYPTOKIGUI OK"));
    EXPECT_FALSE(CGuiProtocol::isGreeting("WQCRYPTOKIGUI OK\n"));
}

TEST(GuiProtocol, IntegersOutside32BitsAreDefaults)
{
    // Each limit is paired with its neighbour one step outside; those come back as -1, and reading
    // still moves on to the next parameter.
    std::string line = "CMD " + b64("I:2147483647") + " " + b64("I:2147483648") + " " + b64("I:-2147483648") +
                       " " + b64("I:-2147483649") + " \n";
    CGuiRequest request(line.c_str());
    EXPECT_EQ(request.nextInteger(), 2147483647L);
    EXPECT_EQ(request.nextInteger(), -1);
    EXPECT_EQ(request.nextInteger(), -2147483648L);
    EXPECT_EQ(request.nextInteger(), -1);
}
