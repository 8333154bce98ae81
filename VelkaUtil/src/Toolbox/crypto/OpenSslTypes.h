#ifndef ALGOS_OPENSSLTYPES_H
#define ALGOS_OPENSSLTYPES_H

// The OpenSSL types our headers name only by pointer, declared as OpenSSL
// declares them, so that a header need not pull in OpenSSL: the sources
// include the OpenSSL headers they call.
typedef struct asn1_object_st ASN1_OBJECT;
typedef struct bignum_st BIGNUM;
typedef struct ec_group_st EC_GROUP;
typedef struct ec_point_st EC_POINT;
typedef struct evp_md_st EVP_MD;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct x509_attributes_st X509_ATTRIBUTE;
typedef struct X509_extension_st X509_EXTENSION;

#endif
