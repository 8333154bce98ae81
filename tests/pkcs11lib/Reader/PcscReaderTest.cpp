// The PC/SC reader over a scripted SCard* table: transactions, resets,
// repairs of a stopped service, and what the trace shows.
#include <gtest/gtest.h>

#include <string>

#include "Reader/CPCSCReader.h"
#include "ReaderTestSupport.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/WinTypes.h"

namespace
{

// Drives the real reader class against a fake SCard* table. A test queues return codes for single
// calls, and a call whose queue is empty succeeds. The test then compares what the reader returns
// with the counters the fake kept, so both the result and the number of service calls are pinned
// down. Codes meant for powering on are queued before the reader connects, the rest after it. The
// trace tests add a capturing logger to the same setup, send commands through the reader and
// search the logged text for what must and must not appear.
const char* const kReader = "Velka Test Reader 00 00";

// pcsc-lite's codes seen through a 32-bit signed value, as a service that
// returns them sign-extended would give them.
LONG signExtended(LONG code)
{
    // Where LONG has 64 bits, 0x80100068 becomes 0xFFFFFFFF80100068; where it has 32 bits, the
    // value stays the same. A reader that compares the full width would miss the widened form.
    return static_cast<LONG>(static_cast<int32_t>(static_cast<uint32_t>(code)));
}

// Narrows a code to the 32 bits the reader's methods return, so a plain and a sign-extended code
// give the same expected value.
unsigned int u(LONG code)
{
    return static_cast<unsigned int>(code);
}

// Each test starts with a fresh fake. A test that loops over several codes calls install() again
// in each pass and reassigns m_fake, because the exact call counts it expects hold only when
// counting starts from zero.
class PcscReaderTest : public ::testing::Test
{
protected:
    void SetUp() override { m_fake = &FakePcsc::install(); }
    void TearDown() override { FakePcsc::uninstall(); }

    // Opened and connected, the way the engine leaves a reader.
    CPCSCReader* connected()
    {
        // The caller owns the returned reader and must call Release() on it. The checks below are
        // EXPECT and not ASSERT because a fatal assertion needs a function that returns void, so a
        // failed setup step doesn't stop the test.
        CPCSCReader* reader = new CPCSCReader();
        reader->setName(kReader);
        EXPECT_EQ(reader->open(SCARD_SHARE_SHARED), 0u);
        EXPECT_EQ(reader->powerOn(), 0u);
        EXPECT_TRUE(reader->isConnect());
        return reader;
    }

    FakePcsc* m_fake = nullptr;
};

TEST_F(PcscReaderTest, PowerOnConnectsAndReadsAtrAndProtocol)
{
    // Has to be set before connected(), since the reader picks up the protocol while powering on.
    m_fake->protocol = SCARD_PROTOCOL_T0;
    CPCSCReader* reader = connected();
    T_ATR atr;
    ASSERT_EQ(reader->getATR(atr), m_fake->atr.size());
    EXPECT_EQ(Bytes(atr.bAtr, atr.bAtr + atr.dwAtrLen), m_fake->atr);
    EXPECT_EQ(reader->getCardProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T0));
    EXPECT_NE(reader->getCardHandle(), 0);
    EXPECT_EQ(m_fake->connectCalls, 1);
    // This drops the last reference, which disconnects the card and releases the context, once
    // each.
    reader->Release();
    EXPECT_EQ(m_fake->disconnectCalls, 1);
    EXPECT_EQ(m_fake->releaseCalls, 1);
}

TEST_F(PcscReaderTest, NestedTransactionsMakeOnePcscTransaction)
{
    CPCSCReader* reader = connected();
    EXPECT_EQ(reader->beginTransaction(), 0u);
    // Starts as true so that the check below proves the call writes false, rather than leaving the
    // variable alone.
    bool reset = true;
    EXPECT_EQ(reader->beginTransaction(reset), 0u);
    EXPECT_FALSE(reset);
    EXPECT_EQ(reader->getTransactionCount(), 2);
    // The inner begin only raises the reader's own count to 2; the service sees one transaction.
    EXPECT_EQ(m_fake->beginCalls, 1);
    EXPECT_EQ(reader->endTransaction(), 0u);
    // The first end lowers the count from 2 to 1 without calling the service. Only the end that
    // brings it to 0 does.
    EXPECT_EQ(m_fake->endCalls, 0);
    EXPECT_EQ(reader->endTransaction(), 0u);
    EXPECT_EQ(m_fake->endCalls, 1);
    // One too many: only logged.
    EXPECT_EQ(reader->endTransaction(), 0u);
    EXPECT_EQ(m_fake->endCalls, 1);
    EXPECT_EQ(reader->getTransactionCount(), 0);
    reader->Release();
}

