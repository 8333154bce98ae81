// The PIV module's token information, data objects through the card cache,
// discovery objects, cleaning and the operations a PIV card does not have,
// on a scripted reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "CTestFolder.h"
#include "CacheTestScope.h"
#include "CardModule/CGlobalCache.h"
#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CRSAPrivateKey.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVDiscovery.h"
#include "PIVPersonalisationDesc.h"
#include "TestHex.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "objects/CScriptedPivReader.h"
#include "objects/PivKeyMaterial.h"
#include "online/LoopbackHttpServer.h"

namespace
{

using velkatest::Bytes;
using velkatest::fromHex;

// Runs a PIVCardModule with scripted PIN answers against a scripted reader and checks what it
// reports and which commands it sends. bindCard plays a card of a given kind: it scripts the
// version, sets the ATR, binds the reader, lets the profile be chosen and then empties the command
// log, so later counts start from zero. Token information, data objects and discovery objects are
// read on top of that state, and initialize() turns the discovered containers into objects of the
// logical card view. The parsers in PIVDiscovery are also tested alone on raw bytes. Secure
// messaging is disabled in the settings throughout.
const char* const SELECT = "00 A4 04 00";
const char* const GET_VERSION = "00 CB 3F FF 04 5C 02 3F F0";
// These are the leading bytes of each command. The one sent also ends in an Le byte of 00, which
// ReadErrorsEmptyTheOutputAndAreNotCached compares in full.
const char* const GET_CHUID = "00 CB 3F FF 05 5C 03 5F C1 02";
const char* const GET_CF = "00 CB 3F FF 03 5C 01 CF";
const char* const GET_KEY_DISCOVERY = "00 CB 3F FF 04 5C 02 3F F7";
const char* const GET_DATA_DISCOVERY = "00 CB 3F FF 04 5C 02 3F F6";
const char* const GET_KEY_HISTORY = "00 CB 3F FF 05 5C 03 5F C1 0C";

// The values index the two arrays in bindCard, so their order must match the order there.
enum Kind
{
    NPIVP,
    CIV,
    SPE
};

void loadSettings(const std::string& configuration)
{
    const std::string folder = velkatest::processFolder("piv-token-settings");
    std::ofstream(folder + CVelkaSettings::kFileName)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration>" << configuration
        << "</Configuration></Middleware>\n";
    // The file has to be complete before this call. The temporary stream above is closed at the
    // end of its own statement, and opening it discarded the previous contents.
    VelkaSettings.load(folder.c_str());
}

// PIN state answers and administrator logins are the PIN part's; here
// they are scripted.
class CTokenTestModule : public PIVCardModule
{
public:
    // Maps a PIN name to the status to report and the tries left.
    std::map<std::wstring, std::pair<unsigned int, unsigned int>> pinStates;
    unsigned int adminLogin = 0;
    // Records the PIN names in the order of the logins, so a test can tell that no login was
    // attempted.
    std::vector<std::wstring> logins;

    unsigned int isPinVerified(const wchar_t* name, unsigned int* tries) override
    {
        auto it = pinStates.find(name);
        // A name that was not scripted counts as verified, and the caller's tries value is left
        // alone.
        if (it == pinStates.end())
            return 0;
        if (tries != nullptr)
            *tries = it->second.second;
        return it->second.first;
    }
    // The PIN and the remaining arguments are ignored. The test decides the outcome through
    // adminLogin.
    unsigned int authenticatePin(const wchar_t* name, PinHolder*, unsigned int, unsigned int*) override
    {
        logins.push_back(name);
        return adminLogin;
    }
};

// Binds the module and lets it choose its profile for a card of that kind.
void bindCard(PIVCardModule& module, CScriptedPivReader& reader, Kind kind)
{
    // The entries at one index belong together: version 2.32 with ATR byte 08 for NPIVP, 2.40 with
    // 01 for CIV, and 2.35 with 04 for SPE.
    const char* versions[] = {"53 02 02 32 90 00", "53 02 02 40 90 00", "53 02 02 35 90 00"};
    const unsigned char atrBytes[] = {0x08, 0x01, 0x04};
    reader.answer(SELECT, "61 11 4F 06 00 00 10 00 01 00 79 07 4F 05 A0 00 00 03 08 90 00");
    reader.answer(GET_VERSION, versions[kind]);
    Bytes atr = fromHex("3B 8C 80 01 56 45 4C 4B 41 2D 50 49 56 00 00");
    atr.push_back(atrBytes[kind]);
    atr.push_back(0x00);
    module.setAtr(CBuffer(atr.data(), static_cast<int>(atr.size())));
    module.setReader(&reader);
    // The status is dropped on purpose: without a scripted discovery object the call reports that
    // the file was not found, but the profile is chosen all the same.
    module.instanciatePersoDesc();
    reader.sent.clear();
}

class PIVCardModuleTokenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Secure messaging stays off: the scripted reader speaks no Opacity.
        loadSettings("<PIV DisableSM=\"1\"/>");
    }
    void TearDown() override
    {
        // The module lets go of the reader while both still exist. After that the settings go back
        // to empty for the next test.
        module.setReader(nullptr);
        loadSettings("");
    }

    // The module bound and its profile chosen for a card of that kind.
    void bind(Kind kind) { bindCard(module, reader, kind); }

    // Null when the module has no profile yet or has one of another type.
    PIVPersonalisationDesc* profile() { return dynamic_cast<PIVPersonalisationDesc*>(module.getPersoDesc()); }

    // Token fields have a fixed width and no terminating zero, so the length has to be passed in.
    std::string text(const unsigned char* field, size_t size) { return std::string(field, field + size); }

    CScriptedPivReader reader;
    CTokenTestModule module;
};

