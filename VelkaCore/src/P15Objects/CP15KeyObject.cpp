/*
 * Translates the common key attributes of a PKCS#15 key entry into settings of the attached CKey,
 * and back. Reading takes dates and identifier, turns the key reference into the object's EFID,
 * then passes usage and access flags to their own helpers; writing asks the key for its current
 * values and fills a record. Non-repudiation, derive and native are also kept in the descriptor,
 * so what was read from the card reaches the next record written. Without a CKey attached, reading
 * still updates these values, while writing leaves the record as it is.
 */
#include "P15Objects/CP15KeyObject.h"

#include "Toolbox/WinTypes.h"

#include <cstdlib>
#include <cstring>

#include "Codec/CAsn1Codec.h"
#include "Objects/CKey.h"
#include "P15Objects/CP15SchemaFill.h"
#include "Toolbox/CLogger.h"
#include "asn1/CommonKeyAttributes.h"
#include "asn1/ListOfReference.h"

namespace
{

// KeyUsageFlags, first octet.
const unsigned char kUsageEncrypt = 0x80;
// Bits of a BIT STRING count from the most significant end, so bit n of an octet is 0x80 >> n.
const unsigned char kUsageDecrypt = 0x40;
const unsigned char kUsageSign = 0x20;
const unsigned char kUsageSignRecover = 0x10;
const unsigned char kUsageWrap = 0x08;
const unsigned char kUsageUnwrap = 0x04;
const unsigned char kUsageVerify = 0x02;
const unsigned char kUsageVerifyRecover = 0x01;
// Second octet.
const unsigned char kUsageDerive = 0x80;
// Bit 9 of the whole string and the last one handled here, which leaves six bits of its octet
// unused.
const unsigned char kUsageNonRepudiation = 0x40;

// KeyAccessFlags.
const unsigned char kAccessSensitive = 0x80;
const unsigned char kAccessExtractable = 0x40;
const unsigned char kAccessAlwaysSensitive = 0x20;
const unsigned char kAccessNeverExtractable = 0x10;
const unsigned char kAccessLocal = 0x08;

// Unused bits of a one-octet BIT STRING: its trailing zero bits. A zero
// octet is written with none, the one valid form.
int trailingZeroBits(unsigned char octet)
{
    // Without this test the loop below would never end, as no shift brings up a 1 bit in a zero
    // octet.
    if (octet == 0)
        return 0;
    int count = 0;
    // Shifts until the lowest set bit arrives at the right: 0x28 (0010 1000) takes three shifts,
    // so the answer is 3.
    while ((octet & 1) == 0)
    {
        octet >>= 1;
        ++count;
    }
    return count;
}

// CK_DATE from the date part (YYYYMMDD) of a GeneralizedTime.
bool readDate(const GeneralizedTime_t* time, _CRYPTO_DATE& date)
{
    // A time of day after the eight digits is ignored. On false the date is left unset, so callers
    // must not use it.
    if (time == nullptr || time->buf == nullptr || time->size < 8)
        return false;
    std::memcpy(date.year, time->buf, 4);
    std::memcpy(date.month, time->buf + 4, 2);
    std::memcpy(date.day, time->buf + 6, 2);
    return true;
}

} // namespace

// m_native starts at 1, the same value an entry without the native flag gets.
CP15KeyObject::CP15KeyObject(CCryptoObject* object)
    : CP15CryptoObject(object), m_algReferences(0), m_verify(0), m_nonRepudiation(0), m_derive(0), m_native(1)
{
}

CP15KeyObject::~CP15KeyObject() {}

CObjectDesc* CP15KeyObject::clone()
{
    CP15KeyObject* copy = new CP15KeyObject(m_object);
    copy->copyObject(this);
    return copy;
}

void CP15KeyObject::copyObject(CObjectDesc* source)
{
    CP15KeyObject* other = dynamic_cast<CP15KeyObject*>(source);
    // A null source, one of another class or this object itself ends the copy before anything
    // changes, base part included.
    if (other == nullptr || other == this)
        return;
    m_algReferences = other->m_algReferences;
    m_verify = other->m_verify;
    m_nonRepudiation = other->m_nonRepudiation;
    m_derive = other->m_derive;
    m_native = other->m_native;
    CP15CryptoObject::copyObject(source);
}

// Virtual, so that the EFID built while reading carries the kind of the derived descriptor.
unsigned int CP15KeyObject::getObjectKind()
{
    return kObjectKind;
}

CKey* CP15KeyObject::getKey() const
{
    return dynamic_cast<CKey*>(m_object);
}

