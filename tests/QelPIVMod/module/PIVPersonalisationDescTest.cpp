// The PIV layout profile and the applet profiles on a scripted reader: the
// profile the applet version picks, key containers from 3FF7 and the data
// model, the usages of key pairs, symmetric keys, data objects, the CHV
// management object, biometric support and the cleaning of 2.35 applets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "CTestFolder.h"
#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CCardData.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVAESKey.h"
#include "PIVLibrary/PIVDESKey.h"
#include "PIVLibrary/PIVECCPrivateKey.h"
#include "PIVLibrary/PIVECCPublicKey.h"
#include "PIVLibrary/PIVRSAPrivateKey.h"
#include "PIVLibrary/PIVRSAPublicKey.h"
#include "PIVPersonalisationDesc.h"
#include "PIVProfile232.h"
#include "PIVProfile234.h"
#include "PIVProfile235.h"
#include "PIVProfile240.h"
#include "TestHex.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "objects/CScriptedPivReader.h"

namespace
{

using velkatest::Bytes;
using velkatest::fromHex;

// GET DATA commands with a tag list (5C 02 and the two-byte object name). The tests use the same
// strings to script the card's answer and, for some, to count afterwards how often the command was
// sent.
const char* const GET_KEY_DISCOVERY = "00 CB 3F FF 04 5C 02 3F F7";
const char* const GET_DATA_DISCOVERY = "00 CB 3F FF 04 5C 02 3F F6";
const char* const GET_CHV = "00 CB 3F FF 04 5C 02 3F F3";
const char* const GET_BIO_STATUS = "00 CB 3F FF 04 5C 02 3F F2";

// Writes a settings file into the folder of the test process and loads it into the global
// VelkaSettings. That object is shared by all tests of the process, so a test that changes it
// relies on TearDown to put an empty configuration back. The argument is the XML inside
// Configuration, and an empty string gives an empty element.
void loadSettings(const std::string& configuration)
{
    const std::string folder = velkatest::processFolder("piv-profile-settings");
    // The stream is a temporary, so it is flushed and closed at the end of this statement. With a
    // named stream still open, the load below could read an incomplete file.
    std::ofstream(folder + CVelkaSettings::kFileName)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration>" << configuration
        << "</Configuration></Middleware>\n";
    VelkaSettings.load(folder.c_str());
}

class CProfileTestModule : public PIVCardModule
{
public:
    // Returned as it stands by isAuthenticateAdmin, so a test can act as the administrator without
    // scripting an authentication. It has to be set before the call whose result depends on it.
    short admin = 0;
    short isAuthenticateAdmin() override { return admin; }
};

// One 12-byte 3FF7 record of a key: reference, algorithm, key flag, use
// and write conditions (the same over both interfaces).
std::string keyRecord(const char* reference, const char* algorithm, const char* use, const char* write,
                      const char* flag = "01")
{
    // The trailing space lets records be joined to each other and to the status word that wrap
    // appends. Example: 9C, 07, 02, 06 gives "9C 07 00 00 00 00 00 01 02 06 02 06 ", which is 1 +
    // 1 + 5 + 1 + 4 = 12 bytes.
    return std::string(reference) + " " + algorithm + " 00 00 00 00 00 " + flag + " " + use + " " + write +
           " " + use + " " + write + " ";
}

// Puts records into a complete 3FF7 answer: tag 53, the length, the records and status 90 00. The
// length is counted on the decoded bytes and not on the text, so one 12-byte record starts with
// "53 0C ". It is written as a single byte, which BER allows up to 7F, so at most ten records of
// 12 bytes fit.
std::string wrap(const std::string& records)
{
    const Bytes value = fromHex(records);
    char header[8];
    snprintf(header, sizeof(header), "53 %02X ", static_cast<unsigned>(value.size()));
    return header + records + "90 00";
}

// A missing attribute reads as false, so an expectation of false holds both for an attribute that
// is off and for one that was not set at all. The object itself must not be null.
bool attribute(CCryptoObject* object, unsigned int type)
{
    CAttribute* a = object->getAttribute(type);
    return a != nullptr && a->asBool();
}

// version: the BCD bytes of 3FF0 ("" for none); profileByte: ATR byte 15
// (08 NPIVP and write-protected, 01 CIV).
void bindModule(CProfileTestModule& module, CScriptedPivReader& reader, const std::string& version,
                unsigned char profileByte)
{
    reader.answer("00 A4 04 00", "61 11 4F 06 00 00 10 00 01 00 79 07 4F 05 A0 00 00 03 08 90 00");
    // With an empty version the script gets no answer for 3FF0, which stands for an applet that
    // does not tell its version.
    if (!version.empty())
        reader.answer("00 CB 3F FF 04 5C 02 3F F0", "53 02 " + version + " 90 00");
    // These are bytes 0 to 14, so the profile byte added next lands at index 15, the last of the
    // twelve historical bytes that 8C announces.
    Bytes atr = fromHex("3B 8C 80 01 56 45 4C 4B 41 2D 50 49 56 00 00");
    atr.push_back(profileByte);
    atr.push_back(0x00);
    module.setAtr(CBuffer(atr.data(), static_cast<int>(atr.size())));
    // The reader must be in place before the profile is made, because the choice of the profile
    // depends on the version read from the card.
    module.setReader(&reader);
    module.instanciatePersoDesc();
    // The temporary buffer lives until the end of this statement, so its pointer is valid for the
    // length of the call.
    module.setCPLC(CBuffer(42).GetLPBYTE(), 42);
    // Forgets the commands sent while binding, so that later counts and positions in sent cover
    // just what the test itself causes. The scripted answers stay.
    reader.sent.clear();
}

// Gives a test one scripted card and one module, not yet connected: a test calls bind to choose
// the applet version, or makes its own pair when it needs several cards or other settings. The
// reader is declared before the module and so outlives it, since the module is handed a pointer to
// it.
class PIVPersonalisationDescTest : public ::testing::Test
{
protected:
    void SetUp() override { loadSettings("<PIV DisableSM=\"1\"/>"); }
    void TearDown() override
    {
        module.setReader(nullptr);
        loadSettings("");
    }

