// The virtual PIV card's data objects and its card management key through
// the provider and pkcs11-tool on the private pcscd, with data and symmetric
// key discovery on. The card lets a PIN login write, as the maker's applets
// may; the card's own state (its side channel) shows what was written.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CTestFolder.h"
#include "CVpcdConnection.h"
#include "ProviderFixture.h"
#include "cards/opacity/OpacityCardCrypto.h"
#include "cards/piv/CPivCard.h"
#include "client/CClientHost.h"

using opacitycard::tlv;
using pcsctest::Bytes;
using pivcard::CPivCard;
using pivcard::PivCardDescription;
using pivcard::Rule;
namespace fs = std::filesystem;

namespace
{

const Bytes GUID{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
const char CHUID_LABEL[] = "Card Holder Unique Identifier";
const unsigned int CHUID_TAG = 0x5FC102;

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A CHUID value of 200 bytes: its issuer signature fills it up.
Bytes newChuidValue()
{
    Bytes signature(134);
    for (size_t i = 0; i < signature.size(); ++i)
        signature[i] = static_cast<unsigned char>(i * 7 + 3);
    Bytes guid = GUID;
    guid[0] = 0xAA;
    return cat({tlv(0x30, Bytes(25, 0xD4)), tlv(0x34, guid),
                tlv(0x35, Bytes{'2', '0', '3', '1', '0', '1', '0', '1'}),
                tlv(0x31, Bytes{0x99, 0x99, 0x99, 0x99}), tlv(0x3E, signature), tlv(0xFE, Bytes())});
}

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PivObjectsTest : public ProviderFixture
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        ProviderFixture::SetUp();
        PivCardDescription description;
        description.atr = PivCardDescription::makeAtr(0x00);
        description.appletVersion = {0x02, 0x40};
        description.writeRule = Rule::Pin;
        description.objects[CHUID_TAG] = CPivCard::chuidObject(GUID);
        // The maker's discovery objects announce the CHUID as written after a
        // PIN login (3FF6: tag, size, read and write conditions for contact
        // and contactless) and the management key beside the key slots.
        description.objects[0x3FF6] = tlv(0x53, Bytes{0x5F, 0xC1, 0x02, 0x00, 0xC8, 0xFF, 0x01, 0xFF, 0x01});
        std::vector<pivcard::PivKeySlot> announced = description.keys;
        announced.push_back({pivcard::MANAGEMENT_KEY, pivcard::alg::AES128, Rule::Always});
        description.objects[0x3FF7] = CPivCard::keyDiscoveryObject(announced);
        m_card = std::make_unique<CPivCard>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }
    void TearDown() override
    {
        if (m_sandbox == nullptr)
            return;
        ProviderFixture::TearDown();
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
    }
    CK_SESSION_HANDLE loggedInSession()
    {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
                  CKR_OK);
        CK_UTF8CHAR pin[] = "123456";
        EXPECT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_OK);
        return session;
    }
    CK_OBJECT_HANDLE find(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type,
                          const void* value, CK_ULONG length)
    {
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                                 {type, const_cast<void*>(value), length}};
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG count = 0;
        if (f->C_FindObjectsInit(session, search, 2) != CKR_OK)
            return 0;
        f->C_FindObjects(session, &object, 1, &count);
        f->C_FindObjectsFinal(session);
        return count == 1 ? object : 0;
    }
    unsigned putDataCount()
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->getCommandCount(0xDB);
    }
    // pkcs11-tool from a host folder copy; its output and exit code.
    int pkcs11Tool(const std::string& arguments, std::string& output)
    {
        velkatest::CClientHost host(VELKA_OBJECTS_HOST_DIR);
        if (!host.ready())
            return -1;
        const velkatest::ClientOutcome outcome = host.pkcs11Tool(arguments, true);
        output = outcome.output;
        return outcome.exitCode();
    }
    std::string tempFile(const std::string& name) { return velkatest::processFolder("piv-objects") + name; }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CPivCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

// Real clients over the provider; their suite carries the label "clients".
using PivObjectsClientTest = PivObjectsTest;

