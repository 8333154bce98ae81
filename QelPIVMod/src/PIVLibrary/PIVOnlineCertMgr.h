#ifndef VELKA_PIV_PIVONLINECERTMGR_H
#define VELKA_PIV_PIVONLINECERTMGR_H

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "PIVLibrary/AsyncHttp.h"
#include "PIVLibrary/PIVOnlineCert.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

// The certificates a card keeps off the card, by key reference: fetched
// once over HTTP from the URL of the key history object and parsed on the
// worker; read by the profile without waiting. The map is locked, so a
// reader that sees isInitialize() true sees the certificates stored.
class PIVOnlineCertMgr
{
public:
    // Whether a fetched certificate carries the card's key of its key
    // reference; runs on the reader's thread, at the first lookup.
    typedef std::function<bool(const PIVOnlineCert&)> KeyCheck;

    PIVOnlineCertMgr();
    virtual ~PIVOnlineCertMgr();

    virtual short isInitialize();
    virtual unsigned int initialize(CBuffer& response);
    virtual void removeAllOnlineCerts();
    virtual void wait();
    // The certificate of the key reference once it has passed the key
    // check, or null; one that fails it is dropped.
    virtual PIVOnlineCert* getOnlineCerts(unsigned char keyReference);
    virtual PIVOnlineCert* getAllOnlineCerts();
    virtual PIVOnlineCert* getNextOnlineCerts();
    virtual PIVOnlineCert* findOnlineCerts(unsigned char keyReference);
    virtual void addOnlineCerts(PIVOnlineCert* certificate);
    virtual void* getOnlineEvent();
    virtual unsigned int retreiveOnLineCert(CString url, int timeout);

    // Without a check no fetched certificate is handed out.
    void setKeyCheck(KeyCheck check);
    const CString& getUrl() const { return m_url; }
    int getTimeout() const { return m_timeout; }

private:
    PIVOnlineCertMgr(const PIVOnlineCertMgr&) = delete;
    PIVOnlineCertMgr& operator=(const PIVOnlineCertMgr&) = delete;

    void parseOnlineCerts(const CBuffer& response);

    std::recursive_mutex m_lock;
    std::map<unsigned char, PIVOnlineCert*> m_certificates;
    std::map<unsigned char, PIVOnlineCert*>::iterator m_cursor;
    std::set<unsigned char> m_checked;
    std::atomic<short> m_initialised;
    AsyncHttp m_request;
    CBuffer m_response;
    bool m_hasResponse;
    CString m_url;
    int m_timeout;
    void* m_event;
    KeyCheck m_keyCheck;
};

#endif
