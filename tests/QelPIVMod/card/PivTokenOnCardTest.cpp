// The PIV module's token information, certificates and discovery objects
// on the virtual PIV card through the private pcscd.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CTestFolder.h"
#include "CVpcdConnection.h"
#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVCertificate.h"
#include "PIVPersonalisationDesc.h"
#include "Reader/CPCSCReader.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "cards/piv/CPivCard.h"

using pcsctest::Bytes;
using pivcard::CPivCard;
using pivcard::PivCardDescription;

namespace
{

// The administrator's login is the PIN part's; here it is the card
// management key's challenge and answer, done directly.
class CAdminModule : public PIVCardModule
{
public:
    // Must be set before authenticatePin is called; SetUp copies it from the card's description.
    // AES-128 reads 16 bytes from it.
    Bytes managementKey;

    // The PIN arguments are ignored, so callers may pass any holder. The card's challenge is
    // enciphered with managementKey and sent back; a name other than "admin" is refused without a
    // command.
    unsigned int authenticatePin(const wchar_t* name, PinHolder*, unsigned int, unsigned int*) override
    {
        if (std::wstring(name) != L"admin")
            return SCARD_E_INVALID_PARAMETER;
        Bytes answer = exchange({0x00, 0x87, 0x08, 0x9B, 0x04, 0x7C, 0x02, 0x81, 0x00, 0x00});
        // exchange leaves the two status bytes at the end, so 4 bytes of framing, 16 of challenge
        // and 2 of status make 22, and index 20 is the first status byte. An empty answer fails
        // the size test before it is indexed.
        if (answer.size() != 20 + 2 || answer[20] != 0x90)
            return SCARD_W_SECURITY_VIOLATION;
        const Bytes challenge(answer.begin() + 4, answer.begin() + 20);
        Bytes response(32);
        int n = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, managementKey.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, response.data(), &n, challenge.data(), static_cast<int>(challenge.size()));
        EVP_CIPHER_CTX_free(ctx);
        Bytes second{0x00, 0x87, 0x08, 0x9B, 0x14, 0x7C, 0x12, 0x82, 0x10};
        second.insert(second.end(), response.begin(), response.begin() + 16);
        answer = exchange(second);
        // Success carries no data, so the whole answer is just the status word.
        return answer == Bytes{0x90, 0x00} ? 0 : SCARD_W_SECURITY_VIOLATION;
    }

    // Returns the data with the status word still attached, which lets tests compare complete
    // answers. A transport error gives an empty result, which can't be confused with a card's
    // answer.
    Bytes exchange(const Bytes& command)
    {
        unsigned char out[300];
        // Goes in as the buffer size and comes back as the number of bytes received.
        DWORD length = sizeof(out);
        if (getReader()->transmitData(command.data(), static_cast<DWORD>(command.size()), out, &length) != 0)
            return Bytes();
        return Bytes(out, out + length);
    }
};

// The second half is chosen to be recognisable: the token's serial number is expected to be these
// last eight bytes in hex.
const Bytes GUID{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};

class PivTokenOnCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        PivCardDescription description;
        description.atr = PivCardDescription::makeAtr(0x01); // neither NPIVP nor SPE
        // A virtual call that reaches the derived fixture's version, because SetUp runs after
        // construction; in a constructor it would not.
        description.appletVersion = appletVersion();
        description.objects[0x5FC102] = CPivCard::chuidObject(GUID);
        description.objects[0x5FC10C] = CPivCard::keyHistoryObject(2, 0, "http://certs.invalid/piv");
        m_card = std::make_unique<CPivCard>(description);
        // The second list names the slots whose certificate is stored compressed. The returned
        // map, by key reference, holds the DER that the tests compare with.
        m_certificates = m_card->addCertificates({0x9A, 0x9C, 0x9E}, {0x9C});
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();

        const std::string folder = velkatest::processFolder("piv-token-on-card");
        std::ofstream(folder + CVelkaSettings::kFileName)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration/></Middleware>\n";
        VelkaSettings.load(folder.c_str());

        m_reader = new CPCSCReader();
        m_reader->setName(m_sandbox->getReaderName(0).c_str());
        ASSERT_EQ(m_reader->open(SCARD_SHARE_SHARED), 0u);
        ASSERT_EQ(m_reader->powerOn(), 0u);
        T_ATR atr;
        m_reader->getATR(atr);
        m_module.managementKey = description.managementKey;
        m_module.setAtr(CBuffer(atr.bAtr, static_cast<int>(atr.dwAtrLen)));
        m_module.setReader(m_reader);
        m_module.instanciatePersoDesc();
    }
    virtual Bytes appletVersion() const { return {0x02, 0x40}; }
    void TearDown() override
    {
        // The module is a member and outlives TearDown, so it must drop the reader before the
        // reader is released.
        m_module.setReader(nullptr);
        if (m_reader != nullptr)
            m_reader->Release();
        m_inserted.reset();
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CPivCard> m_card;
    std::map<std::uint8_t, Bytes> m_certificates;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    CPCSCReader* m_reader = nullptr;
    CAdminModule m_module;
};

