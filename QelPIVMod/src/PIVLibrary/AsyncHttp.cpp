/*
 * Fetches one URL with libcurl on a worker thread and keeps the body until it is collected.
 * SendRequest starts the worker, which runs the transfer, marks the response as present and then
 * calls the callback. The cancel flag is atomic and may be set during a transfer; the response
 * members are plain, so read them in the callback or after Wait or Cancel has joined the worker.
 * Initialize and SetTimeout belong before SendRequest.
 */
#include "PIVLibrary/AsyncHttp.h"

#include <curl/curl.h>

#include <cstdlib>
#include <strings.h>

namespace
{

const long HTTP_OK = 200;
const char* const kProtocols = "http,https";

} // namespace

AsyncHttp::AsyncHttp(void* userData)
    : m_hasResponse(false), m_userData(userData), m_timeout(0), m_callback(nullptr), m_cancelled(false),
      m_overflow(false)
{
}

AsyncHttp::~AsyncHttp()
{
    Cancel();
    releaseResponse();
}

bool AsyncHttp::Initialize(AsyncHttpCallback callback)
{
    m_callback = callback;
    return true;
}

bool AsyncHttp::SetTimeout(int milliseconds)
{
    m_timeout = milliseconds > 0 ? milliseconds : 0;
    return true;
}

bool AsyncHttp::isAllowedUrl(const std::string& url)
{
    return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

// A finished worker stays joinable until it is joined, so Wait or Cancel has to run before the
// same object can send again.
bool AsyncHttp::SendRequest(const std::string& url)
{
    if (!isAllowedUrl(url) || m_worker.joinable())
        return false;
    m_url = url;
    m_cancelled = false;
    m_worker = std::thread(&AsyncHttp::getRequest, this);
    return true;
}

void AsyncHttp::Cancel()
{
    m_cancelled = true;
    // The thread test lets the callback call this on the worker itself, where a join would wait
    // for its own end.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
}

void AsyncHttp::Wait()
{
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
}

void AsyncHttp::releaseResponse()
{
    m_response.clear();
    m_response.shrink_to_fit();
    m_hasResponse = false;
}

// out keeps its old content if no request has ended; a second call finds nothing, since the first
// released the response.
void AsyncHttp::GetResponseRaw(std::string& out)
{
    if (m_hasResponse)
        out = m_response;
    releaseResponse();
}

void AsyncHttp::GetResponse(std::wstring& out)
{
    if (m_hasResponse)
    {
        out.clear();
        // Bytes are widened one by one with their sign, not decoded as UTF-8: 0xE9 becomes the
        // wchar_t value of -23.
        for (char byte : m_response)
            out.push_back(static_cast<wchar_t>(static_cast<signed char>(byte)));
    }
    releaseResponse();
}

void AsyncHttp::Cleanup()
{
    releaseResponse();
}

size_t AsyncHttp::writefunc(void* data, size_t size, size_t count, void* self)
{
    AsyncHttp* request = static_cast<AsyncHttp*>(self);
    // The stored body never exceeds kMaxBody, so the subtraction below cannot wrap.
    const size_t length = size * count;
    // Returning less than given aborts the transfer.
    if (request->m_cancelled || length > kMaxBody - request->m_response.size())
    {
        request->m_overflow = true;
        return 0;
    }
    try
    {
        request->m_response.append(static_cast<const char*>(data), length);
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
    return length;
}

int AsyncHttp::progress(void* self, long long, long long, long long, long long)
{
    return static_cast<AsyncHttp*>(self)->m_cancelled ? 1 : 0;
}

void AsyncHttp::getRequest(AsyncHttp* request)
{
    request->m_response.clear();
    request->m_overflow = false;
    CURL* transfer = curl_easy_init();
    if (transfer != nullptr)
    {
        const char* proxy = getenv("HTTP_PROXY");
        if (proxy != nullptr)
            curl_easy_setopt(transfer, CURLOPT_PROXY, proxy);
        // Keeps libcurl from using signals for timeouts, which is not suitable in a multithreaded
        // process.
        curl_easy_setopt(transfer, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(transfer, CURLOPT_PROTOCOLS_STR, kProtocols);
        curl_easy_setopt(transfer, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
        curl_easy_setopt(transfer, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(transfer, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(transfer, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(transfer, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(transfer, CURLOPT_WRITEFUNCTION, &AsyncHttp::writefunc);
        curl_easy_setopt(transfer, CURLOPT_WRITEDATA, request);
        // libcurl calls the progress function only with this set to 0; without it, Cancel would go
        // unnoticed while no data arrives.
        curl_easy_setopt(transfer, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(transfer, CURLOPT_XFERINFOFUNCTION, &AsyncHttp::progress);
        curl_easy_setopt(transfer, CURLOPT_XFERINFODATA, request);
        curl_easy_setopt(transfer, CURLOPT_URL, request->m_url.c_str());
        if (request->m_timeout > 0)
            curl_easy_setopt(transfer, CURLOPT_TIMEOUT_MS, static_cast<long>(request->m_timeout));
        long code = 0;
        const CURLcode result = curl_easy_perform(transfer);
        curl_easy_getinfo(transfer, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_cleanup(transfer);
        // Only a whole 200 answer counts; error pages and cut bodies are dropped.
        if (result != CURLE_OK || code != HTTP_OK || request->m_overflow)
            request->m_response.clear();
    }
    // Set even after a failure, where the response is empty, and before the callback, so that the
    // callback can collect it.
    request->m_hasResponse = true;
    if (request->m_callback != nullptr && !request->m_cancelled)
        request->m_callback(request, request->m_userData);
}
