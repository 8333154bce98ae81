// The RSA and EC private keys on a scripted reader: the key templates they
// send, the environments they choose, what they make of the card's answers.
#include <gtest/gtest.h>

#include <pcsclite.h>

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "CSorvanV3ECPrivateKey.h"
#include "CSorvanV3ECPublicKey.h"
#include "CSorvanV3KeyContainer.h"
#include "CSorvanV3RSAPrivateKey.h"
#include "CSorvanV3RSAPublicKey.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "SorvanV3TestSupport.h"
#include "TestHex.h"

namespace
{

using namespace sorvantest;

// Turns hex text into the module's buffer type, so that the tests can state keys and points as
// text.
CBuffer buffer(const std::string& hex)
{
    std::vector<unsigned char> bytes = fromHex(hex);
    return CBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

// The byte pointer is taken from a local copy because the argument is const.
std::string hexOf(const CBuffer& value)
{
    CBuffer copy(value);
    return toHex(std::vector<unsigned char>(copy.GetLPBYTE(), copy.GetLPBYTE() + copy.GetLength()));
}

// The profile with its directory rewrites recorded instead of sent.
class CRecordingProfile : public CSorvanV3PersonalisationDesc
{
public:
    using CSorvanV3PersonalisationDesc::CSorvanV3PersonalisationDesc;
    // Reports success without touching the card, so sent() holds no directory writes. The recorded
    // flag is true for a written entry and false for a removed one.
    unsigned int UpdateP15ObjectFileDesc(CCryptoObject*, bool write) override
    {
        updates.push_back(write);
        return 0;
    }
    std::vector<bool> updates;
};

class SorvanV3KeyTest : public ::testing::Test
{
protected:
    // The card is declared before the profile, so its module exists when the profile takes its
    // address. The fixture keeps the plain pointer to read the updates and never deletes it.
    SorvanV3KeyTest() : profile(new CRecordingProfile(&card.module)) { card.module.setPersoDesc(profile); }

    // The data of the commands with that instruction, in order.
    std::vector<std::string> sentWith(const std::string& header)
    {
        // The argument is a prefix that starts with the class byte, so 10DB3FFF picks the chained
        // pieces and 00DB the closing or single commands.
        std::vector<std::string> out;
        for (const std::string& command : card.sent())
            if (command.compare(0, header.size(), header) == 0)
                out.push_back(command);
        return out;
    }
    // A PUT KEY chain joined again.
    std::string keyTemplates()
    {
        // The comparison starts behind the class byte, so chained and closing pieces both match.
        // Dropping ten digits removes the five header bytes. Consecutive templates are joined
        // without a separator, which is why the slot template and the value template appear as one
        // string.
        std::string joined;
        for (const std::string& command : card.sent())
            if (command.compare(2, 6, "DB3FFF") == 0)
                joined += command.substr(10);
        return joined;
    }

    // A complete 1024-bit key for slot 05. Each part has its own filler byte, so a swapped field
    // shows up in the template. Prime P is one byte short of half the modulus on purpose, to show
    // the padding.
    void rsa1024(CSorvanV3RSAPrivateKey& key)
    {
        key.setSize(1024);
        key.setModulus(buffer(repeat("C1", 128)));
        key.setPublicExponent(buffer("010001"));
        key.setPrimeP(buffer(repeat("A1", 63)));
        key.setPrimeQ(buffer(repeat("A2", 64)));
        key.setExponentP(buffer(repeat("A3", 64)));
        key.setExponentQ(buffer(repeat("A4", 64)));
        key.setCoefficient(buffer(repeat("A5", 64)));
        key.setPrivate(1);
        key.initializeEFID(0x05);
    }

    CModuleOnFakeReader card;
    CRecordingProfile* profile;
};

TEST_F(SorvanV3KeyTest, RsaImportSendsTheSlotThenTheValue)
{
    CSorvanV3RSAPrivateKey key(&card.module);
    rsa1024(key);
    ASSERT_EQ(key.createObjectValue(), 0u);
    // The slot is created first, with no key material in it. Field 80 holds 08 for a 1024-bit RSA
    // key and field 83 the reference.
    const std::string slot = "A114800108830105860C008300830081008100810083";
    // The 63-byte prime gets a leading 00, so all five fields hold 64 bytes. The coefficient goes
    // in 94, before the two exponents in 95 and 96, which is not the order of the setters. Five
    // fields of 66 bytes make 330, the 014A in the value below.
    const std::string crt = "9240"
                            "00" +
                            repeat("A1", 63) + "9340" + repeat("A2", 64) + "9440" + repeat("A5", 64) +
                            "9540" + repeat("A3", 64) + "9640" + repeat("A4", 64);
    // 131 bytes for the modulus field and five for the exponent field make 136, the 88 in the
    // value below.
    const std::string pub = "818180" + repeat("C1", 128) + "8203010001";
    const std::string value = "7F4882014A" + crt + "7F498188" + pub;
    // The inner lengths add up as 5 + 330 + 4 + 136 = 475, or 01DB. With the six bytes of fields
    // 80 and 83 and the four of the A5 header, the outer length is 485, or 01E5.
    const std::string body = "800108830105A58201DB" + value;
    EXPECT_EQ(keyTemplates(), slot + "A18201E5" + body);
    // The value goes in chained pieces of 231 bytes.
    const std::vector<std::string> pieces = sentWith("10DB3FFF");
    // The value template is 489 bytes with its own header: two chained pieces of 231 and a closing
    // one of 27. The slot template fits in a single command and so adds no chained piece.
    EXPECT_EQ(pieces.size(), 2u);
}

TEST_F(SorvanV3KeyTest, EcImportUsesOneByteInnerLengths)
{
    CSorvanV3ECPrivateKey key(&card.module);
    // The object identifier of secp384r1. Its scalars take 48 bytes and its uncompressed points
    // 97, which are the 30 and 61 in the template.
    key.setAsn1Params(buffer("06052B81040022"));
    key.setSize(384);
    const std::string d = repeat("D1", 48);
    const std::string q = "04" + repeat("E1", 96);
    key.getAttributes().setBuffer(CKA_VALUE, buffer(d));
    // The attribute holds the point inside a DER OCTET STRING, here 04 61. The card gets the bare
    // point, so the import has to strip this wrapper.
    key.getAttributes().setBuffer(CKA_EC_POINT, buffer("0461" + q));
    key.setPrivate(0);
    key.initializeEFID(0x07);
    // Lengths from 128 to 255 take the 81 form. The private part is 3 + 50 bytes and the public
    // part 3 + 99, together 155 or 9B. Nine more bytes for the fields 80 and 83 and the A5 header
    // give 164 or A4.
    ASSERT_EQ(key.createObjectValue(), 0u);
    // Whatever CKA_PRIVATE says, the slot needs the user PIN.
    EXPECT_EQ(keyTemplates(), "A11480010E830107860C008300830081008100810083"
                              "A181A480010E830107A5819B"
                              "7F483292"
                              "30" +
                                  d +
                                  "7F496386"
                                  "61" +
                                  q);
}

TEST_F(SorvanV3KeyTest, IncompleteImportsSendNothing)
{
    CSorvanV3RSAPrivateKey rsa(&card.module);
    rsa1024(rsa);
    // One empty CRT part is enough to refuse the import, and the refusal comes before the slot is
    // created, so no empty slot is left on the card.
    rsa.setExponentP(CBuffer(0));
    EXPECT_EQ(rsa.createObjectValue(), static_cast<unsigned int>(CKR_TEMPLATE_INCOMPLETE));
    CSorvanV3RSAPrivateKey noModulus(&card.module);
    noModulus.setSize(1024);
    // Fills the five CRT parts through member pointers, so the modulus is the missing part that
    // causes the refusal.
    for (void (CRSAPrivateKey::*set)(const CBuffer&) :
         {&CRSAPrivateKey::setPrimeP, &CRSAPrivateKey::setPrimeQ, &CRSAPrivateKey::setExponentP,
          &CRSAPrivateKey::setExponentQ, &CRSAPrivateKey::setCoefficient})
        (noModulus.*set)(buffer(repeat("A1", 64)));
    noModulus.initializeEFID(0x05);
    EXPECT_EQ(noModulus.createObjectValue(), static_cast<unsigned int>(CKR_TEMPLATE_INCOMPLETE));

    // An EC key with a point but no CKA_VALUE. It fails with a smart card status here, where the
    // RSA keys fail with a Cryptoki one.
    CSorvanV3ECPrivateKey ec(&card.module);
    ec.setSize(256);
    ec.getAttributes().setBuffer(CKA_EC_POINT, buffer("0441"
                                                      "04" +
                                                      repeat("E1", 64)));
    ec.initializeEFID(0x06);
    EXPECT_EQ(ec.createObjectValue(), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // Has to come before the next case, which uses the same card and does send its templates.
    EXPECT_TRUE(card.sent().empty());

    // A missing public exponent is an empty 82 field.
    CSorvanV3RSAPrivateKey noExponent(&card.module);
    rsa1024(noExponent);
    noExponent.setPublicExponent(CBuffer(0));
    ASSERT_EQ(noExponent.createObjectValue(), 0u);
    // The empty field still counts its two header bytes: 131 + 2 = 133, the 85 in the public part.
    EXPECT_NE(keyTemplates().find("7F498185818180" + repeat("C1", 128) + "8200"), std::string::npos);
}

TEST_F(SorvanV3KeyTest, AValueTheCardRefusesDeletesTheSlot)
{
    CSorvanV3RSAPrivateKey key(&card.module);
    rsa1024(key);
    // Answers are used up in the order of the commands, so the queue has to follow the import step
    // by step. The refusal falls on the second of three pieces, and the deletion that follows gets
    // the reader's default answer.
    card.reader.queueResponse(answer(0x9000)); // SELECT MF
    card.reader.queueResponse(answer(0x9000)); // SELECT 5015
    card.reader.queueResponse(answer(0x9000)); // the slot
    card.reader.queueResponse(answer(0x9000)); // first piece
    card.reader.queueResponse(answer(0x6A80)); // second piece
    // The caller sees why the value was refused, not the outcome of the deletion that cleaned up
    // after it.
    EXPECT_EQ(key.createObjectValue(), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    const std::vector<std::string> sent = card.sent();
    ASSERT_FALSE(sent.empty());
    // The last command deletes slot 05, so the slot created a moment earlier does not stay behind
    // without a value.
    EXPECT_EQ(sent.back(), "00DB3FFF08A10680010883010"
                           "5");
    // The directory is rewritten once, to remove the entry. No entry is written for the failed
    // key.
    EXPECT_EQ(profile->updates, std::vector<bool>{false});
}

TEST_F(SorvanV3KeyTest, RemovalSkipsTheCardOutsideTheKeySlots)
{
    // The references on either side of the range 01 to 1F. Such a key has no slot to delete, yet
    // its removal must still succeed.
    for (unsigned int reference : {0x00u, 0x20u})
    {
        CSorvanV3ECPrivateKey key(&card.module);
        key.setSize(256);
        key.initializeEFID(reference);
        EXPECT_EQ(key.removeObject(), 0u);
    }
    // Looks at PUT KEY commands alone, so other commands of the removal would not disturb the
    // check.
    EXPECT_TRUE(sentWith("00DB").empty());
    CSorvanV3ECPrivateKey key(&card.module);
    key.setSize(256);
    key.initializeEFID(0x1F);
    EXPECT_EQ(key.removeObject(), 0u);
    EXPECT_EQ(sentWith("00DB"), std::vector<std::string>{"00DB3FFF08A10680010D83011F"});
    // All three removals reach the directory, including the two that sent no deletion.
    EXPECT_EQ(profile->updates, (std::vector<bool>{false, false, false}));
}

TEST_F(SorvanV3KeyTest, GenerationTemplatesAndTheirAnswers)
{
    CSorvanV3ECPrivateKey ec(&card.module);
    // The object identifier of prime256v1. No size is set in this test: instantiateKey has to find
    // it from the parameters, and the 0D in field 80 below depends on it.
    ec.setAsn1Params(buffer("06082A8648CE3D030107"));
    ASSERT_TRUE(ec.instantiateKey());
    ec.initializeEFID(0x02);
    const std::string point = "04" + velkatest::countingHex(64);
    card.reader.queueResponse(answer(0x9000, "7F494386"
                                             "41" +
                                                 point));
    ASSERT_EQ(ec.generate(), 0u);
    // AC holds six bytes, the key type in field 80 and the slot in field 83. With its own header
    // that makes the Lc of 08. The last 00 asks for the answer.
    EXPECT_EQ(sentWith("0047"), std::vector<std::string>{"00470000"
                                                         "08"
                                                         "AC0680010D830102"
                                                         "00"});
    CAttribute* attribute = ec.getAttribute(CKA_EC_POINT);
    ASSERT_NE(attribute, nullptr);
    CBuffer value(0);
    attribute->asBuffer(value);
    // The card returns the bare point, and the attribute stores it wrapped as an OCTET STRING of
    // 65 bytes. An import takes the same form and removes the wrapper again.
    EXPECT_EQ(hexOf(value), "0441" + point);

    CSorvanV3RSAPrivateKey rsa(&card.module);
    rsa.setSize(2048);
    rsa.setPublicExponent(buffer("010001"));
    rsa.initializeEFID(0x03);
    card.reader.queueResponse(answer(0x9000, "7F4982010981820100" + repeat("C3", 256) + "8203010001"));
    ASSERT_EQ(rsa.generate(), 0u);
    // Index 1, because the EC generation before it used the same card. An RSA template also
    // carries the public exponent in field 81: 3 + 3 + 5 bytes make the 0B, and two more the Lc of
    // 0D.
    EXPECT_EQ(sentWith("0047")[1], "00470000"
                                   "0D"
                                   "AC0B80010C830103810301000100");
    CBuffer modulus(0);
    rsa.getModulus(modulus);
    // The modulus from the answer is now in the key, and the identifier below is computed from it.
    EXPECT_EQ(hexOf(modulus), repeat("C3", 256));

    // Both identifiers: the application's AID, 01 and the reference, or
    // the SHA-1 of the modulus.
    CBuffer id(0);
    ec.manageGetId(id);
    EXPECT_EQ(hexOf(id), "5015"
                         "01"
                         "02");
    rsa.manageGetId(id);
    std::vector<unsigned char> sha(20);
    unsigned int length = 0;
    const std::vector<unsigned char> n = fromHex(repeat("C3", 256));
    // The expected hash is computed here over the bare 256 modulus bytes, without a leading 00 or
    // any DER around them.
    EVP_Digest(n.data(), n.size(), sha.data(), &length, EVP_sha1(), nullptr);
    EXPECT_EQ(hexOf(id), toHex(sha));
}

TEST_F(SorvanV3KeyTest, RsaMechanismsChooseTheirCommands)
{
    CSorvanV3RSAPrivateKey key(&card.module);
    key.setSize(1024);
    // 128 bytes with the top bit set, so this is a full 1024-bit number and larger than the
    // 0101... block signed below, as raw RSA requires.
    key.setModulus(buffer("C1" + repeat("00", 127)));
    key.setPublicExponent(buffer("010001"));
    key.initializeEFID(0x04);
    std::vector<unsigned char> signature(128);
    unsigned int length = 128;

    // One answer for the command that sets the environment and one for the signature itself, in
    // that order.
    card.reader.queueResponse(answer(0x9000));
    card.reader.queueResponse(answer(0x9000, repeat("5A", 128)));
    ASSERT_EQ(key.signInit(_MECHANISM_PARAM{CKM_RSA_PKCS, 0, nullptr}), 0u);
    std::vector<unsigned char> data = fromHex("0102030405");
    ASSERT_EQ(key.signFinal(data.data(), 5, signature.data(), &length, 0), 0u);
    // The environment names algorithm 11 and key 04. The five bytes then go to the card exactly as
    // given, with no padding added by the module.
    EXPECT_EQ(card.sent(), (std::vector<std::string>{"002241B606800111830104", "002A9E9A05"
                                                                               "0102030405"
                                                                               "00"}));

    // A second reader, so that its command list starts with the environment of the raw mechanism.
    CModuleOnFakeReader other;
    CSorvanV3RSAPrivateKey raw(&other.module);
    raw.setSize(1024);
    raw.setModulus(buffer("C1" + repeat("00", 127)));
    raw.setPublicExponent(buffer("010001"));
    raw.initializeEFID(0x04);
    other.reader.queueResponse(answer(0x9000));
    other.reader.queueResponse(answer(0x9000, repeat("5A", 128)));
    ASSERT_EQ(raw.signInit(_MECHANISM_PARAM{CKM_RSA_X_509, 0, nullptr}), 0u);
    std::vector<unsigned char> block(128, 0x01);
    length = 128;
    ASSERT_EQ(raw.signFinal(block.data(), 128, signature.data(), &length, 0), 0u);
    ASSERT_EQ(other.sent().size(), 2u);
    // A raw signature runs as a decipher operation: the environment goes into B8 instead of B6
    // with algorithm 12, and the command that follows is 2A 80 86.
    EXPECT_EQ(other.sent()[0], "002241B806800112830104");
    // The Lc of 80 is exactly the 128-byte block, so no padding indicator byte goes in front of
    // it.
    EXPECT_EQ(other.sent()[1].substr(0, 10), "002A808680");

    // OAEP deciphers on the card without its parameters.
    CModuleOnFakeReader oaep;
    CSorvanV3RSAPrivateKey decipher(&oaep.module);
    decipher.setSize(1024);
    decipher.setModulus(buffer("C1" + repeat("00", 127)));
    decipher.initializeEFID(0x04);
    CK_RSA_PKCS_OAEP_PARAMS parameters = {CKM_SHA_1, CKG_MGF1_SHA1, 1, nullptr, 0};
    oaep.reader.queueResponse(answer(0x9000));
    oaep.reader.queueResponse(answer(0x9000, "CAFE"));
    ASSERT_EQ(decipher.decryptInit(_MECHANISM_PARAM{CKM_RSA_PKCS_OAEP, sizeof(parameters),
                                                    reinterpret_cast<unsigned char*>(&parameters)}),
              0u);
    std::vector<unsigned char> plain(128);
    length = 128;
    ASSERT_EQ(decipher.decryptFinal(block.data(), 128, plain.data(), &length), 0u);
    // Same B8 template as the raw signature, but with algorithm 13. The hash and mask choices from
    // the parameters do not appear in it.
    EXPECT_EQ(oaep.sent()[0], "002241B806800113830104");
    // The length goes in as the room in the buffer, 128, and comes back as the two bytes the card
    // returned.
    EXPECT_EQ(toHex(std::vector<unsigned char>(plain.begin(), plain.begin() + length)), "CAFE");
}

TEST_F(SorvanV3KeyTest, EcdsaAnswersBecomeRAndSOrAreRefused)
{
    const std::string r = repeat("11", 32);
    const std::string s = repeat("22", 32);
    struct Row
    {
        std::string answer;
        unsigned int status;
        std::string rs;
    };
    // The wanted result is R and S at 32 bytes each, while DER integers vary in length. A value
    // with its top bit set carries an extra 00, which is dropped: 33 bytes become 32. A 31-byte
    // value gets a 00 in front. In the fourth row the extra byte is 01, part of the number, so it
    // cannot be dropped and the answer is refused.
    const Row rows[] = {
        {"3044"
         "0220" +
             r + "0220" + s,
         0, r + s},
        {"3045"
         "022100"
         "F1" +
             repeat("11", 31) + "0220" + s,
         0, "F1" + repeat("11", 31) + s},
        {"3043"
         "021F" +
             repeat("11", 31) + "0220" + s,
         0, "00" + repeat("11", 31) + s},
        // An INTEGER longer than the curve, a third element, an OCTET STRING, no SEQUENCE.
        {"3045"
         "0221"
         "01" +
             r + "0220" + s,
         SCARD_F_INTERNAL_ERROR, ""},
        {"3047"
         "0220" +
             r + "0220" + s + "020101",
         SCARD_F_INTERNAL_ERROR, ""},
        {"3044"
         "0420" +
             r + "0220" + s,
         SCARD_F_INTERNAL_ERROR, ""},
        {"0220" + r, SCARD_F_INTERNAL_ERROR, ""},
    };
    for (const Row& row : rows)
    {
        CModuleOnFakeReader card;
        CSorvanV3ECPrivateKey key(&card.module);
        key.setAsn1Params(buffer("06082A8648CE3D030107"));
        ASSERT_TRUE(key.instantiateKey());
        key.initializeEFID(0x02);
        // The environment is accepted in every row, so the outcome depends on the signature answer
        // alone.
        card.reader.queueResponse(answer(0x9000));
        card.reader.queueResponse(answer(0x9000, row.answer));
        // A hash longer than the key: its leftmost 32 bytes go.
        std::vector<unsigned char> hash = fromHex(velkatest::countingHex(48));
        // The filler shows whether the output was touched: a refused answer must leave all 64
        // bytes at EE.
        std::vector<unsigned char> signature(64, 0xEE);
        unsigned int length = 64;
        ASSERT_EQ(key.signInit(_MECHANISM_PARAM{CKM_ECDSA, 0, nullptr}), 0u);
        EXPECT_EQ(key.signFinal(hash.data(), 48, signature.data(), &length, 0), row.status) << row.answer;
        // Both commands go out even in the refused rows, because the answer can be judged only
        // after the card has signed.
        ASSERT_EQ(card.sent().size(), 2u);
        EXPECT_EQ(card.sent()[0], "002241B606800116830102");
        // The Lc of 20 is 32 bytes: the first 32 of the 48 hash bytes, so the cut falls on the
        // right.
        EXPECT_EQ(card.sent()[1], "002A9E9A20" + velkatest::countingHex(32) + "00");
        if (row.status == 0)
            EXPECT_EQ(toHex(signature), row.rs) << row.answer;
        else
            EXPECT_EQ(signature, std::vector<unsigned char>(64, 0xEE)) << row.answer;
    }

    // Mechanisms are checked before any command goes. SHA-224 is no valid choice for this key, and
    // a parameter for ECDSA with SHA-256 gets a status of its own.
    CModuleOnFakeReader card;
    CSorvanV3ECPrivateKey key(&card.module);
    key.setSize(256);
    EXPECT_EQ(key._signBlockInit(_MECHANISM_PARAM{CKM_ECDSA_SHA224, 0, nullptr}),
              static_cast<unsigned int>(CKR_MECHANISM_INVALID));
    unsigned char parameter = 0;
    EXPECT_EQ(key._signBlockInit(_MECHANISM_PARAM{CKM_ECDSA_SHA256, 1, &parameter}),
              static_cast<unsigned int>(CKR_MECHANISM_PARAM_INVALID));
}

TEST_F(SorvanV3KeyTest, PublicKeysLiveInTheirDirectoryEntryOnly)
{
    CSorvanV3RSAPublicKey rsa(&card.module);
    CBuffer modulus = buffer(repeat("C3", 256));
    CBuffer exponent = buffer("010001");
    rsa.setModulus(modulus);
    rsa.setPublicExponent(exponent);
    // The low byte is the key number and survives. The high byte is replaced by the kind of
    // object, so 0205 becomes 3305. The PKCS#15 reference is the same number with the top bit set,
    // 05 to 85.
    rsa.initializeEFID(0x0205);
    EXPECT_EQ(rsa.getEFID(), 0x3305u);
    EXPECT_EQ(rsa.manageP15KeyRef(), 0x85u);
    // A private key with the same modulus must get the same identifier, since that is what ties
    // the two halves of a pair together.
    CSorvanV3RSAPrivateKey privateKey(&card.module);
    privateKey.setModulus(buffer(repeat("C3", 256)));
    privateKey.initializeEFID(0x05);
    CBuffer publicId(0);
    CBuffer privateId(0);
    rsa.manageGetId(publicId);
    privateKey.manageGetId(privateId);
    EXPECT_EQ(publicId.GetLength(), 20);
    EXPECT_EQ(hexOf(publicId), hexOf(privateId));

    CSorvanV3ECPublicKey ec(&card.module);
    ec.initializeEFID(0x06);
    EXPECT_EQ(ec.getEFID(), 0x3706u);
    ec.manageGetId(publicId);
    // An EC identifier comes from the key number and not from the point, which this key does not
    // even have.
    EXPECT_EQ(hexOf(publicId), "5015"
                               "01"
                               "06");
    // These attributes have to be present with the value false. A caller that asks for them gets
    // an answer, not a missing attribute.
    for (unsigned int type : {CKA_ENCRYPT, CKA_VERIFY_RECOVER, CKA_WRAP, CKA_WRAP_WITH_TRUSTED})
    {
        CAttribute* attribute = ec.getAttribute(type);
        ASSERT_NE(attribute, nullptr) << type;
        CBuffer value(0);
        attribute->asBuffer(value);
        EXPECT_EQ(hexOf(value), "00") << type;
    }
    CBuffer location(0);
    ec.getLocation(location);
    EXPECT_EQ(hexOf(location), "5015");

    // Writing and removal rewrite the PuKDF entry; the key store hears nothing.
    EXPECT_EQ(rsa.createFileAttrib(), 0u);
    EXPECT_EQ(rsa.removeObject(), 0u);
    EXPECT_EQ(ec.removeObject(), 0u);
    // Writing gives true and each removal false, in the order of the three calls above.
    EXPECT_EQ(profile->updates, (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(card.sent().empty());
    // The copy comes back as a base class pointer, so the cast shows that it kept its own class.
    // The smart pointer frees it.
    std::unique_ptr<CCardObject> copy(ec.clone());
    EXPECT_NE(dynamic_cast<CSorvanV3ECPublicKey*>(copy.get()), nullptr);
}

TEST(SorvanV3KeyContainer, RsaKeysAreTheModulesAndCopiesKeepTheClass)
{
    CModuleOnFakeReader card;
    // The profile has to be set first, because the container is created through it.
    card.module.setPersoDesc(new CRecordingProfile(&card.module));
    std::unique_ptr<CKeyContainer> container(card.module.getPersoDesc()->createContainer(3, 2048));
    ASSERT_NE(dynamic_cast<CSorvanV3KeyContainer*>(container.get()), nullptr);
    // The container hands out new keys as plain pointers, which the test takes over and frees.
    std::unique_ptr<CRSAPrivateKey> key(
        static_cast<CSorvanV3KeyContainer*>(container.get())->createRSAPrivateKey());
    EXPECT_NE(dynamic_cast<CSorvanV3RSAPrivateKey*>(key.get()), nullptr);
    std::unique_ptr<CRSAPublicKey> publicKey(
        static_cast<CSorvanV3KeyContainer*>(container.get())->createRSAPublicKey());
    EXPECT_NE(dynamic_cast<CSorvanV3RSAPublicKey*>(publicKey.get()), nullptr);
    // The copy must be of the module's own class as well, or keys created from it would lose
    // theirs.
    std::unique_ptr<CKeyContainer> copy(container->clone());
    EXPECT_NE(dynamic_cast<CSorvanV3KeyContainer*>(copy.get()), nullptr);

    // Kinds: RSA keys share 0xA000 with the secret keys.
    CSorvanV3RSAPrivateKey rsa(&card.module);
    // The high byte 01 gives way to the kind A0, while the key number 05 is kept. EC private keys
    // get 36 instead.
    rsa.initializeEFID(0x0105);
    EXPECT_EQ(rsa.getEFID(), 0xA005u);
    EXPECT_EQ(rsa.manageP15KeyRef(), 0x85u);
    std::unique_ptr<CCardObject> clone(rsa.clone());
    EXPECT_NE(dynamic_cast<CSorvanV3RSAPrivateKey*>(clone.get()), nullptr);
    CSorvanV3ECPrivateKey ec(&card.module);
    ec.initializeEFID(0x05);
    EXPECT_EQ(ec.getEFID(), 0x3605u);
}

} // namespace
