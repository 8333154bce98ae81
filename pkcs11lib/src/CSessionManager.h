#ifndef VELKA_CSESSIONMANAGER_H
#define VELKA_CSESSIONMANAGER_H

#include <list>

#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/WinSystem.h"

class CSession;
class CToken;

// Every open session of the process, owned. Handles are the smallest free
// positive ids. Two tokens count as the same when both have a reader of the
// same name, so both virtual slots of a reader share their sessions here.
class CSessionManager
{
public:
    CSessionManager();
    virtual ~CSessionManager();

    virtual unsigned int addSession(unsigned long flags, CK_NOTIFY notify, void* application, CToken* token,
                                    bool allObjectsVisible);
    virtual unsigned int removeSession(unsigned int id);
    virtual CSession* getSession(unsigned int id);
    virtual CSession* getAllSession();
    virtual CSession* getNextSession();
    virtual void removeAllSession();
    virtual void removeAllSession(CToken* token);
    virtual void removeTokenFromSession(CToken* token);
    virtual bool isSessionExist(CToken* token);
    virtual bool isSessionReadOnlyExist(CToken* token);
    virtual unsigned int countSession(CToken* token);
    virtual unsigned int countSessionRW(CToken* token);

    void lock();
    void unlock();

    static bool isSameToken(CToken* left, CToken* right);

private:
    CSessionManager(const CSessionManager&) = delete;
    CSessionManager& operator=(const CSessionManager&) = delete;

    typedef std::list<CSession*> List;
    List m_sessions;
    List::iterator m_cursor;
    CRITICAL_SECTION m_lock;
};

#endif
