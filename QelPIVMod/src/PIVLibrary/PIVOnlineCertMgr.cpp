/*
 * Fetches certificates over HTTP in the background and keeps them by key reference.
 * retreiveOnLineCert starts the request, wait joins it, and initialize parses a response into the
 * map, whose entries the manager owns. getOnlineCerts compares an entry with the card's key before
 * handing it out, while findOnlineCerts and the two iterating methods return entries unchecked.
 * Lookup and iteration share one cursor, and the lock is recursive because locked methods call one
 * another.
 */
#include "PIVLibrary/PIVOnlineCertMgr.h"

#include <string>

#include "PIVLibrary/HttpCallBack.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/WinSystem.h"

namespace
{

const unsigned char TAG_OCTET_STRING = 0x04;
const unsigned char TAG_SEQUENCE = 0x30;

// One DER header at data[at]: its size and the value length; false when it
// is malformed or its value runs past the end.
bool readHeader(const unsigned char* data, size_t length, size_t at, size_t& header, size_t& value)
{
    size_t i = at + 1;
    // Low five bits all set announce further tag bytes, the last being the one without its top
    // bit.
    if ((data[at] & 0x1F) == 0x1F)
        while (i < length && (data[i++] & 0x80) != 0)
        {
        }
    if (i >= length)
        return false;
    const unsigned char first = data[i++];
    size_t count = 0;
    if (first < 0x80)
        value = first;
    else
    {
        count = first & 0x7F;
        // After tag 30, the bytes 82 01 F4 give count 2, value 500 and header 4. Count 0 would be
        // the indefinite form, which DER does not have.
        if (count == 0 || count > 4 || i + count > length)
            return false;
        value = 0;
        for (size_t k = 0; k < count; ++k)
            value = (value << 8) | data[i + k];
        i += count;
    }
    header = i - at;
    // Comparing with the remainder avoids a sum that could overflow.
    return value <= length - i;
}

// A number that is empty or longer than four bytes becomes 0 instead of being cut.
unsigned int bigEndian(const unsigned char* value, size_t length)
{
    if (length < 1 || length > 4)
        return 0;
    unsigned int number = 0;
    for (size_t k = 0; k < length; ++k)
        number = (number << 8) | value[k];
    return number;
}

} // namespace

PIVOnlineCertMgr::PIVOnlineCertMgr()
    : m_cursor(m_certificates.end()), m_initialised(0), m_request(this), m_response(0), m_hasResponse(false),
      m_timeout(0), m_event(nullptr)
{
}

PIVOnlineCertMgr::~PIVOnlineCertMgr()
{
    // The worker writes into this manager: stop it before anything goes.
    m_request.Cancel();
    removeAllOnlineCerts();
    if (m_event != nullptr)
        CloseEvent(m_event);
}

// The acquire pairs with the release in parseOnlineCerts, so a thread that sees 1 also sees the
// work done before it. Removing the entries does not reset it.
short PIVOnlineCertMgr::isInitialize()
{
    return m_initialised.load(std::memory_order_acquire);
}

// The response counts as received even if nothing in it parses, and retreiveOnLineCert then sends
// no further request.
unsigned int PIVOnlineCertMgr::initialize(CBuffer& response)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_response.SetBuffer(response);
    m_hasResponse = true;
    parseOnlineCerts(m_response);
    return 0;
}

// Expects pairs of an OCTET STRING with the key reference and a SEQUENCE with the certificate. A
// SEQUENCE without a pending reference is taken as a wrapper and entered by skipping just its
// header, so pairs may be wrapped or flat. After 04 01 9A, the next SEQUENCE is stored under 9A. A
// malformed header ends the walk but keeps what was added before.
void PIVOnlineCertMgr::parseOnlineCerts(const CBuffer& response)
{
    const unsigned char* data = response.GetLPBYTE();
    const size_t length = response.GetLength() > 0 ? static_cast<size_t>(response.GetLength()) : 0;
    if (data == nullptr || length == 0 || data[0] != TAG_SEQUENCE)
        return;
    size_t header = 0;
    size_t value = 0;
    if (!readHeader(data, length, 0, header, value))
        return;
    size_t at = header;
    bool pending = false;
    unsigned int keyReference = 0;
    while (at < length)
    {
        if (!readHeader(data, length, at, header, value))
            break;
        if (data[at] == TAG_OCTET_STRING)
        {
            keyReference = bigEndian(data + at + header, value);
            pending = true;
            at += header + value;
        }
        else if (data[at] == TAG_SEQUENCE && pending)
        {
            // The header is copied too, being part of the certificate's DER.
            CBuffer certificate(data + at, static_cast<int>(header + value));
            addOnlineCerts(new PIVOnlineCert(keyReference, certificate));
            m_initialised.store(1, std::memory_order_release);
            pending = false;
            at += header + value;
        }
        else if (data[at] == TAG_SEQUENCE)
            at += header;
        else
            at += header + value;
    }
}