// Token text fields are filled with blanks up to their width. The value must not be longer than
// size, since the unsigned subtraction would wrap around.
std::string padded(const std::string& value, size_t size = 32)
{
    return value + std::string(size - value.size(), ' ');
}

TEST_F(PIVCardModuleTokenTest, LabelFlagsAndSerialOnTheFirstCall)
{
    // The serial is the last 8 of the 16 bytes in element 34, written as 16 hex characters: A1 B2
    // ... 18 becomes A1B2C3D4E5F60718.
    const std::string chuidGood = "53 1E 30 02 11 22 34 10 00 01 02 03 04 05 06 07 A1 B2 C3 D4 E5 F6 07 18 "
                                  "31 04 99 99 99 99 FE 00 90 00";
    // Same element 34, but without element 30 and with another value in 31. The module must not
    // take the serial from this object and falls back to the CF object.
    const std::string chuidMarked = "53 1A 34 10 00 01 02 03 04 05 06 07 A1 B2 C3 D4 E5 F6 07 18 "
                                    "31 04 12 34 56 78 FE 00 90 00";
    // Element 34 has 8 bytes instead of 16, which also sends the serial to the CF object.
    const std::string chuidShortGuid = "53 0C 34 08 A1 B2 C3 D4 E5 F6 07 18 FE 00 90 00";
    // The serial from this object is its last 8 bytes, so the leading 01 02 is skipped. Three
    // bytes, as in one CIV row, are too few.
    const std::string cf = "01 02 1A 2B 3C 4D 5E 6F 70 81 90 00";
    // NPIVP prefers the CHUID and falls back to CF; CIV does the reverse. The flags differ in one
    // bit: 0x40F has CKF_WRITE_PROTECTED (2) and 0x40D does not. The rest is 1 for the random
    // generator, 4 for login required, 8 for the user PIN initialised and 0x400 for the token
    // initialised.
    const struct
    {
        Kind kind;
        const char* chuid;
        const char* cf;
        const char* label;
        unsigned long flags;
        const char* serial;
    } rows[] = {
        {NPIVP, chuidGood.c_str(), cf.c_str(), "PIV (NPIVP Profile)", 0x40F, "A1B2C3D4E5F60718"},
        {NPIVP, chuidMarked.c_str(), cf.c_str(), "PIV (NPIVP Profile)", 0x40F, "1A2B3C4D5E6F7081"},
        {NPIVP, chuidShortGuid.c_str(), cf.c_str(), "PIV (NPIVP Profile)", 0x40F, "1A2B3C4D5E6F7081"},
        {CIV, chuidGood.c_str(), cf.c_str(), "PIV (CIV Profile)", 0x40D, "1A2B3C4D5E6F7081"},
        {CIV, chuidGood.c_str(), "01 02 03 90 00", "PIV (CIV Profile)", 0x40D, "A1B2C3D4E5F60718"},
        {SPE, chuidMarked.c_str(), cf.c_str(), "PIV (SPE Profile)", 0x40D, "1A2B3C4D5E6F7081"},
        // Nothing readable: the serial stays as the framework left it.
        {SPE, "6A 82", "6A 82", "PIV (SPE Profile)", 0x40D, nullptr},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.label + std::string(" ") + r.chuid);
        CScriptedPivReader card;
        card.answer(GET_CHUID, r.chuid);
        card.answer(GET_CF, r.cf);
        CTokenTestModule fresh;
        bindCard(fresh, card, r.kind);
        CK_TOKEN_INFO info;
        // The filler makes a field that was never written visible, because it is neither blank,
        // zero nor a plausible value.
        memset(&info, 0x55, sizeof(info));
        ASSERT_EQ(fresh.getTokenInfo(&info, 0), 0u);
        EXPECT_EQ(text(info.label, 32), padded(r.label));
        EXPECT_EQ(text(info.manufacturerID, 32), padded("VORMAX"));
        EXPECT_EQ(info.flags, r.flags);
        EXPECT_EQ(info.ulMaxPinLen, fresh.getPinMaxLength());
        EXPECT_EQ(info.ulMinPinLen, fresh.getPinMinLength());
        // With no serial the field is expected to hold 16 zero bytes, not the 0x55 filler, so it
        // must still have been written.
        const std::string serial = r.serial != nullptr ? r.serial : std::string(16, '\0');
        EXPECT_EQ(text(info.serialNumber, 16), serial);
        fresh.setReader(nullptr);
    }
}

