// Key generation, key import, container removal and the PIN operations of
// the PIV layout profile, on a scripted reader.
#include <gtest/gtest.h>

#include <memory>

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CAttribute.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVECCPrivateKey.h"
#include "PIVLibrary/PIVECCPublicKey.h"
#include "PIVLibrary/PIVKeyContainer.h"
#include "PIVLibrary/PIVKeyPair.h"
#include "PIVLibrary/PIVRSAPrivateKey.h"
#include "PIVLibrary/PIVRSAPublicKey.h"
#include "PIVPersonalisationDesc.h"
#include "ScriptedPivReader.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "objects/PivKeyMaterial.h"

namespace
{

using namespace pivtest;

const Bytes kGenerate9A{0x00, 0x47, 0x00, 0x9A};
const Bytes kGenerate9C{0x00, 0x47, 0x00, 0x9C};

// A test can change the public name between calls, as the PIN status test does; getName points
// into it.
class CNamedScriptedReader : public CPivAppletReader
{
public:
    const char* getName() override { return name.c_str(); }
    std::string name = "Velka Test Reader";
};

// Copies the attribute's bytes out of the key. A missing attribute and one without data both give
// an empty result, so the tests cannot tell the two apart.
Bytes attribute(CKey& key, unsigned int type)
{
    CAttribute* a = key.getAttribute(type);
    if (a == nullptr || a->getLength() <= 0)
        return {};
    const unsigned char* p = a->getData();
    return Bytes(p, p + a->getLength());
}

Bytes sw9000(const Bytes& data)
{
    return cat({data, {0x90, 0x00}});
}

// Each test gets a fresh module on the scripted reader, calls bind to choose the applet by its
// ATR, scripts answers where it needs them, runs a profile operation and checks its return code,
// the key objects and the commands kept in reader.sent. The settings are global, so SetUp loads
// them before the module is made and TearDown puts an empty configuration back.
class PIVProfileKeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loadSettings("<PIV DisableSM=\"1\"/>");
        module = std::make_unique<PIVCardModule>();
        module->setReader(&reader);
    }
    void TearDown() override
    {
        // The module is given a plain pointer to the fixture's reader, so it is detached first and
        // then destroyed while the reader still exists.
        module->setReader(nullptr);
        module.reset();
        loadSettings("");
    }
    // profileByte 08: the NPIVP applet, which takes no key writes.
    PIVPersonalisationDesc& bind(unsigned char profileByte)
    {
        Bytes atr = fromHex("3B 8C 80 01 56 45 4C 4B 41 2D 50 49 56 00 00 00 00");
        atr[15] = profileByte;
        module->setAtr(CBuffer(atr.data(), static_cast<int>(atr.size())));
        module->instanciatePersoDesc();
        // Drops whatever choosing the profile sent, so the counts in a test cover only its own
        // operations; the scripted answers stay.
        reader.sent.clear();
        return *dynamic_cast<PIVPersonalisationDesc*>(module->getPersoDesc());
    }
    std::vector<Bytes> sentWith(const Bytes& prefix) const
    {
        std::vector<Bytes> out;
        for (const Bytes& command : reader.sent)
            if (startsWith(command, prefix))
                out.push_back(command);
        return out;
    }

    CNamedScriptedReader reader;
    std::unique_ptr<PIVCardModule> module;
};

