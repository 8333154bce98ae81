/*
 * Keeps the domain parameters of an elliptic curve as big-endian byte arrays and leaves the
 * arithmetic to OpenSSL. A curve can be made from buffers, hex text, another curve or DER, and
 * owns its own six arrays; the bit size is derived from p. Decoding a point, multiplying the
 * generator and generating a key each build temporary OpenSSL objects from those arrays and free
 * them again. Their results are new objects for the caller to delete, with null for failure.
 */
#include "Toolbox/crypto/ec/CEcCurveBase.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "Toolbox/crypto/ec/CEcPoint.h"
#include "Toolbox/crypto/ec/CEcPrivateKey.h"
#include "Toolbox/crypto/ec/EcSupport.h"

namespace Algos
{

namespace
{

// Writes a number without leading zero bytes. Zero has no significant bytes, so the conversion is
// skipped for it.
ByteArray minimalBytes(const BIGNUM* bn)
{
    // One byte more than the number needs, for the terminating zero written after the digits.
    ByteArray out(BN_num_bytes(bn) + 1, 32);
    if (!BN_is_zero(bn))
    {
        out.setLength(BN_bn2bin(bn, out.getData()));
        out.getData()[out.getLength()] = 0;
    }
    return out;
}

ByteArray fromHex(const char* hex)
{
    return ByteArray::parseString(hex);
}

// Big-endian without leading zeros: 4 gives 04 and 256 gives 01 00. Once a byte has been written,
// later zero bytes count and are kept.
ByteArray cofactorBytes(int cofactor)
{
    ByteArray out(64, 32);
    unsigned int v = (unsigned int)cofactor;
    bool started = false;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const unsigned char b = (unsigned char)(v >> shift);
        if (b != 0 || started)
        {
            out << b;
            started = true;
        }
    }
    return out;
}

} // namespace

// Leaves the arrays null. The getters, the copy and the comparison dereference them without a
// test, so whoever uses this constructor must fill all six, as getInstance does.
CEcCurveBase::CEcCurveBase()
    : m_p(nullptr), m_a(nullptr), m_b(nullptr), m_g(nullptr), m_n(nullptr), m_h(nullptr), m_bitSize(0),
      m_characteristicTwo(false)
{
}

CEcCurveBase::CEcCurveBase(const unsigned char* p, long pLength, const unsigned char* a, long aLength,
                           const unsigned char* b, long bLength, const unsigned char* g, long gLength,
                           const unsigned char* n, long nLength, const unsigned char* h, long hLength,
                           bool characteristicTwo)
    : m_p(new ByteArray(p, pLength)), m_a(new ByteArray(a, aLength)), m_b(new ByteArray(b, bLength)),
      m_g(new ByteArray(g, gLength)), m_n(new ByteArray(n, nLength)), m_h(new ByteArray(h, hLength)),
      m_bitSize(0), m_characteristicTwo(characteristicTwo)
{
    deriveBitSize();
}

CEcCurveBase::CEcCurveBase(const ByteArray& p, const ByteArray& a, const ByteArray& b, const ByteArray& g,
                           const ByteArray& n, const ByteArray& h, bool characteristicTwo)
    : m_p(new ByteArray(p)), m_a(new ByteArray(a)), m_b(new ByteArray(b)), m_g(new ByteArray(g)),
      m_n(new ByteArray(n)), m_h(new ByteArray(h)), m_bitSize(0), m_characteristicTwo(characteristicTwo)
{
    deriveBitSize();
}

CEcCurveBase::CEcCurveBase(const char* pHex, const char* aHex, const char* bHex, const char* gHex,
                           const char* nHex, int cofactor, bool characteristicTwo)
    : m_p(new ByteArray(fromHex(pHex))), m_a(new ByteArray(fromHex(aHex))), m_b(new ByteArray(fromHex(bHex))),
      m_g(new ByteArray(fromHex(gHex))), m_n(new ByteArray(fromHex(nHex))),
      m_h(new ByteArray(cofactorBytes(cofactor))), m_bitSize(0), m_characteristicTwo(characteristicTwo)
{
    deriveBitSize();
}

