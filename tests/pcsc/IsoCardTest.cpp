// The generic ISO 7816-4 card, driven through pcscd with raw SCardTransmit.
#include <gtest/gtest.h>

#include <cstdio>

#include "CHex.h"
#include "CIsoCard.h"
#include "CPcscClient.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"

using namespace pcsctest;

namespace
{

const char* const DESCRIPTION = R"(
    df 3F00/5000 aid=A000000001020304
    ef 3F00/5000/5001 data="hello, card" size=32 sfi=1
    ef 3F00/5000/5002 data=0102030405 read=pin:81 update=pin:81
    records 3F00/5000/5003 fixed length=4 max=3 sfi=3
    record 3F00/5000/5003 01010101
    record 3F00/5000/5003 02020202
    records 3F00/5000/5004 cyclic length=2 max=3
    records 3F00/5000/5005 variable length=16 max=4
    record 3F00/5000/5005 "a"
    record 3F00/5000/5005 "bcd"
    df 3F00/5000/5100
    ef 3F00/5000/5100/5101 data="deep"
    df 3F00/aid:A000000001029999
    ef 3F00/2F00 data=00
    pin 81 value="1234" tries=3 unblock=82 min=4 max=8
    pin 82 value="87654321" tries=2
)";

const char* const LONG_APP_SELECT = "00 A4 04 00 08 A0 00 00 00 01 02 99 99 00";

std::string sw(const CCardResponse& r)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", r.status);
    return text;
}

std::string text(const CCardResponse& r)
{
    return std::string(r.data.begin(), r.data.end());
}

// 600 bytes, so that it takes three answers with a short Le.
Bytes longFci()
{
    Bytes fci = CHex::bytes("6F 82 02 54 84 08 A0 00 00 00 01 02 99 99 A5 82 02 46");
    while (fci.size() < 600)
        fci.push_back(static_cast<std::uint8_t>(fci.size()));
    return fci;
}

CIsoCardDescription describe(const char* text)
{
    CIsoCardDescription d;
    std::string error;
    EXPECT_TRUE(CIsoCardDescription::parse(text, d, &error)) << error;
    return d;
}

class IsoCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 2);
        m_description = describe(DESCRIPTION);
        m_description.findFile("3F00/aid:A000000001029999")->fci = longFci();
        m_card = std::make_unique<CIsoCard>(m_description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_client = std::make_unique<CPcscClient>();
        ASSERT_EQ(m_client->connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
        ASSERT_EQ(m_client->getProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
    }

    CCardResponse send(const std::string& apdu) { return m_client->exchange(CHex::bytes(apdu)); }
    CCardResponse send(const std::string& header, const Bytes& data)
    {
        Bytes apdu = CHex::bytes(header);
        apdu.push_back(static_cast<std::uint8_t>(data.size()));
        apdu.insert(apdu.end(), data.begin(), data.end());
        return m_client->exchange(apdu);
    }
    // The FID in the FCP of the file a SELECT (asking for the FCP) chose.
    static std::string selectedFid(const CCardResponse& r)
    {
        for (std::size_t i = 2; i + 3 < r.data.size(); i += 2 + r.data[i + 1])
            if (r.data[i] == 0x83)
                return CHex::toString(&r.data[i + 2], 2);
        return "-";
    }

    CPcscSandbox* m_sandbox = nullptr;
    CIsoCardDescription m_description;
    std::unique_ptr<CIsoCard> m_card;
    std::unique_ptr<CVpcdConnection> m_inserted;
    // Made after the sandbox: the first SCard* call fixes the socket for the process.
    std::unique_ptr<CPcscClient> m_client;
};

TEST_F(IsoCardTest, SelectByEveryAddressingMode)
{
    // One walk through the tree: each step depends on the current DF.
    const struct
    {
        const char* apdu;
        const char* status;
        const char* fid; // selected, "-" for a DF known by name only
    } steps[] = {
        {"00 A4 00 04 00", "9000", "3F 00"},          // MF: P1 00 without data
        {"00 A4 01 04 02 50 00 00", "9000", "50 00"}, // child DF
        {"00 A4 02 04 02 50 01 00", "9000", "50 01"}, // EF of the current DF
        {"00 A4 02 04 02 51 00 00", "6A82", ""},      // 5100 is a DF, not an EF
        {"00 A4 00 04 02 51 01 00", "6A82", ""},      // a grandchild is out of reach
        {"00 A4 00 04 02 51 00 00", "9000", "51 00"}, // FID: child of the current DF
        {"00 A4 00 04 02 50 02 00", "9000", "50 02"}, // FID: child of the parent
        {"00 A4 01 04 02 51 00 00", "9000", "51 00"},
        {"00 A4 03 04 00", "9000", "50 00"}, // parent of the current DF
        {"00 A4 03 04 00", "9000", "3F 00"},
        {"00 A4 03 04 00", "6A82", ""},                                 // the MF has none
        {"00 A4 08 04 06 50 00 51 00 51 01 00", "9000", "51 01"},       // path from the MF
        {"00 A4 08 04 04 3F 00 2F 00 00", "9000", "2F 00"},             // ... also with 3F00 in front
        {"00 A4 09 04 04 50 00 50 05 00", "9000", "50 05"},             // path from the current DF
        {"00 A4 04 04 08 A0 00 00 00 01 02 03 04 00", "9000", "50 00"}, // DF name
        {"00 A4 04 04 06 A0 00 00 00 01 02 00", "9000", "50 00"},       // truncated name: first match
        {"00 A4 04 06 06 A0 00 00 00 01 02 00", "9000", "-"},           // next match: no FID
        {"00 A4 04 06 06 A0 00 00 00 01 02 00", "6A82", ""},            // no further match
        {"00 A4 04 04 05 A0 00 00 00 09 00", "6A82", ""},
        {"00 A4 00 04 03 3F 00 00 00", "6A87", ""},
        {"00 A4 00 14 02 3F 00 00", "6A86", ""},
        {"00 A4 07 04 02 3F 00 00", "6A86", ""},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.apdu);
        const CCardResponse r = send(s.apdu);
        EXPECT_EQ(sw(r), s.status);
        if (r.isSuccess())
            EXPECT_EQ(selectedFid(r), s.fid);
        else
            EXPECT_TRUE(r.data.empty());
    }
}