    void bind(const std::string& version, unsigned char profileByte = 0x01)
    {
        bindModule(module, reader, version, profileByte);
    }
    // Gives null when no profile was made or when it is of another family, so bind has to come
    // first. The tests use the result without checking it.
    PIVPersonalisationDesc* profile() { return dynamic_cast<PIVPersonalisationDesc*>(module.getPersoDesc()); }
    CLogicalCardView* view() { return module.getLogicalCardView(); }

    CScriptedPivReader reader;
    CProfileTestModule module;
};

TEST_F(PIVPersonalisationDescTest, TheAppletVersionPicksTheProfile)
{
    // The newest profile is not simply taken for unknown versions: 2.36 gets the 2.32 profile
    // although it is newer than 2.35, and so does a card without a version. 2.41 and 2.42 share
    // the profile of 2.40.
    const struct
    {
        const char* version;
        const std::type_info& profile;
    } rows[] = {
        {"02 32", typeid(PIVProfile232)}, {"02 33", typeid(PIVProfile232)}, {"02 34", typeid(PIVProfile234)},
        {"02 35", typeid(PIVProfile235)}, {"02 36", typeid(PIVProfile232)}, {"02 40", typeid(PIVProfile240)},
        {"02 41", typeid(PIVProfile240)}, {"02 42", typeid(PIVProfile240)}, {"", typeid(PIVProfile232)},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.version);
        // A new card and module for each row keep the profile of one version from leaking into the
        // next. The card comes first so that it is destroyed last, even when an ASSERT leaves the
        // test early.
        CScriptedPivReader card;
        CProfileTestModule fresh;
        card.answer("00 A4 04 00", "61 11 4F 06 00 00 10 00 01 00 79 07 4F 05 A0 00 00 03 08 90 00");
        if (*r.version != 0)
            card.answer("00 CB 3F FF 04 5C 02 3F F0", std::string("53 02 ") + r.version + " 90 00");
        fresh.setReader(&card);
        fresh.instanciatePersoDesc();
        ASSERT_NE(fresh.getPersoDesc(), nullptr);
        const auto& profile = *fresh.getPersoDesc();
        // typeid on a reference to a polymorphic object gives its exact class. A dynamic_cast
        // would also accept a class derived from the expected one and could hide a wrong choice
        // between related profiles.
        EXPECT_TRUE(typeid(profile) == r.profile) << typeid(profile).name();
        fresh.setReader(nullptr);
    }
}

