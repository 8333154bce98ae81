/*
 * Draws the certificate chooser with wxWidgets and passes what the user does to the owning
 * CertificateSelection. Events go to the owner, which answers by calling back into this window,
 * for example okClicked() leading to stopModal(). The window holds no certificate data: cells are
 * fetched from the owner by column name and row index. Texts and rows have to be set before
 * runModal(), and the selection can still be read after close().
 */
#include "npapi/CertificateWindow.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "npapi/CertificateSelection.h"
#include "npapi/CertificateView.h"

namespace
{

// The columns' identifiers, in the order shown.
const char* const kColumns[] = {"CN", "type", "validTo"};
// In the order of kColumns. The widths add up to kTextWidth (250 + 170 + 110 = 530), so a changed
// width needs a new sum there.
const int kColumnWidths[] = {250, 170, 110};
const int kTextWidth = 530;

// Bytes that are not valid UTF-8 give an empty wxString.
wxString utf8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

} // namespace

std::unique_ptr<CertificateWindow> CertificateWindow::make(CertificateSelection& owner)
{
    // wxWidgets controls cannot be created without an application object; init() passes the null
    // on and show() reports "technical_error".
    if (wxTheApp == nullptr)
        return nullptr;
    return std::unique_ptr<CertificateWindow>(new CertificateWindow(owner));
}

// The owner holds this window and so outlives it, which keeps the reference valid. The controls
// are children of the dialog, which deletes them; the member pointers do not own them.
CertificateWindow::CertificateWindow(CertificateSelection& owner)
    : wxDialog(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_owner(owner)
{
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    // The title again inside the window: not every desktop draws a title bar.
    m_heading = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_heading->SetFont(m_heading->GetFont().Bold().Scaled(1.2f));
    column->Add(m_heading, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    // The origin is the page's text: no mnemonics, one line, cut in the
    // middle when too long.
    m_origin = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(kTextWidth, -1),
                                wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    column->Add(m_origin, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);

    m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(kTextWidth + 4, 160),
                            wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
    for (int i = 0; i < 3; ++i)
        m_list->AppendColumn(wxEmptyString, wxLIST_FORMAT_LEFT, kColumnWidths[i]);
    column->Add(m_list, 1, wxEXPAND | wxALL, 12);

    m_warning = new wxStaticText(this, wxID_ANY, wxEmptyString);
    column->Add(m_warning, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    m_cancel = new wxButton(this, wxID_CANCEL, wxEmptyString);
    m_ok = new wxButton(this, wxID_OK, wxEmptyString);
    buttons->Add(m_cancel, 0, wxRIGHT, 8);
    buttons->Add(m_ok, 0);
    column->Add(buttons, 0, wxEXPAND | wxALL, 12);
    SetSizer(column);

    m_ok->SetDefault();
    m_ok->Enable(false);
    SetEscapeId(wxID_CANCEL);
    // These handlers do not call Skip(), so wxDialog's own closing does not run as well: the modal
    // run ends through the owner. Escape arrives as a press of Cancel because of the escape id.
    m_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_owner.okClicked(); });
    m_cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_owner.cancelClicked(); });
    // Handled without destroying the window, as its lifetime belongs to the owner's unique_ptr.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { m_owner.cancelClicked(); });
    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, &CertificateWindow::onSelectionChanged, this);
    m_list->Bind(wxEVT_LIST_ITEM_DESELECTED, &CertificateWindow::onSelectionChanged, this);
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { m_owner.okClicked(); });
    m_list->Bind(wxEVT_CHAR, &CertificateWindow::onChar, this);
}

void CertificateWindow::setTexts(const Texts& texts)
{
    SetTitle(utf8(texts.title));
    // SetLabelText shows an ampersand as it stands; SetLabel would take it as a mnemonic mark.
    m_heading->SetLabelText(utf8(texts.title));
    m_ok->SetLabel(utf8(texts.select));
    m_cancel->SetLabel(utf8(texts.cancel));
    m_origin->SetLabelText(utf8(texts.origin));
    m_warning->SetLabelText(utf8(texts.warning));
    // Wrap() puts line breaks into the present label, so it must follow the setting of the text.
    m_warning->Wrap(kTextWidth);
    const std::string* headers[] = {&texts.certificateHeader, &texts.typeHeader, &texts.validToHeader};
    for (int i = 0; i < 3; ++i)
    {
        wxListItem item;
        // Changes the heading alone; the width given in the constructor stays.
        item.SetMask(wxLIST_MASK_TEXT);
        item.SetText(utf8(*headers[i]));
        m_list->SetColumn(i, item);
    }
    // Sizes the window to its contents, so it has to wait until the labels have their final texts.
    GetSizer()->SetSizeHints(this);
    Layout();
    Centre();
}

void CertificateWindow::reloadRows()
{
    m_list->DeleteAllItems();
    for (int row = 0; row < m_owner.numberOfRows(); ++row)
    {
        // InsertItem creates the row with its first cell; SetItem can fill the others only after
        // that. List positions equal the owner's row indexes, so sorting the list here would make
        // selectedRow() point at the wrong certificate.
        m_list->InsertItem(row, utf8(m_owner.objectValue(kColumns[0], row)));
        for (int i = 1; i < 3; ++i)
            m_list->SetItem(row, i, utf8(m_owner.objectValue(kColumns[i], row)));
    }
}

void CertificateWindow::selectRow(int row)
{
    // The focus moves along with the selection, so the arrow keys start from this row.
    m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_list->EnsureVisible(row);
}

int CertificateWindow::selectedRow() const
{
    // Starting from -1 searches from the top; the list allows a single selection, so the first hit
    // is the one.
    return static_cast<int>(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

void CertificateWindow::setOkEnabled(bool enabled)
{
    m_ok->Enable(enabled);
}

void CertificateWindow::bringToFront()
{
    Raise();
}

ICertificateWindow::Response CertificateWindow::runModal()
{
    m_list->SetFocus();
    return ShowModal() == wxID_OK ? STOP : ABORT;
}

void CertificateWindow::stopModal()
{
    // EndModal is valid only during a modal run, so a late or repeated click is ignored.
    if (IsModal())
        EndModal(wxID_OK);
}

void CertificateWindow::abortModal()
{
    if (IsModal())
        EndModal(wxID_CANCEL);
}

void CertificateWindow::close()
{
    // Hiding keeps the list and its selection for show(), which asks for the row afterwards.
    Hide();
}

void CertificateWindow::showCertificateSheet(const CertificateValues& certificate)
{
    CertificateView view(this, certificate);
    // Blocks until the view is closed, so both the dialog on the stack and the caller's
    // certificate live long enough.
    view.ShowModal();
}

void CertificateWindow::onSelectionChanged(wxListEvent& event)
{
    if (event.GetEventType() == wxEVT_LIST_ITEM_SELECTED)
        m_owner.shouldSelectRow(static_cast<int>(event.GetIndex()));
    // Runs for both events: moving from one row to another may pass through a moment without
    // selection, and the last event sets the button right.
    m_owner.enableOkButton();
}

void CertificateWindow::onChar(wxKeyEvent& event)
{
    // Skip() hands the key on to the list. Arrows and other keys without a character arrive as 0
    // and pass through, so navigation keeps working.
    if (m_owner.shouldTypeSelect(static_cast<unsigned int>(event.GetUnicodeKey())))
        event.Skip();
}
