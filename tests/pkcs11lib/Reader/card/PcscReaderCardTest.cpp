// The PC/SC reader on the private pcscd with virtual cards.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "CIsoCard.h"
#include "CIsoCardDescription.h"
#include "CPcscClient.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "Reader/CPCSCReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"

using namespace pcsctest;

namespace
{

// Gives no ATR of its own, so the one the description ends up with applies; the tests expect it to
// lead to T=1.
const char* const kT1Card = R"(
    df 3F00/aid:A000000001029999
    ef 3F00/5001 data="hello, reader" size=32
    pin 81 value="12345678" tries=3
)";

// The ATR is given here because it settles the protocol: it offers no T=1, and the chaining test
// expects T=0. There is no PIN on this card.
const char* const kT0Card = R"(
    atr 3B 0A 56 45 4C 4B 41 2D 54 30 43 44
    df 3F00/aid:A000000001029999
    ef 3F00/5001 data="hello, reader" size=32
)";

// A text that cannot be parsed marks the test as failed but does not stop it; the description is
// returned all the same.
CIsoCardDescription describe(const char* text)
{
    CIsoCardDescription d;
    std::string error;
    EXPECT_TRUE(CIsoCardDescription::parse(text, d, &error)) << error;
    return d;
}

// 600 bytes: three answers of a short Le.
Bytes longFci()
{
    // An FCI template whose length field is 0x0254 = 596, which with these four bytes makes 600.
    // Parts of at most 256 bytes give 256 + 256 + 88.
    Bytes fci = {0x6F, 0x82, 0x02, 0x54};
    while (fci.size() < 600)
        fci.push_back(static_cast<std::uint8_t>(fci.size()));
    return fci;
}

class PcscReaderCardTest : public ::testing::Test
{
protected:
    // Called by the tests and not from SetUp, because each picks its own card. A skip or a failed
    // ASSERT leaves only this function, so the caller has to check HasFatalFailure and IsSkipped
    // before it uses the reader. The long FCI is put in before the card is built from the
    // description.
    void insert(const char* text)
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 2);
        m_description = describe(text);
        m_description.findFile("3F00/aid:A000000001029999")->fci = longFci();
        m_card = std::make_unique<CIsoCard>(m_description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_reader = new CPCSCReader();
        m_reader->setName(m_sandbox->getReaderName(0).c_str());
        ASSERT_EQ(m_reader->open(SCARD_SHARE_SHARED), 0u);
        ASSERT_EQ(m_reader->powerOn(), 0u);
    }
    void TearDown() override
    {
        // Null if the test was skipped before the reader was made or has released it already. The
        // card is still inserted at this point, as the fixture's members are destroyed later.
        if (m_reader != nullptr)
            m_reader->Release();
    }

    Bytes selectLongFci(CAPDUResponse& status)
    {
        const Bytes aid = {0xA0, 0x00, 0x00, 0x00, 0x01, 0x02, 0x99, 0x99};
        CAPDUCommand select(0x00, 0xA4, 0x04, 0x00, static_cast<unsigned int>(aid.size()),
                            const_cast<unsigned char*>(aid.data()), 0);
        CAPDUResponse response;
        // Room for more than the 600 bytes expected, so the capacity does not end the chain.
        response.SetLength(1024);
        EXPECT_EQ(m_reader->transmitAPDU(select, response, status, 0x60, false, true), 0u);
        return Bytes(response.GetLPBYTE(), response.GetLPBYTE() + response.GetLength());
    }

    CPcscSandbox* m_sandbox = nullptr;
    CIsoCardDescription m_description;
    std::unique_ptr<CIsoCard> m_card;
    // Declared after the card, so it is destroyed before it.
    std::unique_ptr<CVpcdConnection> m_inserted;
    CPCSCReader* m_reader = nullptr;
};

