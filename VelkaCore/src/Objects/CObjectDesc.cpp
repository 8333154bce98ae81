/*
 * Default behaviour for descriptors: load, store and getUserConsent return 0 without doing any
 * work, and clone and copyObject pass on the pointer to the described object, so both descriptors
 * then refer to the same one.
 */
#include "Objects/CObjectDesc.h"

#include "Toolbox/CLogger.h"

CObjectDesc::CObjectDesc(CCryptoObject* object) : m_object(object) {}

CObjectDesc::~CObjectDesc() {}

unsigned int CObjectDesc::load()
{
    return 0;
}

unsigned int CObjectDesc::store()
{
    return 0;
}

CObjectDesc* CObjectDesc::clone()
{
    return new CObjectDesc(m_object);
}

void CObjectDesc::copyObject(CObjectDesc* source)
{
    if (source != nullptr)
        m_object = source->m_object;
}

// Leaves the buffer untouched and returns 1, unlike the other defaults, which return 0.
unsigned int CObjectDesc::GetP15Content(CBuffer&)
{
    CLogger::getInstance(__FILE__, __LINE__)->writeLogs(SEV_DEBUG, "GetP15Content MUST BE OVERRIDED");
    return 1;
}

unsigned int CObjectDesc::getUserConsent()
{
    return 0;
}

void CObjectDesc::setCryptoObject(CCryptoObject* object)
{
    m_object = object;
}
