// What the minidriver profile takes from the card's description objects and
// its logical card view.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "MSFTLibrary/MSFTRSAPublicKey.h"
#include "MsftCertificateObject.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/ECCurveTable.h"
#include "module/MsftTestReader.h"
#include "objects/CSelfSignedCertificate.h"

namespace
{

using namespace msfttest;

// Binds the profile before each test, so the test bodies can use the description object at once.
class MSFTDiscoveryTest : public MsftModuleFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, since bindProfile() works on what it prepares.
        MsftModuleFixture::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // profile.
        ASSERT_EQ(bindProfile(), 0u);
        profile = module.getMSFTPersoDesc();
    }

    // Borrowed from the module, so it is not freed here.
    MSFTPersonalisationDesc* profile = nullptr;
};

TEST_F(MSFTDiscoveryTest, TagBaseFromItsObject)
{
    // In the first row the object is 13 bytes long, and the base is its last three, offsets 10 to
    // 12, read as the big-endian number 0xFD0200.
    const struct
    {
        const char* answer;
        uint32_t base;
    } rows[] = {
        {"53 0B 00 00 00 00 00 00 00 00 FD 02 00 90 00", 0xFD0200},
        // Shorter than 13 bytes, or not readable: the base stays.
        {"53 0A 00 00 00 00 00 00 00 00 FD 02 90 00", 0xFE0100},
        {"6A 82", 0xFE0100},
    };
    for (const auto& row : rows)
    {
        // The first row changes the base, so it is set again for each row. Otherwise the rows that
        // expect it to stay would see 0xFD0200.
        profile->setTagBase(0xFE0100);
        // The base object is asked for under the fixed tag FE0000, which does not depend on the
        // base in force.
        reader.answer("00 CB 3F FF 05 5C 03 FE 00 00", row.answer);
        profile->readTagBase();
        EXPECT_EQ(profile->getTagBase(), row.base) << row.answer;
    }
}

TEST_F(MSFTDiscoveryTest, ObjectsIndexIsTheContainerDiscovery)
{
    // Two nine-byte records, 0x12 bytes in all. The index call fills the same list of data
    // containers that the container discovery uses.
    reader.answer(GET_CONTAINERS, "53 12 FE 01 00 08 00 FF 02 FF 02 FE 01 01 04 00 FF 02 FF 02 90 00");
    ASSERT_EQ(profile->readObjectsIndex(), 0u);
    ASSERT_EQ(profile->getDataContainers().size(), 2u);
    EXPECT_EQ(profile->getDataContainers()[1].tag, 0xFE0101u);
}

TEST_F(MSFTDiscoveryTest, TokenInfoCarriesNoLabel)
{
    CK_TOKEN_INFO info;
    // Every byte is preset to 'x', so a field the call writes can be told from one it leaves
    // alone: label and flags turn to zero, while manufacturerID keeps its 'x'.
    std::memset(&info, 'x', sizeof(info));
    EXPECT_EQ(profile->readTokenInfo(&info), 0u);
    EXPECT_EQ(info.flags, 0u);
    for (unsigned char c : info.label)
        EXPECT_EQ(c, 0);
    EXPECT_EQ(info.manufacturerID[0], 'x');
}

TEST_F(MSFTDiscoveryTest, PrivateKeyById)
{
    CLogicalCardView* view = profile->getLogicalCardView();
    const unsigned char one = 0x01;
    const unsigned char two = 0x02;
    // A public key with the same CKA_ID comes first and is passed over.
    MSFTRSAPublicKey* publicKey = new MSFTRSAPublicKey(&module);
    publicKey->setID(CBuffer(&one, 1));
    CRSAPrivateKey* first = new CRSAPrivateKey(&module);
    first->setID(CBuffer(&one, 1));
    CRSAPrivateKey* second = new CRSAPrivateKey(&module);
    second->setID(CBuffer(&two, 1));
    // The view takes the objects as raw pointers, and the test does not delete them.
    view->addObject(publicKey);
    view->addObject(first);
    view->addObject(second);
    EXPECT_EQ(profile->findPrivateKey(CBuffer(&one, 1)), first);
    EXPECT_EQ(profile->findPrivateKey(CBuffer(&two, 1)), second);
    // The whole ID has to match: 01 00 does not find the key with ID 01, and an empty ID finds no
    // key.
    const unsigned char longer[2] = {0x01, 0x00};
    EXPECT_EQ(profile->findPrivateKey(CBuffer(longer, 2)), nullptr);
    EXPECT_EQ(profile->findPrivateKey(CBuffer(0)), nullptr);
}