TEST_F(PcscReaderCardTest, PowerOnReadsTheCardsAtrAndProtocol)
{
    insert(kT1Card);
    if (HasFatalFailure() || IsSkipped())
        return;
    T_ATR atr;
    ASSERT_EQ(m_reader->getATR(atr), m_description.atr.size());
    EXPECT_EQ(Bytes(atr.bAtr, atr.bAtr + atr.dwAtrLen), m_description.atr);
    EXPECT_EQ(m_reader->getCardProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
    EXPECT_EQ(m_reader->isCardInserted(), 1);
}

TEST_F(PcscReaderCardTest, LongAnswersAreChainedUnderBothProtocols)
{
    for (const char* text : {kT1Card, kT0Card})
    {
        insert(text);
        if (HasFatalFailure() || IsSkipped())
            return;
        const DWORD expected = text == kT1Card ? SCARD_PROTOCOL_T1 : SCARD_PROTOCOL_T0;
        EXPECT_EQ(m_reader->getCardProtocol(), expected);
        CAPDUResponse status;
        EXPECT_EQ(selectLongFci(status), longFci());
        EXPECT_EQ(status.GetStatus(), SW_9000);
        // The reader is released before its card is taken out, and slot 0 is then free for the
        // next round. Clearing the pointer keeps TearDown from releasing it a second time.
        m_reader->Release();
        m_reader = nullptr;
        m_inserted.reset();
    }
}

TEST_F(PcscReaderCardTest, ResetByAnotherProcessIsReportedByTheNextTransaction)
{
    insert(kT1Card);
    if (HasFatalFailure() || IsSkipped())
        return;
    // Starts as true so that the check below proves that beginTransaction wrote false.
    bool reset = true;
    ASSERT_EQ(m_reader->beginTransaction(reset), 0u);
    EXPECT_FALSE(reset);
    ASSERT_EQ(m_reader->endTransaction(), 0u);

    const std::string name = m_sandbox->getReaderName(0);
    // The reset has to come from another process with its own PC/SC connection. The child leaves
    // through _exit so that it does not run the exit handlers and static destructors copied from
    // the test program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        CPcscClient other;
        int code =
            other.connect(name) == SCARD_S_SUCCESS && other.reconnect(SCARD_RESET_CARD) == SCARD_S_SUCCESS
                ? 0
                : 1;
        other.disconnect();
        _exit(code);
    }
    int status = -1;
    // Waits at most 200 * 25 ms = 5 seconds, so a stuck child cannot hang the test. If it has not
    // ended by then, status is still -1, which does not count as a normal exit, and the assertion
    // fails.
    for (int i = 0; i < 200 && waitpid(child, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(m_reader->beginTransaction(reset), 0u);
    EXPECT_TRUE(reset);
    // The card answers again inside the transaction.
    CAPDUResponse sw;
    EXPECT_EQ(selectLongFci(sw).size(), 600u);
    ASSERT_EQ(m_reader->endTransaction(), 0u);
    // The reset is reported once: the following transaction sees false again.
    ASSERT_EQ(m_reader->beginTransaction(reset), 0u);
    EXPECT_FALSE(reset);
    m_reader->endTransaction();
}

TEST_F(PcscReaderCardTest, VerifyIsFollowedByTheOverwriteAndStillCounts)
{
    insert(kT1Card);
    if (HasFatalFailure() || IsSkipped())
        return;
    const Bytes pin = {'1', '2', '3', '4', '5', '6', '7', '8'};
    CAPDUCommand verify(0x00, 0x20, 0x00, 0x81, 8, const_cast<unsigned char*>(pin.data()));
    CAPDUResponse status;
    ASSERT_EQ(m_reader->transmitAPDU(verify, status, false, true), 0u);
    EXPECT_EQ(status.GetStatus(), SW_9000);
    // VERIFY without data asks for the state of the PIN. 90 00 shows that the SELECT sent as
    // overwrite after the real VERIFY did not undo the verification.
    CAPDUCommand query(0x00, 0x20, 0x00, 0x81);
    ASSERT_EQ(m_reader->transmitAPDU(query, status, false, true), 0u);
    EXPECT_EQ(status.GetStatus(), SW_9000);
}

} // namespace