TEST_F(PIVPersonalisationDescTest, ChvManagementGivesThePinPolicies)
{
    const std::string policies6 = "11 12 13 14 15 16 ";
    // In the first row, 53 15 announces 21 bytes: six policies, fourteen zeros and A3, of which
    // the expected offset 3 is the low half. In the 2.35 row, 53 1A announces 26: seven policies,
    // eighteen zeros and 05, which gives 5. An expected 99 means that the field must not be
    // written, and 16 is the default policy. A missing object gives the defaults as well, but
    // together with an error status.
    const struct
    {
        const char* version;
        std::string answer;
        unsigned int status;
        Bytes policies; // seven entries
        int offset;
    } rows[] = {
        {"02 32",
         "53 15 " + policies6 + "00 00 00 00 00 00 00 00 00 00 00 00 00 00 A3 90 00",
         0,
         {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x99},
         3},
        // One byte short: the defaults, and no error.
        {"02 32",
         "53 14 " + policies6 + "00 00 00 00 00 00 00 00 00 00 00 00 00 A3 90 00",
         0,
         {0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x99},
         0x99},
        {"02 32", "6A 82", SCARD_E_FILE_NOT_FOUND, {0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x99}, 0x99},
        // 2.35 reads seven policies from a 28-byte object.
        {"02 35",
         "53 1A " + policies6 + "17 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 90 00",
         0,
         {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17},
         5},
        // The short object of older applets leaves a 2.35 record as it was.
        {"02 35",
         "53 15 " + policies6 + "00 00 00 00 00 00 00 00 00 00 00 00 00 00 A3 90 00",
         0,
         {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99},
         0x99},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::string(r.version) + " " + r.answer);
        CScriptedPivReader card;
        CProfileTestModule fresh;
        card.answer("00 CB 3F FF 04 5C 02 3F F0", std::string("53 02 ") + r.version + " 90 00");
        card.answer(GET_CHV, r.answer);
        fresh.setReader(&card);
        fresh.instanciatePersoDesc();
        // The module keeps what its profile read; its own record starts zeroed.
        EXPECT_EQ(fresh.getChvInfo().policies[0], r.policies[0] == 0x99 ? 0u : r.policies[0]);
        // Each field is filled with 99 first, a value found in none of the answers, so that a
        // field the profile left alone can be told from one it set to zero or to a default.
        ChvManagementInfo info;
        for (uint64_t& policy : info.policies)
            policy = 0x99;
        info.contactlessTryOffset = 0x99;
        PIVPersonalisationDesc* desc = dynamic_cast<PIVPersonalisationDesc*>(fresh.getPersoDesc());
        ASSERT_NE(desc, nullptr);
        // Reads the object again into this record, apart from the reading that filled the module's
        // own one. The scripted answer serves both.
        EXPECT_EQ(desc->readCHVManagement(info), r.status);
        for (int i = 0; i < ChvManagementInfo::kPolicyCount; ++i)
            EXPECT_EQ(info.policies[i], r.policies[i]) << i;
        EXPECT_EQ(info.contactlessTryOffset, r.offset);
        fresh.setReader(nullptr);
    }
}