TEST_F(IsoCardTest, SelectAnswersFcpFciOrNothing)
{
    EXPECT_EQ(sw(send("00 A4 08 0C 02 50 00")), "9000");
    const CCardResponse fcp = send("00 A4 02 04 02 50 01 00");
    EXPECT_EQ(CHex::toString(fcp.data), "62 11 80 02 00 20 82 01 01 83 02 50 01 88 01 01 8A 01 05");
    const CCardResponse records = send("00 A4 02 04 02 50 03 00");
    EXPECT_EQ(CHex::toString(records.data),
              "62 15 80 02 00 0C 82 05 02 21 00 04 02 83 02 50 03 88 01 03 8A 01 05");
    const CCardResponse fci = send("00 A4 00 00 02 3F 00 00");
    EXPECT_EQ(CHex::toString(fci.data), "6F 0A 82 01 38 83 02 3F 00 8A 01 05");
    const CCardResponse df = send("00 A4 04 00 08 A0 00 00 00 01 02 03 04 00");
    EXPECT_EQ(CHex::toString(df.data), "6F 14 82 01 38 83 02 50 00 84 08 A0 00 00 00 01 02 03 04 8A 01 05");
    const CCardResponse none = send("00 A4 02 0C 02 50 01");
    EXPECT_EQ(sw(none), "9000");
    EXPECT_TRUE(none.data.empty());
    // Under T=1 a command without Le gets no data, even when it has some.
    const CCardResponse noLe = send("00 A4 02 04 02 50 01");
    EXPECT_EQ(sw(noLe), "9000");
    EXPECT_TRUE(noLe.data.empty());
}

