// Opacity secure messaging end to end: the host stack against the virtual
// Opacity card through the private pcscd.
#include "CPcscReaderLayer.h"
#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "cards/opacity/COpacityCard.h"

#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/COpacityReaderAdapter.h"
#include "CardModule/COpacityStack.h"
#include "objects/CFakeReader.h"

#include <gtest/gtest.h>

#include "CTestFolder.h"
#include <cstdio>
#include <fstream>
#include <memory>

using opacitycard::COpacityCard;
using pcsctest::Bytes;

namespace
{

const std::uint32_t kChuid = 0x5FC102;
const std::uint16_t kOk = 0x9000;

// The parameter is the cipher suite, given to the virtual card and to the host stack alike. Tests
// call insert themselves because the card options differ. It builds upwards from card to client,
// byte layer and stack. The stack refers to the layer and the layer to the client, so TearDown
// takes them down in reverse.
class OpacityCardTest : public ::testing::TestWithParam<std::uint8_t>
{
protected:
    // A failed ASSERT in here leaves only this function, not the calling test. A caller that must
    // not go on has to look at HasFatalFailure.
    void insert(COpacityCard::Options options)
    {
        options.suite = GetParam();
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        m_card = std::make_unique<COpacityCard>(options);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_client = std::make_unique<pcsctest::CPcscClient>();
        ASSERT_EQ(m_client->connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
        m_layer = std::make_unique<CPcscReaderLayer>(*m_client);
        m_stack = std::make_unique<COpacityStack>(*m_layer);
        // The application is selected before setupSm, so this first command runs without a suite
        // configured.
        ASSERT_EQ(select()->getSw(), kOk);
        m_stack->setupSm(GetParam());
    }
    // Some tests also call this by hand to change cards. Resetting an empty pointer does nothing,
    // so the later call by the framework does no harm. The card itself stays, and may be reset
    // only after m_inserted, which was created on it.
    void TearDown() override
    {
        m_stack.reset();
        m_layer.reset();
        m_client.reset();
        m_inserted.reset();
    }

    std::unique_ptr<IResponseApdu> select()
    {
        CCommandApduBuffer command(0x00, 0xA4, 0x04, 0x00,
                                   static_cast<uint32_t>(COpacityCard::PIV_AID.size()),
                                   COpacityCard::PIV_AID.data());
        command.setNe(256);
        return std::unique_ptr<IResponseApdu>(m_stack->transmit(command));
    }
    // The tag is sent as a three byte tag list: 0x5FC102 becomes 5C 03 5F C1 02.
    std::unique_ptr<IResponseApdu> getData(std::uint32_t tag)
    {
        const Bytes data{0x5C, 0x03, static_cast<std::uint8_t>(tag >> 16),
                         static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag)};
        CCommandApduBuffer command(0x00, 0xCB, 0x3F, 0xFF, 5, data.data());
        command.setNe(256);
        return std::unique_ptr<IResponseApdu>(m_stack->transmit(command));
    }
    // Protection is demanded for this one command, so without a session the stack answers 6982
    // instead of sending the PIN in plain. The demand is lifted again so that a following getData
    // may still fall back to plain.
    std::unique_ptr<IResponseApdu> verify()
    {
        CCommandApduBuffer command(0x00, 0x20, 0x00, 0x80, 8, COpacityCard::PIN.data());
        m_stack->smRequired(true);
        std::unique_ptr<IResponseApdu> r(m_stack->transmit(command));
        m_stack->smRequired(false);
        return r;
    }
    // Returns a copy, which stays valid after the response object is gone.
    static Bytes dataOf(const IResponseApdu& r)
    {
        return r.hasRData() ? Bytes(r.getRDataPtr(), r.getRDataPtr() + r.getNa()) : Bytes();
    }
    // Counts what arrived at the card, not what the host meant to send. Comparing the count with
    // and without protectedOnly shows whether a command also came in plain.
    unsigned count(std::uint8_t ins, bool protectedOnly = false) const
    {
        unsigned n = 0;
        for (const auto& r : m_card->getReceived())
            if (r.ins == ins && (!protectedOnly || r.protectedCommand))
                ++n;
        return n;
    }
    std::string writeTrustStore(const std::string& pem)
    {
        // The suite number in the name keeps the two parameter runs apart. A second call in the
        // same test overwrites the file, which is closed before the path is returned.
        std::string path = velkatest::processFolder("opacity-trust") + std::to_string(GetParam()) + ".pem";
        std::ofstream(path) << pem;
        return path;
    }