TEST_F(PIVPersonalisationDescTest, KeyUsagesDecideTheOperations)
{
    bind("02 40");
    using U = CCertificate::KeyUsage;
    // Both keys start with all nine operations on, also those that belong to the other half of the
    // pair. The checks further down look at five for each key.
    const unsigned int all[] = {CKA_ENCRYPT,        CKA_DECRYPT, CKA_SIGN,   CKA_VERIFY, CKA_SIGN_RECOVER,
                                CKA_VERIFY_RECOVER, CKA_WRAP,    CKA_UNWRAP, CKA_DERIVE};
    // Without certificate usages the bits of the key decide; with them the usages do. The
    // digitalSignature row shows the difference: its bits are a subset of those in the RSA row,
    // yet it expects the two recover operations, which the RSA row does not. The keyEncipherment
    // rows show that the same usage means decrypting and unwrapping for RSA but derivation for EC.
    const struct
    {
        const char* name;
        bool ec;
        unsigned int bits;
        std::vector<U> usages;
        std::vector<unsigned int> privateOn;
        std::vector<unsigned int> publicOn;
    } rows[] = {
        {"RSA bits",
         false,
         0x10 | 0x20 | 0x400,
         {},
         {CKA_DECRYPT, CKA_SIGN, CKA_UNWRAP},
         {CKA_ENCRYPT, CKA_VERIFY, CKA_WRAP}},
        {"EC bits", true, 0x20 | 0x800, {}, {CKA_SIGN, CKA_DERIVE}, {CKA_VERIFY}},
        {"digitalSignature",
         false,
         0x10 | 0x400,
         {CCertificate::digitalSignature},
         {CKA_SIGN, CKA_SIGN_RECOVER},
         {CKA_VERIFY, CKA_VERIFY_RECOVER}},
        {"RSA keyEncipherment",
         false,
         0x20,
         {CCertificate::keyEncipherment},
         {CKA_DECRYPT, CKA_UNWRAP},
         {CKA_ENCRYPT, CKA_WRAP}},
        {"EC keyEncipherment", true, 0x20, {CCertificate::keyEncipherment}, {CKA_DERIVE}, {}},
        {"keyAgreement and decipherOnly",
         false,
         0,
         {CCertificate::keyAgreement, CCertificate::decipherOnly},
         {CKA_DERIVE, CKA_DECRYPT},
         {}},
        {"dataEncipherment", false, 0, {CCertificate::dataEncipherment}, {CKA_DECRYPT}, {CKA_ENCRYPT}},
        {"encipherOnly", true, 0, {CCertificate::encipherOnly}, {}, {CKA_ENCRYPT}},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        // The casts give both branches of the conditional the common type CKey*. No card view
        // takes these keys over, so the loop deletes them itself.
        CKey* privateKey = r.ec ? static_cast<CKey*>(new PIVECCPrivateKey(&module))
                                : static_cast<CKey*>(new PIVRSAPrivateKey(&module));
        CKey* publicKey = r.ec ? static_cast<CKey*>(new PIVECCPublicKey(&module))
                               : static_cast<CKey*>(new PIVRSAPublicKey(&module));
        // Everything on first: the rule must also switch off.
        for (unsigned int type : all)
        {
            privateKey->getAttributes().setBool(type, 1);
            publicKey->getAttributes().setBool(type, 1);
        }
        profile()->setOperations(privateKey, publicKey, r.bits, r.usages);
        for (unsigned int type : {CKA_DECRYPT, CKA_SIGN, CKA_SIGN_RECOVER, CKA_UNWRAP, CKA_DERIVE})
        {
            const bool wanted = std::find(r.privateOn.begin(), r.privateOn.end(), type) != r.privateOn.end();
            EXPECT_EQ(attribute(privateKey, type), wanted) << "private " << std::hex << type;
        }
        // No row lists CKA_DERIVE for the public key, so including it here checks that it is
        // switched off in all of them, even when the private key may derive.
        for (unsigned int type : {CKA_ENCRYPT, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_WRAP, CKA_DERIVE})
        {
            const bool wanted = std::find(r.publicOn.begin(), r.publicOn.end(), type) != r.publicOn.end();
            EXPECT_EQ(attribute(publicKey, type), wanted) << "public " << std::hex << type;
        }
        delete privateKey;
        delete publicKey;
    }
}

