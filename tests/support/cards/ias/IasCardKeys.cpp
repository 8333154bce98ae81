/*
 * Generates the card's RSA and EC keys and runs the private operations on them through OpenSSL.
 * Keys are kept as plain big-endian byte strings, and each operation rebuilds the OpenSSL objects
 * it needs, so no handle outlives a call. Failed key generation throws, while a private operation
 * that cannot be done returns an empty optional. The PKCS#1 and DigestInfo helpers only arrange
 * bytes around the raw RSA step.
 */
#include "cards/ias/IasCardKeys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace iascard
{

namespace
{

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
using CtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using GroupPtr = std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)>;
using PointPtr = std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>;

BnPtr bn(const Bytes& bytes)
{
    return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), &BN_clear_free);
}

BnPtr fresh()
{
    return BnPtr(BN_new(), &BN_clear_free);
}

// Here size is a minimum: a shorter value gets leading zeros, and a longer one keeps its full
// length.
Bytes bytesOf(const BIGNUM* value, std::size_t size = 0)
{
    const std::size_t n = static_cast<std::size_t>(BN_num_bytes(value));
    Bytes out(size > n ? size : n);
    BN_bn2binpad(value, out.data(), static_cast<int>(out.size()));
    return out;
}

// OpenSSL allocates the number because value starts as null, so it has to be freed here; it may be
// a private part, hence the clearing free.
Bytes bnParam(EVP_PKEY* key, const char* name)
{
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1)
        throw std::runtime_error(std::string("no key parameter ") + name);
    Bytes out = bytesOf(value);
    BN_clear_free(value);
    return out;
}

// An unknown name gives NID_undef, for which OpenSSL creates no group; ecdh then returns an empty
// optional.
int nidOf(const std::string& curve)
{
    if (curve == "P-256")
        return NID_X9_62_prime256v1;
    if (curve == "P-384")
        return NID_secp384r1;
    if (curve == "P-521")
        return NID_secp521r1;
    return NID_undef;
}

// Builds a key pair from the curve name, the private value and the public point. Returns a null
// pointer if OpenSSL refuses any of them.
PkeyPtr ecPrivateKey(const EcKey& key)
{
    PkeyPtr none(nullptr, &EVP_PKEY_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          &OSSL_PARAM_BLD_free);
    // The builder keeps pointers to what is pushed until OSSL_PARAM_BLD_to_param runs, so d must
    // stay alive until then.
    BnPtr d = bn(key.d);
    if (!build || !d ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, key.curve.c_str(), 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, key.point.data(),
                                         key.point.size()) != 1)
        return none;
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                   &OSSL_PARAM_free);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEYPAIR, params.get()) != 1)
        return none;
    return PkeyPtr(made, &EVP_PKEY_free);
}

} // namespace

