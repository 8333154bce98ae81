// The ISO 7816 transport of the reader base over a scripted raw exchange.
#include <gtest/gtest.h>

#include "ReaderTestSupport.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "objects/CFakeCardModule.h"

namespace
{

// Picks the constructor from the number of bytes: four are a bare header, five add an Le, and more
// carry an Lc with data. For "00 A4 04 00 02 3F 00 00" Lc is 2, so header, Lc and data make 7
// bytes; the eighth is then the Le. The text must hold at least the four header bytes and as much
// data as its Lc says.
CAPDUCommand command(const char* text)
{
    const Bytes bytes = hex(text);
    // Rebuilt through the constructors so that the case is known.
    const unsigned char cla = bytes[0], ins = bytes[1], p1 = bytes[2], p2 = bytes[3];
    if (bytes.size() == 4)
        return CAPDUCommand(cla, ins, p1, p2);
    if (bytes.size() == 5)
        return CAPDUCommand(cla, ins, p1, p2, bytes[4], false);
    const unsigned int lc = bytes[4];
    Bytes data(bytes.begin() + 5, bytes.begin() + 5 + lc);
    if (bytes.size() == 5 + lc)
        return CAPDUCommand(cla, ins, p1, p2, lc, data.data());
    return CAPDUCommand(cla, ins, p1, p2, lc, data.data(), bytes.back());
}

Bytes bytesOf(const CBuffer& buffer)
{
    return Bytes(buffer.GetLPBYTE(), buffer.GetLPBYTE() + buffer.GetLength());
}

// Values count up and wrap after FF, so a missing or swapped stretch shows in a comparison.
// filler(3, 0xF0) gives F0 F1 F2.
Bytes filler(size_t count, unsigned char first)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

Bytes join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What one data-form exchange left behind. The length of the status is kept beside its value so
// that a missing status word can be told from a real one.
struct Exchange
{
    unsigned int result;
    Bytes data;
    unsigned long sw;
    int statusLength;
};

// Runs the form of transmitAPDU that returns data and status separately. The length set on the
// response beforehand is the capacity the reader may fill, and afterwards the same buffer holds
// the data. With the default cls of 0x60, GET RESPONSE takes over the class of the command.
Exchange dataForm(CReader& reader, CAPDUCommand cmd, int capacity = 260, unsigned char cls = 0x60,
                  bool isProtected = false, bool overwrite = true)
{
    CAPDUResponse response;
    response.SetLength(capacity);
    CAPDUResponse status;
    const unsigned int result = reader.transmitAPDU(cmd, response, status, cls, isProtected, overwrite);
    return {result, bytesOf(response), status.GetStatus(), status.GetLength()};
}

// 6C 10 says that the Le was wrong and 16 bytes are there. The same command goes out again with Le
// 10, and the room offered is 16 + 2 = 18 bytes, or 0x12.
TEST(ReaderTransport, T0WrongLeIsResentWithTheCardsLe)
{
    CScriptedReader reader(SCARD_PROTOCOL_T0);
    reader.answer("6C 10");
    const Bytes data = filler(16, 1);
    reader.answer(join(data, hex("90 00")));
    const Exchange e = dataForm(reader, command("00 B0 00 00 00"));
    ASSERT_EQ(e.result, 0u);
    ASSERT_EQ(reader.sent().size(), 2u);
    EXPECT_EQ(hex(reader.sent()[1].command), "00 B0 00 00 10");
    // Room for Le bytes and the status word, not a fixed 255.
    EXPECT_EQ(reader.sent()[1].capacity, 0x12u);
    EXPECT_EQ(e.data, data);
    EXPECT_EQ(e.sw, SW_9000);
    EXPECT_EQ(e.statusLength, 2);
}

// The card announces 0x40 bytes but the caller has room for 8. The resend offers just those 8, the
// scripted reader cuts its answer to fit, and the last two of them are taken as the status word,
// which leaves 6 bytes of data.
TEST(ReaderTransport, T0ResendNeverAsksForMoreThanTheCapacity)
{
    CScriptedReader reader(SCARD_PROTOCOL_T0);
    reader.answer("6C 40");
    reader.answer(join(filler(0x40, 0), hex("90 00")));
    const Exchange e = dataForm(reader, command("00 B0 00 00 00"), 8);
    ASSERT_EQ(reader.sent().size(), 2u);
    EXPECT_EQ(reader.sent()[1].capacity, 8u);
    EXPECT_EQ(e.data.size(), 6u);
}

// 61 00 stands for 256 waiting bytes, not for none. GET RESPONSE therefore carries Le 00 and
// offers 256 + 2 = 258 bytes, within the caller's 300.
TEST(ReaderTransport, T0MoreDataGetsGetResponseWithLe00)
{
    CScriptedReader reader(SCARD_PROTOCOL_T0);
    reader.answer("61 00");
    const Bytes data = filler(256, 0);
    reader.answer(join(data, hex("90 00")));
    const Exchange e = dataForm(reader, command("00 A4 04 00 02 3F 00 00"), 300);
    ASSERT_EQ(e.result, 0u);
    ASSERT_EQ(reader.sent().size(), 2u);
    // Case 4 under T=0 goes out without its Le.
    EXPECT_EQ(hex(reader.sent()[0].command), "00 A4 04 00 02 3F 00");
    EXPECT_EQ(hex(reader.sent()[1].command), "00 C0 00 00 00");
    EXPECT_EQ(reader.sent()[1].capacity, 258u);
    EXPECT_EQ(e.data, data);
    EXPECT_EQ(e.sw, SW_9000);
}

// Under T=1 the first answer already brings data along with its 61 xx, and that data has to stay
// in front of the later parts. Each xx becomes the Le of the next GET RESPONSE: 20, then 03. The
// 10 + 32 + 3 = 45 bytes arrive as one block, with the status word of the last part, 62 83, and
// none of the 61 xx in between.
TEST(ReaderTransport, T1MoreDataIsChainedAndConcatenated)
{
    CScriptedReader reader(SCARD_PROTOCOL_T1);
    const Bytes first = filler(10, 0x10);
    const Bytes second = filler(0x20, 0x80);
    const Bytes third = filler(3, 0xF0);
    reader.answer(join(first, hex("61 20")));
    reader.answer(join(second, hex("61 03")));
    reader.answer(join(third, hex("62 83")));
    const Exchange e = dataForm(reader, command("80 CA 9F 7F 00"));
    ASSERT_EQ(e.result, 0u);
    ASSERT_EQ(reader.sent().size(), 3u);
    EXPECT_EQ(hex(reader.sent()[1].command), "80 C0 00 00 20");
    EXPECT_EQ(reader.sent()[1].capacity, 0x22u);
    EXPECT_EQ(hex(reader.sent()[2].command), "80 C0 00 00 03");
    EXPECT_EQ(e.data, join(join(first, second), third));
    EXPECT_EQ(e.sw, SW_6283);
}

// The value 0x60 means that GET RESPONSE keeps the class of the command, here 80. The other value
// tried, 0x00, is sent as the class itself.
TEST(ReaderTransport, GetResponseClassIsTheCommandsOrTheGivenOne)
{
    for (unsigned char cls : {0x60, 0x00})
    {
        SCOPED_TRACE(cls);
        CScriptedReader reader(SCARD_PROTOCOL_T1);
        reader.answer("01 61 01");
        reader.answer("02 90 00");
        dataForm(reader, command("80 CA 00 FE 00"), 260, cls);
        ASSERT_EQ(reader.sent().size(), 2u);
        EXPECT_EQ(reader.sent()[1].command[0], cls == 0x60 ? 0x80 : 0x00);
    }
}

// A chain that would outgrow the caller's buffer stops, under both protocols.
TEST(ReaderTransport, OverCapacityAnswersAreRefused)
{
    for (DWORD protocol : {SCARD_PROTOCOL_T0, SCARD_PROTOCOL_T1})
    {
        SCOPED_TRACE(protocol);
        CScriptedReader reader(protocol);
        // The first T=0 answer is a bare status word, while the T=1 answer carries 8 bytes as
        // well. Either way the 32 announced bytes do not fit: 32 or 8 + 32 = 40 against a capacity
        // of 24.
        if (protocol == SCARD_PROTOCOL_T0)
            reader.answer("61 20");
        else
            reader.answer(join(filler(8, 0), hex("61 20")));
        reader.answer(join(filler(0x20, 0), hex("90 00")));
        const Exchange e = dataForm(reader, command("00 B0 00 00 00"), 24);
        EXPECT_EQ(e.result, static_cast<unsigned int>(SCARD_E_UNEXPECTED));
        EXPECT_LE(e.data.size(), 24u);
    }
}

// A card that keeps saying 61 01 must not hold the reader in a loop. Each round adds a single
// byte, so the capacity of 100,000 is never reached and the limit on rounds has to end the chain.
// The count is the first command plus kMaxChainRounds GET RESPONSE commands.
TEST(ReaderTransport, EndlessMoreDataIsBounded)
{
    for (DWORD protocol : {SCARD_PROTOCOL_T0, SCARD_PROTOCOL_T1})
    {
        SCOPED_TRACE(protocol);
        CScriptedReader reader(protocol);
        reader.answer(protocol == SCARD_PROTOCOL_T0 ? "61 01" : "AA 61 01");
        reader.answerForever("AA 61 01");
        const Exchange e = dataForm(reader, command("00 B0 00 00 00"), 100000);
        EXPECT_EQ(e.result, static_cast<unsigned int>(SCARD_E_UNEXPECTED));
        EXPECT_EQ(reader.sent().size(), 1u + CReader::kMaxChainRounds);
    }
    // 65,536 bytes are the most a chain gathers, whatever the capacity.
    CScriptedReader reader(SCARD_PROTOCOL_T1);
    // After the first 250 bytes, 255 full parts make 250 + 255 * 256 = 65,530 bytes, which still
    // fit. The 256th part would pass 65,536, so the chain ends after 1 + 256 = 257 commands
    // although more answers are queued.
    reader.answer(join(filler(250, 0), hex("61 00")));
    for (int i = 0; i < 300; ++i)
        reader.answer(join(filler(256, 0), hex("61 00")));
    const Exchange e = dataForm(reader, command("00 B0 00 00 00"), 200000);
    EXPECT_EQ(e.result, static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    EXPECT_EQ(reader.sent().size(), 257u);
}

// Two bytes have arrived by the time GET RESPONSE fails. The call still reports the failure, not a
// success with part of the data.
TEST(ReaderTransport, FailedGetResponseEndsTheChainWithItsStatus)
{
    CScriptedReader reader(SCARD_PROTOCOL_T1);
    reader.answer("01 02 61 10");
    reader.fail(SCARD_E_NO_SMARTCARD);
    const Exchange e = dataForm(reader, command("00 B0 00 00 00"));
    EXPECT_EQ(e.result, static_cast<unsigned int>(SCARD_E_NO_SMARTCARD));
}

// A part of one byte or none has no status word: the chain fails rather
// than read before the part or take data for a status word.
TEST(ReaderTransport, GetResponsePartWithoutStatusWordFailsTheChain)
{
    // With an empty part there is nothing to read, and with AA there is one byte where two are
    // needed. Both protocols are tried because their first answers differ. Two commands sent means
    // the reader did not ask again after the bad part.
    for (const char* part : {"", "AA"})
        for (DWORD protocol : {SCARD_PROTOCOL_T0, SCARD_PROTOCOL_T1})
        {
            CScriptedReader reader(protocol);
            reader.answer(protocol == SCARD_PROTOCOL_T0 ? "61 10" : "01 02 61 10");
            reader.answer(part);
            const Exchange e = dataForm(reader, command("00 B0 00 00 00"));
            EXPECT_EQ(e.result, static_cast<unsigned int>(SCARD_E_UNEXPECTED)) << "'" << part << "'";
            EXPECT_EQ(reader.sent().size(), 2u);
        }
}

// Covers both forms of transmitAPDU. In the status form the caller's status keeps its earlier
// 0x1234, so after a failure it says nothing about the card. Two commands in total show that
// neither form tries again.
TEST(ReaderTransport, FailedExchangeIsReturnedUnchanged)
{
    CScriptedReader reader(SCARD_PROTOCOL_T1);
    reader.fail(SCARD_W_REMOVED_CARD);
    EXPECT_EQ(dataForm(reader, command("00 B0 00 00 00")).result,
              static_cast<unsigned int>(SCARD_W_REMOVED_CARD));
    reader.fail(SCARD_W_REMOVED_CARD);
    CAPDUResponse status(0x1234);
    CAPDUCommand c = command("00 B0 00 00 00");
    EXPECT_EQ(reader.transmitAPDU(c, status, false, true), static_cast<unsigned int>(SCARD_W_REMOVED_CARD));
    EXPECT_EQ(status.GetStatus(), 0x1234u);
    EXPECT_EQ(reader.sent().size(), 2u);
}

// The PIN-buffer overwrite, in both forms: only after a PIN-carrying
// command, only when asked for and not for protected commands.
TEST(ReaderTransport, PinCommandsAreFollowedByAnOverwrite)
{
    struct Case
    {
        const char* command;
        bool isProtected;
        bool overwrite;
        const char* expected; // the second command, or null
    };
    // The overwrite is a SELECT with as many zero bytes as the PIN command had data: Lc 08 gives
    // eight, Lc 04 gives four. VERIFY without data carries no PIN and gets none, and neither does
    // an ordinary SELECT, even with the overwrite asked for.
    const Case cases[] = {
        {"00 20 00 81 08 31 32 33 34 35 36 37 38", false, true, "00 A4 02 00 08 00 00 00 00 00 00 00 00"},
        {"00 24 00 81 04 31 32 33 34", false, true, "00 A4 02 00 04 00 00 00 00"},
        {"00 2C 00 81 02 31 32", false, true, "00 A4 02 00 02 00 00"},
        {"00 20 00 81 08 31 32 33 34 35 36 37 38", true, true, nullptr},
        {"00 20 00 81 08 31 32 33 34 35 36 37 38", false, false, nullptr},
        {"00 20 00 81", false, true, nullptr}, // PIN status query
        {"00 A4 02 00 02 3F 00", false, true, nullptr},
    };
    for (bool statusForm : {false, true})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.command) + (statusForm ? " status form" : " data form"));
            CScriptedReader reader(SCARD_PROTOCOL_T1);
            reader.answer("90 00");
            // Answers the overwrite where there is one and otherwise stays in the queue. It is an
            // error on purpose, so that a mix-up of the two status words would show in sw.
            reader.answer("6A 82");
            CAPDUCommand cmd = command(c.command);
            unsigned int result;
            unsigned long sw;
            if (statusForm)
            {
                CAPDUResponse status;
                result = reader.transmitAPDU(cmd, status, c.isProtected, c.overwrite);
                sw = status.GetStatus();
            }
            else
            {
                const Exchange e = dataForm(reader, cmd, 260, 0x60, c.isProtected, c.overwrite);
                result = e.result;
                sw = e.sw;
            }
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(sw, SW_9000); // the overwrite's answer does not count
            if (c.expected == nullptr)
            {
                EXPECT_EQ(reader.sent().size(), 1u);
            }
            else
            {
                ASSERT_EQ(reader.sent().size(), 2u);
                EXPECT_EQ(hex(reader.sent()[1].command), c.expected);
                EXPECT_EQ(reader.sent()[1].capacity, 256u);
            }
        }
    }
}

