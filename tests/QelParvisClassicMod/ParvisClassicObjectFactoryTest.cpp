// The Parvis Classic object factory: object list entries by kind byte, and
// templates through the shared template steps.
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "CParvisClassicCardData.h"
#include "CParvisClassicCardModule.h"
#include "CParvisClassicCertificate.h"
#include "CParvisClassicDESKey.h"
#include "CParvisClassicObjectFactory.h"
#include "CParvisClassicRSAPrivateKey.h"
#include "CParvisClassicRSAPublicKey.h"
#include "Objects/CTemplate.h"

namespace
{

TEST(ParvisClassicObjectFactory, EntriesGiveTheirKindsIdentifiersAndSizes)
{
    CParvisClassicCardModule module;
    CParvisClassicObjectFactory factory;
    const struct
    {
        // Bytes 0 and 1 are the value EF's identifier and bytes 2 and 3 the size, high byte first:
        // 30 02 04 00 gives EF 0x3002 and size 0x0400 = 1024. The attribute EF lies 0x100 higher,
        // 0x3102; for the DES key the top bit is set as well, so 0x2011 leads to 0xA111.
        unsigned char entry[4];
        short fromPublicList;
        // Null marks an entry whose kind byte the factory must refuse by returning no object.
        const std::type_info* type;
        unsigned int efid;
        unsigned int attribute;
        unsigned int size;
    } rows[] = {
        {{0x30, 0x02, 0x04, 0x00}, 0, &typeid(CParvisClassicRSAPrivateKey), 0x3002, 0x3102, 1024},
        {{0x20, 0x11, 0x00, 0x80}, 0, &typeid(CParvisClassicDESKey), 0x2011, 0xA111, 128},
        {{0x10, 0x01, 0x00, 0x80}, 1, &typeid(CParvisClassicRSAPublicKey), 0x1001, 0x1101, 128},
        {{0x40, 0x01, 0x03, 0x21}, 1, &typeid(CParvisClassicCertificate), 0x4001, 0x4101, 0x321},
        {{0x50, 0x07, 0x00, 0x10}, 0, &typeid(CParvisClassicCardData), 0x5007, 0x5107, 0x10},
        {{0x60, 0x01, 0x00, 0x10}, 0, nullptr, 0, 0, 0},
        {{0x00, 0x00, 0x00, 0x00}, 1, nullptr, 0, 0, 0},
    };
    for (const auto& row : rows)
    {
        // The trace prints the identifier in decimal and is 0 for both refused rows, which is why
        // their check adds the kind byte in hex.
        SCOPED_TRACE(row.efid);
        unsigned char entry[4];
        std::copy(row.entry, row.entry + 4, entry);
        std::unique_ptr<CCardObject> object(factory.getInstance(&module, entry, row.fromPublicList));
        if (row.type == nullptr)
        {
            EXPECT_EQ(object, nullptr) << std::hex << int(entry[0]);
            continue;
        }
        ASSERT_NE(object, nullptr);
        // Through a reference to a polymorphic object typeid gives the dynamic type, so the check
        // demands the exact class and not just a base of it.
        const auto& built = *object;
        EXPECT_EQ(typeid(built), *row.type);
        EXPECT_EQ(object->getEFID(), row.efid);
        EXPECT_EQ(object->getAttributeEFID(), row.attribute);
        EXPECT_EQ(object->getSize(), row.size);
        // Privacy follows the list the entry came from: the data object in the rows is private
        // because it is passed with 0.
        EXPECT_EQ(dynamic_cast<CCryptoObject*>(object.get())->isPrivate(), row.fromPublicList == 0);
    }
}

TEST(ParvisClassicObjectFactory, TemplatesGiveTheModulesClassesOrNothing)
{
    CParvisClassicObjectFactory factory;
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE des3 = CKK_DES3;
    CK_BBOOL yes = CK_TRUE;
    // A two-key triple DES value in its 24-byte form: the last eight bytes repeat the first eight.
    unsigned char value[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                               0x76, 0x54, 0x32, 0x10, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // The class has to stay first, since the classless template below is made by skipping one
    // element.
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &secret, sizeof(secret)},
                                 {CKA_KEY_TYPE, &des3, sizeof(des3)},
                                 {CKA_TOKEN, &yes, sizeof(yes)},
                                 {CKA_VALUE, value, sizeof(value)}};
    CTemplate desTemplate(attributes, 4);
    std::unique_ptr<CCardObject> key(factory.getInstance(desTemplate, nullptr));
    ASSERT_NE(key, nullptr);
    EXPECT_NE(dynamic_cast<CParvisClassicDESKey*>(key.get()), nullptr);

    // Without a class there is no object.
    CTemplate classless(attributes + 1, 3);
    EXPECT_EQ(factory.getInstance(classless, nullptr), nullptr);
}

} // namespace