TEST_F(PcscReaderTest, ResetCardIsReportedAfterAReconnect)
{
    // The same code in its plain and its sign-extended form must take the same path.
    for (LONG code : {static_cast<LONG>(SCARD_W_RESET_CARD), signExtended(SCARD_W_RESET_CARD)})
    {
        SCOPED_TRACE(code);
        m_fake = &FakePcsc::install();
        CPCSCReader* reader = connected();
        // Only the first begin fails. The reader reconnects and begins again, and that second call
        // finds the queue empty and succeeds, which makes two begin calls for a transaction count
        // of 1.
        m_fake->begin.push_back(code);
        bool reset = false;
        EXPECT_EQ(reader->beginTransaction(reset), 0u);
        EXPECT_TRUE(reset);
        EXPECT_EQ(m_fake->beginCalls, 2);
        // Fatal on a wrong size, because the next line reads element 0.
        ASSERT_EQ(m_fake->reconnectDispositions.size(), 1u);
        // The reconnect leaves the card as it is; another disposition could reset it a second
        // time.
        EXPECT_EQ(m_fake->reconnectDispositions[0], static_cast<DWORD>(SCARD_LEAVE_CARD));
        EXPECT_EQ(reader->getTransactionCount(), 1);
        reader->endTransaction();
        reader->Release();
    }
}

TEST_F(PcscReaderTest, ResetCardWithAFailedReconnectIsReturned)
{
    CPCSCReader* reader = connected();
    m_fake->begin.push_back(SCARD_W_RESET_CARD);
    m_fake->reconnect.push_back(SCARD_E_NO_SMARTCARD);
    bool reset = false;
    // The caller gets the code of the failed begin, not the reconnect's SCARD_E_NO_SMARTCARD. The
    // reset flag is still set, and the count stays 0, so no endTransaction() is owed.
    EXPECT_EQ(reader->beginTransaction(reset), u(SCARD_W_RESET_CARD));
    EXPECT_TRUE(reset);
    EXPECT_EQ(reader->getTransactionCount(), 0);
    reader->Release();
}

TEST_F(PcscReaderTest, TransmitFailureClosesTheReader)
{
    CPCSCReader* reader = connected();
    reader->beginTransaction();
    // Fails while a transaction is open, so closing has to undo all three layers: end the
    // transaction, disconnect the card and release the context. The counters below expect one call
    // for each, without the test calling endTransaction().
    m_fake->transmit.push_back(SCARD_W_REMOVED_CARD);
    CAPDUCommand select(0x00, 0xA4, 0x00, 0x0C, 2, hex("3F 00").data());
    CAPDUResponse status;
    EXPECT_EQ(reader->transmitAPDU(select, status, false, true), u(SCARD_W_REMOVED_CARD));
    EXPECT_EQ(reader->getState(), CReader::READER_CLOSED);
    EXPECT_EQ(reader->getCardContext(), 0);
    EXPECT_EQ(reader->getCardHandle(), 0);
    EXPECT_EQ(m_fake->releaseCalls, 1);
    EXPECT_EQ(m_fake->disconnectCalls, 1);
    EXPECT_EQ(m_fake->endCalls, 1);
    // Until powered again the reader has no card.
    EXPECT_EQ(reader->transmitAPDU(select, status, false, true), u(SCARD_E_NO_SMARTCARD));
    // Still 1: the second command was refused by the reader itself and never reached the service.
    EXPECT_EQ(m_fake->transmitCalls, 1);
    reader->Release();
}

TEST_F(PcscReaderTest, TransmitRetriesOnceOnTransportHiccups)
{
    CPCSCReader* reader = connected();
    // The first code triggers the retry and the second is what the caller gets. A third attempt
    // would find the queue empty and succeed, so the returned error and the count of 2 both show
    // that there is one retry only.
    m_fake->transmit = {RPC_X_BAD_STUB_DATA, ERROR_BAD_COMMAND};
    CAPDUCommand select(0x00, 0xA4, 0x00, 0x0C, 2, hex("3F 00").data());
    CAPDUResponse status;
    EXPECT_EQ(reader->transmitAPDU(select, status, false, true),
              static_cast<unsigned int>(ERROR_BAD_COMMAND));
    EXPECT_EQ(m_fake->transmitCalls, 2);
    reader->Release();
}

