/*
 * Translates between the numbers of PKCS#11 and what the rest of the library and its trace need:
 * return codes, names, printable attribute values, digest identifiers and plain strings. Nearly
 * all of it is a linear search in constant tables where the first match wins, with a fixed answer
 * when nothing matches. The printing of attributes builds on the same name tables and takes each
 * length into account before reading a value. Nothing here changes shared state, and the names
 * returned as pointers are literals that nobody has to free.
 */
#include "CP11Utils.h"

#include <limits.h>
#include <string.h>

#include <PCSC/pcsclite.h>

#include "Cryptoki/CryptokiVendor.h"
#include "Toolbox/WinTypes.h"

namespace
{

// CryptoAPI algorithm identifiers of the digests, as the core names them.
const unsigned int kCalgMd2 = 0x8001;
// Together with the one above, these are used only by convertMechanism.
const unsigned int kCalgMd5 = 0x8003;
const unsigned int kCalgSha1 = 0x8004;
const unsigned int kCalgSha256 = 0x800C;
const unsigned int kCalgSha384 = 0x800D;
const unsigned int kCalgSha512 = 0x800E;

// One translation: the status a lower layer gave and the PKCS#11 code the application gets for it.
struct StatusRow
{
    unsigned int status;
    unsigned int rv;
};

// Mixes system errors, smart card statuses and PKCS#11 codes in one number space, so a new key
// must not equal an existing one: the search stops at the first match and the later row would be
// dead. A PKCS#11 code that should pass through unchanged needs a row of its own, or it turns into
// CKR_GENERAL_ERROR. The casts bring the smart card codes to the unsigned type the search
// compares.
const StatusRow kStatusTable[] = {
    {CKR_OK, CKR_OK},
    {ERROR_NOT_ENOUGH_MEMORY, CKR_BUFFER_TOO_SMALL},
    {ERROR_OUTOFMEMORY, CKR_BUFFER_TOO_SMALL},
    {ERROR_INVALID_DATA, CKR_DATA_INVALID},
    {CKR_DATA_INVALID, CKR_DATA_INVALID},
    // PKCS#11 answers of the key objects and the engine's own rules; none of
    // these numbers is a module status of another meaning.
    {CKR_ATTRIBUTE_READ_ONLY, CKR_ATTRIBUTE_READ_ONLY},
    {CKR_DATA_LEN_RANGE, CKR_DATA_LEN_RANGE},
    {CKR_DEVICE_ERROR, CKR_DEVICE_ERROR},
    {CKR_ENCRYPTED_DATA_INVALID, CKR_ENCRYPTED_DATA_INVALID},
    {CKR_ENCRYPTED_DATA_LEN_RANGE, CKR_ENCRYPTED_DATA_LEN_RANGE},
    {CKR_KEY_TYPE_INCONSISTENT, CKR_KEY_TYPE_INCONSISTENT},
    {CKR_MECHANISM_INVALID, CKR_MECHANISM_INVALID},
    {CKR_MECHANISM_PARAM_INVALID, CKR_MECHANISM_PARAM_INVALID},
    {CKR_OPERATION_ACTIVE, CKR_OPERATION_ACTIVE},
    {CKR_OPERATION_NOT_INITIALIZED, CKR_OPERATION_NOT_INITIALIZED},
    {CKR_PIN_LEN_RANGE, CKR_PIN_LEN_RANGE},
    // A key object missing a required attribute (for example an EC key
    // without its curve) reaches the application as what it is.
    {CKR_TEMPLATE_INCOMPLETE, CKR_TEMPLATE_INCOMPLETE},
    {CKR_SIGNATURE_LEN_RANGE, CKR_SIGNATURE_LEN_RANGE},
    {CKR_TOKEN_WRITE_PROTECTED, CKR_TOKEN_WRITE_PROTECTED},
    {CKR_UNWRAPPING_KEY_HANDLE_INVALID, CKR_UNWRAPPING_KEY_HANDLE_INVALID},
    {CKR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN},
    {CKR_WRAPPING_KEY_HANDLE_INVALID, CKR_WRAPPING_KEY_HANDLE_INVALID},
    {CKR_WRAPPING_KEY_TYPE_INCONSISTENT, CKR_WRAPPING_KEY_TYPE_INCONSISTENT},
    {ERROR_OPERATION_ABORTED, CKR_FUNCTION_CANCELED},
    {ERROR_CANCELLED, CKR_CANCEL},
    {NTE_BAD_SIGNATURE, CKR_SIGNATURE_INVALID},
    {NTE_PERM, CKR_KEY_FUNCTION_NOT_PERMITTED},
    {static_cast<unsigned int>(SCARD_E_INVALID_HANDLE), CKR_SESSION_HANDLE_INVALID},
    {static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER), CKR_ARGUMENTS_BAD},
    {static_cast<unsigned int>(SCARD_E_NO_MEMORY), CKR_DEVICE_MEMORY},
    {static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER), CKR_BUFFER_TOO_SMALL},
    {static_cast<unsigned int>(SCARD_E_SHARING_VIOLATION), CKR_DEVICE_ERROR},
    {static_cast<unsigned int>(SCARD_E_NO_SMARTCARD), CKR_TOKEN_NOT_PRESENT},
    {static_cast<unsigned int>(SCARD_E_READER_UNAVAILABLE), CKR_TOKEN_NOT_PRESENT},
    {static_cast<unsigned int>(SCARD_W_REMOVED_CARD), CKR_TOKEN_NOT_PRESENT},
    {static_cast<unsigned int>(SCARD_E_UNKNOWN_CARD), CKR_TOKEN_NOT_RECOGNIZED},
    {static_cast<unsigned int>(SCARD_E_INVALID_VALUE), CKR_ATTRIBUTE_VALUE_INVALID},
    {static_cast<unsigned int>(SCARD_E_INVALID_CHV), CKR_PIN_INVALID},
    {static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION), CKR_USER_NOT_LOGGED_IN},
    {static_cast<unsigned int>(SCARD_W_CARD_NOT_AUTHENTICATED), CKR_USER_NOT_LOGGED_IN},
    {static_cast<unsigned int>(SCARD_W_WRONG_CHV), CKR_PIN_INCORRECT},
    {static_cast<unsigned int>(SCARD_W_CHV_BLOCKED), CKR_PIN_LOCKED},
    {static_cast<unsigned int>(SCARD_W_CANCELLED_BY_USER), CKR_FUNCTION_CANCELED},
};

// A constant and its text. The name points to a literal, so it stays valid for the life of the
// library.
struct NameRow
{
    unsigned long value;
    const char* name;
};

// Writes the value and its spelling from one argument, so the two cannot drift apart. The #
// operator takes the argument as written, without expanding it, so the text is the constant's name
// and not its number.
#define VELKA_NAME(x)                                                                                        \
    {                                                                                                        \
        x, #x                                                                                                \
    }
