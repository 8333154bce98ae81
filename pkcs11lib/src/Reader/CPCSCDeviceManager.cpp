/*
 * Fills the inherited reader table from the PC/SC service. getDevices empties the table, obtains a
 * context, fetches the names through listReaders and adds one CPCSCReader for each, then gives the
 * context back. That context serves the listing alone, as the readers get their own. When the
 * listing fails the context is kept, and the next call reuses it if it is still valid.
 */
#include "Reader/CPCSCDeviceManager.h"

#include <stdlib.h>
#include <string.h>

#include "Reader/CPCSCReader.h"
#include "Reader/CPcscApi.h"
#include "Toolbox/CLogger.h"

CPCSCDeviceManager::CPCSCDeviceManager() : m_hContext(0) {}

CPCSCDeviceManager::~CPCSCDeviceManager()
{
    // Runs before the base destructor releases the readers, which do not depend on this context.
    releaseSmartcardContext();
}

unsigned int CPCSCDeviceManager::initalizeSmartcardContext()
{
    const CPcscApi& api = CPcscApi::get();
    // A held context can die with the service, so it is checked before reuse and replaced when it
    // no longer holds.
    if (m_hContext != 0 && api.IsValidContext(m_hContext) == SCARD_S_SUCCESS)
        return 0;
    if (m_hContext != 0)
        api.ReleaseContext(m_hContext);
    m_hContext = 0;
    const LONG rv = api.EstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_hContext);
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "CPCSCDeviceManager SCardEstablishContext (%04X)", CPcscApi::code(rv));
    if (rv != SCARD_S_SUCCESS)
        m_hContext = 0;
    return CPcscApi::code(rv);
}

unsigned int CPCSCDeviceManager::releaseSmartcardContext()
{
    if (m_hContext == 0)
        return 0;
    const LONG rv = CPcscApi::get().ReleaseContext(m_hContext);
    m_hContext = 0;
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "CPCSCDeviceManager SCardReleaseContext (%04X)", CPcscApi::code(rv));
    return CPcscApi::code(rv);
}

// On success the caller owns names and must free() it; it may be null when the service reports a
// length of 0. On failure names is null and length 0.
unsigned int CPCSCDeviceManager::listReaders(SCARDCONTEXT context, char*& names, DWORD& length)
{
    const CPcscApi& api = CPcscApi::get();
    names = nullptr;
    length = 0;
    LONG rv = SCARD_E_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < kMaxListTries && rv == SCARD_E_INSUFFICIENT_BUFFER; ++attempt)
    {
        free(names);
        names = nullptr;
        length = 0;
        rv = api.ListReaders(context, nullptr, nullptr, &length);
        if (rv != SCARD_S_SUCCESS)
            break;
        if (length == 0)
            break;
        // The extra zero byte ends the list even if the service leaves out its final null.
        names = static_cast<char*>(calloc(length + 1, 1));
        if (names == nullptr)
            return static_cast<unsigned int>(SCARD_E_NO_MEMORY);
        // A reader plugged in since the size query makes this buffer too small; the loop then
        // frees it and asks for the size again.
        rv = api.ListReaders(context, nullptr, names, &length);
    }
    if (rv != SCARD_S_SUCCESS)
    {
        free(names);
        names = nullptr;
        length = 0;
    }
    return CPcscApi::code(rv);
}

unsigned int CPCSCDeviceManager::getDevices()
{
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "CPCSCDeviceManager::getDevices");
    removeAll();
    initalizeSmartcardContext();
    char* names = nullptr;
    DWORD length = 0;
    unsigned int status = listReaders(m_hContext, names, length);
    // No reader at all is one answer, whichever code the service chose.
    if (status == CPcscApi::code(SCARD_E_NO_READERS_AVAILABLE) ||
        (status == 0 && (names == nullptr || names[0] == '\0')))
        status = CPcscApi::code(SCARD_E_READER_UNAVAILABLE);
    if (status != 0)
    {
        free(names);
        return status;
    }
    removeAll();
    // Names lie end to end and an empty one closes the list. For "A\0BC\0\0" the walk stops at
    // offsets 0 and 2, then ends at the empty name at 5.
    for (const char* name = names; name < names + length && *name != '\0'; name += strlen(name) + 1)
    {
        IReader* reader = getNewDeviceInstance(name);
        if (reader != nullptr)
            addDevice(reader);
    }
    free(names);
    releaseSmartcardContext();
    return 0;
}

IReader* CPCSCDeviceManager::getNewDeviceInstance(CString name)
{
    CPCSCReader* reader = new CPCSCReader();
    reader->setName(name);
    return reader;
}