// The four data bytes are dropped and only the last two bytes, 90 00, are kept. The room offered
// is 4,096 bytes, since the status form has no caller's buffer to take a capacity from.
TEST(ReaderTransport, StatusFormKeepsOnlyTheStatusWord)
{
    CScriptedReader reader(SCARD_PROTOCOL_T1);
    reader.answer("01 02 03 04 90 00");
    // Meant for the second exchange. The status object is reused there, so the test also shows
    // that the earlier 90 00 does not survive an answer that is too short.
    reader.answer("90");
    CAPDUCommand cmd = command("00 B0 00 00 04");
    CAPDUResponse status;
    ASSERT_EQ(reader.transmitAPDU(cmd, status, false, true), 0u);
    EXPECT_EQ(bytesOf(status), hex("90 00"));
    EXPECT_EQ(status.GetStatus(), SW_9000);
    EXPECT_EQ(reader.sent()[0].capacity, 4096u);
    // Fewer than two bytes: no status word at all.
    ASSERT_EQ(reader.transmitAPDU(cmd, status, false, true), 0u);
    EXPECT_EQ(status.GetLength(), 0);
}

// An answer of one byte counts as a successful exchange. The status length of 0 is what tells the
// caller that no status word came.
TEST(ReaderTransport, ShortAnswerLeavesTheStatusEmpty)
{
    CScriptedReader reader(SCARD_PROTOCOL_T1);
    reader.answer("90");
    const Exchange e = dataForm(reader, command("00 B0 00 00 00"));
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.statusLength, 0);
}