    // Not owned: the fixture gets it from the sandbox macro and never frees it.
    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<COpacityCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    std::unique_ptr<pcsctest::CPcscClient> m_client;
    std::unique_ptr<CPcscReaderLayer> m_layer;
    std::unique_ptr<COpacityStack> m_stack;
};

TEST_P(OpacityCardTest, EstablishesASessionAndReadsProtected)
{
    insert({});
    // 300 bytes are more than the 256 a single short response can carry, and the counting pattern
    // would reveal parts that are lost or out of order.
    Bytes chuid(300);
    for (std::size_t i = 0; i < chuid.size(); ++i)
        chuid[i] = static_cast<std::uint8_t>(i);
    m_card->setData(kChuid, chuid);

    std::unique_ptr<IResponseApdu> r = getData(kChuid);
    ASSERT_EQ(r->getSw(), kOk);
    EXPECT_TRUE(m_stack->isSessionEstablished());
    // The value comes back wrapped in tag 53 with a two byte length: 300 is 0x012C.
    const Bytes expected = opacitycard::cat({Bytes{0x53, 0x82, 0x01, 0x2C}, chuid});
    EXPECT_EQ(dataOf(*r), expected);

    // The session is a reference into the card's own state, so the lock is held for as long as it
    // is read.
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    const auto& session = m_card->getSession();
    EXPECT_EQ(session.getOtherInfoLength(), GetParam() == 0x27 ? 61u : 69u);
    // The first command uses counter 1 in a 16 byte block. The response uses the same value with
    // the top byte set to 80, which keeps the two directions from sharing a block.
    Bytes first(16, 0x00);
    first[15] = 0x01;
    EXPECT_EQ(session.getFirstCommandCounter(), first);
    first[0] = 0x80;
    EXPECT_EQ(session.getFirstResponseCounter(), first);
    EXPECT_EQ(m_card->getEstablishments(), 1u);
    // The read that triggered the key establishment was itself sent protected.
    EXPECT_EQ(count(0xCB, true), 1u);
    EXPECT_EQ(m_stack->getSerialIcc().GetLength() > 0, true);
}

TEST_P(OpacityCardTest, CardFaultsGiveNoSessionAndNoPlainVerify)
{
    COpacityCard::Options forged;
    forged.forgeCvcSignature = true;
    COpacityCard::Options cryptogram;
    cryptogram.wrongCryptogram = true;
    COpacityCard::Options refused;
    refused.generalAuthenticateStatus = 0x6A86;
    const struct
    {
        const char* name;
        COpacityCard::Options options;
    } faults[] = {{"forged CVC signature", forged}, {"wrong cryptogram", cryptogram}, {"6A86", refused}};
    for (const auto& f : faults)
    {
        SCOPED_TRACE(f.name);
        // The connection has to go before the card it serves, hence this order. On the first pass
        // there is nothing to take down.
        TearDown();
        m_card.reset();
        insert(f.options);
        if (HasFatalFailure())
            return;
        // Forgets the SELECT sent by insert, so the counts below cover the VERIFY attempt alone.
        m_card->clearReceived();
        EXPECT_EQ(verify()->getSw(), 0x6982);
        EXPECT_FALSE(m_stack->isSessionEstablished());
        EXPECT_EQ(count(0x20), 0u) << "the VERIFY reached the card";
        // One attempt at key establishment was made, so the refusal follows from the card's fault
        // and not from a missing try.
        EXPECT_EQ(count(0x87), 1u);
        // Not required: the command goes in plain.
        EXPECT_EQ(getData(kChuid)->getSw(), 0x6A82);
        // No object was stored, so 6A82 is the card's own answer and shows that the read did reach
        // it, unprotected.
        EXPECT_EQ(count(0xCB, true), 0u);
    }
}

TEST_P(OpacityCardTest, TrustStoreDecidesOverTheSignerCertificate)
{
    insert({});
    COpacityCard::Options otherOptions;
    otherOptions.suite = GetParam();
    // This card is never inserted. It only supplies a signer certificate that the inserted card's
    // chain does not lead to.
    COpacityCard other(otherOptions);
    m_stack->setTrustStore(writeTrustStore(other.getSignerPem()).c_str());
    EXPECT_EQ(verify()->getSw(), 0x6982);
    EXPECT_FALSE(m_stack->isSessionEstablished());
    EXPECT_EQ(count(0x20), 0u);

    // The earlier refusal does not stick: with the matching signer in the store, the same stack
    // establishes a session on the next command.
    m_stack->setTrustStore(writeTrustStore(m_card->getSignerPem()).c_str());
    EXPECT_EQ(verify()->getSw(), kOk);
    EXPECT_TRUE(m_stack->isSessionEstablished());
    EXPECT_EQ(count(0x20, true), 1u);
}

TEST_P(OpacityCardTest, SelectDropsTheSessionAnd6988ReestablishesOnce)
{
    COpacityCard::Options options;
    options.compressSigner = true; // the signer certificate inflates
    insert(options);
    m_card->setData(kChuid, Bytes{0x01, 0x02});
    ASSERT_EQ(getData(kChuid)->getSw(), kOk);
    ASSERT_TRUE(m_stack->isSessionEstablished());

    // SELECT ends the session on the host side, so the next read has to establish a second one
    // before it can go out protected.
    EXPECT_EQ(select()->getSw(), kOk);
    EXPECT_FALSE(m_stack->isSessionEstablished());
    EXPECT_EQ(getData(kChuid)->getSw(), kOk);
    EXPECT_EQ(m_card->getEstablishments(), 2u);

    m_card->clearReceived();
    // The card rejects the next protected command with 6988. The stack then sets up a third
    // session and repeats the read, so the caller sees only the final 9000 while the card has
    // received two protected reads.
    m_card->answerNextProtectedWith(0x6988);
    std::unique_ptr<IResponseApdu> r = getData(kChuid);
    EXPECT_EQ(r->getSw(), kOk);
    EXPECT_EQ(dataOf(*r), (Bytes{0x53, 0x02, 0x01, 0x02}));
    EXPECT_EQ(m_card->getEstablishments(), 3u);
    EXPECT_EQ(count(0xCB, true), 2u);
}

TEST_P(OpacityCardTest, LongProtectedPutDataGoesIn255ByteParts)
{
    insert({});
    // 991 is 0x03DF, the length written in the header below. With the nine header bytes the data
    // field comes to 1000.
    Bytes value(991, 0x5A);
    // 5C 03 tag 53 82 03 DF value: 1000 bytes, 1023 once protected.
    Bytes data{0x5C, 0x03, 0x5F, 0xC1, 0x02, 0x53, 0x82, 0x03, 0xDF};
    data.insert(data.end(), value.begin(), value.end());
    ASSERT_EQ(data.size(), 1000u);
    ASSERT_EQ(getData(kChuid)->getSw(), 0x6A82); // opens the session
    m_card->clearReceived();
    CCommandApduBuffer put(0x00, 0xDB, 0x3F, 0xFF, static_cast<uint32_t>(data.size()), data.data());
    m_stack->smRequired(true);
    std::unique_ptr<IResponseApdu> r(m_stack->transmit(put));
    EXPECT_EQ(r->getSw(), kOk);
    const auto received = m_card->getReceived();
    // 1000 bytes are padded to 1008, an indicator byte and a four byte tag and length make 1013,
    // and the ten byte MAC object makes 1023. That is four parts of 255 and a last one of 3.
    ASSERT_EQ(received.size(), 5u);
    for (std::size_t i = 0; i < received.size(); ++i)
    {
        // Bit 10 in CLA marks a part that has more to follow, so 1C is used for the first four and
        // 0C for the last.
        EXPECT_EQ(received[i].cla, i < 4 ? 0x1C : 0x0C);
        EXPECT_EQ(received[i].rawLength, i < 4 ? 255u : 3u);
    }
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    // The card keeps the bare value, without the tag list and the 53 header.
    EXPECT_EQ(m_card->getData(kChuid), value);
}

} // namespace

