#ifndef VELKA_CPINNOTICEDIALOG_H
#define VELKA_CPINNOTICEDIALOG_H

#include "CPinDialogBase.h"

// Layout of a notice shown while the PIN is given elsewhere than in the
// dialog: a centred instruction above the remaining tries.
class CPinNoticeDialog : public CPinDialogBase
{
public:
    CPinNoticeDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long style, const wxString& instruction);

protected:
    wxStaticText* m_instruction;
};

#endif
