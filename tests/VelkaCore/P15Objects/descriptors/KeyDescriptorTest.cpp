/*
 * Checks the PKCS#15 key descriptors in both directions. Entries built octet by octet are decoded,
 * InitFromP15ToP11 moves usage, access flags, key reference, dates and sizes into the descriptor
 * and the key it was given, and GetP15Content writes an entry back from that state. The descriptor
 * holds on to its key by pointer, so key and descriptor are declared in that order throughout.
 * Written entries are searched for the expected DER fragments, and some are decoded again to show
 * that the reader accepts what the writer makes.
 */
#include "P15TestSupport.h"

#include <memory>

#include "Objects/CAESKey.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "P15Objects/CP15ECPrivateKeyObject.h"
#include "P15Objects/CP15ECPublicKeyObject.h"
#include "P15Objects/CP15GenericSecretKeyObject.h"
#include "P15Objects/CP15RSAPrivateKeyObject.h"
#include "P15Objects/CP15RSAPublicKeyObject.h"
#include "asn1/GenericSecretKey.h"
#include "asn1/PrivateKeyChoice.h"
#include "asn1/PrivateKeyObjectRSA.h"
#include "asn1/PublicKeyChoice.h"
#include "asn1/PublicKeyObjectRSA.h"
#include "asn1/SecretKeyChoice.h"
#include "objects/CFakeCardModule.h"

namespace
{

// Common key attributes: iD 45, the usage, then what the case adds.
Bytes keyAttributes(const Bytes& usage, const Bytes& extra = Bytes())
{
    // Usage is the full BIT STRING content, so its first octet is the number of unused bits:
    // {0x05, 0x20} leaves three bits, of which the third is set. An empty extra adds nothing.
    return seq({tlv(0x04, Bytes{0x45}), tlv(0x03, usage), extra});
}

Bytes rsaPrivateEntry(const Bytes& keyAttributesBytes, const Bytes& common = Bytes())
{
    // The value is the path 3F00 5015, and the INTEGER after it is the modulus length, 0x0800 or
    // 2048 bits. A caller's common attributes replace the default ones as a whole.
    Bytes value = seq({tlv(0x04, Bytes{0x3F, 0x00, 0x50, 0x15})});
    return seq({common.empty() ? commonAttributes("Key", {0x07, 0x80}) : common, keyAttributesBytes,
                tlv(0xA1, seq({value, tlv(0x02, Bytes{0x08, 0x00})}))});
}

// Keys of card modules give their own key reference; 0x81 is written as
// the two octets a reader takes.
template <typename K> class CWithKeyReference : public K
{
public:
    CWithKeyReference() : K(nullptr) {}
    unsigned int manageP15KeyRef() override { return 0x81; }
};

struct RsaPrivate
{
    // The link goes both ways: the descriptor is built on the key's address, then the key is told
    // of its descriptor. The key is declared first, so it is built before the descriptor and
    // destroyed after it.
    explicit RsaPrivate(ICardModuleBase* module = nullptr) : key(module), descriptor(&key)
    {
        key.setObjectDesc(&descriptor);
    }
    unsigned int read(const Bytes& entry)
    {
        // The decoded record goes out of scope when this returns, so whatever a test checks
        // afterwards has to be held by the key or the descriptor.
        CAsn1Value<PrivateKeyObjectRSA_t> value =
            decoded<PrivateKeyObjectRSA_t>(asn_DEF_PrivateKeyObjectRSA, entry);
        return descriptor.InitFromP15ToP11(value.get());
    }
    Bytes write()
    {
        CBuffer content(0);
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns Bytes.
        EXPECT_EQ(0u, descriptor.GetP15Content(content));
        return bytesOf(content);
    }
    CRSAPrivateKey key;
    CP15RSAPrivateKeyObject descriptor;
};

// 128 octets, so 1024 bits. The first octet, 0xC3, has its high bit set, which is why the INTEGER
// made from it needs a zero octet in front.
const Bytes kModulus = []
{
    Bytes m(128, 0x5A);
    m[0] = 0xC3;
    return m;
}();

} // namespace

