/*
 * Checks how the object factory turns a decoded secret-key entry into a key type. The entry's
 * algorithm OID and key length choose the type, which the entry overload hands on to the virtual
 * overload taking a class and a type. A recording subclass overrides that virtual overload, so the
 * tests can see which numbers were asked for, while the plain base factory is expected to give
 * null. The last test goes the other way, from a key's type to its OID and back to the type.
 */
#include "P15TestSupport.h"

#include <memory>

#include "Objects/CAttribute.h"
#include "Objects/CSecretKey.h"
#include "P15Objects/CP15ObjectFactory.h"
#include "asn1/GenericSecretKey.h"

namespace
{

// A module's factory: records what it is asked for.
class CRecordingFactory : public CP15ObjectFactory
{
public:
    using CP15ObjectFactory::getInstance;
    // Overriding one overload hides the inherited ones of the same name, so the using-declaration
    // above keeps the entry overload callable on this class. The key is allocated here and the
    // caller has to delete it.
    CCardObject* getInstance(ICardModuleBase* module, unsigned int objectClass, unsigned int type) override
    {
        askedClass = objectClass;
        askedType = type;
        return new CSecretKey(module);
    }
    // Stays 0 until the override runs, which is how the test tells that no object was asked for.
    unsigned int askedClass = 0;
    unsigned int askedType = 0;
};

Bytes secretKey(const Bytes& oid, const Bytes& keyLength)
{
    // An empty keyLength drops the whole [0] element, because empty parts add nothing to the
    // sequence.
    Bytes subclass = keyLength.empty() ? Bytes() : tlv(0xA0, seq({tlv(0x02, keyLength)}));
    return seq({commonAttributes("K", {0x07, 0x80}),
                seq({tlv(0x04, Bytes{0x01}), tlv(0x03, Bytes{0x04, 0x90})}), subclass,
                tlv(0xA1, seq({tlv(0x06, oid), Bytes{0x05, 0x00}}))});
}

const Bytes kDes = {0x2B, 0x24, 0x03, 0x01, 0x01};
const Bytes kDes3 = {0x2B, 0x24, 0x03, 0x01, 0x03};
const Bytes kAes = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01};

} // namespace

TEST(DescriptorFactory, KeyTypeFromOidAndLength)
{
    struct Case
    {
        Bytes oid;
        // INTEGER content, high octet first: {0x00, 0xC0} is 192, the leading zero keeping it
        // positive. Empty means the entry states no length.
        Bytes keyLength;
        // kDes gives 19 even without a length, but kDes3 needs one: 192 gives 21, 128 gives 20,
        // and 64 or nothing gives no object.
        unsigned int type; // 0: no object
    } cases[] = {
        {kDes, {0x40}, 19},
        {kDes, {}, 19},
        {kDes3, {0x00, 0xC0}, 21},
        {kDes3, {0x00, 0x80}, 20},
        {kDes3, {0x00, 0x40}, 0},
        {kDes3, {}, 0},
        {kAes, {0x00, 0x80}, 31},
        {kAes, {0x01, 0x00}, 31},
        {kAes, {}, 31},
        {{0x2B, 0x24, 0x03}, {0x40}, 0},
    };
    for (const Case& c : cases)
    {
        CRecordingFactory factory;
        CAsn1Value<GenericSecretKey_t> entry =
            decoded<GenericSecretKey_t>(asn_DEF_GenericSecretKey, secretKey(c.oid, c.keyLength));
        std::unique_ptr<CCardObject> object(factory.getInstance(nullptr, entry.get()));
        if (c.type == 0)
        {
            EXPECT_EQ(nullptr, object.get());
            EXPECT_EQ(0u, factory.askedType);
        }
        else
        {
            EXPECT_NE(nullptr, object.get());
            EXPECT_EQ(4u, factory.askedClass);
            EXPECT_EQ(c.type, factory.askedType);
        }
    }
}

TEST(DescriptorFactory, BaseFactoryMakesNothing)
{
    CP15ObjectFactory factory;
    CAsn1Value<GenericSecretKey_t> entry =
        decoded<GenericSecretKey_t>(asn_DEF_GenericSecretKey, secretKey(kAes, {0x00, 0x80}));
    EXPECT_EQ(nullptr, factory.getInstance(nullptr, entry.get()));
    EXPECT_EQ(nullptr, factory.getInstance(nullptr, 4u, 31u));
    // The cast names the parameter type, so the null entry reaches the secret-key overload.
    EXPECT_EQ(nullptr, factory.getInstance(nullptr, static_cast<GenericSecretKey*>(nullptr)));
}

TEST(DescriptorFactory, OidsAreThoseTheSecretKeysGive)
{
    const unsigned int types[] = {19, 20, 21, 31};
    // Paired with types by index: 19 with 64, 20 with 128, 21 with 192 and 31 with 256.
    const unsigned int bits[] = {64, 128, 192, 256};
    for (int i = 0; i < 4; ++i)
    {
        CSecretKey key(nullptr);
        key.setAttribute(CAttribute(CKA_KEY_TYPE, types[i], false));
        CBuffer oid(0);
        key.getOID(oid);
        unsigned int type = 0;
        EXPECT_TRUE(CP15ObjectFactory::getSecretKeyType(oid, bits[i], type));
        EXPECT_EQ(types[i], type);
    }
}
