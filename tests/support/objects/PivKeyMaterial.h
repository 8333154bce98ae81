// Key material for the tests of PIV-style key slots: OpenSSL keys as the components the
// key objects take, and OpenSSL checks of what the card made.
#pragma once

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CAttribute.h"
#include "Objects/CKey.h"
#include "TestHex.h"

namespace pivtest
{

using velkatest::Bytes;

// Lets unique_ptr release a key through OpenSSL's reference count instead of delete, which an
// opaque EVP_PKEY doesn't allow.
struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Big-endian bytes of one key number. Width 0 gives the shortest form; another width pads with
// zeros on the left and must be at least the number's own length. A P-256 scalar that happens to
// fit 31 bytes comes out as 32 with width 32.
inline Bytes bignum(EVP_PKEY* key, const char* name, size_t width = 0)
{
    // Must start as null: OpenSSL then allocates the number, and the caller frees it.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        throw std::runtime_error("key parameter");
    Bytes out(width != 0 ? width : static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
    BN_free(bn);
    return out;
}

inline void set(CKey& key, unsigned int type, const Bytes& value)
{
    key.setAttribute(CAttribute(type, value.data(), static_cast<int>(value.size())));
}

// A failed generation gives an empty Pkey, not an exception; the same holds for ecKey.
inline Pkey rsaKey(unsigned int bits)
{
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

inline Pkey ecKey(const char* curve)
{
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
}

// Every component of an RSA key, as an import needs them.
inline void setRsaComponents(CKey& key, EVP_PKEY* rsa)
{
    set(key, CKA_MODULUS, bignum(rsa, OSSL_PKEY_PARAM_RSA_N));
    set(key, CKA_PUBLIC_EXPONENT, bignum(rsa, OSSL_PKEY_PARAM_RSA_E));
    set(key, CKA_PRIME_1, bignum(rsa, OSSL_PKEY_PARAM_RSA_FACTOR1));
    set(key, CKA_PRIME_2, bignum(rsa, OSSL_PKEY_PARAM_RSA_FACTOR2));
    set(key, CKA_EXPONENT_1, bignum(rsa, OSSL_PKEY_PARAM_RSA_EXPONENT1));
    set(key, CKA_EXPONENT_2, bignum(rsa, OSSL_PKEY_PARAM_RSA_EXPONENT2));
    set(key, CKA_COEFFICIENT, bignum(rsa, OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
}

// Asks twice: the call without a buffer only sets n to the length, the second fills the vector. An
// uncompressed P-256 point takes 65 bytes, 04 and then X and Y of 32 each.
inline Bytes ecPoint(EVP_PKEY* ec)
{
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(ec, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &n);
    Bytes point(n);
    EVP_PKEY_get_octet_string_param(ec, OSSL_PKEY_PARAM_PUB_KEY, point.data(), n, &n);
    return point;
}

// CKA_VALUE and CKA_EC_POINT (a DER OCTET STRING) of an EC key.
inline void setEcComponents(CKey& key, EVP_PKEY* ec, size_t scalarBytes)
{
    set(key, CKA_VALUE, bignum(ec, OSSL_PKEY_PARAM_PRIV_KEY, scalarBytes));
    const Bytes point = ecPoint(ec);
    // A single length byte is DER's short form, which reaches up to 127 bytes: a 65-byte point
    // starts 04 41, a 97-byte one 04 61.
    Bytes wrapped{0x04, static_cast<unsigned char>(point.size())};
    wrapped.insert(wrapped.end(), point.begin(), point.end());
    set(key, CKA_EC_POINT, wrapped);
}

// PKCS#1 v1.5 verification of a signature over raw data (a DigestInfo or
// bytes), or over a message with a digest.
// A self-signed certificate of the key, DER.
inline Bytes selfSigned(EVP_PKEY* key)
{
    // The key is only borrowed: X509_set_pubkey takes its own reference, so the caller still frees
    // its own.
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    // Valid from now for 3600 seconds, so the certificate is made afresh in the test run that uses
    // it.
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("off-card"), -1, -1, 0);
    // The subject has to be filled by now, because its name is copied as the issuer.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    // Signing comes last, since the signature covers the fields set above.
    X509_sign(certificate, key, EVP_sha256());
    // With a null pointer i2d allocates the output itself, hence the OPENSSL_free below.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    X509_free(certificate);
    return out;
}

// Without md, data must equal what lies under the padding, including the DigestInfo if the signer
// added one. With md, data is the message itself and is hashed here.
inline bool verifyRsa(EVP_PKEY* key, const Bytes& signature, const Bytes& data, const EVP_MD* md = nullptr)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    bool ok = false;
    if (md == nullptr)
    {
        // The key size is the upper bound for the recovered bytes; n then drops to their real
        // number, and only that part is compared.
        Bytes recovered(static_cast<size_t>(EVP_PKEY_get_size(key)));
        size_t n = recovered.size();
        ok = EVP_PKEY_verify_recover_init(ctx) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_verify_recover(ctx, recovered.data(), &n, signature.data(), signature.size()) == 1 &&
             Bytes(recovered.begin(), recovered.begin() + static_cast<long>(n)) == data;
        EVP_PKEY_CTX_free(ctx);
        return ok;
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_MD_CTX* mdctx = EVP_MD_CTX_new();
    ok = EVP_DigestVerifyInit(mdctx, nullptr, md, nullptr, key) == 1 &&
         EVP_DigestVerify(mdctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(mdctx);
    return ok;
}

// r || s over a digest, as PKCS#11 gives it.
inline bool verifyEcdsa(EVP_PKEY* key, const Bytes& rs, const Bytes& digest)
{
    // Both halves have the same width: 64 bytes split into r of 32 and s of 32.
    const size_t half = rs.size() / 2;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature takes over both numbers, so ECDSA_SIG_free releases them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(rs.data() + half, static_cast<int>(half), nullptr));
    // EVP_PKEY_verify expects the DER sequence of r and s, not the plain concatenation. No digest
    // is set on the context, so the digest argument is used as it is.
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    const bool ok =
        ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
        EVP_PKEY_verify(ctx, der, static_cast<size_t>(derLength), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

} // namespace pivtest