// Serves convertCryptokiErrorName only; a code needs no row here to be returned, just to be
// printed by name. CKR_VENDOR_DEFINED matches that exact value, so vendor codes counted up from it
// print as unknown.
const NameRow kReturnNames[] = {
    VELKA_NAME(CKR_OK),
    VELKA_NAME(CKR_CANCEL),
    VELKA_NAME(CKR_HOST_MEMORY),
    VELKA_NAME(CKR_SLOT_ID_INVALID),
    VELKA_NAME(CKR_GENERAL_ERROR),
    VELKA_NAME(CKR_FUNCTION_FAILED),
    VELKA_NAME(CKR_ARGUMENTS_BAD),
    VELKA_NAME(CKR_NO_EVENT),
    VELKA_NAME(CKR_NEED_TO_CREATE_THREADS),
    VELKA_NAME(CKR_CANT_LOCK),
    VELKA_NAME(CKR_ATTRIBUTE_READ_ONLY),
    VELKA_NAME(CKR_ATTRIBUTE_SENSITIVE),
    VELKA_NAME(CKR_ATTRIBUTE_TYPE_INVALID),
    VELKA_NAME(CKR_ATTRIBUTE_VALUE_INVALID),
    VELKA_NAME(CKR_DATA_INVALID),
    VELKA_NAME(CKR_DATA_LEN_RANGE),
    VELKA_NAME(CKR_DEVICE_ERROR),
    VELKA_NAME(CKR_DEVICE_MEMORY),
    VELKA_NAME(CKR_DEVICE_REMOVED),
    VELKA_NAME(CKR_ENCRYPTED_DATA_INVALID),
    VELKA_NAME(CKR_ENCRYPTED_DATA_LEN_RANGE),
    VELKA_NAME(CKR_FUNCTION_CANCELED),
    VELKA_NAME(CKR_FUNCTION_NOT_PARALLEL),
    VELKA_NAME(CKR_FUNCTION_NOT_SUPPORTED),
    VELKA_NAME(CKR_KEY_HANDLE_INVALID),
    VELKA_NAME(CKR_KEY_SIZE_RANGE),
    VELKA_NAME(CKR_KEY_TYPE_INCONSISTENT),
    VELKA_NAME(CKR_KEY_NOT_NEEDED),
    VELKA_NAME(CKR_KEY_CHANGED),
    VELKA_NAME(CKR_KEY_NEEDED),
    VELKA_NAME(CKR_KEY_INDIGESTIBLE),
    VELKA_NAME(CKR_KEY_FUNCTION_NOT_PERMITTED),
    VELKA_NAME(CKR_KEY_NOT_WRAPPABLE),
    VELKA_NAME(CKR_KEY_UNEXTRACTABLE),
    VELKA_NAME(CKR_MECHANISM_INVALID),
    VELKA_NAME(CKR_MECHANISM_PARAM_INVALID),
    VELKA_NAME(CKR_OBJECT_HANDLE_INVALID),
    VELKA_NAME(CKR_OPERATION_ACTIVE),
    VELKA_NAME(CKR_OPERATION_NOT_INITIALIZED),
    VELKA_NAME(CKR_PIN_INCORRECT),
    VELKA_NAME(CKR_PIN_INVALID),
    VELKA_NAME(CKR_PIN_LEN_RANGE),
    VELKA_NAME(CKR_PIN_EXPIRED),
    VELKA_NAME(CKR_PIN_LOCKED),
    VELKA_NAME(CKR_SESSION_CLOSED),
    VELKA_NAME(CKR_SESSION_COUNT),
    VELKA_NAME(CKR_SESSION_HANDLE_INVALID),
    VELKA_NAME(CKR_SESSION_PARALLEL_NOT_SUPPORTED),
    VELKA_NAME(CKR_SESSION_READ_ONLY),
    VELKA_NAME(CKR_SESSION_EXISTS),
    VELKA_NAME(CKR_SESSION_READ_ONLY_EXISTS),
    VELKA_NAME(CKR_SESSION_READ_WRITE_SO_EXISTS),
    VELKA_NAME(CKR_SIGNATURE_INVALID),
    VELKA_NAME(CKR_SIGNATURE_LEN_RANGE),
    VELKA_NAME(CKR_TEMPLATE_INCOMPLETE),
    VELKA_NAME(CKR_TEMPLATE_INCONSISTENT),
    VELKA_NAME(CKR_TOKEN_NOT_PRESENT),
    VELKA_NAME(CKR_TOKEN_NOT_RECOGNIZED),
    VELKA_NAME(CKR_TOKEN_WRITE_PROTECTED),
    VELKA_NAME(CKR_UNWRAPPING_KEY_HANDLE_INVALID),
    VELKA_NAME(CKR_UNWRAPPING_KEY_SIZE_RANGE),
    VELKA_NAME(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT),
    VELKA_NAME(CKR_USER_ALREADY_LOGGED_IN),
    VELKA_NAME(CKR_USER_NOT_LOGGED_IN),
    VELKA_NAME(CKR_USER_PIN_NOT_INITIALIZED),
    VELKA_NAME(CKR_USER_TYPE_INVALID),
    VELKA_NAME(CKR_USER_ANOTHER_ALREADY_LOGGED_IN),
    VELKA_NAME(CKR_USER_TOO_MANY_TYPES),
    VELKA_NAME(CKR_WRAPPED_KEY_INVALID),
    VELKA_NAME(CKR_WRAPPED_KEY_LEN_RANGE),
    VELKA_NAME(CKR_WRAPPING_KEY_HANDLE_INVALID),
    VELKA_NAME(CKR_WRAPPING_KEY_SIZE_RANGE),
    VELKA_NAME(CKR_WRAPPING_KEY_TYPE_INCONSISTENT),
    VELKA_NAME(CKR_RANDOM_SEED_NOT_SUPPORTED),
    VELKA_NAME(CKR_RANDOM_NO_RNG),
    VELKA_NAME(CKR_DOMAIN_PARAMS_INVALID),
    VELKA_NAME(CKR_BUFFER_TOO_SMALL),
    VELKA_NAME(CKR_SAVED_STATE_INVALID),
    VELKA_NAME(CKR_INFORMATION_SENSITIVE),
    VELKA_NAME(CKR_STATE_UNSAVEABLE),
    VELKA_NAME(CKR_CRYPTOKI_NOT_INITIALIZED),
    VELKA_NAME(CKR_CRYPTOKI_ALREADY_INITIALIZED),
    VELKA_NAME(CKR_MUTEX_BAD),
    VELKA_NAME(CKR_MUTEX_NOT_LOCKED),
    VELKA_NAME(CKR_VENDOR_DEFINED),
};

// The width is the least number of characters that getAttributeName returns for the row; a longer
// name is not cut.
struct AttributeNameRow
{
    unsigned long type;
    const char* name;
    unsigned int width;
};

// As long as CKA_NEVER_EXTRACTABLE, which has 21 characters and so gets no blanks, while
// CKA_VERIFY_RECOVER with 18 gets three.
const unsigned int kNameWidth = 21;