TEST_F(PIVPersonalisationDescTest, AnAnnouncedKeyWithoutCertificate)
{
    // 9C RSA with an empty certificate object: 2.35 shows the pair from the
    // card, older applets only to the administrator.
    const struct
    {
        const char* version;
        short admin;
        bool shown;
    } rows[] = {{"02 35", 0, true}, {"02 34", 0, false}, {"02 34", 1, true}, {"02 40", 0, true}};
    // The public key template as the card returns it. Its length 0109 is 265 bytes: 4 for the
    // modulus header 81 82 01 00, 256 for the modulus and 5 for the exponent 65537 with its
    // header.
    Bytes publicKey = fromHex("7F 49 82 01 09 81 82 01 00");
    publicKey.insert(publicKey.end(), 256, 0xC5);
    const Bytes exponent = fromHex("82 03 01 00 01");
    publicKey.insert(publicKey.end(), exponent.begin(), exponent.end());
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::string(r.version) + (r.admin ? " admin" : ""));
        CScriptedPivReader card;
        CProfileTestModule fresh;
        card.answer("00 CB 3F FF 04 5C 02 3F F0", std::string("53 02 ") + r.version + " 90 00");
        card.answer(GET_KEY_DISCOVERY, wrap(keyRecord("9C", "07", "02", "06")));
        card.answer("00 47 81 9C", publicKey, "90 00");
        fresh.setReader(&card);
        fresh.instanciatePersoDesc();
        fresh.setCPLC(CBuffer(42).GetLPBYTE(), 42);
        // Has to be set before initialize, which builds the objects and decides there whether the
        // pair is shown.
        fresh.admin = r.admin;
        ASSERT_EQ(fresh.initialize(1), 0u);
        CLogicalCardView* cardView = fresh.getLogicalCardView();
        // The cast gives null both when there is no object under 9C and when it is of another
        // class, so the comparison below also fails for a key listed with the wrong type.
        PIVRSAPrivateKey* key = dynamic_cast<PIVRSAPrivateKey*>(cardView->getObjectByEFID(0x9C));
        EXPECT_EQ(key != nullptr, r.shown);
        EXPECT_EQ(cardView->getObjectByEFID(0x5FC10A), nullptr);
        if (key != nullptr)
        {
            // The size is in bits and comes from the modulus the card returned: 256 bytes times 8.
            EXPECT_EQ(key->getSize(), 2048u);
            EXPECT_TRUE(attribute(key, CKA_PRIVATE));
            EXPECT_NE(cardView->getContainer(0x0100u), nullptr);
        }
        fresh.setReader(nullptr);
    }
}

TEST_F(PIVPersonalisationDescTest, RetiredContainersOfTheKeyDiscoveryFollowTheSetting)
{
    // 82 is the first retired key management container; its certificate
    // object (5FC10D) is empty, so only the 2.35 rule shows it.
    const struct
    {
        const char* setting;
        bool shown;
    } rows[] = {{"", true}, {" RetiredX509CertificateDiscoveryEnabled=\"0\"", false}};
    // An uncompressed EC point: 04 and 64 bytes of coordinates make 65 (41), and with the two
    // header bytes 86 41 the template holds 67 (43).
    Bytes publicKey = fromHex("7F 49 43 86 41 04");
    publicKey.insert(publicKey.end(), 64, 0x11);
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.setting);
        // The settings must be loaded before the module below is constructed, because it reads
        // them at that moment. The setting in the row begins with a space so that it can follow
        // the first XML attribute.
        loadSettings(std::string("<PIV DisableSM=\"1\"") + r.setting + "/>");
        CScriptedPivReader card;
        CProfileTestModule fresh;
        card.answer(GET_KEY_DISCOVERY, wrap(keyRecord("82", "11", "02", "06")));
        card.answer("00 47 81 82", publicKey, "90 00");
        bindModule(fresh, card, "02 35", 0x01);
        ASSERT_EQ(fresh.initialize(1), 0u);
        EXPECT_EQ(fresh.getLogicalCardView()->getObjectByEFID(0x82) != nullptr, r.shown);
        // With the setting off, the retired container is skipped before its certificate is asked
        // for, so not even one read goes to the card. With it on, the object is read exactly once.
        EXPECT_EQ(card.count("00 CB 3F FF 05 5C 03 5F C1 0D"), r.shown ? 1u : 0u);
        fresh.setReader(nullptr);
    }
}