// After the unused-bit count, bit 0 is the highest bit of the first octet. {0x06, 0x20, 0x40}
// therefore sets bit 2 (sign) and bit 9 (non-repudiation), and {0x07, 0x80, 0x80} sets bit 0
// (encrypt) and bit 8 (derive).
TEST(KeyDescriptors, UsageFromTheCard)
{
    struct Case
    {
        Bytes usage;
        // Verify follows its own bit or non-repudiation, not sign: the decrypt-and-sign row leaves
        // it false.
        bool sign, verify, decrypt, derive, nonRepudiation;
    } cases[] = {
        {{0x06, 0x20, 0x40}, true, true, false, false, true},   // sign, non-repudiation
        {{0x06, 0x00, 0x40}, true, true, false, false, true},   // non-repudiation alone signs an RSA key
        {{0x01, 0x02}, false, true, false, false, false},       // verify, one octet
        {{0x07, 0x80, 0x80}, false, false, false, true, false}, // encrypt, derive
        {{0x05, 0x60}, true, false, true, false, false},        // decrypt and sign
        {{0x00}, false, false, false, false, false},            // no octet
    };
    for (const Case& c : cases)
    {
        RsaPrivate rsa;
        // Decrypt starts out set, so the rows that expect false show that reading clears it and
        // does not just leave a default.
        rsa.key.setDecrypt(1);
        rsa.key.setDerive(1);
        ASSERT_EQ(0u, rsa.read(rsaPrivateEntry(keyAttributes(c.usage))));
        EXPECT_EQ(c.sign, rsa.key.canSign()) << int(c.usage.back());
        EXPECT_EQ(c.verify, rsa.key.canVerify()) << int(c.usage.back());
        EXPECT_EQ(c.decrypt, rsa.key.canDecrypt()) << int(c.usage.back());
        EXPECT_EQ(c.nonRepudiation, rsa.descriptor.isNonRepudiation());
        EXPECT_EQ(c.nonRepudiation, rsa.key.isNonRepudiation());
        if (c.usage.size() > 1)
        {
            EXPECT_EQ(c.derive, rsa.descriptor.isDerive());
        }
    }
}

TEST(KeyDescriptors, KeyReferenceGivesTheEfid)
{
    RsaPrivate rsa;
    ASSERT_EQ(0u, rsa.read(rsaPrivateEntry(keyAttributes({0x05, 0x20}, tlv(0x02, Bytes{0x00, 0x81})))));
    // The EFID is the descriptor's object kind plus the reference less 0x80: 0x3200 + (0x81 -
    // 0x80) = 0x3201.
    EXPECT_EQ(0x3201u, rsa.key.getEFID());
    EXPECT_EQ(2048u, rsa.key.getSize());

    // More than two octets: no EFID, the rest is read.
    RsaPrivate longer;
    // A value no reference would give, so finding it again shows that the three-octet reference
    // left the EFID alone.
    longer.key.setEFID(0x1234);
    ASSERT_EQ(0u,
              longer.read(rsaPrivateEntry(keyAttributes({0x05, 0x20}, tlv(0x02, Bytes{0x00, 0x00, 0x81})))));
    EXPECT_EQ(0x1234u, longer.key.getEFID());
    EXPECT_TRUE(longer.key.canSign());

    // Fewer: logged, and usage and access flags stay unread.
    CLogCapture log;
    RsaPrivate shorter;
    // Both flags are preset against the entry, whose usage grants sign and not decrypt. Had the
    // usage been applied, both would have flipped.
    shorter.key.setDecrypt(1);
    shorter.key.setSign(0);
    Bytes access = tlv(0x03, Bytes{0x07, 0x80});
    // The short reference is the last element of the entry, yet the usage in front of it is not
    // applied either: the descriptor gives up on the reference before it gets to the usage.
    EXPECT_EQ(
        CP15KeyObject::kBadKeyReference,
        shorter.read(rsaPrivateEntry(keyAttributes({0x05, 0x20}, cat({access, tlv(0x02, Bytes{0x01})})))));
    EXPECT_TRUE(shorter.key.canDecrypt());
    EXPECT_FALSE(shorter.key.canSign());
    EXPECT_NE(std::string::npos, log.text().find("keyRef size <>  2 not managed (lg = 1)"));
}

