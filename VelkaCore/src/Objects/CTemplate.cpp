/*
 * Keeps heap-allocated attributes in a map keyed by type; the destructor deletes them, so whatever
 * enters is cloned or newly built here. The typed setters wrap their value in a temporary
 * attribute and go through setAttribute, which updates an existing entry in place or clones a new
 * one. Walking a template moves its single cursor, so copying from a template also ends any walk
 * in progress on it.
 */
#include "Objects/CTemplate.h"

CTemplate::CTemplate()
{
    // Parked at end so that getNextAttribute answers null when no walk was started.
    m_cursor = m_attributes.end();
}

CTemplate::CTemplate(const CK_ATTRIBUTE* list, int count)
{
    m_cursor = m_attributes.end();
    setTemplate(list, count);
}

CTemplate::CTemplate(CTemplate& other)
{
    m_cursor = m_attributes.end();
    copyFrom(other);
}

CTemplate::CTemplate(CTemplate* other)
{
    m_cursor = m_attributes.end();
    if (other != nullptr)
        copyFrom(*other);
}

CTemplate::~CTemplate()
{
    for (auto& entry : m_attributes)
        delete entry.second;
}

void CTemplate::copyFrom(CTemplate& other)
{
    // Plain pointer assignment would leak an entry already there, so the map must be empty; only
    // the constructors call this.
    for (CAttribute* a = other.getFirstAttribute(); a != nullptr; a = other.getNextAttribute())
        m_attributes[a->getType()] = a->clone();
}

CAttribute* CTemplate::getFirstAttribute()
{
    m_cursor = m_attributes.begin();
    return m_cursor == m_attributes.end() ? nullptr : m_cursor->second;
}

CAttribute* CTemplate::getNextAttribute()
{
    // Incrementing an end iterator is undefined, so a finished walk keeps answering null.
    if (m_cursor == m_attributes.end())
        return nullptr;
    ++m_cursor;
    return m_cursor == m_attributes.end() ? nullptr : m_cursor->second;
}

CAttribute* CTemplate::getAttribute(unsigned int type)
{
    AttributeMap::iterator it = m_attributes.find(type);
    return it == m_attributes.end() ? nullptr : it->second;
}

bool CTemplate::isAttributePresent(unsigned int type) const
{
    return m_attributes.find(type) != m_attributes.end();
}

int CTemplate::getCount() const
{
    return static_cast<int>(m_attributes.size());
}

void CTemplate::setAttribute(const CAttribute& attribute)
{
    AttributeMap::iterator it = m_attributes.find(attribute.getType());
    if (it != m_attributes.end())
        it->second->copy(attribute);
    else
        m_attributes[attribute.getType()] = attribute.clone();
}

void CTemplate::setAttributes(CTemplate& other)
{
    if (&other == this)
        return;
    for (CAttribute* a = other.getFirstAttribute(); a != nullptr; a = other.getNextAttribute())
        setAttribute(*a);
}

// Types already stored win too, so this only adds missing ones, while setAttributes overwrites.
void CTemplate::setTemplate(const CK_ATTRIBUTE* list, int count)
{
    if (list == nullptr || count <= 0)
        return;
    for (int i = 0; i < count; ++i)
    {
        unsigned int type = static_cast<unsigned int>(list[i].type);
        // The first occurrence of a type wins.
        if (m_attributes.find(type) == m_attributes.end())
            m_attributes[type] = new CAttribute(list[i]);
    }
}

void CTemplate::setString(unsigned int type, const CString& text)
{
    setAttribute(CAttribute(type, text));
}

void CTemplate::setBuffer(unsigned int type, const CBuffer& buffer)
{
    setAttribute(CAttribute(type, buffer));
}

void CTemplate::setInteger(unsigned int type, unsigned long value)
{
    setAttribute(CAttribute(type, value, false));
}

void CTemplate::setDate(unsigned int type, _CRYPTO_DATE date)
{
    setAttribute(CAttribute(type, date));
}

void CTemplate::setBool(unsigned int type, short value)
{
    // Any non-zero value is passed on as 1, so 2 and -1 give the same attribute.
    setAttribute(CAttribute(type, static_cast<unsigned long>(value != 0), true));
}