// Attribute types with the width their names are filled to. A few rows have a width of their own:
// CKA_AC_ISSUER has 13 characters and CKA_OWNER 9, so their widths of 22 and 18 both add nine
// blanks. A type missing here prints as an unknown attribute, even if printAttributeValue can show
// its value.
const AttributeNameRow kAttributeNames[] = {
    {CKA_CLASS, "CKA_CLASS", kNameWidth},
    {CKA_TOKEN, "CKA_TOKEN", kNameWidth},
    {CKA_PRIVATE, "CKA_PRIVATE", kNameWidth},
    {CKA_LABEL, "CKA_LABEL", kNameWidth},
    {CKA_APPLICATION, "CKA_APPLICATION", kNameWidth},
    {CKA_VALUE, "CKA_VALUE", kNameWidth},
    {CKA_OBJECT_ID, "CKA_OBJECT_ID", kNameWidth},
    {CKA_CERTIFICATE_TYPE, "CKA_CERTIFICATE_TYPE", kNameWidth},
    {CKA_ISSUER, "CKA_ISSUER", kNameWidth},
    {CKA_SERIAL_NUMBER, "CKA_SERIAL_NUMBER", kNameWidth},
    {CKA_AC_ISSUER, "CKA_AC_ISSUER", 22},
    {CKA_OWNER, "CKA_OWNER", 18},
    {CKA_ATTR_TYPES, "CKA_ATTR_TYPES", 23},
    {CKA_KEY_TYPE, "CKA_KEY_TYPE", kNameWidth},
    {CKA_SUBJECT, "CKA_SUBJECT", kNameWidth},
    {CKA_ID, "CKA_ID", kNameWidth},
    {CKA_SENSITIVE, "CKA_SENSITIVE", kNameWidth},
    {CKA_ENCRYPT, "CKA_ENCRYPT", kNameWidth},
    {CKA_DECRYPT, "CKA_DECRYPT", kNameWidth},
    {CKA_WRAP, "CKA_WRAP", kNameWidth},
    {CKA_UNWRAP, "CKA_UNWRAP", kNameWidth},
    {CKA_SIGN, "CKA_SIGN", kNameWidth},
    {CKA_SIGN_RECOVER, "CKA_SIGN_RECOVER", kNameWidth},
    {CKA_VERIFY, "CKA_VERIFY", kNameWidth},
    {CKA_VERIFY_RECOVER, "CKA_VERIFY_RECOVER", kNameWidth},
    {CKA_DERIVE, "CKA_DERIVE", kNameWidth},
    {CKA_START_DATE, "CKA_START_DATE", kNameWidth},
    {CKA_END_DATE, "CKA_END_DATE", kNameWidth},
    {CKA_MODULUS, "CKA_MODULUS", kNameWidth},
    {CKA_MODULUS_BITS, "CKA_MODULUS_BITS", kNameWidth},
    {CKA_PUBLIC_EXPONENT, "CKA_PUBLIC_EXPONENT", kNameWidth},
    {CKA_PRIVATE_EXPONENT, "CKA_PRIVATE_EXPONENT", kNameWidth},
    {CKA_PRIME_1, "CKA_PRIME_1", kNameWidth},
    {CKA_PRIME_2, "CKA_PRIME_2", kNameWidth},
    {CKA_EXPONENT_1, "CKA_EXPONENT_1", kNameWidth},
    {CKA_EXPONENT_2, "CKA_EXPONENT_2", kNameWidth},
    {CKA_COEFFICIENT, "CKA_COEFFICIENT", kNameWidth},
    {CKA_PRIME, "CKA_PRIME", kNameWidth},
    {CKA_SUBPRIME, "CKA_SUBPRIME", kNameWidth},
    {CKA_BASE, "CKA_BASE", kNameWidth},
    {CKA_VALUE_BITS, "CKA_VALUE_BITS", kNameWidth},
    {CKA_VALUE_LEN, "CKA_VALUE_LEN", kNameWidth},
    {CKA_EXTRACTABLE, "CKA_EXTRACTABLE", kNameWidth},
    {CKA_LOCAL, "CKA_LOCAL", kNameWidth},
    {CKA_NEVER_EXTRACTABLE, "CKA_NEVER_EXTRACTABLE", kNameWidth},
    {CKA_ALWAYS_SENSITIVE, "CKA_ALWAYS_SENSITIVE", kNameWidth},
    {CKA_MODIFIABLE, "CKA_MODIFIABLE", kNameWidth},
    {CKA_ECDSA_PARAMS, "CKA_ECDSA_PARAMS", kNameWidth},
    {CKA_EC_POINT, "CKA_EC_POINT", kNameWidth},
    {CKA_TRY_COUNTER, "CKA_TRY_COUNTER", kNameWidth},
    {CKA_CREDENTIAL_TYPE, "CKA_CREDENTIAL_TYPE", 23},
    // The other attributes of PKCS#11 2.20 and the vendor ones.
    {CKA_TRUSTED, "CKA_TRUSTED", kNameWidth},
    {CKA_CERTIFICATE_CATEGORY, "CKA_CERTIFICATE_CATEGORY", kNameWidth},
    {CKA_JAVA_MIDP_SECURITY_DOMAIN, "CKA_JAVA_MIDP_SECURITY_DOMAIN", kNameWidth},
    {CKA_URL, "CKA_URL", kNameWidth},
    {CKA_HASH_OF_SUBJECT_PUBLIC_KEY, "CKA_HASH_OF_SUBJECT_PUBLIC_KEY", kNameWidth},
    {CKA_HASH_OF_ISSUER_PUBLIC_KEY, "CKA_HASH_OF_ISSUER_PUBLIC_KEY", kNameWidth},
    {CKA_CHECK_VALUE, "CKA_CHECK_VALUE", kNameWidth},
    {CKA_PRIME_BITS, "CKA_PRIME_BITS", kNameWidth},
    {CKA_SUBPRIME_BITS, "CKA_SUBPRIME_BITS", kNameWidth},
    {CKA_KEY_GEN_MECHANISM, "CKA_KEY_GEN_MECHANISM", kNameWidth},
    {CKA_SECONDARY_AUTH, "CKA_SECONDARY_AUTH", kNameWidth},
    {CKA_AUTH_PIN_FLAGS, "CKA_AUTH_PIN_FLAGS", kNameWidth},
    {CKA_ALWAYS_AUTHENTICATE, "CKA_ALWAYS_AUTHENTICATE", kNameWidth},
    {CKA_WRAP_WITH_TRUSTED, "CKA_WRAP_WITH_TRUSTED", kNameWidth},
    {CKA_WRAP_TEMPLATE, "CKA_WRAP_TEMPLATE", kNameWidth},
    {CKA_UNWRAP_TEMPLATE, "CKA_UNWRAP_TEMPLATE", kNameWidth},
    {CKA_HW_FEATURE_TYPE, "CKA_HW_FEATURE_TYPE", kNameWidth},
    {CKA_RESET_ON_INIT, "CKA_RESET_ON_INIT", kNameWidth},
    {CKA_HAS_RESET, "CKA_HAS_RESET", kNameWidth},
    {CKA_PIXEL_X, "CKA_PIXEL_X", kNameWidth},
    {CKA_PIXEL_Y, "CKA_PIXEL_Y", kNameWidth},
    {CKA_RESOLUTION, "CKA_RESOLUTION", kNameWidth},
    {CKA_CHAR_ROWS, "CKA_CHAR_ROWS", kNameWidth},
    {CKA_CHAR_COLUMNS, "CKA_CHAR_COLUMNS", kNameWidth},
    {CKA_COLOR, "CKA_COLOR", kNameWidth},
    {CKA_BITS_PER_PIXEL, "CKA_BITS_PER_PIXEL", kNameWidth},
    {CKA_CHAR_SETS, "CKA_CHAR_SETS", kNameWidth},
    {CKA_ENCODING_METHODS, "CKA_ENCODING_METHODS", kNameWidth},
    {CKA_MIME_TYPES, "CKA_MIME_TYPES", kNameWidth},
    {CKA_MECHANISM_TYPE, "CKA_MECHANISM_TYPE", kNameWidth},
    {CKA_REQUIRED_CMS_ATTRIBUTES, "CKA_REQUIRED_CMS_ATTRIBUTES", kNameWidth},
    {CKA_DEFAULT_CMS_ATTRIBUTES, "CKA_DEFAULT_CMS_ATTRIBUTES", kNameWidth},
    {CKA_SUPPORTED_CMS_ATTRIBUTES, "CKA_SUPPORTED_CMS_ATTRIBUTES", kNameWidth},
    {CKA_ALLOWED_MECHANISMS, "CKA_ALLOWED_MECHANISMS", kNameWidth},
    {CKA_VELKA_MAC_KEY, "CKA_VELKA_MAC_KEY", kNameWidth},
    {CKA_BIOMETRIC_TYPE, "CKA_BIOMETRIC_TYPE", kNameWidth},
    {CKA_BIOMETRIC_SUBTYPE, "CKA_BIOMETRIC_SUBTYPE", kNameWidth},
    {CKA_IMPRESSION_TYPE, "CKA_IMPRESSION_TYPE", kNameWidth},
};

