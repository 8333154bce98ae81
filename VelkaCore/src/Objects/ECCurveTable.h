#ifndef VELKA_ECCURVETABLE_H
#define VELKA_ECCURVETABLE_H

#include "Toolbox/CBuffer.h"

// The named curves an elliptic-curve key object may report a key
// specification for. A row with a non-zero flag (the Brainpool curves) never
// yields one. Each OID is stored DER-encoded, tag 06 and length included.
struct EC_CURVE_ENTRY
{
    int flag;
    int bits;
    unsigned long oidLength;
    const unsigned char* oid;
};

extern const unsigned char brainpoolP160r1[11];
extern const unsigned char brainpoolP160t1[11];
extern const unsigned char brainpoolP192r1[11];
extern const unsigned char brainpoolP192t1[11];
extern const unsigned char brainpoolP224r1[11];
extern const unsigned char brainpoolP224t1[11];
extern const unsigned char brainpoolP256r1[11];
extern const unsigned char brainpoolP256t1[11];
extern const unsigned char brainpoolP320r1[11];
extern const unsigned char brainpoolP320t1[11];
extern const unsigned char brainpoolP384r1[11];
extern const unsigned char brainpoolP384t1[11];
extern const unsigned char brainpoolP512r1[11];
extern const unsigned char brainpoolP512t1[11];
extern const unsigned char prime192[10];
extern const unsigned char secp224[7];
extern const unsigned char prime256[10];
extern const unsigned char secp384[7];
extern const unsigned char secp521[7];

// prime256v1, the default CKA_EC_PARAMS of the EC key objects.
extern const unsigned char EC_PARAMS_P256[10];

const int EC_CURVE_COUNT = 19;
extern const EC_CURVE_ENTRY EC_CURVE_SUPPORTED[EC_CURVE_COUNT];

// Row of the DER OID in the table, or -1.
int findSupportedCurve(const CBuffer& params);

// Minidriver key specification of a key on the curve: 3 to 5 for ECDSA
// P-256/384/521, 6 to 8 for ECDH, 0 for any other curve or encoding.
unsigned int eccKeySpecification(const CBuffer& params, bool canDerive);

// Block length of a key of the given bit size: twice the field size in bytes.
unsigned int eccBlockLength(unsigned int bits);

#endif
