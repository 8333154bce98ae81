/*
 * Translates a card's CIAInfo record into PKCS#11 token information and a mechanism table.
 * AddSupportedMechanisms walks the card's algorithm list twice, first to size the table and then
 * to fill it on top of the fixed software entries. For each algorithm it merges the number and the
 * operation bits into one entry through addSupportedAlgoFromToken. The two walks must agree on
 * which algorithms need a new entry, because the count of the first is the limit of the second.
 * TOKENINFO_P15ToP11 works apart from that and fills the text fields, flags and serial number.
 */
#include "PersoDef/CP15_P11_Convertor.h"

#include <algorithm>

#include <string.h>

#include "asn1/AlgorithmInfo.h"
#include "asn1/CIAInfo.h"

namespace
{

// Operations bits of an AlgorithmInfo, first bit most significant.
const unsigned int kComputeChecksum = 0x80;
// Bit 0x20 has no constant here, so an operations octet that sets it gains no flag from it.
const unsigned int kComputeSignature = 0x40;
const unsigned int kVerifySignature = 0x10;
const unsigned int kEncipher = 0x08;
const unsigned int kDecipher = 0x04;
const unsigned int kHash = 0x02;
const unsigned int kGenerateKey = 0x01;

// Card flags of CIAInfo.
const unsigned char kReadOnly = 0x80;
const unsigned char kAuthRequired = 0x40;
const unsigned char kPrnGeneration = 0x20;

const unsigned int kEcFlags = CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;

// The generate-key bit does not tell a secret key from a key pair. These two lists decide it by
// mechanism number, and a mechanism in neither gets no generation flag.
const unsigned int kSecretKeyGenerators[] = {0x110, 0x120,  0x130,  0x131,  0x350, 0x370,
                                             0x374, 0x1080, 0x1090, 0x2000, 0x2001};
const unsigned int kKeyPairGenerators[] = {0x0, 0xA, 0x10, 0x20, 0x1040};

template <size_t N> bool listed(const unsigned int (&list)[N], unsigned int mechanism)
{
    for (unsigned int m : list)
        if (m == mechanism)
            return true;
    return false;
}

// The size of both fields that blankCopy fills, label and manufacturerID of CK_TOKEN_INFO.
const size_t kLabelSize = 32;

// PKCS#11 text fields are padded with blanks and have no terminator. A longer text is cut at 32
// bytes, and an absent one leaves the field blank.
void blankCopy(unsigned char* field, const OCTET_STRING_t* text)
{
    memset(field, ' ', kLabelSize);
    if (text == nullptr || text->buf == nullptr || text->size <= 0)
        return;
    size_t n = static_cast<size_t>(text->size) < kLabelSize ? static_cast<size_t>(text->size) : kLabelSize;
    memcpy(field, text->buf, n);
}

bool hasGenerateKey(const AlgorithmInfo* algorithm)
{
    return (CP15_P11_Convertor::operationsOf(algorithm) & kGenerateKey) != 0;
}

} // namespace

// None of these rows has CKF_HW; an entry gains it when the card lists the same mechanism. The
// rows must match kDefaultMechanismCount, since a row left out would be zero, and type 0 is
// CKM_RSA_PKCS_KEY_PAIR_GEN.
const _MECHANISM_INFO CP15_P11_Convertor::DEFAULT_MECHANISM_INFO[kDefaultMechanismCount] = {
    {CKM_GENERIC_SECRET_KEY_GEN, 8, 2048, 0},
    {CKM_DES_ECB, 0, 0, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES_CBC, 0, 0, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES_CBC_PAD, 0, 0, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES3_ECB, 0, 0, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES3_CBC, 0, 0, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES3_CBC_PAD, 0, 0, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_DES_MAC_GENERAL, 0, 0, CKF_SIGN | CKF_VERIFY},
    {CKM_DES_MAC, 0, 0, CKF_SIGN | CKF_VERIFY},
    {CKM_DES3_MAC_GENERAL, 0, 0, CKF_SIGN | CKF_VERIFY},
    {CKM_DES3_MAC, 0, 0, CKF_SIGN | CKF_VERIFY},
    {CKM_DES_KEY_GEN, 0, 0, CKF_GENERATE},
    {CKM_DES2_KEY_GEN, 0, 0, CKF_GENERATE},
    {CKM_DES3_KEY_GEN, 0, 0, CKF_GENERATE},
    {CKM_AES_ECB, 16, 32, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_AES_CBC, 16, 32, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_AES_CBC_PAD, 16, 32, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_AES_MAC_GENERAL, 16, 32, CKF_SIGN | CKF_VERIFY},
    {CKM_AES_MAC, 16, 32, CKF_SIGN | CKF_VERIFY},
    {CKM_AES_KEY_GEN, 16, 32, CKF_GENERATE},
    {CKM_RC2_MAC_GENERAL, 8, 2048, CKF_SIGN | CKF_VERIFY},
    {CKM_RC2_MAC, 8, 1024, CKF_SIGN | CKF_VERIFY},
    {CKM_RC2_ECB, 8, 1024, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_RC2_CBC, 8, 1024, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_RC2_CBC_PAD, 8, 2048, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_RC2_KEY_GEN, 8, 2048, CKF_GENERATE},
    {CKM_RC4, 8, 1024, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_SSL3_MD5_MAC, 1024, 4096, CKF_SIGN | CKF_VERIFY},
    {CKM_SSL3_SHA1_MAC, 1024, 4096, CKF_SIGN | CKF_VERIFY},
    {CKM_SHA_1, 0, 0, CKF_DIGEST},
    {CKM_SHA256, 0, 0, CKF_DIGEST},
    {CKM_SHA384, 0, 0, CKF_DIGEST},
    {CKM_SHA512, 0, 0, CKF_DIGEST},
    {CKM_MD2, 0, 0, CKF_DIGEST},
    {CKM_MD5, 0, 0, CKF_DIGEST},
};

