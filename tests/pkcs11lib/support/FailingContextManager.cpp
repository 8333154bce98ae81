// Stands in for the engine's context manager in a test build of the image:
// the reader service is unreachable.
#include <PCSC/pcsclite.h>

#include "CContextManager.h"

CContextManager* CContextManager::_pManager = nullptr;

CContextManager::CContextManager(CSlotEventQueue* slotEvents, CCryptokiMutex* engineLock)
    : m_pDeviceManager(nullptr), m_pTokenManager(nullptr), m_pNotifier(nullptr), m_pSlotEvents(slotEvents),
      m_pEngineLock(engineLock)
{
}

CContextManager::~CContextManager()
{
    // Checking against the registered pointer keeps the destruction of any other instance from
    // clearing it. When finalize deletes the registered one, the reset lets the next getInstance
    // build a fresh object.
    if (_pManager == this)
        _pManager = nullptr;
}

CContextManager* CContextManager::getInstance(CSlotEventQueue* slotEvents, CCryptokiMutex* engineLock)
{
    // The arguments matter just on the call that creates the instance; later calls return the
    // existing one and ignore what they are given.
    if (_pManager == nullptr)
        _pManager = new CContextManager(slotEvents, engineLock);
    return _pManager;
}

void CContextManager::releaseInstance()
{
    delete _pManager;
    _pManager = nullptr;
}

void CContextManager::callback(__READER_STATE, const char*, const char*, unsigned short) {}

unsigned int CContextManager::initialize()
{
    return static_cast<unsigned int>(SCARD_E_NO_SERVICE);
}

unsigned int CContextManager::finalize(bool)
{
    // The instance must come from new, and the caller may not touch it after this call.
    delete this;
    return 0;
}

CPCSCDeviceManager* CContextManager::getDeviceManager()
{
    return nullptr;
}

CTokenManager* CContextManager::getTokenManager()
{
    return nullptr;
}