TEST_F(PIVCardModuleTokenTest, LaterCallsRefreshOnlyTheFlags)
{
    reader.answer(GET_CF, "1A 2B 3C 4D 5E 6F 70 81 90 00");
    bind(CIV);
    CK_TOKEN_INFO info;
    ASSERT_EQ(module.getTokenInfo(&info, 0), 0u);
    EXPECT_EQ(reader.count(GET_CF), 1u);

    // One try left sets the final-try flag, none or two left set the count-low flag, and three set
    // nothing. A blocked PIN sets the locked flag. For a status other than wrong or blocked the
    // tries are ignored, as the last row shows with its single try.
    const struct
    {
        unsigned int userState;
        unsigned int userTries;
        unsigned int adminState;
        unsigned int adminTries;
        short pinPad;
        unsigned long bits;
    } rows[] = {
        {0, 0, 0, 0, 0, 0},
        {SCARD_W_CHV_BLOCKED, 0, 0, 0, 0, CKF_USER_PIN_LOCKED},
        {SCARD_W_WRONG_CHV, 1, SCARD_W_WRONG_CHV, 2, 0, CKF_USER_PIN_FINAL_TRY | CKF_SO_PIN_COUNT_LOW},
        {SCARD_W_WRONG_CHV, 0, SCARD_W_CHV_BLOCKED, 0, 1,
         CKF_USER_PIN_COUNT_LOW | CKF_SO_PIN_LOCKED | CKF_PROTECTED_AUTHENTICATION_PATH},
        {SCARD_W_WRONG_CHV, 3, SCARD_W_WRONG_CHV, 1, 0, CKF_SO_PIN_FINAL_TRY},
        {SCARD_E_UNSUPPORTED_FEATURE, 1, 0, 0, 0, 0},
    };
    for (const auto& r : rows)
    {
        module.pinStates[L"user"] = {r.userState, r.userTries};
        module.pinStates[L"admin"] = {r.adminState, r.adminTries};
        reader.pinPad = r.pinPad;
        ASSERT_EQ(module.getTokenInfo(&info, 0), 0u);
        // The same info structure is used for all rows and the whole flags word is compared, so
        // bits set by an earlier row have to be cleared again.
        EXPECT_EQ(info.flags, 0x40Du | r.bits) << std::hex << r.userState << " " << r.adminState;
    }
    // The serial was read once.
    EXPECT_EQ(reader.count(GET_CF), 1u);
    // For CIV the CF object was enough, so the CHUID was not read at all.
    EXPECT_EQ(reader.count(GET_CHUID), 0u);
}

TEST_F(PIVCardModuleTokenTest, DataObjectsAreReadOnceThroughTheCardCache)
{
    CacheTestScope scope;
    module.setCardCache(new CGlobalCache(scope.prefix()));
    module.setActivateSmartCardCache(1);
    bind(CIV);
    module.setCPLC(CBuffer(42).GetLPBYTE(), 42);
    // A discovery object with no records: initialize() succeeds without finding a container to
    // load.
    reader.answer(GET_KEY_DISCOVERY, "53 00 90 00");
    ASSERT_EQ(module.initialize(1), 0u);
    // A card id for the cache: the serial of the token information.
    reader.answer(GET_CF, "1A 2B 3C 4D 5E 6F 70 81 90 00");
    CK_TOKEN_INFO info;
    // This has to come before the reads below, since it gives the cache the card's id.
    ASSERT_EQ(module.getTokenInfo(&info, 0), 0u);

    // Larger than 4096 bytes, within what the cache keeps.
    Bytes big = {0x53, 0x82, 0x13, 0x84};
    // The header 53 82 13 84 states 5000 bytes (hex 1384), so the object has 5004 bytes. The
    // counting pattern makes a lost or repeated block show up in the comparison.
    for (int i = 0; i < 5000; ++i)
        big.push_back(static_cast<unsigned char>(i));
    reader.answer("00 CB 3F FF 05 5C 03 5F C1 05", big, "90 00");
    reader.answer(GET_CHUID, "53 04 34 02 01 02 90 00");
    // One object above 4096 bytes and one small one go through the same check.
    for (const char* command : {"00 CB 3F FF 05 5C 03 5F C1 05", GET_CHUID})
    {
        SCOPED_TRACE(command);
        reader.sent.clear();
        CBuffer first(0);
        CBuffer second(0);
        const unsigned int tag =
            std::string(command).find("C1 05") != std::string::npos ? 0x5FC105 : 0x5FC102;
        ASSERT_EQ(module.readDataObject(tag, first), 0u);
        ASSERT_EQ(module.readDataObject(tag, second), 0u);
        // Two reads but one command: the second result came from the cache, and the comparison
        // below shows that it is identical.
        EXPECT_EQ(reader.count(command), 1u);
        EXPECT_EQ(second.GetLength(), first.GetLength());
        EXPECT_EQ(Bytes(second.GetLPBYTE(), second.GetLPBYTE() + second.GetLength()),
                  Bytes(first.GetLPBYTE(), first.GetLPBYTE() + first.GetLength()));
    }
    CBuffer big2(0);
    ASSERT_EQ(module.readDataObject(0x5FC105, big2), 0u);
    // The length includes the four header bytes but not the status word.
    EXPECT_EQ(big2.GetLength(), static_cast<int>(big.size()));
}

