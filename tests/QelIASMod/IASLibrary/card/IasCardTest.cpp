// IAS-ECC secure messaging end to end: the module's reader adapter over the
// engine's PC/SC reader against the virtual IAS-ECC card through the private
// pcscd.
#include "../IasTestSettings.h"
#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "cards/ias/CIasCard.h"

#include "IASLibrary/CIASReaderAdapter.h"
#include "Reader/CPCSCReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"

#include <gtest/gtest.h>

#include <memory>

using iascard::Bytes;
using iascard::CIasCard;

namespace
{

// Runs the adapter's secure messaging against a virtual card and compares both ends: the stack's
// keys, counter and results with what the card holds and has received. insert() builds the chain
// in a fixed order of settings, card, powered reader, adapter and set-up. Set-up picks the method,
// and the first secure command opens the session. Tests then plant faults on the card to see
// whether the adapter recovers or gives up. Card state is accessed under the card's mutex, in
// scopes that end before the next command is sent.
const char* const kTransportKey = "0123456789ABCDEFFEDCBA9876543210";

// The parameter is true for Diffie-Hellman and false for mutual authentication; it decides whether
// the card gets a DH file.
class IasCardTest : public ::testing::TestWithParam<bool>
{
protected:
    bool useDh() const { return GetParam(); }

    void insert(CIasCard::Options options, const char* transportKey = kTransportKey)
    {
        // Comes first because set-up takes the transport key from these settings.
        ASSERT_TRUE(loadIasSettings(transportKey));
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        m_card = std::make_unique<CIasCard>(options);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        // Reference-counted, so it is held by a plain pointer and let go with Release in TearDown.
        m_reader = new CPCSCReader();
        m_reader->setName(m_sandbox->getReaderName(0).c_str());
        ASSERT_EQ(m_reader->open(SCARD_SHARE_SHARED), 0u);
        ASSERT_EQ(m_reader->powerOn(), 0u);
        m_adapter = std::make_unique<CIASReaderAdapter>(m_reader);
        Bytes aid = CIasCard::AID;
        // Reads the card's files and chooses a method; no session is open yet when this returns.
        ASSERT_EQ(m_adapter->setupSm(aid.data(), static_cast<unsigned int>(aid.size())), 0u);
    }
    CIasCard::Options options() const
    {
        CIasCard::Options o;
        o.withDhFile = useDh();
        return o;
    }
    void TearDown() override
    {
        // The adapter goes before the reader it wraps, and the card is taken out last. m_reader is
        // still null when insert() stopped early.
        m_adapter.reset();
        if (m_reader != nullptr)
            m_reader->Release();
        m_inserted.reset();
    }

