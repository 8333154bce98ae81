// The Sorvan 2.2 token through the provider and the private pcscd, driven
// by pkcs11-tool: the token's label and flags, logins that cost the card's
// tries, a PIN change, and a login typed on a pin pad (the reader-module
// stand-in types the scripted PIN).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ClientRequirement.h"
#include "cards/sorvan22/CSorvan22Card.h"

using sorvan22card::CSorvan22Card;
using sorvan22card::Sorvan22CardDescription;
namespace fs = std::filesystem;

namespace
{

struct Outcome
{
    int status;
    std::string output;
};

class Sorvan22TokenClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELKA_REQUIRE_CLIENT(fs::exists("/usr/bin/pkcs11-tool"), "pkcs11-tool");
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
    }
    void TearDown() override
    {
        m_inserted.reset();
        std::error_code ignored;
        if (!m_root.empty())
            fs::remove_all(m_root, ignored);
    }

    // The card goes in, and the clients run from a folder holding the
    // provider, the modules and these settings, as an installed application would.
    void insert(const Sorvan22CardDescription& description, const std::string& readers = "")
    {
        m_card = std::make_unique<CSorvan22Card>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        std::string pattern = (fs::temp_directory_path() / "velka-sorvan22-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern.c_str();
        const fs::path host = VELKA_SORVAN22_HOST_DIR;
        fs::copy_file("/usr/bin/pkcs11-tool", m_root / "pkcs11-tool");
        std::ifstream in(host / "QELMiddlewareConf.xml");
        std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!readers.empty())
            settings.replace(settings.find("  <SmartCard>"), 0,
                             "  <Readers>\n    " + readers + "\n  </Readers>\n");
        std::ofstream(m_root / "QELMiddlewareConf.xml") << settings;
        for (const fs::directory_entry& entry : fs::directory_iterator(host))
        {
            const std::string file = entry.path().filename().string();
            if (file.rfind("lib", 0) == 0 && file.find(".so") != std::string::npos)
                fs::create_symlink(fs::canonical(entry.path()), m_root / file);
        }
    }

    Outcome tool(const std::string& arguments, const std::string& environment = "")
    {
        const std::string preload = VELKA_SANITIZER_RUNTIME;
        const std::string line = "cd '" + m_root.string() + "' && " + environment + " " +
                                 (preload.empty() ? std::string() : "LD_PRELOAD='" + preload + "' ") +
                                 "./pkcs11-tool --module ./libQelCryptoki.so " + arguments + " 2>&1";
        Outcome result{-1, std::string()};
        FILE* pipe = popen(line.c_str(), "r");
        if (pipe == nullptr)
            return result;
        char chunk[512];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
            result.output.append(chunk, got);
        const int status = pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    unsigned triesLeft()
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return static_cast<unsigned>(m_card->getTriesLeft(CSorvan22Card::USER_PIN));
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CSorvan22Card> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    fs::path m_root;
};

TEST_F(Sorvan22TokenClientTest, TheTokenShowsTheCardsLabelOrTheFallback)
{
    insert(Sorvan22CardDescription());
    Outcome listed = tool("-T");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("Sorvan Test Token"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("login required"), std::string::npos) << listed.output;

    TearDown();
    Sorvan22CardDescription bare;
    bare.hasTokenInfo = false;
    insert(bare);
    listed = tool("-T");
    EXPECT_EQ(listed.status, 0) << listed.output;
    // Flags 5 (the random generator and the login) lack "initialized":
    // pkcs11-tool shows no more than that state.
    EXPECT_NE(listed.output.find("token state:   uninitialized"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("Sorvan Test Token"), std::string::npos) << listed.output;
}

TEST_F(Sorvan22TokenClientTest, LoginsAndAPinChange)
{
    insert(Sorvan22CardDescription());
    Outcome wrong = tool("--login --pin 9999 --list-objects");
    EXPECT_NE(wrong.status, 0) << wrong.output;
    EXPECT_NE(wrong.output.find("CKR_PIN_INCORRECT"), std::string::npos) << wrong.output;
    EXPECT_EQ(triesLeft(), 2u);

    Outcome right = tool("--login --pin 1234 --list-objects");
    EXPECT_EQ(right.status, 0) << right.output;
    EXPECT_EQ(triesLeft(), 3u);

    Outcome changed = tool("--login --pin 1234 --change-pin --new-pin 4321");
    EXPECT_EQ(changed.status, 0) << changed.output;
    Outcome old = tool("--login --pin 1234 --list-objects");
    EXPECT_NE(old.output.find("CKR_PIN_INCORRECT"), std::string::npos) << old.output;
    Outcome fresh = tool("--login --pin 4321 --list-objects");
    EXPECT_EQ(fresh.status, 0) << fresh.output;
}

TEST_F(Sorvan22TokenClientTest, APinPadLoginGoesThroughTheReaderModule)
{
    // A reader bound to the pin-pad module: the PIN is typed there.
    insert(Sorvan22CardDescription(), "<PinPad Name=\"Virtual\" Module=\"QelReaderPCSC2\"/>");
    Outcome listed = tool("-T");
    EXPECT_NE(listed.output.find("PIN pad present"), std::string::npos) << listed.output;
    Outcome login = tool("--login --list-objects", "VELKA_READER_SCRIPT=type:1234");
    EXPECT_EQ(login.status, 0) << login.output;
    Outcome wrong = tool("--login --list-objects", "VELKA_READER_SCRIPT=type:0000");
    EXPECT_NE(wrong.status, 0) << wrong.output;
    EXPECT_EQ(triesLeft(), 2u);
}

} // namespace
