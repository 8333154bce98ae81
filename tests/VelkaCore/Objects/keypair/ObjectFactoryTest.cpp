/*
 * Checks that CObjectFactory turns an attribute template into an object of the matching concrete
 * class, and that CCardData keeps its size and attribute rules. The main factory test is table
 * driven: each row becomes a CTemplate, goes to the factory with a fake card module, and the
 * result is compared by exact type or expected to be null. Two further tests feed the factory a
 * raw attribute list and a template that an AES key refuses. The CCardData tests work on the
 * object directly. Where the factory returns an object, the test owns it and holds it in a
 * unique_ptr.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Objects/CAESKey.h"
#include "Objects/CCardData.h"
#include "Objects/CCertificate.h"
#include "Objects/CDESKey.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CObjectFactory.h"
#include "Objects/CRC2Key.h"
#include "Objects/CRC4Key.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "Objects/CSecretKey.h"
#include "Objects/CTemplate.h"
#include "objects/CFakeCardModule.h"

namespace
{

// Marks a row without a class. Zero could not do this, because CKO_DATA is 0 and is a real row of
// the table.
const unsigned long kNone = 0xFFFFFFFF;

struct FactoryCase
{
    unsigned long objectClass; // kNone: no CKA_CLASS
    unsigned int secondType;   // CKA_CERTIFICATE_TYPE or CKA_KEY_TYPE, 0 when absent
    // Goes into the template only when secondType is non-zero. A zero here does not mean absent,
    // since CKC_X_509 and CKK_RSA are themselves 0.
    unsigned long secondValue;
    const std::type_info* built; // null: no object
};

TEST(ObjectFactory, BuildsTheClassEachTemplateNames)
{
    // The null rows cover a missing class, a class whose type attribute is missing or names a kind
    // that is not built (CKK_DSA, CKK_RC5, CKC_X_509_ATTR_CERT), and a class with no object at
    // all. The three DES key types share CDESKey.
    const FactoryCase cases[] = {
        {kNone, 0, 0, nullptr},
        {CKO_DATA, 0, 0, &typeid(CCardData)},
        {CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_X_509, &typeid(CCertificate)},
        {CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_X_509_ATTR_CERT, nullptr},
        {CKO_CERTIFICATE, 0, 0, nullptr},
        {CKO_PUBLIC_KEY, CKA_KEY_TYPE, CKK_RSA, &typeid(CRSAPublicKey)},
        {CKO_PUBLIC_KEY, CKA_KEY_TYPE, CKK_EC, &typeid(CECCPublicKey)},
        {CKO_PUBLIC_KEY, CKA_KEY_TYPE, CKK_DSA, nullptr},
        {CKO_PUBLIC_KEY, 0, 0, nullptr},
        {CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_RSA, &typeid(CRSAPrivateKey)},
        {CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_EC, &typeid(CECCPrivateKey)},
        {CKO_PRIVATE_KEY, 0, 0, nullptr},
        {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_GENERIC_SECRET, &typeid(CSecretKey)},
        {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_RC2, &typeid(CRC2Key)},
        {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_RC4, &typeid(CRC4Key)},
        {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_DES, &typeid(CDESKey)},
        {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_DES2, &typeid(CDESKey)},
        {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_DES3, &typeid(CDESKey)},
        {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_AES, &typeid(CAESKey)},
        {CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_RC5, nullptr},
        {CKO_SECRET_KEY, 0, 0, nullptr},
        {CKO_HW_FEATURE, 0, 0, nullptr},
    };
    CObjectFactory factory;
    CFakeCardModule module;
    for (const FactoryCase& c : cases)
    {
        CTemplate values;
        if (c.objectClass != kNone)
            values.setInteger(CKA_CLASS, c.objectClass);
        if (c.secondType != 0)
            values.setInteger(c.secondType, c.secondValue);
        std::unique_ptr<CCardObject> object(factory.getInstance(values, &module));
        SCOPED_TRACE(testing::Message() << "class " << c.objectClass << " type " << c.secondValue);
        if (c.built == nullptr)
        {
            EXPECT_EQ(nullptr, object);
            // The checks below dereference the object, so a row that expects none ends here.
            continue;
        }
        ASSERT_NE(nullptr, object);
        // typeid reports the dynamic class only for an object, not for a pointer to it. The
        // comparison is exact, so a further derived class would fail where a dynamic_cast would
        // let it through.
        const auto& built = *object;
        EXPECT_TRUE(typeid(built) == *c.built) << typeid(built).name();
        EXPECT_EQ(&module, object->getICardModule());
        EXPECT_TRUE(object->isInitialize());
    }
}

TEST(ObjectFactory, InitialisesFromTheEngineAttributeList)
{
    CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE keyType = CKK_EC;
    char label[] = "signing key";
    // The attributes point at the locals above, so those must live until getInstance returns. The
    // label length leaves out the terminating zero, which makes 11 bytes.
    CK_ATTRIBUTE list[] = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                           {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
                           {CKA_LABEL, label, sizeof(label) - 1}};
    CryptokiTemplate values = {list, 3};
    CObjectFactory factory;
    std::unique_ptr<CCardObject> object(factory.getInstance(values, nullptr));
    // A null object and an object of another class both give null here, so the one assertion
    // covers both.
    CECCPrivateKey* key = dynamic_cast<CECCPrivateKey*>(object.get());
    ASSERT_NE(nullptr, key);
    CBuffer stored(0);
    key->getLabel(stored);
    EXPECT_EQ(std::string("signing key"), std::string(reinterpret_cast<const char*>(stored.GetLPBYTE()),
                                                      static_cast<size_t>(stored.GetLength())));
}

TEST(ObjectFactory, DropsOnlyAnAesKeyThatRefusesItsTemplate)
{
    CObjectFactory factory;
    CTemplate aes;
    aes.setInteger(CKA_CLASS, CKO_SECRET_KEY);
    aes.setInteger(CKA_KEY_TYPE, CKK_AES);
    // AES keys have 16, 24 or 32 bytes, so with 20 the key refuses the template and the factory
    // returns null instead of a half-made object.
    aes.setInteger(CKA_VALUE_LEN, 20);
    EXPECT_EQ(nullptr, factory.getInstance(aes, nullptr));

    // Only the length changes, which shows that it caused the refusal. 32 bytes give the 256 bits
    // that getSize reports.
    aes.setInteger(CKA_VALUE_LEN, 32);
    std::unique_ptr<CCardObject> key(factory.getInstance(aes, nullptr));
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(256u, key->getSize());

    // The hooks for raw data, an identifier and a class with type build nothing here.
    EXPECT_EQ(nullptr, factory.getInstance(nullptr, static_cast<unsigned char*>(nullptr), 0));
    EXPECT_EQ(nullptr, factory.getInstance(nullptr, 0x3201u));
    EXPECT_EQ(nullptr, factory.getInstance(nullptr, 3u, 0u));
}

TEST(CardData, SizeFollowsTheValue)
{
    CCardData data(nullptr);
    EXPECT_EQ(static_cast<unsigned long>(CKO_DATA), data.getObjectClass());
    // A length above 255 shows that the size is not cut to one byte, where 300 would come back as
    // 44.
    std::vector<unsigned char> value(300, 0x5A);
    EXPECT_EQ(0u, data.setAttribute(CAttribute(CKA_VALUE, value.data(), 300)));
    EXPECT_EQ(300u, data.getSize());

    // The typed setter has to update the size as well; a size kept from the earlier call would
    // still be 300.
    data.setObjectValue(CBuffer(value.data(), 12));
    EXPECT_EQ(12u, data.getSize());
    CBuffer read(0);
    data.getObjectValue(read);
    EXPECT_EQ(12, read.GetLength());
}

TEST(CardData, RulesApplyAfterInitialisationOnly)
{
    CCardData data(nullptr);
    CTemplate values;
    values.setString(CKA_APPLICATION, "CSP");
    ASSERT_EQ(0u, data.initialize(values));
    CBuffer name(0);
    data.getApplicationName(name);
    EXPECT_EQ(3, name.GetLength());

    EXPECT_EQ(0u, data.setAttribute(CAttribute(CKA_APPLICATION, CString("app"))));
    // The object is still modifiable here, so this refusal comes from the attribute type and not
    // from the read-only state.
    EXPECT_EQ(CCryptoObject::kTypeInvalid, data.setAttribute(CAttribute(CKA_ID, CString("id"))));
    // CKA_APPLICATION was accepted a moment ago, so the refusals that follow can only come from
    // this flag.
    data.setModifiable(0);
    EXPECT_EQ(CCryptoObject::kReadOnly, data.setAttribute(CAttribute(CKA_APPLICATION, CString("other"))));
    EXPECT_EQ(CCryptoObject::kReadOnly, data.setAttribute(CAttribute(CKA_VALUE, CString("v"))));
    EXPECT_EQ(CCryptoObject::kReadOnly, data.setAttribute(CAttribute(CKA_OBJECT_ID, CString("o"))));

    // The typed writers bypass the rules.
    data.setObjectID(CBuffer(reinterpret_cast<const unsigned char*>("\x06\x01\x2A"), 3));
    // The object is read-only by now and the setter's result is not looked at, so reading three
    // bytes back is the proof that the write went through.
    CBuffer oid(0);
    data.getObjectID(oid);
    EXPECT_EQ(3, oid.GetLength());
}

} // namespace