TEST_F(PIVPersonalisationDescTest, SymmetricKeysOfTheKeyDiscovery)
{
    // The record text is both the trace label and the key to the bytes built below. A use
    // condition of FF gives a key that is not private and 02 a private one; a write condition of
    // 06 makes it modifiable and 07 does not.
    const struct
    {
        const char* record;
        const char* type;
        bool isPrivate;
        bool modifiable;
    } rows[] = {
        {"9B 08", "AES", false, true},
        {"9B 03", "DES", true, false},
        // No key flag: the record names no algorithm, and gives no key.
        {"9B 08 flagless", nullptr, false, false},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.record);
        const std::string text = r.record;
        const bool flagless = text.find("flagless") != std::string::npos;
        std::string record;
        // rfind with position 0 tests for a prefix, so the flagless row also takes this branch and
        // differs from the first row in the key flag alone.
        if (text.rfind("9B 08", 0) == 0)
            record = keyRecord("9B", "08", "FF", "06", flagless ? "00" : "01");
        else
            record = keyRecord("9B", "03", "02", "07");
        CScriptedPivReader card;
        CProfileTestModule fresh;
        card.answer("00 CB 3F FF 04 5C 02 3F F0", "53 02 02 40 90 00");
        card.answer(GET_KEY_DISCOVERY, wrap(record));
        Bytes atr = fromHex("3B 8C 80 01 56 45 4C 4B 41 2D 50 49 56 00 00 01 00");
        fresh.setAtr(CBuffer(atr.data(), static_cast<int>(atr.size())));
        fresh.setReader(&card);
        fresh.instanciatePersoDesc();
        fresh.setCPLC(CBuffer(42).GetLPBYTE(), 42);
        // Must succeed for the flagless record too: such a record is passed over and does not make
        // the whole discovery fail.
        ASSERT_EQ(fresh.initialize(1), 0u);
        CCryptoObject* key = fresh.getLogicalCardView()->getObjectByEFID(0x9B);
        if (r.type == nullptr)
        {
            EXPECT_EQ(key, nullptr);
        }
        else
        {
            ASSERT_NE(key, nullptr);
            // Both casts are compared in each row, so a key has to be of the expected class and
            // must not pass for the other.
            EXPECT_EQ(dynamic_cast<PIVAESKey*>(key) != nullptr, std::string(r.type) == "AES");
            EXPECT_EQ(dynamic_cast<PIVDESKey*>(key) != nullptr, std::string(r.type) == "DES");
            EXPECT_EQ(attribute(key, CKA_PRIVATE), r.isPrivate);
            EXPECT_EQ(attribute(key, CKA_MODIFIABLE), r.modifiable);
            CBuffer id(0);
            key->getID(id);
            // The ID of the key is a single byte, its key reference.
            EXPECT_EQ(Bytes(id.GetLPBYTE(), id.GetLPBYTE() + id.GetLength()), Bytes{0x9B});
        }
        fresh.setReader(nullptr);
    }
}

TEST_F(PIVPersonalisationDescTest, AMalformedKeyDiscoveryFallsBackOnlyOnOlderApplets)
{
    // A record cut short: 11 bytes.
    const std::string cut = "53 0B 9A 07 00 00 00 00 00 01 02 06 02 90 00";
    // The length byte 0B matches the 11 bytes that follow, so the wrapper itself is sound and what
    // fails is splitting the content into records of 12. On 2.34 the keys then come from the data
    // model and initialize succeeds; on 2.35 initialize reports an error.
    const struct
    {
        const char* version;
        bool fallback;
    } rows[] = {{"02 34", true}, {"02 35", false}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.version);
        CScriptedPivReader card;
        CProfileTestModule fresh;
        card.answer("00 CB 3F FF 04 5C 02 3F F0", std::string("53 02 ") + r.version + " 90 00");
        card.answer(GET_KEY_DISCOVERY, cut);
        fresh.setReader(&card);
        fresh.instanciatePersoDesc();
        fresh.setCPLC(CBuffer(42).GetLPBYTE(), 42);
        // Kept in a variable and not asserted, because a failure is the expected result for 2.35
        // and the view is still examined afterwards.
        const unsigned int status = fresh.initialize(1);
        EXPECT_EQ(status == 0, r.fallback);
        // The model's fallback brings the management key.
        EXPECT_EQ(fresh.getLogicalCardView()->getObjectByEFID(0x9B) != nullptr, r.fallback);
        fresh.setReader(nullptr);
    }
}