TEST(KeyDescriptors, AccessFlagsNativeAlgorithmsAndDates)
{
    // In order: native false, access flags, key reference, start date, [0] end date and [1]
    // algorithm references. The access octet 0x98 has bits 0, 3 and 4 set, which are sensitive,
    // never extractable and local, so extractable and always sensitive must come out false.
    Bytes extra = cat({tlv(0x01, Bytes{0x00}), tlv(0x03, Bytes{0x03, 0x98}), tlv(0x02, Bytes{0x00, 0x82}),
                       tlv(0x18, text("20240131120000Z")), tlv(0x80, text("20301231000000Z")),
                       tlv(0xA1, cat({tlv(0x02, Bytes{0x11}), tlv(0x02, Bytes{0x42})}))});
    RsaPrivate rsa;
    ASSERT_EQ(0u, rsa.read(rsaPrivateEntry(keyAttributes({0x05, 0x20}, extra))));
    EXPECT_TRUE(rsa.key.isSensitive());
    EXPECT_FALSE(rsa.key.isExtractable());
    EXPECT_FALSE(rsa.key.isAlwaysSensitive());
    EXPECT_TRUE(rsa.key.isNeverExtractable());
    EXPECT_TRUE(rsa.key.isLocal());
    EXPECT_FALSE(rsa.descriptor.isNative());
    EXPECT_EQ((Bytes{0x11, 0x42}), bytesOf(rsa.descriptor.getAlgorithmReferences()));
    _CRYPTO_DATE start = rsa.key.getStartDate();
    // Eight characters read from year run on into the month and the day, so those fields must
    // follow it without a gap. The time of day in the entry is not compared.
    EXPECT_EQ("20240131", std::string(reinterpret_cast<const char*>(start.year), 8));
    _CRYPTO_DATE end = rsa.key.getEndDate();
    EXPECT_EQ("20301231", std::string(reinterpret_cast<const char*>(end.year), 8));

    // Zero octets clear every flag; two octets change nothing.
    RsaPrivate cleared;
    cleared.key.setSensitive(1);
    // The BIT STRING content is the unused-bit count alone, with no flag octet after it. That
    // counts as all flags off, so the preset sensitive flag is cleared.
    ASSERT_EQ(0u, cleared.read(rsaPrivateEntry(keyAttributes({0x05, 0x20}, tlv(0x03, Bytes{0x00})))));
    EXPECT_FALSE(cleared.key.isSensitive());
    // The entry has no native element, and a missing one reads as true.
    EXPECT_TRUE(cleared.descriptor.isNative());
    RsaPrivate kept;
    kept.key.setSensitive(1);
    ASSERT_EQ(0u,
              kept.read(rsaPrivateEntry(keyAttributes({0x05, 0x20}, tlv(0x03, Bytes{0x00, 0x00, 0x00})))));
    EXPECT_TRUE(kept.key.isSensitive());
}

