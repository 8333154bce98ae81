// The PIV secret keys, key containers and pairs, data objects, the PACS
// object, credentials and the object factory, on a scripted reader.
#include <gtest/gtest.h>

#include <memory>

#include "Cryptoki/CryptokiTypes.h"
#include "Cryptoki/CryptokiVendor.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CTemplate.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVAESKey.h"
#include "PIVLibrary/PIVCardData.h"
#include "PIVLibrary/PIVCardDataFile.h"
#include "PIVLibrary/PIVCertificate.h"
#include "PIVLibrary/PIVCredential.h"
#include "PIVLibrary/PIVDESKey.h"
#include "PIVLibrary/PIVECCPrivateKey.h"
#include "PIVLibrary/PIVECCPublicKey.h"
#include "PIVLibrary/PIVKeyContainer.h"
#include "PIVLibrary/PIVKeyPair.h"
#include "PIVLibrary/PIVObjectFactory.h"
#include "PIVLibrary/PIVRSAPrivateKey.h"
#include "PIVLibrary/PIVRSAPublicKey.h"
#include "ScriptedPivReader.h"
#include "Toolbox/PcscStatus.h"
#include "module/CTestPersoDesc.h"
#include "objects/PivKeyMaterial.h"

namespace
{

using namespace pivtest;

// Runs the objects against a scripted applet whose answers are looked up by command bytes. The
// module starts out write-protected, so a test that expects an ordinary object write calls
// makeWritable first; until then such writes are refused without a command.
class PIVObjectsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The settings are loaded before the module is constructed, which is why the module is
        // held by pointer and not as a plain member.
        loadSettings("<PIV DisableSM=\"1\"/>");
        module = std::make_unique<PIVCardModule>();
        module->setReader(&reader);
    }
    void TearDown() override
    {
        // Teardown runs in reverse: the reader is detached, the module destroyed, and only then
        // are the settings reset for the tests that follow.
        module->setReader(nullptr);
        module.reset();
        loadSettings("");
    }
    // Returns the data field of each sent command with that instruction byte, in sending order, so
    // back() is the latest.
    std::vector<Bytes> sentData(unsigned char ins)
    {
        std::vector<Bytes> out;
        for (const Bytes& command : reader.withIns(ins))
            out.push_back(commandData(command));
        return out;
    }

    CPivAppletReader reader;
    std::unique_ptr<PIVCardModule> module;
};