TEST_F(PIVProfileKeysTest, RsaGenerationFillsBothKeys)
{
    PIVPersonalisationDesc& profile = bind(0x00);
    const Bytes modulus = cat({{0xC1}, Bytes(126, 0x5A), {0x1D}});
    // The template's length 81 88 is 136: three bytes for 81 81 80, the 128 of the modulus, and
    // five for the exponent 82 03 01 00 01.
    reader.answers[kGenerate9A] =
        sw9000(cat({{0x7F, 0x49, 0x81, 0x88, 0x81, 0x81, 0x80}, modulus, {0x82, 0x03, 0x01, 0x00, 0x01}}));
    PIVRSAPrivateKey privateKey(module.get());
    PIVRSAPublicKey publicKey(module.get());
    privateKey.setSize(1024);
    publicKey.setSize(1024);
    set(privateKey, CKA_ID, {0x9A});
    PIVKeyContainer container(module.get(), 0x0101, 0xFFFFFFFF);
    container.createKeyPair(1, 1024, &publicKey, &privateKey);

    // The keys come in through the container here, with no pair; the EC test passes a pair and no
    // container, so both ways in are covered.
    ASSERT_EQ(profile.createContainerKeyGen(&container, 0, nullptr), 0u);
    const std::vector<Bytes> generated = sentWith(kGenerate9A);
    // An ASSERT, since the next check indexes the first command. In it Lc 0A is 10: AC 08, then 80
    // 01 06 for the algorithm and 81 03 01 00 01 for the exponent.
    ASSERT_EQ(generated.size(), 1u);
    // No exponent given: 65537, and an Le for the answer.
    EXPECT_EQ(generated[0], fromHex("00 47 00 9A 0A AC 08 80 01 06 81 03 01 00 01 00"));
    EXPECT_EQ(attribute(privateKey, CKA_MODULUS), modulus);
    EXPECT_EQ(attribute(publicKey, CKA_MODULUS), modulus);
    EXPECT_EQ(attribute(publicKey, CKA_PUBLIC_EXPONENT), fromHex("01 00 01"));
    // The test gives only the private key an ID, so 9A on the public key has to come from the
    // generation.
    EXPECT_EQ(attribute(publicKey, CKA_ID), Bytes{0x9A});
    EXPECT_EQ(reader.withIns(0xD6).size(), 1u) << "the minidriver marker is refreshed";
}

TEST_F(PIVProfileKeysTest, EcGenerationSetsSizesAndPoint)
{
    PIVPersonalisationDesc& profile = bind(0x00);
    // An uncompressed point, 04 and two 32-byte coordinates, is 65 bytes or 41 hex; with tag 86
    // and its length the template holds 67, or 43 hex.
    const Bytes point = cat({{0x04}, Bytes(64, 0x3C)});
    reader.answers[kGenerate9C] = sw9000(cat({{0x7F, 0x49, 0x43, 0x86, 0x41}, point}));
    PIVECCPrivateKey privateKey(module.get());
    PIVECCPublicKey publicKey(module.get());
    // Only the algorithm is given, no size: the 256 bits expected on both keys have to follow from
    // algorithm 11.
    privateKey.setAlgoIdentifier(0x11);
    set(privateKey, CKA_ID, {0x9C});
    PIVKeyPair pair(module.get(), static_cast<CECCPrivateKey*>(&privateKey), &publicKey);

    ASSERT_EQ(profile.createContainerKeyGen(nullptr, 0, &pair), 0u);
    ASSERT_EQ(sentWith(kGenerate9C).size(), 1u);
    EXPECT_EQ(sentWith(kGenerate9C)[0], fromHex("00 47 00 9C 05 AC 03 80 01 11 00"));
    EXPECT_EQ(privateKey.getSize(), 256u);
    EXPECT_EQ(publicKey.getSize(), 256u);
    // The attribute holds the point as a DER OCTET STRING: the first 04 is that tag, 41 the
    // length, and the next 04 belongs to the point itself.
    const Bytes encoded = cat({{0x04, 0x41}, point});
    EXPECT_EQ(attribute(publicKey, CKA_EC_POINT), encoded);
    EXPECT_EQ(attribute(privateKey, CKA_EC_POINT), encoded);
}