// pkcs11-tool's --write-object creates an object, which the card's data
// objects refuse: they are given new values, so the value is written
// through C_SetAttributeValue and read back by pkcs11-tool.
TEST_F(PivObjectsClientTest, DataObjectWrittenReadsBackTheSameBytes)
{
    const std::string in = tempFile("in.bin");
    const std::string out = tempFile("out.bin");
    const Bytes value = newChuidValue();
    ASSERT_EQ(value.size(), 200u);
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(value.data()), static_cast<std::streamsize>(value.size()));
    std::string output;
    EXPECT_NE(
        pkcs11Tool("--login --pin 123456 --write-object '" + in + "' --type data --label new-data", output),
        0)
        << output;
    EXPECT_EQ(putDataCount(), 0u) << "nothing written for a refused creation";

    CK_SESSION_HANDLE session = loggedInSession();
    const CK_OBJECT_HANDLE chuid = find(session, CKO_DATA, CKA_LABEL, CHUID_LABEL, strlen(CHUID_LABEL));
    ASSERT_NE(chuid, 0u);
    CK_ATTRIBUTE write = {CKA_VALUE, const_cast<unsigned char*>(value.data()), value.size()};
    ASSERT_EQ(f->C_SetAttributeValue(session, chuid, &write, 1), CKR_OK);
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        EXPECT_EQ(m_card->getObject(CHUID_TAG), cat({Bytes{0x53, 0x81, 0xC8}, value}));
    }
    f->C_CloseSession(session);
    f->C_Finalize(nullptr);

    ASSERT_EQ(
        pkcs11Tool(std::string("--read-object --type data --label '") + CHUID_LABEL + "' -o '" + out + "'",
                   output),
        0)
        << output;
    EXPECT_EQ(readFile(out), value);
    remove(in.c_str());
    remove(out.c_str());
}

// The card management key offers no cryptographic operation to
// applications: encryption and unwrapping with it are refused, nothing of
// them reaches the card, and a new value written to it is the card's new key.
TEST_F(PivObjectsClientTest, ManagementKeyRefusesCiphersAndTakesANewValue)
{
    const std::string in = tempFile("plain.bin");
    const std::string out = tempFile("cipher.bin");
    std::ofstream(in, std::ios::binary) << std::string(16, 'p');
    std::string output;
    EXPECT_NE(pkcs11Tool("--login --pin 123456 --encrypt --id 9b -m AES-ECB -i '" + in + "' -o '" + out + "'",
                         output),
              0)
        << output;
    EXPECT_NE(output.find("C_Encrypt"), std::string::npos) << output;

    CK_SESSION_HANDLE session = loggedInSession();
    const unsigned char reference = 0x9B;
    const CK_OBJECT_HANDLE key = find(session, CKO_SECRET_KEY, CKA_ID, &reference, 1);
    ASSERT_NE(key, 0u);
    const unsigned before = putDataCount();
    CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
    CK_RV rv = f->C_EncryptInit(session, &ecb, key);
    if (rv == CKR_OK)
    {
        unsigned char plain[16] = {0};
        unsigned char cipher[16];
        CK_ULONG length = sizeof(cipher);
        rv = f->C_Encrypt(session, plain, sizeof(plain), cipher, &length);
    }
    EXPECT_NE(rv, CKR_OK);
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE unwrapped[] = {{CKA_CLASS, &secret, sizeof(secret)},
                                {CKA_KEY_TYPE, &aes, sizeof(aes)},
                                {CKA_TOKEN, &no, sizeof(no)}};
    unsigned char wrapped[16] = {0};
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_NE(f->C_UnwrapKey(session, &ecb, key, wrapped, sizeof(wrapped), unwrapped, 3, &handle), CKR_OK);
    EXPECT_EQ(putDataCount(), before);

    Bytes newKey(16);
    for (size_t i = 0; i < newKey.size(); ++i)
        newKey[i] = static_cast<unsigned char>(0xF0 - i);
    CK_ATTRIBUTE write = {CKA_VALUE, newKey.data(), newKey.size()};
    ASSERT_EQ(f->C_SetAttributeValue(session, key, &write, 1), CKR_OK);
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    EXPECT_EQ(m_card->getManagementKey(), newKey);
    f->C_CloseSession(session);
    remove(in.c_str());
    remove(out.c_str());
}

} // namespace
