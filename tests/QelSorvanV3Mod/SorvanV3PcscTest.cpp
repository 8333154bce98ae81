// The module on the virtual Sorvan V3 card through the private pcscd, with
// the PC/SC reader of the engine (its transport, GET RESPONSE chains and
// trace).
#include <gtest/gtest.h>

#include <pcsclite.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CTextLogSink.h"
#include "CVpcdConnection.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Reader/CPCSCReader.h"
#include "SorvanV3PcscFixture.h"
#include "TestHex.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"

namespace
{

using namespace sorvantest;
using sorvancard::CSorvanV3Card;
using velkatest::fromHex;
using velkatest::toHex;

class SorvanV3PcscTest : public SorvanV3PcscFixture
{
protected:
    unsigned int change(const char* current, const char* fresh, unsigned int* tries)
    {
        PinHolder oldPin(current);
        PinHolder newPin(fresh);
        return m_module->changeAuthenticatorPin(L"user", &oldPin,
                                                static_cast<unsigned int>(std::strlen(current)), &newPin,
                                                static_cast<unsigned int>(std::strlen(fresh)), 0, 2, tries);
    }
};

TEST_F(SorvanV3PcscTest, AChangeOfEightByteBlocksLeavesTheModuleLoggedIn)
{
    start(smCard(), "transport");
    unsigned int tries = 0;
    EXPECT_EQ(change("1234", "654321", &tries), 0u);
    EXPECT_EQ(m_module->isAuthenticate(), 1);
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    EXPECT_EQ(toHex(m_card->storedPin(CSorvanV3Card::USER)), "363534333231FFFF");
}

TEST_F(SorvanV3PcscTest, AChangeOfSixByteBlocksLeavesTheModuleLoggedIn)
{
    CSorvanV3Card::Options options = smCard();
    options.userPin = fromHex("313233343536");
    start(options, "transport", 6, false);
    EXPECT_EQ(change("123456", "654321", nullptr), 0u);
    EXPECT_EQ(m_module->isAuthenticate(), 1);
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    EXPECT_EQ(toHex(m_card->storedPin(CSorvanV3Card::USER)), "363534333231");
}

TEST_F(SorvanV3PcscTest, WrongBlockedAndVerifiedStates)
{
    start(smCard(), "transport");
    unsigned int tries = 0;
    EXPECT_EQ(change("9999", "654321", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(m_module->isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
    change("9999", "654321", &tries);
    EXPECT_EQ(change("9999", "654321", &tries), static_cast<unsigned int>(SCARD_W_CHV_BLOCKED));
    EXPECT_EQ(tries, 0u);
    EXPECT_EQ(m_module->isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_CHV_BLOCKED));
    EXPECT_EQ(tries, 0u);

    PinHolder admin("87654321");
    EXPECT_EQ(m_module->authenticatePin(L"admin", &admin, 8, nullptr), 0u);
    EXPECT_EQ(m_module->isPinVerified(L"admin", &tries), 0u);
    EXPECT_EQ(tries, 0xFFFFFFFFu);
}

TEST_F(SorvanV3PcscTest, TheTraceOfALoginAndAChangeHoldsNoSecret)
{
    std::string& trace = m_trace;
    CLogger::getInstance(__FILE__, __LINE__)->addLogger(new velkatest::CTextLogSink(trace));
    const CSorvanV3Card::Options options = smCard();
    start(options, "trace");
    PinHolder pin("1234");
    ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    ASSERT_EQ(change("1234", "654321", nullptr), 0u);

    EXPECT_NE(trace.find("80 50 00 00 08"), std::string::npos) << trace;
    const Bytes keyFile = CSorvanV3Card::tdesCbc(
        options.transportKey,
        [&]
        {
            Bytes keys = options.encKey;
            keys.insert(keys.end(), options.macKey.begin(), options.macKey.end());
            keys.insert(keys.end(), options.dekKey.begin(), options.dekKey.end());
            return keys;
        }(),
        true);
    for (const Bytes& secret :
         {fromHex("31323334"), fromHex("363534333231"), options.transportKey, options.encKey, options.macKey,
          options.dekKey, Bytes(keyFile.begin(), keyFile.begin() + 8),
          Bytes(keyFile.end() - 8, keyFile.end())})
        EXPECT_EQ(trace.find(spaced(secret)), std::string::npos) << spaced(secret) << "\n" << trace;
    EXPECT_NE(trace.find("Return : 50 bytes, SW 9000"), std::string::npos) << trace;
}

} // namespace
