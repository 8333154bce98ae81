/*
 * Runs one exchange with the dialog server: connect, wait for its greeting, send the request, then
 * block for the reply and parse it. One stack buffer serves all three messages and is cleared
 * between them. MessageBox is a caller of the same exchange that ignores the result.
 */
#include "Toolbox/GuiCommand.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "Toolbox/CGuiChannel.h"
#include "Toolbox/CGuiProtocol.h"

namespace
{

const size_t kBufferSize = CGuiProtocol::kBufferSize;

#ifdef MSG_NOSIGNAL
// Makes a send to a closed peer return an error instead of raising SIGPIPE, which would by default
// end the host process.
const int kSendFlags = MSG_NOSIGNAL;
#else
const int kSendFlags = 0;
#endif

bool waitReadable(int fd, int ms)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;)
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still adds up: from 10.9 s to 12.1 s gives 2000
        // - 800 = 1200 ms.
        long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= ms)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        // Waits only for the time left, so repeated signals cannot stretch the limit: 5000 ms
        // interrupted after 1200 continues with 3800.
        int n = poll(&p, 1, static_cast<int>(ms - elapsed));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

int ExecuteGuiCommand(const char* command, const std::list<tCallParam>& params,
                      std::list<CSecureString>& results, bool keepOpen, int* socketOut)
{
    int fd = CGuiChannel::connectToServer(CGuiChannel::socketPath());
    if (fd == -1)
        return 1;

    char buffer[kBufferSize];
    memset(buffer, 0, sizeof(buffer));
    // Stands unless a reply is parsed, so a missing greeting and a failed send both return 6.
    int result = 6;
    bool mustClose = false;

    // A peer that accepts and never greets must not hold the caller (and
    // the engine's lock) forever; the reply may take as long as the user.
    if (waitReadable(fd, kGuiGreetingWaitMs))
        recv(fd, buffer, kBufferSize - 1, 0);
    if (CGuiProtocol::isGreeting(buffer))
    {
        memset(buffer, 0, sizeof(buffer));
        size_t used = 0;
        // A request that does not fit is never sent in part.
        if (!CGuiProtocol::buildRequest(command, params, buffer, sizeof(buffer), used) ||
            send(fd, buffer, used, kSendFlags) != static_cast<ssize_t>(used))
        {
            // After a failed or short send the connection is closed even if keepOpen was asked
            // for.
            mustClose = true;
        }
        else
        {
            memset(buffer, 0, sizeof(buffer));
            // Reading one byte less than the cleared buffer keeps a terminating zero after the
            // reply.
            recv(fd, buffer, kBufferSize - 1, 0);
            result = CGuiProtocol::parseReply(buffer, results);
        }
    }
    // Request and reply may hold secrets; OPENSSL_cleanse is used because a compiler may drop a
    // plain memset on a buffer that is not read again.
    OPENSSL_cleanse(buffer, sizeof(buffer));

    if (keepOpen && socketOut != nullptr && !mustClose)
        *socketOut = fd;
    else
        close(fd);
    return result;
}

int HideGuiDialog(int socket)
{
    return close(socket);
}

void MessageBox(void*, const char* text, const char* caption, unsigned int flags)
{
    const char* severity = "";
    // The error bit is tested first, so flags 0x30 give "ERROR".
    if (flags & 0x10)
        severity = "ERROR";
    else if (flags & 0x20)
        severity = "WARNING";
    std::list<tCallParam> params;
    params.push_back(tCallParam::fromText(text != nullptr ? text : ""));
    params.push_back(tCallParam::fromText(caption != nullptr ? caption : ""));
    params.push_back(tCallParam::fromText(severity));
    std::list<CSecureString> results;
    ExecuteGuiCommand("DISPLAYMESSAGE", params, results, false, nullptr);
}
