/*
 * Keeps the description of one PIN and turns it into the minidriver's PIN_INFO. The accessors work
 * on stored fields alone and do not talk to the card. getInfo builds a new record at each call, so
 * a change to the flags or to the change and unblock credentials shows in the next record, not in
 * one already returned.
 */
#include "P15Objects/ICredential.h"

namespace
{

// Id 0 stands for no credential and gives an empty set. Other ids select one bit: 2 gives 0x4,
// while 33 wraps to bit 1 and gives 0x2, the same as id 1.
PIN_SET permissionOf(unsigned int credential)
{
    return credential != 0 ? (1u << (credential % 32)) : 0;
}

} // namespace

ICredential::ICredential()
    : m_scId(0), m_id(0), m_type(AlphaNumericPinType), m_purpose(AuthenticationPin), m_changeCredential(0),
      m_unblockCredential(0), m_flags(0), m_length(0), m_padChar(0), m_adfLocation(ADF_DEFAULT)
{
}

// Both permission credentials start at 0, so getInfo reports empty change and unblock permissions
// until the setters are called.
ICredential::ICredential(unsigned int id, unsigned int scId, SECRET_TYPE type, SECRET_PURPOSE purpose,
                         CString name, CString extendedName)
    : m_name(name), m_extendedName(extendedName.GetLength() > 0 ? extendedName : name), m_scId(scId),
      m_id(id), m_type(type), m_purpose(purpose), m_changeCredential(0), m_unblockCredential(0), m_flags(0),
      m_length(0), m_padChar(0), m_adfLocation(ADF_DEFAULT)
{
}

ICredential::~ICredential() {}

unsigned int ICredential::getID()
{
    return m_id;
}

unsigned int ICredential::getScID()
{
    return m_scId;
}

SECRET_TYPE ICredential::getType()
{
    return m_type;
}

SECRET_PURPOSE ICredential::getPurpose()
{
    return m_purpose;
}

CString ICredential::getName()
{
    return m_name;
}

CString ICredential::getExtentedName()
{
    return m_extendedName;
}

unsigned int ICredential::getUnblockCredential()
{
    return m_unblockCredential;
}

unsigned int ICredential::getChangeCredential()
{
    return m_changeCredential;
}

void ICredential::setUnblockCredential(unsigned int id)
{
    m_unblockCredential = id;
}

void ICredential::setChangeCredential(unsigned int id)
{
    m_changeCredential = id;
}

PIN_INFO ICredential::getInfo()
{
    PIN_INFO info;
    info.dwVersion = PIN_INFO_CURRENT_VERSION;
    info.PinType = m_type;
    info.PinPurpose = m_purpose;
    info.dwChangePermission = permissionOf(m_changeCredential);
    info.dwUnblockPermission = permissionOf(m_unblockCredential);
    info.PinCachePolicy.dwVersion = PIN_CACHE_POLICY_CURRENT_VERSION;
    info.PinCachePolicy.PinCachePolicyType = PinCacheNormal;
    // The extra policy value serves timed caching, so it is 0 with PinCacheNormal.
    info.PinCachePolicy.dwPinCachePolicyInfo = 0;
    info.dwFlags = m_flags;
    return info;
}