CEcCurveBase::CEcCurveBase(const CEcCurveBase& other)
    : m_p(nullptr), m_a(nullptr), m_b(nullptr), m_g(nullptr), m_n(nullptr), m_h(nullptr), m_bitSize(0),
      m_characteristicTwo(false)
{
    assign(other);
}

CEcCurveBase& CEcCurveBase::operator=(const CEcCurveBase& other)
{
    // Without this test, self-assignment would free the arrays and then copy from them.
    if (this != &other)
    {
        release();
        assign(other);
    }
    return *this;
}

CEcCurveBase::~CEcCurveBase()
{
    release();
}

// Overwrites the pointers without freeing, so they must be null or released beforehand, and other
// must have all six arrays.
void CEcCurveBase::assign(const CEcCurveBase& other)
{
    m_p = new ByteArray(*other.m_p);
    m_a = new ByteArray(*other.m_a);
    m_b = new ByteArray(*other.m_b);
    m_g = new ByteArray(*other.m_g);
    m_n = new ByteArray(*other.m_n);
    m_h = new ByteArray(*other.m_h);
    m_bitSize = other.m_bitSize;
    m_characteristicTwo = other.m_characteristicTwo;
}

void CEcCurveBase::release()
{
    delete m_p;
    delete m_a;
    delete m_b;
    delete m_g;
    delete m_n;
    delete m_h;
    // Null pointers let assign fill the object again or a later release pass without effect.
    m_p = m_a = m_b = m_g = m_n = m_h = nullptr;
}

// Counts the bits of p from its highest set bit, so leading zero bytes do not matter. For 00 01
// FF, i stops at 1, the one byte after it gives 8, and the top byte 01 adds 1, making 9. It needs
// m_p to be set.
void CEcCurveBase::deriveBitSize()
{
    const unsigned char* p = m_p->getData();
    const long n = m_p->getLength();
    long i = 0;
    while (i < n && p[i] == 0)
        ++i;
    m_bitSize = 0;
    // An empty or all-zero p keeps size 0; going on would read past the end.
    if (i == n)
        return;
    m_bitSize = (int)((n - i - 1) * 8);
    for (unsigned char top = p[i]; top != 0; top >>= 1)
        ++m_bitSize;
}

CEcCurveBase* CEcCurveBase::clone() const
{
    return new CEcCurveBase(*this);
}

int CEcCurveBase::getBitSize() const
{
    return m_bitSize;
}

bool CEcCurveBase::isEqual(const CEcCurveBase& other) const
{
    // The generator is compared as encoded bytes, so a compressed and an uncompressed form of one
    // point differ. The other parameters are compared as numbers.
    return m_bitSize == other.m_bitSize && *m_g == *other.m_g && ecsupport::sameNumber(*m_p, *other.m_p) &&
           ecsupport::sameNumber(*m_a, *other.m_a) && ecsupport::sameNumber(*m_b, *other.m_b) &&
           ecsupport::sameNumber(*m_n, *other.m_n) && ecsupport::sameNumber(*m_h, *other.m_h);
}

const ByteArray& CEcCurveBase::getP() const
{
    return *m_p;
}

const ByteArray& CEcCurveBase::getA() const
{
    return *m_a;
}

const ByteArray& CEcCurveBase::getB() const
{
    return *m_b;
}

const ByteArray& CEcCurveBase::getG() const
{
    return *m_g;
}

const ByteArray& CEcCurveBase::getN() const
{
    return *m_n;
}

const ByteArray& CEcCurveBase::getH() const
{
    return *m_h;
}

