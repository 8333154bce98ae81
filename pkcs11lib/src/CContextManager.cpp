/*
 * Turns a watcher's reader reports into slot events and token removals, through one shared
 * instance per initialisation. getInstance makes it, and initialize builds the reader table before
 * it starts the watcher, which then drives callback to update the table and post to the slot event
 * queue. finalize stops the watcher and deletes the instance, so that a following releaseInstance
 * finds nothing left to do. The queue and the engine lock belong to the caller and must outlive
 * the watcher.
 */
#include "CContextManager.h"

#include <string.h>

#include "CCryptokiMutex.h"
#include "CSlotEventQueue.h"
#include "CTokenManager.h"
#include "Reader/CPCSCDeviceManager.h"
#include "Reader/CSmartCardConnectionNotifier.h"
#include "Toolbox/CLogger.h"

CContextManager* CContextManager::_pManager = nullptr;

namespace
{

// Clearing the record first leaves the name or text field empty when its pointer is null. Longer
// strings are cut at 254 characters.
__READER_EVENT makeEvent(const char* readerName, const char* text, __READER_STATE state, unsigned int slot)
{
    __READER_EVENT event;
    memset(&event, 0, sizeof(event));
    if (readerName != nullptr)
        strncpy(event.szReaderName, readerName, 254);
    if (text != nullptr)
        strncpy(event.szText, text, 254);
    event.dwState = state;
    event.dwSlotIndex = slot;
    return event;
}

} // namespace

CContextManager::CContextManager(CSlotEventQueue* slotEvents, CCryptokiMutex* engineLock)
    : m_pDeviceManager(nullptr), m_pTokenManager(new CTokenManager()), m_pNotifier(nullptr),
      m_pSlotEvents(slotEvents), m_pEngineLock(engineLock)
{
}

CContextManager::~CContextManager()
{
    // The watcher reports into the table: it goes first.
    delete m_pNotifier;
    delete m_pDeviceManager;
    delete m_pTokenManager;
    // finalize deletes the instance through this destructor, so the shared pointer has to be
    // cleared here, or releaseInstance would delete the object a second time.
    if (_pManager == this)
        _pManager = nullptr;
}

CContextManager* CContextManager::getInstance(CSlotEventQueue* slotEvents, CCryptokiMutex* engineLock)
{
    if (_pManager == nullptr)
        _pManager = new CContextManager(slotEvents, engineLock);
    return _pManager;
}

void CContextManager::releaseInstance()
{
    delete _pManager;
    _pManager = nullptr;
}

unsigned int CContextManager::initialize()
{
    // Each part is made only when missing. A table that fails to initialise is deleted and its
    // pointer cleared, and the call returns before any watcher is started, so a later call can try
    // again.
    if (m_pDeviceManager == nullptr)
    {
        m_pDeviceManager = new CPCSCDeviceManager();
        const unsigned int status = m_pDeviceManager->initialize();
        if (status != 0)
        {
            delete m_pDeviceManager;
            m_pDeviceManager = nullptr;
            return status;
        }
    }
    if (m_pTokenManager == nullptr)
        m_pTokenManager = new CTokenManager();
    if (m_pNotifier == nullptr)
        m_pNotifier = new CSmartCardConnectionNotifier(this);
    if (!m_pNotifier->isRunning())
        m_pNotifier->start();
    m_pNotifier->waitInitialPass(kInitialPassMilliseconds);
    return 0;
}

unsigned int CContextManager::finalize(bool internalCall)
{
    if (m_pNotifier != nullptr)
    {
        m_pNotifier->stop(internalCall);
        delete m_pNotifier;
        m_pNotifier = nullptr;
    }
    // Nothing of this object may be used after this line, not even through a pointer the caller
    // kept.
    delete this;
    return 0;
}

CPCSCDeviceManager* CContextManager::getDeviceManager()
{
    return m_pDeviceManager;
}

CTokenManager* CContextManager::getTokenManager()
{
    return m_pTokenManager;
}

void CContextManager::callback(__READER_STATE state, const char* readerName, const char* text, unsigned short)
{
    CLogger* logger = VELKA_LOGGER;
    if (m_pDeviceManager == nullptr)
        return;
    const char* shown = text != nullptr ? text : "";
    unsigned int slot = CInterfaceDeviceManager::kNoIndex;
    // An insertion calls getDevices before it looks up the slot, so that a reader new to the table
    // can be found. A removal looks up first, so that it is reported under the index held before
    // the table is refreshed.
    switch (state)
    {
    case READER_CARD_INSERTED:
        logger->writeLogs(SEV_INFO, "Smartcard inserted on reader %s %s\n", readerName, shown);
        m_pDeviceManager->lock();
        m_pDeviceManager->getDevices();
        slot = m_pDeviceManager->getDeviceIndex(CString(readerName));
        m_pDeviceManager->setEvent(makeEvent(readerName, text, state, slot));
        if (slot != CInterfaceDeviceManager::kNoIndex && m_pSlotEvents != nullptr)
            m_pSlotEvents->post(slot);
        m_pDeviceManager->unlock();
        break;
    case READER_CARD_REMOVED:
        logger->writeLogs(SEV_INFO, "Smartcard removed on reader %s %s\n", readerName, shown);
        m_pDeviceManager->lock();
        slot = m_pDeviceManager->getDeviceIndex(CString(readerName));
        m_pDeviceManager->setEvent(makeEvent(readerName, text, state, slot));
        m_pDeviceManager->getDevices();
        m_pDeviceManager->unlock();
        if (slot != CInterfaceDeviceManager::kNoIndex && m_pSlotEvents != nullptr)
            m_pSlotEvents->post(slot);
        // Never with the table's lock held: engine calls take it under
        // the engine lock.
        if (m_pEngineLock != nullptr)
        {
            CCryptokiLock guard(*m_pEngineLock);
            m_pTokenManager->remove(CString(readerName), true);
        }
        else
        {
            m_pTokenManager->remove(CString(readerName), true);
        }
        break;
    // Drops the tokens of every reader at once and posts no slot event.
    case READER_WATCHER_FINISHED:
        m_pDeviceManager->lock();
        logger->writeLogs(SEV_INFO, "Thread Finished\n");
        m_pTokenManager->removeAll();
        m_pDeviceManager->unlock();
        break;
    }
}
