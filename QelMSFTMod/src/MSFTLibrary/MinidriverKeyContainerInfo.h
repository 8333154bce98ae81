#ifndef VELKA_MINIDRIVERKEYCONTAINERINFO_H
#define VELKA_MINIDRIVERKEYCONTAINERINFO_H

#include "Toolbox/CBuffer.h"

#include <cstdint>
#include <map>

// The card's "mkci" record in memory: which key specification each used
// container index holds. The record is a 2-byte big-endian length and then
// (index, specification) byte pairs in ascending index order.
class MinidriverKeyContainerInfo
{
public:
    // Container indexes the 42-byte file has room for.
    static constexpr unsigned int MAX_CONTAINERS = 20;
    static constexpr unsigned int NO_FREE_CONTAINER = 0xFFFFFFFF;

    // Fills the map from a record (first occurrence of an index wins).
    void encode(CBuffer& record);
    // The pair list without its length.
    CBuffer getBuffer() const;
    unsigned int find(unsigned int index) const;
    void construct(unsigned int index, unsigned int keySpec);
    void deleteIndex(unsigned int index);
    // The lowest index below MAX_CONTAINERS that holds no key;
    // NO_FREE_CONTAINER when every one does.
    unsigned int getFreeContainer() const;
    std::map<uint32_t, uint32_t> getMap() const { return m_map; }
    void clearMap() { m_map.clear(); }
    std::size_t size() const { return m_map.size(); }

private:
    std::map<uint32_t, uint32_t> m_map;
};

#endif