TEST(KeyDescriptors, WrittenUsageAccessAndNative)
{
    RsaPrivate rsa;
    ASSERT_EQ(0u, rsa.read(rsaPrivateEntry(keyAttributes({0x06, 0x20, 0x40}, tlv(0x03, Bytes{0x00})))));
    // Reading non-repudiation also made the key able to verify. Taking that back leaves sign and
    // non-repudiation as the only usage to be written.
    rsa.key.setVerify(0);
    rsa.key.setSize(2048);
    Bytes out = rsa.write();
    SCOPED_TRACE(std::string(CBuffer(out.data(), static_cast<int>(out.size())).GetString(1)));
    EXPECT_TRUE(contains(out, Bytes{0x03, 0x03, 0x06, 0x20, 0x40})) << "usage";
    EXPECT_TRUE(contains(out, Bytes{0x01, 0x01, 0xFF})) << "native true";
    EXPECT_TRUE(contains(out, Bytes{0x03, 0x02, 0x00, 0x00})) << "no access flag: one zero octet";
    EXPECT_TRUE(contains(out, Bytes{0x02, 0x02, 0x08, 0x00})) << "modulus length";
    // The value is an empty path.
    EXPECT_TRUE(contains(out, Bytes{0xA1, 0x0A, 0x30, 0x08, 0x30, 0x02, 0x04, 0x00, 0x02, 0x02, 0x08, 0x00}));

    RsaPrivate local;
    // Usage and access bits are switched off one by one, so that the written octets hold just the
    // sign, sensitive and local flags set below.
    local.key.setDecrypt(0);
    local.key.setUnwrap(0);
    local.key.setSignRecover(0);
    local.key.setExtractable(0);
    local.key.setAlwaysSensitive(0);
    local.key.setNeverExtractable(0);
    local.key.setSign(1);
    local.key.setSensitive(1);
    local.key.setLocal(true);
    local.key.setID(CBuffer(CString("45")));
    out = local.write();
    SCOPED_TRACE(std::string(CBuffer(out.data(), static_cast<int>(out.size())).GetString(1)));
    // Unused trailing bits are trimmed: bit 2 alone needs three bits, leaving 5 unused in 0x20.
    EXPECT_TRUE(contains(out, Bytes{0x03, 0x02, 0x05, 0x20})) << "sign alone";
    // Bits 0 and 4 make 0x88, and the last used bit being bit 4 leaves 3 unused.
    EXPECT_TRUE(contains(out, Bytes{0x03, 0x02, 0x03, 0x88})) << "sensitive and local";

    CRSAPublicKey publicKey(nullptr);
    publicKey.setID(CBuffer(CString("45")));
    CP15RSAPublicKeyObject publicDescriptor(&publicKey);
    CBuffer content(0);
    ASSERT_EQ(0u, publicDescriptor.GetP15Content(content));
    EXPECT_TRUE(contains(bytesOf(content), Bytes{0x01, 0x01, 0x00})) << "public keys are not native";
}

TEST(KeyDescriptors, UserConsentMakesTheKeyAlwaysAuthenticate)
{
    CFakeCardModule module;
    RsaPrivate consent(&module);
    // Spelled out by hand because commonAttributes() has no parameter for the user consent
    // INTEGER, here 1, that follows the flags.
    Bytes common =
        tlv(0x30, cat({tlv(0x0C, text("Q")), tlv(0x03, Bytes{0x07, 0x80}), tlv(0x02, Bytes{0x01})}));
    ASSERT_EQ(0u, consent.read(rsaPrivateEntry(keyAttributes({0x05, 0x20}), common)));
    EXPECT_TRUE(consent.key.isAlwaysAuthenticate());
    // Reading the entry reaches beyond the key: the module the key belongs to now reports a
    // qualified signature as well.
    EXPECT_TRUE(module.isQualifiedSignatureAvailable());

    CFakeCardModule other;
    RsaPrivate plain(&other);
    // Preset, so the check below shows that an entry without user consent clears the flag.
    plain.key.setAlwaysAuthenticate(1);
    ASSERT_EQ(0u, plain.read(rsaPrivateEntry(keyAttributes({0x05, 0x20}))));
    EXPECT_FALSE(plain.key.isAlwaysAuthenticate());
    EXPECT_FALSE(other.isQualifiedSignatureAvailable());
}