unsigned int CP15_P11_Convertor::algorithmOf(const AlgorithmInfo* algorithm)
{
    unsigned int value = 0;
    if (algorithm == nullptr || algorithm->algorithm.buf == nullptr)
        return 0;
    // Octets 10 41 give 0x1041, CKM_ECDSA. With more than four octets the leading ones are shifted
    // out and the last four remain.
    for (int i = 0; i < algorithm->algorithm.size; ++i)
        value = (value << 8) | algorithm->algorithm.buf[i];
    return value;
}

unsigned int CP15_P11_Convertor::operationsOf(const AlgorithmInfo* algorithm)
{
    if (algorithm == nullptr || algorithm->supportedOperations.buf == nullptr ||
        algorithm->supportedOperations.size <= 0)
        return 0;
    // Only the last octet counts; earlier ones in a longer bit string are ignored.
    return algorithm->supportedOperations.buf[algorithm->supportedOperations.size - 1];
}

bool CP15_P11_Convertor::isSoftAlgo(unsigned int mechanism)
{
    for (const _MECHANISM_INFO& entry : DEFAULT_MECHANISM_INFO)
        if (entry.type == mechanism)
            return true;
    return false;
}

_MECHANISM_INFO* CP15_P11_Convertor::findMechanism(_MECHANISM_INFO* table, unsigned int count,
                                                   unsigned int mechanism)
{
    if (table == nullptr)
        return nullptr;
    for (unsigned int i = 0; i < count; ++i)
        if (table[i].type == mechanism)
            return &table[i];
    return nullptr;
}

// Flags are only added, never cleared, so what the entry held before stays. Operations 0x50, for
// example, add CKF_SIGN and CKF_VERIFY.
void CP15_P11_Convertor::CKF_P15ToP11(unsigned int* flags, unsigned int operations, unsigned int mechanism)
{
    if (flags == nullptr)
        return;
    if (operations & kComputeChecksum)
        *flags |= CKF_DERIVE;
    if (operations & kComputeSignature)
        *flags |= CKF_SIGN;
    if (operations & kVerifySignature)
        *flags |= CKF_VERIFY;
    if (operations & kEncipher)
        *flags |= CKF_ENCRYPT;
    if (operations & kDecipher)
        *flags |= CKF_DECRYPT;
    if (operations & kHash)
        *flags |= CKF_DIGEST;
    if (operations & kGenerateKey)
    {
        if (listed(kSecretKeyGenerators, mechanism))
            *flags |= CKF_GENERATE;
        else if (listed(kKeyPairGenerators, mechanism))
            *flags |= CKF_GENERATE_KEY_PAIR;
    }
}

void CP15_P11_Convertor::addSupportedAlgoFromToken(AlgorithmInfo* algorithm, _MECHANISM_INFO* entry)
{
    if (algorithm == nullptr || entry == nullptr)
        return;
    // For an entry found by its type this changes nothing; for a fresh one it sets the type that
    // later lookups need. Key sizes are left alone, so a fresh entry keeps 0 for both.
    entry->type = algorithmOf(algorithm);
    entry->flags |= CKF_HW;
    CKF_P15ToP11(&entry->flags, operationsOf(algorithm), entry->type);
    if (entry->type == CKM_ECDSA || entry->type == CKM_ECDSA_SHA1)
        entry->flags |= kEcFlags;
}

