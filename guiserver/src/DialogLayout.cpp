/*
 * Creates the controls and rows the dialogs share. The windows belong to the given parent from the
 * start, but each row is a loose sizer that the caller must add to its main sizer. Reference
 * parameters hand back the inner controls for later relabelling, and finish comes last, once the
 * rows are in place.
 */
#include "DialogLayout.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace DialogLayout
{

wxStaticText* makeMessage(wxWindow* parent, const wxSize& size)
{
    wxStaticText* text = new wxStaticText(parent, wxID_ANY, _("pin information"), wxDefaultPosition, size, 0);
    text->Wrap(-1);
    text->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                         wxFONTWEIGHT_NORMAL, false, wxEmptyString));
    return text;
}

wxTextCtrl* makePinField(wxWindow* parent, unsigned long maxLength)
{
    wxTextCtrl* field =
        new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    // The toolkit takes 0 as no limit.
    field->SetMaxLength(maxLength);
    return field;
}

wxBoxSizer* makePinRow(wxWindow* parent, wxStaticText*& label, wxTextCtrl*& field, unsigned long maxLength)
{
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    label = new wxStaticText(parent, wxID_ANY, _("User PIN :"), wxDefaultPosition, wxDefaultSize, 0);
    label->Wrap(-1);
    row->Add(label, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    field = makePinField(parent, maxLength);
    // Proportion 1 gives the field the width that the label, at 0, leaves over.
    row->Add(field, 1, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    return row;
}

wxBoxSizer* makeTriesRow(wxWindow* parent, wxStaticText*& label, wxStaticText*& value)
{
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    label = new wxStaticText(parent, wxID_ANY, _("Remaining Tries : "), wxDefaultPosition, wxDefaultSize, 0);
    label->Wrap(-1);
    row->Add(label, 0, wxALL, kBorder);
    // Placeholder text: CPinDialogBase::setTriesLeft replaces it or hides the row.
    value = new wxStaticText(parent, wxID_ANY, wxT("2"), wxDefaultPosition, wxDefaultSize, 0);
    value->Wrap(-1);
    row->Add(value, 1, wxALL, kBorder);
    return row;
}

wxBoxSizer* makeButtonRow(wxWindow* parent, wxButton*& ok, wxButton*& cancel)
{
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    ok = new wxButton(parent, wxID_OK, _("OK"), wxDefaultPosition, wxDefaultSize, 0);
    ok->SetDefault();
    // The fields start empty, so OK does too; CP11EntryDialog enables it once the entry is
    // complete.
    ok->Enable(false);
    row->Add(ok, 0, wxALL, kBorder);
    cancel = new wxButton(parent, wxID_CANCEL, _("Cancel"), wxDefaultPosition, wxDefaultSize, 0);
    row->Add(cancel, 0, wxALL, kBorder);
    return row;
}

void finish(wxWindow* dialog, wxBoxSizer* mainSizer)
{
    // The dialog takes ownership of the sizer and the rows nested in it.
    dialog->SetSizer(mainSizer);
    dialog->Layout();
    dialog->Centre(wxBOTH);
}

} // namespace DialogLayout
