/*
 * Supplies card objects and keys whose end of life and removal a test can observe. The constructor
 * clears a flag owned by the test and the destructor sets it, so the test can tell who deleted an
 * object and when. Removal is separate: the keys count the calls and answer a scripted status, but
 * stay alive. The flag must outlive the object, because the destructor writes through the pointer.
 */
#ifndef VELKA_TEST_VIEWTESTOBJECTS_H
#define VELKA_TEST_VIEWTESTOBJECTS_H

#include <string>
#include <vector>

#include "Toolbox/CBuffer.h"
#include "objects/CFakeCardObject.h"
#include "objects/CFakePrivateKey.h"
#include "objects/CFakePublicKey.h"

// Objects of the view tests that tell when they are deleted.
class TrackedObject : public CFakeCardObject
{
public:
    // Without a flag pointer the object isn't tracked; token false makes it a session object.
    TrackedObject(unsigned int efid, bool* deleted = nullptr, bool token = true) : m_deleted(deleted)
    {
        setEFID(efid);
        setToken(token ? 1 : 0);
        if (m_deleted != nullptr)
            *m_deleted = false;
    }
    ~TrackedObject() override
    {
        if (m_deleted != nullptr)
            *m_deleted = true;
    }

private:
    bool* m_deleted;
};

// Keys with an EFID, an optional CKA_ID, a scripted removal status and a
// deletion flag.
class TestPrivateKey : public CFakePrivateKey
{
public:
    explicit TestPrivateKey(unsigned int efid = 0, bool* deleted = nullptr, unsigned int removeStatus = 0)
        : m_deleted(deleted), m_removeStatus(removeStatus)
    {
        setEFID(efid);
        setToken(1);
        setRead(1);
        if (m_deleted != nullptr)
            *m_deleted = false;
    }
    ~TestPrivateKey() override
    {
        if (m_deleted != nullptr)
            *m_deleted = true;
    }
    // Counts before it throws, so an attempt that ends in the exception shows up in removals as
    // well.
    unsigned int removeObject() override
    {
        ++removals;
        // The thrown type is std::string, which a handler for std::exception doesn't catch.
        if (throwOnRemove)
            throw std::string("card gone");
        return m_removeStatus;
    }
    int removals = 0;
    bool throwOnRemove = false;

private:
    bool* m_deleted;
    unsigned int m_removeStatus;
};

class TestPublicKey : public CFakePublicKey
{
public:
    explicit TestPublicKey(unsigned int efid = 0, bool* deleted = nullptr, unsigned int removeStatus = 0)
        : m_deleted(deleted), m_removeStatus(removeStatus)
    {
        setEFID(efid);
        setToken(1);
        setRead(1);
        if (m_deleted != nullptr)
            *m_deleted = false;
    }
    ~TestPublicKey() override
    {
        if (m_deleted != nullptr)
            *m_deleted = true;
    }
    // Returns the scripted status in each case; unlike the private key it has no throwing mode.
    unsigned int removeObject() override
    {
        ++removals;
        return m_removeStatus;
    }
    int removals = 0;

private:
    bool* m_deleted;
    unsigned int m_removeStatus;
};

inline CBuffer bytes(const std::vector<unsigned char>& value)
{
    return CBuffer(value.data(), static_cast<int>(value.size()));
}

// The opposite of bytes, so that results can be compared as vectors.
inline std::vector<unsigned char> bytesOf(const CBuffer& buffer)
{
    return std::vector<unsigned char>(buffer.GetLPBYTE(), buffer.GetLPBYTE() + buffer.GetLength());
}

#endif
