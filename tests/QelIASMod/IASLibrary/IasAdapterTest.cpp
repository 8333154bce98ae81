// The IAS-ECC reader adapter and the stack's set-up over a scripted reader.
#include "FakeReaderLayer.h"
#include "IasTestSettings.h"
#include "cards/ias/CIasCard.h"
#include "cards/ias/IasCardCrypto.h"
#include "objects/CFakeReader.h"

#include "IASLibrary/CIASReaderAdapter.h"
#include "IASLibrary/CIasStack.h"
#include "IASLibrary/CSelectByFidReturningFcpCApdu.h"
#include "IASLibrary/CSelectByNameCApdu.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Checks the bytes that reach a scripted reader when commands pass through the adapter, and the
// protection method the stack picks from a card's files. CRawReader sits beneath the adapter,
// records each exchange and plays back queued replies, while the table test puts a CIasStack
// directly on a FakeReaderLayer. Replies are used up in order, so a script lists them in the order
// in which set-up and session opening ask for them. Settings are loaded before set-up, because the
// transport key decides whether the key file is read.
const char* const kTransportKey = "0123456789ABCDEFFEDCBA9876543210";

// The wrapped reader: raw exchanges answered from a script.
class CRawReader : public CFakeReader
{
public:
    bool t0 = false;
    // A non-zero value is returned from every exchange until it is cleared, and the queued replies
    // stay untouched meanwhile.
    unsigned int failure = 0;
    std::deque<std::vector<unsigned char>> replies;
    std::vector<std::string> sent;
    // The response room offered on entry, taken before transmitData overwrites the length with the
    // size of the reply.
    std::vector<DWORD> capacities;

    // Records before it fails, so a test can still see a command whose exchange went wrong.
    unsigned int transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                              LPDWORD responseLength) override
    {
        sent.push_back(hexText(std::vector<unsigned char>(command, command + commandLength)));
        capacities.push_back(*responseLength);
        if (failure != 0)
            return failure;
        // An empty script answers 90 00, so a test queues a reply where the data or the status
        // matters.
        std::vector<unsigned char> r = replies.empty() ? hexBytes("90 00") : replies.front();
        if (!replies.empty())
            replies.pop_front();
        // The reply has already left the queue here, so an exchange refused for lack of room still
        // uses it up.
        if (r.size() > *responseLength)
            return SCARD_E_INSUFFICIENT_BUFFER;
        std::memcpy(response, r.data(), r.size());
        *responseLength = static_cast<DWORD>(r.size());
        return 0;
    }
    DWORD getCardProtocol() override { return t0 ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1; }
};