TEST_F(PcscReaderTest, PowerOffRefusesAReset)
{
    CPCSCReader* reader = connected();
    EXPECT_EQ(reader->powerOff(SCARD_RESET_CARD), u(SCARD_E_INVALID_PARAMETER));
    // The dispositions PC/SC defines run from 0 to 3, so 4 is out of range. Both refusals leave
    // the connection as it was.
    EXPECT_EQ(reader->powerOff(4), u(SCARD_E_INVALID_PARAMETER));
    EXPECT_TRUE(reader->isConnect());
    EXPECT_EQ(reader->powerOff(SCARD_UNPOWER_CARD), 0u);
    // Powering off gives up the card but not the reader: it goes back to opened, not to closed.
    EXPECT_EQ(reader->getState(), CReader::READER_OPENED);
    // 0 is no PC/SC share mode; they start at 1.
    EXPECT_EQ(reader->open(0), u(SCARD_E_INVALID_PARAMETER));
    reader->Release();
}

TEST_F(PcscReaderTest, RemovedCardAtConnectIsNoSmartCard)
{
    m_fake->connect.push_back(SCARD_W_REMOVED_CARD);
    CPCSCReader reader;
    reader.setName(kReader);
    // powerOn() works here without an earlier open(). The removed-card code is translated, so a
    // caller has one code to test for a missing card.
    EXPECT_EQ(reader.powerOn(), u(SCARD_E_NO_SMARTCARD));
    EXPECT_FALSE(reader.isConnect());
}

// A stopped or vanished service is repaired with a new context wherever
// the reader meets it.
TEST_F(PcscReaderTest, StoppedServiceAtConnectIsRepaired)
{
    for (LONG code :
         {SCARD_E_SERVICE_STOPPED, SCARD_E_NO_SERVICE, SCARD_E_INVALID_HANDLE, SCARD_E_UNKNOWN_READER})
    {
        SCOPED_TRACE(code);
        m_fake = &FakePcsc::install();
        // One queued failure: the first connect fails, the reader swaps its context, and the
        // second connect succeeds. That gives two connects and two establishes.
        m_fake->connect.push_back(signExtended(code));
        CPCSCReader reader;
        reader.setName(kReader);
        EXPECT_EQ(reader.powerOn(), 0u);
        EXPECT_TRUE(reader.isConnect());
        EXPECT_EQ(m_fake->connectCalls, 2);
        EXPECT_EQ(m_fake->establishCalls, 2);
        // Only the old context has been released at this point, because the reader is still in
        // scope and holds the new one.
        EXPECT_EQ(m_fake->releaseCalls, 1);
    }
}

TEST_F(PcscReaderTest, StoppedServiceAtReconnectIsRepaired)
{
    for (LONG code : {SCARD_E_SERVICE_STOPPED, SCARD_E_NO_SERVICE})
    {
        SCOPED_TRACE(code);
        m_fake = &FakePcsc::install();
        CPCSCReader* reader = connected();
        m_fake->reconnect.push_back(code);
        // On a reader that is already connected, powerOn() reconnects instead of connecting. The
        // first reconnect meets the stopped service, and the second runs after a new context is
        // established.
        EXPECT_EQ(reader->powerOn(), 0u);
        EXPECT_EQ(m_fake->reconnectCalls, 2);
        EXPECT_EQ(m_fake->establishCalls, 2);
        reader->Release();
    }
    // Nothing helps: the handle is dropped and the card connected anew.
    m_fake = &FakePcsc::install();
    CPCSCReader* reader = connected();
    // Both reconnects fail, first with the card left alone, then with the card unpowered. Only
    // after that does the reader connect again, so connectCalls is 2 with the one made by
    // connected().
    m_fake->reconnect = {SCARD_E_NO_SMARTCARD, SCARD_E_NO_SMARTCARD};
    EXPECT_EQ(reader->powerOn(), 0u);
    EXPECT_EQ(m_fake->reconnectDispositions, (std::vector<DWORD>{SCARD_LEAVE_CARD, SCARD_UNPOWER_CARD}));
    EXPECT_EQ(m_fake->connectCalls, 2);
    reader->Release();
}

