/*
 * Finds the dialog server's socket and connects to it. A configured path wins; otherwise one is
 * built from the runtime folder or from a private folder under /tmp. connectToServer opens the
 * socket, connects and then checks the peer's user, handing the descriptor to the caller, who must
 * close it. Each failure there is traced, closes any open descriptor and returns -1.
 */
#include "Toolbox/CGuiChannel.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include "Toolbox/CLogger.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CVelkaSettings.h"

const char* const CGuiChannel::kSocketName = "velka-gui.socket";

CString CGuiChannel::defaultSocketPath()
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    CString path;
    // Only an absolute path is used; an unset or relative value falls through to the /tmp folder.
    if (runtime != nullptr && runtime[0] == '/')
    {
        path.Format("%s/%s", runtime, kSocketName);
        return path;
    }
    uid_t uid = geteuid();
    CString folder;
    folder.Format("/tmp/velka-%u", static_cast<unsigned int>(uid));
    // An existing folder is accepted at this point and examined below.
    if (mkdir(folder, 0700) != 0 && errno != EEXIST)
        return CString();
    // Someone else may have made it first: it must be ours and closed.
    struct stat st;
    // lstat does not follow a symbolic link, so a link fails the directory test. The mask 077
    // rejects any group or other permission: 0700 passes, 0750 does not.
    if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
        return CString();
    path.Format("%s/%s", static_cast<const char*>(folder), kSocketName);
    return path;
}

CString CGuiChannel::socketPath(CVelkaSettings& settings)
{
    CString configured = settings.getValue(VelkaKeys::GuiSocketPath);
    return configured.GetLength() != 0 ? configured : defaultSocketPath();
}

CString CGuiChannel::socketPath()
{
    CVelkaSettings settings;
    settings.load();
    return socketPath(settings);
}

// The kernel supplies the user id, not the peer. A failed query counts as a different user.
bool CGuiChannel::isPeerOwnUser(int socket)
{
    uid_t peer = 0;
#ifdef __APPLE__
    gid_t group = 0;
    if (getpeereid(socket, &peer, &group) != 0)
        return false;
#else
    struct ucred cred;
    socklen_t size = sizeof(cred);
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred))
        return false;
    peer = cred.uid;
#endif
    return peer == geteuid();
}

namespace
{

// The application's own output is not ours to write to: the reason goes to
// the trace.
void traceConnectFailure(const char* reason)
{
    VELKA_LOGGER->writeLogs(SEV_WARNING, "connect failed. Error: %s\r\n", reason);
}

} // namespace

int CGuiChannel::connectToServer(const CString& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd == -1)
    {
        traceConnectFailure(strerror(errno));
        return -1;
    }
    // Keeps the descriptor from staying open in programs this process later executes.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    int on = 1;
    // Writing after the server has closed then returns an error instead of raising SIGPIPE.
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
#endif
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    size_t length = strlen(path);
    // A path that fills sun_path completely is refused, because one byte must remain for the
    // terminating zero.
    if (length == 0 || length >= sizeof(address.sun_path))
    {
        traceConnectFailure(strerror(length == 0 ? ENOENT : ENAMETOOLONG));
        close(fd);
        return -1;
    }
    memcpy(address.sun_path, static_cast<const char*>(path), length);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0)
    {
        traceConnectFailure(strerror(errno));
        close(fd);
        return -1;
    }
    // The peer can be identified only once connected, so this comes before the descriptor is
    // handed out.
    if (!isPeerOwnUser(fd))
    {
        traceConnectFailure("the dialog server runs as another user");
        close(fd);
        return -1;
    }
    return fd;
}
