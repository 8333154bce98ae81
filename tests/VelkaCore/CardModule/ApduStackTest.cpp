/*
 * Runs the APDU layers against a scripted reader and compares, as hex text, the commands that
 * reach the reader and the response that comes back. In the table-driven cases a command enters
 * the chaining layer, goes down through aggregation and the protocol layer, and ends in the fake
 * reader, which replays prepared answers. Each layer is constructed on the one beneath it, so the
 * reader has to exist first. Further tests check the encoded length fields of single commands and
 * the point at which the aggregation layer stops collecting.
 */
#include "FakeReaderLayer.h"

#include "CardModule/CApduTransportError.h"
#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/CCommandChainingLayer.h"
#include "CardModule/CGetResponseCApdu.h"
#include "CardModule/CReaderProtocolLayer.h"
#include "CardModule/CResponseAggregationLayer.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Leaves a space after the last byte too, so a status word can be appended directly: repeat("11",
// 0x20) + "90 00" spells a 34-byte answer.
std::string repeat(const char* byte, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
    {
        out += byte;
        out += ' ';
    }
    return out;
}

struct StackCase
{
    const char* name;
    // Copied into the reader. It decides how 6Cxx is treated: with true, 6C 20 leads to a second
    // command with Le 20; with false, the same status is handed back as the result.
    bool t0;
    unsigned char ins;
    std::string data; // command data
    // 0 means the command goes out without an Le byte, and 256 is sent as Le 00.
    uint32_t ne;
    // One answer is used up per command sent, so a row needs as many entries here as in sent.
    std::vector<std::string> answers;
    std::vector<std::string> sent;
    std::string resultData;
    // The status of the last answer. A 61xx or 6Cxx that the stack has acted on does not appear
    // here.
    uint16_t resultSw;
};

// Chunk size 4 for the chaining cases.
const StackCase kCases[] = {
    {"Nc equal to the chunk goes whole",
     false,
     0xDA,
     "01 02 03 04",
     0,
     {"90 00"},
     {"00 DA 00 00 04 01 02 03 04"},
     "",
     0x9000},
    {"Nc one over the chunk: a part and a last byte",
     false,
     0xDA,
     "01 02 03 04 05",
     0,
     {"90 00", "90 00"},
     {"10 DA 00 00 04 01 02 03 04", "00 DA 00 00 01 05"},
     "",
     0x9000},
    {"Nc twice the chunk: two full parts",
     false,
     0xDA,
     "01 02 03 04 05 06 07 08",
     0,
     {"90 00", "90 00"},
     {"10 DA 00 00 04 01 02 03 04", "00 DA 00 00 04 05 06 07 08"},
     "",
     0x9000},
    {"A refused first part ends the chain",
     false,
     0xDA,
     "01 02 03 04 05",
     0,
     {"6A 80"},
     {"10 DA 00 00 04 01 02 03 04"},
     "",
     0x6A80},
    {"Ne 256 with 61 10 is collected",
     false,
     0xCA,
     "",
     256,
     {"AA BB 61 10", "CC DD 90 00"},
     {"00 CA 00 00 00", "00 C0 00 00 10"},
     "AA BB CC DD",
     0x9000},
    {"Ne 256 with 61 00 then 61 05 goes on until the end",
     false,
     0xCA,
     "",
     256,
     {"01 61 00", "02 61 05", "03 90 00"},
     {"00 CA 00 00 00", "00 C0 00 00 00", "00 C0 00 00 05"},
     "01 02 03",
     0x9000},
    {"Ne 255 with 61 10 comes back as it came",
     false,
     0xCA,
     "",
     255,
     {"61 10"},
     {"00 CA 00 00 FF"},
     "",
     0x6110},
    {"T=0 6C 20 resends once with Le 20",
     true,
     0xB0,
     "",
     256,
     {"6C 20", repeat("11", 0x20) + "90 00"},
     {"00 B0 00 00 00", "00 B0 00 00 20"},
     repeat("11", 0x20),
     0x9000},
    {"T=0 6C 00 resends with Le 00 and cuts to the Ne asked",
     true,
     0xB0,
     "",
     16,
     {"6C 00", repeat("22", 256) + "90 00"},
     {"00 B0 00 00 10", "00 B0 00 00 00"},
     repeat("22", 16),
     0x9000},
    {"T=0 a second 6C is left alone",
     true,
     0xB0,
     "",
     16,
     {"6C 20", "6C 10"},
     {"00 B0 00 00 10", "00 B0 00 00 20"},
     "",
     0x6C10},
    {"T=0 a command without Le keeps no data after 61xx",
     true,
     0xDA,
     "01",
     0,
     {"61 08", "01 02 03 04 05 06 07 08 90 00"},
     {"00 DA 00 00 01 01", "00 C0 00 00 08"},
     "",
     0x9000},
    {"T=0 61xx on a case 4 command is fetched",
     true,
     0xCB,
     "5C 01 7E",
     256,
     {"61 03", "7E 01 00 90 00"},
     {"00 CB 00 00 03 5C 01 7E 00", "00 C0 00 00 03"},
     "7E 01 00",
     0x9000},
    {"T=1 leaves 6Cxx alone", false, 0xB0, "", 16, {"6C 20"}, {"00 B0 00 00 10"}, "", 0x6C20},
    {"T=1 leaves 61xx alone below Ne 256", false, 0xB0, "", 16, {"61 20"}, {"00 B0 00 00 10"}, "", 0x6120},
};