    // READ BINARY of EF.SN.ICC by its short identifier.
    unsigned int readSerial(Bytes& data, unsigned long& sw, bool secure = true)
    {
        // P1 9C is 80 + 1C: the top bit marks a short file identifier, here 1C, and P2 is then the
        // offset. Le 0 asks for up to 256 bytes.
        CAPDUCommand read(0x00, 0xB0, 0x9C, 0x00, 0, false);
        CAPDUResponse response, status;
        const unsigned int rc = secure
                                    ? m_adapter->transmitSecureAPDU(nullptr, read, response, status, 0, 0, 0)
                                    : m_adapter->transmitAPDU(read, response, status, 0, false, false);
        // Filled in on failure too, so a caller can check that a refused read left no data.
        data.assign(response.GetLPBYTE(), response.GetLPBYTE() + response.GetLength());
        sw = status.GetStatus();
        return rc;
    }
    // Tag 5A, length 0A and the default serial number, which the cards in these tests keep.
    Bytes serialFile() const { return iascard::cat({Bytes{0x5A, 0x0A}, CIasCard::Options().serial}); }
    CIasStack& stack() { return m_adapter->getStack(); }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    // Declared before m_inserted, so the connection made from this card is destroyed before the
    // card.
    std::unique_ptr<CIasCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    CPCSCReader* m_reader = nullptr;
    std::unique_ptr<CIASReaderAdapter> m_adapter;
};

TEST_P(IasCardTest, EstablishesASessionWithTheCardsKeys)
{
    insert(options());
    EXPECT_EQ(stack().getMethod(), useDh() ? CIasStack::METHOD_DH : CIasStack::METHOD_MUTUAL_AUTH);
    Bytes data;
    unsigned long sw = 0;
    // Opens the session and then sends the wrapped READ BINARY, all within one call.
    ASSERT_EQ(readSerial(data, sw), 0u);
    EXPECT_EQ(sw, 0x9000u);
    EXPECT_EQ(data, serialFile());
    ASSERT_TRUE(stack().isSessionEstablished());
    EXPECT_EQ(stack().getChunkSize(), CIasStack::SM_CHUNK);
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        const iascard::CIasSecureMessaging& sm = m_card->getSm();
        ASSERT_TRUE(sm.isOpen());
        EXPECT_EQ(sm.getMethod(), useDh() ? iascard::CIasSecureMessaging::Method::DiffieHellman
                                          : iascard::CIasSecureMessaging::Method::MutualAuthentication);
        // Equal keys show that both ends derived the same ones; the equal counters below show that
        // both stepped alike over one command and its answer.
        EXPECT_EQ(Bytes(stack().getSessionEncKey(), stack().getSessionEncKey() + 16), sm.getEncKey());
        EXPECT_EQ(Bytes(stack().getSessionMacKey(), stack().getSessionMacKey() + 16), sm.getMacKey());
        EXPECT_EQ(Bytes(stack().getSsc(), stack().getSsc() + 8), sm.getSsc());
        // The commands that opened the session are not counted, just the READ BINARY.
        EXPECT_EQ(sm.getProtectedCommands(), 1u);
    }
    // Once a session exists every command is wrapped, also without the flag.
    ASSERT_EQ(readSerial(data, sw, false), 0u);
    EXPECT_EQ(data, serialFile());
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    // One more protected command and still one establishment: the open session was used again.
    EXPECT_EQ(m_card->getSm().getProtectedCommands(), 2u);
    EXPECT_EQ(m_card->getSm().getEstablishments(), 1u);
}

TEST_P(IasCardTest, A6988GivesOneNewSessionAndOneResend)
{
    insert(options());
    Bytes data;
    unsigned long sw = 0;
    ASSERT_EQ(readSerial(data, sw), 0u);
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        // The number of protected commands that the card will answer with 6988.
        m_card->getSm().getFaults().sm6988 = 1;
    }
    ASSERT_EQ(readSerial(data, sw), 0u);
    EXPECT_EQ(sw, 0x9000u);
    EXPECT_EQ(data, serialFile());
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        EXPECT_EQ(m_card->getSm().getEstablishments(), 2u);
        // The first read, the refused one and its resend: 1 + 1 + 1 = 3.
        EXPECT_EQ(m_card->getSm().getProtectedCommands(), 3u);
        // Twice in a row: the second answer is returned as it came.
        m_card->getSm().getFaults().sm6988 = 2;
    }
    ASSERT_EQ(readSerial(data, sw), 0u);
    // The call itself succeeds, because the exchange worked; 6988 is the card's own answer, handed
    // to the caller.
    EXPECT_EQ(sw, 0x6988u);
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    EXPECT_EQ(m_card->getSm().getEstablishments(), 3u);
    // Both refused sends count, 3 + 2 = 5, but only one new session was opened, 2 + 1 = 3. The
    // limit of one retry keeps a card that goes on refusing from causing an endless loop.
    EXPECT_EQ(m_card->getSm().getProtectedCommands(), 5u);
}

TEST_P(IasCardTest, AWrongAnswerMacIsALostSession)
{
    insert(options());
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        // The card takes the command but puts a wrong MAC on its answer. Unwrapping turns that
        // into 6988, so the recovery is the same as for a 6988 sent by the card.
        m_card->getSm().getFaults().corruptResponseMacs = 1;
    }
    Bytes data;
    unsigned long sw = 0;
    ASSERT_EQ(readSerial(data, sw), 0u);
    EXPECT_EQ(sw, 0x9000u);
    EXPECT_EQ(data, serialFile());
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    EXPECT_EQ(m_card->getSm().getEstablishments(), 2u);
    // The READ BINARY ran twice on the card, once in each session. A command resent this way may
    // already have been carried out.
    EXPECT_EQ(m_card->getSm().getProtectedCommands(), 2u);
}

