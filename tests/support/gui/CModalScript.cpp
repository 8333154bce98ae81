/*
 * A 10 ms timer searches the top level windows from inside the dialog's own event loop, so the
 * script gets control while the code that opened the dialog is still blocked. Each object finishes
 * once, by running its script or by timing out.
 */
#include "gui/CModalScript.h"

#include <wx/dialog.h>
#include <wx/toplevel.h>

#include "gui/GuiTestSupport.h"

namespace guitest
{

CModalScript::CModalScript(const wxString& title, std::function<void(wxDialog*)> script, int ms)
    : m_title(title), m_script(std::move(script)),
      m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms))
{
    Start(10);
}

CModalScript::~CModalScript()
{
    Stop();
}

void CModalScript::Notify()
{
    if (m_ran || m_timedOut)
        return;
    for (wxWindow* w : wxTopLevelWindows)
    {
        wxDialog* d = dynamic_cast<wxDialog*>(w);
        if (d != nullptr && d->IsModal() && d->IsShownOnScreen() && d->GetTitle() == m_title)
        {
            // Set before settle() and the script process events, so a nested tick cannot start the
            // script again.
            m_ran = true;
            Stop();
            settle();
            m_script(d);
            return;
        }
    }
    if (std::chrono::steady_clock::now() > m_deadline)
    {
        m_timedOut = true;
        Stop();
        endAllModals();
    }
}

} // namespace guitest