TEST_F(PcscReaderTest, StoppedServiceAtBeginTransactionIsRepaired)
{
    for (LONG code : {SCARD_E_SERVICE_STOPPED, SCARD_E_NO_SERVICE})
    {
        SCOPED_TRACE(code);
        m_fake = &FakePcsc::install();
        CPCSCReader* reader = connected();
        // beginTransaction() checks the context before it begins. When the check fails, the reader
        // releases the context, establishes a new one and connects again, and the caller sees only
        // success and a count of 1.
        m_fake->isValid.push_back(code);
        EXPECT_EQ(reader->beginTransaction(), 0u);
        EXPECT_EQ(m_fake->releaseCalls, 1);
        EXPECT_EQ(m_fake->establishCalls, 2);
        EXPECT_EQ(m_fake->connectCalls, 2);
        EXPECT_TRUE(reader->isConnect());
        EXPECT_EQ(reader->getTransactionCount(), 1);
        reader->endTransaction();
        reader->Release();
    }
    // The service's internal error is no reason to rebuild.
    m_fake = &FakePcsc::install();
    CPCSCReader* reader = connected();
    m_fake->isValid.push_back(SCARD_F_INTERNAL_ERROR);
    EXPECT_EQ(reader->beginTransaction(), 0u);
    // Still the one context from connected(): the code was ignored and not repaired.
    EXPECT_EQ(m_fake->establishCalls, 1);
    m_fake->isValid.push_back(SCARD_F_INTERNAL_ERROR);
    // Asked directly, the reader also reports the context as valid despite this code.
    EXPECT_EQ(reader->isValidContext(), 0u);
    reader->Release();
}

TEST_F(PcscReaderTest, StoppedServiceAtEndTransactionClosesTheReader)
{
    for (LONG code : {SCARD_E_SERVICE_STOPPED, SCARD_E_NO_SERVICE})
    {
        SCOPED_TRACE(code);
        m_fake = &FakePcsc::install();
        CPCSCReader* reader = connected();
        reader->beginTransaction();
        m_fake->end.push_back(code);
        // Unlike at begin, the failure is not repaired but returned, and the reader is closed, so
        // the caller has to power it on again before sending more commands.
        EXPECT_EQ(reader->endTransaction(), u(code));
        EXPECT_EQ(reader->getState(), CReader::READER_CLOSED);
        reader->Release();
    }
    // Not transacted counts as done.
    m_fake = &FakePcsc::install();
    CPCSCReader* reader = connected();
    reader->beginTransaction();
    m_fake->end.push_back(SCARD_E_NOT_TRANSACTED);
    EXPECT_EQ(reader->endTransaction(), 0u);
    EXPECT_TRUE(reader->isConnect());
    reader->Release();
}

TEST_F(PcscReaderTest, StatusChangeReportsInsertionAndRemovalOnce)
{
    CPCSCReader reader;
    reader.setName(kReader);
    // An empty reader at the first look is the starting point, not a change, although the service
    // sets the changed flag.
    m_fake->eventState = SCARD_STATE_EMPTY | SCARD_STATE_CHANGED;
    EXPECT_EQ(reader.isStatusChanged(), 0);
    EXPECT_EQ(reader.isCardInserted(), 0);
    m_fake->eventState = SCARD_STATE_PRESENT | SCARD_STATE_CHANGED;
    EXPECT_EQ(reader.isStatusChanged(), 1);
    // The fake still reports the same state with the changed flag set, yet the answer is now 0.
    // The reader therefore can't go by that flag alone: insertion gives 1 then 0, and removal
    // below again gives 1 then 0.
    EXPECT_EQ(reader.isStatusChanged(), 0);
    EXPECT_EQ(reader.isCardInserted(), 1);
    m_fake->eventState = SCARD_STATE_EMPTY | SCARD_STATE_CHANGED;
    EXPECT_EQ(reader.isStatusChanged(), 1);
    EXPECT_EQ(reader.isStatusChanged(), 0);
}

