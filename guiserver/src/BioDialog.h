#ifndef VELKA_BIODIALOG_H
#define VELKA_BIODIALOG_H

#include <wx/dialog.h>

class wxBoxSizer;
class wxStaticText;

// Layout of the notice shown while a finger is read on the sensor.
class BioDialog : public wxDialog
{
public:
    BioDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
              long style);

protected:
    wxBoxSizer* m_mainSizer;
    wxStaticText* m_instruction;
    wxBoxSizer* m_triesSizer;
    wxStaticText* m_triesLabel;
    wxStaticText* m_triesValue;
};

#endif