// An answer that is short, runs past its bytes or lacks the public part
// fails the generation and leaves the key objects as they were.
TEST_F(PIVProfileKeysTest, MalformedGenerationAnswersAreErrors)
{
    // Each row ends in 90 00, so the card reports success and the parsing has to find the error.
    // In the third, for example, the template claims 5 bytes but only 81 02 01 come before the
    // status.
    const char* answers[] = {
        "90 00",                            // no template
        "7F 49 90 00",                      // no length
        "7F 49 05 81 02 01 90 00",          // template longer than the answer
        "7F 49 81 90 00",                   // long form cut off
        "7F 49 82 01 90 00",                // two-byte length cut off
        "7F 49 04 81 05 01 02 90 00",       // element past the template
        "7F 49 03 82 01 03 90 00",          // no modulus
        "7F 48 04 81 02 01 02 90 00",       // another template
        "7F 49 06 81 02 01 02 00 00 90 00", // padding inside
        "7F 49 06 81 84 00 00 00 01 90 00", // a five-byte length field
    };
    PIVPersonalisationDesc& profile = bind(0x00);
    for (const char* answer : answers)
    {
        SCOPED_TRACE(answer);
        reader.answers[kGenerate9A] = fromHex(answer);
        PIVRSAPrivateKey privateKey(module.get());
        PIVRSAPublicKey publicKey(module.get());
        privateKey.setSize(2048);
        set(privateKey, CKA_ID, {0x9A});
        PIVKeyPair pair(module.get(), &privateKey, &publicKey);
        EXPECT_NE(profile.createContainerKeyGen(nullptr, 0, &pair), 0u);
        EXPECT_TRUE(attribute(privateKey, CKA_MODULUS).empty());
        EXPECT_TRUE(attribute(publicKey, CKA_MODULUS).empty());
    }
    // An EC answer without its point.
    reader.answers[kGenerate9C] = fromHex("7F 49 02 87 00 90 00");
    // The lengths of this answer add up, as 02 covers 87 00, but the element is 87 and empty where
    // the point would be an 86, so there is nothing to store.
    PIVECCPrivateKey privateKey(module.get());
    PIVECCPublicKey publicKey(module.get());
    privateKey.setAlgoIdentifier(0x14);
    set(privateKey, CKA_ID, {0x9C});
    PIVKeyPair pair(module.get(), static_cast<CECCPrivateKey*>(&privateKey), &publicKey);
    EXPECT_NE(profile.createContainerKeyGen(nullptr, 0, &pair), 0u);
    EXPECT_TRUE(attribute(publicKey, CKA_EC_POINT).empty());
}