class ApduStackTest : public ::testing::TestWithParam<StackCase>
{
};

TEST_P(ApduStackTest, ChainsAggregatesAndFixesT0)
{
    const StackCase& c = GetParam();
    // Locals are destroyed in reverse order, so the reader declared first outlives the layers
    // built on it.
    FakeReaderLayer reader;
    reader.t0 = c.t0;
    for (const std::string& a : c.answers)
    {
        reader.answers.push_back(hexBytes(a));
    }
    CReaderProtocolLayer protocol(reader);
    CResponseAggregationLayer aggregation(protocol);
    // With a chunk of 4, five data bytes leave as class 10 with four bytes and then class 00 with
    // one. The rows about other layers stay below four bytes, so chaining does not touch them.
    CCommandChainingLayer chaining(aggregation, 4);

    std::vector<unsigned char> data = hexBytes(c.data);
    CCommandApduBuffer command(0x00, c.ins, 0x00, 0x00, static_cast<uint32_t>(data.size()), data.data());
    command.setNe(c.ne);
    // transmit returns a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<IResponseApdu> response(chaining.transmit(command));

    std::vector<std::string> sent;
    for (const auto& s : reader.sent)
    {
        sent.push_back(hexText(s));
    }
    std::vector<std::string> expected;
    for (const std::string& s : c.sent)
    {
        // Going through bytes and back gives both sides the same spelling, so spacing in the table
        // cannot cause a mismatch.
        expected.push_back(hexText(hexBytes(s)));
    }
    // Comparing the whole lists catches a surplus command as well as a missing one. After the
    // refused first part, for example, exactly one command may have been sent.
    EXPECT_EQ(sent, expected);
    std::vector<unsigned char> got;
    // An answer of only a status word has no data to point at; got then stays empty and matches an
    // empty resultData.
    if (response->hasRData())
    {
        got.assign(response->getRDataPtr(), response->getRDataPtr() + response->getNa());
    }
    EXPECT_EQ(hexText(got), hexText(hexBytes(c.resultData)));
    EXPECT_EQ(response->getSw(), c.resultSw);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApduStackTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StackCase>& info)
                         {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "T=0 6C 20" becomes "T_0_6C_20". Two rows must still
                             // differ after this replacement, because duplicate names are
                             // rejected.
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                             {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// The nested calls run from the inside out: header, command data, then Ne. Each returns the
// position behind what it wrote, which is where the next one continues.
std::string bytesOf(const ICommandApdu& command)
{
    // Nine is the largest framing: four header bytes, three for an extended Lc and two for an
    // extended Le. Two data bytes in extended form fill it exactly, with 11 bytes.
    std::vector<unsigned char> bytes(command.getNc() + 9);
    unsigned char* p = command.getNe(command.getCData(command.getHeader(bytes.data())));
    bytes.resize(static_cast<size_t>(p - bytes.data()));
    return hexText(bytes);
}

// Checks both sides of the short form's limits: Nc 255 with Ne 256 still fits, while Nc 256 or Ne
// 257 alone forces the extended form.
TEST(CommandApduTest, ExtendedLengthFollowsNcAndNe)
{
    std::vector<unsigned char> data255(255, 0x01), data256(256, 0x01);
    CCommandApduBuffer shortest(0x00, 0xDB, 0x3F, 0xFF, 255, data255.data());
    shortest.setNe(256);
    EXPECT_FALSE(shortest.useExtendedLength());
    CCommandApduBuffer longData(0x00, 0xDB, 0x3F, 0xFF, 256, data256.data());
    EXPECT_TRUE(longData.useExtendedLength());
    CCommandApduBuffer longNe(0x00, 0xCB, 0x3F, 0xFF, 257);
    EXPECT_TRUE(longNe.useExtendedLength());

    // Extended without data: one 00 and the two Le bytes.
    EXPECT_EQ(bytesOf(CCommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, 65536)), "00 CB 3F FF 00 00 00");
    EXPECT_EQ(bytesOf(CGetResponseCApdu(256)), "00 C0 00 00 00");
    std::vector<unsigned char> two{0xAA, 0xBB};
    CCommandApduBuffer extendedWithData(0x00, 0xCB, 0x3F, 0xFF, 2, two.data());
    // With data present the 00 marker stands before Lc, so Le is just two bytes, and 65536 is
    // written as 00 00.
    extendedWithData.setNe(65536);
    EXPECT_EQ(bytesOf(extendedWithData), "00 CB 3F FF 00 00 02 AA BB 00 00");
}

// A card that announces more data for ever: the layer gives up as the
// reader does, after 256 rounds of 256 bytes (the 65,536-byte limit would
// stop a chain of larger answers), with SCARD_E_UNEXPECTED.
TEST(ResponseAggregationTest, AnEndlessChainIsGivenUp)
{
    FakeReaderLayer reader;
    // 256 data bytes followed by 61 00, so the answer announces another full block each time it is
    // replayed.
    std::vector<unsigned char> full(256, 0xA5);
    full.push_back(0x61);
    full.push_back(0x00);
    reader.respond = [&] { return full; };
    CResponseAggregationLayer aggregation(reader);
    CCommandApduBuffer command(0x00, 0xCB, 0x3F, 0xFF, 0);
    command.setNe(256);
    // Stays 0 if transmit returns normally, which makes the comparison with the error status fail.
    uint32_t status = 0;
    try
    {
        std::unique_ptr<IResponseApdu> response(aggregation.transmit(command));
    }
    catch (const CApduTransportError& error)
    {
        status = error.getStatus();
    }
    EXPECT_EQ(status, 0x8010001Fu);
    // The command itself plus at most 256 GET RESPONSE rounds.
    EXPECT_LE(reader.sent.size(), 1u + 256u);

    // A chain of the most the reader takes still ends well.
    std::deque<std::vector<unsigned char>> answers;
    // These 255 answers and the closing one with 90 00 carry 256 * 256 = 65536 bytes. The first of
    // them answers the command itself, so only 255 rounds follow.
    for (int i = 0; i < 255; ++i)
        answers.push_back(full);
    std::vector<unsigned char> last(256, 0xA5);
    last.push_back(0x90);
    last.push_back(0x00);
    answers.push_back(last);
    reader.respond = nullptr;
    reader.answers = answers;
    // The same layer object is used again after it threw, so data left over from the abandoned
    // chain would show up in the length.
    std::unique_ptr<IResponseApdu> response(aggregation.transmit(command));
    EXPECT_EQ(response->getSw(), 0x9000);
    EXPECT_EQ(response->getNa(), 65536u);
}

} // namespace