TEST_F(PIVCardModuleTokenTest, ReadErrorsEmptyTheOutputAndAreNotCached)
{
    bind(CIV);
    const struct
    {
        const char* answer;
        unsigned int status;
    } rows[] = {
        {"6A 82", SCARD_E_FILE_NOT_FOUND},
        {"69 82", SCARD_W_SECURITY_VIOLATION},
        {"6D 00", SCARD_E_UNSUPPORTED_FEATURE},
    };
    for (const auto& r : rows)
    {
        // The answer for the same tag changes from row to row. If an earlier failure were kept,
        // the next row would see the old status.
        reader.answer("00 CB 3F FF 03 5C 01 7E", r.answer);
        // The buffer starts with three bytes, so a length of zero afterwards proves that the
        // failed read emptied it.
        CBuffer out(fromHex("01 02 03").size());
        EXPECT_EQ(module.readDataObject(0x7E, out), r.status) << r.answer;
        EXPECT_EQ(out.GetLength(), 0);
    }
    // The tag list: "5C" and the byte count of the tag.
    const struct
    {
        // Lc is the tag length plus two: 0x7E gives 03, 0x3FF0 gives 04 and 0x5FC10C gives 05.
        // Leading zero bytes of the tag number are not sent.
        unsigned int tag;
        const char* command;
    } tags[] = {{0x7E, "00 CB 3F FF 03 5C 01 7E 00"},
                {0x3FF0, "00 CB 3F FF 04 5C 02 3F F0 00"},
                {0x5FC10C, "00 CB 3F FF 05 5C 03 5F C1 0C 00"}};
    for (const auto& t : tags)
    {
        reader.sent.clear();
        CBuffer out(0);
        // The result does not matter here; the command that was sent is what is compared.
        module.readDataObject(t.tag, out);
        ASSERT_EQ(reader.sent.size(), 1u);
        EXPECT_EQ(reader.sent[0], fromHex(t.command));
    }
    reader.sent.clear();
    CBuffer out(0);
    reader.answer("00 B0 02 00", "AA BB 90 00");
    // File 0x0102 is read with 00 B0 02 00 and an Le of 00. The two bytes that remain are the
    // answer without its status word.
    EXPECT_EQ(module.readFileObject(0x0102, out), 0u);
    EXPECT_EQ(reader.sent.at(0), fromHex("00 B0 02 00 00"));
    EXPECT_EQ(out.GetLength(), 2);
}

TEST(PIVDiscoveryTest, KeyContainerRecords)
{
    // A record has 12 bytes, so a content length of 18 hex is 24 bytes and two records.
    const std::string record1 = "9A 11 00 01 02 03 04 01 02 06 12 16";
    const std::string record2 = "82 07 05 00 00 00 00 30 FF 00 FF 00";
    // The length may be given as 18, 81 18 or 82 00 18. It must fit the bytes present and be a
    // multiple of 12: 19 hex (25) fails, as does 24 hex (36) over 24 bytes. An empty object is
    // valid and gives an empty list, while an error leaves no records behind.
    const struct
    {
        std::string object;
        unsigned int status;
        size_t count;
    } rows[] = {
        {"53 18 " + record1 + " " + record2, 0, 2},
        {"53 81 18 " + record1 + " " + record2, 0, 2},
        {"53 82 00 18 " + record1 + " " + record2, 0, 2},
        {"53 0C " + record1, 0, 1},
        {"53 00", 0, 0},
        {"53 19 " + record1 + " " + record2 + " 00", PIVDiscovery::FORMAT_ERROR, 0},
        // Stated lengths past the bytes read, cut headers.
        {"53 24 " + record1 + " " + record2, PIVDiscovery::FORMAT_ERROR, 0},
        {"53 82 00", PIVDiscovery::FORMAT_ERROR, 0},
        {"53", PIVDiscovery::FORMAT_ERROR, 0},
        {"53 83 00 00 0C " + record1, PIVDiscovery::FORMAT_ERROR, 0},
    };
    for (const auto& r : rows)
    {
        const Bytes data = fromHex(r.object);
        std::vector<KeyContainerInfo> list;
        EXPECT_EQ(PIVDiscovery::parseKeyContainers(data.data(), data.size(), list), r.status) << r.object;
        EXPECT_EQ(list.size(), r.count) << r.object;
    }
    const Bytes data = fromHex("53 18 " + record1 + " " + record2);
    std::vector<KeyContainerInfo> list;
    ASSERT_EQ(PIVDiscovery::parseKeyContainers(data.data(), data.size(), list), 0u);
    // The fields follow the order of the bytes. In record1 these are reference 9A, algorithm 11,
    // attribute 00, the values 0102 and 0304 with the high byte first, flags 01, then use and
    // write conditions for contact (02, 06) and contactless (12, 16).
    EXPECT_EQ(list[0].keyReference, 0x9A);
    EXPECT_TRUE(list[0].isKey);
    EXPECT_EQ(list[0].algorithm, 0x11);
    EXPECT_EQ(list[0].firstValue, 0x0102);
    EXPECT_EQ(list[0].secondValue, 0x0304);
    EXPECT_EQ(list[0].useContact, 0x02);
    EXPECT_EQ(list[0].writeContact, 0x06);
    EXPECT_EQ(list[0].useContactless, 0x12);
    EXPECT_EQ(list[0].writeContactless, 0x16);
    // No key flag: byte 1 is kept apart from the algorithm.
    EXPECT_FALSE(list[1].isKey);
    EXPECT_EQ(list[1].algorithm, 0x00);
    EXPECT_EQ(list[1].otherType, 0x07);
    EXPECT_EQ(list[1].attribute, 0x05);
    EXPECT_EQ(list[1].flags, 0x30);
}