Bytes bytesOf(const CBuffer& b)
{
    return Bytes(b.GetLPBYTE(), b.GetLPBYTE() + b.GetLength());
}

TEST_F(PivTokenOnCardTest, TokenInformationNamesTheCardByItsGuid)
{
    CK_TOKEN_INFO info;
    ASSERT_EQ(m_module.getTokenInfo(&info, 0), 0u);
    // PKCS #11 labels have a fixed width and no terminating zero, so exactly the 17 characters of
    // the text are compared.
    EXPECT_EQ(std::string(info.label, info.label + 17), "PIV (CIV Profile)");
    EXPECT_EQ(info.flags, 0x40Du);
    EXPECT_EQ(std::string(info.serialNumber, info.serialNumber + 16), "A1B2C3D4E5F60718");
    EXPECT_EQ(info.firmwareVersion.major, 2);
    // The version byte is 0x40, which would be 64 as a plain number; its hex digits are read as
    // decimal ones, hence 40.
    EXPECT_EQ(info.firmwareVersion.minor, 40);
}

TEST_F(PivTokenOnCardTest, CertificatesPlainAndCompressed)
{
    const struct
    {
        std::uint8_t reference;
        unsigned int tag;
        unsigned int algorithm;
        // Matches the list given to addCertificates in SetUp, where only 0x9C is compressed.
        unsigned short compressed;
    } rows[] = {{0x9A, 0x5FC105, 0x07, 0}, {0x9C, 0x5FC10A, 0x11, 1}, {0x9E, 0x5FC101, 0x11, 0}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.tag);
        CBuffer object(0);
        ASSERT_EQ(m_module.readDataObject(r.tag, object), 0u);
        PIVCertificate certificate(&m_module);
        certificate.setInfo(object);
        CBuffer value(0);
        certificate.getValue(value);
        // The same comparison for all rows: a compressed certificate must come out as the original
        // DER.
        EXPECT_EQ(bytesOf(value), m_certificates[r.reference]);
        EXPECT_EQ(certificate.isCompressed(), r.compressed);
        EXPECT_EQ(certificate.getKeyAlgoId(), r.algorithm);
        CBuffer id(0);
        certificate.getID(id);
        // A certificate read on its own has a 20-byte identifier, while those in the logical view
        // are expected to have two bytes.
        EXPECT_EQ(id.GetLength(), 20);
    }
    // An empty container is not found.
    CBuffer object(0);
    EXPECT_EQ(m_module.readDataObject(0x5FC10B, object), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
}

TEST_F(PivTokenOnCardTest, DiscoveryAndKeyHistoryObjects)
{
    PIVPersonalisationDesc* profile = dynamic_cast<PIVPersonalisationDesc*>(m_module.getPersoDesc());
    ASSERT_NE(profile, nullptr);
    ASSERT_EQ(m_module.readKeyContainerDiscovery(), 0u);
    // ASSERT, because the lines below index into the list.
    ASSERT_EQ(profile->getKeyContainerInfos().size(), 4u);
    EXPECT_EQ(profile->getKeyContainerInfos()[1].keyReference, 0x9C);
    EXPECT_EQ(profile->getKeyContainerInfos()[1].algorithm, 0x11);
    // Starting at -1 makes an output that was not written stand out, since 0 is a value expected
    // below.
    int onCard = -1;
    int offCard = -1;
    CString url;
    ASSERT_EQ(m_module.readKeyHistoryObject(onCard, offCard, url), 0u);
    EXPECT_EQ(onCard, 2);
    EXPECT_EQ(offCard, 0);
    EXPECT_EQ(std::string(static_cast<const char*>(url)), "http://certs.invalid/piv");
}

