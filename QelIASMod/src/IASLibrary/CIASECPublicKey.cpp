/*
 * Stores an EC public key on the card as an SDO and fetches the point of a pair the card has
 * generated. Creation writes the control parameters and the usage first, then the curve and, if it
 * is already known, the point. After a generation on the card, readPublicPoint() asks for the
 * public template and hands the answer to setPublicPoint(), which stores the point in the object.
 */
#include "IASLibrary/CIASECPublicKey.h"

#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/IasKeySupport.h"
#include "P15Objects/CP15ECPublicKeyObject.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

using namespace IasKeySupport;

namespace
{

// Filled with the reference and the key size in bits; the lengths are fixed in the text, 1C being
// the three tag bytes, the length 18 and its 24 bytes.
const char* const CONTROL_PRIVATE = "701CBFA2%02x18A0168002%04xA1108C06EB00001212009C06EB0000121200";
const char* const CONTROL_PUBLIC = "701CBFA2%02x18A0168002%04xA1108C06EB00000000009C06EB0000000000";
const char* const USAGE_VERIFY = "700DBFA2%02x097F49068004FF200800";
const char* const USAGE_AGREE = "700DBFA2%02X097F49068004FF300400";
const char* const USAGE_ANY = "700ABFA2%02x067F4903800100";
// An extended header list (4D) naming the 7F49 template of one SDO; the closing 80 asks for that
// template as a whole.
const char* const READ_POINT = "4D097007BFA2%02x037F4980";

} // namespace

CIASECPublicKey::CIASECPublicKey(ICardModuleBase* module) : CIASKeyObject(module)
{
    // EC public keys neither encrypt, recover nor wrap, so these attributes start out as false.
    m_attributes.setBool(CKA_ENCRYPT, 0);
    m_attributes.setBool(CKA_VERIFY_RECOVER, 0);
    m_attributes.setBool(CKA_WRAP, 0);
    m_attributes.setBool(CKA_WRAP_WITH_TRUSTED, 0);
}

CIASECPublicKey::~CIASECPublicKey() {}

unsigned int CIASECPublicKey::createSDO()
{
    CIASCardModule* card = module(getICardModule());
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // PUT DATA acts on the selected application, so the key's own one must be current before the
    // SDO is created.
    unsigned int status = selectKeyAdf(*this);
    if (status != 0)
        return status;
    const unsigned int reference = getSdoReference();
    status = card->putDataForSDO(
        hexTemplate(isPrivate() ? CONTROL_PRIVATE : CONTROL_PUBLIC, reference, getSize()), false);
    if (status != 0)
        return status;
    const bool verifying = canVerifyRecover() || canVerify();
    const bool agreement = canEncrypt() || canUnwrap() || canDerive();
    // The SDO is bound to one algorithm only if its purpose is unambiguous: verifying alone gives
    // ECDSA, agreement alone ECDH, and both or neither the general template.
    const char* usage = verifying && !agreement   ? USAGE_VERIFY
                        : agreement && !verifying ? USAGE_AGREE
                                                  : USAGE_ANY;
    return card->putDataForSDO(hexTemplate(usage, reference), false);
}

unsigned int CIASECPublicKey::createObjectValue()
{
    CIASCardModule* card = module(getICardModule());
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = createSDO();
    if (status != 0)
        return status;
    CBuffer p(0), a(0), b(0), g(0), n(0), h(0);
    getP(p);
    getA(a);
    getB(b);
    getG(g);
    getN(n);
    getH(h);
    // Missing coefficients become zeros as long as the prime, 48 bytes for a 384-bit curve, so the
    // card receives a value for each of them.
    if (a.GetLength() == 0)
        a.SetBuffer(p.GetLength(), 0x00);
    if (b.GetLength() == 0)
        b.SetBuffer(p.GetLength(), 0x00);
    // The cofactor 01 is sent as 00 01, the same form as in the private half.
    if (h.GetLength() == 1)
        CUtils::PadLeft(h, 2, 0x00);
    CBuffer point(0);
    getECPointRawEncoding(point);
    struct Component
    {
        unsigned char tag;
        const CBuffer* value;
    };
    const Component components[] = {
        {CIASCardModule::IAS_EC_PRIME_P_TAG, &p},
        {CIASCardModule::IAS_EC_COEFFICIENT_A_TAG, &a},
        {CIASCardModule::IAS_EC_COEFFICIENT_B_TAG, &b},
        {CIASCardModule::IAS_EC_BASEPOINT_G_TAG, &g},
        {CIASCardModule::IAS_EC_ORDER_N_TAG, &n},
        {CIASCardModule::IAS_EC_COFACTOR_H_TAG, &h},
        {CIASCardModule::IAS_EC_PUBLIC_KEY_POINT_G, &point},
    };
    // The curve goes in before the point. If the card refuses a component, the object is removed
    // and that error returned, so no incomplete key remains.
    for (const Component& component : components)
    {
        // No point before generation: the card makes it.
        if (component.value == &point && point.GetLength() == 0)
            continue;
        status = card->putPublicComponent(getSdoReference(), component.tag, *component.value,
                                          CIASCardModule::IAS_EC_PUBLIC_PORTION);
        if (status != 0)
        {
            removeObject();
            return status;
        }
    }
    return 0;
}

// Nothing is fetched here; the point comes from readPublicPoint().
unsigned int CIASECPublicKey::readObjectValue()
{
    return 0;
}

unsigned int CIASECPublicKey::readPublicPoint(bool)
{
    // The qualified application's keys are not read from the plain slot.
    return getSdo(READ_POINT, [this](const CBuffer& reply) { return setPublicPoint(reply); });
}

unsigned int CIASECPublicKey::setPublicPoint(const CBuffer& reply, bool)
{
    if (reply.GetLength() <= 0)
        return 0;
    const unsigned char* at = nullptr;
    const unsigned char* end = nullptr;
    // On success, at and end enclose the content of the public template, the range walked below.
    // An answer without that template counts as success and keeps the present point.
    if (!publicTemplate(reply, at, end))
        return 0;
    const unsigned char* point = nullptr;
    unsigned int pointLength = 0;
    unsigned int tag = 0;
    const unsigned char* value = nullptr;
    unsigned int length = 0;
    // nextTlv moves at forward with each element. The point found is only an address inside reply,
    // which must therefore outlive the loop until the buffer below is built.
    while (nextTlv(at, end, tag, value, length))
    {
        if (tag == CIASCardModule::IAS_EC_PUBLIC_KEY_POINT_G)
        {
            point = value;
            pointLength = length;
        }
    }
    if (point != nullptr)
        setECPointRawEncoding(CBuffer(point, static_cast<int>(pointLength)));
    return 0;
}

void CIASECPublicKey::manageGetId(CBuffer& id)
{
    defaultKeyId(id);
}
