#ifndef PENNON_CERTIFICATESELECTION_H
#define PENNON_CERTIFICATESELECTION_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "npapi/ICertificateWindow.h"
#include "npapi/PennonDictionary.h"

// The answer to a "CERT" request: the user picks one certificate of the
// cards present, a signing one or an authentication one, that is still
// valid; it comes back as hex with a result code. The PKCS#11 module is
// loaded only while the certificates are listed, never while the window is
// open.
class CertificateSelection
{
public:
    // One row of the table: "cert" (DER as upper-case hex), "validTo"
    // (dd.mm.yyyy), "CN" and "type" (the subject's organisation).
    using Row = PennonDictionary;
    using Reply = PennonDictionary;
    // Makes the chooser's window, owned by it; null when it cannot be made.
    using WindowFactory = std::function<std::unique_ptr<ICertificateWindow>(CertificateSelection& owner)>;

    // Where the chooser takes its module and its window from.
    struct Environment
    {
        std::function<std::string()> modulePath;
        WindowFactory makeWindow;
    };
    // The program's: the module of the card present, the wxWidgets window.
    static Environment platform();

    // {"cert": hex, "result": "ok"} after a choice, otherwise {"result": code}
    // with "technical_error", "no_certificates", "user_cancel" or the code
    // of the error met while listing. origin is the requesting page's,
    // shown above the list.
    static Reply show(bool forSigning, const std::string& origin,
                      const Environment& environment = platform());

    // Lists the certificates and makes the window; null when the window
    // cannot be made. Errors of the module pass through as BaseException.
    static std::unique_ptr<CertificateSelection> init(bool forSigning, const std::string& origin,
                                                      const Environment& environment);

    CertificateSelection(const CertificateSelection&) = delete;
    CertificateSelection& operator=(const CertificateSelection&) = delete;
    ~CertificateSelection();

    const std::vector<Row>& certificates() const { return m_certificates; }
    bool isDuplicate(const std::string& hex) const;

    // The table's callbacks, the buttons' actions and the list's keys.
    int numberOfRows() const;
    // The row's "CN", "type" or "validTo"; empty for another column or row.
    std::string objectValue(const std::string& column, int row) const;
    bool shouldSelectRow(int row);
    void enableOkButton();
    void okClicked();
    void cancelClicked();
    // Space and capital I open the certificate view instead of type-select.
    bool shouldTypeSelect(unsigned int firstCharacter);
    void showCertificate();

private:
    CertificateSelection() = default;
    void addCertificates(bool forSigning, const std::string& modulePath);

    std::vector<Row> m_certificates;
    std::unique_ptr<ICertificateWindow> m_window;
};

#endif
