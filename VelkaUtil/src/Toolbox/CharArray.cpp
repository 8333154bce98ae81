/*
 * Wipes the current bytes before an assignment, clear, resize or destruction can release them.
 * Each path goes through wipe, except resize, which must carry bytes over and so uses a temporary
 * copy.
 */
#include "Toolbox/CharArray.h"

#include <cstring>
#include <utility>

#include "Toolbox/CUtils.h"

CharArray& CharArray::operator=(const CharArray& other)
{
    if (this != &other)
    {
        wipe();
        std::vector<unsigned char>::operator=(other);
    }
    return *this;
}

CharArray& CharArray::operator=(CharArray&& other)
{
    if (this != &other)
    {
        wipe();
        std::vector<unsigned char>::operator=(std::move(other));
    }
    return *this;
}

CharArray::~CharArray()
{
    wipe();
}

void CharArray::clear()
{
    wipe();
    std::vector<unsigned char>::clear();
}

void CharArray::resize(unsigned long count)
{
    if (empty())
    {
        std::vector<unsigned char>::resize(count);
        return;
    }
    // A plain resize may move the bytes and free the old storage unwiped.
    const size_t oldSize = size();
    // Growing from 5 to 8 keeps 5 bytes, shrinking to 3 keeps 3.
    const size_t kept = count < oldSize ? count : oldSize;
    unsigned char* aside = new unsigned char[oldSize];
    memcpy(aside, data(), oldSize);
    // Clears the whole old range, including a tail cut off by shrinking, which wipe could no
    // longer reach through size().
    CUtils::SecureZeroMemory(data(), oldSize);
    std::vector<unsigned char>::resize(count);
    // Skipped for a count of zero, when data() may be null.
    if (kept > 0)
        memcpy(data(), aside, kept);
    CUtils::SecureZeroMemory(aside, oldSize);
    delete[] aside;
}

void CharArray::wipe()
{
    if (!empty())
        CUtils::SecureZeroMemory(data(), size());
}