std::vector<unsigned char> withSw(const iascard::Bytes& data, const char* sw)
{
    std::vector<unsigned char> out(data);
    const std::vector<unsigned char> s = hexBytes(sw);
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

class IasAdapterTest : public ::testing::Test
{
protected:
    // Declared ahead of the adapter, which is given its address: members are destroyed in reverse
    // order, so the reader outlives the adapter.
    CRawReader m_reader;
    CIASReaderAdapter m_adapter{&m_reader};
};

TEST_F(IasAdapterTest, NestedTransactionsReachTheReaderOnce)
{
    EXPECT_EQ(m_adapter.beginTransaction(), 0u);
    bool reset = true;
    EXPECT_EQ(m_adapter.beginTransaction(reset), 0u);
    EXPECT_TRUE(reset); // an inner level leaves the flag alone
    EXPECT_EQ(m_adapter.endTransaction(), 0u);
    // The first end takes the depth from 2 to 1 and stays inside the adapter; the second takes it
    // to 0 and is passed on.
    EXPECT_EQ(m_reader.endCalls(), 0);
    EXPECT_EQ(m_adapter.endTransaction(), 0u);
    EXPECT_EQ(m_reader.beginCalls(), 1);
    EXPECT_EQ(m_reader.endCalls(), 1);
    // An end at depth 0 is forwarded.
    m_adapter.endTransaction();
    EXPECT_EQ(m_reader.endCalls(), 2);
    // Reference counting is the wrapped reader's.
    const long before = m_reader.refCount();
    m_adapter.AddRef();
    EXPECT_EQ(m_reader.refCount(), before + 1);
    m_adapter.Release();
    EXPECT_EQ(m_reader.refCount(), before);
}

TEST_F(IasAdapterTest, CommandsAsTheReaderSeesThem)
{
    const unsigned char aid[7] = {0xA0, 0x00, 0x00, 0x00, 0x77, 0x01, 0x02};
    // The caller owns the response that transmit returns; here the command sent is what counts.
    delete m_adapter.transmit(CSelectByNameCApdu(aid, 7));
    EXPECT_EQ(m_reader.sent.back(), "00 A4 04 0C 07 A0 00 00 00 77 01 02");
    // P2 0C asks for no data, so the room offered is for the two status bytes alone.
    EXPECT_EQ(m_reader.capacities.back(), 2u);
    delete m_adapter.transmit(CSelectByFidReturningFcpCApdu(0x5032, 40));
    // The length 40 goes out as Le 28, and the file identifier goes high byte first.
    EXPECT_EQ(m_reader.sent.back(), "00 A4 02 04 02 50 32 28");

    // Case 2 with Le 0: Ne 256, and 65536 when extended.
    CAPDUResponse data, status;
    CAPDUCommand read(0x00, 0xB0, 0x00, 0x00, 0, false);
    m_reader.replies.push_back(hexBytes("01 02 03 90 00"));
    EXPECT_EQ(m_adapter.transmitAPDU(read, data, status, 0, false, false), 0u);
    EXPECT_EQ(m_reader.sent.back(), "00 B0 00 00 00");
    // The room is Ne plus the status word: 256 + 2 = 258.
    EXPECT_EQ(m_reader.capacities.back(), 258u);
    // The five reply bytes are split: three go to data, the last two to status.
    EXPECT_EQ(data.GetLength(), 3);
    EXPECT_EQ(status.GetStatus(), 0x9000u);

    // The status-only form drops the data.
    CAPDUResponse only;
    m_reader.replies.push_back(hexBytes("01 02 03 90 00"));
    EXPECT_EQ(m_adapter.transmitAPDU(read, only, false, false), 0u);
    EXPECT_EQ(only.GetLength(), 2);
    EXPECT_EQ(only.GetStatus(), 0x9000u);

    // Under T=0 a case 4 command goes without its Le.
    m_reader.t0 = true;
    const unsigned char body[2] = {0x11, 0x22};
    CAPDUCommand case4(0x00, 0x88, 0x00, 0x00, 2, const_cast<unsigned char*>(body), 16);
    m_reader.replies.push_back(hexBytes("90 00"));
    EXPECT_EQ(m_adapter.transmitAPDU(case4, data, status, 0, false, false), 0u);
    // A T=0 header has a single length byte, taken here by Lc 02, so the Le of 16 has no place in
    // the command.
    EXPECT_EQ(m_reader.sent.back(), "00 88 00 00 02 11 22");
}

TEST_F(IasAdapterTest, ReaderFailuresComeBackAsTheirStatus)
{
    CAPDUResponse data, status;
    CAPDUCommand read(0x00, 0xB0, 0x00, 0x00, 0, false);
    m_reader.failure = SCARD_W_REMOVED_CARD;
    EXPECT_EQ(m_adapter.transmitAPDU(read, data, status, 0, false, false),
              static_cast<unsigned int>(SCARD_W_REMOVED_CARD));
    m_reader.failure = 0;
    // One byte cannot hold a status word, so this is a communication error although the reader
    // itself reported success.
    m_reader.replies.push_back(hexBytes("90"));
    EXPECT_EQ(m_adapter.transmitAPDU(read, data, status, 0, false, false),
              static_cast<unsigned int>(SCARD_F_COMM_ERROR));
    EXPECT_EQ(m_reader.depth(), 0);
}

TEST_F(IasAdapterTest, FailedEstablishmentIsAnErrorWith6988)
{
    // With no transport key the key file is out of the question, so the method can come from EF.DH
    // alone.
    ASSERT_TRUE(loadIasSettings(""));
    const iascard::Bytes dh = iascard::CIasCard::dhFile(iascard::CIasSecureMessaging::defaultGroup());
    m_reader.replies.push_back(hexBytes("90 00"));                                             // SELECT
    m_reader.replies.push_back(hexBytes("5A 0A 01 02 03 04 05 06 07 08 09 10 90 00"));         // EF.SN.ICC
    m_reader.replies.push_back(withSw(iascard::Bytes(dh.begin(), dh.begin() + 256), "90 00")); // EF.DH
    // 62 82 says that the file ended before Ne bytes were read, which finishes the reading.
    m_reader.replies.push_back(withSw(iascard::Bytes(dh.begin() + 256, dh.end()), "62 82"));
    unsigned char aid[2] = {0xE8, 0x28};
    EXPECT_EQ(m_adapter.setupSm(aid, 2), 0u);
    EXPECT_EQ(m_adapter.getStack().getMethod(), CIasStack::METHOD_DH);
    // The second part starts at offset 256, which is 01 00 in P1 and P2.
    EXPECT_EQ(m_reader.sent[3], "00 B0 01 00 00");

    // Set-up chose a method but opened no session. The first secure command does that, so this
    // reply meets the MSE SET and not the VERIFY.
    m_reader.replies.push_back(hexBytes("6A 80")); // MSE SET refused
    CAPDUResponse data, status;
    // Old contents are planted to show that a failure overwrites both outputs: the 4 data bytes
    // must go, and 9000 must not survive as a false success.
    data.SetLength(4);
    status.SetLength(2);
    status.SetStatus(0x9000);
    const unsigned char pin[4] = {'1', '2', '3', '4'};
    CAPDUCommand verify(0x00, 0x20, 0x00, 0x01, 4, const_cast<unsigned char*>(pin), 0);
    EXPECT_EQ(m_adapter.transmitSecureAPDU(nullptr, verify, data, status, 0, 0, 0),
              static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    EXPECT_EQ(status.GetStatus(), 0x6988u);
    EXPECT_EQ(data.GetLength(), 0);
    EXPECT_FALSE(m_adapter.getStack().isSessionEstablished());
    // The VERIFY never went out.
    EXPECT_EQ(m_reader.sent.back().substr(0, 5), "00 22");
    EXPECT_EQ(m_reader.depth(), 0);
}

// One set-up run: the replies in the order they are asked for, then the expected outcome. The
// method is 1 when EF.DH is used, 2 for the key file and 0 when neither can be used.
struct SetupCase
{
    const char* name;
    const char* transportKey;
    std::vector<std::vector<unsigned char>> replies;
    uint32_t result;
    uint32_t method;
    // Shows how far set-up went; a refused serial number stops it after 1 command.
    size_t commands;
};

TEST(IasStackSetupTest, SetupTable)
{
    const std::vector<unsigned char> sn = hexBytes("5A 0A 01 02 03 04 05 06 07 08 09 10 90 00");
    const std::vector<unsigned char> keyFile(34, 0x11);
    // Two sizes around the limit: 32 bytes are accepted as a key file, while 33 leave the method
    // at 0 without making set-up fail.
    std::vector<unsigned char> keyFile32 = withSw(iascard::Bytes(32, 0x11), "90 00");
    std::vector<unsigned char> keyFile33 = withSw(iascard::Bytes(33, 0x11), "90 00");
    const iascard::Bytes dhBytes = iascard::CIasCard::dhFile(iascard::CIasSecureMessaging::defaultGroup());
    iascard::CIasSecureMessaging::Group small = iascard::CIasSecureMessaging::defaultGroup();
    small.q = iascard::fromHex("0B"); // does not divide p - 1, and far too short
    const iascard::Bytes smallDh = iascard::CIasCard::dhFile(small);
    // A bad serial number is fatal, an unusable key source is not. In DhWinsOverKeyFile the second
    // part ends in 90 00 instead of 62 82, so one more read follows and 6B 00 ends it: 1 for the
    // serial number, 2 for the key file and 3 for EF.DH make 6. NoTransportKey leaves out the two
    // key file commands, 4 - 2 = 2. WeakGroupRefused falls back to the key file, method 2.
    const SetupCase cases[] = {
        {"SerialTagWrong",
         kTransportKey,
         {hexBytes("5A 0B 01 02 03 04 05 06 07 08 09 10 90 00")},
         0xFFFFFFFF,
         0,
         1},
        {"SerialMissing", kTransportKey, {hexBytes("6A 82")}, 0xFFFFFFFF, 0, 1},
        {"KeyFile32", kTransportKey, {sn, hexBytes("90 00"), keyFile32, hexBytes("6A 82")}, 0, 2, 4},
        {"KeyFile33", kTransportKey, {sn, hexBytes("90 00"), keyFile33, hexBytes("6A 82")}, 0, 0, 4},
        {"NoTransportKey", "", {sn, hexBytes("6A 82")}, 0, 0, 2},
        {"DhWinsOverKeyFile",
         kTransportKey,
         {sn, hexBytes("90 00"), keyFile32,
          withSw(iascard::Bytes(dhBytes.begin(), dhBytes.begin() + 256), "90 00"),
          withSw(iascard::Bytes(dhBytes.begin() + 256, dhBytes.end()), "90 00"), hexBytes("6B 00")},
         0,
         1,
         6},
        {"WeakGroupRefused",
         kTransportKey,
         {sn, hexBytes("90 00"), keyFile32, withSw(smallDh, "62 82")},
         0,
         2,
         4},
    };
    for (const SetupCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Loaded again for each row because the transport key differs; a failed load ends the
        // whole table.
        ASSERT_TRUE(loadIasSettings(c.transportKey));
        FakeReaderLayer layer;
        for (const auto& r : c.replies)
            layer.answers.push_back(r);
        // A new layer and stack for each row keep the method and the command count from carrying
        // over.
        CIasStack stack(layer);
        EXPECT_EQ(stack.setupSm(), c.result);
        EXPECT_EQ(stack.getMethod(), c.method);
        EXPECT_EQ(layer.sent.size(), c.commands);
    }
}

} // namespace