const NameRow kClassNames[] = {
    VELKA_NAME(CKO_DATA),        VELKA_NAME(CKO_CERTIFICATE), VELKA_NAME(CKO_PUBLIC_KEY),
    VELKA_NAME(CKO_PRIVATE_KEY), VELKA_NAME(CKO_SECRET_KEY),  VELKA_NAME(CKO_VENDOR_DEFINED),
    VELKA_NAME(CKO_CREDENTIAL),
};

// Two rows are written out because their text is not simply the constant's name. CKK_EC is the
// same number as CKK_ECDSA in PKCS#11, so an elliptic curve key prints under the latter name.
const NameRow kKeyTypeNames[] = {
    VELKA_NAME(CKK_RSA),      VELKA_NAME(CKK_DSA),
    VELKA_NAME(CKK_DH),       VELKA_NAME(CKK_ECDSA),
    VELKA_NAME(CKK_KEA),      VELKA_NAME(CKK_GENERIC_SECRET),
    VELKA_NAME(CKK_RC2),      VELKA_NAME(CKK_RC4),
    VELKA_NAME(CKK_DES),      VELKA_NAME(CKK_DES2),
    VELKA_NAME(CKK_DES3),     VELKA_NAME(CKK_CAST),
    VELKA_NAME(CKK_CAST3),    {CKK_CAST5, "CKK_CAST5 (ou 128)"},
    VELKA_NAME(CKK_RC5),      VELKA_NAME(CKK_IDEA),
    VELKA_NAME(CKK_SKIPJACK), VELKA_NAME(CKK_BATON),
    VELKA_NAME(CKK_JUNIPER),  VELKA_NAME(CKK_CDMF),
    VELKA_NAME(CKK_AES),      {CKK_VENDOR_DEFINED, "CKC_VENDOR_DEFINED"},
};

const NameRow kCredentialTypeNames[] = {
    VELKA_NAME(CREDENTIAL_PIN),           VELKA_NAME(CREDENTIAL_MOC),           VELKA_NAME(CREDENTIAL_PUK),
    VELKA_NAME(CREDENTIAL_SIGNATURE_PIN), VELKA_NAME(CREDENTIAL_SIGNATURE_PUK),
};
#undef VELKA_NAME

// The array size is deduced from the argument, so a table can grow without a count to maintain.
// Null means not found, which lets each caller choose its own fallback text.
template <size_t N> const char* findName(const NameRow (&table)[N], unsigned long value)
{
    for (const NameRow& row : table)
    {
        if (row.value == value)
            return row.name;
    }
    return nullptr;
}

// PKCS#11 marks an attribute it cannot give by this length, the highest CK_ULONG. It must be
// tested before the length is used to read, since it would pass for an enormous size.
bool isUnavailable(CK_ULONG length)
{
    return length == CK_UNAVAILABLE_INFORMATION;
}

// A number-valued attribute, never read past its given length.
CK_ULONG readULong(const CK_ATTRIBUTE& attribute)
{
    // Starts at zero so that bytes the attribute does not supply are defined; a length of 0 reads
    // as 0.
    CK_ULONG value = 0;
    // Takes the smaller of the two sizes. With an 8-byte CK_ULONG, a 4-byte attribute copies four
    // bytes, which on a little-endian machine are the low ones and give the right number; a
    // 12-byte one is cut to eight.
    size_t length = attribute.ulValueLen < sizeof(value) ? attribute.ulValueLen : sizeof(value);
    // Copied rather than read through a cast pointer, because the application's buffer need not be
    // aligned for a CK_ULONG.
    memcpy(&value, attribute.pValue, length);
    return value;
}

// Asked by printAttributeValue after its switch, so it matters only for types that have no case
// there. A new boolean attribute outside the range below has to be added to this list, or its
// value prints as empty text.
bool isBooleanType(CK_ATTRIBUTE_TYPE type)
{
    switch (type)
    {
    case CKA_TOKEN:
    case CKA_PRIVATE:
    case CKA_EXTRACTABLE:
    case CKA_LOCAL:
    case CKA_NEVER_EXTRACTABLE:
    case CKA_ALWAYS_SENSITIVE:
    case CKA_MODIFIABLE:
    case CKA_TRUSTED:
    case CKA_SECONDARY_AUTH:
    case CKA_ALWAYS_AUTHENTICATE:
    case CKA_WRAP_WITH_TRUSTED:
    case CKA_RESET_ON_INIT:
    case CKA_HAS_RESET:
    case CKA_COLOR:
        return true;
    default:
        // The usage flags have consecutive numbers in PKCS#11, from CKA_SENSITIVE over encrypt,
        // decrypt, wrap, unwrap, sign and verify to CKA_DERIVE, so one range covers them.
        return type >= CKA_SENSITIVE && type <= CKA_DERIVE;
    }
}

