/*
 * Creates the public half of an RSA key pair on the card and reads it back. Creation goes through
 * createSDO, which sends the control parameters and then the usage, after which createObjectValue
 * writes modulus and exponent. Reading sends one GET DATA template and passes the reply to
 * setPublicModulusAndExponent, which fills the object that manageGetId later derives its
 * identifier from. A status of 0 means success throughout, and the first failure ends the
 * sequence.
 */
#include "IASLibrary/CIASRSAPublicKey.h"

#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/IasKeySupport.h"
#include "P15Objects/CP15RSAPublicKeyObject.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

using namespace IasKeySupport;

namespace
{

// The length bytes are fixed, so each placeholder must keep its printed width: one byte for the
// reference, two for the key size in bytes (2048 bits gives 0100). The two control templates
// differ only in the values under 8C and 9C.
const char* const CONTROL_PRIVATE = "701CBFA0%02x18A0168002%04xA1108C06EB00001212009C06EB0000121200";
const char* const CONTROL_PUBLIC = "701CBFA0%02x18A0168002%04xA1108C06EB00000000009C06EB0000000000";
const char* const USAGE = "700FBFA0%02x0B7F49088001008203%06x";
const char* const READ_PUBLIC = "4D097007BFA0%02x037F4980";

// The exponent as a number; false when it does not fit the template's three bytes.
bool threeByteExponent(const CBuffer& exponent, unsigned int& value)
{
    value = 0;
    unsigned int significant = 0;
    for (int i = 0; i < exponent.GetLength(); ++i)
    {
        // Leading zeros do not count: 00 01 00 01 gives 65537, while 01 00 00 01 fails at its
        // fourth byte.
        if (significant == 0 && exponent[i] == 0)
            continue;
        if (++significant > 3)
            return false;
        value = (value << 8) | exponent[i];
    }
    // An empty or all-zero exponent is refused too.
    return significant > 0;
}

} // namespace

CIASRSAPublicKey::CIASRSAPublicKey(ICardModuleBase* module) : CIASKeyObject(module) {}

CIASRSAPublicKey::~CIASRSAPublicKey() {}

unsigned int CIASRSAPublicKey::createSDO()
{
    CIASCardModule* card = module(getICardModule());
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CBuffer exponent(0);
    getPublicExponent(exponent);
    unsigned int exponentValue = 0;
    // Checked before anything is sent, so an unusable exponent leaves the card untouched.
    if (!threeByteExponent(exponent, exponentValue))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int status = selectKeyAdf(*this);
    if (status != 0)
        return status;
    const unsigned int reference = getSdoReference();
    status = card->putDataForSDO(
        hexTemplate(isPrivate() ? CONTROL_PRIVATE : CONTROL_PUBLIC, reference, getSize() / 8), false);
    if (status != 0)
        return status;
    return card->putDataForSDO(hexTemplate(USAGE, reference, exponentValue), false);
}

unsigned int CIASRSAPublicKey::createObjectValue()
{
    CIASCardModule* card = module(getICardModule());
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = createSDO();
    if (status != 0)
        return status;
    CBuffer modulus(0);
    CBuffer exponent(0);
    getModulus(modulus);
    getPublicExponent(exponent);
    status = card->putPublicModulus(getSdoReference(), modulus);
    if (status == 0)
        status = card->putPublicExponent(getSdoReference(), exponent);
    // Reached only once createSDO has succeeded; a half-written key is removed, and the caller
    // still gets the status of the failed write.
    if (status != 0)
        removeObject();
    return status;
}

unsigned int CIASRSAPublicKey::readObjectValue()
{
    return readPublicComponent(false);
}

unsigned int CIASRSAPublicKey::readPublicComponent(bool)
{
    // The qualified application's keys are not read from the plain slot.
    return getSdo(READ_PUBLIC, [this](const CBuffer& reply) { return setPublicModulusAndExponent(reply); });
}

unsigned int CIASRSAPublicKey::setPublicModulusAndExponent(const CBuffer& reply, bool)
{
    const unsigned char* at = nullptr;
    const unsigned char* end = nullptr;
    if (!publicTemplate(reply, at, end))
        return static_cast<unsigned int>(ERROR_INVALID_DATA);
    unsigned int tag = 0;
    const unsigned char* value = nullptr;
    unsigned int length = 0;
    // The order is fixed: modulus first, then exponent, neither of them empty.
    if (!nextTlv(at, end, tag, value, length) || tag != CIASCardModule::IAS_RSA_PUBLIC_MODULUS_TAG ||
        length == 0)
        return static_cast<unsigned int>(ERROR_INVALID_DATA);
    CBuffer modulus(value, static_cast<int>(length));
    if (!nextTlv(at, end, tag, value, length) || tag != CIASCardModule::IAS_RSA_PUBLIC_EXPONENT_TAG ||
        length == 0)
        return static_cast<unsigned int>(ERROR_INVALID_DATA);
    CBuffer exponent(value, static_cast<int>(length));
    // Both values are stored only after both have parsed, so a malformed reply leaves the object
    // unchanged.
    setModulus(modulus);
    setPublicExponent(exponent);
    return 0;
}

void CIASRSAPublicKey::manageGetId(CBuffer& id)
{
    // The identifier depends on the modulus alone, which must therefore be set first.
    CBuffer modulus(0);
    getModulus(modulus);
    modulusKeyId(modulus, id);
}
