// The IAS-ECC layout profile over the virtual IAS-ECC card: EF.DIR
// locations, PIN state, unblocking and devalidation, token information,
// the main-data files and the card-side cache identifier.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CCardFile.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "IASLibrary/IasTestSettings.h"
#include "IasModuleTestSupport.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "P15Objects/CDirRecordList.h"
#include "TestHex.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"

using pcsctest::Bytes;
using pcsctest::CIasCardImage;
using pcsctest::CIasEccCard;
using velkatest::fromHex;

namespace
{

// Gives each test its own virtual card built from the default image, with a module and a profile
// talking to it over a wire that records the commands sent. The wire refers to the card and the
// module keeps a plain pointer to the wire, so the members are built in that order and the module
// has to go first. Tests call the profile and then compare its results with the image or with the
// recorded traffic.
class IasProfileCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadIasSettings(""));
        m_image = CIasCardImage::makeDefault();
        m_card = std::make_unique<CIasEccCard>(m_image);
        m_wire = std::make_unique<CCardWire>(*m_card);
        m_module = std::make_unique<CIASCardModule>();
        m_module->setAid(CString(hexOf(CIasCardImage::DEFAULT_AID).c_str()));
        m_module->setReader(m_wire.get());
        m_profile = new CIASPersonalisationDesc(m_module.get());
        // From here the profile belongs to the module; m_profile is only a borrowed pointer, which
        // is why TearDown does not delete it.
        m_module->setPersoDesc(m_profile);
    }
    // The module is released while the wire and the card it points to still exist.
    void TearDown() override { m_module.reset(); }

    // One command per line in hex, streamed into failed assertions to show what reached the card.
    std::string wire() const
    {
        std::string out;
        for (const Bytes& c : m_wire->wire)
            out += hexOf(c) + "\n";
        return out;
    }

    CIasCardImage m_image;
    std::unique_ptr<CIasEccCard> m_card;
    std::unique_ptr<CCardWire> m_wire;
    std::unique_ptr<CIASCardModule> m_module;
    CIASPersonalisationDesc* m_profile = nullptr;
};

CBuffer hexBuffer(const char* text)
{
    return CBuffer(CString(text));
}

TEST(IasProfileLocationTest, EfDirRecordsGiveTheLocations)
{
    const char* const velka = CIASPersonalisationDesc::AID_ADF_VELKA;
    // One row is one EF.DIR record, with nullptr for an absent field. A path wins over the AID:
    // A0000001 with 3F005015 gives 3F005015. The two paths may both be present only if they are
    // equal; 3F005015 against 3F005016 fails both calls, leaving the built-in AID as default
    // location and the token information location empty. When the data object's AID is taken for
    // the default application, the token information location is empty too.
    struct Case
    {
        const char* aid;
        const char* odfPath;
        const char* ciaInfoPath;
        const char* ddoAid;
        bool useDdoAid;
        bool defaultResult;
        const char* defaultLocation;
        const char* tokenInfoLocation;
        bool qualifiedResult;
        const char* qualifiedLocation;
    } cases[] = {
        // Nothing at all: the built-in AID by default, no qualified application.
        {nullptr, nullptr, nullptr, nullptr, false, true, velka, velka, false, ""},
        {"A0000001", nullptr, nullptr, nullptr, false, true, "A0000001", "A0000001", true, "A0000001"},
        {"A0000001", "3F005015", nullptr, nullptr, false, true, "3F005015", "3F005015", true, "3F005015"},
        {"A0000001", "3F005015", "3F005015", nullptr, false, true, "3F005015", "3F005015", true, "3F005015"},
        {"A0000001", "3F005015", "3F005016", nullptr, false, false, velka, "", false, ""},
        {"A0000001", nullptr, "3F005016", nullptr, false, true, "3F005016", "3F005016", true, "3F005016"},
        // The data object's AID: for the default application only when allowed.
        {"A0000001", nullptr, nullptr, "E0000002", false, true, "A0000001", "A0000001", true, "E0000002"},
        {"A0000001", nullptr, nullptr, "E0000002", true, true, "E0000002", "", true, "E0000002"},
    };
    for (const Case& c : cases)
    {
        // Only the fields named by the row are filled in, so the nullptr columns rely on a new
        // record starting with its presence flags clear.
        QEL_DirRecord_s record;
        if (c.aid != nullptr)
        {
            record.aid = hexBuffer(c.aid);
            record.aidPresent = 1;
        }
        if (c.odfPath != nullptr)
        {
            record.odfPath = hexBuffer(c.odfPath);
            record.odfPathPresent = 1;
        }
        if (c.ciaInfoPath != nullptr)
        {
            record.ciaInfoPath = hexBuffer(c.ciaInfoPath);
            record.ciaInfoPathPresent = 1;
        }
        if (c.ddoAid != nullptr)
        {
            record.ddoAid = hexBuffer(c.ddoAid);
            record.ddoAidPresent = 1;
        }
        // No module is needed, since the locations come from the record alone. A new profile per
        // row keeps one row's locations out of the next.
        CIASPersonalisationDesc profile(nullptr);
        const std::string name = std::string(c.aid ? c.aid : "-") + "/" + (c.odfPath ? c.odfPath : "-") +
                                 "/" + (c.ciaInfoPath ? c.ciaInfoPath : "-") + "/" +
                                 (c.ddoAid ? c.ddoAid : "-");
        EXPECT_EQ(profile.initDefaultWorkingLocation(&record, c.useDdoAid), c.defaultResult) << name;
        EXPECT_STREQ(static_cast<const char*>(profile.getDefaultAdfAid()), c.defaultLocation) << name;
        EXPECT_STREQ(static_cast<const char*>(profile.getDefaultTokenInfoLocation()), c.tokenInfoLocation)
            << name;
        // This call takes no flag for the data object's AID: E0000002 becomes the qualified
        // location in both of the last two rows, whatever useDdoAid says.
        EXPECT_EQ(profile.initQualifiedSignatureLocation(&record), c.qualifiedResult) << name;
        EXPECT_STREQ(static_cast<const char*>(profile.getAdfAid(ADF_QUALIFIED)), c.qualifiedLocation) << name;
        EXPECT_STREQ(static_cast<const char*>(profile.getQualifiedTokenInfoLocation()), c.qualifiedLocation)
            << name;
        EXPECT_EQ(profile.hasQualifiedAdf(), c.qualifiedResult) << name;
    }
}

