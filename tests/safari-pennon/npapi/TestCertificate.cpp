/*
 * Builds a certificate in memory with a new P-256 key on each call, so two calls for the same name
 * give different bytes, and frees the key before returning.
 */
#include "TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

std::vector<unsigned char> testCertificate(const std::string& commonName, bool nonRepudiation)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
    // Valid from an hour ago, for 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400L * 365);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_set_pubkey(certificate, key);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* usage = X509V3_EXT_conf_nid(nullptr, &context, NID_key_usage,
                                                nonRepudiation ? "critical,digitalSignature,nonRepudiation"
                                                               : "critical,digitalSignature");
    X509_add_ext(certificate, usage, -1);
    X509_EXTENSION_free(usage);
    // Signing comes last because the signature covers every field set above.
    X509_sign(certificate, key, EVP_sha256());
    std::vector<unsigned char> der(static_cast<size_t>(i2d_X509(certificate, nullptr)));
    // The first i2d_X509 call only measured; this one writes and advances the pointer, hence a
    // copy.
    unsigned char* p = der.data();
    i2d_X509(certificate, &p);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return der;
}