TEST_F(MSFTDiscoveryTest, UseAndUpdateConditionsOfTheKeys)
{
    // Use and update read the same byte differently. 06 asks for no login yet permits changes,
    // while 07 asks for none and forbids them. In these rows 12, 16 and 17 behave like 02, 06 and
    // 07. FF is free for both, and 00 forbids changes without counting as private.
    const struct
    {
        unsigned char condition;
        bool isPrivate;
        bool modifiable;
    } rows[] = {
        {0x02, true, true},   {0x12, true, true},  {0x18, true, true},   {0x06, false, true},
        {0x16, false, true},  {0xFF, false, true}, {0x00, false, false}, {0x07, false, false},
        {0x17, false, false}, {0x01, true, true},  {0x05, true, true},   {0x09, false, true},
    };
    for (const auto& row : rows)
    {
        const AccessCondition condition(row.condition);
        EXPECT_EQ(condition.requiresLogin(), row.isPrivate) << int(row.condition);
        EXPECT_EQ(!condition.forbidsModification(), row.modifiable) << int(row.condition);
    }
}

// Scripts the card's answers for a full initialize() and then inspects the objects it leaves in
// the logical view. The answers must be in place before initialize() is called.
class MSFTContainerDiscoveryTest : public MSFTDiscoveryTest
{
protected:
    // 3FF7 with one 12-byte entry; 3FF6 empty.
    void announce(const char* entry)
    {
        const Bytes record = fromHex(entry);
        // The length is written as a single byte, which is enough for the one 12-byte record: 53
        // 0C and then the entry.
        Bytes object{0x53, static_cast<unsigned char>(record.size())};
        object.insert(object.end(), record.begin(), record.end());
        reader.answer(GET_KEY_CONTAINERS, object, "90 00");
        reader.answer(GET_CONTAINERS, "53 00 90 00");
    }
    void certificateAt(uint32_t tag, const Bytes& der)
    {
        char prefix[64];
        // Builds the start of the read command for a three-byte tag, so 0xFE0101 becomes "... 5C
        // 03 FE 01 01". A larger tag would print more than two digits in its first place and no
        // longer match.
        std::snprintf(prefix, sizeof(prefix), "00 CB 3F FF 05 5C 03 %02X %02X %02X", tag >> 16,
                      (tag >> 8) & 0xFF, tag & 0xFF);
        reader.answer(prefix, certificateObject(der), "90 00");
    }
    std::vector<CCryptoObject*> objectsOf(unsigned long objectClass)
    {
        std::vector<CCryptoObject*> found;
        CLogicalCardView* view = profile->getLogicalCardView();
        // The view itself keeps the position of the walk: getAllObject starts it and getNextObject
        // moves it on. Two walks over one view must therefore not be nested.
        for (CCryptoObject* object = view->getAllObject(); object != nullptr; object = view->getNextObject())
            if (object->getObjectClass() == objectClass)
                found.push_back(object);
        return found;
    }
    static Bytes idOf(CCryptoObject* object)
    {
        // Copies the ID out, so the result can be compared and stored after the buffer is gone.
        CBuffer id(0);
        object->getID(id);
        return Bytes(id.GetLPBYTE(), id.GetLPBYTE() + id.GetLength());
    }
    static bool flag(CCryptoObject* object, unsigned int type)
    {
        CK_BBOOL value = CK_FALSE;
        unsigned int length = sizeof(value);
        // An attribute that cannot be read also counts as false, so a true result means that it
        // was both present and set.
        return object->getAttributeValue(type, &value, &length) == 0 && value == CK_TRUE;
    }
};