TEST(KeyDescriptors, RsaPublicValueInlineOrByPath)
{
    // The zero octet keeps the modulus positive, as its own first octet is 0xC3. The exponent is
    // 65537.
    Bytes raw = seq({tlv(0x02, cat({Bytes{0x00}, kModulus})), tlv(0x02, Bytes{0x01, 0x00, 0x01})});
    // The [0] tag is what tells a key given in place from a path, which comes as a plain sequence.
    Bytes direct = tlv(0xA0, raw);
    Bytes byPath = seq({tlv(0x04, Bytes{0x3F, 0x00, 0x50, 0x15, 0x33, 0x01})});
    for (const Bytes& value : {direct, byPath})
    {
        Bytes entry = seq({commonAttributes("Pub", {0x07, 0x00}), keyAttributes({0x06, 0x00, 0x40}),
                           tlv(0xA1, seq({value, tlv(0x02, Bytes{0x04, 0x00})}))});
        CRSAPublicKey key(nullptr);
        CP15RSAPublicKeyObject descriptor(&key);
        CAsn1Value<PublicKeyObjectRSA_t> record =
            decoded<PublicKeyObjectRSA_t>(asn_DEF_PublicKeyObjectRSA, entry);
        ASSERT_EQ(0u, descriptor.InitFromP15ToP11(record.get()));
        EXPECT_TRUE(key.canVerify()) << "non-repudiation";
        // Taken from the modulus length 0x0400 in the entry, which both forms carry.
        EXPECT_EQ(1024u, key.getSize());
        CBuffer content(0);
        ASSERT_EQ(0u, descriptor.GetP15Content(content));
        Bytes out = bytesOf(content);
        if (value == direct)
        {
            EXPECT_TRUE(descriptor.isValueRefDirect());
            EXPECT_TRUE(contains(out, direct));
        }
        else
        {
            EXPECT_FALSE(descriptor.isValueRefDirect());
            // Here the key material was never read, so the writer puts an empty path followed by
            // the length 0x0400. The path to 3301 is not kept.
            EXPECT_TRUE(
                contains(out, Bytes{0xA1, 0x0A, 0x30, 0x08, 0x30, 0x02, 0x04, 0x00, 0x02, 0x02, 0x04, 0x00}));
        }
    }
}

TEST(KeyDescriptors, EcPublicKeyIsAlwaysWrittenInline)
{
    // The complete DER element of the P-256 curve OID, tag and length included, so it can go into
    // a sequence as it is.
    const Bytes params = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    // A P-256 point: the generator.
    CBuffer generator(CString("04 6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
                              "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5"));
    const Bytes point = bytesOf(generator);
    Bytes entry = tlv(0xA0, cat({commonAttributes("EC", {0x07, 0x00}), keyAttributes({0x06, 0x00, 0x40}),
                                 tlv(0xA1, seq({seq({tlv(0x04, Bytes{0x37, 0x01})}), seq({params})}))}));
    // The entry below holds just a path, so the point to be written has to come from the key and
    // is set on it beforehand.
    CWithKeyReference<CECCPublicKey> key;
    key.setAsn1Params(CBuffer(params.data(), static_cast<int>(params.size())));
    key.setECPointRawEncoding(CBuffer(point.data(), static_cast<int>(point.size())));
    CP15ECPublicKeyObject descriptor(&key);
    CAsn1Value<PublicKeyChoice_t> record = decoded<PublicKeyChoice_t>(asn_DEF_PublicKeyChoice, entry);
    // The choice is a union, so the present arm is checked before its address is used.
    ASSERT_EQ(PublicKeyChoice_PR_publicECKey, record->present);
    ASSERT_EQ(0u, descriptor.InitFromP15ToP11(&record->choice.publicECKey));
    EXPECT_FALSE(descriptor.isValueRefDirect());
    CBuffer content(0);
    ASSERT_EQ(0u, descriptor.GetP15Content(content));
    Bytes out = bytesOf(content);
    EXPECT_EQ(0xA0, out[0]);
    // The value was read as a path and is written as [0] around an OCTET STRING with the key's
    // point, which the reader below then reports as direct.
    EXPECT_TRUE(contains(out, tlv(0xA0, tlv(0x04, point))));
    EXPECT_TRUE(contains(out, seq({params})));

    // Read back, the inline value sets the point and the curve.
    CECCPublicKey again(nullptr);
    CP15ECPublicKeyObject reader(&again);
    CAsn1Value<PublicKeyChoice_t> back = decoded<PublicKeyChoice_t>(asn_DEF_PublicKeyChoice, out);
    ASSERT_EQ(0u, reader.InitFromP15ToP11(&back->choice.publicECKey));
    EXPECT_TRUE(reader.isValueRefDirect());
    CBuffer readPoint(0);
    again.getECPointRawEncoding(readPoint);
    EXPECT_EQ(point, bytesOf(readPoint));
}

