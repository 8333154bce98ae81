/*
 * OpenSSL template from which the macros generate DigitalSignature's new, free, encode and decode
 * functions, fields in SEQUENCE order.
 */
#include "CardModule/DigitalSignatureAsn1.h"

#include <openssl/asn1t.h>

ASN1_SEQUENCE(DigitalSignature) =
    {
        ASN1_SIMPLE(DigitalSignature, signatureAlgorithm, X509_ALGOR),
        ASN1_SIMPLE(DigitalSignature, signatureValue, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(DigitalSignature)

        IMPLEMENT_ASN1_FUNCTIONS(DigitalSignature)