namespace
{
// The framework needs a distinct name for each parameter. Any value other than 0x27 is named P384,
// so a further suite needs a name of its own here.
INSTANTIATE_TEST_SUITE_P(Suites, OpacityCardTest, ::testing::Values(0x27, 0x2E),
                         [](const ::testing::TestParamInfo<std::uint8_t>& info)
                         { return info.param == 0x27 ? std::string("P256") : std::string("P384"); });

} // namespace

namespace
{

// The wrapped reader of a card module, reduced to raw exchanges over SCard*.
class CPcscRawReader : public CFakeReader
{
public:
    explicit CPcscRawReader(pcsctest::CPcscClient& client) : m_client(client) {}

    unsigned int transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                              LPDWORD responseLength) override
    {
        Bytes reply;
        const LONG rc = m_client.transmit(Bytes(command, command + commandLength), reply);
        if (rc != SCARD_S_SUCCESS)
            return static_cast<unsigned int>(rc);
        // On entry responseLength is the capacity of the caller's buffer, so it is checked before
        // the copy and overwritten with the real size after it.
        if (reply.size() > *responseLength)
            return SCARD_E_INSUFFICIENT_BUFFER;
        std::copy(reply.begin(), reply.end(), response);
        *responseLength = static_cast<DWORD>(reply.size());
        return 0;
    }
    DWORD getCardProtocol() override { return m_client.getProtocol(); }

private:
    pcsctest::CPcscClient& m_client;
};