// The format has to take exactly one number and bring its own separator. With "%02X " the bytes 10
// and 255 give "0A FF ", including the blank at the end; a count of 0 gives empty text.
CString hexBytes(const unsigned char* bytes, CK_ULONG count, const char* format)
{
    CString text;
    CString group;
    for (CK_ULONG i = 0; i < count; ++i)
    {
        group.Format(format, bytes[i]);
        text += group;
    }
    return text;
}

} // namespace

// Position i here belongs to position i of mechanismsName, so a row must be added to or removed
// from both at the same place. Too many entries do not compile, but too few would be filled with
// 0, which is itself a mechanism. The numbers are not sorted, so a search has to walk the array.
// Some stand twice because a mechanism has two names: 0x320 is at positions 75 and 76, and the
// lookup returns the first, CKM_CAST5_KEY_GEN.
const CK_MECHANISM_TYPE CP11Utils::mechanismTypes[CP11Utils::kMechanismCount] = {
    0x0UL,    0x1UL,    0x2UL,    0x3UL,    0x4UL,    0x5UL,    0x6UL,    0x7UL,    0x8UL,        0x9UL,
    0x10UL,   0x11UL,   0x12UL,   0x20UL,   0x21UL,   0x100UL,  0x101UL,  0x102UL,  0x103UL,      0x104UL,
    0x105UL,  0x110UL,  0x111UL,  0x1080UL, 0x1083UL, 0x1084UL, 0x1081UL, 0x1082UL, 0x1085UL,     0x120UL,
    0x121UL,  0x122UL,  0x123UL,  0x124UL,  0x125UL,  0x130UL,  0x131UL,  0x132UL,  0x133UL,      0x134UL,
    0x135UL,  0x136UL,  0x140UL,  0x141UL,  0x142UL,  0x143UL,  0x144UL,  0x145UL,  0x200UL,      0x201UL,
    0x202UL,  0x210UL,  0x211UL,  0x212UL,  0x220UL,  0x221UL,  0x222UL,  0x230UL,  0x231UL,      0x232UL,
    0x240UL,  0x241UL,  0x242UL,  0x300UL,  0x301UL,  0x302UL,  0x303UL,  0x304UL,  0x305UL,      0x310UL,
    0x311UL,  0x312UL,  0x313UL,  0x314UL,  0x315UL,  0x320UL,  0x320UL,  0x321UL,  0x321UL,      0x322UL,
    0x322UL,  0x323UL,  0x323UL,  0x324UL,  0x324UL,  0x325UL,  0x325UL,  0x330UL,  0x331UL,      0x332UL,
    0x333UL,  0x334UL,  0x335UL,  0x340UL,  0x341UL,  0x342UL,  0x343UL,  0x344UL,  0x345UL,      0x350UL,
    0x360UL,  0x362UL,  0x363UL,  0x364UL,  0x365UL,  0x370UL,  0x371UL,  0x372UL,  0x380UL,      0x381UL,
    0x390UL,  0x391UL,  0x392UL,  0x3A0UL,  0x3A1UL,  0x3A2UL,  0x3A3UL,  0x3A4UL,  0x3A4UL,      0x3A5UL,
    0x3A5UL,  0x3A6UL,  0x3A7UL,  0x3A8UL,  0x3A9UL,  0x3AAUL,  0x3ABUL,  0x3C0UL,  0x400UL,      0x401UL,
    0x1000UL, 0x1001UL, 0x1002UL, 0x1003UL, 0x1004UL, 0x1005UL, 0x1006UL, 0x1007UL, 0x1008UL,     0x1009UL,
    0x100AUL, 0x1010UL, 0x1011UL, 0x1020UL, 0x1030UL, 0x1031UL, 0x1032UL, 0x1033UL, 0x1034UL,     0x1035UL,
    0x1036UL, 0x1040UL, 0x1041UL, 0x1042UL, 0x1043UL, 0x1044UL, 0x1045UL, 0x1046UL, 0x1050UL,     0x1051UL,
    0x1052UL, 0x1060UL, 0x1061UL, 0x1062UL, 0x1063UL, 0x1064UL, 0x1065UL, 0x1070UL, 0x80000000UL, 0x40UL,
    0x41UL,   0x42UL,   0x250UL,  0x252UL,  0x251UL,  0x260UL,  0x262UL,  0x261UL,  0x270UL,      0x272UL,
    0x271UL,  0x393UL,  0x394UL,  0x395UL,  0xDUL,    0x43UL,   0x44UL,   0x45UL,
};