TEST(PIVDiscoveryTest, DataContainerRecordsAndKeyHistory)
{
    // A data record has 9 bytes: a three-byte tag, a two-byte size and four access conditions. 12
    // hex is 18 bytes, so two records, and the size 0F A0 is 4000.
    const Bytes data = fromHex("53 12 5F C1 02 0F A0 FF 00 FF 00 5F C1 05 07 D0 FF 06 FF 16");
    std::vector<DataContainerInfo> list;
    ASSERT_EQ(PIVDiscovery::parseDataContainers(data.data(), data.size(), list), 0u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].tag, 0x5FC102u);
    EXPECT_EQ(list[0].size, 0x0FA0);
    EXPECT_EQ(list[1].writeContact, 0x06);
    EXPECT_EQ(list[1].writeContactless, 0x16);
    // Eight bytes are one short of a record, so the object is refused although its stated length
    // is right.
    const Bytes odd = fromHex("53 08 5F C1 02 0F A0 FF 00 FF");
    EXPECT_EQ(PIVDiscovery::parseDataContainers(odd.data(), odd.size(), list), PIVDiscovery::FORMAT_ERROR);

    // C1 is the number of certificates on the card, C2 the number off it and F3 the URL. The
    // second row shows that the walk goes on after FE. In the last row the object claims 64 bytes
    // but has 3, so nothing is taken, not even the complete C1.
    const struct
    {
        const char* object;
        int onCard;
        int offCard;
        const char* url;
    } rows[] = {
        {"53 11 C1 01 02 C2 01 03 F3 09 68 74 74 70 3A 2F 2F 78 79", 2, 3, "http://xy"},
        {"53 81 08 C1 01 04 FE 00 C2 01 01", 4, 1, ""},
        {"53 06 C1 01 02 00 00 00", 2, -1, ""},
        // An element running past the object ends the walk.
        {"53 08 C1 01 05 F3 10 68 74 74", 5, -1, ""},
        {"53 40 C1 01 05", -1, -1, ""},
    };
    for (const auto& r : rows)
    {
        const Bytes history = fromHex(r.object);
        // The start value -1 tells an element that was absent from a count of zero, since the
        // parser leaves such outputs alone.
        int onCard = -1;
        int offCard = -1;
        std::string url;
        PIVDiscovery::parseKeyHistory(history.data(), history.size(), onCard, offCard, url);
        EXPECT_EQ(onCard, r.onCard) << r.object;
        EXPECT_EQ(offCard, r.offCard) << r.object;
        EXPECT_EQ(url, r.url) << r.object;
    }
}

