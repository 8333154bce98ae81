/*
 * Answers questions about keys and mechanisms from constant tables and templates, without a
 * session or a card. One part maps mechanisms and key types to a common family, so that the two
 * can be compared. Another chooses the key type or the key specification from the caller's
 * templates. The last puts a key value into a PKCS#1 type 2 block before a raw RSA wrap and takes
 * it out again afterwards. No state is kept between calls.
 */
#include "CKeyMechanisms.h"

#include <string.h>

#include "Objects/CAttribute.h"
#include "Objects/CTemplate.h"
#include "Objects/ECCurveTable.h"
#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/pad/Pkcs1Padder.h"

namespace
{

const unsigned int kSpecExchange = 1;
const unsigned int kSpecSignature = 2;
// PKCS#1 v1.5 adds at least 11 bytes: the leading 0, the block type, eight or more padding bytes
// and a 0 before the data.
const unsigned int kPkcs1Overhead = 11;

struct SecretKeyMechanism
{
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
};

// Read in both directions: by mechanism in secretKeyType and by key type in requiredMechanism.
// Each mechanism stands here once, but CKK_GENERIC_SECRET stands twice, so it cannot be traced
// back to a single mechanism.
const SecretKeyMechanism kSecretKeyMechanisms[] = {
    {CKM_RC2_KEY_GEN, CKK_RC2},
    {CKM_RC4_KEY_GEN, CKK_RC4},
    {CKM_DES_KEY_GEN, CKK_DES},
    {CKM_DES2_KEY_GEN, CKK_DES2},
    {CKM_DES3_KEY_GEN, CKK_DES3},
    {CKM_AES_KEY_GEN, CKK_AES},
    {CKM_GENERIC_SECRET_KEY_GEN, CKK_GENERIC_SECRET},
    {CKM_TLS_PRE_MASTER_KEY_GEN, CKK_GENERIC_SECRET},
};

// The key types whose generation mechanism is fixed.
bool requiredMechanism(CK_KEY_TYPE keyType, CK_MECHANISM_TYPE& mechanism)
{
    for (const SecretKeyMechanism& row : kSecretKeyMechanisms)
    {
        // Generic secrets are left out because two mechanisms make them; taking the first row
        // would refuse the TLS one.
        if (row.keyType == keyType && row.keyType != CKK_GENERIC_SECRET)
        {
            mechanism = row.mechanism;
            return true;
        }
    }
    return false;
}

// Returns whether the attribute is there and leaves value alone when it is not, so the caller's
// initial value acts as the default.
bool readBool(CTemplate& attributes, CK_ATTRIBUTE_TYPE type, bool& value)
{
    CAttribute* attribute = attributes.getAttribute(static_cast<unsigned int>(type));
    if (attribute == nullptr)
        return false;
    value = attribute->asBool();
    return true;
}

} // namespace

// A mechanism not listed comes out as FAMILY_NONE, which fitsKeyType accepts with any key type.
CKeyMechanisms::KeyFamily CKeyMechanisms::familyOf(CK_MECHANISM_TYPE mechanism)
{
    switch (mechanism)
    {
    case CKM_RSA_PKCS:
    case CKM_RSA_9796:
    case CKM_RSA_X_509:
    case CKM_MD2_RSA_PKCS:
    case CKM_MD5_RSA_PKCS:
    case CKM_SHA1_RSA_PKCS:
    case CKM_RIPEMD128_RSA_PKCS:
    case CKM_RIPEMD160_RSA_PKCS:
    case CKM_RSA_PKCS_OAEP:
    case CKM_RSA_X9_31:
    case CKM_SHA1_RSA_X9_31:
    case CKM_RSA_PKCS_PSS:
    case CKM_SHA1_RSA_PKCS_PSS:
    case CKM_SHA256_RSA_PKCS:
    case CKM_SHA384_RSA_PKCS:
    case CKM_SHA512_RSA_PKCS:
    case CKM_SHA256_RSA_PKCS_PSS:
    case CKM_SHA384_RSA_PKCS_PSS:
    case CKM_SHA512_RSA_PKCS_PSS:
        return FAMILY_RSA;
    case CKM_ECDSA:
    case CKM_ECDSA_SHA1:
    case CKM_ECDH1_DERIVE:
    case CKM_ECDH1_COFACTOR_DERIVE:
        return FAMILY_EC;
    case CKM_DES_ECB:
    case CKM_DES_CBC:
    case CKM_DES_MAC:
    case CKM_DES_MAC_GENERAL:
    case CKM_DES_CBC_PAD:
        return FAMILY_DES;
    case CKM_DES3_ECB:
    case CKM_DES3_CBC:
    case CKM_DES3_MAC:
    case CKM_DES3_MAC_GENERAL:
    case CKM_DES3_CBC_PAD:
        return FAMILY_DES3;
    case CKM_AES_ECB:
    case CKM_AES_CBC:
    case CKM_AES_MAC:
    case CKM_AES_MAC_GENERAL:
    case CKM_AES_CBC_PAD:
        return FAMILY_AES;
    case CKM_RC2_ECB:
    case CKM_RC2_CBC:
    case CKM_RC2_MAC:
    case CKM_RC2_MAC_GENERAL:
    case CKM_RC2_CBC_PAD:
        return FAMILY_RC2;
    case CKM_RC4:
        return FAMILY_RC4;
    default:
        return FAMILY_NONE;
    }
}