TEST_F(IsoCardTest, ReadAndUpdateBinary)
{
    ASSERT_EQ(sw(send("00 A4 08 0C 04 50 00 50 01")), "9000");
    EXPECT_EQ(text(send("00 B0 00 00 05")), "hello");
    EXPECT_EQ(text(send("00 B0 00 07 04")), "card");
    const CCardResponse shortRead = send("00 B0 00 1E 04"); // 2 of 32 bytes left
    EXPECT_EQ(sw(shortRead), "6282");
    EXPECT_EQ(shortRead.data.size(), 2u);
    const CCardResponse rest = send("00 B0 00 1E 00"); // Le 00: all there is
    EXPECT_EQ(sw(rest), "9000");
    EXPECT_EQ(rest.data.size(), 2u);
    EXPECT_EQ(sw(send("00 B0 00 20 01")), "6B00");
    EXPECT_EQ(sw(send("00 B0 00 00")), "6700");
    EXPECT_EQ(sw(send("00 D6 00 1E 03 01 02 03")), "6A84");
    EXPECT_EQ(sw(send("00 D6 00 20 01 01")), "6B00");
    EXPECT_EQ(sw(send("00 D6 00 01 02 41 42")), "9000");
    EXPECT_EQ(text(send("00 B0 00 00 05")), "hABlo");
    // By short EF identifier from the DF; the EF becomes the current one.
    ASSERT_EQ(sw(send("00 A4 00 0C 02 50 00")), "9000");
    EXPECT_EQ(text(send("00 B0 81 00 03")), "hAB");
    EXPECT_EQ(text(send("00 B0 00 03 02")), "lo");
    EXPECT_EQ(sw(send("00 B0 9E 00 01")), "6A82");
}