TEST_F(IasProfileCardTest, TokenInformationOfBothApplicationsAndTheSerialNumberFile)
{
    ASSERT_EQ(m_profile->initialize(m_module.get(), 0), 0u) << wire();
    EXPECT_TRUE(m_profile->hasQualifiedAdf());
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(m_profile->readTokenInfo(&info), 0u) << wire();
    // The label is a fixed-width field without a terminating zero, so only the first 8 characters
    // are compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.label), 8), "WQ Velka");
    // EF.SN.ICC whole, as the module takes it.
    Bytes serial = {0x5A, 0x0A};
    // The expected content keeps the two leading bytes 5A 0A in front of the number, because the
    // module holds the file as stored and not just the serial number.
    serial.insert(serial.end(), m_image.serialNumber.begin(), m_image.serialNumber.end());
    const CBuffer& raw = m_module->getRawEfSNContent();
    EXPECT_EQ(Bytes(raw.GetLPBYTE(), raw.GetLPBYTE() + raw.GetLength()), serial);

    std::memset(&info, 0, sizeof(info));
    // Clearing the record first means that the last command checked below comes from the qualified
    // read.
    m_wire->wire.clear();
    ASSERT_EQ(m_profile->readTokenInfoQualified(&info), 0u) << wire();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.label), 16), "SSCD Application");
    // The default application is selected again.
    ASSERT_FALSE(m_wire->wire.empty());
    // A SELECT by name whose length byte 0F announces the 15 bytes of the default AID. Without
    // this return, later reads would run in the qualified application.
    EXPECT_EQ(hexOf(m_wire->wire.back()), "00A4040C0F" + hexOf(CIasCardImage::DEFAULT_AID));
}

