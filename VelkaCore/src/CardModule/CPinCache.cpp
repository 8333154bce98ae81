/*
 * Keeps one heap-allocated PIN object per name in an ordered map that owns them. Lookup, removal
 * and enumeration share a single cursor, so a getPIN or findObject call in the middle of an
 * enumeration moves it.
 */
#include "CardModule/CPinCache.h"

#include "CardModule/CPinObject.h"

CPinCache::CPinCache() : m_cursor(m_entries.end()) {}

CPinCache::~CPinCache()
{
    removeAllObject();
}

void CPinCache::add(CString name, unsigned char* bytes, unsigned int length)
{
    if (name.GetLength() == 0)
        return;
    // Frees the object already held under this name; the assignment below would overwrite its
    // pointer and leak it.
    remove(name);
    if (bytes == nullptr || length == 0)
        return;
    CPinObject* object = new CPinObject(name);
    object->setValue(bytes, length);
    m_entries[name] = object;
}

CPinObject* CPinCache::getPIN(CString name)
{
    m_cursor = m_entries.find(name);
    return m_cursor != m_entries.end() ? m_cursor->second : nullptr;
}

void* CPinCache::findObject(CString name)
{
    return getPIN(name);
}

void CPinCache::remove(CString name)
{
    Entries::iterator found = m_entries.find(name);
    if (found == m_entries.end())
        return;
    // Erasing invalidates an iterator on this entry. With the cursor parked at the end,
    // getNextObject returns null until an enumeration restarts.
    if (m_cursor == found)
        m_cursor = m_entries.end();
    delete found->second;
    m_entries.erase(found);
}

short CPinCache::removeAllObject()
{
    const bool any = !m_entries.empty();
    for (Entries::value_type& entry : m_entries)
        delete entry.second;
    m_entries.clear();
    m_cursor = m_entries.end();
    return any ? 1 : 0;
}

CPinObject* CPinCache::getAllObject()
{
    m_cursor = m_entries.begin();
    return m_cursor != m_entries.end() ? m_cursor->second : nullptr;
}

CPinObject* CPinCache::getNextObject()
{
    // An end iterator must not be incremented.
    if (m_cursor == m_entries.end())
        return nullptr;
    ++m_cursor;
    return m_cursor != m_entries.end() ? m_cursor->second : nullptr;
}