TEST_F(IsoCardTest, BinaryCommandsRefuseWrongTargets)
{
    const struct
    {
        const char* select;
        const char* command;
        const char* status;
    } cases[] = {
        {"00 A4 00 0C 02 50 00", "00 B0 00 00 01", "6986"},       // a DF is current
        {"00 A4 08 0C 04 50 00 50 03", "00 B0 00 00 01", "6981"}, // a record EF
        {"00 A4 08 0C 04 50 00 50 03", "00 D6 00 00 01 00", "6981"},
        {"00 A4 08 0C 04 50 00 50 02", "00 B0 00 00 01", "6982"}, // PIN not verified
        {"00 A4 08 0C 04 50 00 50 02", "00 D6 00 00 01 00", "6982"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(sw(send(c.select)), "9000");
        EXPECT_EQ(sw(send(c.command)), c.status);
    }
    ASSERT_EQ(sw(send("00 20 00 81 04 31 32 33 34")), "9000");
    EXPECT_EQ(CHex::toString(send("00 B0 00 00 00").data), "01 02 03 04 05");
}

TEST_F(IsoCardTest, LinearRecordFiles)
{
    ASSERT_EQ(sw(send("00 A4 00 0C 02 50 00")), "9000");
    EXPECT_EQ(CHex::toString(send("00 B2 01 1C 00").data), "01 01 01 01"); // SFI 3, record 1
    EXPECT_EQ(CHex::toString(send("00 B2 02 04 00").data), "02 02 02 02"); // now the current EF
    EXPECT_EQ(CHex::toString(send("00 B2 00 04 00").data), "02 02 02 02"); // the current record
    EXPECT_EQ(sw(send("00 B2 03 04 00")), "6A83");
    EXPECT_EQ(sw(send("00 B2 01 00 00")), "6A86");
    EXPECT_EQ(sw(send("00 E2 00 00 03 AA BB CC")), "6700"); // fixed length is 4
    EXPECT_EQ(sw(send("00 E2 00 00 04 03 03 03 03")), "9000");
    EXPECT_EQ(sw(send("00 E2 00 00 04 04 04 04 04")), "6A84"); // three records at most
    EXPECT_EQ(sw(send("00 DC 02 04 04 0B 0B 0B 0B")), "9000");
    EXPECT_EQ(sw(send("00 DC 04 04 04 0B 0B 0B 0B")), "6A83");
    EXPECT_EQ(CHex::toString(send("00 B2 01 05 00").data), "01 01 01 01 0B 0B 0B 0B 03 03 03 03");

    ASSERT_EQ(sw(send("00 A4 02 0C 02 50 05")), "9000"); // variable, up to 16 bytes
    const CCardResponse shortRecord = send("00 B2 02 04 10");
    EXPECT_EQ(text(shortRecord), "bcd");
    EXPECT_EQ(sw(shortRecord), "6282");
    EXPECT_EQ(sw(send("00 DC 01 04 06 6C 6F 6E 67 65 72")), "9000");
    EXPECT_EQ(text(send("00 B2 01 04 00")), "longer");
    EXPECT_EQ(sw(send("00 DC 01 04 11 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")), "6700");
    EXPECT_EQ(sw(send("00 B2 01 04")), "6700");
}

TEST_F(IsoCardTest, CyclicFileKeepsTheNewestFirst)
{
    ASSERT_EQ(sw(send("00 A4 08 0C 04 50 00 50 04")), "9000");
    for (const char* record : {"11 11", "22 22", "33 33", "44 44"})
        ASSERT_EQ(sw(send(std::string("00 E2 00 00 02 ") + record)), "9000");
    EXPECT_EQ(CHex::toString(send("00 B2 01 04 00").data), "44 44");
    EXPECT_EQ(CHex::toString(send("00 B2 03 04 00").data), "22 22");
    EXPECT_EQ(sw(send("00 B2 04 04 00")), "6A83"); // 11 11 fell off
}

TEST_F(IsoCardTest, VerifyCountsDownToBlocked)
{
    const Bytes right = {'1', '2', '3', '4'}, wrong = {'0', '0', '0', '0'};
    EXPECT_EQ(sw(send("00 20 00 81")), "63C3");
    EXPECT_EQ(sw(send("00 20 00 81", wrong)), "63C2");
    EXPECT_EQ(sw(send("00 20 00 81", wrong)), "63C1");
    EXPECT_EQ(sw(send("00 20 00 81")), "63C1"); // asking spends no try
    EXPECT_EQ(sw(send("00 20 00 81", right)), "9000");
    EXPECT_EQ(sw(send("00 20 00 81")), "9000");
    EXPECT_EQ(sw(send("00 20 00 81", wrong)), "63C2"); // back to 3, minus one; no longer verified
    EXPECT_EQ(sw(send("00 20 00 81")), "63C2");
    EXPECT_EQ(sw(send("00 20 00 81", wrong)), "63C1");
    EXPECT_EQ(sw(send("00 20 00 81", wrong)), "63C0");
    EXPECT_EQ(sw(send("00 20 00 81", right)), "6983");
    EXPECT_EQ(sw(send("00 20 00 81")), "6983");
    EXPECT_EQ(sw(send("00 24 00 81 08 31 32 33 34 35 35 35 35")), "6983");
    EXPECT_EQ(m_card->getTriesLeft(0x81), 0);
    EXPECT_EQ(sw(send("00 20 00 85")), "6A88");
    EXPECT_EQ(sw(send("00 20 01 81")), "6A86");
}

TEST_F(IsoCardTest, UnblockAndChangeReferenceData)
{
    const Bytes wrong = {'0', '0', '0', '0'};
    for (int i = 0; i < 3; ++i)
        send("00 20 00 81", wrong);
    ASSERT_EQ(sw(send("00 20 00 81")), "6983");
    // Resetting code 87654321 then new PIN 4321; a wrong code costs the PUK a try.
    EXPECT_EQ(sw(send("00 2C 00 81 0C 38 37 36 35 34 33 32 30 34 33 32 31")), "63C1");
    EXPECT_EQ(sw(send("00 2C 00 81 0C 38 37 36 35 34 33 32 31 34 33 32 31")), "9000");
    EXPECT_EQ(sw(send("00 20 00 81")), "63C3");
    EXPECT_EQ(sw(send("00 20 00 81 04 31 32 33 34")), "63C2");
    EXPECT_EQ(sw(send("00 20 00 81 04 34 33 32 31")), "9000");
    EXPECT_EQ(m_card->getTriesLeft(0x82), 2); // the PUK's counter is back to full too
    // Old value, then new one.
    EXPECT_EQ(sw(send("00 24 00 81 08 30 30 30 30 35 35 35 35")), "63C2");
    EXPECT_EQ(sw(send("00 24 00 81 07 34 33 32 31 35 35 35")), "6A80"); // 3 digits: too short
    EXPECT_EQ(sw(send("00 24 00 81 08 34 33 32 31 35 35 35 35")), "9000");
    EXPECT_EQ(sw(send("00 20 00 81")), "9000");
    // New value alone needs the PIN verified; P1=FF drops that status.
    EXPECT_EQ(sw(send("00 20 FF 81")), "9000");
    EXPECT_EQ(sw(send("00 24 01 81 04 36 36 36 36")), "6982");
    EXPECT_EQ(sw(send("00 20 00 81 04 35 35 35 35")), "9000");
    EXPECT_EQ(sw(send("00 24 01 81 04 36 36 36 36")), "9000");
    EXPECT_EQ(sw(send("00 20 00 81 04 36 36 36 36")), "9000");
    // Reset with the resetting code verified first; a PIN without one cannot be reset.
    EXPECT_EQ(sw(send("00 2C 03 81")), "6982");
    EXPECT_EQ(sw(send("00 20 00 82 08 38 37 36 35 34 33 32 31")), "9000");
    EXPECT_EQ(sw(send("00 2C 02 81 04 37 37 37 37")), "9000");
    EXPECT_EQ(sw(send("00 20 00 81 04 37 37 37 37")), "9000");
    EXPECT_EQ(sw(send("00 2C 01 82 08 38 37 36 35 34 33 32 31")), "6985");
    // A PUK that runs out blocks.
    EXPECT_EQ(sw(send("00 2C 01 81 08 30 30 30 30 30 30 30 30")), "63C1");
    EXPECT_EQ(sw(send("00 2C 01 81 08 30 30 30 30 30 30 30 30")), "63C0");
    EXPECT_EQ(sw(send("00 2C 01 81 08 38 37 36 35 34 33 32 31")), "6983");
}

TEST_F(IsoCardTest, FailedCommandsKeepSelectionAndSecurityStatus)
{
    ASSERT_EQ(sw(send("00 A4 08 0C 04 50 00 50 02")), "9000");
    ASSERT_EQ(sw(send("00 20 00 81 04 31 32 33 34")), "9000");
    // What the reader layer sends after a PIN command to overwrite the
    // PIN in the PC/SC buffers: a SELECT of zeros.
    EXPECT_NE(sw(send("00 A4 02 00 04 00 00 00 00")), "9000");
    EXPECT_NE(sw(send("00 A4 02 00 02 00 00")), "9000");
    EXPECT_EQ(sw(send("00 A4 04 00 05 A0 00 00 00 09 00")), "6A82");
    EXPECT_EQ(sw(send("00 A4 08 00 02 99 99 00")), "6A82");
    EXPECT_EQ(CHex::toString(send("00 B0 00 00 00").data), "01 02 03 04 05");
}

TEST_F(IsoCardTest, LongAnswersComeInPiecesThroughGetResponse)
{
    const Bytes fci = longFci();
    const CCardResponse first = send(LONG_APP_SELECT);
    EXPECT_EQ(sw(first), "6100"); // 344 bytes left: 256 or more
    EXPECT_EQ(first.data.size(), 256u);
    const CCardResponse second = send("00 C0 00 00 00");
    EXPECT_EQ(sw(second), "6158");
    EXPECT_EQ(second.data.size(), 256u);
    const CCardResponse third = send("00 C0 00 00 58");
    EXPECT_EQ(sw(third), "9000");
    Bytes all = first.data;
    all.insert(all.end(), second.data.begin(), second.data.end());
    all.insert(all.end(), third.data.begin(), third.data.end());
    EXPECT_TRUE(all == fci);
    EXPECT_EQ(sw(send("00 C0 00 00 00")), "6985"); // nothing left

    // Smaller pieces; GET RESPONSE in the command's (proprietary) class too.
    EXPECT_EQ(sw(send("00 A4 04 00 08 A0 00 00 00 01 02 99 99 10")), "6100");
    const CCardResponse piece = send("80 C0 00 00 20");
    EXPECT_EQ(sw(piece), "6100");
    EXPECT_TRUE(piece.data == Bytes(fci.begin() + 16, fci.begin() + 48));
    EXPECT_EQ(sw(send("00 C0 01 00 00")), "6A86");
    EXPECT_EQ(sw(send("00 C0 00 00 00")), "6985"); // the wrong GET RESPONSE ended it

    // Any other command drops what was left.
    EXPECT_EQ(sw(send(LONG_APP_SELECT)), "6100");
    EXPECT_EQ(sw(send("00 84 00 00 08")), "9000");
    EXPECT_EQ(sw(send("00 C0 00 00 00")), "6985");

    // An extended Le takes it all at once.
    const CCardResponse whole = send("00 A4 04 00 00 00 08 A0 00 00 00 01 02 99 99 00 00");
    EXPECT_EQ(sw(whole), "9000");
    EXPECT_TRUE(whole.data == fci);
}

TEST_F(IsoCardTest, CommandChainingMakesOneCommand)
{
    ASSERT_EQ(sw(send("00 A4 08 0C 04 50 00 50 01")), "9000");
    EXPECT_EQ(sw(send("10 D6 00 00 03 41 42 43")), "9000");
    EXPECT_EQ(sw(send("10 D6 00 00 02 44 45")), "9000");
    EXPECT_EQ(sw(send("00 D6 00 00 01 46")), "9000");
    EXPECT_EQ(text(send("00 B0 00 00 07")), "ABCDEF ");
    // A part with another header breaks the chain, and nothing is written.
    EXPECT_EQ(sw(send("10 D6 00 00 01 58")), "9000");
    EXPECT_EQ(sw(send("00 D6 00 01 01 59")), "6883");
    EXPECT_EQ(text(send("00 B0 00 00 03")), "ABC");
}

TEST_F(IsoCardTest, ClassAndInstructionErrorsAndChallenges)
{
    const struct
    {
        const char* apdu;
        const char* status;
    } cases[] = {
        {"00 42 00 00", "6D00"},          // unknown instruction
        {"80 A4 00 0C 02 3F 00", "6E00"}, // proprietary class
        {"FF A4 00 0C 02 3F 00", "6E00"}, // invalid class
        {"01 A4 00 0C 02 3F 00", "6881"}, // logical channel 1
        {"0C A4 00 0C 02 3F 00", "6882"}, // secure messaging
        {"00 A4 00 0C 05 3F 00", "6700"}, // Lc says 5, 2 bytes follow
        {"00 84 00 01 08", "6A86"},       {"00 84 00 00", "6700"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.apdu);
        EXPECT_EQ(sw(send(c.apdu)), c.status);
    }
    const CCardResponse a = send("00 84 00 00 08"), b = send("00 84 00 00 08");
    EXPECT_EQ(sw(a), "9000");
    EXPECT_EQ(a.data.size(), 8u);
    EXPECT_NE(a.data, b.data);
    EXPECT_EQ(send("00 84 00 00 00").data.size(), 256u);
}

// A card without T=1 in its ATR: the card does the T=0 transport work.
TEST(IsoCardT0Test, AnnouncesDataWith61xxAndCorrectsLeWith6Cxx)
{
    CPcscSandbox* sandbox = nullptr;
    VELKA_PCSC_SANDBOX_OR_SKIP(sandbox, 2);
    CIsoCardDescription d =
        describe("atr 3B 0A 56 45 4C 4B 41 2D 54 30 43 44\nef 3F00/0001 data=00010203040506070809");
    CIsoCard card(d);
    ASSERT_TRUE(card.isT0());
    auto inserted = sandbox->insertCard(1, card);
    ASSERT_TRUE(inserted) << sandbox->getError();
    CPcscClient client;
    ASSERT_EQ(client.connect(sandbox->getReaderName(1)), SCARD_S_SUCCESS);
    ASSERT_EQ(client.getProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T0));
    auto send = [&](const char* apdu) { return client.exchange(CHex::bytes(apdu)); };

    // Case 4 goes out without Le under T=0.
    EXPECT_EQ(sw(send("00 A4 00 04 02 00 01")), "6110");
    EXPECT_EQ(sw(send("00 C0 00 00 20")), "6C10"); // the data waits for the right Le
    const CCardResponse fcp = send("00 C0 00 00 10");
    EXPECT_EQ(sw(fcp), "9000");
    EXPECT_EQ(CHex::toString(fcp.data), "62 0E 80 02 00 0A 82 01 01 83 02 00 01 8A 01 05");
    EXPECT_EQ(sw(send("00 B0 00 00 20")), "6C0A");
    EXPECT_EQ(sw(send("00 B0 00 00 00")), "6C0A"); // P3 00 asks for 256
    const CCardResponse read = send("00 B0 00 04 06");
    EXPECT_EQ(sw(read), "9000");
    EXPECT_EQ(CHex::toString(read.data), "04 05 06 07 08 09");
}

