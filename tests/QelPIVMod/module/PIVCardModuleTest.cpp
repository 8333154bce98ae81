// The PIV module's construction, reader binding, application selection and
// profile choice, on a scripted reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CTestFolder.h"
#include "CardModule/COpacityReaderAdapter.h"
#include "PIVCardModule.h"
#include "PIVProfileChoice.h"
#include "PIVSecureMessagingRule.h"
#include "TestHex.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CVelkaSettings.h"
#include "objects/CScriptedPivReader.h"

namespace
{

using velkatest::Bytes;
using velkatest::fromHex;

// Checks how a PIVCardModule picks its profile and decides on secure messaging, against a reader
// that answers by the leading bytes of a command and records what was sent. The free rules in
// PIVProfileChoice and PIVSecureMessagingRule are tested without a reader first; the fixture then
// takes them through the module. A module test loads the settings, creates the module, sets the
// ATR where it matters, binds the reader and calls instanciatePersoDesc, in that order. Results
// are judged by the module's getters and by how often a command reached the reader, so an extra or
// missing card access also fails a test.
const char* const SELECT = "00 A4 04 00";
const char* const GET_VERSION = "00 CB 3F FF 04 5C 02 3F F0";
// The data field is a tag list: 5C, the length of the tag, then the tag. Lc is 03 here for 5C 01
// 7E, and 04 in GET_VERSION because its tag has two bytes.
const char* const GET_DISCOVERY = "00 CB 3F FF 03 5C 01 7E";

Bytes atrWithProfileByte(unsigned char value)
{
    // These are 15 bytes, so the profile byte lands at index 15 and the whole ATR has 17 bytes,
    // the length the tests pass to setAtr. A longer or shorter prefix would move the byte that the
    // profile choice reads.
    Bytes atr = fromHex("3B 8C 80 01 56 45 4C 4B 41 2D 50 49 56 00 00");
    atr.push_back(value);
    atr.push_back(0x00);
    return atr;
}

// The settings the module reads, from a file of their own.
void loadSettings(const std::string& configuration)
{
    const std::string folder = velkatest::processFolder("piv-settings");
    std::remove((folder + CVelkaSettings::kFileName).c_str());
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before load() reads it; a named stream would still be open at that point.
    std::ofstream(folder + CVelkaSettings::kFileName)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration>" << configuration
        << "</Configuration></Middleware>\n";
    VelkaSettings.load(folder.c_str());
}

class PIVCardModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loadSettings("");
        // Template 61 holds 17 bytes (hex 11): 8 for the 4F element and 9 for the 79 element. It
        // has no AC element, so the cipher suite falls back to 0x27.
        reader.answers[fromHex(SELECT)] =
            fromHex("61 11 4F 06 00 00 10 00 01 00 79 07 4F 05 A0 00 00 03 08 90 00");
        // The value bytes are read as decimal digits: 02 35 is major 2, minor 35, and becomes the
        // number 235.
        reader.answers[fromHex(GET_VERSION)] = fromHex("53 02 02 35 90 00");
    }
    // The settings object outlives the test, so what a test loaded is replaced here and cannot
    // reach the next one.
    void TearDown() override { loadSettings(""); }

    COpacityReaderAdapter* adapterOf(PIVCardModule& module)
    {
        // The result is null while no reader is bound, or if getReader() returns another type.
        return dynamic_cast<COpacityReaderAdapter*>(module.getReader());
    }

    CScriptedPivReader reader;
};

TEST(PIVProfileChoiceTest, ProfileForVersion)
{
    using namespace PIVProfileChoice;
    // 234 and 235 have a profile of their own and 240 to 242 share one. The other versions here
    // fall back to 232: the unread version 0, the gap from 236 to 239, and 243, which is newer
    // than the known ones.
    const struct
    {
        int version;
        ProfileId profile;
    } rows[] = {{0, PIVProfile232},   {232, PIVProfile232}, {233, PIVProfile232}, {234, PIVProfile234},
                {235, PIVProfile235}, {236, PIVProfile232}, {239, PIVProfile232}, {240, PIVProfile240},
                {241, PIVProfile240}, {242, PIVProfile240}, {243, PIVProfile232}};
    for (const auto& r : rows)
        EXPECT_EQ(profileForVersion(r.version), r.profile) << r.version;
}