unsigned int CP15KeyObject::CommonKeyAttributesToP11(CommonKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    CKey* key = getKey();
    _CRYPTO_DATE date;
    if (key != nullptr && readDate(attributes->startDate, date))
        key->setStartDate(date);
    if (key != nullptr && readDate(attributes->endDate, date))
        key->setEndDate(date);
    if (key != nullptr && attributes->iD.buf != nullptr && attributes->iD.size > 0)
        key->setID(CP15SchemaFill::octets(&attributes->iD));

    if (attributes->keyReference != nullptr)
    {
        // The low five bits of the second octet fill the low byte of the EFID: octets 00 85 give
        // 0x85 & 0x1F = 5, and with kind 0x3100 the EFID 0x3105. A longer reference sets no EFID
        // and reading goes on.
        int count = attributes->keyReference->buf != nullptr ? attributes->keyReference->size : 0;
        if (count == 2)
        {
            if (m_object != nullptr)
                m_object->setEFID(getObjectKind() | (attributes->keyReference->buf[1] & 0x1F));
        }
        else if (count < 2)
        {
            CLogger::getInstance(__FILE__, __LINE__)
                ->writeLogs(SEV_DEBUG, "keyRef size <>  2 not managed (lg = %d)", count);
            // Dates and identifier have already reached the key and stay set.
            return kBadKeyReference;
        }
    }

    P15KeyUsageToP11(attributes);
    // An absent native flag means true, the default of the standard.
    m_native = attributes->native != nullptr ? (*attributes->native != 0) : 1;
    P15KeyAccessToP11(attributes);

    if (attributes->algReference != nullptr)
    {
        // Each reference is kept as one octet, so 0x0102 would be held as 02.
        const ListOfReference_t* list = attributes->algReference;
        for (int i = 0; i < list->list.count; ++i)
        {
            if (list->list.array[i] != nullptr)
                m_algReferences += static_cast<unsigned char>(*list->list.array[i] & 0xFF);
        }
    }
    return ERROR_SUCCESS;
}

void CP15KeyObject::P15KeyUsageToP11(CommonKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return;
    CKey* key = getKey();
    const KeyUsageFlags_t& usage = attributes->usage;
    int size = usage.buf != nullptr ? usage.size : 0;
    if (size >= 1)
    {
        unsigned char first = usage.buf[0];
        if (key != nullptr)
        {
            key->setEncrypt((first & kUsageEncrypt) != 0);
            key->setDecrypt((first & kUsageDecrypt) != 0);
            key->setSign((first & kUsageSign) != 0);
            key->setSignRecover((first & kUsageSignRecover) != 0);
            key->setWrap((first & kUsageWrap) != 0);
            key->setUnwrap((first & kUsageUnwrap) != 0);
            key->setVerifyRecover((first & kUsageVerifyRecover) != 0);
        }
        m_verify = (first & kUsageVerify) != 0;
        if (size >= 2)
        {
            unsigned char second = usage.buf[1];
            m_derive = (second & kUsageDerive) != 0;
            m_nonRepudiation = (second & kUsageNonRepudiation) != 0;
            if (key != nullptr)
                key->setDerive(m_derive);
        }
        else
        {
            // A one-octet string has no room for these two bits, so values from an earlier record
            // are cleared.
            m_derive = 0;
            m_nonRepudiation = 0;
        }
        // Non-repudiation counts as verifying on the key, while m_verify keeps the bit as read:
        // octets 00 40 leave m_verify at 0 yet turn verify on. For a private key, recordToP11 adds
        // the matching sign right afterwards.
        if (key != nullptr)
            key->setVerify(m_verify || m_nonRepudiation);
    }
    else
    {
        // An empty string grants nothing, so earlier usages are cleared instead of being left in
        // place.
        if (key != nullptr)
        {
            key->setEncrypt(0);
            key->setDecrypt(0);
            key->setSign(0);
            key->setSignRecover(0);
            key->setWrap(0);
            key->setUnwrap(0);
            key->setVerifyRecover(0);
            key->setDerive(0);
            key->setVerify(0);
        }
        m_verify = 0;
        m_derive = 0;
        m_nonRepudiation = 0;
    }
}

void CP15KeyObject::P15KeyAccessToP11(CommonKeyAttributes* attributes)
{
    CKey* key = getKey();
    if (attributes == nullptr || attributes->accessFlags == nullptr || key == nullptr)
        return;
    const KeyAccessFlags_t& flags = *attributes->accessFlags;
    // An empty string counts as a zero octet and clears all five flags, whereas an absent member
    // or a string of two or more octets leaves the key's flags as they are.
    int size = flags.buf != nullptr ? flags.size : 0;
    if (size >= 2)
        return;
    unsigned char octet = size == 1 ? flags.buf[0] : 0;
    key->setSensitive((octet & kAccessSensitive) != 0);
    key->setExtractable((octet & kAccessExtractable) != 0);
    key->setAlwaysSensitive((octet & kAccessAlwaysSensitive) != 0);
    key->setNeverExtractable((octet & kAccessNeverExtractable) != 0);
    key->setLocal((octet & kAccessLocal) != 0);
}