// A card family adds its own commands through processSpecific.
class CFamilyCard : public CIsoCard
{
public:
    using CIsoCard::CIsoCard;
    int getCalls() const { return m_calls; }

protected:
    bool processSpecific(const CCommandApdu& command, CCardResponse& response) override
    {
        ++m_calls;
        if (command.cla != 0x80 || command.ins != 0xCA)
            return false;
        // GET DATA with a 300-byte object: chained like any other answer.
        response.data.assign(300, static_cast<std::uint8_t>(command.p2));
        response.status = sw::OK;
        return true;
    }

private:
    int m_calls = 0;
};

TEST(IsoCardFamilyTest, FamilyCommandsComeFirstAndUseTheSameTransport)
{
    CPcscSandbox* sandbox = nullptr;
    VELKA_PCSC_SANDBOX_OR_SKIP(sandbox, 2);
    CFamilyCard card{CIsoCardDescription()};
    auto inserted = sandbox->insertCard(1, card);
    ASSERT_TRUE(inserted) << sandbox->getError();
    CPcscClient client;
    ASSERT_EQ(client.connect(sandbox->getReaderName(1)), SCARD_S_SUCCESS);
    auto send = [&](const char* apdu) { return client.exchange(CHex::bytes(apdu)); };

    const CCardResponse first = send("80 CA 00 7E 00");
    EXPECT_EQ(sw(first), "612C");
    EXPECT_EQ(first.data, Bytes(256, 0x7E));
    const CCardResponse rest = send("80 C0 00 00 2C");
    EXPECT_EQ(sw(rest), "9000");
    EXPECT_EQ(rest.data, Bytes(44, 0x7E));
    EXPECT_EQ(sw(send("80 CB 00 00 00")), "6E00"); // not the family's: the base answers
    EXPECT_EQ(sw(send("00 A4 00 0C 02 3F 00")), "9000");
    EXPECT_EQ(card.getCalls(), 3); // GET RESPONSE never reaches the family
}

