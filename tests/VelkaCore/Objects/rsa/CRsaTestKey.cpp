/*
 * Supplies the libcrypto side of the RSA tests: one 2048-bit key, made on first use, and
 * operations on it for comparison with the key classes. component exports the key's numbers, and
 * load passes them to a key object as a PKCS#11 attribute list. Each operation makes its own EVP
 * context and frees it before returning. The signing, recovering, encrypting and decrypting
 * functions return empty bytes on failure and the verifying ones false, so it is the caller's
 * assertion that notices a problem.
 */
#include "CRsaTestKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

namespace
{
// Uses one digest for both OAEP and MGF1. An empty md leaves libcrypto's defaults in place and
// returns before the label is looked at, so a label counts only together with a digest name.
void setOaep(EVP_PKEY_CTX* ctx, const std::string& md, const Bytes& label)
{
    if (md.empty())
        return;
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_get_digestbyname(md.c_str()));
    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_get_digestbyname(md.c_str()));
    if (!label.empty())
    {
        // The context takes over the label buffer and frees it with OPENSSL_free, so it must get
        // its own copy from OPENSSL_malloc and not the vector's memory.
        unsigned char* copy = static_cast<unsigned char*>(OPENSSL_malloc(label.size()));
        memcpy(copy, label.data(), label.size());
        EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(label.size()));
    }
}
} // namespace

Bytes operator+(const Bytes& a, const Bytes& b)
{
    Bytes out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes textBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

EVP_PKEY* CRsaTestKey::key()
{
    // Created at the first call and kept until the process ends. Callers only borrow the pointer
    // and must not free it, as the other functions here use the same key.
    static EVP_PKEY* k = EVP_RSA_gen(2048);
    return k;
}

// Gives the shortest form without leading zero bytes, so a component that happens to start with
// zeros comes out shorter than its nominal size.
Bytes CRsaTestKey::component(const char* name)
{
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key(), name, &bn);
    Bytes out(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

unsigned int CRsaTestKey::load(CRSAPrivateKey& k)
{
    Bytes n = component("n"), e = component("e"), d = component("d"), p = component("rsa-factor1"),
          q = component("rsa-factor2"), dp = component("rsa-exponent1"), dq = component("rsa-exponent2"),
          qi = component("rsa-coefficient1");
    // The entries point into the vectors above, which therefore have to stay alive until
    // initialize has returned.
    CK_ATTRIBUTE list[] = {
        {CKA_MODULUS, n.data(), n.size()},          {CKA_PUBLIC_EXPONENT, e.data(), e.size()},
        {CKA_PRIVATE_EXPONENT, d.data(), d.size()}, {CKA_PRIME_1, p.data(), p.size()},
        {CKA_PRIME_2, q.data(), q.size()},          {CKA_EXPONENT_1, dp.data(), dp.size()},
        {CKA_EXPONENT_2, dq.data(), dq.size()},     {CKA_COEFFICIENT, qi.data(), qi.size()},
    };
    // The count must match the number of entries in the list.
    CTemplate values(list, 8);
    return k.initialize(values);
}

unsigned int CRsaTestKey::load(CRSAPublicKey& k)
{
    Bytes n = component("n"), e = component("e");
    CK_ATTRIBUTE list[] = {{CKA_MODULUS, n.data(), n.size()}, {CKA_PUBLIC_EXPONENT, e.data(), e.size()}};
    CTemplate values(list, 2);
    return k.initialize(values);
}

Bytes CRsaTestKey::pkcs8()
{
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key());
    unsigned char* der = nullptr;
    // With a null pointer passed in, the encoder allocates the output itself, which is why it is
    // released with OPENSSL_free after copying.
    int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    return out;
}

// Takes the message and hashes it with md, unlike verifyPss, which expects the finished hash.
bool CRsaTestKey::verify(const Bytes& data, const Bytes& signature, const std::string& md)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_get_digestbyname(md.c_str()), nullptr, key()) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