TEST_F(PIVProfileKeysTest, RefusedGenerationsSendNothingOrTouchNothing)
{
    PIVRSAPrivateKey privateKey(module.get());
    PIVRSAPublicKey publicKey(module.get());
    privateKey.setSize(2048);
    PIVKeyPair pair(module.get(), &privateKey, &publicKey);

    // The NPIVP applet is write-protected.
    set(privateKey, CKA_ID, {0x9A});
    EXPECT_EQ(bind(0x08).createContainerKeyGen(nullptr, 0, &pair), CKR_TOKEN_WRITE_PROTECTED);
    EXPECT_TRUE(reader.withIns(0x47).empty());

    // No key reference: 3FF7 cannot be read, so no free container is found;
    // the token has no room for the key.
    PIVPersonalisationDesc& profile = bind(0x00);
    PIVRSAPrivateKey unplaced(module.get());
    unplaced.setSize(2048);
    PIVKeyPair unplacedPair(module.get(), &unplaced, &publicKey);
    EXPECT_EQ(profile.createContainerKeyGen(nullptr, 0, &unplacedPair),
              static_cast<unsigned int>(SCARD_E_NO_MEMORY));
    EXPECT_TRUE(reader.withIns(0x47).empty());

    // The card refuses: its status, the keys and the marker unchanged.
    reader.answers[kGenerate9A] = fromHex("69 82");
    EXPECT_EQ(profile.createContainerKeyGen(nullptr, 0, &pair),
              static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_EQ(reader.withIns(0x47).size(), 1u);
    EXPECT_TRUE(attribute(privateKey, CKA_MODULUS).empty());
    // Covers both refusals since the last bind: neither rewrote the marker, unlike the import of
    // an empty container in the next test.
    EXPECT_TRUE(reader.withIns(0xD6).empty());
}

TEST_F(PIVProfileKeysTest, ImportAndRemoval)
{
    Pkey material = rsaKey(1024);
    PIVRSAPrivateKey privateKey(module.get());
    PIVRSAPublicKey publicKey(module.get());
    privateKey.setSize(1024);
    set(privateKey, CKA_ID, {0x9D});
    setRsaComponents(privateKey, material.get());
    PIVKeyContainer container(module.get(), 0x0102, 0xFFFFFFFF);
    container.createKeyPair(1, 1024, &publicKey, &privateKey);
    // Marked as generated on board by hand, so that isLocal turning false after the import shows
    // that the import itself cleared the mark.
    privateKey.setGeneratedOnBoard(1);
    publicKey.setGeneratedOnBoard(1);

    EXPECT_EQ(bind(0x08).createContainerKeyImport(1, &container, 0), CKR_TOKEN_WRITE_PROTECTED);
    // Checks the whole list, not one instruction: the write-protected applet gets no command at
    // all, not even the marker update.
    EXPECT_TRUE(reader.sent.empty());

    PIVPersonalisationDesc& profile = bind(0x00);
    PIVKeyContainer empty(module.get(), 0x0100, 0xFFFFFFFF);
    EXPECT_EQ(profile.createContainerKeyImport(1, &empty, 0), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    EXPECT_EQ(reader.withIns(0xD6).size(), 1u) << "the marker is refreshed on the refusal too";

    ASSERT_EQ(profile.createContainerKeyImport(1, &container, 0), 0u);
    EXPECT_FALSE(privateKey.isLocal());
    EXPECT_FALSE(publicKey.isLocal());
    bool keyWritten = false;
    for (const Bytes& command : reader.withIns(0xDB))
        keyWritten = keyWritten || startsWith(commandData(command), {0x5C, 0x02, 0x9D, 0x06});
    EXPECT_TRUE(keyWritten);

    // Removal deletes the key on the card and refreshes the marker.
    privateKey.setEFID(0x9D);
    reader.sent.clear();
    EXPECT_EQ(profile.deleteContainer(&container, 0), 0u);
    bool keyDeleted = false;
    // Deleting is a PUT DATA with an empty 53 object under 9D02; the data is compared whole, so a
    // write with contents cannot pass for it.
    for (const Bytes& command : reader.withIns(0xDB))
        keyDeleted = keyDeleted || commandData(command) == fromHex("5C 02 9D 02 53 00");
    EXPECT_TRUE(keyDeleted);
    EXPECT_EQ(reader.withIns(0xD6).size(), 1u);

    EXPECT_EQ(profile.createObject(nullptr), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(profile.deleteContainer(nullptr, 0), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
}

TEST_F(PIVProfileKeysTest, UnblockAndPinStatusThroughTheProfile)
{
    PIVPersonalisationDesc& profile = bind(0x00);
    // The prefix stops before P1, so one answer serves both forms of the reset command, 00 with
    // the PUK and 02 without.
    reader.answers[{0x00, 0x2C}] = fromHex("90 00");
    PinHolder puk("12345678");
    PinHolder pin("123456");
    EXPECT_EQ(profile.unlockPin(&puk, 8, &pin, 6, 2), 0u);
    EXPECT_EQ(profile.unlockPin(nullptr, 0, &pin, 6, 2), 0u);
    const std::vector<Bytes> resets = reader.withIns(0x2C);
    ASSERT_EQ(resets.size(), 2u);
    // Lc 10 is 16: the eight PUK digits, then the six PIN digits filled up to eight with FF.
    // Without a PUK only the padded PIN goes out, so Lc is 08.
    EXPECT_EQ(resets[0], fromHex("00 2C 00 80 10 31 32 33 34 35 36 37 38 31 32 33 34 35 36 FF FF"));
    EXPECT_EQ(resets[1], fromHex("00 2C 02 80 08 31 32 33 34 35 36 FF FF"));

    // Five tries on the card, an offset of 2 or 7 over a contactless reader.
    reader.name = "Velka contactless Reader";
    reader.answers[{0x00, 0x20, 0x00}] = fromHex("90 00");
    reader.answers[fromHex("00 CB 3F FF 04 5C 02 7F 72")] = fromHex("53 09 00 00 00 00 00 00 00 00 05 90 00");
    // The offset is taken off the card's count and stops at zero: 5 - 2 gives 3, while 5 - 7 gives
    // 0 and not a wrapped unsigned number.
    for (const auto& row : {std::pair<int, unsigned int>{2, 3u}, {7, 0u}})
    {
        ChvManagementInfo chv = {};
        chv.contactlessTryOffset = row.first;
        module->setChvInfo(chv);
        unsigned int tries = 77;
        EXPECT_EQ(profile.isPinVerified(L"user", &tries), 0u);
        EXPECT_EQ(tries, row.second) << "offset " << row.first;
    }
    // The low digit of 63 C2 is the count left. The offset of 7 from the last row is still set,
    // yet 2 is expected: on this path the count is reported as the card gives it.
    reader.answers[{0x00, 0x20, 0x00}] = fromHex("63 C2");
    unsigned int tries = 77;
    EXPECT_EQ(profile.isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
}

} // namespace