TEST(IsoCardDescriptionTest, ParsesTheTextForm)
{
    const CIsoCardDescription d = describe(R"(
        atr 3B 0A 56 45 4C 4B 41 2D 54 30 43 44   # T=0
        option data-without-le
        df 3F00 fci=6F00
        ef 3F00/0001 data="two words" size=12 read=never update=pin:01 sfi=0x1E
        records 3F00/0002 cyclic length=1 max=2
        record 3F00/0002 01
        record 3F00/0002 02
        pin 01 value="# not a comment" tries=5 min=2 max=20
    )");
    EXPECT_EQ(CHex::toString(d.atr), "3B 0A 56 45 4C 4B 41 2D 54 30 43 44");
    EXPECT_TRUE(d.dataWithoutLe);
    EXPECT_EQ(CHex::toString(d.mf->fci), "6F 00");
    const CCardFile* ef = d.findFile("3F00/0001");
    ASSERT_NE(ef, nullptr);
    EXPECT_EQ(ef->content, Bytes({'t', 'w', 'o', ' ', 'w', 'o', 'r', 'd', 's', 0, 0, 0}));
    EXPECT_EQ(ef->sfi, 0x1E);
    EXPECT_EQ(ef->read.kind, CCardFile::Access::Kind::Never);
    EXPECT_EQ(ef->update.kind, CCardFile::Access::Kind::Pin);
    EXPECT_EQ(ef->update.pin, 0x01);
    const CCardFile* cyclic = d.findFile("3F00/0002");
    ASSERT_NE(cyclic, nullptr);
    EXPECT_EQ(cyclic->records, std::vector<Bytes>({{0x02}, {0x01}})); // newest first
    const CPinObject& pin = d.pins.at(0x01);
    EXPECT_EQ(std::string(pin.value.begin(), pin.value.end()), "# not a comment");
    EXPECT_EQ(pin.triesLeft, 5u);
    EXPECT_EQ(pin.minLength, 2u);
}