bool CRsaTestKey::verifyPss(const Bytes& hash, const Bytes& signature, const std::string& md,
                            const std::string& mgf, int saltLength)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key(), nullptr);
    bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx, EVP_get_digestbyname(md.c_str())) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_get_digestbyname(mgf.c_str())) == 1 &&
              EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, saltLength) == 1 &&
              EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash.data(), hash.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// With RSA_PKCS1_PADDING the result is the content without its padding, and with RSA_NO_PADDING it
// is the full 256-byte block. No signature digest is set, so libcrypto hands the content back
// without checking it for a DigestInfo.
Bytes CRsaTestKey::recover(const Bytes& signature, int padding)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key(), nullptr);
    // Twice the 256 bytes this key can produce; n is cut to the real length afterwards.
    Bytes out(512);
    size_t n = out.size();
    if (EVP_PKEY_verify_recover_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, padding) != 1 ||
        EVP_PKEY_verify_recover(ctx, out.data(), &n, signature.data(), signature.size()) != 1)
        n = 0;
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

Bytes CRsaTestKey::sign(const Bytes& data, const std::string& md)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Bytes out(512);
    size_t n = out.size();
    if (EVP_DigestSignInit(ctx, nullptr, EVP_get_digestbyname(md.c_str()), nullptr, key()) != 1 ||
        EVP_DigestSign(ctx, out.data(), &n, data.data(), data.size()) != 1)
        n = 0;
    out.resize(n);
    EVP_MD_CTX_free(ctx);
    return out;
}

// Takes a finished hash and uses md for the mask as well, so signatures with two different hashes
// cannot be made here.
Bytes CRsaTestKey::signPss(const Bytes& hash, const std::string& md, int saltLength)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key(), nullptr);
    Bytes out(512);
    size_t n = out.size();
    if (EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_get_digestbyname(md.c_str())) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_get_digestbyname(md.c_str())) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, saltLength) != 1 ||
        EVP_PKEY_sign(ctx, out.data(), &n, hash.data(), hash.size()) != 1)
        n = 0;
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// With RSA_NO_PADDING the block must be exactly 256 bytes long and its value below the modulus;
// otherwise the result is empty.
Bytes CRsaTestKey::signRaw(const Bytes& block, int padding)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key(), nullptr);
    Bytes out(512);
    size_t n = out.size();
    if (EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, padding) != 1 ||
        EVP_PKEY_sign(ctx, out.data(), &n, block.data(), block.size()) != 1)
        n = 0;
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

Bytes CRsaTestKey::encrypt(const Bytes& data, int padding, const std::string& oaepMd, const Bytes& label)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key(), nullptr);
    Bytes out(512);
    size_t n = out.size();
    // The padding has to be set before setOaep runs, because libcrypto accepts the OAEP digest and
    // label only on a context already in OAEP mode.
    bool ok = EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1;
    if (ok)
        setOaep(ctx, oaepMd, label);
    if (!ok || EVP_PKEY_encrypt(ctx, out.data(), &n, data.data(), data.size()) != 1)
        n = 0;
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// An empty result can mean a failure or an empty plaintext; the two look the same to the caller.
Bytes CRsaTestKey::decrypt(const Bytes& data, int padding, const std::string& oaepMd, const Bytes& label)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key(), nullptr);
    Bytes out(512);
    size_t n = out.size();
    bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1;
    if (ok)
        setOaep(ctx, oaepMd, label);
    if (!ok || EVP_PKEY_decrypt(ctx, out.data(), &n, data.data(), data.size()) != 1)
        n = 0;
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

Bytes CRsaTestKey::digest(const std::string& md, const Bytes& data)
{
    // Room for the largest digest; the vector is cut to the length that EVP_Digest reports.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_get_digestbyname(md.c_str()), nullptr);
    out.resize(n);
    return out;
}