TEST_F(PivTokenOnCardTest, WritingNeedsTheAdministrator)
{
    PIVCertificate certificate(&m_module);
    const Bytes& der = m_certificates[0x9A];
    certificate.setValue(CBuffer(const_cast<unsigned char*>(der.data()), static_cast<int>(der.size())));
    // The container of a slot without a certificate, so any write that got through would show on
    // the card.
    certificate.setEFID(0x5FC10B);
    // No administrator has logged in on this module, so the update is refused, and the card itself
    // is asked whether the object is still empty.
    EXPECT_EQ(certificate.updateValue(), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_TRUE(m_card->getObject(0x5FC10B).empty());
}

TEST_F(PivTokenOnCardTest, TheViewHoldsTheCardsCertificates)
{
    const Bytes cplc(42, 0x42);
    m_module.setCPLC(const_cast<unsigned char*>(cplc.data()), static_cast<unsigned int>(cplc.size()));
    ASSERT_EQ(m_module.initialize(1), 0u);
    CLogicalCardView* view = m_module.getLogicalCardView();
    ASSERT_NE(view, nullptr);
    const struct
    {
        std::uint8_t reference;
        unsigned int tag;
        Bytes id;
    } rows[] = {
        {0x9A, 0x5FC105, {0x01, 0x01}}, {0x9C, 0x5FC10A, {0x01, 0x00}}, {0x9E, 0x5FC101, {0x05, 0x00}}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.tag);
        // A certificate's EFID in the view is the tag of its container. The cast gives null for an
        // object of another type as well as for a missing one.
        PIVCertificate* certificate = dynamic_cast<PIVCertificate*>(view->getObjectByEFID(r.tag));
        ASSERT_NE(certificate, nullptr);
        const Bytes& der = m_certificates[r.reference];
        CBuffer value(0);
        certificate->getValue(value);
        EXPECT_EQ(bytesOf(value), der);
        CBuffer id(0);
        certificate->getID(id);
        EXPECT_EQ(bytesOf(id), r.id);
        // Label and subject as OpenSSL reads them from the same DER.
        const unsigned char* p = der.data();
        // d2i_X509 moves the pointer it is given, so it gets a copy and not the start of the DER
        // itself.
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(x, nullptr);
        unsigned char* subject = nullptr;
        // Given a null pointer, OpenSSL allocates the buffer itself, which is why OPENSSL_free
        // follows below.
        const int n = i2d_X509_NAME(X509_get_subject_name(x), &subject);
        char cn[64] = {0};
        X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof(cn));
        CBuffer stored(0);
        certificate->getSubject(stored);
        EXPECT_EQ(bytesOf(stored), Bytes(subject, subject + n));
        certificate->getLabel(stored);
        EXPECT_EQ(std::string(stored.GetLPBYTE(), stored.GetLPBYTE() + stored.GetLength()), cn);
        OPENSSL_free(subject);
        X509_free(x);
    }
    // 9D has a key but no certificate: its pair alone.
    EXPECT_EQ(view->getObjectByEFID(0x5FC10B), nullptr);
    EXPECT_NE(view->getObjectByEFID(0x9D), nullptr);
    unsigned count = 0;
    // The view keeps the position between calls: getAllObject starts the walk and getNextObject
    // continues it until null.
    for (CCryptoObject* o = view->getAllObject(); o != nullptr; o = view->getNextObject())
        ++count;
    // Three certificates and a key pair for each of the four slots: 3 + 4 * 2 = 11.
    EXPECT_EQ(count, 11u);
}

TEST_F(PivTokenOnCardTest, CleaningSetsTheDefaultUserPin)
{
    // Only a placeholder of six characters, matching the length passed below; CAdminModule's
    // authenticatePin doesn't look at it.
    PinHolder admin("unused");
    // The card's counter runs on from the setup, so only the difference is compared.
    const unsigned writesBefore = m_card->getCommandCount(0xDB);
    ASSERT_EQ(m_module.cleanToken(&admin, 6), 0u);
    // 5 key slots, 20 retired ones, 4 certificates and 20 retired ones.
    EXPECT_EQ(m_card->getCommandCount(0xDB) - writesBefore, 49u);
    // The built-in value: eight ASCII digits.
    EXPECT_EQ(m_module.exchange({0x00, 0x20, 0x00, 0x80, 0x08, '9', '0', '7', '5', '9', '6', '0', '4'}),
              (Bytes{0x90, 0x00}));
    // The former PIN is now a wrong one: 0x63C2 reports two tries left, one less than the full
    // three.
    EXPECT_EQ(m_module.exchange({0x00, 0x20, 0x00, 0x80, 0x08, '1', '2', '3', '4', '5', '6', 0xFF, 0xFF}),
              (Bytes{0x63, 0xC2}));

    // The applet's key slots and certificates are emptied, the key history kept.
    for (std::uint8_t reference : {0x9A, 0x9C, 0x9D, 0x9E})
        EXPECT_EQ(m_card->getKey(reference), nullptr) << int(reference);
    for (std::uint32_t tag : {0x5FC105u, 0x5FC10Au, 0x5FC101u})
        EXPECT_TRUE(m_card->getObject(tag).empty()) << std::hex << tag;
    EXPECT_FALSE(m_card->getObject(0x5FC10C).empty());
    // The view must be empty as well, not only the card.
    EXPECT_EQ(m_module.getLogicalCardView()->getAllObject(), nullptr);
}

// The same card with a 2.35 applet.
class PivToken235OnCardTest : public PivTokenOnCardTest
{
protected:
    Bytes appletVersion() const override { return {0x02, 0x35}; }
};

TEST_F(PivToken235OnCardTest, CleaningWritesEachKeySlotAndCertificateOnce)
{
    // Fills the view before cleaning, which the test above doesn't do. The count of 49 must stay
    // the same, so objects known to the view may not cause a second write to their slot.
    ASSERT_EQ(m_module.initialize(1), 0u);
    ASSERT_NE(m_module.getLogicalCardView()->getObjectByEFID(0x9A), nullptr);
    PinHolder admin("unused");
    const unsigned writesBefore = m_card->getCommandCount(0xDB);
    ASSERT_EQ(m_module.cleanToken(&admin, 6), 0u);
    EXPECT_EQ(m_card->getCommandCount(0xDB) - writesBefore, 49u);
    EXPECT_EQ(m_card->getKey(0x9A), nullptr);
    EXPECT_TRUE(m_card->getObject(0x5FC105).empty());
    EXPECT_EQ(m_module.getLogicalCardView()->getAllObject(), nullptr);
}

} // namespace
