/*
 * Runs the reader adapter against a scripted reader to check the bytes it sends, the way it splits
 * replies into data and status word, its transaction nesting and its reference counts. The command
 * tests queue replies in CRawReader, send a command through the adapter and compare the recorded
 * hex text with the expected exchange. The fixture holds one adapter reference for the length of a
 * test, while the options test gets its adapter from rebind and releases it itself.
 */
#include "FakeReaderLayer.h"

#include "CardModule/COpacityReaderAdapter.h"
#include "objects/CFakeReader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// The wrapped reader: raw exchanges answered from a script.
class CRawReader : public CFakeReader
{
public:
    bool t0 = false;
    unsigned int failure = 0;
    std::deque<std::vector<unsigned char>> replies;
    std::vector<std::string> sent;

    unsigned int transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                              LPDWORD responseLength) override
    {
        // Recorded before the failure check, so sent also lists commands whose exchange failed.
        sent.push_back(hexText(std::vector<unsigned char>(command, command + commandLength)));
        if (failure != 0)
        {
            return failure;
        }
        // With nothing queued the answer is a bare 90 00, so a test scripts only the replies it
        // cares about.
        std::vector<unsigned char> r = replies.empty() ? hexBytes("90 00") : replies.front();
        if (!replies.empty())
        {
            replies.pop_front();
        }
        // responseLength holds the buffer capacity on entry and the reply size on success. A reply
        // that is too long has already left the queue and is not offered again.
        if (r.size() > *responseLength)
        {
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        std::memcpy(response, r.data(), r.size());
        *responseLength = static_cast<DWORD>(r.size());
        return 0;
    }
    DWORD getCardProtocol() override { return t0 ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1; }
};

class ReaderAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_adapter = new COpacityReaderAdapter(m_reader);
        // The adapter lives by its reference count, and this is the reference that TearDown gives
        // back.
        m_adapter->AddRef();
    }
    void TearDown() override
    {
        // A test that drops the last reference itself sets the pointer to null, which keeps this
        // Release off a freed object.
        if (m_adapter != nullptr)
        {
            m_adapter->Release();
        }
    }

    // The adapter works on this very object. TearDown runs before the members are destroyed, so
    // the reader is still there for the last Release.
    CRawReader m_reader;
    COpacityReaderAdapter* m_adapter = nullptr;
};

TEST_F(ReaderAdapterTest, TransactionsReachTheReaderAtTheOutermostLevel)
{
    EXPECT_EQ(m_adapter->beginTransaction(), 0u);
    bool reset = true;
    EXPECT_EQ(m_adapter->beginTransaction(reset), 0u);
    EXPECT_TRUE(reset) << "an inner level leaves the flag alone";
    m_adapter->endTransaction();
    // The inner end only lowers the level. The reader sees one begin and one end for the two
    // nested pairs.
    EXPECT_EQ(m_reader.endCalls(), 0);
    m_adapter->endTransaction();
    EXPECT_EQ(m_reader.beginCalls(), 1);
    EXPECT_EQ(m_reader.endCalls(), 1);
    // Without a transaction open the end still reaches the reader.
    m_adapter->endTransaction();
    EXPECT_EQ(m_reader.endCalls(), 2);
}