TEST(KeyDescriptors, GenericSecretKeyOidAndLength)
{
    // The [0] element holds the key length, 0x80 or 128 bits, and [1] holds the AES algorithm OID
    // with NULL parameters.
    Bytes entry = seq(
        {commonAttributes("AES", {0x07, 0x80}), keyAttributes({0x04, 0x90}, tlv(0x02, Bytes{0x00, 0x83})),
         tlv(0xA0, seq({tlv(0x02, Bytes{0x00, 0x80})})),
         tlv(0xA1,
             seq({tlv(0x06, Bytes{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01}), Bytes{0x05, 0x00}}))});
    CAESKey key(nullptr);
    CP15GenericSecretKeyObject descriptor(&key);
    CAsn1Value<GenericSecretKey_t> record = decoded<GenericSecretKey_t>(asn_DEF_GenericSecretKey, entry);
    ASSERT_EQ(0u, descriptor.InitFromP15ToP11(record.get()));
    EXPECT_EQ(128u, key.getSize());
    // The same rule as for the RSA key: kind 0xA000 plus reference 0x83 less 0x80.
    EXPECT_EQ(0xA003u, key.getEFID());
    EXPECT_EQ((Bytes{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01}), bytesOf(descriptor.getKeyTypeOID()));

    // The clone belongs to the caller. It comes back as a CObjectDesc, so the cast also proves
    // that the copy kept its derived type.
    std::unique_ptr<CObjectDesc> copy(descriptor.clone());
    CP15GenericSecretKeyObject* clone = dynamic_cast<CP15GenericSecretKeyObject*>(copy.get());
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(bytesOf(descriptor.getKeyTypeOID()), bytesOf(clone->getKeyTypeOID()));
    EXPECT_EQ(descriptor.isNative(), clone->isNative());
    EXPECT_EQ(descriptor.getAccessRules().count, clone->getAccessRules().count);

    CBuffer content(0);
    ASSERT_EQ(0u, descriptor.GetP15Content(content));
    CAsn1Value<SecretKeyChoice_t> written =
        decoded<SecretKeyChoice_t>(asn_DEF_SecretKeyChoice, bytesOf(content));
    ASSERT_EQ(SecretKeyChoice_PR_genericSecretKey, written->present);
    // Context tag 15, constructed, which selects the generic arm of the secret-key choice. The
    // entry that was read had a plain sequence tag, so the writer adds the choice tag itself.
    EXPECT_EQ(0xAF, content[0]);
    EXPECT_TRUE(contains(bytesOf(content), tlv(0xA0, seq({tlv(0x02, Bytes{0x00, 0x80})}))));

    // Without an OID of its own the descriptor takes its key's.
    CAESKey fresh(nullptr);
    fresh.setKeyType(CKK_AES);
    CP15GenericSecretKeyObject newDescriptor(&fresh);
    ASSERT_EQ(0u, newDescriptor.GetP15Content(content));
    EXPECT_TRUE(contains(bytesOf(content), tlv(0x06, Bytes{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01})));
}

