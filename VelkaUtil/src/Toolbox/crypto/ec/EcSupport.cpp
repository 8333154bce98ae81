/*
 * Translates between the byte arrays of the curve classes and libcrypto objects. buildGroup()
 * turns a curve into an EC_GROUP for encoding parameters and checking points, while buildKey()
 * turns it into an EVP_PKEY, the form that ecdsaSign() and ecdsaVerify() take. Signatures cross
 * this border as separate r and s values, although libcrypto handles them as one DER structure.
 * Failures are reported through the return value, and the libcrypto error queue is cleared after
 * failed library calls so that old entries do not confuse later users of the same thread.
 */
#include "Toolbox/crypto/ec/EcSupport.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include "Toolbox/crypto/ec/CEcCurveBase.h"

namespace Algos
{
namespace ecsupport
{

namespace
{

// Reads the bytes as an unsigned big-endian number. An empty array gives the number zero, not
// null, so null means that the conversion itself failed. The caller frees the result.
BIGNUM* toBn(const ByteArray& value)
{
    return BN_bin2bn(value.getData(), (int)value.getLength(), nullptr);
}

// Frees the big numbers of one operation on every path.
struct Numbers
{
    BIGNUM* p = nullptr;
    BIGNUM* a = nullptr;
    BIGNUM* b = nullptr;
    BIGNUM* n = nullptr;
    BIGNUM* h = nullptr;
    explicit Numbers(const CEcCurveBase& curve)
        : p(toBn(curve.getP())), a(toBn(curve.getA())), b(toBn(curve.getB())), n(toBn(curve.getN())),
          h(toBn(curve.getH()))
    {
    }
    // BN_free accepts null, so a partly filled set is released correctly too. The pointers are
    // owned here, so a Numbers object must not be copied or they would be freed twice.
    ~Numbers()
    {
        BN_free(p);
        BN_free(a);
        BN_free(b);
        BN_free(n);
        BN_free(h);
    }
    // Tests only that the conversions worked; a value of zero still passes.
    bool ok() const { return p != nullptr && a != nullptr && b != nullptr && n != nullptr && h != nullptr; }
};

// Moves the caller's pointer past leading zero bytes and returns the length that remains. For 00
// 00 01 02 with n = 4 it stops at 01 and returns 2; an all-zero value returns 0.
long significant(const unsigned char*& p, long n)
{
    while (n > 0 && *p == 0)
    {
        ++p;
        --n;
    }
    return n;
}

} // namespace

bool sameNumber(const ByteArray& a, const ByteArray& b)
{
    const unsigned char* pa = a.getData();
    const unsigned char* pb = b.getData();
    const long na = significant(pa, a.getLength());
    const long nb = significant(pb, b.getLength());
    // After stripping, equal numbers have equal lengths: 00 05 and 05 both leave one byte. Two
    // zeros leave nothing to compare. The result of ByteArray::memcmp is used as an equality flag,
    // unlike that of the C function.
    return na == nb && (na == 0 || ByteArray::memcmp(pa, pb, na));
}

ByteArray octetString(const unsigned char* p, long n)
{
    // The extra 8 bytes make room for the tag and the length field.
    ByteArray out(n + 8, 32);
    out << (unsigned char)0x04;
    // DER demands the shortest length form: one plain byte below 128, otherwise a count byte with
    // the top bit set, followed by the length in big-endian order.
    if (n < 0x80)
    {
        out << (unsigned char)n;
    }
    else
    {
        unsigned char len[sizeof(long)];
        int count = 0;
        // Collects the length bytes lowest first, so the loop below writes them backwards. For n =
        // 300 this stores 2C 01, and the output starts 04 82 01 2C.
        for (long v = n; v != 0; v >>= 8)
            len[count++] = (unsigned char)v;
        out << (unsigned char)(0x80 | count);
        while (count > 0)
            out << len[--count];
    }
    out.insertData(p, n);
    return out;
}

bool parseOctetString(const unsigned char* p, long n, ByteArray& out)
{
    const unsigned char* cursor = p;
    ASN1_OCTET_STRING* os = d2i_ASN1_OCTET_STRING(nullptr, &cursor, n);
    if (os == nullptr)
    {
        ERR_clear_error();
        return false;
    }
    // d2i moves cursor just past the parsed element, so bytes left over after it make the input
    // fail. In that case out is not changed.
    const bool whole = cursor - p == n;
    if (whole)
        out.define(ASN1_STRING_get0_data(os), ASN1_STRING_length(os));
    ASN1_OCTET_STRING_free(os);
    return whole;
}

// The curve numbers can be freed on return because the group keeps its own copies. The caller
// releases the group with EC_GROUP_free.
EC_GROUP* buildGroup(const CEcCurveBase& curve)
{
    Numbers v(curve);
    if (!v.ok())
        return nullptr;
    // For a characteristic-two curve, p holds the bits of the reduction polynomial instead of a
    // prime.
    EC_GROUP* group = curve.isCharacteristicTwo() ? EC_GROUP_new_curve_GF2m(v.p, v.a, v.b, nullptr)
                                                  : EC_GROUP_new_curve_GFp(v.p, v.a, v.b, nullptr);
    if (group == nullptr)
    {
        ERR_clear_error();
        return nullptr;
    }
    // The generator can only be decoded once the group exists, since its bytes are read as a point
    // on that curve. The group copies the point, so g is freed on success as well as on failure.
    EC_POINT* g = EC_POINT_new(group);
    const ByteArray& gBytes = curve.getG();
    if (g == nullptr ||
        EC_POINT_oct2point(group, g, gBytes.getData(), (size_t)gBytes.getLength(), nullptr) != 1 ||
        EC_GROUP_set_generator(group, g, v.n, v.h) != 1)
    {
        EC_POINT_free(g);
        EC_GROUP_free(group);
        ERR_clear_error();
        return nullptr;
    }
    EC_POINT_free(g);
    // The group has no name; its DER form is the explicit parameters.
    EC_GROUP_set_asn1_flag(group, OPENSSL_EC_EXPLICIT_CURVE);
    return group;
}

// Collects the values in a parameter builder, converts them to an OSSL_PARAM array and imports
// that as an EC key. Each step runs only if ok still holds, so all paths after the builder is
// created reach the same cleanup. The caller releases the key with EVP_PKEY_free.
EVP_PKEY* buildKey(const CEcCurveBase& curve, const unsigned char* point, long pointLength,
                   const ByteArray* scalar)
{
    Numbers v(curve);
    if (!v.ok())
        return nullptr;
    BIGNUM* d = scalar != nullptr ? toBn(*scalar) : nullptr;
    if (scalar != nullptr && d == nullptr)
        return nullptr;

    const ByteArray& g = curve.getG();
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    EVP_PKEY* key = nullptr;
    const char* field =
        curve.isCharacteristicTwo() ? SN_X9_62_characteristic_two_field : SN_X9_62_prime_field;
    // The builder refers to the pushed numbers and buffers until OSSL_PARAM_BLD_to_param copies
    // them, so v, d, g and the point bytes must stay alive until then.
    bool ok = bld != nullptr &&
              OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_EC_FIELD_TYPE, field, 0) == 1 &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_P, v.p) == 1 &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_A, v.a) == 1 &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_B, v.b) == 1 &&
              OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_EC_GENERATOR, g.getData(),
                                               (size_t)g.getLength()) == 1 &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_ORDER, v.n) == 1;
    // The cofactor is optional in libcrypto, and a zero here means that the curve gives none, so
    // it is left out instead of being passed as zero.
    if (ok && !BN_is_zero(v.h))
        ok = OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_COFACTOR, v.h) == 1;
    if (ok && point != nullptr)
        ok = OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, (size_t)pointLength) == 1;
    if (ok && d != nullptr)
        ok = OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d) == 1;
    if (ok)
        ok = (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
             (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)) != nullptr &&
             EVP_PKEY_fromdata_init(ctx) == 1;
    if (ok)
    {
        // The selection tells the import which parts to take: a scalar selects the key pair, a
        // point alone the public key, and neither just the domain parameters.
        const int selection = d != nullptr       ? EVP_PKEY_KEYPAIR
                              : point != nullptr ? EVP_PKEY_PUBLIC_KEY
                                                 : EVP_PKEY_KEY_PARAMETERS;
        if (EVP_PKEY_fromdata(ctx, &key, selection, params) != 1)
            key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    // d is the private scalar, so its memory is cleared before release. Null is accepted when no
    // scalar was given.
    BN_clear_free(d);
    ERR_clear_error();
    return key;
}