CEcCurveBase* CEcCurveBase::getInstance(const unsigned char* der, long length)
{
    if (der == nullptr || length <= 0)
        return nullptr;
    // The parser advances the pointer it is given, so it gets a copy.
    const unsigned char* cursor = der;
    EC_GROUP* group = d2i_ECPKParameters(nullptr, &cursor, length);
    if (group == nullptr)
    {
        // Errors left in OpenSSL's queue could be taken for the failure of a later, unrelated
        // call.
        ERR_clear_error();
        return nullptr;
    }

    CEcCurveBase* curve = nullptr;
    BIGNUM* p = BN_new();
    BIGNUM* a = BN_new();
    BIGNUM* b = BN_new();
    // These three belong to the group: they are not freed here and must be read before the group
    // goes.
    const BIGNUM* order = EC_GROUP_get0_order(group);
    const BIGNUM* cofactor = EC_GROUP_get0_cofactor(group);
    const EC_POINT* generator = EC_GROUP_get0_generator(group);
    // One joint test leads every outcome through the same cleanup, where freeing a null number
    // does nothing.
    if (p != nullptr && a != nullptr && b != nullptr && order != nullptr && cofactor != nullptr &&
        generator != nullptr && EC_GROUP_get_curve(group, p, a, b, nullptr) == 1)
    {
        const ByteArray g = ecsupport::encodePoint(group, generator);
        if (g.getLength() > 0)
        {
            curve = new CEcCurveBase();
            curve->m_characteristicTwo = EC_GROUP_get_field_type(group) == NID_X9_62_characteristic_two_field;
            curve->m_p = new ByteArray(minimalBytes(p));
            curve->m_a = new ByteArray(minimalBytes(a));
            curve->m_b = new ByteArray(minimalBytes(b));
            curve->m_g = new ByteArray(g);
            curve->m_n = new ByteArray(minimalBytes(order));
            curve->m_h = new ByteArray(minimalBytes(cofactor));
            // Has to follow the setting of m_p, from which it reads.
            curve->deriveBitSize();
        }
    }
    BN_free(p);
    BN_free(a);
    BN_free(b);
    EC_GROUP_free(group);
    ERR_clear_error();
    return curve;
}

CEcPoint* CEcCurveBase::getPointFromEncoding(const unsigned char* bytes, long length) const
{
    if (bytes == nullptr || length <= 0)
        return nullptr;
    EC_GROUP* group = ecsupport::buildGroup(*this);
    if (group == nullptr)
        return nullptr;

    EC_POINT* point = EC_POINT_new(group);
    bool decoded = false;
    if (point != nullptr)
    {
        // A CKA_EC_POINT value is a DER OCTET STRING, but cards also hand
        // over the bare octets. Raw uncompressed octets start with 0x04, the
        // OCTET STRING tag, so the wrapped reading is only taken when it
        // spans the whole input and its contents decode; otherwise the input
        // itself is decoded.
        ByteArray contents(64, 32);
        // For a 256-bit curve, 65 bare octets can pass as wrapped only if the second is 3F,
        // announcing 63 octets. Those 63 do not decode as a point, and the fallback reads the
        // input whole.
        if (ecsupport::parseOctetString(bytes, length, contents))
            decoded = EC_POINT_oct2point(group, point, contents.getData(), (size_t)contents.getLength(),
                                         nullptr) == 1;
        if (!decoded)
            decoded = EC_POINT_oct2point(group, point, bytes, (size_t)length, nullptr) == 1;
    }

    CEcPoint* result = nullptr;
    // The point at infinity has no affine coordinates, so it is refused.
    if (decoded && EC_POINT_is_at_infinity(group, point) == 0)
    {
        BIGNUM* x = BN_new();
        BIGNUM* y = BN_new();
        // Both coordinates are brought to the field's width in bytes, left-padded with zeros.
        // Otherwise an x that happens to start with a zero byte would come out shorter than y.
        const int c = getFieldLength();
        if (x != nullptr && y != nullptr &&
            EC_POINT_get_affine_coordinates(group, point, x, y, nullptr) == 1 && BN_num_bytes(x) <= c &&
            BN_num_bytes(y) <= c)
        {
            ByteArray bx((unsigned char)0, c, 32);
            ByteArray by((unsigned char)0, c, 32);
            BN_bn2binpad(x, bx.getData(), c);
            BN_bn2binpad(y, by.getData(), c);
            result = new CEcPoint(bx, by);
        }
        BN_free(x);
        BN_free(y);
    }
    EC_POINT_free(point);
    EC_GROUP_free(group);
    ERR_clear_error();
    return result;
}