// In the order of mechanismTypes, not by number or alphabet. The CAST128 names follow their CAST5
// twins, which share their numbers, so getMechanismName does not return them. An entry left out at
// the end would become a null pointer.
const char* const CP11Utils::mechanismsName[CP11Utils::kMechanismCount] = {
    "CKM_RSA_PKCS_KEY_PAIR_GEN",
    "CKM_RSA_PKCS",
    "CKM_RSA_9796",
    "CKM_RSA_X_509",
    "CKM_MD2_RSA_PKCS",
    "CKM_MD5_RSA_PKCS",
    "CKM_SHA1_RSA_PKCS",
    "CKM_RIPEMD128_RSA_PKCS",
    "CKM_RIPEMD160_RSA_PKCS",
    "CKM_RSA_PKCS_OAEP",
    "CKM_DSA_KEY_PAIR_GEN",
    "CKM_DSA",
    "CKM_DSA_SHA1",
    "CKM_DH_PKCS_KEY_PAIR_GEN",
    "CKM_DH_PKCS_DERIVE",
    "CKM_RC2_KEY_GEN",
    "CKM_RC2_ECB",
    "CKM_RC2_CBC",
    "CKM_RC2_MAC",
    "CKM_RC2_MAC_GENERAL",
    "CKM_RC2_CBC_PAD",
    "CKM_RC4_KEY_GEN",
    "CKM_RC4",
    "CKM_AES_KEY_GEN",
    "CKM_AES_MAC",
    "CKM_AES_MAC_GENERAL",
    "CKM_AES_ECB",
    "CKM_AES_CBC",
    "CKM_AES_CBC_PAD",
    "CKM_DES_KEY_GEN",
    "CKM_DES_ECB",
    "CKM_DES_CBC",
    "CKM_DES_MAC",
    "CKM_DES_MAC_GENERAL",
    "CKM_DES_CBC_PAD",
    "CKM_DES2_KEY_GEN",
    "CKM_DES3_KEY_GEN",
    "CKM_DES3_ECB",
    "CKM_DES3_CBC",
    "CKM_DES3_MAC",
    "CKM_DES3_MAC_GENERAL",
    "CKM_DES3_CBC_PAD",
    "CKM_CDMF_KEY_GEN",
    "CKM_CDMF_ECB",
    "CKM_CDMF_CBC",
    "CKM_CDMF_MAC",
    "CKM_CDMF_MAC_GENERAL",
    "CKM_CDMF_CBC_PAD",
    "CKM_MD2",
    "CKM_MD2_HMAC",
    "CKM_MD2_HMAC_GENERAL",
    "CKM_MD5",
    "CKM_MD5_HMAC",
    "CKM_MD5_HMAC_GENERAL",
    "CKM_SHA_1",
    "CKM_SHA_1_HMAC",
    "CKM_SHA_1_HMAC_GENERAL",
    "CKM_RIPEMD128",
    "CKM_RIPEMD128_HMAC",
    "CKM_RIPEMD128_HMAC_GENERAL",
    "CKM_RIPEMD160",
    "CKM_RIPEMD160_HMAC",
    "CKM_RIPEMD160_HMAC_GENERAL",
    "CKM_CAST_KEY_GEN",
    "CKM_CAST_ECB",
    "CKM_CAST_CBC",
    "CKM_CAST_MAC",
    "CKM_CAST_MAC_GENERAL",
    "CKM_CAST_CBC_PAD",
    "CKM_CAST3_KEY_GEN",
    "CKM_CAST3_ECB",
    "CKM_CAST3_CBC",
    "CKM_CAST3_MAC",
    "CKM_CAST3_MAC_GENERAL",
    "CKM_CAST3_CBC_PAD",
    "CKM_CAST5_KEY_GEN",
    "CKM_CAST128_KEY_GEN",
    "CKM_CAST5_ECB",
    "CKM_CAST128_ECB",
    "CKM_CAST5_CBC",
    "CKM_CAST128_CBC",
    "CKM_CAST5_MAC",
    "CKM_CAST128_MAC",
    "CKM_CAST5_MAC_GENERAL",
    "CKM_CAST128_MAC_GENERAL",
    "CKM_CAST5_CBC_PAD",
    "CKM_CAST128_CBC_PAD",
    "CKM_RC5_KEY_GEN",
    "CKM_RC5_ECB",
    "CKM_RC5_CBC",
    "CKM_RC5_MAC",
    "CKM_RC5_MAC_GENERAL",
    "CKM_RC5_CBC_PAD",
    "CKM_IDEA_KEY_GEN",
    "CKM_IDEA_ECB",
    "CKM_IDEA_CBC",
    "CKM_IDEA_MAC",
    "CKM_IDEA_MAC_GENERAL",
    "CKM_IDEA_CBC_PAD",
    "CKM_GENERIC_SECRET_KEY_GEN",
    "CKM_CONCATENATE_BASE_AND_KEY",
    "CKM_CONCATENATE_BASE_AND_DATA",
    "CKM_CONCATENATE_DATA_AND_BASE",
    "CKM_XOR_BASE_AND_DATA",
    "CKM_EXTRACT_KEY_FROM_KEY",
    "CKM_SSL3_PRE_MASTER_KEY_GEN",
    "CKM_SSL3_MASTER_KEY_DERIVE",
    "CKM_SSL3_KEY_AND_MAC_DERIVE",
    "CKM_SSL3_MD5_MAC",
    "CKM_SSL3_SHA1_MAC",
    "CKM_MD5_KEY_DERIVATION",
    "CKM_MD2_KEY_DERIVATION",
    "CKM_SHA1_KEY_DERIVATION",
    "CKM_PBE_MD2_DES_CBC",
    "CKM_PBE_MD5_DES_CBC",
    "CKM_PBE_MD5_CAST_CBC",
    "CKM_PBE_MD5_CAST3_CBC",
    "CKM_PBE_MD5_CAST5_CBC",
    "CKM_PBE_MD5_CAST128_CBC",
    "CKM_PBE_SHA1_CAST5_CBC",
    "CKM_PBE_SHA1_CAST128_CBC",
    "CKM_PBE_SHA1_RC4_128",
    "CKM_PBE_SHA1_RC4_40",
    "CKM_PBE_SHA1_DES3_EDE_CBC",
    "CKM_PBE_SHA1_DES2_EDE_CBC",
    "CKM_PBE_SHA1_RC2_128_CBC",
    "CKM_PBE_SHA1_RC2_40_CBC",
    "CKM_PBA_SHA1_WITH_SHA1_HMAC",
    "CKM_KEY_WRAP_LYNKS",
    "CKM_KEY_WRAP_SET_OAEP",
    "CKM_SKIPJACK_KEY_GEN",
    "CKM_SKIPJACK_ECB64",
    "CKM_SKIPJACK_CBC64",
    "CKM_SKIPJACK_OFB64",
    "CKM_SKIPJACK_CFB64",
    "CKM_SKIPJACK_CFB32",
    "CKM_SKIPJACK_CFB16",
    "CKM_SKIPJACK_CFB8",
    "CKM_SKIPJACK_WRAP",
    "CKM_SKIPJACK_PRIVATE_WRAP",
    "CKM_SKIPJACK_RELAYX",
    "CKM_KEA_KEY_PAIR_GEN",
    "CKM_KEA_KEY_DERIVE",
    "CKM_FORTEZZA_TIMESTAMP",
    "CKM_BATON_KEY_GEN",
    "CKM_BATON_ECB128",
    "CKM_BATON_ECB96",
    "CKM_BATON_CBC128",
    "CKM_BATON_COUNTER",
    "CKM_BATON_SHUFFLE",
    "CKM_BATON_WRAP",
    "CKM_ECDSA_KEY_PAIR_GEN",
    "CKM_ECDSA",
    "CKM_ECDSA_SHA1",
    "CKM_ECDSA_SHA224",
    "CKM_ECDSA_SHA256",
    "CKM_ECDSA_SHA384",
    "CKM_ECDSA_SHA512",
    "CKM_ECDH1_DERIVE",
    "CKM_ECDH1_COFACTOR_DERIVE",
    "CKM_ECMQV_DERIVE",
    "CKM_JUNIPER_KEY_GEN",
    "CKM_JUNIPER_ECB128",
    "CKM_JUNIPER_CBC128",
    "CKM_JUNIPER_COUNTER",
    "CKM_JUNIPER_SHUFFLE",
    "CKM_JUNIPER_WRAP",
    "CKM_FASTHASH",
    "CKM_VENDOR_DEFINED",
    "CKM_SHA256_RSA_PKCS",
    "CKM_SHA384_RSA_PKCS",
    "CKM_SHA512_RSA_PKCS",
    "CKM_SHA256",
    "CKM_SHA256_HMAC_GENERAL",
    "CKM_SHA256_HMAC",
    "CKM_SHA384",
    "CKM_SHA384_HMAC_GENERAL",
    "CKM_SHA384_HMAC",
    "CKM_SHA512",
    "CKM_SHA512_HMAC_GENERAL",
    "CKM_SHA512_HMAC",
    "CKM_SHA256_KEY_DERIVATION",
    "CKM_SHA384_KEY_DERIVATION",
    "CKM_SHA512_KEY_DERIVATION",
    "CKM_RSA_PKCS_PSS",
    "CKM_SHA256_RSA_PKCS_PSS",
    "CKM_SHA384_RSA_PKCS_PSS",
    "CKM_SHA512_RSA_PKCS_PSS",
};

