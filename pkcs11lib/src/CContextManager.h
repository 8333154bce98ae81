#ifndef VELKA_CCONTEXTMANAGER_H
#define VELKA_CCONTEXTMANAGER_H

class CCryptokiMutex;

// Owner of the reader table, the token manager and the card-event watcher
// for one initialisation of the engine. Until readers are managed the table
// stays empty.
class CContextManager
{
public:
    // The instance of this initialisation, made on first request.
    static CContextManager* getInstance(void* slotEvent, CCryptokiMutex* engineLock);
    // Deletes the instance; the next getInstance makes a new one.
    static void releaseInstance();

    virtual ~CContextManager();

    // 0, or the status that kept the readers from being listed.
    virtual unsigned int initialize();
    virtual void finalize(bool internalCall);

protected:
    CContextManager(void* slotEvent, CCryptokiMutex* engineLock);

    void* m_hSlotEvent;
    CCryptokiMutex* m_pEngineLock;

private:
    CContextManager(const CContextManager&) = delete;
    CContextManager& operator=(const CContextManager&) = delete;

    static CContextManager* s_pInstance;
};

#endif
