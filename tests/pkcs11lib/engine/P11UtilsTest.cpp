/*
 * Fixes the exact results of the CP11Utils conversions: statuses to PKCS#11 return values, numbers
 * to names, attributes to printable text, and mechanisms and credentials to other forms. Most
 * tests run a table of inputs through one static function and compare the whole result, so blanks,
 * tabs and line ends in the texts count. Values outside a table are tested as well, since they
 * yield a fallback such as an unknown text or the general error.
 */
#include <PCSC/pcsclite.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CP11Utils.h"
#include "Cryptoki/CryptokiVendor.h"
#include "Toolbox/WinTypes.h"

// Every row of the conversion table, written as the numbers the statuses
// and return values are, so that a row changed in the code shows here.
TEST(P11Utils, StatusConversion)
{
    // Statuses are unsigned because values such as 0x80100003 do not fit a signed 32-bit int, and
    // brace initialisation would reject the narrowing.
    struct Row
    {
        unsigned int status;
        unsigned int rv;
    };
    // The conversion is not reversible: 0x8010000C, 0x80100017 and 0x80100069 all give 0xE0. It
    // must not be applied twice either. Status 0x80100008 becomes 0x150, which is
    // CKR_BUFFER_TOO_SMALL, and that value as an input gives CKR_GENERAL_ERROR. Only the PKCS#11
    // values listed as rows of their own, such as 0xA2, pass through unchanged.
    const std::vector<Row> rows = {
        {0, 0},
        {8, 0x150},
        {14, 0x150},
        {13, 0x20},
        {0x20, 0x20},
        {0x21, 0x21},
        {0x40, 0x40},
        {0x41, 0x41},
        {0x63, 0x63},
        {0x70, 0x70},
        {0x71, 0x71},
        {0x90, 0x90},
        {0x91, 0x91},
        {0xA2, 0xA2},
        {0xE2, 0xE2},
        {0x101, 0x101},
        {0x115, 0x115},
        {995, 0x50},
        {1223, 1},
        {0x80090006, 0xC0},
        {0x80090010, 0x68},
        {0x80100003, 0xB3},
        {0x80100004, 7},
        {0x80100006, 0x31},
        {0x80100008, 0x150},
        {0x8010000B, 0x30},
        {0x8010000C, 0xE0},
        {0x80100017, 0xE0},
        {0x80100069, 0xE0},
        {0x8010000D, 0xE1},
        {0x80100011, 0x13},
        {0x8010002A, 0xA1},
        {0x8010006A, 0x101},
        {0x8010006F, 0x101},
        {0x8010006B, 0xA0},
        {0x8010006C, 0xA4},
        {0x8010006E, 0x50},
        // A key object missing a required attribute: CKR_TEMPLATE_INCOMPLETE.
        {0xD0, 0xD0},
        // Not in the table, PKCS#11 values included: the general error.
        {CKR_BUFFER_TOO_SMALL, CKR_GENERAL_ERROR},
        {CKR_ARGUMENTS_BAD, CKR_GENERAL_ERROR},
        {CKR_PIN_INCORRECT, CKR_GENERAL_ERROR},
        {CKR_TEMPLATE_INCONSISTENT, CKR_GENERAL_ERROR},
        {0x80100001u, CKR_GENERAL_ERROR},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CP11Utils::convertCryptokiError(row.status), row.rv) << std::hex << row.status;
}