CP11Utils::~CP11Utils() {}

// True if a length would not fit an int, which much of the code, printAttributeValue included,
// casts lengths to. A length of 2147483647 passes and 2147483648 does not.
bool CP11Utils::hasOverlongValue(const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    // Without a template there is nothing overlong, whatever the count says.
    if (attributes == nullptr)
        return false;
    for (CK_ULONG i = 0; i < count; ++i)
        if (attributes[i].ulValueLen > static_cast<CK_ULONG>(INT_MAX))
            return true;
    return false;
}

// Status 0 is found in the first row and gives CKR_OK. SCARD_W_WRONG_CHV becomes
// CKR_PIN_INCORRECT, and a status without a row becomes CKR_GENERAL_ERROR, so an unknown failure
// is not taken for success.
unsigned int CP11Utils::convertCryptokiError(unsigned int status)
{
    for (const StatusRow& row : kStatusTable)
    {
        if (row.status == status)
            return row.rv;
    }
    return CKR_GENERAL_ERROR;
}

// Never returns null, so the result can go straight into a %s.
const char* CP11Utils::convertCryptokiErrorName(unsigned long rv)
{
    const char* name = findName(kReturnNames, rv);
    return name != nullptr ? name : "UNKNOWN ERROR";
}

// Known means listed in mechanismTypes, which says nothing about whether a card or this library
// can carry the mechanism out.
bool CP11Utils::isKnownMechanism(unsigned long mechanism)
{
    for (unsigned int i = 0; i < kMechanismCount; ++i)
    {
        if (mechanismTypes[i] == mechanism)
            return true;
    }
    return false;
}

const char* CP11Utils::getMechanismName(unsigned long mechanism)
{
    for (unsigned int i = 0; i < kMechanismCount; ++i)
    {
        // The index found in one array is used in the other, which is why their order must agree.
        // For 0x250 this gives CKM_SHA256.
        if (mechanismTypes[i] == mechanism)
            return mechanismsName[i];
    }
    return "UNKNOWN MECHANISM";
}

CString CP11Utils::getAttributeName(unsigned long type)
{
    for (const AttributeNameRow& row : kAttributeNames)
    {
        if (row.type == type)
        {
            CString name(row.name);
            // The width is cast to int so that the difference can go below zero. CKA_ID has 6
            // characters and gets 15 blanks; CKA_HASH_OF_SUBJECT_PUBLIC_KEY has 30, the difference
            // is -9, and the name stays as it is.
            int missing = static_cast<int>(row.width) - name.GetLength();
            if (missing > 0)
                name += CString(' ', missing);
            return name;
        }
    }
    // Given without padding, so the column does not line up for this text.
    return CString("Unknown attribute");
}