TEST(PIVProfileChoiceTest, KindFromTheAtr)
{
    using namespace PIVProfileChoice;
    // 0x0C is 08 and 04 together, which shows the precedence between the two bits.
    const Bytes both = atrWithProfileByte(0x0C);
    const Bytes spe = atrWithProfileByte(0x04);
    const Bytes civ = atrWithProfileByte(0x01);
    // Fifteen bytes stop just before index 15, so there is no profile byte to read. The choice
    // must then be CIV, as it is for a null ATR, with no read past the end.
    const Bytes shortAtr(spe.begin(), spe.begin() + 15);
    EXPECT_EQ(profileKindFor(235, both.data(), both.size()), PROFILE_NPIVP); // 08 wins over 04
    EXPECT_EQ(profileKindFor(235, spe.data(), spe.size()), PROFILE_SPE);
    EXPECT_EQ(profileKindFor(240, civ.data(), civ.size()), PROFILE_CIV);
    EXPECT_EQ(profileKindFor(235, shortAtr.data(), shortAtr.size()), PROFILE_CIV);
    EXPECT_EQ(profileKindFor(235, nullptr, 0), PROFILE_CIV);
    // Version 234 gives NPIVP although this ATR says SPE for version 235, so the version is
    // weighed as well as the ATR.
    EXPECT_EQ(profileKindFor(234, spe.data(), spe.size()), PROFILE_NPIVP);
}

TEST(PIVProfileChoiceTest, CipherSuiteFromTheSelectAnswer)
{
    using PIVProfileChoice::cipherSuiteFromSelect;
    // The suite is the value of element 80 inside AC, which may sit directly in template 61 or in
    // a nested one. In the third row 61 0A holds 61 08, which holds AC 06 80 01 2E, and the result
    // is 0x2E. Without a complete AC the answer is 0x27.
    const struct
    {
        const char* answer;
        int suite;
    } rows[] = {
        {"61 11 4F 06 00 00 10 00 01 00 79 07 4F 05 A0 00 00 03 08", 0x27},
        {"61 19 4F 06 00 00 10 00 01 00 79 07 4F 05 A0 00 00 03 08 AC 06 80 01 2E 06 01 00", 0x2E},
        {"61 0A 61 08 AC 06 80 01 2E 06 01 00", 0x2E},
        {"61 08 AC 06 80 01 27 06 01 00", 0x27},
        // AC outside the template, a truncated AC, nothing.
        {"6F 08 AC 06 80 01 2E 06 01 00", 0x27},
        {"61 03 AC 01 80", 0x27},
        {"", 0x27},
    };
    for (const auto& r : rows)
    {
        const Bytes data = fromHex(r.answer);
        EXPECT_EQ(cipherSuiteFromSelect(data.data(), static_cast<uint32_t>(data.size())), r.suite)
            << r.answer;
    }
}

TEST(PIVSecureMessagingRuleTest, ContactlessReaderNames)
{
    using PIVSecureMessagingRule::isContactlessReaderName;
    // Matching is case sensitive: "contactless" counts but "Contactless" does not, and the "-CL"
    // form needs the maker's usual capitals. A null name is treated as a contact reader.
    EXPECT_TRUE(isContactlessReaderName("HID Global OMNIKEY 5422-CL Smartcard Reader 01 00"));
    EXPECT_FALSE(isContactlessReaderName("HID Global OMNIKEY 5422 Smartcard Reader 00 00"));
    EXPECT_TRUE(isContactlessReaderName("ACME contactless reader"));
    EXPECT_FALSE(isContactlessReaderName("ACME Contactless reader"));
    EXPECT_FALSE(isContactlessReaderName("omnikey 5422-CL"));
    EXPECT_FALSE(isContactlessReaderName(nullptr));
}