unsigned int CP15KeyObject::CommonKeyAttributesFromP11(CommonKeyAttributes* attributes)
{
    // Without a key the answer is still success, so 0 alone does not prove that the record was
    // filled.
    CKey* key = getKey();
    if (attributes == nullptr || key == nullptr)
        return ERROR_SUCCESS;
    CBuffer id(0);
    key->getID(id);
    // An identifier obtained from manageGetId is also stored back on the key, so that the object
    // and its card record carry the same value.
    if (id.GetLength() == 0)
        key->manageGetId(id);
    key->setID(id);
    CP15SchemaFill::setOctets(attributes->iD, id);

    P11ToP15KeyUsage(attributes);
    // When allocation fails here, or for the access flags or key reference, the member stays null
    // and is left out; only the algorithm list below turns that into a failure.
    attributes->native = CAsn1Codec::newMember<BOOLEAN_t>();
    if (attributes->native != nullptr)
        *attributes->native = m_native ? 1 : 0;
    P11ToP15KeyAccesFlag(attributes);

    attributes->keyReference = CAsn1Codec::newMember<KeyReference_t>();
    // Cut to one octet: 0x0185 is written as 0x85.
    if (attributes->keyReference != nullptr)
        CAsn1Codec::setInteger(*attributes->keyReference, static_cast<long>(key->manageP15KeyRef() & 0xFF));

    key->manageP15AlgoRef(m_algReferences);
    // With no references the optional member is left out instead of being written as an empty
    // list.
    if (m_algReferences.GetLength() == 0)
        return ERROR_SUCCESS;
    // Attached before it is filled, so that on an early return the part already built belongs to
    // the record.
    attributes->algReference = CAsn1Codec::newMember<ListOfReference_t>();
    if (attributes->algReference == nullptr)
        return kFailure;
    unsigned int status = ERROR_SUCCESS;
    for (int i = 0; i < m_algReferences.GetLength(); ++i)
    {
        Reference_t* reference = CAsn1Codec::newMember<Reference_t>();
        if (reference == nullptr)
            return kFailure;
        *reference = m_algReferences[i];
        if (asn_sequence_add(&attributes->algReference->list, reference) != 0)
        {
            // The list did not take the reference, so it still belongs to this loop; after a
            // successful add it belongs to the list.
            std::free(reference);
            status = kFailure;
        }
        else
        {
            status = ERROR_SUCCESS;
        }
    }
    return status;
}

void CP15KeyObject::P11ToP15KeyUsage(CommonKeyAttributes* attributes)
{
    CKey* key = getKey();
    if (attributes == nullptr || key == nullptr)
        return;
    // Derivation is written when either the descriptor or the key has it; non-repudiation comes
    // from the descriptor alone.
    bool derive = m_derive || key->canDerive();
    unsigned char octets[2] = {0, 0};
    if (key->canEncrypt())
        octets[0] |= kUsageEncrypt;
    if (key->canDecrypt())
        octets[0] |= kUsageDecrypt;
    if (key->canSign())
        octets[0] |= kUsageSign;
    if (key->canSignRecover())
        octets[0] |= kUsageSignRecover;
    if (key->canWrap())
        octets[0] |= kUsageWrap;
    if (key->canUnwrap())
        octets[0] |= kUsageUnwrap;
    if (key->canVerify())
        octets[0] |= kUsageVerify;
    if (key->canVerifyRecover())
        octets[0] |= kUsageVerifyRecover;
    if (derive || m_nonRepudiation)
    {
        if (derive)
            octets[1] |= kUsageDerive;
        if (m_nonRepudiation)
            octets[1] |= kUsageNonRepudiation;
        // The last bit set decides the unused count: a second octet of 40 or C0 leaves 6, and 80
        // leaves 7. A signing key with non-repudiation thus becomes 20 40 with 6 unused bits, and
        // derive alone 00 80 with 7.
        CP15SchemaFill::setBits(attributes->usage, octets, 2, m_nonRepudiation ? 6 : 7);
    }
    else
    {
        // Encrypt and decrypt together give C0 with 6 unused bits.
        CP15SchemaFill::setBits(attributes->usage, octets, 1, trailingZeroBits(octets[0]));
    }
}

void CP15KeyObject::P11ToP15KeyAccesFlag(CommonKeyAttributes* attributes)
{
    CKey* key = getKey();
    if (attributes == nullptr || key == nullptr)
        return;
    unsigned char octet = 0;
    if (key->isSensitive())
        octet |= kAccessSensitive;
    if (key->isExtractable())
        octet |= kAccessExtractable;
    if (key->isAlwaysSensitive())
        octet |= kAccessAlwaysSensitive;
    if (key->isNeverExtractable())
        octet |= kAccessNeverExtractable;
    if (key->isLocal())
        octet |= kAccessLocal;
    attributes->accessFlags = CAsn1Codec::newMember<KeyAccessFlags_t>();
    // Sensitive and never-extractable give 0x90 with 4 unused bits. A zero octet is written too,
    // because reading it back clears the flags, while an absent member would leave them alone.
    if (attributes->accessFlags != nullptr)
        CP15SchemaFill::setBits(*attributes->accessFlags, &octet, 1, trailingZeroBits(octet));
}