// Chooses the form by the attribute's type: a name, text, hex bytes, a size, a date, a number or a
// truth value. Each case deals with the special lengths before it touches the bytes. Types without
// a case fall out of the switch to the boolean test, and what is left gives empty text.
CString CP11Utils::printAttributeValue(CK_ATTRIBUTE attribute)
{
    // A null pointer is how an application asks only for the length, so ulValueLen does not
    // describe readable bytes here. This test has to come before everything that uses the pointer.
    if (attribute.pValue == nullptr)
        return CString("null");
    const unsigned char* bytes = static_cast<const unsigned char*>(attribute.pValue);
    const CK_ULONG length = attribute.ulValueLen;
    CString text;
    const char* name = nullptr;

    switch (attribute.type)
    {
    case CKA_CLASS:
        if (isUnavailable(length))
            return CString("<unavailable>");
        name = findName(kClassNames, readULong(attribute));
        if (name != nullptr)
            return CString(name);
        // The number is kept in the text, so a class missing from the table can still be
        // identified in the trace.
        text.Format("unknown CKA_CLASS(0x%08X)", static_cast<unsigned int>(readULong(attribute)));
        return text;
    case CKA_KEY_TYPE:
        if (isUnavailable(length))
            return CString("<unavailable>");
        name = findName(kKeyTypeNames, readULong(attribute));
        if (name != nullptr)
            return CString(name);
        text.Format("unknown CKA_KEY_TYPE(0x%08X)", static_cast<unsigned int>(readULong(attribute)));
        return text;
    case CKA_CREDENTIAL_TYPE:
        if (isUnavailable(length))
            return CString("<unavailable>");
        name = findName(kCredentialTypeNames, readULong(attribute));
        if (name != nullptr)
            return CString(name);
        text.Format("unknown CKA_CREDENTIAL_TYPE (0x%08X)", static_cast<unsigned int>(readULong(attribute)));
        return text;
    case CKA_LABEL:
    case CKA_APPLICATION:
    case CKA_URL:
    case CKA_CHAR_SETS:
    case CKA_ENCODING_METHODS:
    case CKA_MIME_TYPES:
        // Empty text gets a mark of its own, so it can be told from a value that is null or
        // unavailable.
        if (length == 0)
            return CString("<empty>");
        if (isUnavailable(length))
            return CString("<unavailable>");
        // The bytes need not end in a zero, so the length goes with them.
        return CString(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
    case CKA_ECDSA_PARAMS:
    case CKA_EC_POINT:
    {
        if (length == 0)
            return CString("null");
        if (isUnavailable(length))
            return CString("<unavailable>");
        // Longer values are cut to their first 64 bytes without a mark: 64 bytes are shown whole,
        // and of 67 the last three are left out.
        CK_ULONG shown = static_cast<int>(length) < 65 ? length : 64;
        return hexBytes(bytes, shown, "%.2X ");
    }
    case CKA_OBJECT_ID:
    case CKA_ISSUER:
    case CKA_SERIAL_NUMBER:
    case CKA_AC_ISSUER:
    case CKA_OWNER:
    case CKA_ATTR_TYPES:
    case CKA_SUBJECT:
    case CKA_ID:
    case CKA_MODULUS:
    case CKA_PUBLIC_EXPONENT:
    case CKA_CHECK_VALUE:
    case CKA_HASH_OF_SUBJECT_PUBLIC_KEY:
    case CKA_HASH_OF_ISSUER_PUBLIC_KEY:
    case CKA_REQUIRED_CMS_ATTRIBUTES:
    case CKA_DEFAULT_CMS_ATTRIBUTES:
    case CKA_SUPPORTED_CMS_ATTRIBUTES:
    case CKA_BIOMETRIC_TYPE:
    case CKA_BIOMETRIC_SUBTYPE:
    case CKA_IMPRESSION_TYPE:
        if (length == 0)
            return CString("null");
        if (isUnavailable(length))
            return CString("<unavailable>");
        // The size comes first, then every byte. A public exponent of 01 00 01 prints as "3
        // bytes", a tab and "01 00 01 ".
        text.Format("%d bytes\t", static_cast<int>(length));
        text += hexBytes(bytes, length, "%02X ");
        return text;
    // CKA_VALUE is in this group whatever the object is, so the contents of a certificate are not
    // printed either; the type alone does not tell it from a secret key.
    case CKA_VALUE:
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
    case CKA_VELKA_MAC_KEY:
        // Secret or key material: its size only, never its bytes.
        if (length == 0)
            return CString("null");
        if (isUnavailable(length))
            return CString("<unavailable>");
        text.Format("%d bytes\t", static_cast<int>(length));
        return text;
    case CKA_START_DATE:
    case CKA_END_DATE:
    {
        CK_DATE date;
        // Both tests are needed: the unavailable mark is the highest length there is and would
        // pass the size check. A date that is too short prints as empty text.
        if (isUnavailable(length) || length < sizeof(date))
            return CString();
        memcpy(&date, bytes, sizeof(date));
        // The structure holds its digits year first and without a terminating zero, so they are
        // picked one by one and put in the order day, month, year.
        text.Format("%c%c/%c%c/%c%c%c%c\r\n", date.day[0], date.day[1], date.month[0], date.month[1],
                    date.year[0], date.year[1], date.year[2], date.year[3]);
        return text;
    }
    case CKA_MODULUS_BITS:
        if (isUnavailable(length))
            return CString("<unavailable>");
        // Ends with a line break like the dates, unlike the plain numbers below. An empty value
        // reads as 0.
        text.Format("%lu\r\n", readULong(attribute));
        return text;
    case CKA_VALUE_LEN:
    case CKA_TRY_COUNTER:
    case CKA_CERTIFICATE_CATEGORY:
    case CKA_JAVA_MIDP_SECURITY_DOMAIN:
    case CKA_PRIME_BITS:
    case CKA_SUBPRIME_BITS:
    case CKA_AUTH_PIN_FLAGS:
    case CKA_HW_FEATURE_TYPE:
    case CKA_PIXEL_X:
    case CKA_PIXEL_Y:
    case CKA_RESOLUTION:
    case CKA_CHAR_ROWS:
    case CKA_CHAR_COLUMNS:
    case CKA_BITS_PER_PIXEL:
        if (length == 0)
            return CString("null");
        if (isUnavailable(length))
            return CString("<unavailable>");
        // readULong takes care of values of any width; the cast fits the result to %d.
        text.Format("%d", static_cast<int>(readULong(attribute)));
        return text;
    case CKA_KEY_GEN_MECHANISM:
    case CKA_MECHANISM_TYPE:
        if (length == 0)
            return CString("null");
        if (isUnavailable(length))
            return CString("<unavailable>");
        // A mechanism outside the table still prints, as the unknown text, but without its number.
        return CString(CP11Utils::getMechanismName(readULong(attribute)));
    case CKA_ALLOWED_MECHANISMS:
    {
        if (length == 0)
            return CString("null");
        if (isUnavailable(length))
            return CString("<unavailable>");
        // Adding the element size before comparing keeps the last read inside the value. With
        // 8-byte elements a length of 20 gives the names at 0 and 8, and the four bytes left over
        // are ignored.
        for (CK_ULONG i = 0; i + sizeof(CK_ULONG) <= length; i += sizeof(CK_ULONG))
        {
            CK_ULONG mechanism = 0;
            // The list comes from the application's memory and may be unaligned, so each element
            // is copied out.
            memcpy(&mechanism, bytes + i, sizeof(mechanism));
            text += CString(CP11Utils::getMechanismName(mechanism));
            text += CString(" ");
        }
        return text;
    }
    case CKA_WRAP_TEMPLATE:
    case CKA_UNWRAP_TEMPLATE:
        if (isUnavailable(length))
            return CString("<unavailable>");
        // The value is an array of attributes, so its byte length is divided by the element size:
        // with 24-byte elements 72 bytes give 3. The inner attributes and their pointers are not
        // followed.
        text.Format("%d attributes", static_cast<int>(length / sizeof(CK_ATTRIBUTE)));
        return text;
    default:
        break;
    }
    if (isBooleanType(attribute.type))
    {
        // The tests run from left to right, so the first byte is read only if there is one. An
        // empty or unavailable value prints as false, and any byte other than 0 counts as true.
        bool set = length != 0 && !isUnavailable(length) && bytes[0] != 0;
        return CString(set ? "true" : "false");
    }
    // Reached by types that have neither a case nor a boolean meaning, such as vendor attributes
    // not named above.
    return CString();
}

// A shallow copy: the parameter bytes stay with the caller, and the copy is usable only as long as
// they live. The mechanism must not be null.
_MECHANISM_PARAM CP11Utils::copyMechanism(CK_MECHANISM* mechanism)
{
    _MECHANISM_PARAM copy;
    // The type and the length are narrowed to 32 bits, which holds each number in mechanismTypes.
    copy.mechanism = static_cast<unsigned int>(mechanism->mechanism);
    copy.ulParameterLen = static_cast<unsigned int>(mechanism->ulParameterLen);
    copy.pParameter = static_cast<unsigned char*>(mechanism->pParameter);
    return copy;
}

// Digests become their CryptoAPI identifiers, so CKM_SHA256 gives 0x800C. Anything else comes back
// unchanged, which also means that converting a result a second time does no harm, but that an
// unsupported digest is not reported here.
unsigned int CP11Utils::convertMechanism(unsigned int mechanism)
{
    switch (mechanism)
    {
    case CKM_MD2:
        return kCalgMd2;
    case CKM_MD5:
        return kCalgMd5;
    case CKM_SHA_1:
        return kCalgSha1;
    case CKM_SHA256:
        return kCalgSha256;
    case CKM_SHA384:
        return kCalgSha384;
    case CKM_SHA512:
        return kCalgSha512;
    default:
        return mechanism;
    }
}

// The returned texts are literals, so the caller must neither change nor free them.
const wchar_t* CP11Utils::convertCredentialName(unsigned int credential)
{
    switch (credential)
    {
    case CREDENTIAL_MOC:
        return L"moc";
    case CREDENTIAL_PUK:
        return L"admin";
    case CREDENTIAL_SIGNATURE_PIN:
        return L"signature";
    case CREDENTIAL_SIGNATURE_PUK:
        return L"signature_puk";
    default:
        // Covers CREDENTIAL_PIN, which has no case of its own, and any number that is not a known
        // credential.
        return L"user";
    }
}

// Prints every byte with none held back, unlike printAttributeValue, so a caller must not hand it
// key values or PINs. Null gives empty text whatever the length.
CString CP11Utils::displayData(unsigned char* bytes, unsigned int length)
{
    if (bytes == nullptr)
        return CString();
    return hexBytes(bytes, length, "%.2X ");
}

std::string CP11Utils::charBufferToString(unsigned char* bytes, unsigned long count)
{
    if (bytes == nullptr)
        return std::string();
    // Built from the count, so zero bytes inside the buffer are kept and no terminator is needed;
    // the buffer must hold at least count bytes.
    return std::string(reinterpret_cast<const char*>(bytes), count);
}