TEST(P11Utils, ReturnValueNames)
{
    EXPECT_STREQ(CP11Utils::convertCryptokiErrorName(CKR_OK), "CKR_OK");
    EXPECT_STREQ(CP11Utils::convertCryptokiErrorName(CKR_MUTEX_NOT_LOCKED), "CKR_MUTEX_NOT_LOCKED");
    EXPECT_STREQ(CP11Utils::convertCryptokiErrorName(CKR_VENDOR_DEFINED), "CKR_VENDOR_DEFINED");
    // A genuine PKCS#11 value, but the names stop at CKR_MUTEX_NOT_LOCKED, so it gets the same
    // text as the number 4.
    EXPECT_STREQ(CP11Utils::convertCryptokiErrorName(CKR_FUNCTION_REJECTED), "UNKNOWN ERROR");
    EXPECT_STREQ(CP11Utils::convertCryptokiErrorName(4), "UNKNOWN ERROR");
    int named = 0;
    // The scan ends at CKR_FUNCTION_REJECTED, 0x200, and so does not reach the vendor base at
    // 0x80000000. The + 1 below accounts for that one: 84 names in the loop make 85. Adding or
    // removing a name changes this count.
    for (unsigned long rv = 0; rv <= CKR_FUNCTION_REJECTED; ++rv)
    {
        std::string name = CP11Utils::convertCryptokiErrorName(rv);
        if (name != "UNKNOWN ERROR")
        {
            ++named;
            // With position 0, rfind can match only at the very start, which makes it a prefix
            // test.
            EXPECT_EQ(name.rfind("CKR_", 0), 0u);
        }
    }
    EXPECT_EQ(named + 1, 85) << "every standard value up to CKR_MUTEX_NOT_LOCKED, and the vendor base";
}

