/*
 * Keeps the list of open sessions behind one critical section and answers questions about it per
 * token. addSession() creates a session under a free id, and that id then finds it in getSession()
 * and removeSession(). getAllSession() and getNextSession() walk the list through the shared
 * m_cursor, so the whole table has one walk at a time, and a caller that needs an unbroken walk
 * holds lock() around it. Removing by token also logs the token out once its sessions are dealt
 * with.
 */
#include "CSessionManager.h"

#include <string.h>

#include "CSession.h"
#include "CToken.h"
#include "IReader.h"
#include "Toolbox/PcscStatus.h"

namespace
{

// Holds the table lock for a scope.
class CTableLock
{
public:
    // A critical section may be entered again by the thread that holds it, so methods using this
    // guard also work for a caller that already took lock().
    explicit CTableLock(CSessionManager& table) : m_table(table) { m_table.lock(); }
    ~CTableLock() { m_table.unlock(); }
    CTableLock(const CTableLock&) = delete;
    CTableLock& operator=(const CTableLock&) = delete;

private:
    CSessionManager& m_table;
};

bool isReadWrite(CSession* session)
{
    // A session with flags of 0 counts as neither read-write here nor read-only in
    // isSessionReadOnlyExist(), though countSession() includes it.
    return session->getFlags() != 0 && !session->isReadOnly();
}

} // namespace

CSessionManager::CSessionManager()
{
    InitializeCriticalSection(&m_lock);
    // With the cursor at the end, getNextSession() returns null until getAllSession() starts a
    // walk.
    m_cursor = m_sessions.end();
}

CSessionManager::~CSessionManager()
{
    {
        // The inner scope makes the guard leave the critical section before it is deleted.
        CTableLock guard(*this);
        for (CSession* session : m_sessions)
            delete session;
        m_sessions.clear();
        m_cursor = m_sessions.end();
    }
    DeleteCriticalSection(&m_lock);
}

void CSessionManager::lock()
{
    EnterCriticalSection(&m_lock);
}

void CSessionManager::unlock()
{
    LeaveCriticalSection(&m_lock);
}

bool CSessionManager::isSameToken(CToken* left, CToken* right)
{
    if (left == nullptr || right == nullptr)
        return false;
    // One and the same token matches without a look at the name, but it still needs a reader.
    if (left == right)
        return left->getReader() != nullptr;
    IReader* a = left->getReader();
    IReader* b = right->getReader();
    if (a == nullptr || b == nullptr || a->getName() == nullptr || b->getName() == nullptr)
        return false;
    return strcmp(a->getName(), b->getName()) == 0;
}

unsigned int CSessionManager::addSession(unsigned long flags, CK_NOTIFY notify, void* application,
                                         CToken* token, bool allObjectsVisible)
{
    CTableLock guard(*this);
    // Ids are tried upward from 1 with a scan of the list for each: with 1, 2 and 4 in use, 3 is
    // given. The id of a removed session can thus come back for a new one.
    unsigned int id = 1;
    for (;;)
    {
        bool used = false;
        for (CSession* session : m_sessions)
        {
            if (session->getSessionID() == id)
            {
                used = true;
                break;
            }
        }
        if (!used)
            break;
        ++id;
    }
    CSession* session = new CSession(flags, notify, application, token, this, allObjectsVisible);
    session->setSessionID(id);
    m_sessions.push_back(session);
    return id;
}

unsigned int CSessionManager::removeSession(unsigned int id)
{
    CTableLock guard(*this);
    for (List::iterator it = m_sessions.begin(); it != m_sessions.end(); ++it)
    {
        if ((*it)->getSessionID() != id)
            continue;
        CSession* session = *it;
        // Erasing a list node invalidates iterators to that node alone, so the cursor has to step
        // off it first.
        if (m_cursor == it)
            ++m_cursor;
        m_sessions.erase(it);
        delete session;
        return 0;
    }
    return SCARD_E_INVALID_HANDLE;
}

CSession* CSessionManager::getSession(unsigned int id)
{
    CTableLock guard(*this);
    for (CSession* session : m_sessions)
        if (session->getSessionID() == id)
            return session;
    return nullptr;
}

CSession* CSessionManager::getAllSession()
{
    CTableLock guard(*this);
    m_cursor = m_sessions.begin();
    return m_cursor == m_sessions.end() ? nullptr : *m_cursor;
}

CSession* CSessionManager::getNextSession()
{
    CTableLock guard(*this);
    if (m_cursor == m_sessions.end())
        return nullptr;
    ++m_cursor;
    return m_cursor == m_sessions.end() ? nullptr : *m_cursor;
}

void CSessionManager::removeAllSession()
{
    CTableLock guard(*this);
    for (CSession* session : m_sessions)
        delete session;
    m_sessions.clear();
    m_cursor = m_sessions.end();
}

void CSessionManager::removeAllSession(CToken* token)
{
    if (token == nullptr)
        return;
    // The sessions hold references; this one keeps the token for the logout.
    token->AddRef();
    {
        CTableLock guard(*this);
        for (List::iterator it = m_sessions.begin(); it != m_sessions.end();)
        {
            if (!isSameToken((*it)->getToken(), token))
            {
                ++it;
                continue;
            }
            CSession* session = *it;
            if (m_cursor == it)
                ++m_cursor;
            it = m_sessions.erase(it);
            delete session;
        }
    }
    // The logout runs after the guard's scope has ended, and also when no session matched.
    token->logout();
    token->Release();
}

void CSessionManager::removeTokenFromSession(CToken* token)
{
    if (token == nullptr)
        return;
    token->AddRef();
    {
        CTableLock guard(*this);
        // The sessions stay in the table under their ids; with a null token isSameToken() no
        // longer matches them, so the counts per token leave them out.
        for (CSession* session : m_sessions)
            if (isSameToken(session->getToken(), token))
                session->setToken(nullptr);
    }
    token->logout();
    token->Release();
}

bool CSessionManager::isSessionExist(CToken* token)
{
    return countSession(token) != 0;
}

bool CSessionManager::isSessionReadOnlyExist(CToken* token)
{
    CTableLock guard(*this);
    for (CSession* session : m_sessions)
        if (isSameToken(session->getToken(), token) && session->getFlags() != 0 && session->isReadOnly())
            return true;
    return false;
}

unsigned int CSessionManager::countSession(CToken* token)
{
    CTableLock guard(*this);
    unsigned int count = 0;
    for (CSession* session : m_sessions)
        if (isSameToken(session->getToken(), token))
            ++count;
    return count;
}

unsigned int CSessionManager::countSessionRW(CToken* token)
{
    CTableLock guard(*this);
    unsigned int count = 0;
    for (CSession* session : m_sessions)
        if (isSameToken(session->getToken(), token) && isReadWrite(session))
            ++count;
    return count;
}