TEST_F(PIVObjectsTest, SecretKeySizesAndRefusals)
{
    // The size in bits follows from the algorithm identifier alone, as no value is set. The value
    // size is an eighth of it, so a DES key of 192 bits takes 24 bytes and the parity bits are
    // counted.
    const struct
    {
        bool aes;
        AlgoId identifier;
        unsigned int bits;
    } rows[] = {{true, 0x0C, 256}, {true, 0x0A, 192},  {true, 0x0B, 192},  {true, 0x08, 128},
                {true, 0x09, 128}, {false, 0x03, 192}, {false, 0x00, 192}, {false, 0x01, 128}};
    for (const auto& row : rows)
    {
        std::unique_ptr<CSecretKey> key;
        if (row.aes)
        {
            auto aes = std::make_unique<PIVAESKey>(module.get());
            aes->setAlgoIdentifier(row.identifier);
            key = std::move(aes);
        }
        else
        {
            auto des = std::make_unique<PIVDESKey>(module.get());
            des->setAlgoIdentifier(row.identifier);
            key = std::move(des);
        }
        EXPECT_EQ(key->getSize(), row.bits) << row.identifier;
        EXPECT_EQ(key->getValueSize(), row.bits / 8) << row.identifier;
    }
    PIVAESKey aes(module.get());
    PIVDESKey des(module.get());
    // Without an identifier an AES key counts as 128 bits.
    EXPECT_EQ(aes.getSize(), 128u);
    EXPECT_TRUE(aes.isPrivate());
    // The casts give the list one element type, which a braced list in a range-based for loop
    // needs.
    for (CSecretKey* key : {static_cast<CSecretKey*>(&aes), static_cast<CSecretKey*>(&des)})
    {
        EXPECT_EQ(key->createObjectValue(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
        EXPECT_EQ(key->removeObject(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
        const _MECHANISM_PARAM cbc{static_cast<unsigned int>(CKM_AES_CBC), 0, nullptr};
        // Neither key encrypts or decrypts through this interface; the refusal already comes at
        // the init step.
        EXPECT_EQ(key->_encryptBlockInit(cbc), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
        EXPECT_EQ(key->_decryptBlockInit(cbc), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    }
    const _MECHANISM_PARAM mac{static_cast<unsigned int>(CKM_DES3_MAC), 0, nullptr};
    EXPECT_EQ(aes._macBlockInit(mac), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    // Only the DES key accepts the MAC init, and even then the MAC call on null data fails.
    EXPECT_EQ(des._macBlockInit(mac), 0u);
    EXPECT_EQ(des._macBlock(nullptr, 0, nullptr), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    // The two kinds differ here: AES refuses to read file attributes, while DES reports success.
    EXPECT_EQ(aes.readFileAttrib(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
    EXPECT_EQ(des.readFileAttrib(), 0u);
    EXPECT_TRUE(reader.withIns(0xDB).empty());
}

TEST_F(PIVObjectsTest, SecretKeyValueWrites)
{
    PIVAESKey aes(module.get());
    aes.setEFID(0x9B);
    // Set to the 256-bit identifier on purpose, while the value has only 16 bytes: updateValue
    // must derive the identifier from the value's length and replace 0C by 08.
    aes.setAlgoIdentifier(0x0C);
    pivtest::set(aes, CKA_VALUE, Bytes(16, 0xA5));
    // Write-protected (NPIVP): nothing sent, the identifier set all the same.
    EXPECT_EQ(aes.updateValue(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
    EXPECT_TRUE(reader.withIns(0xDB).empty());
    EXPECT_EQ(aes.getAlgoIdentifier(), 0x08u);

    makeWritable(*module);
    EXPECT_EQ(aes.updateValue(), 0u);
    // The tag list names the key reference 9B and the algorithm 08 together; the value follows
    // under 53 with length 0x10 for 16 bytes.
    EXPECT_EQ(sentData(0xDB).back(), cat({fromHex("5C 02 9B 08 53 10"), Bytes(16, 0xA5)}));

    PIVDESKey des(module.get());
    des.setEFID(0x9B);
    pivtest::set(des, CKA_VALUE, Bytes(24, 0x3C));
    EXPECT_EQ(des.updateValue(), 0u);
    // No identifier was set on the DES key, so the 01 comes from the update itself. 0x18 is the
    // length of the 24 bytes.
    EXPECT_EQ(sentData(0xDB).back(), cat({fromHex("5C 02 9B 01 53 18"), Bytes(24, 0x3C)}));
}

TEST_F(PIVObjectsTest, PrivateKeyConditions)
{
    // A new private key has the condition 0x02 on both interfaces, which does not count as
    // specific.
    PIVRSAPrivateKey fresh(module.get());
    EXPECT_EQ(fresh.getContactAc(), 0x02);
    EXPECT_EQ(fresh.getContactlessAc(), 0x02);
    EXPECT_FALSE(fresh.isSpecificAc());
    PIVECCPrivateKey key(module.get());
    key.setAc(0x05, 0x01);
    EXPECT_TRUE(key.isSpecificAc()) << "contact reader: condition 5";
    // The condition set on the key stays with the key; the module's own value is not changed by
    // it.
    EXPECT_EQ(module->getKeyAccessCondition(), 0x00);
    // The pair accepts a missing public key and takes its answer on the access condition from the
    // private one.
    PIVKeyPair pair(module.get(), static_cast<CECCPrivateKey*>(&key), nullptr);
    EXPECT_TRUE(pair.isSpecificAc());
    // Reading a pair succeeds on this reader and marks it as read.
    EXPECT_EQ(pair.readObject(), 0u);
    EXPECT_TRUE(pair.isRead());
}

TEST_F(PIVObjectsTest, ContainerPairs)
{
    PIVKeyContainer container(module.get(), 0x0101, 0xFFFFFFFF);
    // The first argument is the Windows key specification and chooses the slot: 1 is RSA key
    // exchange. No keys are passed, so the container makes the private and the public key itself
    // and gives both the size.
    CKeyPair* exchange = container.createKeyPair(1, 2048);
    ASSERT_NE(exchange, nullptr);
    EXPECT_EQ(container.getExchangeKey(), exchange);
    EXPECT_NE(dynamic_cast<PIVKeyPair*>(exchange), nullptr);
    EXPECT_NE(dynamic_cast<PIVRSAPrivateKey*>(exchange->getPrivateKey()), nullptr);
    EXPECT_NE(dynamic_cast<PIVRSAPublicKey*>(exchange->getPublicKey()), nullptr);
    EXPECT_EQ(exchange->getSize(), 2048u);
    EXPECT_EQ(container.getSignatureKey(), nullptr);
    // The keys the container made for the pair are deleted by the test; the pair itself stays in
    // the container and is still compared below.
    delete exchange->getPrivateKey();
    delete exchange->getPublicKey();
    // Key specification 3, an ECDSA P-256 key, gives no pair when no keys are passed. The size is
    // stored all the same, and the exchange slot keeps its pair.
    EXPECT_EQ(container.createKeyPair(3, 256), nullptr);
    EXPECT_EQ(container.getKeySize(), 256u);
    EXPECT_EQ(container.getExchangeKey(), exchange) << "pairs unchanged";

    // These keys belong to the test and live on its stack, so nothing is deleted for them. Both
    // pairs below share them.
    PIVECCPrivateKey ecPrivate(module.get());
    PIVECCPublicKey ecPublic(module.get());
    // 7 is ECDH on P-384 and replaces the pair in the exchange slot; 4 is ECDSA on P-384 and fills
    // the signature slot.
    CKeyPair* ecdh = container.createKeyPair(7, 384, &ecPublic, static_cast<CECCPrivateKey*>(&ecPrivate));
    EXPECT_EQ(container.getExchangeKey(), ecdh);
    CKeyPair* ecdsa = container.createKeyPair(4, 384, &ecPublic, static_cast<CECCPrivateKey*>(&ecPrivate));
    EXPECT_EQ(container.getSignatureKey(), ecdsa);

    // Only a signature private key, on an empty container.
    PIVKeyContainer empty(module.get(), 0x0100, 0xFFFFFFFF);
    PIVRSAPrivateKey signing(module.get());
    // The size is set before assignKeys, because the public key made to complete the pair takes
    // its size from the private one.
    signing.setSize(2048);
    empty.assignKeys(nullptr, &signing, nullptr, nullptr);
    ASSERT_NE(empty.getSignatureKey(), nullptr);
    EXPECT_EQ(empty.getExchangeKey(), nullptr);
    CPublicKey* made = empty.getSignatureKey()->getPublicKey();
    EXPECT_NE(dynamic_cast<PIVRSAPublicKey*>(made), nullptr);
    EXPECT_EQ(made->getSize(), 2048u);
    // 0x2400 is CALG_RSA_SIGN, the Windows identifier of an RSA signature key.
    EXPECT_EQ(empty.getSignatureKey()->getAlgID(), 0x2400u);
    // The public key was made during assignKeys and is released here; the private key is a local
    // of the test.
    delete made;

    // 70 has length 6: the name element 72 02 41 42 takes four bytes and the empty 71 00 two. The
    // container keeps the name as hexadecimal text, so 41 42 gives "4142", whereas a certificate
    // turns its name bytes into characters.
    const Bytes record = fromHex("70 06 72 02 41 42 71 00");
    EXPECT_EQ(empty.setInfo(CBuffer(record.data(), static_cast<int>(record.size()))), 0u);
    EXPECT_EQ(std::string(static_cast<const char*>(empty.getName())), "4142");
}

TEST_F(PIVObjectsTest, DataObjectAnswersAndWrites)
{
    // Each answer loses its header, whether the length takes one, two or three bytes: 81 80 is 128
    // and 82 01 00 is 256. The tag 7E is unwrapped like 53. An empty 53 00 is the exception and
    // comes back whole.
    const struct
    {
        Bytes answer;
        Bytes value;
    } reads[] = {
        {fromHex("53 03 01 02 03"), fromHex("01 02 03")},
        {cat({fromHex("53 81 80"), Bytes(128, 0x11)}), Bytes(128, 0x11)},
        {cat({fromHex("53 82 01 00"), Bytes(256, 0x22)}), Bytes(256, 0x22)},
        {cat({fromHex("7E 12"), Bytes(18, 0x33)}), Bytes(18, 0x33)},
        {fromHex("53 00"), fromHex("53 00")},
    };
    for (const auto& row : reads)
    {
        CBuffer value(0);
        PIVCardData::valueOfAnswer(CBuffer(row.answer.data(), static_cast<int>(row.answer.size())), value);
        EXPECT_EQ(Bytes(value.GetLPBYTE(), value.GetLPBYTE() + value.GetLength()), row.value);
    }
    // The field is usually a tag list, 5C with the tag's bytes, followed by the value under 53:
    // 200 bytes take 81 C8 and 300 take 82 01 2C. The tags 3FF2 and 3FF1 write a single zero byte
    // whatever the value, and 7E goes out under its own tag with no list.
    const struct
    {
        unsigned int tag;
        Bytes value;
        Bytes field;
    } writes[] = {
        {0x5FC102, Bytes(200, 0x44), cat({fromHex("5C 03 5F C1 02 53 81 C8"), Bytes(200, 0x44)})},
        {0x5FC102, Bytes(300, 0x44), cat({fromHex("5C 03 5F C1 02 53 82 01 2C"), Bytes(300, 0x44)})},
        {0x3FF2, Bytes(5, 0x01), fromHex("5C 02 3F F2 53 01 00")},
        {0x3FF1, {}, fromHex("5C 02 3F F1 53 01 00")},
        {0x7E, fromHex("4F 01 AA"), fromHex("7E 03 4F 01 AA")},
        {0x1A, fromHex("01"), fromHex("5C 01 1A 53 01 01")},
    };
    for (const auto& row : writes)
    {
        CBuffer field(0);
        PIVCardData::buildPutData(
            row.tag,
            CBuffer(const_cast<unsigned char*>(row.value.data()), static_cast<int>(row.value.size())), field);
        EXPECT_EQ(Bytes(field.GetLPBYTE(), field.GetLPBYTE() + field.GetLength()), row.field) << row.tag;
    }

    // The CHUID by its container identifier, through the module's read.
    reader.answers[fromHex("00 CB 3F FF 05 5C 03 5F C1 02")] = fromHex("53 03 01 02 03 90 00");
    PIVCardData chuid(module.get());
    // 0x3000 is not a tag but the container identifier; getTag translates it to 5FC102, the tag
    // that the scripted read expects.
    chuid.setEFID(0x3000);
    EXPECT_EQ(chuid.getTag(), 0x5FC102u);
    ASSERT_EQ(chuid.readObjectValue(), 0u);
    CBuffer value(0);
    chuid.getObjectValue(value);
    EXPECT_EQ(Bytes(value.GetLPBYTE(), value.GetLPBYTE() + value.GetLength()), fromHex("01 02 03"));
    EXPECT_EQ(chuid.createObjectValue(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
    EXPECT_EQ(chuid.removeObject(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
    EXPECT_EQ(chuid.updateValue(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
    makeWritable(*module);
    // Cleared so that the empty list below speaks only for removeObject.
    reader.sent.clear();
    // On a writable card, removing a data object reports success but sends nothing.
    EXPECT_EQ(chuid.removeObject(), 0u);
    EXPECT_TRUE(reader.sent.empty());
    EXPECT_EQ(chuid.updateValue(), 0u);
    // Writes back the value read earlier, wrapped again in 53.
    EXPECT_EQ(sentData(0xDB).back(), fromHex("5C 03 5F C1 02 53 03 01 02 03"));
}

TEST_F(PIVObjectsTest, PacsObjectUsesShortFile)
{
    // In 85 the high bit marks a short file identifier and the low bits hold 05, the EFID set
    // below; the second parameter is offset 0. This object uses READ BINARY and UPDATE BINARY
    // instead of the PIV data object commands.
    reader.answers[fromHex("00 B0 85 00")] = fromHex("0A 0B 90 00");
    reader.answers[fromHex("00 D6 85 00")] = fromHex("90 00");
    PIVCardDataFile pacs(module.get());
    pacs.setEFID(0x05);
    ASSERT_EQ(pacs.readObjectValue(), 0u);
    CBuffer value(0);
    pacs.getObjectValue(value);
    EXPECT_EQ(Bytes(value.GetLPBYTE(), value.GetLPBYTE() + value.GetLength()), fromHex("0A 0B"));
    EXPECT_EQ(pacs.updateValue(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
    makeWritable(*module);
    EXPECT_EQ(pacs.updateValue(), 0u);
    // The two bytes read before are written back, without the status word 90 00.
    EXPECT_EQ(reader.withIns(0xD6).back(), fromHex("00 D6 85 00 02 0A 0B"));
}

TEST_F(PIVObjectsTest, CredentialWrites)
{
    // A new credential has type 0, which the second half of this test uses as a PIN. Biometric
    // type 8 and subtype 9 are defaults that reappear in the template written below.
    PIVCredential biometric(module.get());
    EXPECT_EQ(biometric.getCredentialType(), 0u);
    EXPECT_EQ(biometric.getBiometricType(), 8u);
    EXPECT_EQ(biometric.getBiometricSubType(), 9u);
    EXPECT_EQ(biometric.getImpressionType(), 0u);
    biometric.setCredentialType(1);
    const Bytes templ(100, 0x6E);
    biometric.setObjectValue(CBuffer(templ.data(), 100));
    // This write goes through although makeWritable was not called, unlike the other objects'
    // updates.
    EXPECT_EQ(biometric.updateValue(), 0u);
    // The inner element is 81 81 64, three bytes of header for 100 bytes of template; with the 5
    // bytes of 95 that makes 108, the 6C of the outer length. The 08 09 00 in 95 are the biometric
    // type, subtype and impression type.
    EXPECT_EQ(sentData(0xDB).back(),
              cat({fromHex("7F 2E 81 6C 81 81 64"), Bytes(100, 0x6E), fromHex("95 03 08 09 00")}));
    CBuffer left(0);
    biometric.getObjectValue(left);
    // The template is removed from memory once it is written, so a second update would need it set
    // again.
    EXPECT_EQ(left.GetLength(), 0);

    // A PIN: CHANGE REFERENCE DATA of the key reference; the value is
    // cleared even when the card refuses it.
    reader.answers[fromHex("00 24 00 80")] = fromHex("63 C2");
    PIVCredential pin(module.get());
    pin.setEFID(0x80);
    // The old PIN and the new one follow each other, each padded with FF to 8 bytes, which gives
    // the length 0x10. The EFID 0x80 becomes the key reference in the command.
    const Bytes value = fromHex("31 32 33 34 35 36 FF FF 39 38 37 36 35 34 FF FF");
    pin.setObjectValue(CBuffer(const_cast<unsigned char*>(value.data()), static_cast<int>(value.size())));
    EXPECT_NE(pin.updateValue(), 0u);
    EXPECT_EQ(reader.withIns(0x24).back(), cat({fromHex("00 24 00 80 10"), value}));
    pin.getObjectValue(left);
    EXPECT_EQ(left.GetLength(), 0);
    EXPECT_EQ(pin.removeObject(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));

    // A template too long for the one-byte length is refused, not cut.
    const Bytes tooLong(248, 0x6E);
    biometric.setObjectValue(CBuffer(tooLong.data(), 248));
    reader.sent.clear();
    EXPECT_EQ(biometric.updateValue(), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_TRUE(reader.sent.empty());
}

// The attribute points at the caller's variable, so the value comes in by reference and must live
// as long as the template is used.
CK_ATTRIBUTE ulongAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG& value)
{
    return CK_ATTRIBUTE{type, &value, sizeof(value)};
}

TEST_F(PIVObjectsTest, FactoryTemplates)
{
    PIVObjectFactory& factory = *static_cast<PIVObjectFactory*>(module->getObjectFactory());
    enum Kind
    {
        NONE,
        RSA_PUBLIC,
        EC_PUBLIC,
        RSA_PRIVATE,
        EC_PRIVATE,
        CREDENTIAL,
        SOFTWARE_KEY,
        CERTIFICATE,
    };
    // The class, key or certificate type and CKA_TOKEN together decide what is made. A missing
    // CKA_TOKEN is treated as a card object, while an explicit false gives a key that is not a PIV
    // one. Data objects, secret keys and DSA keys get nothing from this path.
    const struct
    {
        const char* name;
        CK_ULONG objectClass;
        CK_ATTRIBUTE_TYPE typeAttribute;
        CK_ULONG type;
        int token; // -1 absent
        Kind kind;
    } rows[] = {
        {"rsa public", CKO_PUBLIC_KEY, CKA_KEY_TYPE, CKK_RSA, 1, RSA_PUBLIC},
        {"ec public", CKO_PUBLIC_KEY, CKA_KEY_TYPE, CKK_EC, 1, EC_PUBLIC},
        {"rsa private", CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_RSA, 1, RSA_PRIVATE},
        {"ec private, no CKA_TOKEN", CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_EC, -1, EC_PRIVATE},
        {"credential", CKO_CREDENTIAL, 0, 0, 1, CREDENTIAL},
        {"session private key", CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_RSA, 0, SOFTWARE_KEY},
        {"data", CKO_DATA, 0, 0, 1, NONE},
        {"secret key", CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_AES, 1, NONE},
        {"dsa private", CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_DSA, 1, NONE},
        {"x.509 certificate", CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_X_509, 1, CERTIFICATE},
        {"wtls certificate", CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_WTLS, 1, NONE},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Copies of the row's values, because template attributes hold non-const pointers. They
        // stay in scope until getInstance has read them.
        CK_ULONG objectClass = row.objectClass;
        CK_ULONG type = row.type;
        CK_BBOOL token = row.token == 1 ? CK_TRUE : CK_FALSE;
        std::vector<CK_ATTRIBUTE> attributes{ulongAttribute(CKA_CLASS, objectClass)};
        if (row.typeAttribute != 0)
            attributes.push_back(ulongAttribute(row.typeAttribute, type));
        if (row.token >= 0)
            attributes.push_back(CK_ATTRIBUTE{CKA_TOKEN, &token, sizeof(token)});
        CryptokiTemplate values{attributes.data(), static_cast<unsigned int>(attributes.size())};
        // The caller owns the result, and a null pointer is fine here for the rows that expect
        // nothing.
        std::unique_ptr<CCardObject> object(factory.getInstance(values, module.get()));
        switch (row.kind)
        {
        case NONE:
            EXPECT_EQ(object, nullptr);
            break;
        case RSA_PUBLIC:
            EXPECT_NE(dynamic_cast<PIVRSAPublicKey*>(object.get()), nullptr);
            break;
        case EC_PUBLIC:
            EXPECT_NE(dynamic_cast<PIVECCPublicKey*>(object.get()), nullptr);
            break;
        case RSA_PRIVATE:
            EXPECT_NE(dynamic_cast<PIVRSAPrivateKey*>(object.get()), nullptr);
            break;
        case EC_PRIVATE:
            EXPECT_NE(dynamic_cast<PIVECCPrivateKey*>(object.get()), nullptr);
            break;
        case CREDENTIAL:
            ASSERT_NE(dynamic_cast<PIVCredential*>(object.get()), nullptr);
            // The module was passed to the factory, yet the credential comes back without one.
            EXPECT_EQ(object->getICardModule(), nullptr);
            break;
        case CERTIFICATE:
            EXPECT_NE(dynamic_cast<PIVCertificate*>(object.get()), nullptr);
            break;
        case SOFTWARE_KEY:
            ASSERT_NE(object, nullptr);
            // The object exists but is not a PIV private key, so the session key is handled apart
            // from the card's keys.
            EXPECT_EQ(dynamic_cast<PIVPrivateKey*>(object.get()), nullptr);
            break;
        }
    }
    // A template without a class gives nothing.
    CTemplate empty;
    EXPECT_EQ(factory.getInstance(empty, module.get()), nullptr);
}

TEST_F(PIVObjectsTest, FactoryRecords)
{
    PIVObjectFactory factory;
    // The first two bytes of a record are the file identifier and the last two the key size in
    // bits: 30 9C 08 00 gives 309C and 0x0800 = 2048. The attribute file is the identifier plus
    // 0x100, here 319C.
    unsigned char privateRecord[] = {0x30, 0x9C, 0x08, 0x00};
    std::unique_ptr<CCardObject> object(factory.getInstance(module.get(), privateRecord, 0));
    auto* rsa = dynamic_cast<PIVRSAPrivateKey*>(object.get());
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(rsa->getEFID(), 0x309Cu);
    EXPECT_EQ(rsa->getAttributeEFID(), 0x319Cu);
    EXPECT_TRUE(rsa->isPrivate());
    EXPECT_EQ(rsa->getSize(), 2048u);

    unsigned char publicRecord[] = {0x10, 0x9C, 0x08, 0x00};
    std::unique_ptr<CCardObject> pub(factory.getInstance(module.get(), publicRecord, 1));
    ASSERT_NE(dynamic_cast<PIVRSAPublicKey*>(pub.get()), nullptr);
    // With 1 as the last argument the identifier 109C gets 0x20000000 added; the records read with
    // 0 keep theirs as it is.
    EXPECT_EQ(pub->getEFID(), 0x2000109Cu);
    EXPECT_FALSE(dynamic_cast<CCryptoObject*>(pub.get())->isPrivate());

    // 40 as the first byte makes an elliptic curve private key, and 01 80 is 384 bits.
    unsigned char ecRecord[] = {0x40, 0x9D, 0x01, 0x80};
    std::unique_ptr<CCardObject> ec(factory.getInstance(module.get(), ecRecord, 0));
    ASSERT_NE(dynamic_cast<PIVECCPrivateKey*>(ec.get()), nullptr);
    EXPECT_EQ(ec->getSize(), 384u);

    // 50 is a first byte the factory does not know, so nothing is made.
    unsigned char unknown[] = {0x50, 0x9C, 0x08, 0x00};
    EXPECT_EQ(factory.getInstance(module.get(), unknown, 0), nullptr);
}

// A profile that makes plain certificates and writes them as told.
class CCertificateProfile : public CTestPersoDesc
{
public:
    using CTestPersoDesc::CTestPersoDesc;
    // What createObject returns: 0 stands for a successful write, any other value for the card's
    // refusal. No command is sent in either case.
    unsigned int writeResult = 0;
    CCertificate* createCertificate() override { return new CCertificate(m_cardModule); }
    unsigned int createObject(CCardObject*) override { return writeResult; }
};

// Puts the test profile in the module's protected m_persoDesc. The pointer returned by install
// lets the test change the write result while the module is using the profile.
class CProfiledPivModule : public PIVCardModule
{
public:
    CCertificateProfile* install()
    {
        auto* profile = new CCertificateProfile(this);
        m_persoDesc = profile;
        return profile;
    }
};

TEST(PIVKeyPairCertificateTest, WrittenOrDropped)
{
    CProfiledPivModule module;
    CCertificateProfile* profile = module.install();
    PIVKeyContainer container(&module, 0x0101, 0xFFFFFFFF);
    PIVRSAPrivateKey key(&module);
    // 128 bytes of modulus match the 1024 bits given to createKeyPair.
    pivtest::set(key, CKA_MODULUS, Bytes(128, 0xC1));
    PIVRSAPublicKey publicKey(&module);
    // 2 is the RSA signature specification, so the certificate must end up in the container's
    // signature slot.
    CKeyPair* pair = container.createKeyPair(2, 1024, &publicKey, static_cast<CRSAPrivateKey*>(&key));
    // The header 30 03 announces three bytes, so the certificate ends after five; the two FF bytes
    // lie beyond it and must not be taken.
    const Bytes der = fromHex("30 03 02 01 05 FF FF");

    // A certificate the card refuses is deleted (the leak check sees it) and attached nowhere.
    profile->writeResult = CKR_TOKEN_WRITE_PROTECTED;
    EXPECT_EQ(pair->setCertificate(der.data(), &container),
              static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
    EXPECT_EQ(container.getSignatureCertificate(), nullptr);
    EXPECT_EQ(module.getLogicalCardView()->getAllObject(), nullptr);

    // The same pair is used again: the refused attempt must not keep a later one from succeeding.
    profile->writeResult = 0;
    ASSERT_EQ(pair->setCertificate(der.data(), &container), 0u);
    CCertificate* written = container.getSignatureCertificate();
    ASSERT_NE(written, nullptr);
    // A certificate that was written is added to the logical card view as well as to the
    // container, and both hold the same object.
    EXPECT_EQ(module.getLogicalCardView()->getAllObject(), written);
    CBuffer value(0);
    written->getValue(value);
    EXPECT_EQ(value.GetLength(), 5) << "the length from the certificate's own header";
    EXPECT_EQ(container.getExchangeCertificate(), nullptr);
}

} // namespace