TEST(P11Utils, MechanismNames)
{
    // Several rows sit right beside a known number: 0xE follows 0xD, and 0x80000001 follows the
    // vendor base. They must give the unknown text and not the name of a neighbour. 0x1040 has two
    // standard names, and the ECDSA one is returned, also when the caller used
    // CKM_EC_KEY_PAIR_GEN.
    const std::vector<std::pair<unsigned long, const char*>> rows = {
        {0x1085, "CKM_AES_CBC_PAD"},        {0x325, "CKM_CAST5_CBC_PAD"},
        {0x322, "CKM_CAST5_CBC"},           {0x3A4, "CKM_PBE_MD5_CAST5_CBC"},
        {0x1040, "CKM_ECDSA_KEY_PAIR_GEN"}, {0x251, "CKM_SHA256_HMAC"},
        {0xD, "CKM_RSA_PKCS_PSS"},          {0x80000000, "CKM_VENDOR_DEFINED"},
        {0x45, "CKM_SHA512_RSA_PKCS_PSS"},  {0x80000001, "UNKNOWN MECHANISM"},
        {0xA, "UNKNOWN MECHANISM"},         {0xE, "UNKNOWN MECHANISM"},
        {0x255, "UNKNOWN MECHANISM"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(CP11Utils::getMechanismName(row.first), row.second) << std::hex << row.first;
    // Walks the table itself, so a kMechanismCount that runs past the CKM_ names would show here.
    for (unsigned int i = 0; i < CP11Utils::kMechanismCount; ++i)
        EXPECT_EQ(std::string(CP11Utils::mechanismsName[i]).rfind("CKM_", 0), 0u) << i;
}

// The trailing blanks belong to the returned names, and the width is not uniform: CKA_AC_ISSUER
// fills 22 characters, CKA_ATTR_TYPES 23. Code that compares these names has to allow for the
// padding.
TEST(P11Utils, AttributeNames)
{
    EXPECT_EQ(std::string(CP11Utils::getAttributeName(CKA_CLASS)), "CKA_CLASS            ");
    EXPECT_EQ(std::string(CP11Utils::getAttributeName(CKA_NEVER_EXTRACTABLE)), "CKA_NEVER_EXTRACTABLE");
    EXPECT_EQ(std::string(CP11Utils::getAttributeName(CKA_OWNER)), "CKA_OWNER         ");
    EXPECT_EQ(std::string(CP11Utils::getAttributeName(CKA_AC_ISSUER)).size(), 22u);
    EXPECT_EQ(std::string(CP11Utils::getAttributeName(CKA_ATTR_TYPES)).size(), 23u);
    EXPECT_EQ(std::string(CP11Utils::getAttributeName(CKA_CREDENTIAL_TYPE)), "CKA_CREDENTIAL_TYPE    ");
    EXPECT_EQ(std::string(CP11Utils::getAttributeName(CKA_TRY_COUNTER)), "CKA_TRY_COUNTER      ");
    EXPECT_EQ(std::string(CP11Utils::getAttributeName(CKA_ALWAYS_AUTHENTICATE)), "CKA_ALWAYS_AUTHENTICATE");
    EXPECT_EQ(std::string(CP11Utils::getAttributeName(CKA_PRIME_BITS)), "CKA_PRIME_BITS       ");
    EXPECT_EQ(std::string(CP11Utils::getAttributeName(CKA_VELKA_MAC_KEY)), "CKA_VELKA_MAC_KEY    ");
    EXPECT_EQ(std::string(CP11Utils::getAttributeName(CKA_BIOMETRIC_TYPE)), "CKA_BIOMETRIC_TYPE   ");
    EXPECT_EQ(std::string(CP11Utils::getAttributeName(CKA_VENDOR_DEFINED + 0x77)), "Unknown attribute");
}

TEST(P11Utils, AttributeValues)
{
    // CK_ATTRIBUTE stores just a pointer, so these values are locals that outlive the rows built
    // from them.
    CK_ULONG privateKey = CKO_PRIVATE_KEY, credential = CKO_CREDENTIAL, oddClass = 9, aes = CKK_AES,
             bits = 2048, tries = 3, moc = CREDENTIAL_MOC, generated = CKM_EC_KEY_PAIR_GEN;
    CK_ULONG allowed[] = {CKM_ECDSA, CKM_SHA256_RSA_PKCS};
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    unsigned char bytes[100];
    // Byte i holds i, so a printed hex value tells the offset it was read from: three bytes from
    // bytes + 1 print as 01 02 03.
    for (int i = 0; i < 100; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    char label[] = "Signing key";
    // CK_DATE is eight characters with no terminator, year first, while the text has the day
    // first. Given a length of 4 only the year is there, and the result is empty.
    CK_DATE date = {{'2', '0', '2', '6'}, {'0', '3'}, {'1', '4'}};
    // PKCS#11 defines this as all bits set. Taken for a real length it would run far beyond the
    // buffer, so it has to be recognised before any byte is read.
    const CK_ULONG unavailable = CK_UNAVAILABLE_INFORMATION;
    struct Row
    {
        CK_ATTRIBUTE attribute;
        std::string text;
    };
    // The attribute type picks the format. CKA_MODULUS and CKA_CHECK_VALUE print their bytes, but
    // CKA_VALUE and CKA_PRIVATE_EXPONENT give just the byte count, which keeps key material out of
    // the text; a new secret attribute needs the same treatment. Neither a null pointer with
    // length 20 nor a zero length may lead to a read.
    const std::vector<Row> rows = {
        {{CKA_CLASS, &privateKey, sizeof(privateKey)}, "CKO_PRIVATE_KEY"},
        {{CKA_CLASS, &credential, sizeof(credential)}, "CKO_CREDENTIAL"},
        {{CKA_CLASS, &oddClass, sizeof(oddClass)}, "unknown CKA_CLASS(0x00000009)"},
        {{CKA_KEY_TYPE, &aes, sizeof(aes)}, "CKK_AES"},
        {{CKA_CREDENTIAL_TYPE, &moc, sizeof(moc)}, "CREDENTIAL_MOC"},
        {{CKA_TOKEN, &yes, 1}, "true"},
        {{CKA_DERIVE, &no, 1}, "false"},
        {{CKA_LABEL, label, 0}, "<empty>"},
        {{CKA_LABEL, label, unavailable}, "<unavailable>"},
        {{CKA_LABEL, label, 7}, "Signing"},
        {{CKA_ID, bytes, 0}, "null"},
        {{CKA_MODULUS, bytes + 1, 3}, "3 bytes\t01 02 03 "},
        {{CKA_VALUE, bytes, 16}, "16 bytes\t"},
        {{CKA_PRIVATE_EXPONENT, bytes, 100}, "100 bytes\t"},
        {{CKA_VALUE, bytes, unavailable}, "<unavailable>"},
        {{CKA_START_DATE, &date, sizeof(date)}, "14/03/2026\r\n"},
        {{CKA_MODULUS_BITS, &bits, sizeof(bits)}, "2048\r\n"},
        {{CKA_TRY_COUNTER, &tries, sizeof(tries)}, "3"},
        {{CKA_VALUE_LEN, &tries, 0}, "null"},
        {{CKA_CERTIFICATE_TYPE, &aes, sizeof(aes)}, ""},
        {{CKA_ALWAYS_AUTHENTICATE, &yes, 1}, "true"},
        {{CKA_WRAP_WITH_TRUSTED, &no, 1}, "false"},
        {{CKA_PRIME_BITS, &bits, sizeof(bits)}, "2048"},
        {{CKA_KEY_GEN_MECHANISM, &generated, sizeof(generated)}, "CKM_ECDSA_KEY_PAIR_GEN"},
        {{CKA_ALLOWED_MECHANISMS, allowed, sizeof(allowed)}, "CKM_ECDSA CKM_SHA256_RSA_PKCS "},
        {{CKA_CHECK_VALUE, bytes + 1, 3}, "3 bytes\t01 02 03 "},
        {{CKA_URL, label, 7}, "Signing"},
        // The PIV MAC key is key material: its size only.
        {{CKA_VELKA_MAC_KEY, bytes, 16}, "16 bytes\t"},
        {{CKA_SUBJECT, nullptr, 20}, "null"},
        // Shorter than its type: read no further than given.
        {{CKA_CLASS, &privateKey, 1}, "CKO_PRIVATE_KEY"},
        {{CKA_START_DATE, &date, 4}, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(std::string(CP11Utils::printAttributeValue(row.attribute)), row.text)
            << std::hex << row.attribute.type;

    // The point is cut off: of 100 bytes 64 are printed, at three characters each (two hex digits
    // and a blank), 192 in all. The last one is byte 63, hence 3F. The std::string copies the text
    // before the temporary result is destroyed.
    std::string point = CP11Utils::printAttributeValue({CKA_EC_POINT, bytes, 100}).GetBuffer(0);
    EXPECT_EQ(point.size(), 64u * 3);
    EXPECT_EQ(point.substr(point.size() - 3), "3F ");
}

TEST(P11Utils, MechanismAndCredentialConversions)
{
    EXPECT_EQ(CP11Utils::convertMechanism(CKM_SHA_1), 0x8004u);
    EXPECT_EQ(CP11Utils::convertMechanism(CKM_SHA256), 0x800Cu);
    EXPECT_EQ(CP11Utils::convertMechanism(CKM_SHA512), 0x800Eu);
    // A mechanism without a translation comes back as its own number, so the result alone does not
    // tell whether anything was converted.
    EXPECT_EQ(CP11Utils::convertMechanism(CKM_RIPEMD160), CKM_RIPEMD160);
    EXPECT_EQ(CP11Utils::convertMechanism(CKM_RSA_PKCS), CKM_RSA_PKCS);
    EXPECT_STREQ(CP11Utils::convertCredentialName(CREDENTIAL_PUK), L"admin");
    EXPECT_STREQ(CP11Utils::convertCredentialName(CREDENTIAL_SIGNATURE_PUK), L"signature_puk");
    EXPECT_STREQ(CP11Utils::convertCredentialName(CREDENTIAL_PIN), L"user");
    // An unknown credential type is no error; it falls back to the same name as CREDENTIAL_PIN.
    EXPECT_STREQ(CP11Utils::convertCredentialName(77), L"user");

    unsigned char parameter[4] = {};
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_PSS, parameter, sizeof(parameter)};
    _MECHANISM_PARAM copy = CP11Utils::copyMechanism(&mechanism);
    EXPECT_EQ(copy.mechanism, CKM_RSA_PKCS_PSS);
    EXPECT_EQ(copy.ulParameterLen, 4u);
    // The copy is shallow: it carries the caller's pointer, so the parameter bytes must live as
    // long as the copy is used.
    EXPECT_EQ(copy.pParameter, parameter);
}
