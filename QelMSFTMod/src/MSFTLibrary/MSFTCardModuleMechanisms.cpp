// The mechanisms the minidriver card module announces.
#include "MSFTLibrary/MSFTCardModule.h"

#include "IReader.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

// One announced mechanism; the size and flag fields are copied unchanged into a CK_MECHANISM_INFO
// by _getMechanismInfo.
struct MechanismRow
{
    uint32_t type;
    uint32_t minKeySize;
    uint32_t maxKeySize;
    uint32_t flags;
    // Zero in each row and not read by the functions below.
    uint32_t unused;
};

// The row order is the order callers receive. The key sizes follow no single unit: the AES rows
// count bytes (16 to 32), the RSA, DES and EC rows bits. The flags are PKCS#11 bits; 0x2801, for
// example, is hardware, sign and verify. The array takes its size from kMechanismCount, so the
// constant must change with the rows: a surplus row does not compile, and a missing one leaves a
// zeroed row that would be announced as type 0.
const MechanismRow cSupportedMechanisms[MSFTCardModule::kMechanismCount] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, 0x10001, 0},
    {CKM_RSA_X_509, 1024, 2048, 0x7B01, 0},
    {CKM_RSA_PKCS, 1024, 2048, 0x7B01, 0},
    {CKM_MD2_RSA_PKCS, 1024, 2048, 0x2801, 0},
    {CKM_MD5_RSA_PKCS, 1024, 2048, 0x2801, 0},
    {CKM_SHA1_RSA_PKCS, 1024, 2048, 0x2801, 0},
    {CKM_RIPEMD128_RSA_PKCS, 1024, 2048, 0x2801, 0},
    {CKM_RIPEMD160_RSA_PKCS, 1024, 2048, 0x2801, 0},
    {CKM_SHA256_RSA_PKCS, 1024, 2048, 0x2801, 0},
    {CKM_SHA384_RSA_PKCS, 1024, 2048, 0x2801, 0},
    {CKM_SHA512_RSA_PKCS, 1024, 2048, 0x2801, 0},
    {CKM_MD2, 0, 0, 0x400, 0},
    {CKM_MD5, 0, 0, 0x400, 0},
    {CKM_SHA_1, 0, 0, 0x400, 0},
    {CKM_SHA256, 0, 0, 0x400, 0},
    {CKM_SHA384, 0, 0, 0x400, 0},
    {CKM_SHA512, 0, 0, 0x400, 0},
    {CKM_GENERIC_SECRET_KEY_GEN, 8, 1024, 0x8000, 0},
    {CKM_RC4_KEY_GEN, 40, 128, 0x8000, 0},
    {CKM_RC2_KEY_GEN, 40, 128, 0x8000, 0},
    {CKM_DES_KEY_GEN, 64, 64, 0x8000, 0},
    {CKM_DES2_KEY_GEN, 128, 128, 0x8000, 0},
    {CKM_DES3_KEY_GEN, 192, 192, 0x8000, 0},
    {CKM_AES_KEY_GEN, 16, 32, 0x8000, 0},
    {CKM_RC4, 40, 128, 0x300, 0},
    {CKM_RC2_ECB, 40, 128, 0x300, 0},
    {CKM_RC2_CBC, 40, 128, 0x300, 0},
    {CKM_RC2_CBC_PAD, 0, 128, 0x300, 0},
    {CKM_RC2_MAC_GENERAL, 0, 128, 0x2800, 0},
    {CKM_RC2_MAC, 8, 1024, 0x2800, 0},
    {CKM_DES_MAC_GENERAL, 64, 64, 0x2800, 0},
    {CKM_DES_MAC, 64, 64, 0x2800, 0},
    {CKM_DES3_MAC_GENERAL, 192, 192, 0x2800, 0},
    {CKM_DES3_MAC, 192, 192, 0x2800, 0},
    {CKM_DES_ECB, 64, 64, 0x300, 0},
    {CKM_DES_CBC, 64, 64, 0x300, 0},
    {CKM_DES_CBC_PAD, 64, 64, 0x300, 0},
    {CKM_DES3_ECB, 192, 192, 0x300, 0},
    {CKM_DES3_CBC, 192, 192, 0x300, 0},
    {CKM_DES3_CBC_PAD, 192, 192, 0x300, 0},
    {CKM_AES_ECB, 16, 32, 0x300, 0},
    {CKM_AES_CBC, 16, 32, 0x300, 0},
    {CKM_AES_CBC_PAD, 16, 32, 0x300, 0},
    {CKM_AES_MAC_GENERAL, 16, 32, 0x2800, 0},
    {CKM_AES_MAC, 16, 32, 0x2800, 0},
    {CKM_EC_KEY_PAIR_GEN, 224, 384, 0x1810001, 0},
    {CKM_ECDSA, 224, 384, 0x1802801, 0},
    {CKM_ECDSA_SHA1, 224, 384, 0x1802801, 0},
    {CKM_ECDH1_DERIVE, 224, 384, 0x1880001, 0},
    {CKM_ECDH1_COFACTOR_DERIVE, 224, 384, 0x1880001, 0},
};

} // namespace

// Meant for two calls: with a null array it only stores the count, then the caller comes back with
// room for that many. On entry count is the array's capacity in elements, not bytes.
unsigned int MSFTCardModule::_getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count)
{
    if (count == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (mechanisms == nullptr)
    {
        *count = kMechanismCount;
        return 0;
    }
    // The needed count is stored with the error, so the caller can enlarge the array and try
    // again. No entry has been written.
    if (*count < kMechanismCount)
    {
        *count = kMechanismCount;
        return ERROR_OUTOFMEMORY;
    }
    for (unsigned int i = 0; i < kMechanismCount; ++i)
        mechanisms[i] = cSupportedMechanisms[i].type;
    *count = kMechanismCount;
    return 0;
}

// Searches the table row by row. A null info turns the call into a test for support. For an
// unknown mechanism info is left untouched and the error is a PKCS#11 code, unlike the codes of
// _getSupportedMechanisms.
unsigned int MSFTCardModule::_getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info)
{
    for (const MechanismRow& row : cSupportedMechanisms)
    {
        if (row.type != mechanism)
            continue;
        if (info != nullptr)
        {
            info->ulMinKeySize = row.minKeySize;
            info->ulMaxKeySize = row.maxKeySize;
            info->flags = row.flags;
        }
        return 0;
    }
    return CKR_MECHANISM_INVALID;
}
