#ifndef VELKA_CP15_P11_CONVERTOR_H
#define VELKA_CP15_P11_CONVERTOR_H

#include "Cryptoki/CryptokiTypes.h"

struct AlgorithmInfo;
struct CIAInfo;

// One entry of a token's mechanism table.
struct _MECHANISM_INFO
{
    unsigned int type;
    unsigned int minKeySize;
    unsigned int maxKeySize;
    unsigned int flags;
};

// What EF.CIAInfo says of the token, in PKCS#11 terms: label, maker and
// flags, and the mechanism table (the software mechanisms, then what the
// card lists). No state.
class CP15_P11_Convertor
{
public:
    static constexpr unsigned int kDefaultMechanismCount = 35;
    static const _MECHANISM_INFO DEFAULT_MECHANISM_INFO[kDefaultMechanismCount];

    // A new table (array new, the caller's) and its entry count.
    static _MECHANISM_INFO* AddSupportedMechanisms(CIAInfo* info, unsigned int& count);
    static void addSupportedAlgoFromToken(AlgorithmInfo* algorithm, _MECHANISM_INFO* entry);
    static _MECHANISM_INFO* findMechanism(_MECHANISM_INFO* table, unsigned int count, unsigned int mechanism);
    static bool isSoftAlgo(unsigned int mechanism);
    static void CKF_P15ToP11(unsigned int* flags, unsigned int operations, unsigned int mechanism);
    static void TOKENINFOFLAG_P15ToP11(unsigned char cardFlags, unsigned long* flags);
    static void TOKENINFO_P15ToP11(CIAInfo* info, CK_TOKEN_INFO* token);

    // The algorithm number (big-endian, 32 bits) and the operations octet.
    static unsigned int algorithmOf(const AlgorithmInfo* algorithm);
    static unsigned int operationsOf(const AlgorithmInfo* algorithm);
};

#endif
