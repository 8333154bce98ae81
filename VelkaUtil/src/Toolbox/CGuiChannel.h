#ifndef VELKA_CGUICHANNEL_H
#define VELKA_CGUICHANNEL_H

#include "Toolbox/CString.h"

class CVelkaSettings;

// Where the PIN dialog server listens and who may stand behind it. The
// server is reached over a Unix-domain stream socket at a per-user path and
// only when it runs as the same user; the server applies the same check to
// its clients.
class CGuiChannel
{
public:
    static const char* const kSocketName;

    // $XDG_RUNTIME_DIR/<kSocketName>, else <kSocketName> in a per-user
    // folder under /tmp created 0700; empty when that folder is not ours
    // alone.
    static CString defaultSocketPath();
    // The GUI/SocketPath setting, or the default.
    static CString socketPath(CVelkaSettings& settings);
    // The same from this image's settings file.
    static CString socketPath();

    // True when the process at the other end of the connected socket runs
    // under this process's effective user id.
    static bool isPeerOwnUser(int socket);

    // A connection to the server at the path, checked with isPeerOwnUser;
    // -1 when there is none.
    static int connectToServer(const CString& path);
};

#endif