TEST_F(MSFTContainerDiscoveryTest, AnRsaContainerWithItsCertificate)
{
    const CSelfSignedCertificate certificate(CSelfSignedCertificate::RSA_KEY);
    // Key reference 02, algorithm 07, and the key bit set in byte 7. The expected objects are
    // container 2, the certificate under tag FE0101 and CKA_ID 01.
    announce("02 07 00 00 00 00 00 01 02 06 12 16");
    certificateAt(0xFE0101, certificate.der());
    ASSERT_EQ(profile->initialize(&module, 0), 0u);
    CLogicalCardView* view = profile->getLogicalCardView();
    CKeyContainer* container = view->getContainer(2);
    ASSERT_NE(container, nullptr);
    ASSERT_NE(container->getExchangeKey(), nullptr);
    EXPECT_EQ(container->getSignatureKey(), nullptr);
    EXPECT_NE(container->getExchangeCertificate(), nullptr);
    const auto privateKeys = objectsOf(CKO_PRIVATE_KEY);
    const auto publicKeys = objectsOf(CKO_PUBLIC_KEY);
    const auto certificates = objectsOf(CKO_CERTIFICATE);
    ASSERT_EQ(privateKeys.size(), 1u);
    ASSERT_EQ(publicKeys.size(), 1u);
    ASSERT_EQ(certificates.size(), 1u);
    // The shared CKA_ID is what lets a PKCS #11 caller find the public key and certificate that
    // belong to a private key.
    for (CCryptoObject* object : {privateKeys[0], publicKeys[0], certificates[0]})
        EXPECT_EQ(idOf(object), Bytes{0x01});
    EXPECT_TRUE(flag(privateKeys[0], CKA_PRIVATE));
    EXPECT_TRUE(flag(privateKeys[0], CKA_MODIFIABLE));
    EXPECT_FALSE(flag(publicKeys[0], CKA_PRIVATE));
    // With a certificate the size in bits comes out as its modulus length times 8, for both halves
    // of the pair.
    EXPECT_EQ(privateKeys[0]->getSize(), certificate.modulus().size() * 8);
    EXPECT_EQ(publicKeys[0]->getSize(), certificate.modulus().size() * 8);
    // A second initialisation builds the same view.
    ASSERT_EQ(profile->initialize(&module, 0), 0u);
    // The counts stay at one, so a repeated initialize() must not add a second set beside the
    // first.
    EXPECT_EQ(view->countContainer(), 1);
    EXPECT_EQ(objectsOf(CKO_PRIVATE_KEY).size(), 1u);
    EXPECT_EQ(objectsOf(CKO_CERTIFICATE).size(), 1u);
}

TEST_F(MSFTContainerDiscoveryTest, AnEcContainerWithoutCertificate)
{
    // Algorithm byte 0x11 alone is enough to settle the curve: the private key reports the P-256
    // parameters though there is no certificate.
    announce("02 11 00 00 00 00 00 01 02 06 12 16");
    ASSERT_EQ(profile->initialize(&module, 0), 0u);
    const auto privateKeys = objectsOf(CKO_PRIVATE_KEY);
    const auto publicKeys = objectsOf(CKO_PUBLIC_KEY);
    ASSERT_EQ(privateKeys.size(), 1u);
    ASSERT_EQ(publicKeys.size(), 1u);
    unsigned char params[16] = {0};
    unsigned int length = sizeof(params);
    ASSERT_EQ(privateKeys[0]->getAttributeValue(CKA_EC_PARAMS, params, &length), 0u);
    EXPECT_EQ(Bytes(params, params + length), Bytes(prime256, prime256 + sizeof(prime256)));
    unsigned char point[80];
    // The length is the capacity on the way in and the size on the way out, so it has to be set
    // again before the second query.
    length = sizeof(point);
    // The point could only come from a certificate. The public key object exists all the same, and
    // either a failed query or an empty value is accepted for the missing point.
    EXPECT_TRUE(publicKeys[0]->getAttributeValue(CKA_EC_POINT, point, &length) != 0 || length == 0);
    EXPECT_TRUE(objectsOf(CKO_CERTIFICATE).empty());
}

TEST_F(MSFTContainerDiscoveryTest, AnRsaKeyWithoutCertificateTakesItsSizeFromTheSlot)
{
    // A generated key has no certificate yet; signing needs its size.
    for (const auto& [entry, bits] :
         {std::pair<const char*, unsigned int>{"01 06 00 00 00 00 00 01 02 06 12 16", 1024},
          {"01 07 00 00 00 00 00 01 02 06 12 16", 2048}})
    {
        announce(entry);
        ASSERT_EQ(profile->initialize(&module, 0), 0u) << entry;
        const auto privateKeys = objectsOf(CKO_PRIVATE_KEY);
        // This holds on the second pass too, so the key of the first entry must be gone by then.
        ASSERT_EQ(privateKeys.size(), 1u) << entry;
        EXPECT_EQ(privateKeys[0]->getSize(), bits) << entry;
    }
}

TEST_F(MSFTContainerDiscoveryTest, EntriesThatNameNoKeyPair)
{
    // The first entry has the key bit clear in byte 7. The second has it set, but its algorithm 0A
    // leads to no key pair. Both are passed over without making initialize() fail.
    for (const char* entry : {"02 07 00 00 00 00 00 00 02 06 12 16", "02 0A 00 00 00 00 00 01 02 06 12 16"})
    {
        announce(entry);
        ASSERT_EQ(profile->initialize(&module, 0), 0u) << entry;
        EXPECT_EQ(profile->getLogicalCardView()->countContainer(), 0) << entry;
        EXPECT_TRUE(objectsOf(CKO_PRIVATE_KEY).empty()) << entry;
    }
}