TEST_F(PcscReaderTest, ReaderGivenAHandleNeverConnectsOrReleases)
{
    {
        // The inner block destroys the reader before the counters are read, so a disconnect or
        // release made by the destructor would be counted too.
        CPCSCReader reader(0x77, 0x88, 0);
        reader.setCardContext(0x77, 0x88);
        EXPECT_EQ(reader.powerOn(), 0u);
        EXPECT_EQ(reader.powerOff(SCARD_LEAVE_CARD), 0u);
        EXPECT_EQ(reader.close(SCARD_LEAVE_CARD), 0u);
    }
    EXPECT_EQ(m_fake->connectCalls, 0);
    EXPECT_EQ(m_fake->disconnectCalls, 0);
    EXPECT_EQ(m_fake->releaseCalls, 0);
    // The whole sequence asks the service for the card's status once and does not connect.
    EXPECT_EQ(m_fake->statusCalls, 1);
}

// The trace: by default headers, lengths and status words only.
class ApduTraceTest : public PcscReaderTest
{
protected:
    // Closing the logger first drops loggers left from before, so the trace goes to this test's
    // capture. The test hands m_log to the logger and never deletes it.
    void SetUp() override
    {
        PcscReaderTest::SetUp();
        CLogger::close();
        m_log = new CCaptureLog();
        CLogger::getInstance(__FILE__, __LINE__)->addLogger(m_log);
    }
    void TearDown() override
    {
        CLogger::close();
        // The settings are global. Without loading the plain ones again, a test that turned on
        // full data would change the trace of the tests after it.
        VelkaSettings.load(VELKA_TEST_DATA_DIR "/fixtures/plain");
        PcscReaderTest::TearDown();
    }

    // Sends one fixed series of commands and returns their trace, so two tests can compare the
    // same traffic under different settings. The log is cleared after connecting, which leaves
    // only the commands in it. Load the settings before calling this.
    std::string exchange()
    {
        CPCSCReader* reader = connected();
        m_log->text.clear();
        CAPDUCommand verify(0x00, 0x20, 0x00, 0x81, 8, hex("31 32 33 34 35 36 37 38").data());
        CAPDUCommand change(0x00, 0x24, 0x00, 0x81, 4, hex("39 38 37 36").data());
        CAPDUCommand unblock(0x00, 0x2C, 0x00, 0x81, 1, hex("35").data());
        CAPDUCommand auth(0x00, 0x86, 0x00, 0x00, 4, hex("7C 02 81 00").data(), 0);
        // A chained piece of a key SDO: 70 L BF 90 01 L 7F48 ...
        CAPDUCommand sdo(0x10, 0xDB, 0x3F, 0xFF, 6, hex("70 82 01 08 BF 90").data());
        CAPDUResponse status;
        reader->transmitAPDU(verify, status, false, false);
        reader->transmitAPDU(sdo, status, false, false);
        reader->transmitAPDU(change, status, false, false);
        reader->transmitAPDU(unblock, status, false, false);
        // Set only now, so that of these commands just the last one is answered with these data
        // bytes.
        m_fake->transmitAnswer = hex("DE AD BE EF 90 00");
        CAPDUResponse response;
        reader->transmitAPDU(auth, response, status, 0x60, false, false);
        reader->Release();
        return m_log->text;
    }

    CCaptureLog* m_log = nullptr;
};

TEST_F(ApduTraceTest, DefaultTraceShowsNoPinKeyOrAnswerData)
{
    ASSERT_EQ(VelkaSettings.load(VELKA_TEST_DATA_DIR "/fixtures/plain"), 1);
    const std::string trace = exchange();
    EXPECT_NE(trace.find("APDU : 00 20 00 81 Lc=8"), std::string::npos) << trace;
    // An Le byte of 0 asks for 256 bytes, and the trace prints the meaning, not the byte.
    EXPECT_NE(trace.find("APDU : 00 86 00 00 Lc=4 Le=256"), std::string::npos) << trace;
    // The 6 bytes are the four data bytes and the status word.
    EXPECT_NE(trace.find("Return : 6 bytes, SW 9000"), std::string::npos) << trace;
    for (const char* secret : {"31 32", "39 38", "35", "7C 02", "DE AD", "BF 90"})
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret << "\n" << trace;
}