TEST(IsoCardDescriptionTest, RejectsBadLinesByNumber)
{
    const char* const bad[] = {
        "ef 3F00/9999/0001 data=00",  // no such parent
        "df 3F00/50",                 // FID of two digits
        "ef 3F00/0001\nef 3F00/0001", // duplicate
        "records 3F00/0002 sorted length=4",
        "records 3F00/0002 fixed length=2\nrecord 3F00/0002 010203",
        "record 3F00/0003 01",
        "ef 3F00/0001 data=0 ", // odd hex
        "ef 3F00/0001 colour=red",
        "ef 3F00/0001 aid=A000000001", // only DFs have names
        "pin 81",
        "pin 81 value=31 unblock=99",
        "atr 3B",
        "frobnicate",
        "ef 3F00/0001 data=\"open",
    };
    for (const char* text : bad)
    {
        SCOPED_TRACE(text);
        CIsoCardDescription d;
        std::string error;
        EXPECT_FALSE(CIsoCardDescription::parse(text, d, &error));
        EXPECT_FALSE(error.empty());
    }
    CIsoCardDescription d;
    std::string error;
    EXPECT_FALSE(CIsoCardDescription::parse("df 3F00/5000\n\n   # fine so far\nef 3F00/5000/x", d, &error));
    EXPECT_EQ(error.rfind("line 4:", 0), 0u) << error;
}

} // namespace