RsaComponents generateRsa(unsigned bits, const Bytes& exponent)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
    // An empty exponent selects 01 00 01, which is 65537.
    BnPtr e = bn(exponent.empty() ? Bytes{0x01, 0x00, 0x01} : exponent);
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &made) != 1)
        throw std::runtime_error("RSA key generation failed");
    PkeyPtr key(made, &EVP_PKEY_free);
    RsaComponents out;
    out.n = bnParam(key.get(), OSSL_PKEY_PARAM_RSA_N);
    out.e = bnParam(key.get(), OSSL_PKEY_PARAM_RSA_E);
    out.p = bnParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    out.q = bnParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    out.dp = bnParam(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
    out.dq = bnParam(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
    out.qinv = bnParam(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    return out;
}

// Raises input to the private exponent by the Chinese remainder theorem, without n or a full
// private exponent from the key. With p = 5, q = 11, dp = 3, dq = 7, qinv = 1 and input 18, m1 is
// 2, m2 is 6, h is (2 - 6) mod 5 = 1, and the result is 6 + 11 * 1 = 17. No padding is added or
// removed.
std::optional<Bytes> rsaPrivate(const RsaComponents& key, const Bytes& input)
{
    if (key.p.empty() || key.q.empty() || key.dp.empty() || key.dq.empty() || key.qinv.empty())
        return std::nullopt;
    CtxPtr ctx(BN_CTX_new(), &BN_CTX_free);
    BnPtr p = bn(key.p), q = bn(key.q), dp = bn(key.dp), dq = bn(key.dq), qinv = bn(key.qinv), c = bn(input);
    BnPtr n = fresh(), m1 = fresh(), m2 = fresh(), h = fresh(), m = fresh();
    // n is computed from the primes, and input must be below it as a number, whatever its length
    // in bytes.
    if (!ctx || BN_mul(n.get(), p.get(), q.get(), ctx.get()) != 1 || BN_cmp(c.get(), n.get()) >= 0)
        return std::nullopt;
    // m = m2 + q * (qinv * (m1 - m2) mod p)
    if (BN_mod_exp(m1.get(), c.get(), dp.get(), p.get(), ctx.get()) != 1 ||
        BN_mod_exp(m2.get(), c.get(), dq.get(), q.get(), ctx.get()) != 1 ||
        BN_mod_sub(h.get(), m1.get(), m2.get(), p.get(), ctx.get()) != 1 ||
        BN_mod_mul(h.get(), h.get(), qinv.get(), p.get(), ctx.get()) != 1 ||
        BN_mul(m.get(), h.get(), q.get(), ctx.get()) != 1 || BN_add(m.get(), m.get(), m2.get()) != 1)
        return std::nullopt;
    // Padded to the length of n, so the result keeps its leading zeros; pkcs1Type2Message relies
    // on the first 00.
    return bytesOf(m.get(), static_cast<std::size_t>(BN_num_bytes(n.get())));
}

// Builds 00 01 FF..FF 00 data over k bytes. The 11 spare bytes are the three fixed ones plus at
// least eight FF; with k = 128 and 35 bytes of data there are 90. Data that does not fit gives an
// empty block.
Bytes pkcs1Type1(const Bytes& data, std::size_t k)
{
    if (data.size() + 11 > k)
        return {};
    Bytes block(k, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[k - data.size() - 1] = 0x00;
    std::copy(data.begin(), data.end(), block.end() - static_cast<long>(data.size()));
    return block;
}

// Expects 00 02, nonzero padding, 00, message. A separator in the last place is valid and gives an
// empty message, which differs from the empty optional returned for a bad block.
std::optional<Bytes> pkcs1Type2Message(const Bytes& block)
{
    if (block.size() < 11 || block[0] != 0x00 || block[1] != 0x02)
        return std::nullopt;
    std::size_t i = 2;
    while (i < block.size() && block[i] != 0x00)
        ++i;
    // The padding starts at index 2, so a separator before index 10 would mean fewer than eight
    // padding bytes.
    if (i >= block.size() || i < 10)
        return std::nullopt;
    return Bytes(block.begin() + static_cast<long>(i + 1), block.end());
}

// The prefix is chosen by length alone: 20 bytes are taken as SHA-1 and anything else as SHA-256.
// The last prefix byte states the hash length, 14 (20) or 20 (32), so callers should pass only
// those two sizes.
Bytes digestInfo(const Bytes& hash)
{
    static const Bytes sha1Prefix = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                     0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    static const Bytes sha256Prefix = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    Bytes out = hash.size() == 20 ? sha1Prefix : sha256Prefix;
    out.insert(out.end(), hash.begin(), hash.end());
    return out;
}

const char* curveForBits(unsigned bits)
{
    switch (bits)
    {
    case 256:
        return "P-256";
    case 384:
        return "P-384";
    // The bit size is 521, not 512; sizes outside this list give an empty name.
    case 521:
        return "P-521";
    default:
        return "";
    }
}

// Expects a curve name that nidOf knows, since the group is looked up again to size the private
// value.
EcKey generateEc(const char* curve)
{
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve), &EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("EC key generation failed");
    EcKey out;
    out.curve = curve;
    out.d = bnParam(key.get(), OSSL_PKEY_PARAM_PRIV_KEY);
    size_t length = 0;
    // Called without a buffer, this only reports the length of the point.
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length);
    out.point.resize(length);
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, out.point.data(), length,
                                        &length) != 1)
        throw std::runtime_error("EC public point unavailable");
    // The private value at the size of the order.
    GroupPtr group(EC_GROUP_new_by_curve_name(nidOf(out.curve)), &EC_GROUP_free);
    const std::size_t size = static_cast<std::size_t>((EC_GROUP_order_bits(group.get()) + 7) / 8);
    // The number comes back without leading zeros, so short values are padded: 32 bytes for P-256,
    // 66 for P-521.
    if (out.d.size() < size)
        out.d.insert(out.d.begin(), size - out.d.size(), 0x00);
    return out;
}

