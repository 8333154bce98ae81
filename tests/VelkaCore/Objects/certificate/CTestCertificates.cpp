/*
 * Builds X.509 certificates in memory with libcrypto and hands them back as DER bytes. A Spec goes
 * through make, which fills an X509 object field by field, signs it last and encodes it. The
 * subject and signing keys live in function-local statics, so the expected values from rsaModulus,
 * ecKey and caName match the certificates made earlier in the same process. OpenSSL return values
 * are mostly unchecked, so a Spec must hold text that OpenSSL can parse.
 */
#include "CTestCertificates.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509v3.h>

namespace
{
EVP_PKEY* caKey()
{
    // Generated on the first call and then shared. Callers borrow the key and must not free it.
    static EVP_PKEY* key = EVP_RSA_gen(1024);
    return key;
}

X509_NAME* buildName(const std::vector<std::pair<std::string, std::string>>& entries)
{
    X509_NAME* n = X509_NAME_new();
    // Location -1 with set 0 appends each entry as its own RDN, so the vector's order is the DER
    // order.
    for (const auto& e : entries)
        X509_NAME_add_entry_by_txt(n, e.first.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(e.second.c_str()), -1, -1, 0);
    return n;
}

void addExtension(X509* x, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    // The value uses OpenSSL configuration syntax, such as "critical,digitalSignature".
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(x, ext, -1);
    // X509_add_ext stores a copy, so the local extension is still ours to free.
    X509_EXTENSION_free(ext);
}

ASN1_TIME* makeTime(bool generalized, const std::string& text)
{
    ASN1_TIME* t = ASN1_TIME_new();
    // The text must suit the chosen form: two year digits for UTCTime ("240101000000Z"), four for
    // GeneralizedTime ("20240101000000Z").
    if (generalized)
        ASN1_GENERALIZEDTIME_set_string(t, text.c_str());
    else
        ASN1_UTCTIME_set_string(t, text.c_str());
    return t;
}
} // namespace

EVP_PKEY* CTestCertificates::rsaKey()
{
    static EVP_PKEY* key = EVP_RSA_gen(1024);
    return key;
}

EVP_PKEY* CTestCertificates::ecKey()
{
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    return key;
}

std::vector<unsigned char>
CTestCertificates::nameDer(const std::vector<std::pair<std::string, std::string>>& entries)
{
    X509_NAME* n = buildName(entries);
    unsigned char* der = nullptr;
    // With der null, i2d allocates the buffer itself, hence OPENSSL_free below.
    int len = i2d_X509_NAME(n, &der);
    std::vector<unsigned char> out(der, der + len);
    OPENSSL_free(der);
    X509_NAME_free(n);
    return out;
}

std::vector<unsigned char> CTestCertificates::caName()
{
    return nameDer({{"C", "FR"}, {"O", "Velka Test"}, {"CN", "Velka Test CA"}});
}

std::vector<unsigned char> CTestCertificates::rsaModulus()
{
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(rsaKey(), OSSL_PKEY_PARAM_RSA_N, &n);
    // BN_num_bytes counts no leading zero, so a 1024-bit modulus gives 128 bytes without the DER
    // sign byte.
    std::vector<unsigned char> out(BN_num_bytes(n));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

std::vector<unsigned char> CTestCertificates::make(const Spec& spec)
{
    X509* x = X509_new();
    // The field counts from zero: 2 means v3, the version that allows extensions.
    X509_set_version(x, 2);

    // Going through a number drops leading zero bytes: {0x00, 0xFF} becomes 255.
    BIGNUM* bn = BN_bin2bn(spec.serial.data(), static_cast<int>(spec.serial.size()), nullptr);
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
    X509_set_serialNumber(x, serial);
    ASN1_INTEGER_free(serial);
    BN_free(bn);

    // These entries must stay equal to those in caName, which tests use as the expected issuer.
    X509_NAME* issuer = buildName({{"C", "FR"}, {"O", "Velka Test"}, {"CN", "Velka Test CA"}});
    X509_set_issuer_name(x, issuer);
    X509_NAME_free(issuer);
    X509_NAME* subject = buildName(spec.subject);
    X509_set_subject_name(x, subject);
    X509_NAME_free(subject);

    ASN1_TIME* nb = makeTime(spec.generalizedTime, spec.notBefore);
    ASN1_TIME* na = makeTime(spec.generalizedTime, spec.notAfter);
    X509_set1_notBefore(x, nb);
    X509_set1_notAfter(x, na);
    ASN1_TIME_free(nb);
    ASN1_TIME_free(na);

    X509_set_pubkey(x, spec.ec ? ecKey() : rsaKey());

    if (!spec.keyUsage.empty())
        addExtension(x, NID_key_usage, "critical," + spec.keyUsage);
    if (!spec.emails.empty())
    {
        std::string san;
        // Two addresses a and b give "email:a,email:b".
        for (const std::string& e : spec.emails)
            san += (san.empty() ? "email:" : ",email:") + e;
        addExtension(x, NID_subject_alt_name, san);
    }
    if (spec.smartCardLogon)
        addExtension(x, NID_ext_key_usage, "clientAuth,msSmartcardLogin");
    else
        addExtension(x, NID_ext_key_usage, "clientAuth,emailProtection");

    // The signature covers the fields set above, so any change to them has to come before this
    // call.
    X509_sign(x, caKey(), EVP_sha256());
    unsigned char* der = nullptr;
    int len = i2d_X509(x, &der);
    std::vector<unsigned char> out(der, der + len);
    OPENSSL_free(der);
    X509_free(x);
    return out;
}
