// Card identification over a scripted reader: which commands reach the
// card, the bounded reselect, the free-memory answer and module names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CCardModuleFactory.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "objects/CFakeReader.h"

namespace fs = std::filesystem;

namespace
{

// Both ATRs begin with 3B 8A 80 01 and so match the two module entries that load writes. They
// differ in the last two bytes, and the full-length mask of the filter entry refuses just the
// second.
const char kAtr[] = "3B8A800156454C4B412D49534F3117";
const char kRefusedAtr[] = "3B8A800156454C4B412D49534F3214";

// Adds a fixed ATR to the scripted reader and gives the recorded commands as hex text, so that a
// test can compare whole command sequences.
class CardReader : public CFakeReader
{
public:
    explicit CardReader(const char* atrHex) : m_atr(CString(atrHex)) {}
    unsigned int getATR(T_ATR& atr) override
    {
        atr.dwAtrLen = static_cast<uint32_t>(m_atr.GetLength());
        memcpy(atr.bAtr, m_atr.GetLPBYTE(), atr.dwAtrLen);
        return 0;
    }
    std::vector<std::string> sent() const
    {
        std::vector<std::string> out;
        for (const CAPDUCommand& command : commands())
            out.push_back(static_cast<const char*>(command.GetString()));
        return out;
    }

private:
    CBuffer m_atr;
};

class CardModuleFactoryTest : public ::testing::Test
{
protected:
    // Writes a settings file with modules A and B and one refused ATR, then loads it into the
    // shared VelkaSettings. The factory is handed no settings of its own, so this has to run
    // before getInstance. A failed ASSERT leaves this function only, not the calling test.
    void load(const std::string& extraConfiguration)
    {
        std::string pattern = (fs::temp_directory_path() / "velka-factory-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        m_root = name.data();
        std::ofstream out(m_root / "QELMiddlewareConf.xml");
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware>\n  <Configuration>\n"
            << extraConfiguration << "  </Configuration>\n  <SmartCard>\n"
            << "    <A ATR=\"3B 8A 80 01\" ATRMask=\"FF FF FF FF\" Library=\"QelNoSuchMod\" "
               "Aid=\"A00000007701\"/>\n"
            << "    <B ATR=\"3B 8A 80 01\" ATRMask=\"FF FF FF FF\" Library=\"QelNoSuchMod\" "
               "Aid=\"A00000007702\"/>\n"
            << "  </SmartCard>\n  <FilterList>\n"
            << "    <R ATR=\"" << kRefusedAtr << "\" ATRMask=\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\"/>\n"
            << "  </FilterList>\n</Middleware>\n";
        // Closed here so that the buffered text has reached the file before it is parsed.
        out.close();
        ASSERT_EQ(VelkaSettings.load(m_root.c_str()), 1);
    }

    void TearDown() override
    {
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // clean-up.
        std::error_code ignored;
        if (!m_root.empty())
            fs::remove_all(m_root, ignored);
    }

    fs::path m_root;
};

TEST_F(CardModuleFactoryTest, ARefusedAtrIsSentNothing)
{
    load("");
    CardReader reader(kRefusedAtr);
    unsigned int status = 0;
    // This ATR matches the module entries as well, so the filter has to be consulted first: no
    // reply is queued, and a single recorded command fails the test.
    EXPECT_EQ(CCardModuleFactory::getInstance(&reader, &status), nullptr);
    EXPECT_EQ(status, static_cast<unsigned int>(SCARD_E_NO_SMARTCARD));
    EXPECT_TRUE(reader.commands().empty());
    EXPECT_EQ(reader.depth(), 0);
}

TEST_F(CardModuleFactoryTest, ACandidateAnswering6985IsTriedThreeTimesThenSkipped)
{
    load("");
    CardReader reader(kAtr);
    // Card manager, CPLC, free memory; then A three times, then B.
    reader.queueResponse(CAPDUResponse(SW_9000));
    reader.queueResponse(CAPDUResponse(SW_9000));
    reader.queueResponse(CAPDUResponse(SW_9000));
    // 0x6985 makes the factory repeat the same select, up to three times; without that bound a
    // card that keeps giving this answer would hold it in a loop. The 0x6A82 for B is final at
    // once.
    for (int i = 0; i < 3; ++i)
        reader.queueResponse(CAPDUResponse(0x6985));
    reader.queueResponse(CAPDUResponse(0x6A82));
    unsigned int status = 0;
    EXPECT_EQ(CCardModuleFactory::getInstance(&reader, &status), nullptr);
    EXPECT_EQ(status, static_cast<unsigned int>(SCARD_E_UNKNOWN_CARD));
    // A select reads 00A40400, the AID length, the AID and a closing 00: 06 precedes the six bytes
    // A00000007701. The order is fixed as well, with A before B as in the settings file.
    const std::vector<std::string> expected = {"00A4040007A000000003000000",
                                               "80CA9F7F2D",
                                               "80CADF6400",
                                               "00A4040006A0000000770100",
                                               "00A4040006A0000000770100",
                                               "00A4040006A0000000770100",
                                               "00A4040006A0000000770200"};
    EXPECT_EQ(reader.sent(), expected);
    EXPECT_EQ(reader.depth(), 0);
}

TEST_F(CardModuleFactoryTest, TheDefaultCardManagerHasASecondAidAndASetOneHasNone)
{
    struct
    {
        const char* configuration;
        std::vector<std::string> managers;
    } cases[] = {
        {"", {"00A4040007A000000003000000", "00A4040007A000000151000000"}},
        {"    <CardManager Aid=\"A000000018434D\"/>\n", {"00A4040007A000000018434D00"}},
    };
    for (const auto& c : cases)
    {
        load(c.configuration);
        CardReader reader(kAtr);
        // Five refusals are queued, one more than the longest run of four commands needs.
        reader.queueResponse(CAPDUResponse(0x6A82));
        reader.queueResponse(CAPDUResponse(0x6A82));
        reader.queueResponse(CAPDUResponse(0x6A82));
        reader.queueResponse(CAPDUResponse(0x6A82));
        reader.queueResponse(CAPDUResponse(0x6A82));
        unsigned int status = 0;
        EXPECT_EQ(CCardModuleFactory::getInstance(&reader, &status), nullptr);
        std::vector<std::string> sent = reader.sent();
        // Cuts the copy down to the card manager selects. Had fewer commands been sent, resize
        // would add empty strings and the comparison would fail.
        sent.resize(c.managers.size());
        EXPECT_EQ(sent, c.managers) << c.configuration;
        // No CPLC without a card manager.
        EXPECT_EQ(reader.sent().size(), c.managers.size() + 2);
        // The next load overwrites m_root, so this round's folder must go now. The fixture's own
        // call afterwards finds the last folder already gone, which remove_all accepts.
        TearDown();
    }
}

// The answer is the tag DF64, a length byte and a big-endian number: 02 12 34 gives 0x1234, 4660,
// and 03 01 00 00 gives 65536. Where the length byte promises more than follows, as in DF640212,
// the result is -1 and not a number from partial data. A one-byte value is refused although it is
// complete.
TEST_F(CardModuleFactoryTest, FreeMemoryIsReadOnlyFromACompleteAnswer)
{
    struct
    {
        const char* answer;
        long memory;
    } cases[] = {
        {"DF64021234", 4660}, {"DF6403010000", 65536}, {"DF640112", -1}, {"DF640212", -1},
        {"DF640301", -1},     {"DF6404000000", -1},    {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCardModuleFactory::parseFreeMemory(CBuffer(CString(c.answer))), c.memory) << c.answer;
}

TEST_F(CardModuleFactoryTest, ModuleNamesArePlainFileNames)
{
    for (const char* name : {"QelTestMod", "Qel_Mod-2", "QelReaderVirtualKeyBoard.dll"})
        EXPECT_TRUE(CCardModuleFactory::isPlainName(name)) << name;
    // The name becomes part of a library path, so separators, blanks, percent signs and a double
    // dot are refused, the last even without a separator, as in a..b. libraryPath applies the rule
    // too and returns an empty path, so a caller that skipped isPlainName gets nothing to load.
    for (const char* name : {"", "../QelTestMod", "dir/QelTestMod", "/abs", "a..b", "Qel Mod", "Qel%sMod"})
    {
        EXPECT_FALSE(CCardModuleFactory::isPlainName(name)) << name;
        EXPECT_EQ(CCardModuleFactory::libraryPath(name).GetLength(), 0) << name;
    }
    unsigned int status = 0;
    // The overload that takes a module name reports a refused name with the module library error,
    // not with a card status.
    EXPECT_EQ(CCardModuleFactory::getInstance(CString("../QelTestMod"), &status), nullptr);
    EXPECT_EQ(status, VELKA_E_MODULE_LIBRARY);
}

} // namespace