// The hash is signed as it stands; no digest is run over it here. r and s are assigned only after
// both are complete, so a failure leaves them as they were.
bool ecdsaSign(EVP_PKEY* key, const ByteArray& hash, int c, ByteArray& r, ByteArray& s)
{
    bool ok = false;
    size_t length = 0;
    unsigned char* der = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // The first EVP_PKEY_sign call, without a buffer, reports the largest possible size. The
    // second writes the signature and lowers length to the bytes really used, which the parser
    // below relies on.
    if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
        EVP_PKEY_sign(ctx, nullptr, &length, hash.getData(), (size_t)hash.getLength()) == 1 &&
        (der = (unsigned char*)OPENSSL_malloc(length)) != nullptr &&
        EVP_PKEY_sign(ctx, der, &length, hash.getData(), (size_t)hash.getLength()) == 1)
    {
        const unsigned char* cursor = der;
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, (long)length);
        if (sig != nullptr)
        {
            const BIGNUM* br = ECDSA_SIG_get0_r(sig);
            const BIGNUM* bs = ECDSA_SIG_get0_s(sig);
            // DER drops leading zeros, so the numbers can be shorter than c and are padded on the
            // left: with c = 32, a 31-byte r gets one zero byte in front. A number longer than c
            // makes the call fail.
            if (BN_num_bytes(br) <= c && BN_num_bytes(bs) <= c)
            {
                ByteArray tr((unsigned char)0, c, 32);
                ByteArray ts((unsigned char)0, c, 32);
                BN_bn2binpad(br, tr.getData(), c);
                BN_bn2binpad(bs, ts.getData(), c);
                r = tr;
                s = ts;
                ok = true;
            }
            ECDSA_SIG_free(sig);
        }
    }
    OPENSSL_free(der);
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return ok;
}

