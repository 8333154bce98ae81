// The minidriver module's object factory: templates by class and type, and
// the four-byte object record.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "MSFTLibrary/MSFTCertificate.h"
#include "MSFTLibrary/MSFTECCPrivateKey.h"
#include "MSFTLibrary/MSFTECCPublicKey.h"
#include "MSFTLibrary/MSFTObjectFactory.h"
#include "MSFTLibrary/MSFTRSAPrivateKey.h"
#include "MSFTLibrary/MSFTRSAPublicKey.h"
#include "module/MsftTestReader.h"

namespace
{

using namespace msfttest;

// The attribute keeps the address of value, so the caller's variable must outlive the attribute.
// Taking a non-const reference stops a temporary or a literal from being passed.
CK_ATTRIBUTE ulongAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG& value)
{
    return CK_ATTRIBUTE{type, &value, sizeof(value)};
}

// A dynamic_cast of a null pointer gives null, so this is false for no object as well as for an
// object of another type. Each instantiation also serves as a plain function pointer in the table
// below.
template <class T> bool is(CCardObject* object)
{
    return dynamic_cast<T*>(object) != nullptr;
}

TEST_F(MsftModuleFixture, FactoryTemplates)
{
    MSFTObjectFactory& factory = *static_cast<MSFTObjectFactory*>(module.getObjectFactory());
    const struct
    {
        const char* name;
        CK_ULONG objectClass;
        CK_ATTRIBUTE_TYPE typeAttribute;
        CK_ULONG type;
        // 1 puts CKA_TOKEN in as true, 0 puts it in as false, and -1 leaves the attribute out of
        // the template.
        int token; // -1 absent
        // A null check means that the factory must return no object for the row.
        bool (*check)(CCardObject*);
    } rows[] = {
        {"rsa public", CKO_PUBLIC_KEY, CKA_KEY_TYPE, CKK_RSA, 1, is<MSFTRSAPublicKey>},
        {"ec public", CKO_PUBLIC_KEY, CKA_KEY_TYPE, CKK_EC, 1, is<MSFTECCPublicKey>},
        {"rsa private", CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_RSA, 1, is<MSFTRSAPrivateKey>},
        {"rsa private, no CKA_TOKEN", CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_RSA, -1, is<MSFTRSAPrivateKey>},
        {"ec private", CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_EC, 1, is<MSFTECCPrivateKey>},
        {"x.509 certificate", CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_X_509, 1, is<MSFTCertificate>},
        {"session private key", CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_RSA, 0,
         [](CCardObject* o) { return o != nullptr && !is<MSFTRSAPrivateKey>(o); }},
        {"data", CKO_DATA, 0, 0, 1, nullptr},
        {"secret key", CKO_SECRET_KEY, CKA_KEY_TYPE, CKK_AES, 1, nullptr},
        {"dsa private", CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_DSA, 1, nullptr},
        {"private key without type", CKO_PRIVATE_KEY, 0, 0, 1, nullptr},
        {"wtls certificate", CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_WTLS, 1, nullptr},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The row is const while an attribute needs a writable address, so each value is copied
        // into a local that lives as long as the template.
        CK_ULONG objectClass = row.objectClass;
        CK_ULONG type = row.type;
        CK_BBOOL token = row.token == 1 ? CK_TRUE : CK_FALSE;
        std::vector<CK_ATTRIBUTE> attributes{ulongAttribute(CKA_CLASS, objectClass)};
        // A typeAttribute of 0 means that no type is given. It cannot hide a real row, because
        // attribute 0 is CKA_CLASS, which is already in the list.
        if (row.typeAttribute != 0)
            attributes.push_back(ulongAttribute(row.typeAttribute, type));
        if (row.token >= 0)
            attributes.push_back(CK_ATTRIBUTE{CKA_TOKEN, &token, sizeof(token)});
        // The template takes the address of the vector's storage, so it is built after the last
        // push_back; a later one could move the elements.
        CryptokiTemplate values{attributes.data(), static_cast<unsigned int>(attributes.size())};
        std::unique_ptr<CCardObject> object(factory.getInstance(values, &module));
        if (row.check == nullptr)
            EXPECT_EQ(object, nullptr);
        else
            EXPECT_TRUE(row.check(object.get()));
    }
}

TEST_F(MsftModuleFixture, FactoryRecords)
{
    MSFTObjectFactory factory;
    // The first byte selects the kind, here an RSA private key, the second is the key reference
    // 05, and the last two are the size, high byte first: 08 00 is 2048.
    unsigned char privateRecord[] = {0x30, 0x05, 0x08, 0x00};
    std::unique_ptr<CCardObject> object(factory.getInstance(&module, privateRecord, 1));
    auto* rsa = dynamic_cast<MSFTRSAPrivateKey*>(object.get());
    ASSERT_NE(rsa, nullptr);
    // setEFID got 0x3005; the key adds its 0x3000.
    EXPECT_EQ(rsa->getEFID(), 0x6005u);
    EXPECT_EQ(rsa->getKeyReference(), 0x05u);
    EXPECT_EQ(rsa->getAttributeEFID(), 0x3105u);
    // The last argument given to the factory was 1 and isPrivate is false; the EC record below
    // passes 0 and gets true.
    EXPECT_FALSE(rsa->isPrivate());
    EXPECT_EQ(rsa->getSize(), 2048u);

    // Kind 40 is an EC private key, and 01 00 reads as 256 bits.
    unsigned char ecRecord[] = {0x40, 0x02, 0x01, 0x00};
    std::unique_ptr<CCardObject> ec(factory.getInstance(&module, ecRecord, 0));
    ASSERT_NE(dynamic_cast<MSFTECCPrivateKey*>(ec.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<CCryptoObject*>(ec.get())->isPrivate());
    EXPECT_EQ(ec->getSize(), 256u);
    unsigned char rsaPublic[] = {0x10, 0x02, 0x04, 0x00};
    std::unique_ptr<CCardObject> pub(factory.getInstance(&module, rsaPublic, 1));
    EXPECT_NE(dynamic_cast<MSFTRSAPublicKey*>(pub.get()), nullptr);
    unsigned char ecPublic[] = {0x20, 0x02, 0x01, 0x00};
    std::unique_ptr<CCardObject> ecPub(factory.getInstance(&module, ecPublic, 1));
    EXPECT_NE(dynamic_cast<MSFTECCPublicKey*>(ecPub.get()), nullptr);

    unsigned char unknown[] = {0x50, 0x05, 0x08, 0x00};
    // Kind 50 matches no key type. The result must be null, so there is no object to delete here.
    EXPECT_EQ(factory.getInstance(&module, unknown, 0), nullptr);
}

} // namespace
