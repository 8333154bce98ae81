#ifndef VELKA_TEST_CREADERMODULESTANDIN_H
#define VELKA_TEST_CREADERMODULESTANDIN_H

#include <dlfcn.h>

#include "CardModuleTypes.h"

// The PIN-entry reader-module stand-in, loaded from its path, and the entry
// record a card module takes; VELKA_READER_SCRIPT says what the "person at
// the pad" does.
class CReaderModuleStandIn
{
public:
    explicit CReaderModuleStandIn(const char* path) : m_library(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (m_library == nullptr)
            return;
        m_methods.authenticatePIN =
            reinterpret_cast<PFN_AUTHENTICATE_PIN>(dlsym(m_library, "authenticatePIN"));
        m_methods.changePIN = reinterpret_cast<PFN_CHANGE_PIN>(dlsym(m_library, "changePIN"));
        m_methods.unblockPIN = reinterpret_cast<PFN_UNBLOCK_PIN>(dlsym(m_library, "unblockPIN"));
    }
    ~CReaderModuleStandIn()
    {
        if (m_library != nullptr)
            dlclose(m_library);
    }
    CReaderModuleStandIn(const CReaderModuleStandIn&) = delete;
    CReaderModuleStandIn& operator=(const CReaderModuleStandIn&) = delete;

    bool isLoaded() const { return m_library != nullptr; }
    _SPECIFICREADERMETHOD* getMethods() { return &m_methods; }

private:
    void* m_library;
    _SPECIFICREADERMETHOD m_methods{nullptr, nullptr, nullptr};
};

#endif
