/*
 * Tells OpenSSL how the ASN.1 structures of an attribute certificate are laid out, and has its
 * macros generate the functions that allocate, free, decode and encode them. The tables build on
 * each other from the inside out: issuer serial and digest info go into the holder and the v2
 * issuer form, these lead into the certificate info, and that into the signed certificate. Each
 * structure also gets a dup function, which encodes the value and decodes it again, so the copy
 * shares no memory with its source. Two helpers at the end turn ASN.1 strings and integers into
 * plain C++ values.
 */
#include "P15Objects/AttributeCertificate/AttributeCertificateAsn1.h"

#include <openssl/asn1t.h>
#include <openssl/bn.h>

// OpenSSL's own dup macro relies on C's implicit void* conversion.
#define VELKA_ASN1_DUP(stname)                                                                               \
    stname* stname##_dup(const stname* x)                                                                    \
    {                                                                                                        \
        return static_cast<stname*>(ASN1_item_dup(ASN1_ITEM_rptr(stname), x));                               \
    }

// In each table the order of the lines is the order of the encoded fields, and the names must be
// members of the matching struct. Optional fields stay null when absent, so readers must test
// them. The implicit tags tell apart optional parts that would otherwise all start with 0x30: the
// content of a holder with only entityName starts with 0xA1. For the issuer, the position in the
// choice becomes its type, 0 for v1Form and 1 for v2Form, so the order has to agree with V2_FORM.
// Both validity times accept GeneralizedTime alone; a UTCTime makes decoding fail.
ASN1_SEQUENCE(ASN1_ISSUER_SERIAL) =
    {
        ASN1_SEQUENCE_OF(ASN1_ISSUER_SERIAL, issuer, GENERAL_NAME),
        ASN1_SIMPLE(ASN1_ISSUER_SERIAL, serial, ASN1_INTEGER),
        ASN1_OPT(ASN1_ISSUER_SERIAL, issuerUID, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(ASN1_ISSUER_SERIAL)

        ASN1_SEQUENCE(ASN1_OBJECT_DIGESTINFO) =
            {
                ASN1_SIMPLE(ASN1_OBJECT_DIGESTINFO, digestedObjectType, ASN1_ENUMERATED),
                ASN1_OPT(ASN1_OBJECT_DIGESTINFO, otherObjectTypeID, ASN1_OBJECT),
                ASN1_SIMPLE(ASN1_OBJECT_DIGESTINFO, digestAlgorithm, X509_ALGOR),
                ASN1_SIMPLE(ASN1_OBJECT_DIGESTINFO, objectDigest, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(ASN1_OBJECT_DIGESTINFO)

                ASN1_SEQUENCE(ASN1_HOLDER) =
                    {
                        ASN1_IMP_OPT(ASN1_HOLDER, baseCertificateID, ASN1_ISSUER_SERIAL, 0),
                        ASN1_IMP_SEQUENCE_OF_OPT(ASN1_HOLDER, entityName, GENERAL_NAME, 1),
                        ASN1_IMP_OPT(ASN1_HOLDER, objectDigestInfo, ASN1_OBJECT_DIGESTINFO, 2),
} ASN1_SEQUENCE_END(ASN1_HOLDER)

                        ASN1_SEQUENCE(ASN1_V2FORM) =
                            {
                                ASN1_SEQUENCE_OF_OPT(ASN1_V2FORM, issuerName, GENERAL_NAME),
                                ASN1_IMP_OPT(ASN1_V2FORM, baseCertificateID, ASN1_ISSUER_SERIAL, 0),
                                ASN1_IMP_OPT(ASN1_V2FORM, objectDigestInfo, ASN1_OBJECT_DIGESTINFO, 1),
} ASN1_SEQUENCE_END(ASN1_V2FORM)

                                ASN1_CHOICE(ASN1_ATTRIBUTE_CERTIFICATE_ISSUER) =
                                    {
                                        ASN1_SEQUENCE_OF(ASN1_ATTRIBUTE_CERTIFICATE_ISSUER, d.v1Form,
                                                         GENERAL_NAME),
                                        ASN1_IMP(ASN1_ATTRIBUTE_CERTIFICATE_ISSUER, d.v2Form, ASN1_V2FORM, 0),
} ASN1_CHOICE_END(ASN1_ATTRIBUTE_CERTIFICATE_ISSUER)

                                        ASN1_SEQUENCE(ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD) =
                                            {
                                                ASN1_SIMPLE(ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD,
                                                            notBeforeTime, ASN1_GENERALIZEDTIME),
                                                ASN1_SIMPLE(ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD,
                                                            notAfterTime, ASN1_GENERALIZEDTIME),
} ASN1_SEQUENCE_END(ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD)

                                                ASN1_SEQUENCE(ASN1_ATTRIBUTE_CERTIFICATE_INFO) =
                                                    {
                                                        ASN1_SIMPLE(ASN1_ATTRIBUTE_CERTIFICATE_INFO, version,
                                                                    ASN1_INTEGER),
                                                        ASN1_SIMPLE(ASN1_ATTRIBUTE_CERTIFICATE_INFO, holder,
                                                                    ASN1_HOLDER),
                                                        ASN1_SIMPLE(ASN1_ATTRIBUTE_CERTIFICATE_INFO, issuer,
                                                                    ASN1_ATTRIBUTE_CERTIFICATE_ISSUER),
                                                        ASN1_SIMPLE(ASN1_ATTRIBUTE_CERTIFICATE_INFO,
                                                                    signature, X509_ALGOR),
                                                        ASN1_SIMPLE(ASN1_ATTRIBUTE_CERTIFICATE_INFO,
                                                                    serialNumber, ASN1_INTEGER),
                                                        ASN1_SIMPLE(
                                                            ASN1_ATTRIBUTE_CERTIFICATE_INFO,
                                                            attrCertValidityPeriod,
                                                            ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD),
                                                        ASN1_SEQUENCE_OF(ASN1_ATTRIBUTE_CERTIFICATE_INFO,
                                                                         attributes, X509_ATTRIBUTE),
                                                        ASN1_OPT(ASN1_ATTRIBUTE_CERTIFICATE_INFO,
                                                                 issuerUniqueID, ASN1_BIT_STRING),
                                                        ASN1_SEQUENCE_OF_OPT(ASN1_ATTRIBUTE_CERTIFICATE_INFO,
                                                                             extensions, X509_EXTENSION),
} ASN1_SEQUENCE_END(ASN1_ATTRIBUTE_CERTIFICATE_INFO)

                                                        ASN1_SEQUENCE(ASN1_ATTRIBUTE_CERTIFICATE) =
                                                            {
                                                                ASN1_SIMPLE(ASN1_ATTRIBUTE_CERTIFICATE,
                                                                            acinfo,
                                                                            ASN1_ATTRIBUTE_CERTIFICATE_INFO),
                                                                ASN1_SIMPLE(ASN1_ATTRIBUTE_CERTIFICATE,
                                                                            signatureAlgorithm, X509_ALGOR),
                                                                ASN1_SIMPLE(ASN1_ATTRIBUTE_CERTIFICATE,
                                                                            signatureValue, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(ASN1_ATTRIBUTE_CERTIFICATE)

                                                                IMPLEMENT_ASN1_FUNCTIONS(ASN1_ISSUER_SERIAL) VELKA_ASN1_DUP(
                                                                    ASN1_ISSUER_SERIAL) IMPLEMENT_ASN1_FUNCTIONS(ASN1_OBJECT_DIGESTINFO)
                                                                    VELKA_ASN1_DUP(ASN1_OBJECT_DIGESTINFO) IMPLEMENT_ASN1_FUNCTIONS(
                                                                        ASN1_HOLDER) VELKA_ASN1_DUP(ASN1_HOLDER)
                                                                        IMPLEMENT_ASN1_FUNCTIONS(ASN1_V2FORM) VELKA_ASN1_DUP(
                                                                            ASN1_V2FORM) IMPLEMENT_ASN1_FUNCTIONS(ASN1_ATTRIBUTE_CERTIFICATE_ISSUER)
                                                                            VELKA_ASN1_DUP(ASN1_ATTRIBUTE_CERTIFICATE_ISSUER) IMPLEMENT_ASN1_FUNCTIONS(
                                                                                ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD)
                                                                                VELKA_ASN1_DUP(
                                                                                    ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD)
                                                                                    IMPLEMENT_ASN1_FUNCTIONS(
                                                                                        ASN1_ATTRIBUTE_CERTIFICATE_INFO)
                                                                                        VELKA_ASN1_DUP(
                                                                                            ASN1_ATTRIBUTE_CERTIFICATE_INFO)
                                                                                            IMPLEMENT_ASN1_FUNCTIONS(
                                                                                                ASN1_ATTRIBUTE_CERTIFICATE)
                                                                                                VELKA_ASN1_DUP(
                                                                                                    ASN1_ATTRIBUTE_CERTIFICATE)

                                                                                                    std::vector<unsigned char> asn1StringBytes(
                                                                                                        const ASN1_STRING*
                                                                                                            s)
{
    // Copies the content bytes only, without tag or length. OpenSSL keeps the unused-bits count of
    // a BIT STRING outside the data, so a signature encoded as 03 03 00 AA BB comes out as AA BB.
    // Extension values and signatures both pass through here.
    std::vector<unsigned char> out;
    // A missing field and an empty string look the same to the caller: both give an empty vector.
    if (s == nullptr)
        return out;
    // The get0 call lends OpenSSL's own buffer, so the bytes have to be copied into out to outlive
    // the structure.
    const unsigned char* data = ASN1_STRING_get0_data(s);
    int len = ASN1_STRING_length(s);
    // The range ends at data + len, so it is only formed for a real buffer and a positive length;
    // otherwise out stays empty.
    if (data != nullptr && len > 0)
        out.assign(data, data + len);
    return out;
}

std::string asn1IntegerDecimal(const ASN1_INTEGER* i)
{
    // Goes through a BIGNUM because a certificate serial may be far wider than any built-in
    // integer. Content bytes 01 00 give "256", and a negative value keeps its minus sign: content
    // FF gives "-1". Empty text stands for null or a failure, not for zero, which gives "0".
    if (i == nullptr)
        return std::string();
    // With null as the second argument OpenSSL makes a new BIGNUM, which this function owns from
    // here on and must free on its way out.
    BIGNUM* bn = ASN1_INTEGER_to_BN(i, nullptr);
    // No BIGNUM exists when the conversion fails, so this early return has nothing to free.
    if (bn == nullptr)
        return std::string();
    std::string out;
    // BN_bn2dec allocates the text with OpenSSL's allocator, hence OPENSSL_free below and not
    // delete or free.
    char* text = BN_bn2dec(bn);
    // A std::string must not be assigned from a null pointer, so a failed conversion leaves out
    // empty.
    if (text != nullptr)
        out = text;
    // OPENSSL_free accepts null, so the failed case needs no branch of its own; on success out
    // already holds its own copy of the text.
    OPENSSL_free(text);
    BN_free(bn);
    return out;
}