TEST_F(PIVPersonalisationDescTest, DataObjectsFromTheDataDiscoveryOrTheModel)
{
    // The module reads its settings when it is made.
    loadSettings("<PIV DisableSM=\"1\" DataDiscoveryEnabled=\"1\"/>");
    // These hide the fixture's members of the same names. The fixture's module was constructed
    // before the test body ran and so could not have seen DataDiscoveryEnabled.
    CProfileTestModule module;
    CScriptedPivReader reader;
    bindModule(module, reader, "02 40", 0x01);
    CLogicalCardView* view = module.getLogicalCardView();
    // Counts by walking the view from its first object. getNextObject takes no argument, so the
    // position is kept in the view, and another walk must not be started inside this one.
    auto objectCount = [view]()
    {
        unsigned count = 0;
        for (CCryptoObject* o = view->getAllObject(); o != nullptr; o = view->getNextObject())
            ++count;
        return count;
    };
    // An empty key discovery gives no keys, so the counts below are of data objects alone.
    reader.answer(GET_KEY_DISCOVERY, "53 00 90 00");
    // CHUID free to read and never written; the facial image behind the
    // PIN and writable; printed information never readable over contact;
    // a tag the model does not know.
    reader.answer(GET_DATA_DISCOVERY, "53 24 5F C1 02 00 40 FF 00 FF 00 5F C1 08 00 10 02 06 02 06 "
                                      "5F C1 09 00 10 00 06 02 06 5F C1 7F 00 10 FF FF FF FF 90 00");
    ASSERT_EQ(module.initialize(1), 0u);
    const PIVDataModel& model = dynamic_cast<PIVPersonalisationDesc*>(module.getPersoDesc())->getDataModel();
    // Data objects are filed in the view under the container ID that the model gives for a tag,
    // not under the tag, so the lookup has to go through the model.
    CCryptoObject* chuid = view->getObjectByEFID(model.getContainerIDFromTag(0x5FC102));
    CCryptoObject* face = view->getObjectByEFID(model.getContainerIDFromTag(0x5FC108));
    ASSERT_NE(chuid, nullptr);
    ASSERT_NE(face, nullptr);
    EXPECT_FALSE(attribute(chuid, CKA_PRIVATE));
    EXPECT_FALSE(attribute(chuid, CKA_MODIFIABLE));
    EXPECT_TRUE(attribute(face, CKA_PRIVATE));
    EXPECT_TRUE(attribute(face, CKA_MODIFIABLE));
    EXPECT_EQ(view->getObjectByEFID(model.getContainerIDFromTag(0x5FC109)), nullptr);
    EXPECT_EQ(objectCount(), 2u);
    // Their values are read when asked, not while listing.
    EXPECT_EQ(reader.count("00 CB 3F FF 05 5C 03 5F C1 02"), 0u);

    // Mode 2 rebuilds the containers only.
    reader.sent.clear();
    ASSERT_EQ(module.initialize(2), 0u);
    EXPECT_EQ(objectCount(), 2u);
    EXPECT_EQ(reader.count(GET_DATA_DISCOVERY), 0u);

    // Without 3FF6 every object of the model is asked for; those the card
    // does not have are left out, the others keep the answer as read.
    reader.answer(GET_DATA_DISCOVERY, "6A 82");
    reader.answer("00 CB 3F FF 05 5C 03 5F C1 02", "53 04 34 02 01 02 90 00");
    ASSERT_EQ(module.initialize(1), 0u);
    EXPECT_EQ(objectCount(), 1u);
    CCardData* read = dynamic_cast<CCardData*>(view->getObjectByEFID(model.getContainerIDFromTag(0x5FC102)));
    ASSERT_NE(read, nullptr);
    CBuffer value(0);
    read->getObjectValue(value);
    // The value is kept with its outer tag and length 53 04, not just the content inside.
    EXPECT_EQ(Bytes(value.GetLPBYTE(), value.GetLPBYTE() + value.GetLength()), fromHex("53 04 34 02 01 02"));
    module.setReader(nullptr);
}

TEST_F(PIVPersonalisationDescTest, BiometricSupportIsAskedOnce)
{
    // In the 2.40 rows the status object says the opposite of the policy, so the result shows
    // which of the two was used. The policies differ in the first byte after 5F 2F 02: 50 has the
    // bit 10 set, which allows on-card comparison, and 40 does not.
    const struct
    {
        const char* version;
        const char* discovery;
        const char* bioStatus;
        bool supported;
        unsigned statusReads;
    } rows[] = {
        {"02 32", nullptr, "53 01 01 90 00", true, 1},
        {"02 35", nullptr, "53 01 00 90 00", false, 1},
        // 2.40 on: the on-card comparison rule of the PIN usage policy.
        {"02 40", "7E 12 4F 0B A0 00 00 03 08 00 00 10 00 01 00 5F 2F 02 50 00 90 00", "53 01 00 90 00", true,
         0},
        {"02 40", "7E 12 4F 0B A0 00 00 03 08 00 00 10 00 01 00 5F 2F 02 40 00 90 00", "53 01 01 90 00",
         false, 0},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::string(r.version) + " " + r.bioStatus);
        CScriptedPivReader card;
        CProfileTestModule fresh;
        card.answer("00 CB 3F FF 04 5C 02 3F F0", std::string("53 02 ") + r.version + " 90 00");
        if (r.discovery != nullptr)
            card.answer("00 CB 3F FF 03 5C 01 7E", r.discovery);
        card.answer(GET_BIO_STATUS, r.bioStatus);
        fresh.setReader(&card);
        fresh.instanciatePersoDesc();
        PIVPersonalisationDesc* desc = dynamic_cast<PIVPersonalisationDesc*>(fresh.getPersoDesc());
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->isBioSupported(), r.supported);
        // The second call must give the same answer from memory; the count below would be 2 if it
        // went to the card again.
        EXPECT_EQ(desc->isBioSupported(), r.supported);
        EXPECT_EQ(card.count(GET_BIO_STATUS), r.statusReads);
        if (!r.supported)
        {
            // Without on-card comparison the module asks no sensor.
            EXPECT_EQ(fresh.isBioSupported(), 0);
        }
        fresh.setReader(nullptr);
    }
}

