/*
 * Builds an X.509 certificate in memory and keeps its DER encoding together with the raw public
 * key values. The constructor obtains a key, fills in names, validity and extensions, signs, and
 * then copies out the results before freeing the libcrypto objects. Nothing of libcrypto is held
 * afterwards, so the accessors return plain byte vectors.
 */
#include "objects/CSelfSignedCertificate.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace
{

// Returns the number as big-endian bytes without leading zeros, so 65537 gives 01 00 01. If the
// key lacks the parameter the result is empty, and freeing the null BIGNUM does nothing.
std::vector<unsigned char> bignumParam(EVP_PKEY* key, const char* name)
{
    BIGNUM* bn = nullptr;
    std::vector<unsigned char> out;
    if (EVP_PKEY_get_bn_param(key, name, &bn) == 1)
    {
        out.resize(static_cast<size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, out.data());
    }
    BN_free(bn);
    return out;
}

} // namespace

CSelfSignedCertificate::CSelfSignedCertificate(KeyKind kind, bool smartCardLogon, const char* commonName)
    : CSelfSignedCertificate(
          [&]
          {
              Options options;
              options.kind = kind;
              options.smartCardLogon = smartCardLogon;
              options.commonName = commonName;
              return options;
          }())
{
}

CSelfSignedCertificate::CSelfSignedCertificate(const Options& options)
{
    EVP_PKEY* key = options.key;
    if (key != nullptr)
        EVP_PKEY_up_ref(key);
    else if (options.kind == RSA_KEY)
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    else
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    // The key itself is asked, because options.kind does not have to match a key the caller
    // supplied.
    const bool rsa = EVP_PKEY_is_a(key, "RSA") == 1;
    X509* x = X509_new();
    // The field counts from zero, so 2 means version 3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), options.serial);
    const std::time_t now = std::time(nullptr);
    const std::time_t notAfter = options.notAfter != 0 ? options.notAfter : now + 3600L * 24 * 365;
    // An end date already past would precede a start of now, so the start then moves to two days
    // before the end. This yields an expired certificate whose dates are still in order.
    ASN1_TIME_set(X509_getm_notBefore(x), notAfter > now ? now : notAfter - 3600L * 24 * 2);
    ASN1_TIME_set(X509_getm_notAfter(x), notAfter);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(options.commonName.c_str()), -1, -1, 0);
    if (!options.organisation.empty())
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(options.organisation.c_str()), -1,
                                   -1, 0);
    for (const auto& element : options.moreSubject)
        X509_NAME_add_entry_by_txt(name, element.first.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(element.second.c_str()), -1, -1, 0);
    // The name is copied into the issuer, so this has to come after all subject elements have been
    // added.
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    if (options.keyUsage >= 0)
    {
        ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
        // KeyUsage defines nine named bits, 0 to 8. A value of 5 sets bits 0 and 2,
        // digitalSignature and keyEncipherment.
        for (int bit = 0; bit < 9; ++bit)
        {
            if ((options.keyUsage & (1 << bit)) != 0)
                ASN1_BIT_STRING_set_bit(bits, bit, 1);
        }
        X509_add1_ext_i2d(x, NID_key_usage, bits, 1, X509V3_ADD_DEFAULT);
        ASN1_BIT_STRING_free(bits);
    }
    if (options.smartCardLogon)
    {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
        X509_EXTENSION* extension =
            X509V3_EXT_conf_nid(nullptr, &context, NID_ext_key_usage, "msSmartcardLogin,clientAuth");
        X509_add_ext(x, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // The signature covers everything set above, so any later change to the certificate would
    // invalidate it.
    X509_sign(x, key, EVP_sha256());

    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the output itself, hence the OPENSSL_free below.
    int length = i2d_X509(x, &der);
    if (length > 0)
        m_der.assign(der, der + length);
    OPENSSL_free(der);

    if (rsa)
    {
        m_modulus = bignumParam(key, OSSL_PKEY_PARAM_RSA_N);
        m_exponent = bignumParam(key, OSSL_PKEY_PARAM_RSA_E);
    }
    else
    {
        size_t size = 0;
        // The first call only asks for the size and the second fetches the point. An uncompressed
        // P-256 point takes 65 bytes: the 04 marker and two 32-byte coordinates.
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &size);
        m_point.resize(size);
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, m_point.data(), size, &size);
    }
    X509_free(x);
    EVP_PKEY_free(key);
}
