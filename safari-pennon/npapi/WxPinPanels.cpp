/*
 * Makes the wxWidgets windows for a sign request, passing the countdown's step on to each PIN
 * dialog.
 */
#include "npapi/WxPinPanels.h"

#include <wx/msgdlg.h>

#include "npapi/PINDialog.h"
#include "npapi/PanelText.h"

std::unique_ptr<IPinPanel> WxPinPanels::create(const std::string& prompt, bool pinpad)
{
    return PINDialog::create(prompt, pinpad, m_tickMs);
}

bool WxPinPanels::confirmInfo(const std::string& info, const std::string& origin)
{
    wxMessageDialog alert(nullptr, wxString::FromUTF8(info.data(), info.size()), wxString(),
                          wxOK | wxCANCEL | wxICON_INFORMATION | wxCENTRE);
    // The alert's own words, as on the platform: not translated.
    alert.SetOKCancelLabels(wxT("OK"), wxT("Cancel"));
    // The origin is flattened to one line, so line breaks in it cannot imitate further lines of
    // the alert.
    const std::string line = paneltext::oneLine(origin);
    alert.SetExtendedMessage(wxString::FromUTF8(line.data(), line.size()));
    return alert.ShowModal() == wxID_OK;
}
