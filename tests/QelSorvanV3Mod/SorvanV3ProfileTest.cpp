// Where the Sorvan V3 profile finds the PKCS#15 application, and how it
// reaches it on the virtual card.
#include <gtest/gtest.h>

#include <string>

#include "P15Objects/CDirRecordList.h"
#include "SorvanV3CardSupport.h"

namespace
{

using namespace sorvantest;
using sorvancard::CSorvanV3Card;

// Makes the two protected locations readable for the tests. It has no module behind it, so it
// serves only for steps that send nothing to a card.
class CLocationProfile : public CSorvanV3PersonalisationDesc
{
public:
    CLocationProfile() : CSorvanV3PersonalisationDesc(nullptr) {}
    std::string defaultDf() const { return static_cast<const char*>(m_defaultAdfAid); }
    std::string ciaInfoDf() const { return static_cast<const char*>(m_ciaInfoAdfAid); }
};

TEST(SorvanV3Profile, WorkingLocationFromTheDirRecord)
{
    struct Case
    {
        const char* name;
        const char* odf;
        const char* ciaInfo;
        bool accepted;
        const char* location;
    };
    // Two paths must agree, a single one serves for both locations, and with none the built-in
    // 5015 stays. A refused record changes nothing either: 3F005015 beside 3F005016 leaves 5015.
    const Case cases[] = {
        {"both equal", "3F005015", "3F005015", true, "3F005015"},
        {"both different", "3F005015", "3F005016", false, "5015"},
        {"ODF only", "3F005016", nullptr, true, "3F005016"},
        {"CIAInfo only", nullptr, "3F005017", true, "3F005017"},
        {"neither", nullptr, nullptr, true, "5015"},
    };
    for (const Case& c : cases)
    {
        // Each row gets a new profile, so a location set by an earlier row cannot pass for the
        // default.
        CLocationProfile profile;
        QEL_DirRecord_s record;
        record.aid = CBuffer(CString("A000000063504B43532D3135"));
        record.aidPresent = 1;
        if (c.odf != nullptr)
        {
            record.odfPath = CBuffer(CString(c.odf));
            record.odfPathPresent = 1;
        }
        if (c.ciaInfo != nullptr)
        {
            record.ciaInfoPath = CBuffer(CString(c.ciaInfo));
            record.ciaInfoPathPresent = 1;
        }
        EXPECT_EQ(profile.initDefaultWorkingLocation(&record, false), c.accepted) << c.name;
        EXPECT_EQ(profile.defaultDf(), c.location) << c.name;
        EXPECT_EQ(profile.ciaInfoDf(), c.location) << c.name;
    }
    CLocationProfile profile;
    // A missing record is an error for the default location but is accepted for the qualified
    // signature one.
    EXPECT_FALSE(profile.initDefaultWorkingLocation(nullptr, false));
    EXPECT_TRUE(profile.initQualifiedSignatureLocation(nullptr));
    EXPECT_EQ(std::string(static_cast<const char*>(profile.getDefaultAdfName())), "WQ Velka");
}

TEST(SorvanV3Profile, TheDefaultDfIsReachedThroughTheApplet)
{
    CSorvanBench bench(CSorvanV3Card::Options(), "none", false);
    CSorvanV3PersonalisationDesc profile(&bench.module);
    ASSERT_EQ(profile.goFromMFToDefaultDF(), 0u);
    // The MF is tried first and does not answer without the applet, so at least three commands are
    // needed, the one for 5015 included.
    ASSERT_GE(bench.reader.sent.size(), 3u);
    // The MF answers only after the applet; then DF 5015.
    EXPECT_EQ(bench.reader.sent.front().substr(0, 14), "00A4000C023F00");
    EXPECT_NE(bench.reader.sent.back().find("5015"), std::string::npos) << bench.reader.sent.back();
    EXPECT_EQ(bench.reader.answers.back().back(), 0x00);
    // The answer ends with the status word, so its last two bytes, 90 00, show that the final
    // selection succeeded.
    EXPECT_EQ(bench.reader.answers.back()[bench.reader.answers.back().size() - 2], 0x90);
}

} // namespace
