/*
 * Shows a certificate's printed text in a read-only, resizable dialog. The text is copied into the
 * control, so the CertificateValues is needed only during construction.
 */
#include "npapi/CertificateView.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "common/Translations.h"
#include "npapi/CertificateValues.h"

CertificateView::CertificateView(wxWindow* parent, const CertificateValues& certificate)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(Translations::translate("certificate").c_str()),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    m_text = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(certificate.text().c_str()), wxDefaultPosition,
                            wxSize(620, 420), wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    // A fixed-pitch font keeps the indented print and its hex columns aligned.
    m_text->SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
    // From the top, where the subject is, not at the end of the text.
    m_text->SetInsertionPoint(0);
    m_text->ShowPosition(0);
    column->Add(m_text, 1, wxEXPAND | wxALL, 8);
    // The wxID_OK identifier brings the stock label and wxDialog's own closing, so no handler is
    // bound.
    wxButton* close = new wxButton(this, wxID_OK);
    close->SetDefault();
    column->Add(close, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizerAndFit(column);
    SetEscapeId(wxID_OK);
    Centre();
}