CKeyMechanisms::KeyFamily CKeyMechanisms::familyOfKeyType(CK_KEY_TYPE keyType)
{
    switch (keyType)
    {
    case CKK_RSA:
        return FAMILY_RSA;
    case CKK_EC:
        return FAMILY_EC;
    case CKK_DES:
        return FAMILY_DES;
    // Two-key and three-key DES share a family, because the CKM_DES3_ mechanisms work with both.
    case CKK_DES2:
    case CKK_DES3:
        return FAMILY_DES3;
    case CKK_AES:
        return FAMILY_AES;
    case CKK_RC2:
        return FAMILY_RC2;
    case CKK_RC4:
        return FAMILY_RC4;
    default:
        return FAMILY_NONE;
    }
}

// CKM_AES_CBC with CKK_AES gives FAMILY_AES twice and fits; with CKK_DES3 the families differ and
// it does not. A digest has no family and fits at once.
bool CKeyMechanisms::fitsKeyType(CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE keyType)
{
    const KeyFamily family = familyOf(mechanism);
    return family == FAMILY_NONE || family == familyOfKeyType(keyType);
}

CK_MECHANISM_TYPE CKeyMechanisms::rawSignatureOf(CK_MECHANISM_TYPE mechanism)
{
    switch (mechanism)
    {
    case CKM_MD2_RSA_PKCS:
    case CKM_MD5_RSA_PKCS:
    case CKM_SHA1_RSA_PKCS:
    case CKM_RIPEMD128_RSA_PKCS:
    case CKM_RIPEMD160_RSA_PKCS:
    case CKM_SHA256_RSA_PKCS:
    case CKM_SHA384_RSA_PKCS:
    case CKM_SHA512_RSA_PKCS:
        return CKM_RSA_PKCS;
    case CKM_ECDSA_SHA1:
    case CKM_ECDSA_SHA256:
    case CKM_ECDSA_SHA384:
    case CKM_ECDSA_SHA512:
        return CKM_ECDSA;
    default:
        // Zero is free to mean no raw signature, since as a mechanism it is RSA key pair
        // generation.
        return 0;
    }
}

bool CKeyMechanisms::takesNoParameter(CK_MECHANISM_TYPE mechanism)
{
    return mechanism == CKM_RC2_KEY_GEN || mechanism == CKM_RC4_KEY_GEN || mechanism == CKM_DES_KEY_GEN ||
           mechanism == CKM_DES2_KEY_GEN || mechanism == CKM_DES3_KEY_GEN;
}

CK_RV CKeyMechanisms::secretKeyType(CK_MECHANISM_TYPE mechanism, CTemplate& attributes, CK_KEY_TYPE& keyType)
{
    CAttribute* given = attributes.getAttribute(CKA_KEY_TYPE);
    if (given != nullptr)
    {
        // The type in the template wins over the table. CKK_AES with CKM_AES_KEY_GEN passes,
        // CKK_AES with CKM_DES3_KEY_GEN is inconsistent, and a type without a fixed mechanism is
        // taken as given.
        keyType = given->asInteger();
        CK_MECHANISM_TYPE required = 0;
        if (requiredMechanism(keyType, required) && required != mechanism)
            return CKR_TEMPLATE_INCONSISTENT;
        return CKR_OK;
    }
    for (const SecretKeyMechanism& row : kSecretKeyMechanisms)
    {
        if (row.mechanism == mechanism)
        {
            keyType = row.keyType;
            return CKR_OK;
        }
    }
    return CKR_MECHANISM_INVALID;
}