TEST_P(OpacityCardTest, TheReaderAdapterProtectsWhatTheModuleAsks)
{
    insert({});
    CPcscRawReader reader(*m_client);
    COpacityReaderAdapter* adapter = new COpacityReaderAdapter(reader);
    adapter->AddRef();
    adapter->setupSm(GetParam());
    // The suite is set up but switched off, so the read below must go out in plain although a
    // session would be possible.
    adapter->disableSm();
    m_card->clearReceived();

    // Reading stays in plain; the PIN goes protected.
    unsigned char tag[] = {0x5C, 0x03, 0x5F, 0xC1, 0x02};
    CAPDUCommand getDataCommand(0x00, 0xCB, 0x3F, 0xFF, 5, tag, 0);
    CAPDUResponse response;
    CAPDUResponse status;
    ASSERT_EQ(adapter->transmitAPDU(getDataCommand, response, status, 0x00, false, false), 0u);
    EXPECT_EQ(status.GetStatus(), 0x6A82u);
    adapter->enableSm();
    Bytes pin(COpacityCard::PIN);
    CAPDUCommand verifyCommand(0x00, 0x20, 0x00, 0x80, 8, pin.data());
    ASSERT_EQ(adapter->transmitSecureAPDU(nullptr, verifyCommand, response, status, 0x00, 0, 0), 0u);
    EXPECT_EQ(status.GetStatus(), 0x9000u);
    EXPECT_GT(adapter->getSerialIcc().GetLength(), 0);
    EXPECT_EQ(count(0xCB, true), 0u);
    EXPECT_EQ(count(0x20, true), 1u);
    // Together with the line above: the one VERIFY the card received was the protected one, so no
    // plain copy of the PIN was sent.
    EXPECT_EQ(count(0x20), 1u);
    // The last Release has to come while the local reader exists, since the adapter gives its
    // reader reference back here.
    EXPECT_EQ(adapter->Release(), 0);
    EXPECT_EQ(reader.refCount(), 0);
}

} // namespace

namespace
{

TEST_P(OpacityCardTest, OnT0TheProtectedAnswersComeThroughGetResponse)
{
    COpacityCard::Options t0;
    t0.t0 = true;
    insert(t0);
    // Makes sure the connection really runs T=0, as the GET RESPONSE count at the end means
    // nothing on T=1.
    ASSERT_EQ(m_client->getProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T0));
    Bytes chuid(400, 0xC3);
    m_card->setData(kChuid, chuid);
    std::unique_ptr<IResponseApdu> r = getData(kChuid);
    ASSERT_EQ(r->getSw(), kOk);
    EXPECT_TRUE(m_stack->isSessionEstablished());
    const Bytes expected = opacitycard::cat({Bytes{0x53, 0x82, 0x01, 0x90}, chuid});
    EXPECT_EQ(dataOf(*r), expected);
    // The object is 404 bytes with its header, before protection is added. One GET RESPONSE
    // returns at most 256, so at least two are needed.
    EXPECT_GE(count(0xC0), 2u);
}

TEST_P(OpacityCardTest, AnIntermediateCvcMustChainToTheSigner)
{
    COpacityCard::Options chained;
    chained.intermediate = true;
    insert(chained);
    m_stack->setTrustStore(writeTrustStore(m_card->getSignerPem()).c_str());
    EXPECT_EQ(verify()->getSw(), kOk);
    EXPECT_TRUE(m_stack->isSessionEstablished());

    // The new insert also creates a new stack, which has no trust store set. The refusal below
    // therefore comes from the forged intermediate signature and not from a signer mismatch.
    TearDown();
    m_card.reset();
    chained.forgeIntermediateSignature = true;
    insert(chained);
    EXPECT_EQ(verify()->getSw(), 0x6982);
    EXPECT_FALSE(m_stack->isSessionEstablished());
    EXPECT_EQ(count(0x20), 0u);
}

} // namespace