// The whole rule through the module: settings, reader, card.
TEST_F(PIVCardModuleTest, SecureMessagingTruthTable)
{
    // Each bit of the row number is one input, so 32 rows cover all combinations of the five. Row
    // 20 is 16 + 4: an SPE card on a contactless reader with nothing disabled, where the channel
    // must be on.
    for (int row = 0; row < 32; ++row)
    {
        const bool pivDisable = (row & 1) != 0;
        const bool smDisable = (row & 2) != 0;
        const bool contactless = (row & 4) != 0;
        const bool withContact = (row & 8) != 0;
        const bool spe = (row & 16) != 0;
        SCOPED_TRACE(row);
        std::string configuration =
            "<SecureMessaging Disable=\"" + std::string(smDisable ? "1" : "0") + "\"/>";
        configuration += "<PIV EnableSMWithContactCard=\"" + std::string(withContact ? "1" : "0") + "\"";
        // DisableSM is left out rather than written as 0, so these rows also cover a missing
        // attribute.
        if (pivDisable)
            configuration += " DisableSM=\"1\"";
        configuration += "/>";
        loadSettings(configuration);

        CScriptedPivReader scripted;
        scripted.answers = reader.answers;
        scripted.name = contactless ? "Velka contactless Reader" : "Velka Reader";
        PIVCardModule module;
        // The temporary vector and the CBuffer both live until setAtr returns, so the pointer from
        // data() stays valid for the call.
        module.setAtr(CBuffer(atrWithProfileByte(spe ? 0x04 : 0x00).data(), 17));
        module.setReader(&scripted);
        const bool disabled = pivDisable || smDisable;
        EXPECT_EQ(module.isSmDisabled() != 0, disabled);
        // Binding selects the application only when the channel may be needed.
        EXPECT_EQ(scripted.count(SELECT), (!disabled && (contactless || withContact)) ? 1u : 0u);
        // The card's kind is known from here on. In row 16, an SPE card on a contact reader,
        // binding sent no SELECT, yet the channel must be on after this call.
        module.instanciatePersoDesc();
        EXPECT_EQ(module.isSPE() != 0, spe);
        const bool expected = !disabled && (contactless || withContact || spe);
        EXPECT_EQ(adapterOf(module)->getStack().isSmEnabled(), expected);
        PIVSecureMessagingRule::Inputs inputs{pivDisable, smDisable, contactless, withContact, spe};
        // The rule function must agree with the module. The initialiser above is positional, so
        // its order has to follow the fields of Inputs.
        EXPECT_EQ(PIVSecureMessagingRule::isOn(inputs), expected);
        module.setReader(nullptr);
    }
}

TEST_F(PIVCardModuleTest, SettingsAndTheirDefaults)
{
    {
        PIVCardModule module;
        EXPECT_EQ(module.isSmDisabled(), 0);
        EXPECT_EQ(module.getHttpTimeout(), 5000);
        EXPECT_EQ(module.isOffCardCertEnabled(), 1);
        EXPECT_EQ(module.isDataDiscoveryEnabled(), 0);
        EXPECT_EQ(module.isRetiredCertDiscoveryEnabled(), 1);
        EXPECT_EQ(module.isSymmetricKeyDiscoveryEnabled(), 1);
        EXPECT_EQ(module.isProtectedPathWithBiometry(), 1);
        EXPECT_EQ(module.getMaxKeyContainers(), 20u);
        // Before a profile is chosen the module reports the restrictive kind, NPIVP with write
        // protection.
        EXPECT_EQ(module.isNPIVP(), 1);
        EXPECT_EQ(module.isWriteProtected(), 1);
        EXPECT_EQ(module.getApduBuilder()->GetDefaultClassId(), 0x00);
    }
    loadSettings("<PIV DisableSM=\"1\" HTTPTimeout=\"250\" DataDiscoveryEnabled=\"1\"/>"
                 "<SecureMessaging Disable=\"0\"/>");
    PIVCardModule module;
    EXPECT_EQ(module.isSmDisabled(), 1);
    EXPECT_EQ(module.getHttpTimeout(), 250);
    EXPECT_EQ(module.isDataDiscoveryEnabled(), 1);
}

