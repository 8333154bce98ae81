#include "CryptokiGuiSvrApp.h"

#include <signal.h>
#include <stdio.h>

#include <wx/log.h>

#include "CryptokiGuiSvrFrame.h"
#include "Toolbox/CGuiChannel.h"
#include "Toolbox/CVelkaSettings.h"

namespace
{

// Toolkit assertions and log messages must never put a dialog of their own
// in front of the person; they go to standard error.
void reportAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    fprintf(stderr, "%s:%d: %s: assertion \"%s\" failed: %s\n", static_cast<const char*>(file.utf8_str()),
            line, static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
            static_cast<const char*>(msg.utf8_str()));
}

} // namespace

bool CryptokiGuiSvrApp::OnInit()
{
    wxSetAssertHandler(reportAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // A client that hangs up before its reply must not end the server.
    signal(SIGPIPE, SIG_IGN);

    CVelkaSettings settings;
    settings.load();
    CString path = CGuiChannel::socketPath(settings);
    CryptokiGuiSvrFrame* frame = new CryptokiGuiSvrFrame(wxString::FromUTF8(static_cast<const char*>(path)));
    frame->Show(false);
    if (!frame->isListening())
    {
        frame->Destroy();
        return false;
    }
    return true;
}
