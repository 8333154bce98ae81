/*
 * Checks the elliptic curve classes against libcrypto, which serves as the independent reference.
 * Curves are built from the DER of their OID, keys come from libcrypto as a raw scalar or from the
 * library's own generator, and points, signatures and shared secrets are then compared across the
 * two sides. The helpers at the top do the conversions between byte vectors, ByteArray, EVP_PKEY
 * and DER signatures. No test depends on another, but many inputs are random, so some tests search
 * in a loop for the rare value they need.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <memory>
#include <string>
#include <vector>

#include "TestHex.h"
#include "Toolbox/crypto/ec/CEcCurveBase.h"
#include "Toolbox/crypto/ec/CEcPoint.h"
#include "Toolbox/crypto/ec/CEcPrivateKey.h"
#include "Toolbox/crypto/ec/ECCPrivateKey.h"
#include "Toolbox/crypto/ec/ECCPublicKey.h"

using namespace Algos;

namespace
{

using velkatest::Bytes;

Bytes hex(const std::string& s)
{
    return velkatest::fromHex(s);
}

ByteArray arr(const Bytes& b)
{
    return ByteArray(b.data(), (long)b.size());
}

Bytes vec(const ByteArray& a)
{
    return Bytes(a.getData(), a.getData() + a.getLength());
}

Bytes randomBytes(int n)
{
    Bytes b(n);
    RAND_bytes(b.data(), n);
    return b;
}

// One row of the curve table; the tests build the library's curve from oid and libcrypto's from
// name, so both must denote the same curve.
struct Curve
{
    const char* name; // libcrypto's name
    const char* oid;  // DER of the named-curve OID
    // Bytes in one field element, rounded up: a 521-bit field gives 66 and a 283-bit one 36. Raw
    // signatures are twice this long.
    int fieldBytes;
};

// GoogleTest finds this through argument-dependent lookup, so a failing parameter is shown by its
// name and not as a dump of its bytes.
void PrintTo(const Curve& c, std::ostream* os)
{
    *os << c.name;
}

// Each OID is a complete DER element: tag 06, then the content length. Here 06 08 is followed by
// eight bytes, and in the secp384r1 row 06 05 by five.
const Curve kP256 = {"prime256v1", "06082A8648CE3D030107", 32};
const Curve kP384 = {"secp384r1", "06052B81040022", 48};
const Curve kP521 = {"secp521r1", "06052B81040023", 66};
const Curve kBrainpool256 = {"brainpoolP256r1", "06092B2403030208010107", 32};
const Curve kSect283k1 = {"sect283k1", "06052B81040010", 36};
// GF(2^208): the bit size (209) would round up to one byte more than a field element.
const Curve kC2pnb208w1 = {"c2pnb208w1", "06082A8648CE3D03000A", 26};

// Lets unique_ptr free the key even when a failed ASSERT returns from a test early.
struct PkeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The caller owns the curve. For an encoding the factory doesn't recognise the result is null, as
// NamedCurveParameters checks.
std::unique_ptr<CEcCurveBase> curveOf(const Curve& c)
{
    const Bytes der = hex(c.oid);
    return std::unique_ptr<CEcCurveBase>(CEcCurveBase::getInstance(der.data(), (long)der.size()));
}

// Gives the scalar in minimal big-endian form, so a key whose top byte is zero yields fewer bytes
// than the group order has. Importing it therefore must not depend on a fixed length.
Bytes privateScalar(EVP_PKEY* key)
{
    // Starting from null makes the getter allocate the number, which then belongs to this
    // function; BN_clear_free wipes it before release.
    BIGNUM* d = nullptr;
    EXPECT_EQ(1, EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d));
    Bytes out(BN_num_bytes(d));
    BN_bn2bin(d, out.data());
    BN_clear_free(d);
    return out;
}

// Returns 04 || X || Y. Setting the conversion format changes the key object itself, so later
// exports from it are uncompressed too.
Bytes publicPoint(EVP_PKEY* key)
{
    // Ask for the uncompressed form whatever the key's default is.
    EXPECT_EQ(
        1, EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed"));
    // Enough for the largest curve used here: P-521 needs 1 + 2 * 66 = 133 bytes. The real length
    // arrives in len and the buffer is cut to it.
    Bytes out(200);
    size_t len = 0;
    EXPECT_EQ(1, EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len));
    out.resize(len);
    return out;
}

// Turns the raw halves into the SEQUENCE of two INTEGERs that libcrypto verifies. Going through
// BIGNUM drops leading zeros, so halves padded to the field length still give a proper DER
// integer.
Bytes toDer(const Bytes& r, const Bytes& s)
{
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature object takes ownership of both numbers, so freeing sig frees them as well and
    // they must not be freed separately.
    ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), (int)r.size(), nullptr),
                   BN_bin2bn(s.data(), (int)s.size(), nullptr));
    // A null pointer tells i2d_ECDSA_SIG to allocate the buffer, which is why it is released with
    // OPENSSL_free after copying.
    unsigned char* der = nullptr;
    const int len = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// No digest is set on the context, so the hash bytes are taken as they are. The && runs the
// verification only after a successful init, and the context is freed on either outcome.
bool opensslVerify(EVP_PKEY* key, const Bytes& hash, const Bytes& r, const Bytes& s)
{
    const Bytes der = toDer(r, s);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    const bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, der.data(), der.size(), hash.data(), hash.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// Returns through r and s because the ASSERT macros only work in a function returning void. Both
// come back without leading zeros and may be shorter than a field element.
void opensslSign(EVP_PKEY* key, const Bytes& hash, Bytes& r, Bytes& s)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    ASSERT_EQ(1, EVP_PKEY_sign_init(ctx));
    // EVP_PKEY_get_size is an upper bound for a DER signature; the sign call lowers len to the
    // bytes really written, and only those are parsed.
    Bytes der(EVP_PKEY_get_size(key));
    size_t len = der.size();
    ASSERT_EQ(1, EVP_PKEY_sign(ctx, der.data(), &len, hash.data(), hash.size()));
    EVP_PKEY_CTX_free(ctx);
    // d2i_ECDSA_SIG advances the pointer it is given, so it gets a copy and not the vector's own
    // data pointer.
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, (long)len);
    ASSERT_NE(nullptr, sig);
    r.resize(BN_num_bytes(ECDSA_SIG_get0_r(sig)));
    s.resize(BN_num_bytes(ECDSA_SIG_get0_s(sig)));
    BN_bn2bin(ECDSA_SIG_get0_r(sig), r.data());
    BN_bn2bin(ECDSA_SIG_get0_s(sig), s.data());
    ECDSA_SIG_free(sig);
}

TEST(EcCurve, NamedCurveParameters)
{
    std::unique_ptr<CEcCurveBase> p256 = curveOf(kP256);
    ASSERT_NE(nullptr, p256);
    EXPECT_EQ(256, p256->getBitSize());
    EXPECT_EQ(32, p256->getFieldLength());
    EXPECT_FALSE(p256->isCharacteristicTwo());
    // An uncompressed generator is the byte 04 and two coordinates: 1 + 2 * 32 = 65.
    EXPECT_EQ(65, p256->getG().getLength());
    EXPECT_EQ(0x04, p256->getG().getData()[0]);
    EXPECT_EQ(32, p256->getA().getLength());
    EXPECT_EQ(hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"), vec(p256->getN()));
    EXPECT_EQ(hex("01"), vec(p256->getH()));

    const Bytes k1 = hex("06052B8104000A");
    std::unique_ptr<CEcCurveBase> secp256k1(CEcCurveBase::getInstance(k1.data(), (long)k1.size()));
    ASSERT_NE(nullptr, secp256k1);
    // The coefficient a is zero on this curve and comes back as an empty array, while b = 7 takes
    // a single byte. Code reading the coefficients can't count on the field length.
    EXPECT_EQ(0, secp256k1->getA().getLength());
    EXPECT_EQ(hex("07"), vec(secp256k1->getB()));

    std::unique_ptr<CEcCurveBase> binary = curveOf(kSect283k1);
    ASSERT_NE(nullptr, binary);
    EXPECT_TRUE(binary->isCharacteristicTwo());
    EXPECT_EQ(284, binary->getBitSize()); // degree 283 plus one
    // Both 283 and 284 bits round up to 36 bytes, so this curve can't tell which of the two the
    // length is taken from. kC2pnb208w1 can: 208 bits give 26 bytes, 209 would give 27.
    EXPECT_EQ(36, binary->getFieldLength());

    // A well-formed OID that names no curve, so the refusal comes from the lookup and not from
    // broken DER.
    const Bytes junk = hex("0603550403");
    EXPECT_EQ(nullptr, CEcCurveBase::getInstance(junk.data(), (long)junk.size()));
    EXPECT_EQ(nullptr, CEcCurveBase::getInstance(nullptr, 0));
}

// Writes each curve as explicit parameters and reads them back with both the library and
// libcrypto, for two prime curves and a binary one.
TEST(EcCurve, ExplicitParametersRoundTrip)
{
    for (const Curve* c : {&kP256, &kBrainpool256, &kSect283k1})
    {
        std::unique_ptr<CEcCurveBase> curve = curveOf(*c);
        ASSERT_NE(nullptr, curve) << c->name;
        // The scalar is arbitrary: the encoding under test describes only the curve.
        ECCPrivateKey key(*curve, arr(hex("0102030405")));
        ByteArray der(64, 32);
        const long len = key.getParametersAsn1Encoding(der);
        ASSERT_GT(len, 0);
        ASSERT_EQ(len, der.getLength());
        EXPECT_EQ(0x30, der.getData()[0]); // a SEQUENCE, not an OID
        // The same factory that takes a named-curve OID also accepts the explicit SEQUENCE.
        std::unique_ptr<CEcCurveBase> back(CEcCurveBase::getInstance(der.getData(), der.getLength()));
        ASSERT_NE(nullptr, back);
        EXPECT_TRUE(back->isEqual(*curve)) << c->name;

        // libcrypto reads the same curve back.
        const unsigned char* p = der.getData();
        // Parsing moves p forward, so der itself is left as it was.
        EC_GROUP* parsed = d2i_ECPKParameters(nullptr, &p, der.getLength());
        ASSERT_NE(nullptr, parsed);
        EC_GROUP* named = EC_GROUP_new_by_curve_name(OBJ_sn2nid(c->name));
        // EC_GROUP_cmp returns 0 for equal groups and a nonzero value for a difference or an
        // error, so both of the latter fail here.
        EXPECT_EQ(0, EC_GROUP_cmp(parsed, named, nullptr)) << c->name;
        EC_GROUP_free(parsed);
        EC_GROUP_free(named);
    }
}

// Feeds one public key in as a DER OCTET STRING, compressed and raw, and expects the same point
// each time; then checks that the output forms reproduce the input bytes.
TEST(EcPoint, DecodingForms)
{
    std::unique_ptr<CEcCurveBase> curve = curveOf(kP256);
    Pkey key(EVP_EC_gen(kP256.name));
    const Bytes raw = publicPoint(key.get());
    ASSERT_EQ(65u, raw.size());

    // 04 is the OCTET STRING tag and 0x41 the length 65. The raw point that follows begins with
    // another 04, which there means uncompressed.
    Bytes wrapped = {0x04, 0x41};
    wrapped.insert(wrapped.end(), raw.begin(), raw.end());
    std::unique_ptr<CEcPoint> fromDer(curve->getPointFromEncoding(wrapped.data(), (long)wrapped.size()));
    ASSERT_NE(nullptr, fromDer);
    // Byte 0 is the form byte, so X occupies bytes 1 to 32 and Y bytes 33 to 64.
    EXPECT_EQ(Bytes(raw.begin() + 1, raw.begin() + 33), vec(fromDer->getX()));
    EXPECT_EQ(Bytes(raw.begin() + 33, raw.end()), vec(fromDer->getY()));

    Bytes compressed(raw.begin(), raw.begin() + 33);
    // The compressed form keeps only the parity of Y, read from its last byte raw[64]: 02 for
    // even, 03 for odd.
    compressed[0] = (raw[64] & 1) ? 0x03 : 0x02;
    std::unique_ptr<CEcPoint> fromCompressed(
        curve->getPointFromEncoding(compressed.data(), (long)compressed.size()));
    ASSERT_NE(nullptr, fromCompressed);
    EXPECT_TRUE(fromCompressed->isEqual(*fromDer));

    std::unique_ptr<CEcPoint> fromRaw(curve->getPointFromEncoding(raw.data(), (long)raw.size()));
    ASSERT_NE(nullptr, fromRaw);
    EXPECT_TRUE(fromRaw->isEqual(*fromDer));

    Bytes offCurve = raw;
    // For a given X only y and p - y satisfy the curve equation, so changing Y by one leaves the
    // curve for practically every random key.
    offCurve[64] ^= 1;
    EXPECT_EQ(nullptr, curve->getPointFromEncoding(offCurve.data(), (long)offCurve.size()));
    // A single zero byte is the standard encoding of the point at infinity. It is refused too, so
    // callers never get a point without coordinates from it.
    const Bytes infinity = {0x00};
    EXPECT_EQ(nullptr, curve->getPointFromEncoding(infinity.data(), 1));

    ByteArray out(64, 32);
    // With true only X is written, 32 bytes. The second call replaces that content and doesn't
    // append to it, as the comparison with raw confirms.
    EXPECT_EQ(32, fromDer->serialize(out, true));
    EXPECT_EQ(65, fromDer->serialize(out, false));
    EXPECT_EQ(raw, vec(out));
    EXPECT_EQ(wrapped, vec(fromDer->getAsn1Encoding()));
}

TEST(EcPoint, RawUncompressedPointWhoseXLooksLikeALength)
{
    // 04 || X || Y read as DER is an OCTET STRING of X[0] bytes whenever
    // X[0] is small; such a raw point must still decode.
    std::unique_ptr<CEcCurveBase> curve = curveOf(kP256);
    int found = 0;
    for (int i = 0; i < 400 && found < 3; ++i)
    {
        Pkey key(EVP_EC_gen(kP256.name));
        const Bytes raw = publicPoint(key.get());
        // After 04 and X[0] there are 64 bytes left, so a first byte up to 0x40 is a length that
        // fits in the buffer. About 65 in 256 keys qualify, so 400 tries are ample for three.
        if (raw[1] > 0x40)
            continue;
        ++found;
        std::unique_ptr<CEcPoint> p(curve->getPointFromEncoding(raw.data(), (long)raw.size()));
        ASSERT_NE(nullptr, p) << "X[0] = " << (int)raw[1];
        ByteArray out(64, 32);
        p->serialize(out, false);
        EXPECT_EQ(raw, vec(out));
    }
    EXPECT_EQ(3, found);
}

TEST(EcPoint, ShortCoordinatesKeepTheFieldLength)
{
    std::unique_ptr<CEcCurveBase> curve = curveOf(kP256);
    // About one scalar in 256 gives an X with a leading zero byte.
    for (int i = 0; i < 5000; ++i)
    {
        // The order of P-256 fills 32 bytes, so a scalar of 31 bytes is below it without any
        // reduction.
        const Bytes d = randomBytes(31);
        std::unique_ptr<CEcPoint> p(curve->multiplyGenerator(d.data(), (long)d.size()));
        ASSERT_NE(nullptr, p);
        ASSERT_EQ(32, p->getX().getLength());
        ASSERT_EQ(32, p->getY().getLength());
        // Most points are passed over here. Missing a short X in all 5000 rounds has a chance of
        // about (255/256)^5000, a few in a billion.
        if (p->getX().getData()[0] != 0)
            continue;
        ByteArray raw(64, 32);
        p->serialize(raw, false);
        std::unique_ptr<CEcPoint> back(curve->getPointFromEncoding(raw.getData(), raw.getLength()));
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(32, back->getX().getLength());
        EXPECT_EQ(0, back->getX().getData()[0]);
        return;
    }
    FAIL() << "no point with a short X found";
}

// Carries no state of its own; it only ties the test below to the list of curves.
class EcdsaInterop : public ::testing::TestWithParam<Curve>
{
};

// libcrypto makes the key, the library imports its scalar and derives the public point, and then
// each side verifies what the other has signed.
TEST_P(EcdsaInterop, BothWays)
{
    const Curve& c = GetParam();
    std::unique_ptr<CEcCurveBase> curve = curveOf(c);
    ASSERT_NE(nullptr, curve);
    ASSERT_EQ(c.fieldBytes, curve->getFieldLength());
    Pkey ossl(EVP_EC_gen(c.name));
    ASSERT_NE(nullptr, ossl);

    ECCPrivateKey priv(*curve, arr(privateScalar(ossl.get())));
    ASSERT_TRUE(priv.validateDomainParametersAndPrivateKey());
    // Key size is reported in the curve's bits, so sect283k1 gives 284 here, just as getBitSize
    // does.
    EXPECT_EQ(curve->getBitSize(), priv.getSize());
    EXPECT_EQ(CryptoString("ECC"), priv.getType());
    // pubBase owns the key. The cast pointer is only a view of it, needed to reach the verify that
    // takes r and s separately.
    std::unique_ptr<PublicKey> pubBase(priv.getPublicKey());
    ECCPublicKey* pub = dynamic_cast<ECCPublicKey*>(pubBase.get());
    ASSERT_NE(nullptr, pub);
    ASSERT_TRUE(pub->validateDomainParametersAndPublicKey());

    // The derived point is libcrypto's public key.
    ByteArray point(64, 32);
    pub->getKey().getPoint().serialize(point, false);
    EXPECT_EQ(publicPoint(ossl.get()), vec(point));

    // 20 bytes are shorter than the order of each curve in the list, while 64 are longer than all
    // but that of P-521. The long hashes check that both sides cut them down to the order's bits
    // in the same way.
    for (int hashLen : {20, 32, 64})
    {
        for (int round = 0; round < 4; ++round)
        {
            const Bytes hash = randomBytes(hashLen);
            // The array grows with the result: P-521 writes 2 * 66 = 132 bytes although 64 is
            // passed here.
            ByteArray rs(64, 32);
            ASSERT_EQ(2 * c.fieldBytes, priv.sign(arr(hash), rs));
            ASSERT_EQ(2 * c.fieldBytes, rs.getLength());
            // The halves are as wide as a field element, whatever the size of the group order, so
            // the split point is fieldBytes.
            const Bytes r(rs.getData(), rs.getData() + c.fieldBytes);
            const Bytes s(rs.getData() + c.fieldBytes, rs.getData() + rs.getLength());
            EXPECT_TRUE(opensslVerify(ossl.get(), hash, r, s)) << c.name;
            EXPECT_TRUE(pub->verify(arr(hash), arr(r), arr(s)));

            // These halves have no leading zeros, so verify is also exercised with values below
            // the fixed length.
            Bytes osslR, osslS;
            opensslSign(ossl.get(), hash, osslR, osslS);
            EXPECT_TRUE(pub->verify(arr(hash), arr(osslR), arr(osslS))) << c.name;
            Bytes other = hash;
            // The change must be at the front: a hash longer than the order keeps only its
            // leftmost bits, so for 64 bytes on P-256 an altered last byte would go unnoticed.
            other.front() ^= 1;
            EXPECT_FALSE(pub->verify(arr(other), arr(osslR), arr(osslS)));
            EXPECT_FALSE(pub->verify(arr(hash), arr(osslS), arr(osslR)));
        }
    }
}

// The last argument names each instance after its curve. GoogleTest allows only letters, digits
// and underscores there, so a new curve's name must keep to them.
INSTANTIATE_TEST_SUITE_P(Curves, EcdsaInterop,
                         ::testing::Values(kP256, kP384, kP521, kBrainpool256, kSect283k1, kC2pnb208w1),
                         [](const ::testing::TestParamInfo<Curve>& info)
                         { return std::string(info.param.name); });

TEST(Ecdsa, SignatureHalvesAreFixedLength)
{
    // On P-521 r and s are often shorter than 66 bytes; over 40 signatures
    // one of them almost surely is.
    std::unique_ptr<CEcCurveBase> curve = curveOf(kP521);
    std::unique_ptr<ECCPrivateKey> key(ECCPrivateKey::generateKeyPair(curve.get()));
    ASSERT_NE(nullptr, key);
    std::unique_ptr<PublicKey> pubBase(key->getPublicKey());
    ECCPublicKey* pub = dynamic_cast<ECCPublicKey*>(pubBase.get());
    bool sawShort = false;
    for (int i = 0; i < 40; ++i)
    {
        const Bytes hash = randomBytes(64);
        ByteArray r(64, 32), s(64, 32);
        ASSERT_TRUE(key->sign(arr(hash), r, s));
        ASSERT_EQ(66, r.getLength());
        ASSERT_EQ(66, s.getLength());
        // 66 bytes hold 528 bits but the order has 521, so the top byte is 0 or 1 and about half
        // of all values start with a zero byte.
        if (r.getData()[0] == 0 || s.getData()[0] == 0)
        {
            sawShort = true;
            // Stripped of their leading zeros they still verify.
            const Bytes rv = vec(r), sv = vec(s);
            size_t ri = 0, si = 0;
            // Neither loop needs a bound, since r and s of a valid signature are never zero.
            while (rv[ri] == 0)
                ++ri;
            while (sv[si] == 0)
                ++si;
            EXPECT_TRUE(pub->verify(arr(hash), arr(Bytes(rv.begin() + ri, rv.end())),
                                    arr(Bytes(sv.begin() + si, sv.end()))));
        }
        EXPECT_TRUE(pub->verify(arr(hash), r, s));
    }
    EXPECT_TRUE(sawShort);

    // Halves longer than the field length are not a signature of this curve.
    const Bytes hash = randomBytes(32);
    ByteArray r(64, 32), s(64, 32);
    ASSERT_TRUE(key->sign(arr(hash), r, s));
    // A zero in front leaves the number unchanged but makes 67 bytes, so it is the length alone
    // that gets this r refused.
    Bytes longR = {0x00};
    const Bytes rv = vec(r);
    longR.insert(longR.end(), rv.begin(), rv.end());
    EXPECT_FALSE(pub->verify(arr(hash), arr(longR), s));
}

TEST(Ecdsa, GeneratedKeysAndClones)
{
    for (const Curve* c : {&kP256, &kSect283k1})
    {
        std::unique_ptr<CEcCurveBase> curve = curveOf(*c);
        // Held as a raw pointer so that it can be deleted in the middle of the test.
        ECCPrivateKey* generated = ECCPrivateKey::generateKeyPair(curve.get());
        ASSERT_NE(nullptr, generated);
        EXPECT_TRUE(generated->validateDomainParametersAndPrivateKey());

        // The scalar and the point agree with libcrypto's arithmetic.
        std::unique_ptr<CEcPoint> expected(
            curve->multiplyGenerator(generated->getScalar().getData(), generated->getScalar().getLength()));
        ASSERT_NE(nullptr, expected);
        EXPECT_TRUE(expected->isEqual(*generated->getKey().getPoint()));

        std::unique_ptr<PrivateKey> privClone(generated->clone());
        std::unique_ptr<PublicKey> pubBase(generated->getPublicKey());
        std::unique_ptr<PublicKey> pubClone(pubBase->clone());
        // Both source objects are gone before the clones are used, so a clone that still relied on
        // their memory would show up below.
        delete generated;
        pubBase.reset();

        const Bytes hash = randomBytes(32);
        ByteArray rs(64, 32);
        ASSERT_EQ(2 * c->fieldBytes, privClone->sign(arr(hash), rs));
        const long half = rs.getLength() / 2;
        ECCPublicKey* pub = dynamic_cast<ECCPublicKey*>(pubClone.get());
        EXPECT_TRUE(
            pub->verify(arr(hash), ByteArray(rs.getData(), half), ByteArray(rs.getData() + half, half)));
        // Here verify takes both halves as one array, in the layout the two-argument sign
        // produces.
        EXPECT_TRUE(static_cast<ECCPrivateKey*>(privClone.get())->getKey().verify(arr(hash), rs));
    }
    EXPECT_EQ(nullptr, ECCPrivateKey::generateKeyPair(nullptr));
}

TEST(Ecdsa, GenericInterfaceAndEncodings)
{
    std::unique_ptr<CEcCurveBase> curve = curveOf(kP256);
    ECCPrivateKey key(*curve, arr(hex("2A")));
    std::unique_ptr<PublicKey> pub(key.getPublicKey());
    ByteArray out(64, 32);
    // The verify and recover of the common PublicKey interface answer false and 0 for these inputs
    // instead of throwing.
    EXPECT_FALSE(pub->verify(arr(hex("00")), arr(hex("00"))));
    EXPECT_EQ(0, pub->recover(arr(hex("00")), out));

    ByteArray asn1(64, 32);
    // Tag and length make 2 bytes and the uncompressed point 65, so 67 in total.
    ASSERT_EQ(67, key.getPublicPointAsn1Encoding(asn1));
    EXPECT_EQ(0x04, asn1.getData()[0]);
    EXPECT_EQ(0x41, asn1.getData()[1]);
    EXPECT_EQ(0x04, asn1.getData()[2]);

    ByteArray p(64, 32);
    EXPECT_EQ(32, key.getP(p));
    EXPECT_EQ(hex("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF"), vec(p));

    // A zero scalar has no public point and is refused by validation.
    ECCPrivateKey zero(*curve, arr(hex("00")));
    EXPECT_FALSE(zero.validateDomainParametersAndPrivateKey());
    ByteArray r(64, 32), s(64, 32);
    // The two sign forms report the same failure differently: the one with separate halves returns
    // false, the one returning a length throws.
    EXPECT_FALSE(zero.sign(arr(hex("0102")), r, s));
    EXPECT_THROW(zero.sign(arr(hex("0102")), out), Key::CInvalidDataSize);
}

// The library combines our scalar with the peer's point, libcrypto the peer's scalar with our
// point. Both reach the same product, so the secrets must agree.
TEST(Ecdh, SharedSecretMatchesLibcrypto)
{
    std::unique_ptr<CEcCurveBase> curve = curveOf(kP384);
    Pkey ours(EVP_EC_gen(kP384.name));
    Pkey peer(EVP_EC_gen(kP384.name));
    CEcPrivateKey* mine = nullptr;
    ECCPrivateKey key(*curve, arr(privateScalar(ours.get())));
    // Only borrowed: it points to the object getKey refers to, so key has to stay alive and
    // nothing is deleted through it.
    mine = const_cast<CEcPrivateKey*>(&key.getKey());
    const Bytes peerPoint = publicPoint(peer.get());
    std::unique_ptr<CEcPoint> q(curve->getPointFromEncoding(peerPoint.data(), (long)peerPoint.size()));
    ASSERT_NE(nullptr, q);
    std::unique_ptr<ByteArray> secret(mine->deriveSharedSecret(*q));
    ASSERT_NE(nullptr, secret);
    // The secret is one coordinate at full field length, 384 / 8 = 48 bytes, with leading zeros
    // kept so that it matches libcrypto's output.
    ASSERT_EQ(48, secret->getLength());

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, peer.get(), nullptr);
    ASSERT_EQ(1, EVP_PKEY_derive_init(ctx));
    ASSERT_EQ(1, EVP_PKEY_derive_set_peer(ctx, ours.get()));
    Bytes expected(48);
    // On entry len must hold the buffer size; the derive call replaces it with the length written.
    size_t len = expected.size();
    ASSERT_EQ(1, EVP_PKEY_derive(ctx, expected.data(), &len));
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(expected, vec(*secret));
}

} // namespace