TEST_F(PIVCardModuleTest, ProfileFromTheAppletVersionAndTheAtr)
{
    // The kind does not follow from the profile id alone. Version 236 and an unreadable version
    // both get profile 232, but with the same ATR byte 04 the first is SPE and the second NPIVP.
    const struct
    {
        const char* version;
        unsigned char atrByte;
        PIVProfileChoice::ProfileId profile;
        int kind;
    } rows[] = {
        {"53 02 02 35 90 00", 0x0C, PIVProfileChoice::PIVProfile235, PIVProfileChoice::PROFILE_NPIVP},
        {"53 02 02 35 90 00", 0x04, PIVProfileChoice::PIVProfile235, PIVProfileChoice::PROFILE_SPE},
        {"53 02 02 41 90 00", 0x00, PIVProfileChoice::PIVProfile240, PIVProfileChoice::PROFILE_CIV},
        {"53 02 02 34 90 00", 0x04, PIVProfileChoice::PIVProfile234, PIVProfileChoice::PROFILE_NPIVP},
        {"53 02 02 36 90 00", 0x04, PIVProfileChoice::PIVProfile232, PIVProfileChoice::PROFILE_SPE},
        // Unreadable version: the oldest profile, write-protected.
        {"6A 82", 0x04, PIVProfileChoice::PIVProfile232, PIVProfileChoice::PROFILE_NPIVP},
        {"53 02 02 90 00", 0x04, PIVProfileChoice::PIVProfile232, PIVProfileChoice::PROFILE_NPIVP},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.version);
        CScriptedPivReader scripted;
        scripted.answers = reader.answers;
        scripted.answers[fromHex(GET_VERSION)] = fromHex(r.version);
        PIVCardModule module;
        module.setAtr(CBuffer(atrWithProfileByte(r.atrByte).data(), 17));
        module.setReader(&scripted);
        // The card has no discovery object: that read's result comes back.
        EXPECT_EQ(module.instanciatePersoDesc(), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
        // The profile is in place even though the call returned an error, so callers cannot take
        // that status to mean that no profile was chosen.
        EXPECT_EQ(module.getProfileId(), r.profile);
        EXPECT_EQ(module.getProfileKind(), r.kind);
        module.setReader(nullptr);
    }
}

TEST_F(PIVCardModuleTest, VersionIsAskedAgainUntilKnown)
{
    // A failed read gives version 0, which is not kept. The second call asks the card again, and
    // once 232 is known the third is answered from memory, hence two commands in all.
    reader.answers[fromHex(GET_VERSION)] = fromHex("6A 82");
    PIVCardModule module;
    module.setReader(&reader);
    EXPECT_EQ(module.getAppletVersion(), 0);
    reader.answers[fromHex(GET_VERSION)] = fromHex("53 02 02 32 90 00");
    EXPECT_EQ(module.getAppletVersion(), 232);
    EXPECT_EQ(module.getAppletVersion(), 232);
    EXPECT_EQ(reader.count(GET_VERSION), 2u);
    unsigned char major = 0;
    unsigned char minor = 0;
    // Major and minor come from the version already held: 232 splits into 2 and 32 with no further
    // command.
    EXPECT_EQ(module._getVersion(major, minor), 0u);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 32);
    EXPECT_EQ(reader.count(GET_VERSION), 2u);
    module.setReader(nullptr);
}