void PIVOnlineCertMgr::removeAllOnlineCerts()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& entry : m_certificates)
        delete entry.second;
    m_certificates.clear();
    m_checked.clear();
    // Clearing invalidates the cursor, and pointers handed out earlier are dead as well.
    m_cursor = m_certificates.end();
}

void PIVOnlineCertMgr::wait()
{
    // Joining the worker cannot miss a completion signalled before the call.
    m_request.Wait();
    if (m_event != nullptr)
        CloseEvent(m_event);
    // Nulled so that neither the destructor nor a second wait closes it again; the next fetch
    // creates a new one.
    m_event = nullptr;
}

PIVOnlineCert* PIVOnlineCertMgr::findOnlineCerts(unsigned char keyReference)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_cursor = m_certificates.find(keyReference);
    return m_cursor == m_certificates.end() ? nullptr : m_cursor->second;
}

// A reference that passed is not checked again. Without a key check in place, an unchecked entry
// is dropped like a mismatch.
PIVOnlineCert* PIVOnlineCertMgr::getOnlineCerts(unsigned char keyReference)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    PIVOnlineCert* certificate = findOnlineCerts(keyReference);
    if (certificate == nullptr || m_checked.count(keyReference) != 0)
        return certificate;
    if (m_keyCheck && m_keyCheck(*certificate))
    {
        m_checked.insert(keyReference);
        return certificate;
    }
    VELKA_LOGGER->writeLogs(SEV_INFO, "off-card certificate of key 0x%02X dropped: not the card's key\r\n",
                            keyReference);
    delete certificate;
    // Relies on the cursor findOnlineCerts has just set, so the key check must not call methods
    // that move it.
    m_certificates.erase(m_cursor);
    m_cursor = m_certificates.end();
    return nullptr;
}

PIVOnlineCert* PIVOnlineCertMgr::getAllOnlineCerts()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_cursor = m_certificates.begin();
    return m_cursor == m_certificates.end() ? nullptr : m_cursor->second;
}

PIVOnlineCert* PIVOnlineCertMgr::getNextOnlineCerts()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_cursor == m_certificates.end())
        return nullptr;
    ++m_cursor;
    return m_cursor == m_certificates.end() ? nullptr : m_cursor->second;
}

// Takes ownership. Only the low byte counts, so references 019A and 9A share a slot; the first
// certificate stays and a later one is deleted.
void PIVOnlineCertMgr::addOnlineCerts(PIVOnlineCert* certificate)
{
    if (certificate == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const unsigned char key = static_cast<unsigned char>(certificate->getKeyReference() & 0xFF);
    if (!m_certificates.emplace(key, certificate).second)
        delete certificate;
}

void* PIVOnlineCertMgr::getOnlineEvent()
{
    return m_event;
}

void PIVOnlineCertMgr::setKeyCheck(KeyCheck check)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_keyCheck = std::move(check);
    // Earlier results belong to the previous check, so the remaining entries are checked anew.
    m_checked.clear();
}

// Returns 0 on each path, also for an empty or refused URL, so the result says nothing about
// whether a fetch began.
unsigned int PIVOnlineCertMgr::retreiveOnLineCert(CString url, int timeout)
{
    m_url = url;
    m_timeout = timeout;
    {
        // The lock covers just this test and is released before sending, because initialize needs
        // it to store an answer.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_hasResponse)
            return 0;
    }
    const std::string text(url.GetBuffer());
    if (text.empty())
        return 0;
    if (!AsyncHttp::isAllowedUrl(text))
    {
        VELKA_LOGGER->writeLogs(SEV_INFO, "off-card certificates not fetched: not an http or https URL\r\n");
        return 0;
    }
    // Event, callback and timeout are in place before SendRequest starts the work.
    if (m_event == nullptr)
        m_event = CreateEvent();
    m_request.Initialize(&HttpCallBack);
    m_request.SetTimeout(timeout);
    m_request.SendRequest(text);
    return 0;
}