TEST_P(IasCardTest, LongDataGoesInWrappedPartsOf231Bytes)
{
    insert(options());
    // 500 bytes make three parts: 231 + 231 + 38.
    Bytes content(500);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<unsigned char>(i * 13 + 5);
    // UPDATE BINARY of the EF with short identifier 05.
    CAPDUCommand update(0x00, 0xD6, 0x85, 0x00, static_cast<unsigned int>(content.size()), content.data());
    CAPDUResponse response, status;
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        // Drops the commands recorded during set-up.
        m_card->clearReceived();
    }
    ASSERT_EQ(m_adapter->transmitSecureAPDU(nullptr, update, response, status, 0, 0, 0), 0u);
    EXPECT_EQ(status.GetStatus(), 0x9000u);
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        std::vector<std::uint8_t> classes;
        // Opening the session happens inside the same call and is recorded too, so the parts are
        // picked out by INS.
        for (const CIasCard::Received& r : m_card->getReceived())
            if (r.ins == 0xD6)
                classes.push_back(r.cla);
        // 0C marks secure messaging and 10 says that more parts follow, so the last part alone has
        // the 10 bit clear.
        EXPECT_EQ(classes, (std::vector<std::uint8_t>{0x1C, 0x1C, 0x0C}));
    }
    // Read back at offset 231 (the second part): 231 bytes are the most one wrapped answer carries.
    CAPDUCommand read(0x00, 0xB0, 0x00, 0xE7, 231, false);
    // The read has the top bit of P1 clear, so 00 E7 is an offset (231) into the current file, and
    // D0 05 has to be selected before it is sent.
    unsigned char fid[2] = {0xD0, 0x05};
    CAPDUCommand select(0x00, 0xA4, 0x02, 0x0C, 2, fid);
    ASSERT_EQ(m_adapter->transmitSecureAPDU(nullptr, select, response, status, 0, 0, 0), 0u);
    ASSERT_EQ(status.GetStatus(), 0x9000u);
    // The wrapped answer is 236 bytes of cryptogram object, 4 of status and 10 of MAC, 250 in all.
    // One more data byte would add a padding block and give 258, over the 256 of a short answer.
    ASSERT_EQ(m_adapter->transmitSecureAPDU(nullptr, read, response, status, 0, 0, 0), 0u);
    EXPECT_EQ(status.GetStatus(), 0x9000u);
    EXPECT_EQ(Bytes(response.GetLPBYTE(), response.GetLPBYTE() + response.GetLength()),
              Bytes(content.begin() + 231, content.begin() + 462));
}

TEST_P(IasCardTest, ASelectAnswered6E00GoesInPlainThenInANewSession)
{
    insert(options());
    Bytes data;
    unsigned long sw = 0;
    // Opens a session first, so that the SELECT starts out wrapped.
    ASSERT_EQ(readSerial(data, sw), 0u);
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        m_card->getSm().getFaults().select6E00 = 1;
        m_card->clearReceived();
    }
    unsigned char fid[2] = {0xD0, 0x05};
    CAPDUCommand select(0x00, 0xA4, 0x02, 0x0C, 2, fid);
    CAPDUResponse response, status;
    ASSERT_EQ(m_adapter->transmitSecureAPDU(nullptr, select, response, status, 0, 0, 0), 0u);
    EXPECT_EQ(status.GetStatus(), 0x9000u);
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    std::vector<std::uint8_t> classes;
    for (const CIasCard::Received& r : m_card->getReceived())
        if (r.ins == 0xA4)
            classes.push_back(r.cla);
    // The wrapped SELECT is refused with 6E00, the plain one follows, and then it is sent again
    // wrapped. The status checked above belongs to the whole sequence, so the caller sees nothing
    // of the 6E00.
    EXPECT_EQ(classes, (std::vector<std::uint8_t>{0x0C, 0x00, 0x0C}));
    // One session from the first read, one opened after the 6E00.
    EXPECT_EQ(m_card->getSm().getEstablishments(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Methods, IasCardTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return std::string(info.param ? "DiffieHellman" : "MutualAuthentication"); });

