/*
 * Turns the card's container record into an index-to-specification map and back, and answers slot
 * queries from that map. Edits change memory only; the caller fetches the pair list and puts its
 * length in front to form a record again.
 */
#include "MSFTLibrary/MinidriverKeyContainerInfo.h"

#include <vector>

// Merges into what the map already holds; clearMap has to come first if only the record's entries
// should remain.
void MinidriverKeyContainerInfo::encode(CBuffer& record)
{
    const unsigned char* bytes = record.GetLPBYTE();
    const std::size_t length = record.GetLength() > 0 ? static_cast<std::size_t>(record.GetLength()) : 0;
    if (length < 3)
        return;
    // For example, 00 04 00 01 02 02 lists 4 bytes and yields 0 -> 1 and 2 -> 2.
    const std::size_t listed = (static_cast<std::size_t>(bytes[0]) << 8) | bytes[1];
    // An odd length still names its last pair; only pairs inside the record count.
    for (std::size_t i = 0; i < listed && 3 + i < length; i += 2)
        m_map.emplace(bytes[2 + i], bytes[3 + i]);
}

CBuffer MinidriverKeyContainerInfo::getBuffer() const
{
    std::vector<unsigned char> list;
    list.reserve(2 * m_map.size());
    for (const auto& entry : m_map)
    {
        list.push_back(static_cast<unsigned char>(entry.first));
        list.push_back(static_cast<unsigned char>(entry.second));
    }
    return CBuffer(list.data(), static_cast<int>(list.size()));
}

unsigned int MinidriverKeyContainerInfo::find(unsigned int index) const
{
    const auto it = m_map.find(index);
    // 0 doubles as "no key", so getFreeContainer also treats an index stored with specification 0
    // as free.
    return it == m_map.end() ? 0 : it->second;
}

void MinidriverKeyContainerInfo::construct(unsigned int index, unsigned int keySpec)
{
    m_map[index] = keySpec;
}

void MinidriverKeyContainerInfo::deleteIndex(unsigned int index)
{
    m_map.erase(index);
}

unsigned int MinidriverKeyContainerInfo::getFreeContainer() const
{
    for (unsigned int index = 0; index < MAX_CONTAINERS; ++index)
    {
        if (find(index) == 0)
            return index;
    }
    return NO_FREE_CONTAINER;
}
