// The Sorvan V3 object factory: the PKCS#15 reading's table, the engine's
// templates, session objects and software keys.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "CSorvanV3AESKey.h"
#include "CSorvanV3AttributeCertificate.h"
#include "CSorvanV3AuthenticationObjectPwd.h"
#include "CSorvanV3CardData.h"
#include "CSorvanV3Certificate.h"
#include "CSorvanV3DESKey.h"
#include "CSorvanV3ECPrivateKey.h"
#include "CSorvanV3ECPublicKey.h"
#include "CSorvanV3RSAPrivateKey.h"
#include "CSorvanV3RSAPublicKey.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CRC2Key.h"
#include "Objects/CRC4Key.h"
#include "Objects/CTemplate.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "SorvanV3TestSupport.h"

namespace
{

using namespace sorvantest;

// A template of integer and boolean attributes.
class CTestTemplate
{
public:
    // An attribute holds a pointer to its value, so each value gets its own allocation. The vector
    // may grow and move its unique_ptrs, but the CK_ULONG stays where it is and the pointers in
    // m_list remain good.
    CTestTemplate& integer(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
    {
        m_integers.push_back(std::make_unique<CK_ULONG>(value));
        m_list.push_back({type, m_integers.back().get(), sizeof(CK_ULONG)});
        return *this;
    }
    // The caller's pointer is kept, not a copy, so the text must outlive the template; the tests
    // pass literals. The length leaves out the terminator.
    CTestTemplate& text(CK_ATTRIBUTE_TYPE type, const char* value)
    {
        m_list.push_back({type, const_cast<char*>(value), static_cast<CK_ULONG>(std::strlen(value))});
        return *this;
    }
    // The value has the size of a CK_BBOOL, not of a CK_ULONG, so it needs a store of its own.
    CTestTemplate& boolean(CK_ATTRIBUTE_TYPE type, bool value)
    {
        m_booleans.push_back(std::make_unique<CK_BBOOL>(value ? CK_TRUE : CK_FALSE));
        m_list.push_back({type, m_booleans.back().get(), sizeof(CK_BBOOL)});
        return *this;
    }
    // The attributes handed over point into this object, so the tests keep it alive beside the
    // CTemplate. It can be called again for a second template with the same attributes.
    CTemplate make() { return CTemplate(m_list.data(), static_cast<int>(m_list.size())); }

private:
    // The two value vectors own what the entries of m_list point to. Moving the whole object keeps
    // those addresses, which lets a template be moved into a table.
    std::vector<std::unique_ptr<CK_ULONG>> m_integers;
    std::vector<std::unique_ptr<CK_BBOOL>> m_booleans;
    std::vector<CK_ATTRIBUTE> m_list;
};

// Dereferencing the object makes typeid give its actual class, not CCardObject. A null object
// gives nullptr, so "nothing was made" can be compared like a type.
const std::type_info* typeOf(CCardObject* object)
{
    return object != nullptr ? &typeid(*object) : nullptr;
}

// Asks the factory by class and kind, then by class alone, then with raw bytes. No template takes
// part here, and the answers differ in places from those for templates in the next test.
TEST(SorvanV3Factory, TheReadingTableByClassAndKind)
{
    CModuleOnFakeReader bench;
    CSorvanV3ObjectFactory factory;
    struct Case
    {
        unsigned int objectClass;
        unsigned int kind;
        // Null where the factory must make no object.
        const std::type_info* expected;
    };
    // The kind does not matter for data, as the 7 shows, and an unlisted certificate type such as
    // 9 still gives the plain certificate. Keys are stricter: DSA, RC2 and RC4 give no object. The
    // last row is a class the factory makes nothing for.
    const Case cases[] = {
        {CKO_DATA, 7, &typeid(CSorvanV3CardData)},
        {CKO_CERTIFICATE, CKC_X_509, &typeid(CSorvanV3Certificate)},
        {CKO_CERTIFICATE, CKC_X_509_ATTR_CERT, &typeid(CSorvanV3AttributeCertificate)},
        {CKO_CERTIFICATE, 9, &typeid(CSorvanV3Certificate)},
        {CKO_PRIVATE_KEY, CKK_RSA, &typeid(CSorvanV3RSAPrivateKey)},
        {CKO_PRIVATE_KEY, CKK_EC, &typeid(CSorvanV3ECPrivateKey)},
        {CKO_PRIVATE_KEY, CKK_DSA, nullptr},
        {CKO_PUBLIC_KEY, CKK_RSA, &typeid(CSorvanV3RSAPublicKey)},
        {CKO_PUBLIC_KEY, CKK_EC, &typeid(CSorvanV3ECPublicKey)},
        {CKO_PUBLIC_KEY, CKK_DSA, nullptr},
        {CKO_SECRET_KEY, CKK_DES, &typeid(CSorvanV3DESKey)},
        {CKO_SECRET_KEY, CKK_DES2, &typeid(CSorvanV3DESKey)},
        {CKO_SECRET_KEY, CKK_DES3, &typeid(CSorvanV3DESKey)},
        {CKO_SECRET_KEY, CKK_AES, &typeid(CSorvanV3AESKey)},
        {CKO_SECRET_KEY, CKK_RC4, nullptr},
        {CP15AuthenticationPwdObject::kCredentialClass, 0, &typeid(CSorvanV3AuthenticationObjectPwd)},
        {CKO_SECRET_KEY, CKK_RC2, nullptr},
        {5, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        // The test owns what the factory returns, so each object is freed at the end of its round.
        std::unique_ptr<CCardObject> object(factory.getInstance(&bench.module, c.objectClass, c.kind));
        EXPECT_EQ(typeOf(object.get()), c.expected) << c.objectClass << "/" << c.kind;
    }
    // A DES key read by its type has that type's size.
    for (const auto& [type, bits] :
         {std::pair<unsigned int, unsigned int>{CKK_DES, 64}, {CKK_DES2, 128}, {CKK_DES3, 192}})
    {
        // The sizes count the parity bits: 8, 16 and 24 bytes of key make 64, 128 and 192 bits.
        std::unique_ptr<CCardObject> key(factory.getInstance(&bench.module, CKO_SECRET_KEY, type));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->getSize(), bits) << type;
    }
    // Without a kind, private and public keys are taken as RSA and a certificate as the plain one.
    // A secret key has no such default, so the class alone gives nothing.
    const std::pair<unsigned int, const std::type_info*> byClass[] = {
        {CKO_DATA, &typeid(CSorvanV3CardData)},
        {CKO_CERTIFICATE, &typeid(CSorvanV3Certificate)},
        {CKO_PRIVATE_KEY, &typeid(CSorvanV3RSAPrivateKey)},
        {CKO_PUBLIC_KEY, &typeid(CSorvanV3RSAPublicKey)},
        {CP15AuthenticationPwdObject::kCredentialClass, &typeid(CSorvanV3AuthenticationObjectPwd)},
        {CKO_SECRET_KEY, nullptr},
    };
    for (const auto& [objectClass, expected] : byClass)
    {
        std::unique_ptr<CCardObject> object(factory.getInstance(&bench.module, objectClass));
        EXPECT_EQ(typeOf(object.get()), expected) << objectClass;
    }
    // The form that takes raw bytes makes no object of these four.
    unsigned char data[4] = {};
    EXPECT_EQ(factory.getInstance(&bench.module, data, 4), nullptr);
}

// Goes through templates that name a class and type, then through session templates, and at the
// end checks that none of it sent a command to the card.
TEST(SorvanV3Factory, TemplatesGiveCardObjectsSessionObjectsOrNothing)
{
    CModuleOnFakeReader bench;
    CSorvanV3ObjectFactory factory;
    // Gives the reference for the session templates: the same template must lead to the same class
    // through both factories.
    CObjectFactory plain;
    struct Case
    {
        const char* name;
        // Kept in the row because the CTemplate made from it points to its values.
        CTestTemplate values;
        const std::type_info* expected;
    };
    // The rows are pushed one by one because they hold unique_ptrs, and the elements of an
    // initializer list can only be copied. integer() returns a reference to an lvalue, so
    // std::move is needed to move each finished chain into its row.
    std::vector<Case> cases;
    cases.push_back({"no class", std::move(CTestTemplate().integer(CKA_KEY_TYPE, CKK_RSA)), nullptr});
    cases.push_back(
        {"data", std::move(CTestTemplate().integer(CKA_CLASS, CKO_DATA)), &typeid(CSorvanV3CardData)});
    cases.push_back(
        {"X.509",
         std::move(
             CTestTemplate().integer(CKA_CLASS, CKO_CERTIFICATE).integer(CKA_CERTIFICATE_TYPE, CKC_X_509)),
         &typeid(CSorvanV3Certificate)});
    cases.push_back({"attribute certificate",
                     std::move(CTestTemplate()
                                   .integer(CKA_CLASS, CKO_CERTIFICATE)
                                   .integer(CKA_CERTIFICATE_TYPE, CKC_X_509_ATTR_CERT)),
                     &typeid(CSorvanV3AttributeCertificate)});
    // A template must name its certificate type. Read by class alone, the same class gave a plain
    // certificate.
    cases.push_back({"certificate without type",
                     std::move(CTestTemplate().integer(CKA_CLASS, CKO_CERTIFICATE)), nullptr});
    // Type 2 is turned down here, while the reading table falls back to the plain certificate for
    // the unlisted type 9.
    cases.push_back(
        {"WTLS certificate",
         std::move(CTestTemplate().integer(CKA_CLASS, CKO_CERTIFICATE).integer(CKA_CERTIFICATE_TYPE, 2)),
         nullptr});
    // RC2 and RC4 give nothing when read by class and kind, but a template for them gives a key
    // object.
    cases.push_back(
        {"RC2", std::move(CTestTemplate().integer(CKA_CLASS, CKO_SECRET_KEY).integer(CKA_KEY_TYPE, CKK_RC2)),
         &typeid(CRC2Key)});
    cases.push_back(
        {"RC4", std::move(CTestTemplate().integer(CKA_CLASS, CKO_SECRET_KEY).integer(CKA_KEY_TYPE, CKK_RC4)),
         &typeid(CRC4Key)});
    cases.push_back(
        {"RSA private key",
         std::move(CTestTemplate().integer(CKA_CLASS, CKO_PRIVATE_KEY).integer(CKA_KEY_TYPE, CKK_RSA)),
         &typeid(CSorvanV3RSAPrivateKey)});
    cases.push_back(
        {"EC private key",
         std::move(CTestTemplate().integer(CKA_CLASS, CKO_PRIVATE_KEY).integer(CKA_KEY_TYPE, CKK_EC)),
         &typeid(CSorvanV3ECPrivateKey)});
    cases.push_back(
        {"RSA public key",
         std::move(CTestTemplate().integer(CKA_CLASS, CKO_PUBLIC_KEY).integer(CKA_KEY_TYPE, CKK_RSA)),
         &typeid(CSorvanV3RSAPublicKey)});
    cases.push_back(
        {"EC public key",
         std::move(CTestTemplate().integer(CKA_CLASS, CKO_PUBLIC_KEY).integer(CKA_KEY_TYPE, CKK_EC)),
         &typeid(CSorvanV3ECPublicKey)});
    cases.push_back(
        {"AES key",
         std::move(CTestTemplate().integer(CKA_CLASS, CKO_SECRET_KEY).integer(CKA_KEY_TYPE, CKK_AES)),
         &typeid(CSorvanV3AESKey)});
    cases.push_back(
        {"DES3 key",
         std::move(CTestTemplate().integer(CKA_CLASS, CKO_SECRET_KEY).integer(CKA_KEY_TYPE, CKK_DES3)),
         &typeid(CSorvanV3DESKey)});
    cases.push_back(
        {"generic secret",
         std::move(
             CTestTemplate().integer(CKA_CLASS, CKO_SECRET_KEY).integer(CKA_KEY_TYPE, CKK_GENERIC_SECRET)),
         nullptr});
    cases.push_back({"private key without type",
                     std::move(CTestTemplate().integer(CKA_CLASS, CKO_PRIVATE_KEY)), nullptr});
    cases.push_back(
        {"secret key without type", std::move(CTestTemplate().integer(CKA_CLASS, CKO_SECRET_KEY)), nullptr});
    // The credential class is known to the reading calls only; a template for it makes no object.
    cases.push_back(
        {"PIN", std::move(CTestTemplate().integer(CKA_CLASS, CP15AuthenticationPwdObject::kCredentialClass)),
         nullptr});
    for (Case& c : cases)
    {
        CTemplate values = c.values.make();
        std::unique_ptr<CCardObject> object(factory.instanciateObject(values, &bench.module));
        EXPECT_EQ(typeOf(object.get()), c.expected) << c.name;
    }

    // A session template: the object model's own object, whatever the class.
    for (CK_OBJECT_CLASS objectClass : {CKO_PRIVATE_KEY, CKO_CERTIFICATE, CKO_DATA})
    {
        CTestTemplate session;
        // CKA_TOKEN set to false is what marks a session object. Key type and certificate type are
        // both present, so one template serves all three classes.
        session.integer(CKA_CLASS, objectClass)
            .boolean(CKA_TOKEN, false)
            .integer(CKA_KEY_TYPE, CKK_RSA)
            .integer(CKA_CERTIFICATE_TYPE, CKC_X_509);
        CTemplate values = session.make();
        // Each factory gets a template of its own, so neither works on one that the other has
        // already used.
        CTemplate again = session.make();
        std::unique_ptr<CCardObject> object(factory.instanciateObject(values, &bench.module));
        std::unique_ptr<CCardObject> expected(plain.instanciateObject(again, &bench.module));
        // Without this check two null results would count as the same type.
        ASSERT_NE(object, nullptr) << objectClass;
        EXPECT_EQ(typeOf(object.get()), typeOf(expected.get())) << objectClass;
    }
    // Software keys are made without a word to the card.
    EXPECT_TRUE(bench.sent().empty());
}

// The label comes from the template, or from the key's type if the template has none. The size
// comes from the modulus bits for RSA and from the length of the value for DES2.
TEST(SorvanV3Factory, KeysFromATemplateTakeItsSizeAndADefaultLabel)
{
    CModuleOnFakeReader bench;
    CSorvanV3ObjectFactory factory;
    struct Case
    {
        CK_KEY_TYPE type;
        const char* label; // the template's, or none
        const char* expected;
    };
    // The third row differs from the first only in its label, which shows that the default does
    // not replace a given one.
    const Case cases[] = {
        {CKK_RSA, nullptr, "SorvanV3 rsa Private key"},
        {CKK_EC, nullptr, "SorvanV3 ecc Private key"},
        {CKK_RSA, "mine", "mine"},
    };
    // Public keys too, and a DES2 key sized by its template's value.
    {
        CTestTemplate values;
        values.integer(CKA_CLASS, CKO_PUBLIC_KEY).integer(CKA_KEY_TYPE, CKK_RSA);
        CTemplate made = values.make();
        std::unique_ptr<CCardObject> object(factory.instanciateObject(made, &bench.module));
        CBuffer label(0);
        // The label is read through CCryptoObject, so the cast is checked before it is used.
        ASSERT_NE(dynamic_cast<CCryptoObject*>(object.get()), nullptr);
        dynamic_cast<CCryptoObject*>(object.get())->getLabel(label);
        // The string is built with the buffer's own length, so it needs no terminator, and an
        // extra byte in the label would make the comparison fail.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(label.GetLPBYTE()),
                              static_cast<size_t>(label.GetLength())),
                  "SorvanV3 rsa Public key");
    }
    {
        unsigned char value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_KEY_TYPE des2 = CKK_DES2;
        // The list is written out because CTestTemplate has no call for raw bytes: text() measures
        // with strlen and would stop at a zero byte.
        CK_ATTRIBUTE list[] = {{CKA_CLASS, &secret, sizeof(secret)},
                               {CKA_KEY_TYPE, &des2, sizeof(des2)},
                               {CKA_VALUE, value, sizeof(value)}};
        CTemplate made(list, 3);
        std::unique_ptr<CCardObject> key(factory.instanciateObject(made, &bench.module));
        ASSERT_NE(dynamic_cast<CSorvanV3DESKey*>(key.get()), nullptr);
        // The value has 16 bytes, and 16 times 8 is 128 bits.
        EXPECT_EQ(key->getSize(), 128u);
    }
    for (const Case& c : cases)
    {
        CTestTemplate values;
        values.integer(CKA_CLASS, CKO_PRIVATE_KEY).integer(CKA_KEY_TYPE, c.type);
        // Only an RSA key has a modulus, so the EC row gets no size and none is checked for it
        // below.
        if (c.type == CKK_RSA)
            values.integer(CKA_MODULUS_BITS, 1536);
        if (c.label != nullptr)
            values.text(CKA_LABEL, c.label);
        CTemplate made = values.make();
        std::unique_ptr<CCardObject> object(factory.instanciateObject(made, &bench.module));
        auto* key = dynamic_cast<CCryptoObject*>(object.get());
        // The row is named by its expected label, since two of the three rows share a key type.
        ASSERT_NE(key, nullptr) << c.expected;
        CBuffer label(0);
        key->getLabel(label);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(label.GetLPBYTE()),
                              static_cast<size_t>(label.GetLength())),
                  c.expected);
        if (c.type == CKK_RSA)
        {
            // 1536 is less common than 1024 or 2048, so a built-in default would hardly match it
            // by chance.
            EXPECT_EQ(key->getSize(), 1536u) << c.expected;
        }
    }
}

} // namespace