TEST(KeyDescriptors, ObjectKinds)
{
    CRSAPrivateKey key(nullptr);
    // The kind depends on the descriptor's class and not on the key, so one RSA key serves for all
    // of them. These numbers are the bases of the EFIDs, as in 0x3200 for 0x3201.
    EXPECT_EQ(0x3100u, CP15KeyObject(&key).getObjectKind());
    EXPECT_EQ(0x3200u, CP15RSAPrivateKeyObject(&key).getObjectKind());
    EXPECT_EQ(0x3300u, CP15RSAPublicKeyObject(&key).getObjectKind());
    EXPECT_EQ(0x3600u, CP15ECPrivateKeyObject(&key).getObjectKind());
    EXPECT_EQ(0x3700u, CP15ECPublicKeyObject(&key).getObjectKind());
    EXPECT_EQ(0xA000u, CP15GenericSecretKeyObject(&key).getObjectKind());
}

TEST(KeyDescriptors, NullEntriesAndNullRecords)
{
    CLogCapture log;
    CRSAPrivateKey key(nullptr);
    CP15RSAPrivateKeyObject descriptor(&key);
    EXPECT_EQ(CP15CryptoObject::kFailure, descriptor.InitFromP15ToP11(nullptr));
    CBuffer content(0);
    // Serializing without a record fails with the same status as reading without an entry, and
    // leaves a trace line that the capture picks up.
    EXPECT_EQ(CP15CryptoObject::kFailure, descriptor.SerializeToP15(nullptr, content));
    EXPECT_NE(std::string::npos,
              log.text().find("Erreur during P15 RSA Private key serializing : Opaque Object NULL"));
}

// An EC key that knows no domain parameters.
class CParameterlessKey : public CWithKeyReference<CECCPrivateKey>
{
public:
    // An empty buffer is how a key tells the writer that there are no parameters to put in the
    // entry.
    void getAsn1Params(CBuffer& params) override { params.Empty(); }
};

TEST(KeyDescriptors, EcPrivateKeyParametersWhenItHasThem)
{
    const Bytes params = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    CWithKeyReference<CECCPrivateKey> withParams;
    withParams.setAsn1Params(CBuffer(params.data(), static_cast<int>(params.size())));
    CParameterlessKey withoutParams;
    // Base pointers let one loop drive both keys, with the virtual getAsn1Params making the
    // difference between them.
    CECCPrivateKey* keys[] = {&withParams, &withoutParams};
    for (CECCPrivateKey* key : keys)
    {
        bool hasParams = key == &withParams;
        key->setID(CBuffer(CString("45")));
        CP15ECPrivateKeyObject descriptor(key);
        CBuffer content(0);
        ASSERT_EQ(0u, descriptor.GetP15Content(content));
        Bytes out = bytesOf(content);
        EXPECT_EQ(0xA0, out[0]);
        EXPECT_EQ(hasParams, contains(out, seq({params})));

        // Written entries read back, with or without parameters.
        CWithKeyReference<CECCPrivateKey> again;
        CP15ECPrivateKeyObject reader(&again);
        CAsn1Value<PrivateKeyChoice_t> back = decoded<PrivateKeyChoice_t>(asn_DEF_PrivateKeyChoice, out);
        // decoded() reports a failure without stopping the test, so the value is checked before it
        // is dereferenced.
        ASSERT_TRUE(back);
        ASSERT_EQ(0u, reader.InitFromP15ToP11(&back->choice.privateECKey));
        // The first key gave reference 0x81 to the writer, and reading it back gives kind 0x3600
        // plus 1.
        EXPECT_EQ(0x3601u, again.getEFID());
        // A key without parameters leaves the optional keyInfo out altogether, so the reader has
        // to accept a null pointer there.
        EXPECT_EQ(hasParams, back->choice.privateECKey.typeAttributes.keyInfo != nullptr);
    }
}