CEcPoint* CEcCurveBase::multiplyGenerator(const unsigned char* scalar, long length) const
{
    EC_GROUP* group = ecsupport::buildGroup(*this);
    if (group == nullptr)
        return nullptr;
    CEcPoint* result = nullptr;
    BIGNUM* d = BN_bin2bn(scalar, (int)length, nullptr);
    EC_POINT* point = EC_POINT_new(group);
    // With no second point given, OpenSSL multiplies the group's own generator by d.
    if (d != nullptr && point != nullptr && EC_POINT_mul(group, point, d, nullptr, nullptr, nullptr) == 1)
    {
        const ByteArray encoded = ecsupport::encodePoint(group, point);
        // After the leading 04, x and y share the rest equally: 65 bytes give 32 each. Infinity is
        // encoded as a single byte and so gives no result.
        const long half = (encoded.getLength() - 1) / 2;
        if (encoded.getLength() > 1 && encoded.getData()[0] == 0x04)
        {
            result = new CEcPoint(ByteArray(encoded.getData() + 1, half),
                                  ByteArray(encoded.getData() + 1 + half, half));
        }
    }
    // The scalar may be a private key, so its memory is cleared as well as freed.
    BN_clear_free(d);
    EC_POINT_free(point);
    EC_GROUP_free(group);
    ERR_clear_error();
    return result;
}

namespace
{

// The uncompressed public point of a generated key, null in any other form.
CEcPoint* generatedPoint(const EVP_PKEY* key, int fieldLength)
{
    size_t length = 0;
    // The first query, without a buffer, only asks for the length. A 32-byte field must give 1 + 2
    // * 32 = 65; a compressed point has 33 and is turned away.
    if (fieldLength <= 0 ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) != 1 ||
        length != 1 + 2 * static_cast<size_t>(fieldLength))
        return nullptr;
    ByteArray encoded((unsigned char)0, static_cast<long>(length), 32);
    // The second query fetches the bytes, and the leading 04 confirms that x and y both follow in
    // full.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded.getData(), length, &length) !=
            1 ||
        encoded.getData()[0] != 0x04)
        return nullptr;
    return new CEcPoint(ByteArray(encoded.getData() + 1, fieldLength),
                        ByteArray(encoded.getData() + 1 + fieldLength, fieldLength));
}

} // namespace

CEcPrivateKey* CEcCurveBase::generateKey() const
{
    // Holds the curve parameters alone, as the template from which the new key pair is generated.
    EVP_PKEY* params = ecsupport::buildKey(*this, nullptr, 0, nullptr);
    if (params == nullptr)
        return nullptr;
    CEcPrivateKey* key = nullptr;
    EVP_PKEY* generated = nullptr;
    BIGNUM* d = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
    // The steps run left to right and stop at the first failure, so d is read only from a finished
    // key.
    if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &generated) == 1 &&
        EVP_PKEY_get_bn_param(generated, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1)
    {
        // Leading zeros are dropped, so the scalar can be shorter than the field.
        ByteArray scalar = minimalBytes(d);
        // The generation already made the public point; multiplying again on
        // a group built from the bare parameters costs several times more.
        CEcPoint* point = generatedPoint(generated, getFieldLength());
        // Falls back on the slower way when the generated point is missing or not in uncompressed
        // form.
        if (point == nullptr)
            point = multiplyGenerator(scalar.getData(), scalar.getLength());
        // The key gets its own copy of the curve; neither that copy nor the point is freed here,
        // so the key has to take them over.
        if (point != nullptr)
            key = new CEcPrivateKey(clone(), point, scalar);
        // Clears the private scalar from this buffer before its memory is given back.
        OPENSSL_cleanse(scalar.getData(), (size_t)scalar.getLength());
    }
    // Reached on success and failure alike; d and the other pointers may still be null here, which
    // these calls accept.
    BN_clear_free(d);
    EVP_PKEY_free(generated);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(params);
    ERR_clear_error();
    return key;
}

} // namespace Algos