TEST_F(ReaderAdapterTest, CommandsTakeTheirNeFromTheLe)
{
    // Each row gives the scripted replies, the exact commands expected and the resulting data and
    // status word. In the T=0 row, 61 04 announces four waiting bytes, which 00 C0 00 00 04
    // fetches. The command asked for Ne 2, so of AA BB CC DD only AA BB is handed on.
    const struct
    {
        const char* name;
        bool t0;
        CAPDUCommand command;
        std::vector<std::string> replies;
        std::vector<std::string> sent;
        const char* data;
        unsigned long sw;
    } cases[] = {
        {"short Le 00 is Ne 256",
         false,
         CAPDUCommand(0x00, 0xB0, 0x00, 0x00, 0, false),
         {"01 02 90 00"},
         {"00 B0 00 00 00"},
         "01 02",
         0x9000},
        {"extended Le 0000 is Ne 65536",
         false,
         CAPDUCommand(0x00, 0xB0, 0x00, 0x00, 0, true),
         {"01 90 00"},
         {"00 B0 00 00 00 00 00"},
         "01",
         0x9000},
        {"case 4 on T=0 goes without Le and is completed",
         true,
         CAPDUCommand(0x00, 0xCB, 0x3F, 0xFF, 3, const_cast<unsigned char*>(hexBytes("5C 01 7E").data()), 2),
         {"61 04", "AA BB CC DD 90 00"},
         {"00 CB 3F FF 03 5C 01 7E", "00 C0 00 00 04"},
         "AA BB",
         0x9000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_reader.t0 = c.t0;
        // The rows share one reader, so the record is emptied here. The reply queue needs no
        // clearing, as a passing row uses up exactly the replies it queued.
        m_reader.sent.clear();
        for (const std::string& r : c.replies)
        {
            m_reader.replies.push_back(hexBytes(r));
        }
        CAPDUCommand command(c.command);
        CAPDUResponse response;
        CAPDUResponse status;
        ASSERT_EQ(m_adapter->transmitAPDU(command, response, status, 0x00, false, false), 0u);
        EXPECT_EQ(m_reader.sent, c.sent);
        EXPECT_EQ(hexText(response.GetVector()), hexText(hexBytes(c.data)));
        EXPECT_EQ(status.GetStatus(), c.sw);
    }
}

TEST_F(ReaderAdapterTest, StatusFormGivesTheStatusWordOnly)
{
    // The three data bytes are dropped and 62 82 remains, which makes the length 2.
    m_reader.replies.push_back(hexBytes("01 02 03 62 82"));
    CAPDUCommand command(0x00, 0xB0, 0x00, 0x00, 0, false);
    CAPDUResponse status;
    ASSERT_EQ(m_adapter->transmitAPDU(command, status, false, false), 0u);
    EXPECT_EQ(status.GetStatus(), 0x6282u);
    EXPECT_EQ(status.GetLength(), 2);
}

TEST_F(ReaderAdapterTest, AReaderFailureLeavesTheResponsesAndClosesTheTransaction)
{
    m_reader.failure = SCARD_E_NO_SMARTCARD;
    CAPDUCommand command(0x00, 0xB0, 0x00, 0x00, 0, false);
    // Recognisable filler: a write to either response on the failing path would change these
    // values.
    unsigned char before[] = {0xEE, 0xEE, 0xEE};
    CAPDUResponse response(0x1234, before, 3);
    CAPDUResponse status(0x5678);
    EXPECT_EQ(m_adapter->transmitAPDU(command, response, status, 0x00, false, false),
              static_cast<unsigned int>(SCARD_E_NO_SMARTCARD));
    EXPECT_EQ(hexText(response.GetVector()), "EE EE EE");
    EXPECT_EQ(status.GetStatus(), 0x5678u);
    // The adapter opens a transaction around the exchange, and it has to be closed on the error
    // path as well, or the card would stay locked to this caller.
    EXPECT_EQ(m_reader.depth(), 0);
    EXPECT_EQ(m_reader.endCalls(), 1);

    // A reply without a status word is a transport failure too.
    m_reader.failure = 0;
    m_reader.replies.push_back(hexBytes("90"));
    EXPECT_EQ(m_adapter->transmitAPDU(command, response, status, 0x00, false, false),
              static_cast<unsigned int>(SCARD_F_COMM_ERROR));
}

TEST_F(ReaderAdapterTest, CountsItsOwnReferencesAndHoldsTheReader)
{
    EXPECT_EQ(m_reader.refCount(), 1);
    EXPECT_EQ(m_adapter->AddRef(), 2);
    // A reference on the adapter is passed on to the reader, so the two counts move together: 1,
    // 2, 1, 0.
    EXPECT_EQ(m_reader.refCount(), 2);
    EXPECT_EQ(m_adapter->Release(), 1);
    EXPECT_EQ(m_adapter->Release(), 0); // freed here; LeakSanitizer sees it otherwise
    m_adapter = nullptr;
    EXPECT_EQ(m_reader.refCount(), 0);
}

TEST_F(ReaderAdapterTest, AProtectedCommandWithoutASessionIsNotSent)
{
    m_adapter->setupSm(0x27);
    m_adapter->enableSm();
    // This reply goes to the key establishment command, so no session comes about. The 6982
    // checked below is therefore produced on the host, not read from the script.
    m_reader.replies.push_back(hexBytes("6A 86"));
    unsigned char pin[] = {'1', '2', '3', '4', '5', '6', 0xFF, 0xFF};
    CAPDUCommand verify(0x00, 0x20, 0x00, 0x80, 8, pin);
    CAPDUResponse response;
    CAPDUResponse status;
    ASSERT_EQ(m_adapter->transmitSecureAPDU(nullptr, verify, response, status, 0x00, 0, 0), 0u);
    EXPECT_EQ(status.GetStatus(), 0x6982u);
    ASSERT_EQ(m_reader.sent.size(), 1u);
    // Five characters cover CLA and INS. 87 is GENERAL AUTHENTICATE, and being the single recorded
    // command it shows that the PIN never left the host.
    EXPECT_EQ(m_reader.sent[0].substr(0, 5), "00 87");
}

// A card without secure messaging: the same command goes out in clear, and
// the reader gets a reply buffer of exactly Ne + 2 bytes.
TEST(ReaderAdapterOptionsTest, ClearOnlyWithAnExactReplyBuffer)
{
    CRawReader reader;
    COpacityReaderAdapter::Options options;
    options.clearOnly = true;
    options.exactReplyBuffer = true;
    IReader* held = nullptr;
    // rebind puts the adapter into held and returns it when it made a new one. Null means that the
    // adapter already in held still serves this reader.
    COpacityReaderAdapter* adapter = COpacityReaderAdapter::rebind(held, &reader, options);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(COpacityReaderAdapter::rebind(held, &reader, options), nullptr) << "same reader, same adapter";
    EXPECT_EQ(held, adapter);
    // With clearOnly the setup is refused, and enableSm after it does not bring protection back:
    // the VERIFY below goes out with no 87 before it.
    EXPECT_NE(adapter->setupSm(0x27), 0u);
    adapter->enableSm();
    reader.replies.push_back(hexBytes("90 00"));
    unsigned char pin[] = {'1', '2', '3', '4', '5', '6', 0xFF, 0xFF};
    CAPDUCommand verify(0x00, 0x20, 0x00, 0x80, 8, pin);
    CAPDUResponse response;
    CAPDUResponse status;
    ASSERT_EQ(adapter->transmitSecureAPDU(nullptr, verify, response, status, 0x00, 0, 0), 0u);
    EXPECT_EQ(status.GetStatus(), 0x9000u);
    ASSERT_EQ(reader.sent.size(), 1u);
    EXPECT_EQ(reader.sent[0], "00 20 00 80 08 31 32 33 34 35 36 FF FF");

    // Le 02: four bytes fit, five do not.
    reader.replies.push_back(hexBytes("01 02 90 00"));
    reader.replies.push_back(hexBytes("01 02 03 90 00"));
    CAPDUCommand read(0x00, 0xB0, 0x00, 0x00, 2, false);
    ASSERT_EQ(adapter->transmitAPDU(read, response, status, 0x00, false, false), 0u);
    EXPECT_EQ(hexText(response.GetVector()), "01 02");
    // Ne 2 plus the status word gives a four byte buffer. CRawReader turns the five byte reply
    // down, and its error code comes back through the adapter unchanged.
    EXPECT_EQ(adapter->transmitAPDU(read, response, status, 0x00, false, false),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    // Gives back the reference held in held while the local reader still exists.
    held->Release();
}

} // namespace
