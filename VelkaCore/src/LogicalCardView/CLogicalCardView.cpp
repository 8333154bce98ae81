#include "CLogicalCardView.h"

#include "CCryptoObject.h"

CLogicalCardView::CLogicalCardView() : m_nextHandle(1)
{
    m_objectCursor = m_objects.end();
}

CLogicalCardView::~CLogicalCardView()
{
    removeAllObject();
}

void CLogicalCardView::addObject(CCryptoObject* object)
{
    if (object == nullptr)
        return;
    unsigned int handle = m_nextHandle++;
    m_objects[handle] = object;
    object->setObjectIndex(handle);
}

CCryptoObject* CLogicalCardView::getObject(unsigned int handle)
{
    m_objectCursor = m_objects.find(handle);
    return m_objectCursor == m_objects.end() ? nullptr : m_objectCursor->second;
}

void CLogicalCardView::removeObject(CCryptoObject* object)
{
    if (m_objects.empty())
        return;
    for (ObjectMap::iterator it = m_objects.begin(); it != m_objects.end(); ++it)
    {
        if (it->second == object)
        {
            if (m_objectCursor == it)
                m_objectCursor = m_objects.end();
            m_objects.erase(it);
            break;
        }
    }
    delete object;
}

void CLogicalCardView::removeAllObject()
{
    for (auto& entry : m_objects)
        delete entry.second;
    m_objects.clear();
    m_objectCursor = m_objects.end();
}

void CLogicalCardView::removeAllSessionObject(unsigned int sessionId)
{
    for (ObjectMap::iterator it = m_objects.begin(); it != m_objects.end();)
    {
        CCryptoObject* object = it->second;
        if (!object->isToken() && object->getSessionID() == sessionId)
        {
            if (m_objectCursor == it)
                m_objectCursor = m_objects.end();
            it = m_objects.erase(it);
            delete object;
        }
        else
        {
            ++it;
        }
    }
}

void CLogicalCardView::updateObject(CCryptoObject* object)
{
    if (object == nullptr)
        return;
    CCryptoObject* stored = getObject(object->getObjectIndex());
    if (stored != nullptr && stored != object)
        stored->modifyAttributes(object->getAttributes());
}

bool CLogicalCardView::isObjectAlreadyPresent(CCryptoObject* candidate)
{
    if (candidate == nullptr)
        return false;
    CBuffer candidateId(0);
    CAttribute* id = candidate->getAttribute(CKA_ID);
    if (id != nullptr)
        id->asBuffer(candidateId);
    unsigned long candidateClass = candidate->getObjectClass();
    for (m_objectCursor = m_objects.begin(); m_objectCursor != m_objects.end(); ++m_objectCursor)
    {
        CCryptoObject* stored = m_objectCursor->second;
        if (!stored->isToken() || stored->getObjectClass() != candidateClass)
            continue;
        CAttribute* storedId = stored->getAttribute(CKA_ID);
        if (storedId == nullptr)
            continue;
        CBuffer storedBytes(0);
        storedId->asBuffer(storedBytes);
        if (storedBytes.Compare(candidateId) == 1)
            return true;
    }
    return false;
}

CCryptoObject* CLogicalCardView::getObjectByEFID(unsigned int efid)
{
    for (auto& entry : m_objects)
        if (entry.second->getEFID() == efid)
            return entry.second;
    return nullptr;
}

CCryptoObject* CLogicalCardView::getAllObject()
{
    m_objectCursor = m_objects.begin();
    return m_objectCursor == m_objects.end() ? nullptr : m_objectCursor->second;
}

CCryptoObject* CLogicalCardView::getNextObject()
{
    if (m_objectCursor == m_objects.end())
        return nullptr;
    ++m_objectCursor;
    return m_objectCursor == m_objects.end() ? nullptr : m_objectCursor->second;
}
