/*
 * Checks how settings are loaded from XML in a folder and then queried: cards by ATR, rejected
 * cards, parameters, readers and the known keys with their defaults. Tests load fixture folders or
 * build their own in a TempDir. The candidate walk keeps its position inside the settings object,
 * so getFirstCandidate has to come before getNextCandidate. Two empty states differ: an object
 * that was never loaded answers empty and false, while after a failed load the default passed by
 * the caller comes back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ServicesTestUtil.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/CVelkaSettingsKRV.h"
#include "Toolbox/VelkaPlatform.h"

using services_test::fixture;
using services_test::TempDir;
using services_test::writeFile;

namespace
{

// Runs one whole walk and collects the names; null ends it. Since getFirstCandidate starts again
// from the top, the helper can be called repeatedly on one object, but it moves any walk already
// in progress there.
std::vector<std::string> candidates(CVelkaSettings& s, const char* atr)
{
    std::vector<std::string> names;
    for (CSmartCardConfiguration* c = s.getFirstCandidate(atr); c != nullptr; c = s.getNextCandidate(atr))
        names.push_back(static_cast<const char*>(c->getName()));
    return names;
}

class SettingsTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test queries settings that
    // did not load.
    void SetUp() override { ASSERT_EQ(settings.load(fixture("settings").c_str()), 1); }
    CVelkaSettings settings;
};

TEST_F(SettingsTest, AtrMatchingUnderTheMask)
{
    // ATR text is accepted with or without spaces. Where several entries match, the first by name
    // supplies the module: 3B 8F 80 01 fits both A1 and B2, as the next test shows, and the answer
    // is QelA1Mod. With 81 as the third byte only B2 is left. No match gives an empty string, not
    // null.
    struct
    {
        const char* atr;
        const char* module;
    } cases[] = {
        {"3B 8F 80 01", "QelA1Mod"},
        {"3B8F8101", "QelB2Mod"},         // the masked byte differs
        {"3B 8E 80 01", "QelCommentMod"}, // mask without bytes: every byte compared
        {"3B 8D 99", "QelShortMaskMod"},  // compared over the mask's two bytes only
        {"3B 8F 80", ""},                 // shorter than the entries: no match, no over-read
        {"3B", ""},
        {"", ""},
        {"3B 8C 80 01", ""},
    };
    for (auto& c : cases)
        EXPECT_STREQ(settings.getCardModuleName(c.atr), c.module) << c.atr;
}

TEST_F(SettingsTest, CandidatesInNameOrder)
{
    EXPECT_EQ(candidates(settings, "3B 8F 80 01"), (std::vector<std::string>{"A1", "B2"}));
    EXPECT_EQ(candidates(settings, "3B 8F 81 01"), (std::vector<std::string>{"B2"}));
    EXPECT_TRUE(candidates(settings, "3B 8F 80").empty());
    EXPECT_EQ(settings.getNextCandidate("3B 8F 80 01"), nullptr); // the walk is over

    // A finished walk can be started again. The pointer is checked before use because null is the
    // normal answer when nothing matches.
    CSmartCardConfiguration* a1 = settings.getFirstCandidate("3B 8F 80 01");
    ASSERT_NE(a1, nullptr);
    EXPECT_STREQ(a1->getCardManagerAid(), "A000000151000000");
    EXPECT_TRUE(a1->isSpecificSerialNumber());
    EXPECT_STREQ(a1->getAid(), "");
    // Continues from A1, so this call depends on the getFirstCandidate call above with the same
    // ATR.
    CSmartCardConfiguration* b2 = settings.getNextCandidate("3B 8F 80 01");
    ASSERT_NE(b2, nullptr);
    EXPECT_STREQ(b2->getCardManagerAid(), "A0000000030000");
    EXPECT_STREQ(b2->getAid(), "A000000308000010000100");
    EXPECT_STREQ(b2->getModule(), "QelB2Mod");
    EXPECT_FALSE(b2->isSpecificSerialNumber());
    // An unknown attribute name reads as an empty string rather than null.
    EXPECT_STREQ(b2->getAttribute("Unknown"), "");
}

TEST_F(SettingsTest, RejectedCards)
{
    // The last byte decides here: 11 is rejected and 12 is not.
    EXPECT_TRUE(settings.isRejectedCard("3B 77 11"));
    EXPECT_FALSE(settings.isRejectedCard("3B 77 12"));
    EXPECT_FALSE(settings.isRejectedCard("3B 00"));
    EXPECT_FALSE(settings.isRejectedCard("3B 8F 80 01"));
}

TEST_F(SettingsTest, ParametersAndReaders)
{
    EXPECT_STREQ(settings.getAttributeValue("Log", "Path", "x"), "/tmp");
    // The caller's default comes back when the attribute is missing, and also when the whole
    // element is, as in the next check.
    EXPECT_STREQ(settings.getAttributeValue("Log", "Missing", "x"), "x");
    EXPECT_STREQ(settings.getAttributeValue("Nope", "Path", "x"), "x");
    // The default is the opposite of the expected result here and in the next check, so a getter
    // that merely returned its default would fail.
    EXPECT_EQ(settings.getAttributeValueToBool("Log", "Activate", 0), 1);
    EXPECT_EQ(settings.getAttributeValueToBool("PKCS11", "ForceProtectedPath", 1), 0);
    // Both defaults are tried, showing that an unusable value gives back whichever one the caller
    // passed.
    EXPECT_EQ(settings.getAttributeValueToBool("PKCS11", "VirtualSlot", 1), 1); // "true" is not a boolean
    EXPECT_EQ(settings.getAttributeValueToBool("PKCS11", "VirtualSlot", 0), 0);
    // The first of two elements with one name counts.
    EXPECT_EQ(settings.getBool(VelkaKeys::CacheDataActivate), 1);
    EXPECT_EQ(settings.getBool(VelkaKeys::CacheDataGlobalSpace), 0);
    EXPECT_STREQ(settings.getValue(VelkaKeys::Pkcs11FirstSlotIndex), "3");

    // The two reader lookups treat case differently: the contactless check accepts "Gemalto Twin
    // Reader 00" but not its lower-case form, while the module lookup returns QelReaderStd for
    // both.
    EXPECT_TRUE(settings.isContactLessReader("Gemalto Twin Reader 00"));
    EXPECT_STREQ(settings.getReaderModuleName("Gemalto Twin Reader 00"), "QelReaderStd");
    EXPECT_FALSE(settings.isContactLessReader("gemalto twin reader 00"));
    EXPECT_STREQ(settings.getReaderModuleName("gemalto twin reader 00"), "QelReaderStd");
    EXPECT_STREQ(settings.getReaderModuleName("HID Omnikey 5421"), "QelReaderPCSC2");
    EXPECT_FALSE(settings.isContactLessReader("HID OMNIKEY 5421"));
    // A reader that fits no entry has an empty module name and does not count as contactless.
    EXPECT_STREQ(settings.getReaderModuleName("ACS ACR38U"), "");
    EXPECT_FALSE(settings.isContactLessReader("ACS ACR38U"));
}

// Compares the key definitions with a table written out by hand, then reads each key from a
// minimal file, where the key's own default must come back. The search goes from the table to
// VelkaKeys::All, so a key added there is checked only once it has a row here.
TEST(Settings, EveryKeyWithItsDefault)
{
    // The kind decides which default is compared: text for Text keys, flag for Bool keys. The
    // other column is filler.
    struct Expected
    {
        const char* parameter;
        const char* attribute;
        CSettingKey::Kind kind;
        const char* text;
        short flag;
    };
    const CSettingKey::Kind T = CSettingKey::Text;
    const CSettingKey::Kind B = CSettingKey::Bool;
    const Expected table[] = {
        {"Log", "Path", T, "", 0},
        {"Log", "DebugLevel", T, "", 0},
        {"Log", "Activate", B, "", 0},
        {"Log", "ApduData", B, "", 0},
        {"SessionTimeout", "Activate", B, "", 0},
        {"SessionTimeout", "Time", T, "", 0},
        {"DialogBox", "WaitDialogBox", B, "", 0},
        {"CachePin", "Activate", B, "", 0},
        {"CacheHash", "Activate", B, "", 0},
        {"Pin", "Unblocking", B, "", 0},
        {"PKCS11", "NoCheckUserAlreadyLogged", B, "", 0},
        {"PKCS11", "ForceProtectedPath", B, "", 0},
        {"PKCS11", "AuthRequireForDeletion", B, "", 0},
        {"PKCS11", "VirtualSlot", B, "", 0},
        {"PKCS11", "FirstSlotIndex", T, "", 0},
        {"PKCS11", "AttributeFromCertificate", B, "", 0},
        {"PKCS11", "ProtectedPathWithBiometryEnabled", B, "", 1},
        {"PKCS11", "NoProtectedPathForBioDevice", B, "", 0},
        {"CardManager", "Aid", T, "", 0},
        {"DisableGetMemoryFree", "Activate", B, "", 0},
        {"CacheData", "Activate", B, "", 0},
        {"CacheData", "NoModificationCheck", B, "", 0},
        {"CacheData", "GlobalSpace", B, "", 0},
        {"SecureMessaging", "Disable", B, "", 0},
        {"SecureMessaging", "TrustStore", T, "", 0},
        {"Reader", "VirtualKeyBoard", B, "", 0},
        {"Reader", "DisablePCSC2", B, "", 0},
        {"GUI", "Language", T, "", 0},
        {"GUI", "SocketPath", T, "", 0},
        {"Pin", "DefaultValue", T, "", 0},
        {"Pin", "BlockingValue", T, "93062", 0},
        {"Pin", "DisablePinFormatCheck", B, "", 0},
        {"Pin", "IgnoreCaseSensitive", B, "", 0},
        {"PinPolicy", "Key", T, "F3B424EDC260EC41CA526FBAE72725BB7E485C", 0},
        {"PIV", "DataDiscoveryEnabled", B, "", 0},
        {"PIV", "OffCardCertEnabled", B, "", 1},
        {"PIV", "RetiredX509CertificateDiscoveryEnabled", B, "", 1},
        {"PIV", "SymmetricKeyDiscoveryEnabled", B, "", 1},
        {"PIV", "HTTPProxyServer", T, "", 0},
        {"PIV", "HTTPProxyPort", T, "", 0},
        {"PIV", "HTTPTimeout", T, "5000", 0},
        {"PIV", "DisableSM", B, "", 0},
        {"PIV", "EnableSMWithContactCard", B, "", 0},
        {"MSFT", "SMMode", T, "", 0},
        {"InstallType", "Type", T, "", 0},
        {"SorvanV3", "TransportKey", T, "", 0},
        {"ParvisClassic", "KeyEncryptionKey", T, "", 0},
    };

    CVelkaSettings unloaded;
    CVelkaSettings minimal;
    ASSERT_EQ(minimal.load(fixture("minimal").c_str()), 1);
    for (const Expected& e : table)
    {
        SCOPED_TRACE(std::string(e.parameter) + "/" + e.attribute);
        const CSettingKey* key = nullptr;
        // Both names are compared because attribute names repeat: "Activate" occurs under Log,
        // CachePin, CacheHash and others.
        for (const CSettingKey* k : VelkaKeys::All)
        {
            if (std::string(k->parameter) == e.parameter && std::string(k->attribute) == e.attribute)
                key = k;
        }
        // Fatal on purpose, since the checks below dereference the key.
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->kind, e.kind);
        if (e.kind == T)
        {
            EXPECT_STREQ(key->textDefault, e.text);
            EXPECT_STREQ(minimal.getValue(*key), e.text);
        }
        else
        {
            EXPECT_EQ(key->boolDefault, e.flag);
            EXPECT_EQ(minimal.getBool(*key), e.flag);
        }
        // Nothing loaded: empty and false whatever the default.
        EXPECT_STREQ(unloaded.getAttributeValue(e.parameter, e.attribute, "default"), "");
        // The default passed is 1 and the answer is still 0, unlike after a failed load, where the
        // 1 would come back.
        EXPECT_EQ(unloaded.getAttributeValueToBool(e.parameter, e.attribute, 1), 0);
    }
    EXPECT_EQ(unloaded.getFirstCandidate("3B 8F 80 01"), nullptr);
    EXPECT_STREQ(unloaded.getCardModuleName("3B 8F 80 01"), "");
}

// Each of these folders makes load return 0, and afterwards the getters hand back the caller's
// defaults and no card matches.
TEST(Settings, BadFilesLeaveOnlyDefaults)
{
    for (const char* name : {"malformed", "noconfig", "missing-folder"})
    {
        SCOPED_TRACE(name);
        CVelkaSettings s;
        EXPECT_EQ(s.load(fixture(name).c_str()), 0);
        EXPECT_STREQ(s.getAttributeValue("Log", "Path", "default"), "default");
        EXPECT_EQ(s.getAttributeValueToBool("Log", "Activate", 1), 1);
        EXPECT_STREQ(s.getCardModuleName("3B 8F 80 01"), "");
        EXPECT_EQ(s.getFirstCandidate("3B 8F 80 01"), nullptr);
    }
    // A new load replaces what an earlier one gave.
    CVelkaSettings s;
    ASSERT_EQ(s.load(fixture("settings").c_str()), 1);
    // The trailing slash shows that a folder may be given with or without one. The failed load
    // also drops the cards of the successful one before it, so QelA1Mod is no longer found.
    EXPECT_EQ(s.load((fixture("malformed") + "/").c_str()), 0);
    EXPECT_STREQ(s.getCardModuleName("3B 8F 80 01"), "");
}

// The companion class offers its entries for whatever ATR is asked, even an empty one, still in
// name order.
TEST(Settings, CompanionFileMatchesEveryAtr)
{
    CVelkaSettingsKRV krv;
    ASSERT_EQ(krv.load(fixture("krv").c_str()), 1);
    std::vector<std::string> names;
    for (const char* atr : {"3B 8F 80 01", "", "00"})
    {
        EXPECT_EQ(candidates(krv, atr), (std::vector<std::string>{"K1", "Z9"})) << atr;
    }
    CSmartCardConfiguration* k1 = krv.getFirstCandidate("3B");
    EXPECT_STREQ(k1->getModule(), "QelSorvanV3Mod");
    // Steps from K1 to Z9, so it relies on the getFirstCandidate call above having started the
    // walk.
    EXPECT_STREQ(krv.getNextCandidate("3B")->getCardManagerAid(), "A0000000030000");
    EXPECT_EQ(krv.getAttributeValueToBool("Log", "Activate", 1), 1); // no parameters in it

    // Each class reads its own root.
    TempDir dir;
    // Puts the main settings text under the companion's file name: the file is there, but its root
    // is not the companion's, so the load returns 0.
    writeFile(dir / "QELMiddlewareConfKRV.xml",
              services_test::readFile(fixture("settings/QELMiddlewareConf.xml")));
    EXPECT_EQ(krv.load(dir.path().c_str()), 0);
    CVelkaSettings main;
    // The same folder also serves the main class, which finds QelA1Mod there for an ATR that gives
    // the companion K1 and Z9.
    ASSERT_EQ(main.load(fixture("krv").c_str()), 1);
    EXPECT_STREQ(main.getCardModuleName("3B 8F 80 01"), "QelA1Mod");
}

// Three layouts separate the steps of the search: a has the file in bin and in Resources, b only
// in Resources, c in neither. The expected order is the given folder, then Resources beside it,
// then the install root.
TEST(Settings, SearchOrder)
{
    TempDir root;
    const std::string name = CVelkaSettings::kFileName;
    for (const char* layout : {"a", "b", "c"})
    {
        // The parent must be made first, because mkdir creates one level at a time.
        mkdir((root / layout).c_str(), 0700);
        mkdir((root / (std::string(layout) + "/bin")).c_str(), 0700);
        mkdir((root / (std::string(layout) + "/Resources")).c_str(), 0700);
    }
    writeFile(root / ("a/bin/" + name), "<Middleware/>");
    writeFile(root / ("a/Resources/" + name), "<Middleware/>");
    writeFile(root / ("b/Resources/" + name), "<Middleware/>");

    // The result ends with a slash, so a file name can be appended directly. The copy in bin wins
    // over the one in Resources.
    EXPECT_STREQ(CVelkaSettings::findFolder((root / "a/bin").c_str(), name.c_str()),
                 (root / "a/bin/").c_str());
    // The path is returned with its ".." left in, so the comparison expects that exact text and
    // not a shortened form.
    EXPECT_STREQ(CVelkaSettings::findFolder((root / "b/bin").c_str(), name.c_str()),
                 (root / "b/bin/../Resources/").c_str());
    EXPECT_STREQ(CVelkaSettings::findFolder((root / "c/bin").c_str(), name.c_str()), VELKA_INSTALL_ROOT);
    // The companion file is looked for by its own name.
    EXPECT_STREQ(CVelkaSettings::findFolder((root / "a/bin").c_str(), CVelkaSettingsKRV::kFileName),
                 VELKA_INSTALL_ROOT);

    // Nothing next to this test program: load() ends at the install root.
    if (access(VELKA_INSTALL_ROOT "/QELMiddlewareConf.xml", F_OK) == 0)
        GTEST_SKIP() << "a settings file is installed on this machine";
    CVelkaSettings s;
    // Without a folder argument load searches by itself. Finding nothing counts as a failed load,
    // so the caller's default comes back below.
    EXPECT_EQ(s.load(), 0);
    EXPECT_STREQ(s.getAttributeValue("Log", "Path", "default"), "default");
}

} // namespace
