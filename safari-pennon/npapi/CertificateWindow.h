#ifndef PENNON_CERTIFICATEWINDOW_H
#define PENNON_CERTIFICATEWINDOW_H

#include <wx/dialog.h>

#include <memory>

#include "npapi/ICertificateWindow.h"

class CertificateSelection;
class wxButton;
class wxListCtrl;
class wxListEvent;
class wxStaticText;

// The certificate chooser's window: its title, the page's origin, a list of three
// columns (common name, organisation, valid to), the consent text, Cancel
// and Select. Space or capital I in the list opens the certificate view;
// Escape and the close box cancel; a double click selects.
class CertificateWindow : public wxDialog, public ICertificateWindow
{
public:
    // Null without a running toolkit.
    static std::unique_ptr<CertificateWindow> make(CertificateSelection& owner);

    void setTexts(const Texts& texts) override;
    void reloadRows() override;
    void selectRow(int row) override;
    int selectedRow() const override;
    void setOkEnabled(bool enabled) override;
    void bringToFront() override;
    Response runModal() override;
    void stopModal() override;
    void abortModal() override;
    void close() override;
    void showCertificateSheet(const CertificateValues& certificate) override;

    wxListCtrl* list() const { return m_list; }
    wxButton* okButton() const { return m_ok; }
    wxButton* cancelButton() const { return m_cancel; }
    wxStaticText* originLabel() const { return m_origin; }
    wxStaticText* warningLabel() const { return m_warning; }

private:
    explicit CertificateWindow(CertificateSelection& owner);
    void onSelectionChanged(wxListEvent& event);
    void onChar(wxKeyEvent& event);

    CertificateSelection& m_owner;
    wxStaticText* m_heading = nullptr;
    wxStaticText* m_origin = nullptr;
    wxListCtrl* m_list = nullptr;
    wxStaticText* m_warning = nullptr;
    wxButton* m_ok = nullptr;
    wxButton* m_cancel = nullptr;
};

#endif
