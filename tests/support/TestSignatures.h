#ifndef VELKA_TEST_TESTSIGNATURES_H
#define VELKA_TEST_TESTSIGNATURES_H

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace velkatest
{

// r || s, as PKCS#11 gives an ECDSA signature, in the DER form OpenSSL checks.
inline std::vector<unsigned char> derEcdsaSignature(const std::vector<unsigned char>& raw)
{
    const size_t half = raw.size() / 2;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(raw.data() + half, static_cast<int>(half), nullptr));
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &der);
    std::vector<unsigned char> out(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// The public key of parameters pushed by fill, made with EVP_PKEY_fromdata;
// null when OpenSSL refuses them. The caller frees it.
template <class Fill> EVP_PKEY* publicKeyFromParams(const char* type, Fill fill)
{
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    fill(build);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return key;
}

// An RSA public key of its modulus and exponent (big-endian bytes).
inline EVP_PKEY* rsaPublicKey(const std::vector<unsigned char>& modulus,
                              const std::vector<unsigned char>& exponent)
{
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    EVP_PKEY* key = publicKeyFromParams("RSA",
                                        [&](OSSL_PARAM_BLD* build)
                                        {
                                            OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
                                            OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
                                        });
    BN_free(n);
    BN_free(e);
    return key;
}

// An EC public key of a named curve ("P-256", "prime256v1", ...) and its point.
inline EVP_PKEY* ecPublicKey(const char* curve, const std::vector<unsigned char>& point)
{
    return publicKeyFromParams(
        "EC",
        [&](OSSL_PARAM_BLD* build)
        {
            OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0);
            OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
        });
}

// The SHA-256 hash of a text.
inline std::vector<unsigned char> sha256(const std::string& text)
{
    std::vector<unsigned char> hash(32);
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), hash.data(), &length, EVP_sha256(), nullptr);
    return hash;
}

// Whether the key of the DER certificate made the signature of the SHA-256
// hash: PKCS#1 v1.5 for RSA, ECDSA (r || s) for EC.
inline bool certificateSignedHash(const std::vector<unsigned char>& certificate,
                                  const std::vector<unsigned char>& hash,
                                  const std::vector<unsigned char>& signature)
{
    const unsigned char* p = certificate.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    EVP_PKEY* key = x509 != nullptr ? X509_get_pubkey(x509) : nullptr;
    X509_free(x509);
    if (key == nullptr)
        return false;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1;
    const bool ec = EVP_PKEY_base_id(key) == EVP_PKEY_EC;
    if (ok && !ec)
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    const std::vector<unsigned char> checked = ec ? derEcdsaSignature(signature) : signature;
    ok = ok && EVP_PKEY_verify(ctx, checked.data(), checked.size(), hash.data(), hash.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// Base64 text of bytes, as the PIN dialog protocol carries values.
inline std::string base64(const std::string& bytes)
{
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace velkatest

#endif