// These tests run without a parameter, and GetParam() aborts in that case. They fill in the card
// options themselves and must not call useDh() or options().
class IasCardRefusalTest : public IasCardTest
{
};

struct Refusal
{
    const char* name;
    bool dh;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*fault)(iascard::CIasSecureMessaging::Faults&);
};

TEST_F(IasCardRefusalTest, TheCardsFaultsGiveNoSession)
{
    const Refusal refusals[] = {
        {"DhValueOutsideSubgroup", true,
         [](iascard::CIasSecureMessaging::Faults& f) { f.dhValueOutsideSubgroup = true; }},
        {"WrongEcho", false, [](iascard::CIasSecureMessaging::Faults& f) { f.wrongEcho = true; }},
        {"WrongTokenMac", false, [](iascard::CIasSecureMessaging::Faults& f) { f.wrongTokenMac = true; }},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.name);
        CIasCard::Options o;
        o.withDhFile = r.dh;
        // The first row builds everything through insert(). Later rows keep the reader, since
        // another insert() would overwrite m_reader without releasing it.
        if (!m_inserted)
        {
            insert(o);
            // A failed assertion or a skip inside insert() returns from insert() alone, so the
            // test has to stop here itself.
            if (HasFatalFailure() || IsSkipped())
                return;
        }
        else
        {
            // Same reader, a new card.
            m_adapter.reset();
            // The connection goes before the card it was made from is replaced in the next step.
            m_inserted.reset();
            m_card = std::make_unique<CIasCard>(o);
            m_inserted = m_sandbox->insertCard(0, *m_card);
            ASSERT_TRUE(m_inserted);
            m_reader->powerOn();
            // A new adapter brings a new stack, so the method chosen for the previous card does
            // not linger.
            m_adapter = std::make_unique<CIASReaderAdapter>(m_reader);
            Bytes aid = CIasCard::AID;
            ASSERT_EQ(m_adapter->setupSm(aid.data(), static_cast<unsigned int>(aid.size())), 0u);
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
            // Set after set-up, which does not authenticate; the first secure command is the one
            // that meets the fault.
            r.fault(m_card->getSm().getFaults());
        }
        Bytes data;
        unsigned long sw = 0;
        // Unlike a 6988 answered by the card, where the call returns 0, a session that cannot be
        // opened is an error of the call, with 6988 as the status beside it.
        EXPECT_EQ(readSerial(data, sw), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
        EXPECT_EQ(sw, 0x6988u);
        EXPECT_TRUE(data.empty());
        EXPECT_FALSE(stack().isSessionEstablished());
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        // The READ BINARY was held back and did not go out in wrapped form.
        EXPECT_EQ(m_card->getSm().getProtectedCommands(), 0u);
    }
}

TEST_F(IasCardRefusalTest, WithoutTransportKeyNoMutualAuthentication)
{
    CIasCard::Options o;
    o.withDhFile = false;
    // With neither a DH file nor a transport key, both methods are ruled out, and set-up still
    // succeeds.
    insert(o, "");
    EXPECT_EQ(stack().getMethod(), CIasStack::METHOD_NONE);
    Bytes data;
    unsigned long sw = 0;
    // Nothing to establish: the command goes in plain.
    ASSERT_EQ(readSerial(data, sw), 0u);
    EXPECT_EQ(data, serialFile());
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    EXPECT_EQ(m_card->getSm().getProtectedCommands(), 0u);
    // No device authentication was tried.
    for (const CIasCard::Received& r : m_card->getReceived())
    {
        // 22 is MANAGE SECURITY ENVIRONMENT and 82 is EXTERNAL or MUTUAL AUTHENTICATE, the
        // commands that would begin and carry out an authentication.
        EXPECT_NE(r.ins, 0x22);
        EXPECT_NE(r.ins, 0x82);
    }
}

} // namespace
