/*
 * Passes a finished HTTP request's body to the manager and wakes the waiter.
 */
#include "PIVLibrary/HttpCallBack.h"

#include <string>

#include "PIVLibrary/AsyncHttp.h"
#include "PIVLibrary/PIVOnlineCertMgr.h"
#include "Toolbox/WinSystem.h"

void HttpCallBack(AsyncHttp* request, void* userData)
{
    PIVOnlineCertMgr* manager = static_cast<PIVOnlineCertMgr*>(userData);
    if (request == nullptr || manager == nullptr)
        return;
    std::string body;
    request->GetResponseRaw(body);
    CBuffer response(reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
    manager->initialize(response);
    // Signalled after initialize, since a thread woken earlier could find the manager without its
    // response.
    void* event = manager->getOnlineEvent();
    if (event != nullptr)
        SetEvent(event);
}
