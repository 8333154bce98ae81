// Parvis Classic data objects, certificates and RSA public keys on the
// virtual card (EF numbering, creation at the content's size, update as
// delete and create, the removal results, the public key's value EF and
// its MAC field computed by the card, the components of a generated key
// read plain or under secure messaging), and the card's key BSOs made by
// PUT DATA.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "CParvisClassicCardData.h"
#include "CParvisClassicCertificate.h"
#include "CParvisClassicRSAPublicKey.h"
#include "CardModule/AttributeRecords/CRSAPublicKeyRecord.h"
#include "Cryptoki/CryptokiVendor.h"
#include "IReader.h"
#include "ParvisTestSupport.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "cards/common/SmCardCrypto.h"

namespace
{

using namespace parvistest;
using velkatest::fromHex;

const std::uint16_t kDf = 0x5011;

CBuffer buffer(const Bytes& bytes)
{
    return CBuffer(const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

CBuffer text(const char* value)
{
    return buffer(Bytes(value, value + std::strlen(value)));
}

TEST(ParvisClassicObjects, FileIdentifiers)
{
    CParvisClassicCardModule module;
    CParvisClassicCardData data(&module);
    CParvisClassicCertificate certificate(&module);
    CParvisClassicRSAPublicKey key(&module);
    struct Row
    {
        const char* name;
        CCardObject* object;
        unsigned int index, value, attribute;
    };
    const Row rows[] = {{"data slot 0 is taken as 1", &data, 0, 0x5001, 0x5101},
                        {"data slot 4", &data, 4, 0x5004, 0x5104},
                        {"certificate slot 0", &certificate, 0, 0x4000, 0x4100},
                        {"public key slot 2", &key, 2, 0x1002, 0x1102}};
    for (const Row& row : rows)
    {
        row.object->initializeEFID(row.index);
        EXPECT_EQ(row.object->getEFID(), row.value) << row.name;
        EXPECT_EQ(row.object->getAttributeEFID(), row.attribute) << row.name;
    }
    EXPECT_FALSE(certificate.isPrivate());
    EXPECT_TRUE(certificate.isToken() && data.isToken() && key.isToken());
}

TEST(ParvisClassicObjects, DataObjectLifeOnTheCard)
{
    CParvisBench bench;
    CParvisClassicCardData data(&bench.module);
    data.setPrivate(1);
    data.setLabel(text("short"));
    const Bytes value = fromHex("01 02 03 04 05 06 07 08 09 0A");
    CBuffer v = buffer(value);
    data.setObjectValue(v);
    data.setSize(static_cast<unsigned int>(value.size()));
    data.initializeEFID(0);
    ASSERT_EQ(data.createObjectValue(), 0u);
    ASSERT_EQ(data.createFileAttrib(), 0u);
    ASSERT_TRUE(bench.card.hasFile(kDf, 0x5001));
    // Both EFs private, the value EF exactly as long as the value.
    const auto creations = bench.sentWith("00E00000");
    ASSERT_EQ(creations.size(), 2u);
    EXPECT_NE(creations[0].find("8002000A820301000083025001"), std::string::npos) << creations[0];
    EXPECT_NE(creations[0].find("8609030303FFFF03FFFFFF"), std::string::npos) << creations[0];

    CBuffer record(0);
    data.getAttributeInfoField(record);
    data.setLabel(text("a much longer label than before"));
    CBuffer longer(0);
    data.getAttributeInfoField(longer);
    ASSERT_GT(longer.GetLength(), record.GetLength());
    ASSERT_EQ(data.updateAttrib(), 0u);
    const auto recreated = bench.sentWith("00E00000");
    ASSERT_EQ(recreated.size(), 3u);
    char size[16];
    std::snprintf(size, sizeof size, "8002%04X", static_cast<unsigned>(longer.GetLength()));
    EXPECT_NE(recreated[2].find(std::string(size) + "820301000083025101"), std::string::npos) << recreated[2];

    CParvisClassicCardData back(&bench.module);
    back.initializeEFID(0);
    ASSERT_EQ(back.readFileAttrib(), 0u);
    ASSERT_EQ(back.readObjectValue(), 0u);
    CBuffer label(0), read(0);
    back.getLabel(label);
    back.getObjectValue(read);
    EXPECT_EQ(bytesOf(label), bytesOf(text("a much longer label than before")));
    EXPECT_EQ(bytesOf(read), value);

    EXPECT_EQ(data.removeObject(), 0u);
    EXPECT_FALSE(bench.card.hasFile(kDf, 0x5001));
    EXPECT_FALSE(bench.card.hasFile(kDf, 0x5101));
    // A value EF already gone: success for data, not found for a certificate.
    EXPECT_EQ(data.removeObject(), 0u);
    CParvisClassicCertificate certificate(&bench.module);
    certificate.initializeEFID(3);
    EXPECT_EQ(certificate.removeObject(), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
}

TEST(ParvisClassicObjects, CertificateReadsItsDerSequence)
{
    CParvisBench bench;
    CParvisClassicCertificate certificate(&bench.module);
    // A DER SEQUENCE followed by bytes that are no part of it.
    const Bytes stored = fromHex("30 03 02 01 05 FF FF");
    CBuffer v = buffer(stored);
    certificate.setValue(v);
    certificate.setSize(static_cast<unsigned int>(stored.size()));
    certificate.initializeEFID(1);
    ASSERT_EQ(certificate.createObjectValue(), 0u);
    EXPECT_NE(bench.sentWith("00E00000").at(0).find("8609000000FFFF00FFFFFF"), std::string::npos);
    CParvisClassicCertificate back(&bench.module);
    back.initializeEFID(1);
    ASSERT_EQ(back.readObjectValue(), 0u);
    CBuffer value(0);
    back.getValue(value);
    EXPECT_EQ(bytesOf(value), fromHex("30 03 02 01 05"));
    // A second creation in the slot reports the EF that is there.
    EXPECT_EQ(certificate.createObjectValue(), static_cast<unsigned int>(ERROR_FILE_EXISTS));
}

TEST(ParvisClassicObjects, PublicKeyValueAndMacField)
{
    Bytes modulus(128, 0xA5);
    modulus[0] = 0xC1;
    CBuffer m = buffer(modulus), e = buffer(fromHex("01 00 01"));
    CBuffer value(0);
    CParvisClassicRSAPublicKey::buildValue(m, e, value);
    Bytes expected = fromHex("00 80");
    expected.insert(expected.end(), modulus.begin(), modulus.end());
    const Bytes tail = fromHex("00 03 01 00 01");
    expected.insert(expected.end(), tail.begin(), tail.end());
    ASSERT_EQ(bytesOf(value), expected);
    EXPECT_EQ(expected.size(), 135u);

    CBuffer modulusBack(0), exponentBack(0);
    ASSERT_TRUE(CParvisClassicRSAPublicKey::parseValue(value, modulusBack, exponentBack));
    EXPECT_EQ(bytesOf(modulusBack), modulus);
    EXPECT_EQ(bytesOf(exponentBack), fromHex("01 00 01"));
    const CBuffer cut = buffer(Bytes(expected.begin(), expected.end() - 1));
    EXPECT_FALSE(CParvisClassicRSAPublicKey::parseValue(cut, modulusBack, exponentBack));

    // Without the administrator's external authentication: the six fields only.
    CParvisClassicCardModule module;
    CParvisClassicRSAPublicKey key(&module);
    key.setModulus(m);
    key.setPublicExponent(e);
    key.setLabel(text("key"));
    CBuffer record(0);
    key.getAttributeInfoField(record);
    CParvisClassicRSAPublicKey plain(&module);
    plain.setObjectAttribut(record);
    EXPECT_EQ(plain.getAttribute(CKA_VELKA_MAC_KEY), nullptr);
    EXPECT_FALSE(plain.isPublicSignatureKey());

    // A further field is the MAC; bit 15 marks a public signature key.
    Bytes withMac = bytesOf(record);
    withMac[0] |= 0x80;
    const Bytes mac = fromHex("00 03 AA BB CC");
    withMac.insert(withMac.end(), mac.begin(), mac.end());
    CParvisClassicRSAPublicKey marked(&module);
    marked.setObjectAttribut(buffer(withMac));
    CAttribute* attribute = marked.getAttribute(CKA_VELKA_MAC_KEY);
    ASSERT_NE(attribute, nullptr);
    EXPECT_TRUE(marked.isPublicSignatureKey());
    CBuffer label(0);
    marked.getLabel(label);
    EXPECT_EQ(bytesOf(label), bytesOf(text("key")));
    CParvisClassicRSAPublicKey* copy = static_cast<CParvisClassicRSAPublicKey*>(marked.clone());
    EXPECT_TRUE(copy->isPublicSignatureKey());
    delete copy;
}

TEST(ParvisClassicObjects, PublicKeyStoredAndReadBack)
{
    CParvisBench bench;
    Bytes modulus(128, 0x5A);
    modulus[0] = 0xE3;
    CBuffer m = buffer(modulus), e = buffer(fromHex("01 00 01"));
    CParvisClassicRSAPublicKey key(&bench.module);
    key.setModulus(m);
    key.setPublicExponent(e);
    key.initializeEFID(1);
    ASSERT_EQ(key.createObjectValue(), 0u);
    ASSERT_EQ(key.createFileAttrib(), 0u);
    EXPECT_NE(bench.sentWith("00E00000").at(0).find("80020087820301000083021001"), std::string::npos);
    CParvisClassicRSAPublicKey back(&bench.module);
    back.initializeEFID(1);
    ASSERT_EQ(back.readObjectValue(), 0u);
    CBuffer read(0);
    back.getModulus(read);
    EXPECT_EQ(bytesOf(read), modulus);
    EXPECT_EQ(key.removeObject(), 0u);
    EXPECT_FALSE(bench.card.hasFile(kDf, 0x1001));
    EXPECT_FALSE(bench.card.hasFile(kDf, 0x1101));
    EXPECT_EQ(key.removeObject(), 0u);
}

// A command in hex (header, Lc, data) straight to the card; its status word.
unsigned sendToCard(CParvisBench& bench, const std::string& hex)
{
    const Bytes raw = fromHex(hex);
    Bytes body(raw.begin() + 5, raw.end());
    CAPDUCommand command(raw[0], raw[1], raw[2], raw[3], static_cast<unsigned int>(body.size()), body.data());
    CAPDUResponse data, status;
    data.SetLength(258);
    bench.module.getReader()->transmitAPDU(command, data, status, 0, false, true);
    return static_cast<unsigned>(status.GetLPBYTE()[0] << 8 | status.GetLPBYTE()[1]);
}

Bytes sha1(const Bytes& data)
{
    Bytes digest(20);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr);
    return digest;
}

Bytes attributeValue(CRSAPublicKey& object, unsigned int type)
{
    CAttribute* attribute = object.getAttribute(type);
    return attribute == nullptr ? Bytes()
                                : Bytes(attribute->getData(), attribute->getData() + attribute->getLength());
}

// The card enciphers the modulus's SHA-1 digest under key 9; the record
// carries it only on a card whose administrator uses external
// authentication.
TEST(ParvisClassicObjects, ModulusMacByTheCardsKeyNine)
{
    const Bytes macKey = fromHex("0011223344556677 8899AABBCCDDEEFF");
    Bytes modulus(128, 0x3C);
    modulus[0] = 0xD1;
    const Bytes digest = sha1(modulus);
    // The answer is the padding indicator and 24 bytes of cryptogram; the MAC is its first 24 bytes.
    const Bytes answer = smcard::cat({fromHex("01"), smcard::tdesCbc(macKey, smcard::pad(digest), true)});
    const Bytes expected(answer.begin(), answer.begin() + 24);
    struct Row
    {
        const char* name;
        bool externalAuthentication, keyNine;
        Bytes field; // the record's seventh field, empty for none
    };
    const Row rows[] = {
        {"external authentication", true, true, smcard::cat({fromHex("0018"), expected})},
        {"no key 9 on the card: an empty MAC", true, false, fromHex("0000")},
        {"no external authentication", false, true, {}},
    };
    for (const Row& row : rows)
    {
        ParvisClassicCardDescription description;
        if (row.externalAuthentication)
            description.flags |= CParvisClassicCardModule::TOKEN_FLAG_SECURE_STATE;
        if (row.keyNine)
            description.desKeys[9] = macKey;
        CParvisBench bench(description);
        CK_TOKEN_INFO info{};
        ASSERT_EQ(bench.module.getTokenInfo(&info, 0), 0u) << row.name;
        EXPECT_EQ(bench.module.isAuthAdminUseExternalAuth() != 0, row.externalAuthentication) << row.name;
        CParvisClassicRSAPublicKey key(&bench.module);
        CBuffer m = buffer(modulus), e = buffer(fromHex("01 00 01"));
        key.setModulus(m);
        key.setPublicExponent(e);
        key.setLabel(text("signing"));
        key.initializeEFID(2);
        CBuffer plainRecord(0);
        CRSAPublicKeyRecord::write(key, plainRecord);
        bench.reader.clearExchanges();
        ASSERT_EQ(key.createObjectValue(), 0u) << row.name;
        ASSERT_EQ(key.createFileAttrib(), 0u) << row.name;
        EXPECT_EQ(bench.card.getFileContent(kDf, 0x1102), smcard::cat({bytesOf(plainRecord), row.field}))
            << row.name;
        if (row.externalAuthentication && row.keyNine)
        {
            EXPECT_EQ(bench.sentWith("0022F1B803830109").size(), 1u) << row.name;
            EXPECT_EQ(bench.sentWith("002A868014" + velkatest::toHex(digest)).size(), 1u) << row.name;
            CBuffer mac(0);
            key.computeMacModulus(mac);
            EXPECT_EQ(bytesOf(mac), expected) << row.name;
        }
        if (!row.externalAuthentication)
        {
            EXPECT_TRUE(bench.sentWith("0022F1B8").empty()) << row.name;
        }

        // Read back: the vendor attribute only with the field.
        CParvisClassicRSAPublicKey back(&bench.module);
        back.initializeEFID(2);
        ASSERT_EQ(back.readFileAttrib(), 0u) << row.name;
        EXPECT_EQ(back.getAttribute(CKA_VELKA_MAC_KEY) != nullptr, !row.field.empty()) << row.name;
        if (!row.field.empty())
        {
            EXPECT_EQ(attributeValue(back, CKA_VELKA_MAC_KEY), Bytes(row.field.begin() + 2, row.field.end()))
                << row.name;
        }
    }
}

// A pair generated on the card leaves its components in a record EF; a
// public signature key on a card with secure messaging reads them under
// it (GIVE RANDOM, 0C B2, the exponent enciphered), any other key in clear.
TEST(ParvisClassicObjects, GeneratedComponentsAreReadUnderSecureMessagingForASignatureKey)
{
    const struct
    {
        const char* name;
        bool secureMessaging, signatureKey;
        unsigned int bits;
    } rows[] = {
        {"signature key, secure messaging, 1,024 bits", true, true, 1024},
        {"signature key, secure messaging, 2,048 bits", true, true, 2048},
        {"other key, secure messaging", true, false, 1024},
        {"signature key, no secure messaging", false, true, 1024},
    };
    for (const auto& row : rows)
    {
        ParvisClassicCardDescription description = row.secureMessaging
                                                       ? ParvisClassicCardDescription::secureMessaging()
                                                       : ParvisClassicCardDescription();
        // The placeholders of key 3, as the profile leaves them before GENERATE.
        description.rsaKeys[3] = {Bytes(row.bits / 8, 0x00), Bytes(3, 0x00)};
        description.bsos.insert({0x2003, 0x2103});
        CParvisBench bench(description);
        CK_TOKEN_INFO info{};
        ASSERT_EQ(bench.module.getTokenInfo(&info, 0), 0u) << row.name;
        PinHolder pin("1234");
        ASSERT_EQ(bench.module.authenticatePin(L"user", &pin, 4, nullptr), 0u) << row.name;
        // The record EF 1003 (key size / 8 + 12 bytes), and the pair generated into it.
        const std::string size = velkatest::toHex(Bytes{static_cast<unsigned char>((row.bits / 8 + 12) >> 8),
                                                        static_cast<unsigned char>(row.bits / 8 + 12)});
        ASSERT_EQ(sendToCard(bench, "00E00000 0D 62 0B 8002" + size + " 820105 83021003"), 0x9000u)
            << row.name;
        ASSERT_EQ(sendToCard(bench, "00460000 06 2003 1003 0000"), 0x9000u) << row.name;
        const Bytes modulus = bench.card.getBsoValue(0x2003);
        ASSERT_EQ(modulus.size(), row.bits / 8) << row.name;

        // The same key as the token lists it: bit 15 of its record marks a signature key.
        CParvisClassicRSAPublicKey key(&bench.module);
        key.initializeEFID(3);
        key.setSize(row.bits);
        key.setLabel(text("signing"));
        CBuffer record(0);
        CRSAPublicKeyRecord::write(key, record);
        if (row.signatureKey)
            record.GetLPBYTE()[0] |= 0x80;
        key.setObjectAttribut(record);
        ASSERT_EQ(key.isPublicSignatureKey(), row.signatureKey) << row.name;
        bench.reader.clearExchanges();
        ASSERT_EQ(key.readPublicComponent(), 0u) << row.name;
        CBuffer value(0);
        key.getModulus(value);
        EXPECT_EQ(bytesOf(value), modulus) << row.name;
        key.getPublicExponent(value);
        EXPECT_EQ(bytesOf(value), fromHex("010001")) << row.name;

        const bool secured = row.secureMessaging && row.signatureKey;
        EXPECT_EQ(bench.sentWith("80860000").size(), secured ? 2u : 0u) << row.name;
        EXPECT_EQ(bench.sentWith("0CB2100000").size(), secured ? 1u : 0u) << row.name;
        EXPECT_EQ(bench.sentWith("0CB2110000").size(), secured ? 1u : 0u) << row.name;
        EXPECT_EQ(bench.sentWith("00B2110000").size(), secured ? 0u : 1u) << row.name;
        // A long modulus's end always comes in clear.
        EXPECT_EQ(bench.sentWith("00B2100004").size(), row.bits == 2048 ? 1u : 0u) << row.name;
    }
}

// PUT DATA makes key BSOs the security environment finds; DELETE BSO
// removes them; a test can have the card answer 6F00.
TEST(ParvisClassicObjects, CardKeyBsos)
{
    CParvisBench bench;
    auto send = [&](const std::string& hex) { return sendToCard(bench, hex); };
    const std::string des =
        "83022012 85088300030FFFFF0000 860703FFFFFFFF0303 8F10 0123456789ABCDEFFEDCBA9876543210";
    EXPECT_EQ(send("00DA016E 21 " + des), 0x9000u);
    EXPECT_TRUE(bench.card.hasBso(0x2012));
    EXPECT_EQ(bench.card.getBsoValue(0x2012), fromHex("0123456789ABCDEFFEDCBA9876543210"));
    EXPECT_EQ(send("00DA016E 21 " + des), 0x6A89u);
    EXPECT_EQ(send("0022F1B8 03 830112"), 0x9000u);
    EXPECT_EQ(send("80E4016E 02 2012"), 0x9000u);
    EXPECT_FALSE(bench.card.hasBso(0x2012));
    EXPECT_EQ(send("0022F1B8 03 830112"), 0x6A88u);
    // An RSA exponent BSO: 8F L1 L2 00 value.
    EXPECT_EQ(send("00DA016E 1E 83022101 850802000C0FFFFF0000 860703FFFFFFFF0303 8F0504 00 010203"), 0x9000u);
    EXPECT_EQ(bench.card.getBsoValue(0x2101), fromHex("010203"));
    bench.card.failPutDataWith6F00(1);
    EXPECT_EQ(send("00DA016E 21 " + des), 0x6F00u);
    EXPECT_FALSE(bench.card.hasBso(0x2012));
    EXPECT_EQ(send("00DA016E 21 " + des), 0x9000u);
}

} // namespace
