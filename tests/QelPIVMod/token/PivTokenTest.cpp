// The virtual PIV card identified by the provider and served by the PIV
// module: the token's label, manufacturer and serial, through the
// provider's own interface and through pkcs11-tool.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ProviderFixture.h"
#include "cards/piv/CPivCard.h"

using pcsctest::Bytes;
using pivcard::CPivCard;
using pivcard::PivCardDescription;
namespace fs = std::filesystem;

namespace
{

const Bytes GUID{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};

std::string field(const CK_UTF8CHAR* bytes, size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

class PivTokenTest : public ProviderFixture
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        ProviderFixture::SetUp();
    }
    void TearDown() override
    {
        if (m_sandbox == nullptr)
            return;
        ProviderFixture::TearDown();
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
    }

    // The profile byte of the ATR: 08 NPIVP, 01 neither NPIVP nor SPE.
    void insert(std::uint8_t profileByte, bool withCf)
    {
        PivCardDescription description;
        description.atr = PivCardDescription::makeAtr(profileByte);
        description.appletVersion = {0x02, 0x40};
        description.objects[0x5FC102] = CPivCard::chuidObject(GUID);
        if (withCf)
            description.objects[0xCF] = opacitycard::tlv(0xCF, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        m_card = std::make_unique<CPivCard>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CPivCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

TEST_F(PivTokenTest, TheTokenIsNamedByTheProfileAndTheCard)
{
    const struct
    {
        std::uint8_t profileByte;
        bool withCf;
        const char* label;
        CK_FLAGS flags;
        const char* serial;
    } rows[] = {
        {0x08, true, "PIV (NPIVP Profile)", 0x40F, "A1B2C3D4E5F60718"},
        {0x01, true, "PIV (CIV Profile)", 0x40D, "030405060708090A"},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.label);
        insert(r.profileByte, r.withCf);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        CK_TOKEN_INFO info;
        ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
        EXPECT_EQ(field(info.label, 32), r.label + std::string(32 - strlen(r.label), ' '));
        EXPECT_EQ(field(info.manufacturerID, 32), "VORMAX                          ");
        EXPECT_EQ(field(info.serialNumber, 16), r.serial);
        EXPECT_EQ(info.flags & 0xFFFF, r.flags);
        EXPECT_EQ(info.firmwareVersion.major, 2);
        EXPECT_EQ(info.firmwareVersion.minor, 40);
        f->C_Finalize(nullptr);
        ASSERT_TRUE(m_sandbox->removeCard(0, m_inserted));
    }
}

TEST_F(PivTokenTest, Pkcs11ToolShowsThePivToken)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "pkcs11-tool cannot load a ThreadSanitizer build without its runtime";
#endif
    insert(0x08, false);
    std::string pattern = (fs::temp_directory_path() / "velka-piv-token-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    const fs::path root = name.data();
    const fs::path host = VELKA_TOKEN_HOST_DIR;
    fs::copy_file("/usr/bin/pkcs11-tool", root / "pkcs11-tool");
    fs::copy_file(host / "QELMiddlewareConf.xml", root / "QELMiddlewareConf.xml");
    for (const fs::directory_entry& entry : fs::directory_iterator(host))
    {
        const std::string file = entry.path().filename().string();
        if (file.rfind("lib", 0) == 0 && file.find(".so") != std::string::npos)
            fs::create_symlink(fs::canonical(entry.path()), root / file);
    }
    const std::string preload = VELKA_SANITIZER_RUNTIME;
    const std::string command = (preload.empty() ? std::string() : "LD_PRELOAD='" + preload + "' ") + "'" +
                                (root / "pkcs11-tool").string() + "' --module '" +
                                (root / "libQelCryptoki.so").string() + "' -T 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char chunk[512];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, got);
    EXPECT_EQ(pclose(pipe), 0) << output;
    std::error_code ignored;
    fs::remove_all(root, ignored);
    EXPECT_NE(output.find("token label        : PIV (NPIVP Profile)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("token manufacturer : VORMAX\n"), std::string::npos) << output;
    EXPECT_NE(output.find("serial num         : A1B2C3D4E5F60718\n"), std::string::npos) << output;
}

} // namespace
