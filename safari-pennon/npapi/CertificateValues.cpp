#include "npapi/CertificateValues.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

CertificateValues CertificateValues::of(const std::vector<unsigned char>& der)
{
    CertificateValues values;
    const unsigned char* p = der.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (certificate == nullptr)
        return values;
    // Without the extension the usage word reads all ones.
    if ((X509_get_extension_flags(certificate) & EXFLAG_KUSAGE) != 0)
        values.nonRepudiation = (X509_get_key_usage(certificate) & KU_NON_REPUDIATION) != 0;
    const X509_NAME* subject = X509_get_subject_name(certificate);
    int last = -1;
    for (int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); at >= 0;
         at = X509_NAME_get_index_by_NID(subject, NID_commonName, at))
        last = at;
    if (last >= 0)
    {
        unsigned char* utf8 = nullptr;
        const int length =
            ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last)));
        if (length >= 0)
            values.commonName.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
        OPENSSL_free(utf8);
    }
    X509_free(certificate);
    return values;
}
