// Token cleaning on the virtual Sorvan V3 card: what survives INIT TOKEN,
// what comes back empty, and what a failure on either side of it leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <pcsclite.h>

#include "SorvanV3CardSupport.h"
#include "TestHex.h"
#include "Toolbox/CVelkaSettings.h"
#include "cards/sorvan/CSorvanV3CardImage.h"

namespace
{

using namespace sorvantest;
using pcsctest::CCardFile;
using sorvancard::CSorvanV3Card;
using sorvancard::CSorvanV3CardImage;
using velkatest::fromHex;
using velkatest::toHex;

// Equality takes in the control parameters as well as the content, so a file recreated with the
// same bytes under another FCP counts as changed.
struct FileCopy
{
    Bytes fcp;
    Bytes content;
    bool operator==(const FileCopy& other) const { return fcp == other.fcp && content == other.content; }
};

// The card's files by path ("5015/4401"), the MF's children at the top.
typedef std::map<std::string, FileCopy> Tree;

// Walks depth first: a DF gets its own entry, then its children follow with its path and a slash
// as their prefix. The caller holds the card's mutex, as tree() does.
void collect(const CCardFile& df, const std::string& prefix, Tree& tree)
{
    for (const std::unique_ptr<CCardFile>& child : df.getChildren())
    {
        char name[8];
        // A file without an identifier is listed as 0000.
        std::snprintf(name, sizeof(name), "%04X", child->fid ? *child->fid : 0);
        const std::string path = prefix + name;
        tree[path] = FileCopy{child->fcp, child->content};
        if (child->isDf())
            collect(*child, path + "/", tree);
    }
}

// The card's module read from the card, as the engine initialises it.
class CCleanBench
{
public:
    // Unlike CSorvanBench, no profile is put in the module by hand, so each test calls
    // initialize(0) before it cleans.
    CCleanBench(const CSorvanV3Card::Options& options, const char* settings) : card(options), reader(card)
    {
        VelkaSettings.load((std::string(VELKA_TEST_DATA_DIR "/fixtures/") + settings).c_str());
        module.setReader(&reader);
    }
    ~CCleanBench() { module.setReader(nullptr); }

