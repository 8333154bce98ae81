#ifndef VELKA_TEST_CSCRIPTEDCERTIFICATEWINDOW_H
#define VELKA_TEST_CSCRIPTEDCERTIFICATEWINDOW_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "npapi/CertificateSelection.h"
#include "npapi/CertificateValues.h"
#include "npapi/ICertificateWindow.h"

namespace pennontest
{

// The certificate chooser's window without a screen, for tests only: it
// records what the chooser shows and, while "modal", runs the test's script,
// which plays the user through the chooser's own actions.
class CScriptedCertificateWindow : public ICertificateWindow
{
public:
    // What the window saw; it outlives the window, which the chooser owns.
    struct Record
    {
        int windowsMade = 0;
        int modalRuns = 0;
        bool closed = false;
        bool okEnabled = false;
        Texts texts;
        // Each row's cells in the columns' order: CN, type, validTo.
        std::vector<std::vector<std::string>> rows;
        // The subject common names of the certificates the view was opened for.
        std::vector<std::string> sheetsShown;
    };
    using Script = std::function<void(CertificateSelection& owner, CScriptedCertificateWindow& window)>;

    // A factory for CertificateSelection's environment. onMake runs when the
    // chooser makes its window; script runs inside runModal (a script that
    // ends nothing leaves the run aborted, as a window closed under it).
    static CertificateSelection::WindowFactory factory(std::shared_ptr<Record> record, Script script,
                                                       std::function<void()> onMake = {})
    {
        return [record, script, onMake](CertificateSelection& owner) -> std::unique_ptr<ICertificateWindow>
        {
            ++record->windowsMade;
            if (onMake)
                onMake();
            return std::unique_ptr<ICertificateWindow>(new CScriptedCertificateWindow(owner, record, script));
        };
    }

    // A factory whose window cannot be made.
    static CertificateSelection::WindowFactory failing()
    {
        return [](CertificateSelection&) { return std::unique_ptr<ICertificateWindow>(); };
    }

    void setTexts(const Texts& texts) override { m_record->texts = texts; }
    void reloadRows() override
    {
        m_record->rows.clear();
        for (int row = 0; row < m_owner.numberOfRows(); ++row)
            m_record->rows.push_back({m_owner.objectValue("CN", row), m_owner.objectValue("type", row),
                                      m_owner.objectValue("validTo", row)});
    }
    void selectRow(int row) override
    {
        m_selected = row;
        if (m_owner.shouldSelectRow(row))
            m_owner.enableOkButton();
    }
    void deselect()
    {
        m_selected = -1;
        m_owner.enableOkButton();
    }
    int selectedRow() const override { return m_selected; }
    void setOkEnabled(bool enabled) override { m_record->okEnabled = enabled; }
    void bringToFront() override {}
    Response runModal() override
    {
        ++m_record->modalRuns;
        m_inModal = true;
        m_response = ABORT;
        if (m_script)
            m_script(m_owner, *this);
        m_inModal = false;
        return m_response;
    }
    void stopModal() override { endModal(STOP); }
    void abortModal() override { endModal(ABORT); }
    void close() override { m_record->closed = true; }
    void showCertificateSheet(const CertificateValues& certificate) override
    {
        m_record->sheetsShown.push_back(certificate.commonName());
    }

private:
    CScriptedCertificateWindow(CertificateSelection& owner, std::shared_ptr<Record> record, Script script)
        : m_owner(owner), m_record(std::move(record)), m_script(std::move(script))
    {
    }
    void endModal(Response response)
    {
        if (!m_inModal)
            return;
        m_response = response;
        m_inModal = false;
    }

    CertificateSelection& m_owner;
    std::shared_ptr<Record> m_record;
    Script m_script;
    int m_selected = -1;
    bool m_inModal = false;
    Response m_response = ABORT;
};

} // namespace pennontest

#endif
