#ifndef VELKA_DIALOGLAYOUT_H
#define VELKA_DIALOGLAYOUT_H

#include <wx/window.h>

class wxBoxSizer;
class wxButton;
class wxStaticText;
class wxTextCtrl;

// Pieces every dialog layout shares.
namespace DialogLayout
{

const int kBorder = 5;

// A static text that never wraps, in the plain font of the system.
wxStaticText* makeMessage(wxWindow* parent, const wxSize& size);
// A password field limited to maxLength characters.
wxTextCtrl* makePinField(wxWindow* parent, unsigned long maxLength);
// The "User PIN :" label and a PIN field of maxLength characters in a row;
// both come back through the out parameters.
wxBoxSizer* makePinRow(wxWindow* parent, wxStaticText*& label, wxTextCtrl*& field, unsigned long maxLength);
// The "Remaining Tries : " row; the label and the value come back through
// the out parameters.
wxBoxSizer* makeTriesRow(wxWindow* parent, wxStaticText*& label, wxStaticText*& value);
// OK (default, disabled until the entry is valid) and Cancel.
wxBoxSizer* makeButtonRow(wxWindow* parent, wxButton*& ok, wxButton*& cancel);
// Sets the sizer, lays the dialog out and centres it.
void finish(wxWindow* dialog, wxBoxSizer* mainSizer);

} // namespace DialogLayout

#endif