TEST_F(ApduTraceTest, ApduDataShowsBytesButNeverPinBodies)
{
    ASSERT_EQ(VelkaSettings.load(VELKA_TEST_DATA_DIR "/fixtures/apdudata"), 1);
    const std::string trace = exchange();
    // With full data on, a hidden body still shows its header and length byte, then three dots.
    EXPECT_NE(trace.find("APDU : 00 20 00 81 08 ..."), std::string::npos) << trace;
    EXPECT_NE(trace.find("APDU : 00 2C 00 81 01 ..."), std::string::npos) << trace;
    EXPECT_NE(trace.find("APDU : 10 DB 3F FF 06 ..."), std::string::npos) << trace;
    // This request holds only an empty element 81, so it is shown whole, with the Le byte at its
    // end. A full dump has no space after the colon, and a hidden one has.
    EXPECT_NE(trace.find("APDU :00 86 00 00 04 7C 02 81 00 00"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Return : DE AD BE EF 90 00"), std::string::npos) << trace;
    // "01 35" is the length byte followed by the one-byte body, which is how that body would
    // appear in a full dump.
    for (const char* secret : {"31 32", "39 38", "01 35", "BF 90"})
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret << "\n" << trace;
}

TEST_F(ApduTraceTest, ApduDataHidesKeysAndCardResults)
{
    ASSERT_EQ(VelkaSettings.load(VELKA_TEST_DATA_DIR "/fixtures/apdudata"), 1);
    CPCSCReader* reader = connected();
    m_log->text.clear();
    // This body and the next one go out under the same header and both hold a 5C list followed by
    // a 53 element. One must be hidden and the other shown, so the header alone can't decide it.
    const Bytes import = hex("5C 02 9A 07 53 05 40 03 01 00 01");
    const Bytes object = hex("5C 03 5F C1 02 53 01 07");
    // The empty element 82 asks the card for a result and 81 carries the challenge AA BB. The
    // command may be shown, but the answer to it may not.
    const Bytes challenge = hex("7C 06 82 00 81 02 AA BB");
    CAPDUCommand putKey(0x00, 0xDB, 0x3F, 0xFF, static_cast<unsigned int>(import.size()),
                        const_cast<unsigned char*>(import.data()));
    CAPDUCommand putObject(0x00, 0xDB, 0x3F, 0xFF, static_cast<unsigned int>(object.size()),
                           const_cast<unsigned char*>(object.data()));
    CAPDUCommand authenticate(0x00, 0x87, 0x07, 0x9A, static_cast<unsigned int>(challenge.size()),
                              const_cast<unsigned char*>(challenge.data()), 0);
    const Bytes biometric = hex("7F 2E 0D 81 81 04 B1 B2 B3 B4 95 03 08 09 00");
    CAPDUCommand putTemplate(0x00, 0xDB, 0x3F, 0xFF, static_cast<unsigned int>(biometric.size()),
                             const_cast<unsigned char*>(biometric.data()));
    CAPDUResponse status;
    reader->transmitAPDU(putKey, status, false, false);
    reader->transmitAPDU(putTemplate, status, false, false);
    reader->transmitAPDU(putObject, status, false, false);
    m_fake->transmitAnswer = hex("DE AD BE EF 90 00");
    CAPDUResponse response;
    reader->transmitAPDU(authenticate, response, status, 0x60, false, false);
    reader->Release();
    const std::string trace = m_log->text;
    // 0B is the 11 bytes of the import, and 0F below the 15 bytes of the template.
    EXPECT_NE(trace.find("APDU : 00 DB 3F FF 0B ..."), std::string::npos) << trace;
    EXPECT_NE(trace.find("APDU : 00 DB 3F FF 0F ..."), std::string::npos) << trace;
    EXPECT_EQ(trace.find("01 00 01"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("B1 B2"), std::string::npos) << trace;
    // Data objects and challenges are shown; the card's result is not.
    EXPECT_NE(trace.find("5C 03 5F C1 02 53 01 07"), std::string::npos) << trace;
    EXPECT_NE(trace.find("81 02 AA BB"), std::string::npos) << trace;
    // The same answer bytes are dumped for the 00 86 command in exchange(), so what is hidden
    // depends on the command that was sent.
    EXPECT_NE(trace.find("Return : 6 bytes, SW 9000"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("DE AD"), std::string::npos) << trace;
}

TEST_F(ApduTraceTest, ApduDataHidesAnAnswerTheModuleMarksSecret)
{
    ASSERT_EQ(VelkaSettings.load(VELKA_TEST_DATA_DIR "/fixtures/apdudata"), 1);
    CPCSCReader* reader = connected();
    m_log->text.clear();
    // The two commands are equal byte for byte. Only the mark set on the second differs, so the
    // tracer can't tell them apart by their content.
    CAPDUCommand plain(0x00, 0xB0, 0x00, 0x00, 0x30, false);
    CAPDUCommand keyFile(0x00, 0xB0, 0x00, 0x00, 0x30, false);
    keyFile.SetSecretAnswer(true);
    CAPDUResponse status;
    m_fake->transmitAnswer = hex("0A 0B 0C 0D 90 00");
    CAPDUResponse first;
    reader->transmitAPDU(plain, first, status, 0x60, false, true);
    m_fake->transmitAnswer = hex("DE AD BE EF 90 00");
    CAPDUResponse second;
    reader->transmitAPDU(keyFile, second, status, 0x60, false, true);
    reader->Release();
    const std::string trace = m_log->text;
    // Proves that the unmarked read is dumped, so the missing DE AD below is due to the mark and
    // not to the settings.
    EXPECT_NE(trace.find("Return : 0A 0B 0C 0D 90 00"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Return : 6 bytes, SW 9000"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("DE AD"), std::string::npos) << trace;
}

TEST_F(ApduTraceTest, ApduDataHidesTheDataOfACommandTheModuleMarksSecret)
{
    ASSERT_EQ(VelkaSettings.load(VELKA_TEST_DATA_DIR "/fixtures/apdudata"), 1);
    CPCSCReader* reader = connected();
    m_log->text.clear();
    const Bytes plainData = hex("0A 0B 0C 0D");
    const Bytes keys = hex("DE AD BE EF");
    CAPDUCommand plain(0x00, 0xD6, 0x00, 0x00, 4, const_cast<unsigned char*>(plainData.data()));
    CAPDUCommand keyFile(0x00, 0xD6, 0x00, 0x00, 4, const_cast<unsigned char*>(keys.data()));
    // The marked and the unmarked command share their header and length, so only this mark can
    // hide the data.
    keyFile.SetSecretData(true);
    CAPDUResponse status;
    m_fake->transmitAnswer = hex("90 00");
    reader->transmitAPDU(plain, status, false, false);
    reader->transmitAPDU(keyFile, status, false, false);
    reader->Release();
    const std::string trace = m_log->text;
    EXPECT_NE(trace.find("0A 0B 0C 0D"), std::string::npos) << trace;
    // The unmarked command is dumped as bytes, so this Lc= form can only come from the marked one.
    EXPECT_NE(trace.find("00 D6 00 00 Lc=4"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("DE AD"), std::string::npos) << trace;
}

TEST_F(ApduTraceTest, ApduDataHidesSorvanKeyTemplates)
{
    ASSERT_EQ(VelkaSettings.load(VELKA_TEST_DATA_DIR "/fixtures/apdudata"), 1);
    CPCSCReader* reader = connected();
    m_log->text.clear();
    // A key template as one PUT KEY, and a chained piece of a longer one.
    const Bytes key = hex("A1 0E 80 01 05 83 01 03 92 06 C1 C2 C3 C4 C5 C6");
    // A middle piece starts with no known tag, so its content gives no hint that it belongs to a
    // key. It must be hidden all the same.
    const Bytes piece = hex("D1 D2 D3 D4 D5 D6 D7 D8");
    CAPDUCommand whole(0x00, 0xDB, 0x3F, 0xFF, static_cast<unsigned int>(key.size()),
                       const_cast<unsigned char*>(key.data()));
    CAPDUCommand chained(0x10, 0xDB, 0x3F, 0xFF, static_cast<unsigned int>(piece.size()),
                         const_cast<unsigned char*>(piece.data()));
    CAPDUResponse status;
    reader->transmitAPDU(whole, status, false, false);
    reader->transmitAPDU(chained, status, false, false);
    reader->Release();
    const std::string trace = m_log->text;
    EXPECT_NE(trace.find("APDU : 00 DB 3F FF 10 ..."), std::string::npos) << trace;
    EXPECT_NE(trace.find("APDU : 10 DB 3F FF 08 ..."), std::string::npos) << trace;
    for (const char* secret : {"A1 0E", "C1 C2", "D1 D2"})
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret << "\n" << trace;
}

} // namespace
