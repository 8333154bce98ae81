#include "CContextManager.h"

CContextManager* CContextManager::s_pInstance = nullptr;

CContextManager::CContextManager(void* slotEvent, CCryptokiMutex* engineLock)
    : m_hSlotEvent(slotEvent), m_pEngineLock(engineLock)
{
}

CContextManager::~CContextManager() {}

CContextManager* CContextManager::getInstance(void* slotEvent, CCryptokiMutex* engineLock)
{
    if (s_pInstance == nullptr)
        s_pInstance = new CContextManager(slotEvent, engineLock);
    return s_pInstance;
}

void CContextManager::releaseInstance()
{
    delete s_pInstance;
    s_pInstance = nullptr;
}

unsigned int CContextManager::initialize()
{
    return 0;
}

void CContextManager::finalize(bool internalCall) {}