// hash is signed as given, without being hashed again. OpenSSL returns a DER signature, which is
// recoded as r || s, each at the size of the curve order: 64 bytes in all for P-256 and 132 for
// P-521.
std::optional<Bytes> ecdsaSign(const EcKey& key, const Bytes& hash)
{
    PkeyPtr pkey = ecPrivateKey(key);
    if (!pkey)
        return std::nullopt;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr), &EVP_PKEY_CTX_free);
    size_t length = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, hash.data(), hash.size()) != 1)
        return std::nullopt;
    Bytes der(length);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &length, hash.data(), hash.size()) != 1)
        return std::nullopt;
    // The first call gave an upper bound; the second sets the real length, which can be smaller
    // because DER integers vary in size.
    der.resize(length);
    // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy.
    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())), &ECDSA_SIG_free);
    if (!sig)
        return std::nullopt;
    GroupPtr group(EC_GROUP_new_by_curve_name(nidOf(key.curve)), &EC_GROUP_free);
    const std::size_t size = static_cast<std::size_t>((EC_GROUP_order_bits(group.get()) + 7) / 8);
    Bytes out = bytesOf(ECDSA_SIG_get0_r(sig.get()), size);
    Bytes s = bytesOf(ECDSA_SIG_get0_s(sig.get()), size);
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Returns only the x coordinate of d times the peer's point, with no key derivation applied.
std::optional<Bytes> ecdh(const EcKey& key, const Bytes& peerPoint)
{
    GroupPtr group(EC_GROUP_new_by_curve_name(nidOf(key.curve)), &EC_GROUP_free);
    CtxPtr ctx(BN_CTX_new(), &BN_CTX_free);
    if (!group || !ctx)
        return std::nullopt;
    PointPtr peer(EC_POINT_new(group.get()), &EC_POINT_free);
    PointPtr shared(EC_POINT_new(group.get()), &EC_POINT_free);
    BnPtr d = bn(key.d), x = fresh();
    // The checks run in order, so the peer's point must decode and lie on the curve before d is
    // applied to it.
    if (!peer || !shared ||
        EC_POINT_oct2point(group.get(), peer.get(), peerPoint.data(), peerPoint.size(), ctx.get()) != 1 ||
        EC_POINT_is_on_curve(group.get(), peer.get(), ctx.get()) != 1 ||
        EC_POINT_mul(group.get(), shared.get(), nullptr, peer.get(), d.get(), ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), shared.get(), x.get(), nullptr, ctx.get()) != 1)
        return std::nullopt;
    // A coordinate is sized by the field rather than the order, and padding keeps the length fixed
    // when x begins with zeros.
    const std::size_t size = static_cast<std::size_t>((EC_GROUP_get_degree(group.get()) + 7) / 8);
    return bytesOf(x.get(), size);
}

} // namespace iascard
