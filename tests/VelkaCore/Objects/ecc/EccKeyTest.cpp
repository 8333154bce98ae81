/*
 * Checks the EC private and public key objects against libcrypto as an independent reference. The
 * helpers build keys from PKCS #11 templates, convert between the raw r || s signatures used here
 * and the DER ones of OpenSSL, and run the init, update and final steps of signing and verifying.
 * The tests then cover every curve in the table that libcrypto offers, key numbers, reading of the
 * scalar, cloning, key derivation, point encodings and error statuses. A private key built without
 * a scalar generates its own key pair.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <memory>
#include <string>
#include <vector>

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CTemplate.h"
#include "Objects/ECCurveTable.h"
#include "TestHex.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

using velkatest::Bytes;

// Expected statuses are held as unsigned int, the type the signing and verifying helpers return.
const unsigned int kSensitive = ERROR_INVALID_ACCESS;
const unsigned int kBadSignature = NTE_BAD_SIGNATURE;

Bytes hex(const std::string& s)
{
    return velkatest::fromHex(s);
}

// The row must be below EC_CURVE_COUNT, since nothing here checks it.
Bytes oidOf(int row)
{
    const EC_CURVE_ENTRY& e = EC_CURVE_SUPPORTED[row];
    return Bytes(e.oid, e.oid + e.oidLength);
}

Bytes attribute(CCryptoObject& object, unsigned int type)
{
    CAttribute* a = object.getAttribute(type);
    if (a == nullptr || a->getLength() <= 0)
        return Bytes();
    return Bytes(a->getData(), a->getData() + a->getLength());
}

// The structure only borrows the parameter pointer, so the caller's buffer has to outlive its use.
_MECHANISM_PARAM mechanism(unsigned int type, unsigned char* parameter = nullptr, unsigned int length = 0)
{
    _MECHANISM_PARAM m = {type, length, parameter};
    return m;
}

struct PkeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
typedef std::unique_ptr<EVP_PKEY, PkeyFree> Pkey;

// An OpenSSL key on the curve of a named-curve OID, or null when libcrypto lacks the curve.
Pkey opensslKey(const Bytes& oid)
{
    // d2i advances the pointer it is given, so it works on a copy of the address.
    const unsigned char* p = oid.data();
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.size()));
    int nid = object != nullptr ? OBJ_obj2nid(object) : NID_undef;
    ASN1_OBJECT_free(object);
    // An identifier unknown to libcrypto maps to NID_undef and skips key generation. A known curve
    // that the library cannot generate gives null as well.
    EVP_PKEY* key = nid != NID_undef ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", OBJ_nid2sn(nid)) : nullptr;
    // A missing curve is an expected outcome, so its errors must not stay in the queue for later
    // calls.
    ERR_clear_error();
    return Pkey(key);
}

Bytes scalarOf(EVP_PKEY* key)
{
    BIGNUM* d = nullptr;
    EXPECT_EQ(1, EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d));
    // BN_num_bytes leaves out leading zeros, so about one scalar in 256 is shorter than the field.
    // Callers that need a fixed width must pad it.
    Bytes out(BN_num_bytes(d));
    BN_bn2bin(d, out.data());
    BN_clear_free(d);
    return out;
}

Bytes pointOf(EVP_PKEY* key)
{
    size_t n = 0;
    // The first call has no buffer and returns just the needed size.
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &n);
    Bytes out(n);
    EXPECT_EQ(1, EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), n, &n));
    return out;
}

// The DER OCTET STRING that CKA_EC_POINT holds.
Bytes octetString(const Bytes& content)
{
    // Content of up to 127 bytes takes a one-byte length: a 97-byte P-384 point starts 04 61. A
    // 133-byte P-521 point needs the long form, 04 81 85. One length byte limits the content to
    // 255 bytes.
    Bytes out = {0x04};
    if (content.size() >= 0x80)
        out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes sha256(const Bytes& data)
{
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

// r || s (each c bytes) to a DER ECDSA-Sig-Value, and back.
Bytes toDer(const Bytes& rs)
{
    ECDSA_SIG* sig = ECDSA_SIG_new();
    size_t half = rs.size() / 2;
    // ECDSA_SIG_set0 takes ownership of both numbers, so freeing the signature frees them too. The
    // input must have an even length, because it is cut in the middle.
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), (int)half, nullptr),
                   BN_bin2bn(rs.data() + half, (int)half, nullptr));
    unsigned char* der = nullptr;
    int n = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

Bytes fromDer(const Bytes& der, size_t c)
{
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, (long)der.size());
    Bytes out(2 * c);
    // DER drops leading zeros from r and s. Each one is left-filled to c bytes so that s always
    // starts at offset c.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), (int)c);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + c, (int)c);
    ECDSA_SIG_free(sig);
    return out;
}

bool opensslVerify(EVP_PKEY* key, const Bytes& data, const Bytes& derSignature)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Only a result of 1 counts as valid. 0 for a mismatch and negative values for errors both end
    // up as false.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, derSignature.data(), derSignature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    ERR_clear_error();
    return ok;
}

Bytes opensslSign(EVP_PKEY* key, const Bytes& data)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t n = 0;
    EXPECT_EQ(1, EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key));
    // The first call gives an upper bound, as a DER signature varies in length. The second call
    // sets the real size, to which the vector is then cut.
    EVP_DigestSign(ctx, nullptr, &n, data.data(), data.size());
    Bytes out(n);
    EXPECT_EQ(1, EVP_DigestSign(ctx, out.data(), &n, data.data(), data.size()));
    out.resize(n);
    EVP_MD_CTX_free(ctx);
    return out;
}

Bytes opensslDerive(EVP_PKEY* key, const Bytes& peerPoint)
{
    // The peer as an EVP key on the same group.
    EVP_PKEY* peer = EVP_PKEY_new();
    // The peer needs the curve before it gets the point, because the encoded point can only be
    // read on a known group.
    EXPECT_EQ(1, EVP_PKEY_copy_parameters(peer, key));
    EXPECT_EQ(1, EVP_PKEY_set1_encoded_public_key(peer, peerPoint.data(), peerPoint.size()));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t n = 0;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, peer);
    // Without an output buffer this call only reports the size of the secret.
    EVP_PKEY_derive(ctx, nullptr, &n);
    Bytes out(n);
    EXPECT_EQ(1, EVP_PKEY_derive(ctx, out.data(), &n));
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    return out;
}

// A private key object built from a curve OID and, when given, a scalar.
unsigned int initPrivate(CECCPrivateKey& key, const Bytes& oid, const Bytes& scalar, bool token)
{
    CTemplate t;
    t.setBuffer(CKA_EC_PARAMS, CBuffer(oid.data(), (int)oid.size()));
    // Leaving out CKA_VALUE makes the key object generate a pair. Whether the new scalar then
    // shows up as an attribute depends on the token flag.
    if (!scalar.empty())
        t.setBuffer(CKA_VALUE, CBuffer(scalar.data(), (int)scalar.size()));
    t.setBool(CKA_TOKEN, token ? 1 : 0);
    return key.initialize(t);
}

// ecPoint is expected in the wrapped form, as octetString returns it. When it is empty the
// attribute is left out of the template.
unsigned int initPublic(CECCPublicKey& key, const Bytes& oid, const Bytes& ecPoint)
{
    CTemplate t;
    t.setBuffer(CKA_EC_PARAMS, CBuffer(oid.data(), (int)oid.size()));
    if (!ecPoint.empty())
        t.setBuffer(CKA_EC_POINT, CBuffer(ecPoint.data(), (int)ecPoint.size()));
    return key.initialize(t);
}

Bytes signStaged(CECCPrivateKey& key, unsigned int mech, const Bytes& data, unsigned int* status)
{
    _MECHANISM_PARAM m = mechanism(mech);
    *status = key.signInit(m);
    if (*status != 0)
        return Bytes();
    // For hashing mechanisms the message is split, 4 and 5 bytes for kMessage, so that both the
    // update and the final step carry data. Raw CKM_ECDSA gets the whole hash in the final step.
    size_t half = data.size() / 2;
    Bytes first(data.begin(), data.begin() + half);
    Bytes rest(data.begin() + half, data.end());
    if (mech != CKM_ECDSA)
        key.signUpdate(first.data(), (unsigned int)first.size());
    else
        rest = data;
    // The block length is the size of r || s, for example 64 bytes for P-256.
    Bytes signature(key.getBlockLength());
    unsigned int length = (unsigned int)signature.size();
    *status = key.signFinal(rest.data(), (unsigned int)rest.size(), signature.data(), &length, 0);
    // Callers have to check the status before they use the result, since a failed final step also
    // reaches this line.
    signature.resize(length);
    return signature;
}

unsigned int verifyStaged(CECCPublicKey& key, unsigned int mech, const Bytes& data, Bytes signature)
{
    _MECHANISM_PARAM m = mechanism(mech);
    unsigned int status = key.verifyInit(m);
    if (status != 0)
        return status;
    // verifyFinal gets copies, so constants such as kMessage can be passed in. All data goes into
    // this single call, so a signature made in two parts is checked against one made over the
    // whole message.
    Bytes input = data;
    return key.verifyFinal(input.data(), (unsigned int)input.size(), signature.data(),
                           (unsigned int)signature.size());
}

const Bytes kMessage = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};

TEST(EccPrivateKey, P384FromValueHasSizeBlockLengthAndPoint)
{
    const Bytes oid(secp384, secp384 + sizeof(secp384));
    Pkey reference = opensslKey(oid);
    ASSERT_TRUE(reference);
    Bytes scalar = scalarOf(reference.get());
    // The scalar is padded on the left to the 48 bytes of a 384-bit field, because scalarOf drops
    // leading zeros.
    scalar.insert(scalar.begin(), 48 - scalar.size(), 0);

    CECCPrivateKey key(nullptr);
    ASSERT_EQ(0u, initPrivate(key, oid, scalar, true));
    EXPECT_EQ(384u, key.getSize());
    EXPECT_EQ(96u, key.getBlockLength());
    Bytes point = pointOf(reference.get());
    // 1 format byte plus two 48-byte coordinates make 97.
    ASSERT_EQ(97u, point.size());
    EXPECT_EQ(octetString(point), attribute(key, CKA_EC_POINT));
    EXPECT_EQ(4u, key.getKeySpec());
}

TEST(EccKeySpecification, FollowsTheCurveTable)
{
    Bytes explicitP256;
    {
        CECCPrivateKey key(nullptr);
        ASSERT_EQ(0u, initPrivate(key, Bytes(prime256, prime256 + sizeof(prime256)), Bytes(), false));
        CBuffer params;
        // This asks for the curve as explicit parameters instead of an object identifier, which is
        // why more than 100 bytes are expected. The table below uses them to show that such an
        // encoding gets no key number, even for P-256.
        key.getParametersAsn1Encoding(params);
        explicitP256 = params.GetVector();
        ASSERT_GT(explicitP256.size(), 100u);
    }
    // Each row gives the number expected for a signing key and for a deriving key: 3 and 6 for
    // P-256, 4 and 7 for P-384, 5 and 8 for P-521. The other rows, including Brainpool curves from
    // the table, expect 0 for both.
    struct Case
    {
        Bytes params;
        unsigned int signature;
        unsigned int derivation;
    } cases[] = {
        {Bytes(prime256, prime256 + sizeof(prime256)), 3, 6},
        {Bytes(secp384, secp384 + sizeof(secp384)), 4, 7},
        {Bytes(secp521, secp521 + sizeof(secp521)), 5, 8},
        {Bytes(prime192, prime192 + sizeof(prime192)), 0, 0},
        {Bytes(secp224, secp224 + sizeof(secp224)), 0, 0},
        {Bytes(brainpoolP256r1, brainpoolP256r1 + sizeof(brainpoolP256r1)), 0, 0},
        {Bytes(brainpoolP384r1, brainpoolP384r1 + sizeof(brainpoolP384r1)), 0, 0},
        {hex("06052B81040010"), 0, 0}, // sect283k1: known to libcrypto, not in the table
        {hex("06082A8648CE3D030108"), 0, 0},
        {explicitP256, 0, 0},
    };
    for (const Case& c : cases)
    {
        for (int derive = 0; derive < 2; ++derive)
        {
            CECCPrivateKey privateKey(nullptr);
            CECCPublicKey publicKey(nullptr);
            // The objects are never initialised here, so the number has to come from the
            // parameters and the derive flag alone.
            privateKey.setAsn1Params(CBuffer(c.params.data(), (int)c.params.size()));
            publicKey.setAsn1Params(CBuffer(c.params.data(), (int)c.params.size()));
            privateKey.setDerive(derive);
            publicKey.setDerive(derive);
            unsigned int expected = derive ? c.derivation : c.signature;
            EXPECT_EQ(expected, privateKey.getKeySpec()) << c.params.size() << " derive " << derive;
            EXPECT_EQ(expected, publicKey.getKeySpec()) << c.params.size() << " derive " << derive;
        }
    }
}

// Every curve of the table that libcrypto offers: our signatures verify in
// OpenSSL, OpenSSL's verify here, and ECDH agrees both ways.
TEST(EccInterop, EcdsaAndEcdhAgreeWithOpenSslOnEveryTableCurve)
{
    // Counts the curves really exercised. Without the final check the test would pass even if
    // every row were skipped.
    int tested = 0;
    for (int row = 0; row < EC_CURVE_COUNT; ++row)
    {
        const Bytes oid = oidOf(row);
        // Two independent pairs on one curve: the first is loaded into our key object, the second
        // plays the peer in the key agreement.
        Pkey ours = opensslKey(oid);
        Pkey theirs = opensslKey(oid);
        if (!ours || !theirs)
            continue;
        ++tested;
        const unsigned int bits = (unsigned int)EC_CURVE_SUPPORTED[row].bits;
        // Rounds up to whole bytes: 521 bits give (521 + 7) / 8 = 66.
        const size_t c = (bits + 7) / 8;
        SCOPED_TRACE("row " + std::to_string(row));

        CECCPrivateKey key(nullptr);
        // The scalar is passed without padding, so the key object has to accept one shorter than
        // the field.
        ASSERT_EQ(0u, initPrivate(key, oid, scalarOf(ours.get()), false));
        EXPECT_EQ(bits, key.getSize());
        EXPECT_EQ(2 * c, key.getBlockLength());

        // Starts as non-zero so that a status that was never written cannot pass for success.
        unsigned int status = 1;
        Bytes signature = signStaged(key, CKM_ECDSA_SHA256, kMessage, &status);
        ASSERT_EQ(0u, status);
        ASSERT_EQ(2 * c, signature.size());
        EXPECT_TRUE(opensslVerify(ours.get(), kMessage, toDer(signature)));

        // Raw ECDSA over a prepared hash.
        Bytes raw = signStaged(key, CKM_ECDSA, sha256(kMessage), &status);
        ASSERT_EQ(0u, status);
        // OpenSSL hashes the message itself, so this proves that the raw mechanism signed the
        // given hash as it was and did not hash it again.
        EXPECT_TRUE(opensslVerify(ours.get(), kMessage, toDer(raw)));

        CECCPublicKey publicKey(nullptr);
        ASSERT_EQ(0u, initPublic(publicKey, oid, octetString(pointOf(ours.get()))));
        Bytes foreign = fromDer(opensslSign(ours.get(), kMessage), c);
        EXPECT_EQ(0u, verifyStaged(publicKey, CKM_ECDSA_SHA256, kMessage, foreign));
        EXPECT_EQ(0u, verifyStaged(publicKey, CKM_ECDSA, sha256(kMessage), foreign));
        Bytes tampered = foreign;
        // The flipped bit lies in the middle of r, so both length and layout stay valid and only
        // the mathematics can fail.
        tampered[c / 2] ^= 0x01;
        EXPECT_EQ(kBadSignature, verifyStaged(publicKey, CKM_ECDSA_SHA256, kMessage, tampered));
        Bytes otherMessage = kMessage;
        // Turns the 'a' (0x61) into 'A' (0x41), a one-bit change of the message.
        otherMessage[0] ^= 0x20;
        EXPECT_EQ(kBadSignature, verifyStaged(publicKey, CKM_ECDSA_SHA256, otherMessage, foreign));

        Bytes peerPoint = pointOf(theirs.get());
        // Larger than the longest secret expected from the NIST curves, 66 bytes for P-521.
        unsigned char secret[128];
        unsigned int secretLength = sizeof(secret);
        ASSERT_EQ(0u, key.deriveKey(CKM_ECDH1_DERIVE, (unsigned int)peerPoint.size(), peerPoint.data(),
                                    &secretLength, secret));
        Bytes shared(secret, secret + secretLength);
        // The secret keeps the full field width, so a leading zero byte must not be cut off.
        EXPECT_EQ(c, shared.size());
        EXPECT_EQ(opensslDerive(theirs.get(), pointOf(ours.get())), shared);
        // The peer point may come wrapped as CKA_EC_POINT holds it.
        Bytes wrapped = octetString(peerPoint);
        // The first call replaced the capacity with the length of the secret, so it has to be set
        // again.
        secretLength = sizeof(secret);
        ASSERT_EQ(0u, key.deriveKey(CKM_ECDH1_DERIVE, (unsigned int)wrapped.size(), wrapped.data(),
                                    &secretLength, secret));
        EXPECT_EQ(shared, Bytes(secret, secret + secretLength));
    }
    EXPECT_GE(tested, 5);
}

TEST(EccPrivateKey, P521SignaturesHaveTwoFullHalves)
{
    CECCPrivateKey key(nullptr);
    // With no scalar in the template and the token flag off, a session key is generated.
    ASSERT_EQ(0u, initPrivate(key, Bytes(secp521, secp521 + sizeof(secp521)), Bytes(), false));
    EXPECT_EQ(521u, key.getSize());
    // 521 bits need 66 bytes per half, and two halves make 132.
    EXPECT_EQ(132u, key.getBlockLength());
    unsigned int status = 1;
    // Many signatures, so that short r or s values come up and must be left-filled.
    for (int i = 0; i < 16; ++i)
    {
        Bytes signature = signStaged(key, CKM_ECDSA_SHA512, kMessage, &status);
        ASSERT_EQ(0u, status);
        EXPECT_EQ(132u, signature.size());
    }
}

TEST(EccPrivateKey, SessionKeyGetsScalarTokenKeyOnlyItsPoint)
{
    const Bytes oid(prime256, prime256 + sizeof(prime256));
    CECCPrivateKey session(nullptr);
    ASSERT_EQ(0u, initPrivate(session, oid, Bytes(), false));
    EXPECT_FALSE(attribute(session, CKA_VALUE).empty());
    // 65 point bytes plus the two-byte OCTET STRING header, 04 41.
    EXPECT_EQ(67u, attribute(session, CKA_EC_POINT).size());

    CECCPrivateKey token(nullptr);
    ASSERT_EQ(0u, initPrivate(token, oid, Bytes(), true));
    // A generated token key shows no scalar as an attribute, while its public point is still
    // available.
    EXPECT_TRUE(attribute(token, CKA_VALUE).empty());
    EXPECT_EQ(67u, attribute(token, CKA_EC_POINT).size());
}

TEST(EccPrivateKey, ScalarIsReadableOnlyFromAnExtractableNonSensitiveKey)
{
    const Bytes oid(prime256, prime256 + sizeof(prime256));
    struct Case
    {
        short sensitive;
        short extractable;
        // Just one combination may reveal the scalar: not sensitive and extractable. Each of the
        // other three is refused.
        unsigned int status;
    } cases[] = {{1, 0, kSensitive}, {1, 1, kSensitive}, {0, 0, kSensitive}, {0, 1, 0}};
    for (const Case& c : cases)
    {
        CECCPrivateKey key(nullptr);
        ASSERT_EQ(0u, initPrivate(key, oid, Bytes(), false));
        // The flags are set after initialisation, so one way of building the key serves all four
        // rows.
        key.setSensitive(c.sensitive);
        key.setExtractable(c.extractable);
        unsigned char value[66];
        unsigned int length = sizeof(value);
        EXPECT_EQ(c.status, key.getAttributeValue(CKA_VALUE, value, &length));
        if (c.status == 0)
        {
            EXPECT_EQ(attribute(key, CKA_VALUE), Bytes(value, value + length));
        }
        // A null destination asks only for the length: refused all the same.
        length = 0;
        EXPECT_EQ(c.status, key.getAttributeValue(CKA_VALUE, nullptr, &length));
    }
}

TEST(EccPrivateKey, RefusesWhatEcKeysDoNotOffer)
{
    CECCPrivateKey key(nullptr);
    ASSERT_EQ(0u, initPrivate(key, Bytes(prime256, prime256 + sizeof(prime256)), Bytes(), false));
    EXPECT_EQ(CKR_MECHANISM_INVALID, key.signInit(mechanism(CKM_ECDSA_SHA224)));
    EXPECT_EQ(CKR_MECHANISM_INVALID, key.signInit(mechanism(CKM_SHA256_RSA_PKCS)));
    unsigned char parameter[4] = {0};
    // Plain ECDSA takes no parameter, so a non-empty one is refused at the init step.
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, key.signInit(mechanism(CKM_ECDSA, parameter, sizeof(parameter))));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, key.decryptInit(mechanism(CKM_RSA_PKCS)));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED, key.signRecoverInit(mechanism(CKM_ECDSA)));
    EXPECT_EQ(NTE_BAD_TYPE, key.getSalt(nullptr, nullptr));

    ASSERT_EQ(0u, key.signInit(mechanism(CKM_ECDSA)));
    unsigned int length = 0;
    // A null destination asks only for the length. The operation stays active, as the next
    // signFinal succeeds in reporting 64 without a new signInit.
    EXPECT_EQ(0u, key.signFinal(nullptr, 0, nullptr, &length, 0));
    EXPECT_EQ(64u, length);
    unsigned char small[10];
    length = sizeof(small);
    // A buffer of 10 bytes is too small, and the call still writes the needed length so that the
    // caller can retry.
    EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, key.signFinal(nullptr, 0, small, &length, 0));
    EXPECT_EQ(64u, length);
    // Raw input longer than the block length.
    Bytes tooLong(65, 0x11);
    EXPECT_EQ(ERROR_BAD_LENGTH, key.signUpdate(tooLong.data(), (unsigned int)tooLong.size()));
}

TEST(EccPrivateKey, InitializationFailures)
{
    CECCPrivateKey unknown(nullptr);
    // The identifier has a valid form but names a curve that is not in the table.
    EXPECT_EQ(CKR_DOMAIN_PARAMS_INVALID, initPrivate(unknown, hex("06082A8648CE3D030108"), Bytes(), false));
    // A scalar whose point is not on the curve (0) does not validate.
    CECCPrivateKey zero(nullptr);
    EXPECT_EQ(CKR_DOMAIN_PARAMS_INVALID,
              initPrivate(zero, Bytes(prime256, prime256 + sizeof(prime256)), Bytes(32, 0), true));
    // The attribute rules apply once initialised.
    CECCPrivateKey key(nullptr);
    ASSERT_EQ(0u, initPrivate(key, Bytes(prime256, prime256 + sizeof(prime256)), Bytes(), true));
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, key.setAttribute(CAttribute(CKA_MODULUS, nullptr, 0)));
    // The EC point is locked only once the object is no longer modifiable, whereas CKA_MODULUS
    // above is refused as a type that EC keys do not have.
    key.setModifiable(0);
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, key.setAttribute(CAttribute(CKA_EC_POINT, nullptr, 0)));
}

TEST(EccPrivateKey, CloneKeepsTheKeyOfATokenObject)
{
    const Bytes oid(secp384, secp384 + sizeof(secp384));
    CECCPrivateKey key(nullptr);
    ASSERT_EQ(0u, initPrivate(key, oid, Bytes(), true));
    // The token object does not expose its scalar as an attribute, so copying attributes alone
    // would not give a working copy. The clone has to carry over the key itself.
    std::unique_ptr<CECCPrivateKey> copy(dynamic_cast<CECCPrivateKey*>(key.clone()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(attribute(key, CKA_EC_POINT), attribute(*copy, CKA_EC_POINT));
    EXPECT_EQ(384u, copy->getSize());

    CECCPublicKey publicKey(nullptr);
    ASSERT_EQ(0u, initPublic(publicKey, oid, attribute(key, CKA_EC_POINT)));
    unsigned int status = 1;
    // The copy signs and the original's point verifies, which proves that both hold the same key.
    Bytes signature = signStaged(*copy, CKM_ECDSA_SHA384, kMessage, &status);
    ASSERT_EQ(0u, status);
    EXPECT_EQ(0u, verifyStaged(publicKey, CKM_ECDSA_SHA384, kMessage, signature));
}

TEST(EccPrivateKey, DerivationRefusesAPointOffTheCurve)
{
    CECCPrivateKey key(nullptr);
    ASSERT_EQ(0u, initPrivate(key, Bytes(prime256, prime256 + sizeof(prime256)), Bytes(), false));
    // The prefix 04 and the length of 65 are right for P-256, so only the curve equation can
    // reject this point.
    Bytes bad(65, 0x01);
    bad[0] = 0x04;
    unsigned char secret[64];
    unsigned int length = sizeof(secret);
    EXPECT_EQ(SCARD_E_INVALID_PARAMETER,
              key.deriveKey(CKM_ECDH1_DERIVE, (unsigned int)bad.size(), bad.data(), &length, secret));
    // Without a software key the card module would derive.
    CECCPrivateKey empty(nullptr);
    EXPECT_EQ(NTE_PERM,
              empty.deriveKey(CKM_ECDH1_DERIVE, (unsigned int)bad.size(), bad.data(), &length, secret));
}

TEST(EccPublicKey, InitializationStatuses)
{
    const Bytes oid(prime256, prime256 + sizeof(prime256));
    CECCPublicKey paramsOnly(nullptr);
    // The missing point is reported, yet the curve parameters are already taken in: the size is
    // 256 bits and the prime has 32 bytes.
    EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, initPublic(paramsOnly, oid, Bytes()));
    EXPECT_EQ(256u, paramsOnly.getSize());
    CBuffer p;
    paramsOnly.getP(p);
    EXPECT_EQ(32, p.GetLength());

    CECCPublicKey badPoint(nullptr);
    // The 65 bytes of 0x04 look like an uncompressed point, but their coordinates do not lie on
    // the curve.
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, initPublic(badPoint, oid, octetString(Bytes(65, 0x04))));
    CECCPublicKey unknown(nullptr);
    EXPECT_EQ(CKR_DOMAIN_PARAMS_INVALID,
              initPublic(unknown, hex("06082A8648CE3D030108"), octetString(Bytes(65, 0x04))));
}

TEST(EccPublicKey, SignatureLengthsOutsideTheFieldAreInvalid)
{
    const Bytes oid(prime256, prime256 + sizeof(prime256));
    CECCPrivateKey key(nullptr);
    ASSERT_EQ(0u, initPrivate(key, oid, Bytes(), false));
    CECCPublicKey publicKey(nullptr);
    ASSERT_EQ(0u, initPublic(publicKey, oid, attribute(key, CKA_EC_POINT)));
    unsigned int status = 1;
    Bytes signature = signStaged(key, CKM_ECDSA_SHA1, kMessage, &status);
    ASSERT_EQ(0u, status);
    EXPECT_EQ(0u, verifyStaged(publicKey, CKM_ECDSA_SHA1, kMessage, signature));
    // 63 bytes cannot be split into two 32-byte halves.
    EXPECT_EQ(kBadSignature, verifyStaged(publicKey, CKM_ECDSA_SHA1, kMessage,
                                          Bytes(signature.begin(), signature.end() - 1)));
    Bytes longer = signature;
    // The later position is filled first, since inserting at the front would shift it. The result
    // has two 33-byte halves with the same r and s as before, and still has to be refused for its
    // length of 66.
    longer.insert(longer.begin() + 32, 0);
    longer.insert(longer.begin(), 0);
    EXPECT_EQ(kBadSignature, verifyStaged(publicKey, CKM_ECDSA_SHA1, kMessage, longer));
    // Raw input that is empty or longer than the block length.
    EXPECT_EQ(ERROR_BAD_LENGTH, verifyStaged(publicKey, CKM_ECDSA, Bytes(), signature));
    EXPECT_EQ(ERROR_BAD_LENGTH, verifyStaged(publicKey, CKM_ECDSA, Bytes(65, 1), signature));
    EXPECT_EQ(CKR_MECHANISM_INVALID, publicKey.verifyInit(mechanism(CKM_ECDSA_SHA224)));
}

TEST(EccPublicKey, RawPointEncodings)
{
    const Bytes oid(prime256, prime256 + sizeof(prime256));
    Pkey reference = opensslKey(oid);
    const Bytes point = pointOf(reference.get());

    CECCPublicKey built(nullptr);
    // The point goes in wrapped and has to come out without its OCTET STRING header.
    ASSERT_EQ(0u, initPublic(built, oid, octetString(point)));
    CBuffer raw;
    built.getECPointRawEncoding(raw);
    EXPECT_EQ(point, raw.GetVector());

    CECCPublicKey wrapped(nullptr);
    // The opposite direction: the raw setter stores the wrapped form, which getECPoint then
    // returns.
    wrapped.setECPointRawEncoding(CBuffer(point.data(), (int)point.size()));
    CBuffer stored;
    wrapped.getECPoint(stored);
    EXPECT_EQ(octetString(point), stored.GetVector());
    wrapped.getECPointRawEncoding(raw);
    EXPECT_EQ(point, raw.GetVector());

    Bytes bare = point;
    // A bare point starts with 04, which is also the OCTET STRING tag. If the next byte happened
    // to be 0x3F = 63, the 65 bytes would look like a wrapped value, so it is fixed at 0x50.
    bare[1] = 0x50;
    CECCPublicKey unwrapped(nullptr);
    unwrapped.setECPoint(CBuffer(bare.data(), (int)bare.size()));
    unwrapped.getECPointRawEncoding(raw);
    // The changed coordinate comes back as it was set, so reading the raw encoding does not depend
    // on a curve check.
    EXPECT_EQ(bare, raw.GetVector());

    CECCPublicKey neither(nullptr);
    // Neither a wrapped value nor an uncompressed point starts with 05, so the result has to be
    // empty. The buffer still holds the previous point, which shows that the call clears it.
    Bytes notAPoint(64, 0x05);
    neither.setECPoint(CBuffer(notAPoint.data(), (int)notAPoint.size()));
    neither.getECPointRawEncoding(raw);
    EXPECT_EQ(0, raw.GetLength());
}

TEST(EccPublicKey, SizeComesFromTheCurveOnFirstUse)
{
    const Bytes oid(secp521, secp521 + sizeof(secp521));
    CECCPrivateKey key(nullptr);
    ASSERT_EQ(0u, initPrivate(key, oid, Bytes(), true));
    CECCPublicKey publicKey(nullptr);
    // Only the setters are used and initialize is never called, so the size has to be worked out
    // from the parameters when it is first asked for.
    publicKey.setAsn1Params(CBuffer(oid.data(), (int)oid.size()));
    CBuffer point;
    // The first temporary vector lives until the statement ends, so its pointer is still valid
    // while the buffer is built.
    point = CBuffer(attribute(key, CKA_EC_POINT).data(), (int)attribute(key, CKA_EC_POINT).size());
    publicKey.setECPoint(point);
    EXPECT_EQ(521u, publicKey.getSize());
    EXPECT_EQ(132u, publicKey.getBlockLength());
    // The derive flag was not set, so the signing number 5 is expected rather than 8.
    EXPECT_EQ(5u, publicKey.getKeySpec());
}

} // namespace