// Packs r and s into DER because EVP_PKEY_verify takes that form. They are converted to numbers
// first, so leading zeros in the input do not matter.
bool ecdsaVerify(EVP_PKEY* key, const ByteArray& hash, const unsigned char* r, long rLength,
                 const unsigned char* s, long sLength)
{
    bool ok = false;
    BIGNUM* br = BN_bin2bn(r, (int)rLength, nullptr);
    BIGNUM* bs = BN_bin2bn(s, (int)sLength, nullptr);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    unsigned char* der = nullptr;
    int derLength = 0;
    if (br != nullptr && bs != nullptr && sig != nullptr && ECDSA_SIG_set0(sig, br, bs) == 1)
    {
        br = bs = nullptr; // owned by sig now
        derLength = i2d_ECDSA_SIG(sig, &der);
    }
    if (derLength > 0)
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        // EVP_PKEY_verify returns 1 for a match, 0 for a mismatch and possibly a negative value
        // for an error, so only an exact 1 counts.
        ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
             EVP_PKEY_verify(ctx, der, (size_t)derLength, hash.getData(), (size_t)hash.getLength()) == 1;
        EVP_PKEY_CTX_free(ctx);
    }
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    // These are null once sig has taken them over; otherwise they are still owned here.
    BN_free(br);
    BN_free(bs);
    ERR_clear_error();
    return ok;
}

long parametersEncoding(const CEcCurveBase& curve, ByteArray& out)
{
    EC_GROUP* group = buildGroup(curve);
    if (group == nullptr)
        return 0;
    unsigned char* der = nullptr;
    // With der null, libcrypto allocates the output buffer, which is why it goes back through
    // OPENSSL_free. On failure out is left unchanged.
    const int length = i2d_ECPKParameters(group, &der);
    EC_GROUP_free(group);
    if (length <= 0)
    {
        ERR_clear_error();
        return 0;
    }
    out.setSize(length);
    out.define(der, length);
    OPENSSL_free(der);
    return length;
}

bool pointOnCurve(const CEcCurveBase& curve, const ByteArray& encodedPoint)
{
    EC_GROUP* group = buildGroup(curve);
    if (group == nullptr)
        return false;
    EC_POINT* point = EC_POINT_new(group);
    // Decoding rejects bytes of the wrong form or length before the curve equation is tested.
    // Compressed encodings are accepted too.
    const bool ok = point != nullptr &&
                    EC_POINT_oct2point(group, point, encodedPoint.getData(), (size_t)encodedPoint.getLength(),
                                       nullptr) == 1 &&
                    EC_POINT_is_on_curve(group, point, nullptr) == 1;
    EC_POINT_free(point);
    EC_GROUP_free(group);
    ERR_clear_error();
    return ok;
}

ByteArray encodePoint(const EC_GROUP* group, const EC_POINT* point)
{
    ByteArray out(64, 32);
    // The call without a buffer only reports the size: a point over a 256-bit field needs 1 + 32 +
    // 32 = 65 bytes.
    const size_t length =
        EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
    if (length == 0)
    {
        ERR_clear_error();
        return out;
    }
    out.setSize((long)length);
    // The length is set only after a complete write, so a failed encoding still returns an empty
    // array.
    if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.getData(), length, nullptr) ==
        length)
        out.setLength((long)length);
    ERR_clear_error();
    return out;
}

} // namespace ecsupport
} // namespace Algos