TEST_F(PIVPersonalisationDescTest, CleaningA235CardEmptiesEveryKeySlotAndCertificate)
{
    bind("02 35");
    reader.answer(GET_KEY_DISCOVERY, "53 00 90 00");
    ASSERT_EQ(module.initialize(1), 0u);
    // Refused writes do not stop the cleaning.
    reader.answer("00 DB 3F FF", "69 82");
    reader.sent.clear();
    EXPECT_EQ(profile()->cleanToken(nullptr, 0), 0u);
    // 49 writes in a fixed order: five key slots from 9A to 9E, twenty retired slots from 82 to
    // 95, four certificates, and the twenty retired certificates from 5FC10D to 5FC120. That puts
    // the groups at positions 0, 5, 25 and 29, and the checks below take mostly their first and
    // last entries. A key slot is named by two bytes such as 9A 02, a certificate by its
    // three-byte tag, and both get the empty content 53 00.
    ASSERT_EQ(reader.sent.size(), 49u);
    EXPECT_EQ(reader.count("00 DB 3F FF"), 49u);
    EXPECT_EQ(reader.sent[0], fromHex("00 DB 3F FF 06 5C 02 9A 02 53 00"));
    EXPECT_EQ(reader.sent[1], fromHex("00 DB 3F FF 06 5C 02 9B 02 53 00"));
    EXPECT_EQ(reader.sent[4], fromHex("00 DB 3F FF 06 5C 02 9E 02 53 00"));
    EXPECT_EQ(reader.sent[5], fromHex("00 DB 3F FF 06 5C 02 82 02 53 00"));
    EXPECT_EQ(reader.sent[24], fromHex("00 DB 3F FF 06 5C 02 95 02 53 00"));
    EXPECT_EQ(reader.sent[25], fromHex("00 DB 3F FF 07 5C 03 5F C1 05 53 00"));
    EXPECT_EQ(reader.sent[26], fromHex("00 DB 3F FF 07 5C 03 5F C1 01 53 00"));
    EXPECT_EQ(reader.sent[28], fromHex("00 DB 3F FF 07 5C 03 5F C1 0B 53 00"));
    EXPECT_EQ(reader.sent[29], fromHex("00 DB 3F FF 07 5C 03 5F C1 0D 53 00"));
    EXPECT_EQ(reader.sent[48], fromHex("00 DB 3F FF 07 5C 03 5F C1 20 53 00"));
    // 5FC10C lies between the last regular certificate and the first retired one but is the key
    // history object, so a plain loop over the tags would wrongly empty it.
    EXPECT_EQ(reader.count("00 DB 3F FF 07 5C 03 5F C1 0C"), 0u);
    // The view is emptied even though the card refused the writes.
    EXPECT_EQ(view()->getAllObject(), nullptr);

    // Older applets have nothing to clean.
    module.setReader(nullptr);
    CScriptedPivReader card;
    CProfileTestModule older;
    card.answer("00 CB 3F FF 04 5C 02 3F F0", "53 02 02 34 90 00");
    older.setReader(&card);
    older.instanciatePersoDesc();
    // Drops the version read made while the profile was chosen, so that an empty list proves that
    // cleanToken itself sends nothing. It still reports success.
    card.sent.clear();
    EXPECT_EQ(older.getPersoDesc()->cleanToken(nullptr, 0), 0u);
    EXPECT_TRUE(card.sent.empty());
    older.setReader(nullptr);
}

} // namespace