// Example: a card lists CKM_SHA256 and CKM_ECDSA, the second with the generate-key bit. The first
// already has a software row, the second adds one and brings in EC pair generation, so the table
// has 35 + 1 + 1 = 37 entries.
_MECHANISM_INFO* CP15_P11_Convertor::AddSupportedMechanisms(CIAInfo* info, unsigned int& count)
{
    const struct ListOfAlgorithmInfo* algorithms = info != nullptr ? info->supportedAlgorithms : nullptr;
    unsigned int n = kDefaultMechanismCount;
    bool rsaPairs = false;
    bool ecPairs = false;
    if (algorithms != nullptr)
    {
        for (int i = 0; i < algorithms->list.count; ++i)
        {
            const AlgorithmInfo* algorithm = algorithms->list.array[i];
            unsigned int mechanism = algorithmOf(algorithm);
            // Key pair generation is counted once through the two booleans, so both of its numbers
            // are left out here: 0 is CKM_RSA_PKCS_KEY_PAIR_GEN, and the EC one is named.
            if (mechanism != 0 && !isSoftAlgo(mechanism) && mechanism != CKM_EC_KEY_PAIR_GEN)
                ++n;
            if (mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN ||
                ((mechanism == CKM_RSA_PKCS || mechanism == CKM_RSA_X_509) && hasGenerateKey(algorithm)))
                rsaPairs = true;
            if (mechanism == CKM_EC_KEY_PAIR_GEN ||
                ((mechanism == CKM_ECDSA || mechanism == CKM_ECDSA_SHA1 || mechanism == CKM_ECDH1_DERIVE) &&
                 hasGenerateKey(algorithm)))
                ecPairs = true;
        }
    }
    if (rsaPairs)
        ++n;
    if (ecPairs)
        ++n;

    _MECHANISM_INFO* table = new _MECHANISM_INFO[n];
    // The flags of new entries are built with |=, so they have to start at zero.
    memset(table, 0, sizeof(_MECHANISM_INFO) * n);
    memcpy(table, DEFAULT_MECHANISM_INFO, sizeof(DEFAULT_MECHANISM_INFO));
    unsigned int filled = kDefaultMechanismCount;
    // The pair entries go in before the second walk. When the card lists pair generation itself,
    // findMechanism then finds them and merges into them instead of asking for another slot.
    if (rsaPairs)
        table[filled++] = {CKM_RSA_PKCS_KEY_PAIR_GEN, 0, 0, CKF_HW | CKF_GENERATE_KEY_PAIR};
    if (ecPairs)
        table[filled++] = {CKM_EC_KEY_PAIR_GEN, 0, 0, CKF_HW | CKF_GENERATE_KEY_PAIR | kEcFlags};
    if (algorithms != nullptr)
    {
        for (int i = 0; i < algorithms->list.count; ++i)
        {
            AlgorithmInfo* algorithm = algorithms->list.array[i];
            // The search covers only the filled part. A software mechanism finds its default row
            // here, so CKM_SHA256 keeps CKF_DIGEST and gains CKF_HW.
            _MECHANISM_INFO* entry = findMechanism(table, filled, algorithmOf(algorithm));
            if (entry == nullptr)
            {
                // Only the counted mechanisms take a new entry: a listed 0
                // or 0x1040 without its generation entry has none to fill.
                if (filled >= n)
                    continue;
                entry = &table[filled++];
            }
            addSupportedAlgoFromToken(algorithm, entry);
        }
    }
    // A mechanism listed twice fills one entry: the table ends where the
    // filling did.
    count = filled;
    return table;
}

// Adds to the flags it is given, so the caller sets the starting value.
void CP15_P11_Convertor::TOKENINFOFLAG_P15ToP11(unsigned char cardFlags, unsigned long* flags)
{
    if (flags == nullptr)
        return;
    if (cardFlags & kReadOnly)
        *flags |= CKF_WRITE_PROTECTED;
    if (cardFlags & kAuthRequired)
        *flags |= CKF_LOGIN_REQUIRED;
    if (cardFlags & kPrnGeneration)
        *flags |= CKF_RNG;
}

void CP15_P11_Convertor::TOKENINFO_P15ToP11(CIAInfo* info, CK_TOKEN_INFO* token)
{
    if (info == nullptr || token == nullptr)
        return;
    blankCopy(token->label, info->label);
    // With card flags present, token->flags is replaced as a whole; without them it keeps what the
    // caller had put there. Only the first octet is read.
    if (info->cardflags.buf != nullptr && info->cardflags.size > 0)
    {
        unsigned long flags = 0;
        TOKENINFOFLAG_P15ToP11(info->cardflags.buf[0], &flags);
        token->flags = flags;
    }
    blankCopy(token->manufacturerID, info->manufacturerID);
    // The card's serial, so that two cards of one kind are two tokens: its
    // last eight bytes as hexadecimal digits, the field's sixteen.
    const OCTET_STRING_t* serial = info->serialNumber;
    // Without a serial the field is left as the caller had it, not blanked.
    if (serial != nullptr && serial->buf != nullptr && serial->size > 0)
    {
        static const char digits[] = "0123456789ABCDEF";
        const size_t field = sizeof(token->serialNumber);
        const size_t count = std::min(static_cast<size_t>(serial->size), field / 2);
        // Skips the leading octets when there are more than eight: a ten-octet serial starts at
        // its third. A shorter one is used whole, so 01 AB 0F gives "01AB0F" followed by ten
        // blanks.
        const unsigned char* last = serial->buf + serial->size - count;
        memset(token->serialNumber, ' ', field);
        for (size_t i = 0; i < count; ++i)
        {
            token->serialNumber[2 * i] = static_cast<unsigned char>(digits[last[i] >> 4]);
            token->serialNumber[2 * i + 1] = static_cast<unsigned char>(digits[last[i] & 0x0F]);
        }
    }
}
