#ifndef VELKA_TEST_TESTSIGNATURES_H
#define VELKA_TEST_TESTSIGNATURES_H

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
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
