/*
 * Maps the DER OID in an EC parameter value to a table row, and that row to a key specification
 * number. findSupportedCurve does the byte-wise search, and eccKeySpecification builds on its row
 * index, using the row's flag and bit size. The table is constant, so lookups share no changing
 * state. eccBlockLength is plain arithmetic and does not consult the table.
 */
#include "Objects/ECCurveTable.h"

#include <cstring>

// Two bytes of tag and length plus nine of content give the 11 bytes of each array; only the last
// byte differs between these curves.
#define BRAINPOOL_OID(n)                                                                                     \
    {                                                                                                        \
        0x06, 0x09, 0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, n                                        \
    }

const unsigned char brainpoolP160r1[11] = BRAINPOOL_OID(0x01);
const unsigned char brainpoolP160t1[11] = BRAINPOOL_OID(0x02);
const unsigned char brainpoolP192r1[11] = BRAINPOOL_OID(0x03);
const unsigned char brainpoolP192t1[11] = BRAINPOOL_OID(0x04);
const unsigned char brainpoolP224r1[11] = BRAINPOOL_OID(0x05);
const unsigned char brainpoolP224t1[11] = BRAINPOOL_OID(0x06);
const unsigned char brainpoolP256r1[11] = BRAINPOOL_OID(0x07);
const unsigned char brainpoolP256t1[11] = BRAINPOOL_OID(0x08);
const unsigned char brainpoolP320r1[11] = BRAINPOOL_OID(0x09);
const unsigned char brainpoolP320t1[11] = BRAINPOOL_OID(0x0A);
const unsigned char brainpoolP384r1[11] = BRAINPOOL_OID(0x0B);
const unsigned char brainpoolP384t1[11] = BRAINPOOL_OID(0x0C);
const unsigned char brainpoolP512r1[11] = BRAINPOOL_OID(0x0D);
const unsigned char brainpoolP512t1[11] = BRAINPOOL_OID(0x0E);

#undef BRAINPOOL_OID

const unsigned char prime192[10] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01};
const unsigned char secp224[7] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x21};
const unsigned char prime256[10] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const unsigned char secp384[7] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
const unsigned char secp521[7] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};

// The same bytes as prime256, so a key left at this default is found at row 16.
const unsigned char EC_PARAMS_P256[10] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// The row order fixes the indexes findSupportedCurve returns. Adding a row means raising
// EC_CURVE_COUNT as well: too many rows do not compile, while too few leave zeroed rows at the
// end.
const EC_CURVE_ENTRY EC_CURVE_SUPPORTED[EC_CURVE_COUNT] = {
    {1, 160, sizeof(brainpoolP160r1), brainpoolP160r1},
    {1, 160, sizeof(brainpoolP160t1), brainpoolP160t1},
    {1, 192, sizeof(brainpoolP192r1), brainpoolP192r1},
    {1, 192, sizeof(brainpoolP192t1), brainpoolP192t1},
    {1, 224, sizeof(brainpoolP224r1), brainpoolP224r1},
    {1, 224, sizeof(brainpoolP224t1), brainpoolP224t1},
    {1, 256, sizeof(brainpoolP256r1), brainpoolP256r1},
    {1, 256, sizeof(brainpoolP256t1), brainpoolP256t1},
    {1, 320, sizeof(brainpoolP320r1), brainpoolP320r1},
    {1, 320, sizeof(brainpoolP320t1), brainpoolP320t1},
    {1, 384, sizeof(brainpoolP384r1), brainpoolP384r1},
    {1, 384, sizeof(brainpoolP384t1), brainpoolP384t1},
    {1, 512, sizeof(brainpoolP512r1), brainpoolP512r1},
    {1, 512, sizeof(brainpoolP512t1), brainpoolP512t1},
    {0, 192, sizeof(prime192), prime192},
    {0, 224, sizeof(secp224), secp224},
    {0, 256, sizeof(prime256), prime256},
    {0, 384, sizeof(secp384), secp384},
    {0, 521, sizeof(secp521), secp521},
};

int findSupportedCurve(const CBuffer& params)
{
    const unsigned long length = static_cast<unsigned long>(params.GetLength());
    // The only OID lengths in the table. A new curve whose encoding has another length must be
    // added here too, or it is never found.
    if (length != 7 && length != 10 && length != 11)
        return -1;
    for (int row = 0; row < EC_CURVE_COUNT; ++row)
    {
        const EC_CURVE_ENTRY& entry = EC_CURVE_SUPPORTED[row];
        // Lengths are compared first, so memcmp stays within both the entry and the parameters.
        if (entry.oidLength == length && std::memcmp(entry.oid, params.GetLPBYTE(), length) == 0)
            return row;
    }
    return -1;
}

unsigned int eccKeySpecification(const CBuffer& params, bool canDerive)
{
    int row = findSupportedCurve(params);
    // The flag has to be tested before the size: brainpoolP256r1 also has 256 bits and would
    // otherwise get 3 or 6.
    if (row < 0 || EC_CURVE_SUPPORTED[row].flag != 0)
        return 0;
    switch (EC_CURVE_SUPPORTED[row].bits)
    {
    case 256:
        return canDerive ? 6 : 3;
    case 384:
        return canDerive ? 7 : 4;
    case 521:
        return canDerive ? 8 : 5;
    // The 192 and 224 bit rows are found but have no specification.
    default:
        return 0;
    }
}

unsigned int eccBlockLength(unsigned int bits)
{
    // Equals 2 * ((bits + 7) / 8), with the mask clearing the odd bit. For 256 bits, 263 / 4 = 65
    // becomes 64; for 521 bits, 528 / 4 = 132 stays, twice 66.
    return ((bits + 7) / 4) & ~1u;
}