TEST_F(PIVCardModuleTokenTest, DiscoveryObjectsFillTheProfileLists)
{
    bind(CIV);
    ASSERT_NE(profile(), nullptr);
    reader.answer(GET_KEY_DISCOVERY,
                  "53 18 9A 11 00 00 00 00 00 01 02 06 12 16 9C 07 00 00 00 00 00 01 05 06 "
                  "15 16 90 00");
    EXPECT_EQ(module.readKeyContainerDiscovery(), 0u);
    EXPECT_EQ(profile()->getKeyContainerInfos().size(), 2u);
    // Read again: the list is refilled, not appended to.
    reader.answer(GET_KEY_DISCOVERY,
                  "53 19 9A 11 00 00 00 00 00 01 02 06 12 16 9C 07 00 00 00 00 00 01 05 06 "
                  "15 16 00 90 00");
    // 19 hex is 25 bytes, not a multiple of 12. The two records from the first read must be gone
    // as well, so a failed refresh leaves no stale containers.
    EXPECT_EQ(module.readKeyContainerDiscovery(), PIVDiscovery::FORMAT_ERROR);
    EXPECT_TRUE(profile()->getKeyContainerInfos().empty());
    EXPECT_EQ(module.readContainerDiscovery(), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    reader.answer(GET_DATA_DISCOVERY, "53 09 5F C1 02 0F A0 FF 00 FF 00 90 00");
    EXPECT_EQ(module.readContainerDiscovery(), 0u);
    ASSERT_EQ(profile()->getDataContainerInfos().size(), 1u);

    int onCard = -1;
    int offCard = -1;
    CString url;
    EXPECT_EQ(module.readKeyHistoryObject(onCard, offCard, url),
              static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    // The object exists but has no known element. The read succeeds and the counts keep the value
    // they came in with.
    reader.answer(GET_KEY_HISTORY, "53 01 00 90 00");
    EXPECT_EQ(module.readKeyHistoryObject(onCard, offCard, url), 0u);
    EXPECT_EQ(onCard, -1);
}

TEST_F(PIVCardModuleTokenTest, WithoutKeyDiscoveryTheDataModelIsWalked)
{
    // A placeholder DER: a certificate object of 10 bytes or more.
    const std::string object = "53 0E 70 0A 30 08 02 01 01 02 01 02 05 00 71 01 00 FE 00 90 00";
    // Seven objects are a certificate, public key and private key for each of 5FC105 and 5FC10D,
    // plus the card management key. With the retired containers switched off, 5FC10D drops out and
    // 3 + 1 remain.
    const struct
    {
        const char* setting;
        unsigned count;
        bool retired;
    } rows[] = {{"", 7, true}, {" RetiredX509CertificateDiscoveryEnabled=\"0\"", 4, false}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.setting);
        loadSettings(std::string("<PIV DisableSM=\"1\"") + r.setting + "/>");
        CScriptedPivReader card;
        card.answer("00 CB 3F FF 05 5C 03 5F C1 05", object);
        card.answer("00 CB 3F FF 05 5C 03 5F C1 0D", object);
        // Too short for a certificate.
        card.answer("00 CB 3F FF 05 5C 03 5F C1 0A", "53 03 70 01 30 90 00");
        // Applets before 2.35 fall back to the data model: each certificate
        // with its key pair (an unreadable one counts as RSA), and the card
        // management key.
        CTokenTestModule civ;
        // In spite of its name, civ is bound as an NPIVP card here: that kind reports version
        // 2.32, which is below 2.35 and so leads to the data model.
        bindCard(civ, card, NPIVP);
        const Bytes cplc(42, 0x42);
        // setCPLC takes a pointer to non-const bytes, hence the cast. The CPLC is set before
        // initialize(), as in the other tests that call it.
        civ.setCPLC(const_cast<unsigned char*>(cplc.data()), static_cast<unsigned int>(cplc.size()));
        ASSERT_EQ(civ.initialize(1), 0u);
        unsigned count = 0;
        CLogicalCardView* view = civ.getLogicalCardView();
        // getNextObject() takes no argument, so the position of the walk is not held in this loop;
        // avoid starting another walk inside it.
        for (CCryptoObject* o = view->getAllObject(); o != nullptr; o = view->getNextObject())
            ++count;
        EXPECT_EQ(count, r.count);
        ASSERT_NE(view->getObjectByEFID(0x5FC105), nullptr);
        CBuffer id(0);
        dynamic_cast<CCryptoObject*>(view->getObjectByEFID(0x5FC105))->getID(id);
        // 01 01 is the id that goes with key reference 9A, as in KeyReferencesOfKeyObjects.
        EXPECT_EQ(Bytes(id.GetLPBYTE(), id.GetLPBYTE() + id.GetLength()), fromHex("01 01"));
        // Every container of the model was asked for, retired ones only when wanted.
        EXPECT_EQ(card.count("00 CB 3F FF 05 5C 03 5F C1 0D"), r.retired ? 1u : 0u);
        civ.setReader(nullptr);
    }
}

TEST_F(PIVCardModuleTokenTest, AnEmptyCertificateObjectTakesTheFetchedCertificateOnceParsed)
{
    // A proxy set in the environment could divert the request meant for the local server.
    unsetenv("HTTP_PROXY");
    unsetenv("http_proxy");
    pivtest::Pkey key = pivtest::ecKey("P-256");
    pivtest::Pkey other = pivtest::ecKey("P-256");
    // The certificate belongs to key alone. The other key stands for a card whose slot does not
    // match what was downloaded.
    const Bytes certificate = pivtest::selfSigned(key.get());
    auto der = [](unsigned char tag, Bytes value)
    {
        Bytes out{tag};
        // Lengths below 0x80 take one byte, up to 0xFF they follow 81, and longer ones follow 82
        // as two bytes, high byte first: 300 is written 82 01 2C. Values above 65535 bytes do not
        // fit this helper.
        if (value.size() >= 0x80)
            out.push_back(value.size() < 0x100 ? 0x81 : 0x82);
        if (value.size() >= 0x100)
            out.push_back(static_cast<unsigned char>(value.size() >> 8));
        out.push_back(static_cast<unsigned char>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
        return out;
    };
    // The downloaded body is a sequence of entries, each a sequence of an octet string with the
    // key reference, here 9D, and the certificate.
    Bytes entry = der(0x04, {0x9D});
    entry.insert(entry.end(), certificate.begin(), certificate.end());
    const Bytes body = der(0x30, der(0x30, entry));
    const struct
    {
        const char* name;
        EVP_PKEY* cardKey;
        bool shown;
    } rows[] = {{"the card's key", key.get(), true}, {"another key", other.get(), false}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        pivtest::LoopbackHttpServer server;
        server.route("/certs", {200, "", std::string(body.begin(), body.end()), false});
        // Holds the answer back until open(), so the first initialize() surely runs before the
        // certificate is there.
        server.gate();
        const std::string url = server.url("/certs");
        // No certificates on the card, one off it, then the URL. Its length goes into a single
        // byte, so the URL has to stay short.
        Bytes history = {0xC1, 0x01, 0x00, 0xC2, 0x01, 0x01, 0xF3, static_cast<unsigned char>(url.size())};
        history.insert(history.end(), url.begin(), url.end());
        CScriptedPivReader card;
        card.answer(GET_KEY_HISTORY, der(0x53, history), "90 00");
        Bytes point = der(0x86, pivtest::ecPoint(r.cardKey));
        Bytes publicKey = der(0x49, point);
        // The public key template has the two-byte tag 7F 49. The helper writes one tag byte, so
        // 7F is put in front afterwards.
        publicKey.insert(publicKey.begin(), 0x7F);
        card.answer("00 47 81 9D", publicKey, "90 00");
        CTokenTestModule civ;
        bindCard(civ, card, NPIVP);
        const Bytes cplc(42, 0x42);
        civ.setCPLC(const_cast<unsigned char*>(cplc.data()), static_cast<unsigned int>(cplc.size()));
        CLogicalCardView* view = civ.getLogicalCardView();
        // Read while the answer is still on its way: nothing waits for it.
        ASSERT_EQ(civ.initialize(1), 0u);
        EXPECT_EQ(view->getObjectByEFID(0x5FC10B), nullptr);
        server.open();
        PIVPersonalisationDesc* desc = dynamic_cast<PIVPersonalisationDesc*>(civ.getPersoDesc());
        ASSERT_NE(desc, nullptr);
        // Without this wait the second initialize() could still run before the download had been
        // parsed, and the result would depend on timing.
        desc->getOnlineCertMgr().wait();
        ASSERT_EQ(civ.initialize(1), 0u);
        // The fetched certificate becomes an object just when its public key equals the one the
        // card returned for slot 9D.
        EXPECT_EQ(view->getObjectByEFID(0x5FC10B) != nullptr, r.shown);
        civ.setReader(nullptr);
    }
}

TEST_F(PIVCardModuleTokenTest, KeyReferencesOfKeyObjects)
{
    bind(CIV);
    // With an empty discovery object no container is taken, so the first free one is 9A.
    reader.answer(GET_KEY_DISCOVERY, "53 00 90 00");
    // A known id decides by itself: either the key reference, 9D, or a container id such as 01 02,
    // and it is kept. For an unknown or missing id the label decides, then the first free
    // container, and the key is given that container's id: 12 34 becomes 01 01.
    const struct
    {
        const char* id;
        const char* label;
        unsigned char reference;
        const char* idAfter;
    } rows[] = {
        {"9D", "", 0x9D, "9D"},
        {"01 02", "", 0x9D, "01 02"},
        {"01 00", "", 0x9C, "01 00"},
        // An unknown container: by label, then the first free container.
        {"12 34", "Private Key for PIV Authentication", 0x9A, "01 01"},
        {"", "Private Key for Card Authentification", 0x9E, "05 00"},
        {"", "no such label", 0x9A, "01 01"},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.label + std::string(" ") + r.id);
        // The key is new in each row and is not put into the card view, so no row uses up a
        // container for the next one.
        CRSAPrivateKey key(&module);
        key.setID(CBuffer(CString(r.id)));
        key.setLabel(
            CBuffer(reinterpret_cast<const unsigned char*>(r.label), static_cast<int>(strlen(r.label))));
        EXPECT_EQ(module.findKeyID(&key), r.reference);
        // findKeyID may have changed the key it was given, so the id is read back from the object.
        CBuffer id(0);
        key.getID(id);
        EXPECT_EQ(Bytes(id.GetLPBYTE(), id.GetLPBYTE() + id.GetLength()), fromHex(r.idAfter));
    }
}

TEST_F(PIVCardModuleTokenTest, CleaningResetsTheUserPinAfterTheAdministratorLogin)
{
    bind(NPIVP);
    PinHolder admin("0102030405060708");
    // A write-protected profile is refused at once: no login is attempted and no command is sent.
    EXPECT_EQ(module.cleanToken(&admin, 16), static_cast<unsigned int>(SCARD_E_UNSUPPORTED_FEATURE));
    EXPECT_TRUE(reader.sent.empty());
    EXPECT_TRUE(module.logins.empty());
    module.setReader(nullptr);

    // The configured PIN is hex text, so 31323334 is sent as four bytes with an Lc of 04. Without
    // the setting a built-in value of eight bytes is used. Seven hex digits do not make whole
    // bytes and are an invalid parameter. A failed administrator login is returned unchanged and
    // no reset follows.
    const struct
    {
        const char* setting;
        unsigned int login;
        const char* answer;
        unsigned int status;
        const char* command;
    } rows[] = {
        {"", 0, "90 00", 0, "00 2C 02 80 08 39 30 37 35 39 36 30 34"},
        {"<Pin DefaultValue=\"31323334\"/>", 0, "90 00", 0, "00 2C 02 80 04 31 32 33 34"},
        {"", 0, "69 82", SCARD_W_SECURITY_VIOLATION, "00 2C 02 80 08 39 30 37 35 39 36 30 34"},
        {"", SCARD_W_WRONG_CHV, "90 00", SCARD_W_WRONG_CHV, nullptr},
        {"<Pin DefaultValue=\"3132333\"/>", 0, "90 00", SCARD_E_INVALID_PARAMETER, nullptr},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.setting);
        loadSettings(std::string("<PIV DisableSM=\"1\"/>") + r.setting);
        CScriptedPivReader card;
        card.answer("00 2C 02 80", r.answer);
        CTokenTestModule civ;
        civ.adminLogin = r.login;
        bindCard(civ, card, CIV);
        EXPECT_EQ(civ.cleanToken(&admin, 16), r.status);
        // A malformed setting is refused before the card is touched.
        EXPECT_EQ(civ.logins.size(), r.status == SCARD_E_INVALID_PARAMETER ? 0u : 1u);
        if (!civ.logins.empty())
        {
            EXPECT_EQ(civ.logins[0], L"admin");
        }
        if (r.command != nullptr)
        {
            // After the PIN reset the applet's key slots and certificates are emptied.
            ASSERT_EQ(card.sent.size(), r.status == 0 ? 50u : 1u);
            // bindCard emptied the log, so the first entry is the PIN reset. If the card refuses
            // it, cleaning stops there; after a success 49 more commands follow. The script has no
            // answers for those, and the expected status is still 0.
            EXPECT_EQ(card.sent[0], fromHex(r.command));
        }
        else
        {
            EXPECT_TRUE(card.sent.empty());
        }
        civ.setReader(nullptr);
    }
}

