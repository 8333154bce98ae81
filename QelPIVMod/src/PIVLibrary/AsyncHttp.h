#ifndef VELKA_PIV_ASYNCHTTP_H
#define VELKA_PIV_ASYNCHTTP_H

#include <atomic>
#include <string>
#include <thread>

class AsyncHttp;

typedef void (*AsyncHttpCallback)(AsyncHttp* request, void* userData);

// One HTTP GET on a worker thread; the callback runs on the worker when the
// transfer has ended. The URL comes from the card, so only http and https
// are spoken (redirects too, at most kMaxRedirects of them), TLS peers are
// verified, the body is capped at kMaxBody and only an HTTP 200 answer
// gives a response. Destroying the request during a transfer aborts it and
// waits for the worker, so the callback never sees a released owner.
class AsyncHttp
{
public:
    static const long kMaxRedirects = 3;
    static const size_t kMaxBody = 1024 * 1024;

    explicit AsyncHttp(void* userData);
    virtual ~AsyncHttp();

    bool Initialize(AsyncHttpCallback callback);
    // Milliseconds; 0 or less means none.
    bool SetTimeout(int milliseconds);
    // False when the URL is not http or https, or a request already runs.
    bool SendRequest(const std::string& url);
    // Copies the response (empty when the transfer failed) and releases it.
    void GetResponseRaw(std::string& out);
    void GetResponse(std::wstring& out);
    void Cleanup();
    bool QueryData() { return true; }
    bool ReadData() { return true; }
    // Aborts a running transfer and waits for its worker; no callback runs
    // after this returns.
    void Cancel();
    // Waits for a running worker to end.
    void Wait();

    const std::string& getUrl() const { return m_url; }
    int getTimeout() const { return m_timeout; }
    static bool isAllowedUrl(const std::string& url);

private:
    AsyncHttp(const AsyncHttp&) = delete;
    AsyncHttp& operator=(const AsyncHttp&) = delete;

    static void getRequest(AsyncHttp* request);
    static size_t writefunc(void* data, size_t size, size_t count, void* self);
    static int progress(void* self, long long, long long, long long, long long);
    void releaseResponse();

    std::string m_url;
    std::string m_response;
    bool m_hasResponse;
    void* m_userData;
    int m_timeout;
    AsyncHttpCallback m_callback;
    std::thread m_worker;
    std::atomic<bool> m_cancelled;
    bool m_overflow;
};

#endif
