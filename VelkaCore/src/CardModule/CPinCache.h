#ifndef VELKA_CPINCACHE_H
#define VELKA_CPINCACHE_H

#include <map>

#include "Toolbox/CString.h"

class CPinObject;

// The PINs a module was given during the life of the process, by name, so
// that it can present them again (after a card reset, say). Entered only
// from the module, under the engine's lock.
class CPinCache
{
public:
    CPinCache();
    virtual ~CPinCache();

    // Stores a copy under the name and wipes the caller's bytes. No bytes or
    // a length of 0 forgets the name instead; an empty name changes nothing.
    void add(CString name, unsigned char* bytes, unsigned int length);
    // Leaves the cursor on the entry found.
    CPinObject* getPIN(CString name);
    // A handle on the entry, null when the name is not cached.
    void* findObject(CString name);
    void remove(CString name);
    // 1 when something was removed, 0 for an empty cache.
    short removeAllObject();
    // Enumeration in the order of the names.
    CPinObject* getAllObject();
    CPinObject* getNextObject();

private:
    CPinCache(const CPinCache&) = delete;
    CPinCache& operator=(const CPinCache&) = delete;

    struct NameOrder
    {
        bool operator()(const CString& left, const CString& right) const { return left.Compare(right) < 0; }
    };
    typedef std::map<CString, CPinObject*, NameOrder> Entries;

    Entries m_entries;
    Entries::iterator m_cursor;
};

#endif
