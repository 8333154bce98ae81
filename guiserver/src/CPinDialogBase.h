#ifndef VELKA_CPINDIALOGBASE_H
#define VELKA_CPINDIALOGBASE_H

#include <wx/dialog.h>

class wxBoxSizer;
class wxStaticText;

// What every PIN dialog's layout has: a vertical main sizer and the
// "Remaining Tries : " row.
class CPinDialogBase : public wxDialog
{
public:
    CPinDialogBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                   const wxSize& size, long style);

    bool isTriesRowShown() const;

protected:
    // Appends the tries row to the main sizer.
    void addTriesRow();
    // The count a request gives; -1 hides the row.
    void setTriesLeft(long triesLeft);
    // Fits the dialog to what its labels now say and centres it again.
    void refit();

    wxBoxSizer* m_mainSizer;
    wxBoxSizer* m_triesSizer;
    wxStaticText* m_triesLabel;
    wxStaticText* m_triesValue;
};

#endif
