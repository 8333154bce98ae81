#ifndef VELKA_DIGITALSIGNATUREASN1_H
#define VELKA_DIGITALSIGNATUREASN1_H

#include <openssl/asn1.h>
#include <openssl/x509.h>

// Value of a card-verifiable certificate's 5F37 element:
// SEQUENCE { signatureAlgorithm AlgorithmIdentifier, signatureValue BIT STRING }.
typedef struct DigitalSignature_st
{
    X509_ALGOR* signatureAlgorithm;
    ASN1_BIT_STRING* signatureValue;
} DigitalSignature;

DECLARE_ASN1_FUNCTIONS(DigitalSignature)

#endif