// Under T=0 a command with data loses its Le in both forms. A bare four-byte header differs: the
// data form sends it as it is, the status form adds a 00 as fifth byte. A command that has only an
// Le keeps it.
TEST(ReaderTransport, T0LengthFixUps)
{
    struct Case
    {
        bool statusForm;
        const char* command;
        const char* sent;
    };
    const Case cases[] = {
        {false, "00 A4 04 00 02 3F 00 00", "00 A4 04 00 02 3F 00"},
        {true, "00 A4 04 00 02 3F 00 00", "00 A4 04 00 02 3F 00"},
        {false, "00 44 00 00", "00 44 00 00"}, // case 1 encoded in 5 bytes
        {true, "00 44 00 00", "00 44 00 00 00"},
        {false, "00 B0 00 00 10", "00 B0 00 00 10"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        CScriptedReader reader(SCARD_PROTOCOL_T0);
        reader.answer("90 00");
        CAPDUCommand cmd = command(c.command);
        if (c.statusForm)
        {
            CAPDUResponse status;
            reader.transmitAPDU(cmd, status, false, true);
        }
        else
        {
            dataForm(reader, cmd);
        }
        ASSERT_EQ(reader.sent().size(), 1u);
        EXPECT_EQ(hex(reader.sent()[0].command), c.sent);
    }
}

// A module with secure messaging on: the reader wraps, sends, closes.
class CSmModule : public CFakeCardModule
{
public:
    short isSMActivated() override { return m_active; }
    bool cleanWinscardCache() override { return m_clean; }
    // Keeps the size of the session buffer it is given; the status returned decides whether the
    // exchange goes on.
    unsigned int _initializeSecureSession(CBuffer& session) override
    {
        ++m_opened;
        m_sessionLength = session.GetLength();
        return m_openStatus;
    }
    unsigned int _closeSecureSession() override
    {
        ++m_closed;
        return 0;
    }
    // The two keys have different bytes, so m_keys shows that each was passed in its own place.
    unsigned int getSMEncKey(CBuffer& key) override
    {
        key.SetBuffer(hex("11 11").data(), 2);
        return 0;
    }
    unsigned int getSMMacKey(CBuffer& key) override
    {
        key.SetBuffer(hex("22 22").data(), 2);
        return 0;
    }
    // Does no cryptography. It records what the reader wants protected and returns a fixed body of
    // six bytes, which makes the final command predictable.
    void computeSecureMessagingEncMac(CBuffer*, CBuffer* body, CBuffer* header, CBuffer& encKey,
                                      CBuffer& macKey, CBuffer* output) override
    {
        m_body = bytesOf(*body);
        m_header = bytesOf(*header);
        m_keys = join(bytesOf(encKey), bytesOf(macKey));
        output->SetBuffer(hex("87 01 AB 8E 01 CD").data(), 6);
    }
    // Flips all bits, so 0F F0 becomes F0 0F. A response that was passed on without decryption
    // would be noticed.
    void decryptMessagingEnc(CBuffer&, CBuffer& input, CBuffer& output) override
    {
        Bytes plain = bytesOf(input);
        for (unsigned char& b : plain)
            b ^= 0xFF;
        output.SetBuffer(plain.data(), static_cast<int>(plain.size()));
    }

    // The defaults describe active messaging whose session opens. Tests change the first three
    // fields to steer the module and read the others afterwards.
    short m_active = 1;
    bool m_clean = true;
    unsigned int m_openStatus = 0;
    int m_opened = 0, m_closed = 0, m_sessionLength = 0;
    Bytes m_body, m_header, m_keys;
};

// Follows one command through the whole path. The class 00 becomes 0C in the header that is
// protected, and the six bytes from the module replace the data, so the Lc becomes 06. The
// original Le 00 is put back at the end. The answer loses its status word, is decrypted and
// reaches the caller as F0 0F.
TEST(ReaderTransport, SecureExchangeWrapsSendsClosesAndDecrypts)
{
    CScriptedReader reader(SCARD_PROTOCOL_T1);
    CSmModule module;
    reader.answer("0F F0 90 00");
    CAPDUCommand cmd = command("00 CB 3F FF 03 5C 01 7E 00");
    CAPDUResponse response;
    CAPDUResponse status;
    ASSERT_EQ(reader.transmitSecureAPDU(&module, cmd, response, status, 0x60, 1, 0), 0u);
    EXPECT_EQ(module.m_header, hex("0C CB 3F FF"));
    // The data field only: the Le stays outside the protected data.
    EXPECT_EQ(module.m_body, hex("5C 01 7E"));
    EXPECT_EQ(module.m_keys, hex("11 11 22 22"));
    EXPECT_EQ(module.m_sessionLength, 8);
    ASSERT_EQ(reader.sent().size(), 1u);
    EXPECT_EQ(hex(reader.sent()[0].command), "0C CB 3F FF 06 87 01 AB 8E 01 CD 00");
    EXPECT_EQ(module.m_closed, 1);
    EXPECT_EQ(bytesOf(response), hex("F0 0F"));
}

// The command already has class 0C and a protected body, so transmitSecureAPDU2 must not wrap it
// again. It still opens a session and decrypts the answer, but leaves the session open, unlike
// transmitSecureAPDU.
TEST(ReaderTransport, SecureExchangeOfAWrappedCommandSendsItUnchanged)
{
    CScriptedReader reader(SCARD_PROTOCOL_T1);
    CSmModule module;
    reader.answer("0F F0 90 00");
    CAPDUCommand cmd = command("0C CB 3F FF 06 87 01 AB 8E 01 CD 00");
    CAPDUResponse response;
    CAPDUResponse status;
    ASSERT_EQ(reader.transmitSecureAPDU2(&module, cmd, response, status, 0x60, 1, 0), 0u);
    ASSERT_EQ(reader.sent().size(), 1u);
    EXPECT_EQ(hex(reader.sent()[0].command), "0C CB 3F FF 06 87 01 AB 8E 01 CD 00");
    EXPECT_EQ(module.m_opened, 1);
    EXPECT_EQ(module.m_closed, 0);
    EXPECT_EQ(bytesOf(response), hex("F0 0F"));
}

// If the session cannot be opened, its status is returned and nothing reaches the card, since the
// command must not go out unprotected.
TEST(ReaderTransport, SecureExchangeStopsWhenTheSessionDoesNotOpen)
{
    CScriptedReader reader(SCARD_PROTOCOL_T1);
    CSmModule module;
    module.m_openStatus = SCARD_E_NOT_READY;
    CAPDUCommand cmd = command("00 CB 3F FF 03 5C 01 7E 00");
    CAPDUResponse response;
    CAPDUResponse status;
    EXPECT_EQ(reader.transmitSecureAPDU(&module, cmd, response, status, 0x60, 1, 0),
              static_cast<unsigned int>(SCARD_E_NOT_READY));
    EXPECT_TRUE(reader.sent().empty());
    // A failed send still closes the session.
    module.m_openStatus = 0;
    reader.fail(SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(reader.transmitSecureAPDU(&module, cmd, response, status, 0x60, 1, 1),
              static_cast<unsigned int>(SCARD_E_NO_SMARTCARD));
    // The count covers both exchanges, so one close in all means that opening and closing did not
    // run twice.
    EXPECT_EQ(module.m_closed, 1);
}

// VERIFY is used because it would normally bring on the overwrite. With messaging off,
// cleanWinscardCache decides about that, and here it returns false. The command goes out unwrapped
// and no session is opened.
TEST(ReaderTransport, SecureExchangeWithMessagingOffIsPlain)
{
    CScriptedReader reader(SCARD_PROTOCOL_T1);
    CSmModule module;
    module.m_active = 0;
    module.m_clean = false;
    reader.answer("90 00");
    CAPDUCommand verify = command("00 20 00 81 04 31 32 33 34");
    CAPDUResponse response;
    CAPDUResponse status;
    ASSERT_EQ(reader.transmitSecureAPDU(&module, verify, response, status, 0x60, 0, 0), 0u);
    // The module said no overwrite.
    ASSERT_EQ(reader.sent().size(), 1u);
    EXPECT_EQ(hex(reader.sent()[0].command), "00 20 00 81 04 31 32 33 34");
    EXPECT_EQ(module.m_opened, 0);
}

// Starts both readers from the powered-off state. Without a card the call still returns 0, and
// only isReaderInfoCollected tells that nothing was gathered.
TEST(ReaderTransport, CollectReaderInfo)
{
    CScriptedReader empty(SCARD_PROTOCOL_T1);
    empty.m_cardInserted = false;
    empty.powerOff(SCARD_LEAVE_CARD);
    EXPECT_EQ(empty.collectReaderInfo(), 0u);
    EXPECT_EQ(empty.isReaderInfoCollected(), 0);

    CScriptedReader reader(SCARD_PROTOCOL_T1);
    reader.powerOff(SCARD_LEAVE_CARD);
    EXPECT_EQ(reader.collectReaderInfo(), 0u);
    EXPECT_EQ(reader.isReaderInfoCollected(), 1);
    EXPECT_STREQ(reader.getReaderManufacturer(), "Unknown Manufacturer");
    // Of the two counted here, one is the call made by the test above and the other comes from
    // collectReaderInfo.
    EXPECT_EQ(reader.getHardwareVersionMajor(), 1);
    // Powered for the question, powered off again.
    EXPECT_EQ(reader.m_powerOffs, 2);
    READERINFO info;
    reader.getReaderInfo(info);
    EXPECT_STREQ(info.szManufacturer, "Unknown Manufacturer");
    EXPECT_EQ(info.bHardwareVersionMajor, 1);
}

// The reference count starts at one, so AddRef gives 2 and the two releases give 1 and 0. The
// reader must not be touched after the last of them.
TEST(ReaderTransport, NameIsCutAt255Characters)
{
    CScriptedReader* reader = new CScriptedReader(SCARD_PROTOCOL_T1);
    const std::string longName(600, 'r');
    reader->setName(longName.c_str());
    EXPECT_EQ(std::string(reader->getName()), std::string(255, 'r'));
    EXPECT_EQ(reader->AddRef(), 2);
    EXPECT_EQ(reader->Release(), 1);
    EXPECT_EQ(reader->Release(), 0);
}

} // namespace
