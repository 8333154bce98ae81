#ifndef VELKA_PIV_HTTPCALLBACK_H
#define VELKA_PIV_HTTPCALLBACK_H

class AsyncHttp;

// Completion of the off-card certificate request, on its worker: hands the
// response (empty when the fetch failed) to the manager given as user data
// and signals the manager's completion event.
void HttpCallBack(AsyncHttp* request, void* userData);

#endif
