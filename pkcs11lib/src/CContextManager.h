#ifndef VELKA_CCONTEXTMANAGER_H
#define VELKA_CCONTEXTMANAGER_H

#include "Reader/ISmartCardConnectionNotifierRef.h"

class CCryptokiMutex;
class CPCSCDeviceManager;
class CSlotEventQueue;
class CSmartCardConnectionNotifier;
class CTokenManager;

// Owner of the reader table, the token manager and the card-event watcher
// for one initialisation of the engine, and receiver of the watcher's
// reports: a card event becomes a slot event, a removal drops the reader's
// tokens.
class CContextManager : public ISmartCardConnectionNotifierRef
{
public:
    // How long initialize waits for the watcher's first look at the
    // readers, so that a card inserted once C_Initialize returned is an event.
    static const unsigned int kInitialPassMilliseconds = 3000;

    // The instance of this initialisation, made on first request; later
    // arguments are ignored.
    static CContextManager* getInstance(CSlotEventQueue* slotEvents, CCryptokiMutex* engineLock);
    // Deletes the instance if finalize has not; the next getInstance makes a new one.
    static void releaseInstance();

    ~CContextManager() override;

    void callback(__READER_STATE state, const char* readerName, const char* text,
                  unsigned short value) override;
    // 0, or the status that kept the reader table from being made.
    virtual unsigned int initialize();
    // Stops the watcher, then deletes the table, the token manager and the
    // instance itself.
    virtual unsigned int finalize(bool internalCall);
    virtual CPCSCDeviceManager* getDeviceManager();
    virtual CTokenManager* getTokenManager();

protected:
    CContextManager(CSlotEventQueue* slotEvents, CCryptokiMutex* engineLock);

    CPCSCDeviceManager* m_pDeviceManager;
    CTokenManager* m_pTokenManager;
    CSmartCardConnectionNotifier* m_pNotifier;
    CSlotEventQueue* m_pSlotEvents;
    CCryptokiMutex* m_pEngineLock;

private:
    CContextManager(const CContextManager&) = delete;
    CContextManager& operator=(const CContextManager&) = delete;

    static CContextManager* _pManager;
};

#endif
