#ifndef VELKA_CURSOR_WALK_H
#define VELKA_CURSOR_WALK_H

#include <utility>

// The card view and its directories hand out what they own through a kept cursor, over lists of
// entries and over maps keyed by handle or index alike.
namespace CursorWalk
{

template <class T> T* entryOf(T* entry)
{
    return entry;
}

template <class K, class T> T* entryOf(const std::pair<const K, T*>& entry)
{
    return entry.second;
}

// The entry at `it`, or none past the end.
template <class C> auto entryAt(C& items, typename C::iterator it) -> decltype(entryOf(*it))
{
    return it == items.end() ? nullptr : entryOf(*it);
}

template <class C> auto walkFirst(C& items, typename C::iterator& cursor) -> decltype(entryOf(*cursor))
{
    cursor = items.begin();
    return entryAt(items, cursor);
}

// A cursor already past the end stays there.
template <class C> auto walkNext(C& items, typename C::iterator& cursor) -> decltype(entryOf(*cursor))
{
    if (cursor == items.end())
        return nullptr;
    ++cursor;
    return entryAt(items, cursor);
}

// Leaves the cursor on the first entry that matches, or past the end.
template <class C, class Match>
typename C::iterator walkTo(C& items, typename C::iterator& cursor, Match match)
{
    for (cursor = items.begin(); cursor != items.end(); ++cursor)
        if (match(entryOf(*cursor)))
            break;
    return cursor;
}

// Deletes the entry at `it`; a cursor standing on it goes past the end.
template <class C> void eraseEntry(C& items, typename C::iterator it, typename C::iterator& cursor)
{
    if (it == items.end())
        return;
    if (cursor == it)
        cursor = items.end();
    delete entryOf(*it);
    items.erase(it);
}

template <class C> void clearEntries(C& items, typename C::iterator& cursor)
{
    for (auto& entry : items)
        delete entryOf(entry);
    items.clear();
    cursor = items.end();
}

} // namespace CursorWalk

#endif