TEST_F(MSFTContainerDiscoveryTest, ConditionsOfTheEntry)
{
    // Byte 8 of the entry, the use condition, decides CKA_PRIVATE, and byte 9, the update
    // condition, decides CKA_MODIFIABLE. In the last row byte 9 is 07 while byte 11 stays 16,
    // which would permit changes, so the result follows byte 9.
    const struct
    {
        const char* entry;
        bool isPrivate;
        bool modifiable;
    } rows[] = {
        {"02 07 00 00 00 00 00 01 12 06 12 16", true, true},
        {"02 07 00 00 00 00 00 01 FF 06 FF 16", false, true},
        {"02 07 00 00 00 00 00 01 02 07 12 16", true, false},
    };
    for (const auto& row : rows)
    {
        announce(row.entry);
        ASSERT_EQ(profile->initialize(&module, 0), 0u) << row.entry;
        const auto privateKeys = objectsOf(CKO_PRIVATE_KEY);
        ASSERT_EQ(privateKeys.size(), 1u) << row.entry;
        EXPECT_EQ(flag(privateKeys[0], CKA_PRIVATE), row.isPrivate) << row.entry;
        EXPECT_EQ(flag(privateKeys[0], CKA_MODIFIABLE), row.modifiable) << row.entry;
    }
}

TEST_F(MSFTContainerDiscoveryTest, CertificateUsagesDecideTheOperations)
{
    CSelfSignedCertificate::Options options;
    options.kind = CSelfSignedCertificate::RSA_KEY;
    options.keyUsage = 1; // digitalSignature
    const CSelfSignedCertificate certificate(options);
    announce("02 07 00 00 00 00 00 01 02 06 12 16");
    certificateAt(0xFE0101, certificate.der());
    ASSERT_EQ(profile->initialize(&module, 0), 0u);
    const auto privateKeys = objectsOf(CKO_PRIVATE_KEY);
    ASSERT_EQ(privateKeys.size(), 1u);
    // The key usage of the certificate reaches the private key: digitalSignature alone permits
    // both signing operations and leaves decryption off.
    EXPECT_TRUE(flag(privateKeys[0], CKA_SIGN));
    EXPECT_TRUE(flag(privateKeys[0], CKA_SIGN_RECOVER));
    EXPECT_FALSE(flag(privateKeys[0], CKA_DECRYPT));
}

TEST_F(MSFTContainerDiscoveryTest, ListedCertificatesJoinTheView)
{
    const CSelfSignedCertificate listed(CSelfSignedCertificate::EC_KEY);
    // The key bit is clear, so this entry yields no key pair, and the certificates found below
    // come from the directory listing.
    announce("02 07 00 00 00 00 00 00 02 06 12 16");
    // mscp/kxc03 and mscp/ksc04 in the directory.
    Bytes directory(64, 0);
    const Bytes entries{0x33, 0x00, 0xF9, 0x03, 0x34, 0x00, 0xF8, 0x04};
    // The count is the big-endian word at the start, here 2, and the four-byte entries begin at
    // offset 4. The last byte of an entry is the file's index.
    directory[1] = 2;
    std::copy(entries.begin(), entries.end(), directory.begin() + 4);
    reader.answer("00 B0 95 00 00 00 00", directory, "90 00");
    // The kxc files are read from the tag base plus the index, so 03 is at FE0103. The ksc files
    // lie 0x100 higher, so 04 is at FE0204. Both tags serve the same certificate, which leaves the
    // ID to tell the two objects apart.
    certificateAt(0xFE0103, listed.der());
    certificateAt(0xFE0204, listed.der());
    ASSERT_EQ(profile->initialize(&module, 0), 0u);
    const auto certificates = objectsOf(CKO_CERTIFICATE);
    ASSERT_EQ(certificates.size(), 2u);
    // A set, because the order in which the view returns the certificates does not matter. Equal
    // IDs would collapse into one element and fail the comparison.
    std::set<Bytes> ids;
    for (CCryptoObject* object : certificates)
        ids.insert(idOf(object));
    EXPECT_EQ(ids, (std::set<Bytes>{{0x03}, {0x04}}));
}

} // namespace
