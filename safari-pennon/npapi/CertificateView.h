#ifndef PENNON_CERTIFICATEVIEW_H
#define PENNON_CERTIFICATEVIEW_H

#include <wx/dialog.h>

class CertificateValues;
class wxTextCtrl;

// One certificate in readable form over the chooser's window, closed with
// its button, Escape or the close box.
class CertificateView : public wxDialog
{
public:
    CertificateView(wxWindow* parent, const CertificateValues& certificate);

    wxTextCtrl* textField() const { return m_text; }

private:
    wxTextCtrl* m_text = nullptr;
};

#endif