TEST_F(PIVCardModuleTokenTest, WhatAPivCardDoesNotHave)
{
    bind(CIV);
    unsigned int size = 7;
    EXPECT_EQ(module._selectFile(0x2F00, size), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(module._selectDF(CString("3F00")), 0u);
    QEL_CARD_FILE_INFO info;
    // The pattern shows that getFileInfo reports success without writing to the structure.
    memset(&info, 0x5A, sizeof(info));
    EXPECT_EQ(module.getFileInfo(nullptr, const_cast<char*>("cmapfile"), &info), 0u);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&info)[0], 0x5A);
    CBuffer fci(0);
    EXPECT_EQ(module.getSizeFromFCI(fci), 0u);
    EXPECT_EQ(module.getAccFromFCI(fci), 0xFFFFFFFFu);
    EXPECT_EQ(module.getFileAcc(0x2F00), 255);
    QEL_CARD_FILE_ACCESS_CONDITION fileAccess{};
    QEL_CARD_DIRECTORY_ACCESS_CONDITION dirAccess{};
    EXPECT_EQ(module.buildCreateEFParameter(FILETYPE(), 1, 2, fileAccess).GetLength(), 0);
    EXPECT_EQ(module.buildCreateDFParameter(CString("x"), 2, dirAccess).GetLength(), 0);
    EXPECT_EQ(module._convertGenericAcToSpecificAc(1).GetLength(), 0);
    EXPECT_FALSE(module.cleanWinscardCache());
    EXPECT_EQ(module.writeTokenInfo(nullptr, nullptr, 0), 0u);
    // All the calls so far were answered by the module itself, without the card.
    EXPECT_EQ(reader.sent.size(), 0u);

    // Caches of other middleware go stale: six random bytes to SFI 2.
    EXPECT_EQ(module.removeCacheMinidriver(), 0u);
    ASSERT_EQ(reader.sent.size(), 1u);
    // P1 82 is the high bit, which marks a short file identifier, plus identifier 2. The six data
    // bytes are random, so just the header and the total length of 5 + 6 can be compared.
    EXPECT_EQ(Bytes(reader.sent[0].begin(), reader.sent[0].begin() + 5), fromHex("00 D6 82 00 06"));
    EXPECT_EQ(reader.sent[0].size(), 11u);

    // Only virtual files of the view can be read.
    unsigned char buffer[16];
    unsigned char* out = buffer;
    unsigned int length = sizeof(buffer);
    // An unknown directory and an unknown file in the root give different errors.
    EXPECT_EQ(module._readFile("nowhere", const_cast<char*>("f"), &out, &length, 0),
              static_cast<unsigned int>(SCARD_E_DIR_NOT_FOUND));
    EXPECT_EQ(length, 0u);
    // The length is both the capacity on entry and the result on return. The failed call set it to
    // zero, so it is restored before the next one.
    length = sizeof(buffer);
    EXPECT_EQ(module._readFile("", const_cast<char*>("f"), &out, &length, 0),
              static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
}

TEST_F(PIVCardModuleTokenTest, WriteProtectionFollowsTheProfile)
{
    bind(NPIVP);
    // The same call returns 0 for the CIV card in WhatAPivCardDoesNotHave; here the
    // write-protected profile refuses it.
    EXPECT_EQ(module.writeTokenInfo(nullptr, nullptr, 0),
              static_cast<unsigned int>(SCARD_E_UNSUPPORTED_FEATURE));
    EXPECT_EQ(module.useSpecificCreationCondition(nullptr), 0);
    module.setAuthenticatedAdmin(1);
    // The administrator login does not help on a write-protected profile. For the CIV card below
    // the result becomes 1 after that login, so both conditions are needed.
    EXPECT_EQ(module.useSpecificCreationCondition(nullptr), 0);
    CTokenTestModule civ;
    CScriptedPivReader card;
    bindCard(civ, card, CIV);
    EXPECT_EQ(civ.useSpecificCreationCondition(nullptr), 0);
    civ.setAuthenticatedAdmin(1);
    EXPECT_EQ(civ.useSpecificCreationCondition(nullptr), 1);
    // The card was declared after the module and is destroyed first, so the module has to be
    // unbound before the scope ends.
    civ.setReader(nullptr);
}

} // namespace
