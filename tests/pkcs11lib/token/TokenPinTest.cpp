// A token's PIN operations over the test card module and a scripted reader.
#include <gtest/gtest.h>

#include "CToken.h"
#include "Toolbox/PinHolder.h"
#include "module/CTestCardModule.h"
#include "objects/CFakeReader.h"

namespace
{

class TokenPinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_module = new CTestCardModule();
        m_module->setReader(&m_reader);
        m_module->AddRef();
        m_token = new CToken(&m_reader, m_module);
    }

    void TearDown() override { m_token->Release(); }

    CFakeReader m_reader;
    CTestCardModule* m_module = nullptr;
    CToken* m_token = nullptr;
};

TEST_F(TokenPinTest, AUserPinChangeTheCardRefusesIsReportedAsRefused)
{
    PinHolder oldPin("1234");
    PinHolder newPin("5678");
    // In ISO 7816-4, 0x63C2 is a failed verification with two tries left and 0x6983 a blocked
    // authentication method. Neither may come back as 0.
    for (unsigned long sw : {0x63C2ul, 0x6983ul})
    {
        m_reader.queueResponse(CAPDUResponse(sw));
        EXPECT_NE(m_token->changePin(1, &oldPin, 4, &newPin, 4), 0u) << std::hex << sw;
    }
    m_reader.queueResponse(CAPDUResponse(SW_9000));
    EXPECT_EQ(m_token->changePin(1, &oldPin, 4, &newPin, 4), 0u);
    ASSERT_FALSE(m_reader.commands().empty());
    // 0x24 is the ISO 7816 instruction CHANGE REFERENCE DATA, so the PIN was changed with a single
    // command and not by a reset.
    EXPECT_EQ(m_reader.commands().back().GetINS(), 0x24u);
}

TEST_F(TokenPinTest, TheTokenHoldsItsReaderAndLetsItGo)
{
    // The scripted reader counts from 0; the module holds it as well.
    EXPECT_EQ(m_reader.refCount(), 2);
    CFakeReader other;
    m_token->setReader(&other);
    EXPECT_EQ(m_reader.refCount(), 1);
    EXPECT_EQ(other.refCount(), 1);
    // Setting the reader already held must leave its count at 1, neither leaking a reference nor
    // dropping the last one.
    m_token->setReader(&other);
    EXPECT_EQ(other.refCount(), 1);
    // Puts the fixture's reader back before the local one is destroyed; otherwise TearDown would
    // release a token that still points to it.
    m_token->setReader(&m_reader);
    EXPECT_EQ(other.refCount(), 0);
}

} // namespace
