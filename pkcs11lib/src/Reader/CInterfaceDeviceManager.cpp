/*
 * Keeps the table of readers, an ordered map from slot index to reader, and answers lookups by
 * index, by name or by inserted card. Adding a reader gives it the next index, and emptying the
 * table releases the readers and restarts the numbering. getFirstDevice and getNextDevice share
 * one cursor, so two walks cannot overlap. The other methods do not take m_lock themselves; a
 * caller that needs exclusion brackets its calls with lock and unlock.
 */
#include "Reader/CInterfaceDeviceManager.h"

#include <stdlib.h>
#include <string.h>

#include "IReader.h"
#include "Toolbox/CVelkaSettings.h"

CInterfaceDeviceManager::CInterfaceDeviceManager() : m_nextIndex(0), m_firstIndex(readFirstIndex())
{
    InitializeCriticalSection(&m_lock);
    memset(&m_lastEvent, 0, sizeof(m_lastEvent));
    // Members are initialised in declaration order, m_nextIndex before m_firstIndex, so this copy
    // has to wait for the constructor body.
    m_nextIndex = m_firstIndex;
    m_cursor = m_table.end();
}

CInterfaceDeviceManager::~CInterfaceDeviceManager()
{
    // Called from a destructor, this runs this class's removeAll even if a derived class overrides
    // it.
    removeAll();
    DeleteCriticalSection(&m_lock);
}

unsigned int CInterfaceDeviceManager::readFirstIndex()
{
    CString text = VelkaSettings.getValue(VelkaKeys::Pkcs11FirstSlotIndex);
    // atoi reads leading digits and gives 0 without any: "3abc" yields 3, an empty text 0.
    const int value = atoi(text);
    // A negative index would wrap into slot ids no application can name.
    return value > 0 ? static_cast<unsigned int>(value) : 0;
}

void CInterfaceDeviceManager::lock()
{
    EnterCriticalSection(&m_lock);
}

void CInterfaceDeviceManager::unlock()
{
    LeaveCriticalSection(&m_lock);
}

unsigned int CInterfaceDeviceManager::initialize()
{
    return 0;
}

void CInterfaceDeviceManager::removeAll()
{
    if (m_table.empty())
        return;
    // Readers added after a refill get the same numbers again, starting at the first index.
    m_nextIndex = m_firstIndex;
    for (Table::iterator entry = m_table.begin(); entry != m_table.end(); ++entry)
    {
        if (entry->second != nullptr)
            entry->second->Release();
    }
    m_table.clear();
    // clear() invalidates the cursor, so it must be set again before getNextDevice compares it.
    m_cursor = m_table.end();
}

// Takes over the caller's reference: none is added here, yet removeAll releases one. The reader
// must not be null, since the walks below call it untested. With a first index of 4, readers get
// 4, 5, 6.
void CInterfaceDeviceManager::addDevice(IReader* reader)
{
    m_table[m_nextIndex] = reader;
    ++m_nextIndex;
}

unsigned int CInterfaceDeviceManager::getDevices()
{
    return 0;
}

unsigned int CInterfaceDeviceManager::countDevices(short withCard)
{
    if (!withCard)
        return static_cast<unsigned int>(m_table.size());
    unsigned int count = 0;
    for (Table::iterator entry = m_table.begin(); entry != m_table.end(); ++entry)
    {
        if (entry->second->isCardInserted())
            ++count;
    }
    return count;
}

IReader* CInterfaceDeviceManager::getFirstDevice()
{
    m_cursor = m_table.begin();
    return m_cursor != m_table.end() ? m_cursor->second : nullptr;
}

IReader* CInterfaceDeviceManager::getNextDevice()
{
    // Once at the end the cursor stays there, and null is returned until getFirstDevice restarts
    // the walk.
    if (m_table.empty() || m_cursor == m_table.end())
        return nullptr;
    ++m_cursor;
    return m_cursor != m_table.end() ? m_cursor->second : nullptr;
}

// The lowest index with a card wins. The pointer is lent without a new reference, so removeAll may
// end its life.
IReader* CInterfaceDeviceManager::getDefaultDevice()
{
    for (Table::iterator entry = m_table.begin(); entry != m_table.end(); ++entry)
    {
        if (entry->second->isCardInserted())
            return entry->second;
    }
    return nullptr;
}

IReader* CInterfaceDeviceManager::getDevice(int index)
{
    Table::iterator entry = m_table.find(static_cast<unsigned int>(index));
    return entry != m_table.end() ? entry->second : nullptr;
}

// The name must match exactly, case included; among equal names the lowest index is found.
IReader* CInterfaceDeviceManager::getDevice(CString name)
{
    for (Table::iterator entry = m_table.begin(); entry != m_table.end(); ++entry)
    {
        if (strcmp(entry->second->getName(), name) == 0)
            return entry->second;
    }
    return nullptr;
}

bool CInterfaceDeviceManager::isDevicePresent(CString name)
{
    return getDevice(name) != nullptr;
}

IReader* CInterfaceDeviceManager::getNewDeviceInstance(CString)
{
    return nullptr;
}

unsigned int CInterfaceDeviceManager::getDeviceIndex(IReader* reader)
{
    if (reader == nullptr)
        return kNoIndex;
    // Matches by name, not by pointer, so another object for the same reader finds the table's
    // index too.
    return getDeviceIndex(CString(reader->getName()));
}

unsigned int CInterfaceDeviceManager::getDeviceIndex(CString name)
{
    for (Table::iterator entry = m_table.begin(); entry != m_table.end(); ++entry)
    {
        if (strcmp(entry->second->getName(), name) == 0)
            return entry->first;
    }
    return kNoIndex;
}

void CInterfaceDeviceManager::setEvent(__READER_EVENT event)
{
    m_lastEvent = event;
}

void CInterfaceDeviceManager::getLastEvent(__READER_EVENT* event)
{
    if (event != nullptr)
        *event = m_lastEvent;
}