TEST(IasProfileMainDataTest, ASerialNumberFileLargerThanTheBufferIsRefused)
{
    ASSERT_TRUE(loadIasSettings(""));
    CIasCardImage image = CIasCardImage::makeDefault();
    pcsctest::CCardFile* serial = image.description.findFile("3F00/D003");
    ASSERT_NE(serial, nullptr);
    // The file is enlarged before the card is built from the image.
    serial->content.assign(5000, 0x5A);
    CIasEccCard card(image);
    CCardWire wire(card);
    {
        CIASCardModule module;
        module.setAid(CString(hexOf(CIasCardImage::DEFAULT_AID).c_str()));
        module.setReader(&wire);
        CIASPersonalisationDesc* profile = new CIASPersonalisationDesc(&module);
        module.setPersoDesc(profile);
        // The main data is read directly here, without initialize, so the application has to be
        // selected first.
        ASSERT_EQ(module._selectApplication(), 0u);
        EXPECT_EQ(profile->_readAdditionalMainData(), static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
        // A refused file must leave no partial content behind.
        EXPECT_EQ(module.getRawEfSNContent().GetLength(), 0);
    }
}

TEST_F(IasProfileCardTest, TheCacheIdentifierIsMadeOnceAndRenewed)
{
    unsigned char first[8] = {};
    // readCacheID takes the address of a pointer; here it points at 8 bytes owned by the test, and
    // the identifier is written there.
    unsigned char* buffer = first;
    ASSERT_EQ(m_profile->readCacheID(&buffer), 0u) << wire();
    // The card's file, read outside the profile.
    m_wire->exchange(fromHex("00A4040C0F" + hexOf(CIasCardImage::DEFAULT_AID)));
    // Selects file 9999 under the application just selected; the next command reads 8 bytes from
    // offset 0, so the reply is the identifier followed by 9000.
    ASSERT_EQ(hexOf(m_wire->exchange(fromHex("00A4020C029999"))), "9000");
    EXPECT_EQ(hexOf(m_wire->exchange(fromHex("00B0000008"))), hexOf(Bytes(first, first + 8)) + "9000");
    // Rules out an untouched buffer matching an all-zero file.
    EXPECT_NE(Bytes(first, first + 8), Bytes(8, 0x00));
    unsigned char again[8] = {};
    buffer = again;
    ASSERT_EQ(m_profile->readCacheID(&buffer), 0u);
    EXPECT_EQ(Bytes(again, again + 8), Bytes(first, first + 8));

    unsigned char renewed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(m_profile->updateCacheID(renewed), 0u);
    // The buffer still holds the old identifier, so a match with 1 to 8 shows that the renewed one
    // was really delivered.
    buffer = again;
    ASSERT_EQ(m_profile->readCacheID(&buffer), 0u);
    EXPECT_EQ(Bytes(again, again + 8), Bytes(renewed, renewed + 8));
}

// The PIN operations over the image's PIN objects.
class IasProfilePinTest : public IasProfileCardTest
{
protected:
    // Swaps the base fixture's profile for one that knows the image's PINs. The new profile is
    // installed before the old one is deleted, so the module never points at a deleted object, and
    // m_profile is cleared because it would dangle.
    void SetUp() override
    {
        IasProfileCardTest::SetUp();
        m_pins = new CIasTestProfile(m_module.get(), m_image);
        // The module does not own a profile it hands over.
        m_module->setPersoDesc(m_pins);
        delete m_profile;
        m_profile = nullptr;
    }
    // Sends VERIFY straight to the card, past the profile, and returns the two status bytes in
    // hex. The length byte is fixed at 08, so pinBlock has to yield 8 bytes. 63C2 means a wrong
    // PIN with two tries left.
    std::string verify(std::uint8_t reference, const std::string& pin)
    {
        Bytes command = {0x00, 0x20, 0x00, reference, 0x08};
        Bytes block = CIasCardImage::pinBlock(pin);
        command.insert(command.end(), block.begin(), block.end());
        Bytes reply = m_wire->exchange(command);
        return hexOf(Bytes(reply.end() - 2, reply.end()));
    }

    CIasTestProfile* m_pins = nullptr;
};

TEST_F(IasProfilePinTest, TheStateQueryGivesTriesLeft)
{
    unsigned int tries = 0;
    // Not verified, three tries: 63C3.
    EXPECT_EQ(m_pins->isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 3u);
    EXPECT_EQ(verify(CIasCardImage::USER_PIN, "0000"), "63C2");
    EXPECT_EQ(m_pins->isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(verify(CIasCardImage::USER_PIN, "1234"), "9000");
    EXPECT_EQ(m_pins->isPinVerified(L"user", &tries), 0u);
    // All bits set means that no count is available; the blocked state below reports the same
    // value, so callers must look at the return code first.
    EXPECT_EQ(tries, 0xFFFFFFFFu);
    // The correct PIN above put the counter back to three, so it takes three wrong ones to block.
    for (int i = 0; i < 3; ++i)
        verify(CIasCardImage::USER_PIN, "0000");
    EXPECT_EQ(m_pins->isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_CHV_BLOCKED));
    EXPECT_EQ(tries, 0xFFFFFFFFu);
    EXPECT_EQ(m_pins->isPinVerified(L"nobody", &tries), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));

    // The local signature PIN is asked in its own application.
    EXPECT_EQ(m_pins->isPinVerified(L"signature", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    // Still three, although the user PIN is blocked: the two PINs count separately.
    EXPECT_EQ(tries, 3u);
}

TEST_F(IasProfilePinTest, DevalidationDropsTheVerifiedStateAndSpendsNoTry)
{
    EXPECT_EQ(verify(CIasCardImage::USER_PIN, "0000"), "63C2");
    EXPECT_EQ(verify(CIasCardImage::USER_PIN, "1234"), "9000");
    m_pins->devalidatePin(L"user");
    unsigned int tries = 0;
    EXPECT_EQ(m_pins->isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    // The wrong PIN left two tries and the correct one restored three. Had devalidation worked by
    // presenting a wrong PIN, two would be left here.
    EXPECT_EQ(tries, 3u);
    // An unknown name gives a different error here than in isPinVerified, which returns
    // SCARD_E_INVALID_PARAMETER.
    EXPECT_EQ(m_pins->devalidatePin(L"nobody"), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
}

TEST_F(IasProfilePinTest, UnblockingSetsTheNewPin)
{
    for (int i = 0; i < 3; ++i)
        verify(CIasCardImage::USER_PIN, "0000");
    // The admin PIN is presented on the wire beforehand, as unlockPin is handed no PIN but the new
    // one.
    EXPECT_EQ(verify(CIasCardImage::ADMIN_PIN, "12345678"), "9000");
    PinHolder fresh("5678");
    // The 4 is the length of the new PIN, 5678.
    ASSERT_EQ(m_pins->unlockPin(nullptr, 0, &fresh, 4, 0), 0u) << wire();
    // Success proves both that the block is lifted and that the new PIN is in force.
    EXPECT_EQ(verify(CIasCardImage::USER_PIN, "5678"), "9000");
}

} // namespace