    // The result is a copy made under the card's mutex, so a tree taken before cleaning stays as
    // it was while the card changes.
    Tree tree()
    {
        std::lock_guard<std::recursive_mutex> lock(card.getMutex());
        Tree files;
        collect(card.masterFile(), "", files);
        return files;
    }
    unsigned int clean(const char* soPin = "87654321")
    {
        PinHolder so(soPin);
        return module.cleanToken(&so, static_cast<unsigned int>(std::strlen(soPin)));
    }
    // The commands are compared as hex text, two digits a byte, so a prefix of four digits covers
    // class and instruction.
    bool sent(const std::string& prefix) const
    {
        for (const std::string& command : reader.sent)
            if (command.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

    CSorvanV3Card card;
    CSorvanCardReader reader;
    CTestSorvanModule module;
};

// Gives the key a file of the application has in a Tree: 0x4401 becomes "5015/4401".
std::string id(std::uint16_t fid)
{
    char text[16];
    std::snprintf(text, sizeof(text), "5015/%04X", fid);
    return text;
}

// Puts an object and a key on the card, cleans it, and compares the trees from before and after.
// The last part opens the channel again to show that the kept key file is still usable.
TEST(SorvanV3Clean, TheCardKeepsItsDescriptionAndKeyFilesAndLosesItsObjects)
{
    CCleanBench bench(smCard(), "transport");
    ASSERT_EQ(bench.module.initialize(0), 0u);
    ASSERT_TRUE(bench.module.smKeysLoaded());
    // An object on the card first, with its key.
    {
        std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
        bench.card.applicationFile(CSorvanV3CardImage::PRKDF)->content[0] = 0x30;
    }
    // An AES-128 slot in the key store.
    ASSERT_EQ(bench.module.putKey(CString("A11680010583010B860E0000000000000000000000000000")), 0u);
    // Taken after both additions, so the comparison starts from a card that has something to lose.
    const Tree before = bench.tree();

    ASSERT_EQ(bench.clean(), 0u);
    const Tree after = bench.tree();

    // The MF: EF.DIR as it was, the two key files with their fixed FCPs.
    for (const char* kept : {"2F00", "8008", "1001"})
        EXPECT_EQ(after.at(kept).content, before.at(kept).content) << kept;
    EXPECT_EQ(after.at("2F00").fcp, before.at("2F00").fcp);
    // The FCP is spelled out, not compared with the earlier one. 62 15 wraps 21 bytes: the size
    // field 80 02 0030 gives 48 bytes, and 83 02 8008 names the file.
    EXPECT_EQ(toHex(after.at("8008").fcp), "6215800200308201018302800886080000FFFF0006FFFF");
    EXPECT_EQ(toHex(after.at("1001").fcp), "6215800200188201018302100186080000000600060006");
    EXPECT_EQ(toHex(after.at("5015").fcp), "620F820138830250158606000000000000");
    // The application: descriptions as they were, directories empty.
    for (std::uint16_t fid :
         {CSorvanV3CardImage::CIA_INFO, CSorvanV3CardImage::ODF, CSorvanV3CardImage::AODF})
        EXPECT_EQ(after.at(id(fid)), before.at(id(fid))) << std::hex << fid;
    for (std::uint16_t fid :
         {CSorvanV3CardImage::PRKDF, CSorvanV3CardImage::PUKDF, CSorvanV3CardImage::CDF,
          CSorvanV3CardImage::DODF, CSorvanV3CardImage::SKDF, CSorvanV3CardImage::CACHE_ID})
    {
        EXPECT_EQ(after.at(id(fid)).fcp, before.at(id(fid)).fcp) << std::hex << fid;
        // Empty means filled with zeros at the old size: a directory keeps its length.
        EXPECT_EQ(after.at(id(fid)).content, Bytes(before.at(id(fid)).content.size(), 0x00))
            << std::hex << fid;
    }
    // FF00 rewritten, the minidriver files back, CARDCF fresh.
    EXPECT_EQ(after.at(id(0xFF00)).fcp, before.at(id(0xFF00)).fcp);
    EXPECT_EQ(after.at(id(0x2001)), before.at(id(0x2001)));
    EXPECT_EQ(after.at(id(0x2003)), before.at(id(0x2003)));
    // Twenty hex digits are 10 bytes: 30 08 wraps 04 06 and six zero bytes. The rest of the file
    // is not compared.
    EXPECT_EQ(toHex(after.at(id(0x2002)).content).substr(0, 20), "30080406000000000000");
    // at() has thrown by now for a path that is gone; the equal count shows that no file was added
    // either.
    EXPECT_EQ(after.size(), before.size());
    {
        std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
        EXPECT_TRUE(bench.card.keys().empty());
        // 0x0B is the slot named by 83 01 0B in the template given to putKey above.
        EXPECT_FALSE(bench.card.keyStore().holds(0x0B));
    }

    // The key file still keys the channel, and the default PIN verifies under it.
    bench.reader.sent.clear();
    // The list of sent commands was emptied just before, so the checks below see only this key
    // loading and PIN check, not what initialize or the cleaning sent.
    ASSERT_EQ(bench.module.loadSMKeys(), 0u);
    PinHolder pin("8426");
    EXPECT_EQ(bench.module.authenticatePin(L"user", &pin, 4, nullptr), 0u);
    EXPECT_TRUE(bench.sent("8050")) << "no INITIALIZE UPDATE";
    EXPECT_FALSE(bench.sent("0020")) << "a clear VERIFY";
}

// A card without key and cache files must not gain them by being cleaned.
TEST(SorvanV3Clean, ASparseCardComesBackSparseWithAnEmptyDescription)
{
    CSorvanV3Card::Options options;
    options.withKeyFile = false;
    options.withCacheFile = false;
    CCleanBench bench(options, "none");
    {
        std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
        Bytes& description = bench.card.applicationFile(CSorvanV3CardImage::FILE_SYSTEM)->content;
        // With 04 in every byte the description holds no 30 tag, so there is no sequence in it to
        // read.
        std::fill(description.begin(), description.end(), 0x04);
    }
    ASSERT_EQ(bench.module.initialize(0), 0u);
    ASSERT_EQ(bench.clean(), 0u);
    const Tree after = bench.tree();
    EXPECT_EQ(after.count("8008"), 0u);
    EXPECT_EQ(after.count(id(CSorvanV3CardImage::CACHE_ID)), 0u);
    // 30 04 wraps two empty sequences, 30 00 and 30 00. The description names no files, and the
    // three checked next are expected to be absent.
    EXPECT_EQ(toHex(after.at(id(0xFF00)).content).substr(0, 12), "300430003000");
    for (std::uint16_t named : {0x2001, 0x2002, 0x2003})
        EXPECT_EQ(after.count(id(named)), 0u) << std::hex << named;
    EXPECT_EQ(after.count(id(CSorvanV3CardImage::AODF)), 1u);
}

// Both failures must come before INIT TOKEN is sent, so the card has to be the same afterwards,
// file for file.
TEST(SorvanV3Clean, NothingIsErasedWhenACopyOrTheSoPinFails)
{
    struct Case
    {
        const char* name;
        const char* soPin;
        bool failKeyFileRead;
    };
    const Case cases[] = {
        {"a read error on 8008", "87654321", true},
        {"a wrong SO PIN", "00000000", false},
    };
    for (const Case& c : cases)
    {
        CCleanBench bench(smCard(), "transport");
        ASSERT_EQ(bench.module.initialize(0), 0u) << c.name;
        const Tree before = bench.tree();
        // READ BINARY does not say which file it reads, so the interceptor remembers the last
        // SELECT here between its calls.
        std::string lastSelect;
        if (c.failKeyFileRead)
            bench.reader.intercept = [&](const Bytes& command, Bytes& answer)
            {
                const std::string hex = toHex(command);
                if (hex.compare(0, 4, "00A4") == 0)
                    lastSelect = hex;
                // Only a read that follows a SELECT of 8008 is caught; 028008 is the length byte
                // and the identifier in the SELECT data. Returning false leaves a command to the
                // card.
                if (hex.compare(0, 4, "00B0") != 0 || lastSelect.find("028008") == std::string::npos)
                    return false;
                // 65 81 is the ISO 7816-4 status for a memory failure, sent with no data.
                answer = {0x65, 0x81};
                return true;
            };
        EXPECT_NE(bench.clean(c.soPin), 0u) << c.name;
        // 00E40005 is how INIT TOKEN begins: 00 E4 00 05 02 3F 00 in full.
        EXPECT_FALSE(bench.sent("00E40005")) << c.name;
        EXPECT_EQ(bench.tree(), before) << c.name;
    }
}

// Here the failure comes after the erasure, so the card is left partly rebuilt and not as it was.
TEST(SorvanV3Clean, ACreateFailureOfTheCiaInfoStopsTheRebuild)
{
    CCleanBench bench(smCard(), "transport");
    ASSERT_EQ(bench.module.initialize(0), 0u);
    bench.reader.intercept = [](const Bytes& command, Bytes& answer)
    {
        const std::string hex = toHex(command);
        // 00E0 is CREATE FILE, and 83 02 5032 in its FCP is the identifier, so the other files are
        // still created by the card.
        if (hex.compare(0, 4, "00E0") != 0 || hex.find("83025032") == std::string::npos)
            return false;
        // 6A 84 says that there is not enough memory for the file.
        answer = {0x6A, 0x84};
        return true;
    };
    EXPECT_NE(bench.clean(), 0u);
    const Tree after = bench.tree();
    // The checks also fix the order of the rebuild: 5015 and the cache file come before the CIA
    // info, the files listed below do not.
    EXPECT_EQ(after.count("5015"), 1u);
    EXPECT_EQ(after.count(id(CSorvanV3CardImage::CACHE_ID)), 1u);
    for (std::uint16_t missing :
         {CSorvanV3CardImage::CIA_INFO, CSorvanV3CardImage::ODF, CSorvanV3CardImage::AODF,
          CSorvanV3CardImage::FILE_SYSTEM, CSorvanV3CardImage::PRKDF})
        EXPECT_EQ(after.count(id(missing)), 0u) << std::hex << missing;
}

} // namespace