unsigned int CKeyMechanisms::rsaPairSpecification(CTemplate& privateTemplate)
{
    bool decrypt = true;
    // A missing CKA_DECRYPT counts as true, so only an explicit false leads on to the signature
    // rules.
    if (!readBool(privateTemplate, CKA_DECRYPT, decrypt) || decrypt)
        return kSpecExchange;
    bool sign = false;
    const bool signTrue = readBool(privateTemplate, CKA_SIGN, sign) && sign;
    // A signing key stays in the exchange slot only when it is also meant
    // to unwrap.
    bool unwrap = false;
    const bool unwrapTrue = readBool(privateTemplate, CKA_UNWRAP, unwrap) && unwrap;
    // With decrypt false, sign and unwrap both true give 1; sign true without unwrap gives 2, and
    // so does a template that names neither.
    return !signTrue || !unwrapTrue ? kSpecSignature : kSpecExchange;
}

// The curve is read from the public template, but the use from the private one: only CKA_DERIVE
// given as true asks for an ECDH specification. The mapping of the encoded curve is left to
// eccKeySpecification.
unsigned int CKeyMechanisms::ecPairSpecification(CTemplate& publicTemplate, CTemplate& privateTemplate)
{
    CAttribute* params = publicTemplate.getAttribute(CKA_ECDSA_PARAMS);
    if (params == nullptr)
        return kSpecExchange;
    bool derive = false;
    const bool ecdh = readBool(privateTemplate, CKA_DERIVE, derive) && derive;
    CBuffer der(0);
    params->asBuffer(der);
    return eccKeySpecification(der, ecdh);
}

CK_RV CKeyMechanisms::padForWrap(const unsigned char* value, unsigned int length, unsigned int modulusLength,
                                 CBuffer& block)
{
    // The first test protects the subtraction, which is unsigned and would wrap to a huge limit
    // for a modulus under 11. With a 256-byte modulus the longest value is 256 - 11 = 245 bytes.
    if (modulusLength < kPkcs1Overhead || length > modulusLength - kPkcs1Overhead)
        return CKR_KEY_SIZE_RANGE;
    try
    {
        Algos::ByteArray data(value, static_cast<long>(length));
        Algos::ByteArray padded;
        Algos::Pkcs1Padder padder(2);
        padder.insert(data, padded, static_cast<long>(modulusLength));
        // The block must be filled before the wipe below, because it is copied from the padded
        // bytes.
        block.SetBuffer(padded.getData(), static_cast<int>(padded.getLength()));
        // The padded copy holds the key value: wipe it.
        memset(padded.getData(), 0, static_cast<size_t>(padded.getLength()));
        memset(data.getData(), 0, static_cast<size_t>(data.getLength()));
    }
    catch (...)
    {
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

// Gives a value in every case: the unpadded content if the block parses as type 2, else the bytes
// themselves. It reports no error, so the caller has to judge whether the result is a usable key.
void CKeyMechanisms::unpadUnwrapped(const unsigned char* block, unsigned int length,
                                    unsigned int modulusLength, CBuffer& value)
{
    bool unpadded = false;
    // The length is tested first, so the two leading bytes are read only from a block that has
    // them.
    if (length >= kPkcs1Overhead && block[0] == 0x00 && block[1] == 0x02)
    {
        try
        {
            Algos::ByteArray data(block, static_cast<long>(length));
            Algos::ByteArray content;
            Algos::Pkcs1Padder padder(2);
            padder.remove(data, content);
            value.SetBuffer(content.getData(), static_cast<int>(content.getLength()));
            memset(content.getData(), 0, static_cast<size_t>(content.getLength()));
            memset(data.getData(), 0, static_cast<size_t>(data.getLength()));
            unpadded = true;
        }
        catch (...)
        {
        }
    }
    if (unpadded)
        return;
    unsigned int start = 0;
    // Only a block of full modulus length can carry leading zeros from the RSA number. In a
    // 256-byte block with 240 leading zeros the value is the last 16 bytes; a shorter block is
    // taken unchanged, zeros included, and a block of zeros alone gives an empty value.
    if (length == modulusLength)
        while (start < length && block[start] == 0x00)
            ++start;
    value.SetBuffer(const_cast<unsigned char*>(block + start), static_cast<int>(length - start));
}