TEST_F(PIVCardModuleTest, BindingTheSameReaderTwiceKeepsTheAdapter)
{
    reader.contactless = 1;
    PIVCardModule module;
    EXPECT_TRUE(module.isContactLess() == 0);
    module.setReader(&reader);
    IReader* adapter = module.getReader();
    ASSERT_NE(adapterOf(module), nullptr);
    EXPECT_EQ(&adapterOf(module)->getWrappedReader(), &reader);
    // The reader's own flag counts when its name says nothing.
    EXPECT_EQ(module.isContactLess(), 1);
    // A second bind of the same reader must not build a new adapter or select again. The adapter
    // holds the channel state, which a replacement would lose.
    module.setReader(&reader);
    EXPECT_EQ(module.getReader(), adapter);
    EXPECT_EQ(reader.count(SELECT), 1u);
    module.setReader(nullptr);
    EXPECT_EQ(module.getReader(), nullptr);
}

TEST_F(PIVCardModuleTest, DiscoveryObjectSelectsAgainAndGivesThePolicy)
{
    // Template 7E holds 18 bytes (hex 12): 13 for the AID element and 5 for 5F 2F 02 48 10. The
    // last two are the policy, read high byte first as 0x4810.
    reader.answers[fromHex(GET_DISCOVERY)] =
        fromHex("7E 12 4F 0B A0 00 00 03 08 00 00 10 00 01 00 5F 2F 02 48 10 90 00");
    PIVCardModule module;
    module.setReader(&reader);
    EXPECT_EQ(reader.count(SELECT), 0u);
    EXPECT_EQ(module.readDiscoverObject(), 0u);
    // The same AID still selects once more.
    EXPECT_EQ(reader.count(SELECT), 1u);
    EXPECT_EQ(module.getPinUsagePolicy(), 0x4810);
    // A successful read is remembered, so this call reports success without a second command.
    EXPECT_EQ(module.readDiscoverObject(), 0u);
    EXPECT_EQ(reader.count(GET_DISCOVERY), 1u);
    module.setReader(nullptr);
}

TEST_F(PIVCardModuleTest, MissingDiscoveryObjectIsAskedForAgain)
{
    PIVCardModule module;
    module.setReader(&reader);
    // A missing object is not remembered as missing: both calls go to the card and both return the
    // error.
    EXPECT_EQ(module.readDiscoverObject(), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(module.readDiscoverObject(), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(reader.count(GET_DISCOVERY), 2u);
    module.setReader(nullptr);
}

} // namespace

namespace
{

// Re-selecting the application (the engine does it before every login)
// leaves secure messaging as the profile choice set it.
TEST_F(PIVCardModuleTest, ReselectionKeepsTheChannelAsItWas)
{
    // This is the start of the command that opens the channel. Its third byte, 27, equals the
    // suite that a SELECT answer without AC gives.
    const char* const KEY_ESTABLISHMENT = "00 87 27 04";
    for (const bool contactless : {true, false})
    {
        SCOPED_TRACE(contactless ? "contactless" : "contact");
        CScriptedPivReader scripted;
        scripted.answers = reader.answers;
        scripted.name = contactless ? "Velka contactless Reader" : "Velka Reader";
        PIVCardModule module;
        module.setReader(&scripted);
        COpacityReaderAdapter* adapter = adapterOf(module);
        ASSERT_NE(adapter, nullptr);
        // Binding to a contactless reader selects the application but leaves the channel off;
        // instanciatePersoDesc turns it on.
        EXPECT_FALSE(adapter->getStack().isSmEnabled());
        module.instanciatePersoDesc();
        EXPECT_EQ(adapter->getStack().isSmEnabled(), contactless);
        EXPECT_EQ(module.reInitCardStatus(), 0u);
        EXPECT_EQ(adapter->getStack().isSmEnabled(), contactless);
        // Earlier traffic is dropped so that the count below covers just the next command.
        scripted.sent.clear();
        CAPDUCommand next(0x00, 0xCB, 0x3F, 0xFF);
        CAPDUResponse status;
        // The script has no answer for key establishment, so the outcome is not checked. What
        // counts is the attempt: one on the contactless reader, none on the contact reader.
        adapter->transmitAPDU(next, status, false, false);
        EXPECT_EQ(scripted.count(KEY_ESTABLISHMENT), contactless ? 1u : 0u);
        module.setReader(nullptr);
    }
}

} // namespace
