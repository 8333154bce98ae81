/*
 * Lists the usable certificates of the cards present, lets the user pick one in a modal window and
 * returns it as hex. show() drives the whole run: init() fills the rows first and then makes the
 * window, which reads those rows back through the table callbacks. Button and key callbacks only
 * steer the window; the choice itself is read from the window's selection after the modal run. A
 * row's index is the same in the window and in the row vector, which stays unchanged once the
 * window exists.
 */
#include "npapi/CertificateSelection.h"

#include <cstdio>
#include <ctime>

#include "common/BaseException.h"
#include "common/Hex.h"
#include "common/Logger.h"
#include "common/PKCS11CardManager.h"
#include "common/PKCS11Path.h"
#include "common/Translations.h"
#include "npapi/CertificateValues.h"
#include "npapi/CertificateWindow.h"

// Macros, so that __FILE__ and __LINE__ name the place of the logging call.
#define INIT_LOG(...) writeLogLine("-[CertificateSelection init:]", __FILE__, __LINE__, __VA_ARGS__)
#define SHOW_LOG(...) writeLogLine("+[CertificateSelection show:]", __FILE__, __LINE__, __VA_ARGS__)

namespace
{

// dd.mm.yyyy of the moment in the local time zone, in 64 bits so that
// dates after 2038 and 2069 keep their year.
std::string dayMonthYear(std::int64_t moment)
{
    std::time_t t = static_cast<std::time_t>(moment);
    std::tm local = {};
    // A year that does not fit std::tm gives null, and the cell stays empty.
    if (localtime_r(&t, &local) == nullptr)
        return std::string();
    char text[32];
    // tm_mon counts from 0 and tm_year from 1900: 5 March 2031 is held as 5, 2, 131 and printed as
    // 05.03.2031.
    snprintf(text, sizeof(text), "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return text;
}

// The page's origin as one line of plain text: control characters would
// break the line or hide what follows.
std::string oneLine(const std::string& text)
{
    std::string line = text;
    for (char& c : line)
    {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be -61, fall below 0x20 and be
        // blanked; the cast keeps non-ASCII text intact.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = ' ';
    }
    return line;
}

} // namespace

CertificateSelection::Environment CertificateSelection::platform()
{
    Environment environment;
    // The module path is looked up when init() calls this, not when the environment is built.
    environment.modulePath = [] { return getPkcs11ModulePath().path; };
    environment.makeWindow = [](CertificateSelection& owner) -> std::unique_ptr<ICertificateWindow>
    { return CertificateWindow::make(owner); };
    return environment;
}

CertificateSelection::~CertificateSelection() = default;

// Rows keep the order of the manager's tokens. A certificate that fails one of the checks is
// logged and skipped, so one bad card does not hide the others.
void CertificateSelection::addCertificates(bool forSigning, const std::string& modulePath)
{
    std::vector<Token> tokens;
    {
        // The module is finalised and unloaded before the window opens.
        PKCS11CardManager manager(modulePath);
        tokens = manager.tokens();
    }
    // Taken once, so that the whole list is judged against the same moment.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (const Token& token : tokens)
    {
        CertificateValues values(token.cert);
        if (!values.isValid())
        {
            INIT_LOG("certificate cannot be read, moving on to next token...");
            continue;
        }
        // The two kinds exclude each other: a key usage of 2 or 3 has bit 1 set and fits a signing
        // request, 1 fits authentication. A certificate without the extension reads as 0 and so
        // counts as authentication.
        if (values.signingBit() != (forSigning ? 1u : 0u))
        {
            INIT_LOG(
                "certificate is non-repu: %u, requesting signing certificate %u, moving on to next token...",
                values.signingBit(), forSigning ? 1u : 0u);
            continue;
        }
        const std::int64_t expiry = values.expiry();
        const std::string hex = toHex(token.cert);
        // A certificate expiring exactly now is already out. Duplicates are sought among the rows
        // accepted so far, so the first copy stays.
        if (expiry <= now || isDuplicate(hex))
        {
            INIT_LOG("token has expired or is duplicate");
            continue;
        }
        INIT_LOG("token has valid signing certificate, adding it to selection");
        m_certificates.push_back({{"cert", hex},
                                  {"validTo", dayMonthYear(expiry)},
                                  {"CN", values.commonName()},
                                  {"type", values.organisation()}});
    }
}

std::unique_ptr<CertificateSelection> CertificateSelection::init(bool forSigning, const std::string& origin,
                                                                 const Environment& environment)
{
    // The constructor is private, so std::make_unique cannot be used. The window keeps a reference
    // to this heap object, which stays valid when the pointer is returned.
    std::unique_ptr<CertificateSelection> chooser(new CertificateSelection);
    // Listing comes before the window: an error of the module leaves here with no window made, and
    // reloadRows() below needs the rows.
    chooser->addCertificates(forSigning, environment.modulePath());
    chooser->m_window = environment.makeWindow(*chooser);
    if (!chooser->m_window)
        return nullptr;
    ICertificateWindow::Texts texts;
    texts.title = Translations::translate("select certificate");
    texts.cancel = Translations::translate("cancel");
    texts.select = Translations::translate("select");
    texts.warning = Translations::translate("cert info");
    texts.origin = oneLine(origin);
    texts.certificateHeader = Translations::translate("certificate");
    texts.typeHeader = Translations::translate("type");
    texts.validToHeader = Translations::translate("valid to");
    chooser->m_window->setTexts(texts);
    chooser->m_window->reloadRows();
    // The first row is preselected, so Select works at once; an empty list leaves the button as
    // the window made it.
    if (!chooser->m_certificates.empty())
    {
        chooser->m_window->selectRow(0);
        chooser->m_window->setOkEnabled(true);
    }
    return chooser;
}

CertificateSelection::Reply CertificateSelection::show(bool forSigning, const std::string& origin,
                                                       const Environment& environment)
{
    std::unique_ptr<CertificateSelection> chooser;
    try
    {
        chooser = init(forSigning, origin, environment);
    }
    catch (const BaseException& e)
    {
        SHOW_LOG("Exception: %s", e.what());
        return {{"result", e.code}};
    }
    if (!chooser)
        return {{"result", "technical_error"}};
    // The window exists by now but has not been run; it goes away with the chooser.
    if (chooser->m_certificates.empty())
        return {{"result", "no_certificates"}};

    ICertificateWindow& window = *chooser->m_window;
    window.bringToFront();
    ICertificateWindow::Response response = window.runModal();
    window.close();
    // Read after close(), so a window must still know its selection then; CertificateWindow merely
    // hides itself.
    const int row = window.selectedRow();
    // Even a run ended by Select counts as cancelled when no listed row is selected; the check
    // also guards the index below.
    if (response == ICertificateWindow::ABORT || row < 0 || row >= chooser->numberOfRows())
        return {{"result", "user_cancel"}};
    return {{"cert", chooser->m_certificates[static_cast<size_t>(row)].at("cert")}, {"result", "ok"}};
}

bool CertificateSelection::isDuplicate(const std::string& hex) const
{
    for (const Row& row : m_certificates)
    {
        if (row.at("cert") == hex)
            return true;
    }
    return false;
}

int CertificateSelection::numberOfRows() const
{
    return static_cast<int>(m_certificates.size());
}

std::string CertificateSelection::objectValue(const std::string& column, int row) const
{
    // The column is checked by name, so "cert" is not handed out as a cell and an unknown name
    // does not reach at().
    if (row < 0 || row >= numberOfRows() || (column != "CN" && column != "type" && column != "validTo"))
        return std::string();
    return m_certificates[static_cast<size_t>(row)].at(column);
}

bool CertificateSelection::shouldSelectRow(int row)
{
    // m_window is still null while makeWindow() runs, so a callback sent during construction must
    // do nothing.
    if (m_window)
        m_window->setOkEnabled(true);
    return true;
}

void CertificateSelection::enableOkButton()
{
    // Asks the window afresh, so the button is disabled again when the selection is lost.
    if (m_window)
        m_window->setOkEnabled(m_window->selectedRow() >= 0);
}

void CertificateSelection::okClicked()
{
    if (m_window)
        m_window->stopModal();
}

void CertificateSelection::cancelClicked()
{
    if (m_window)
        m_window->abortModal();
}

bool CertificateSelection::shouldTypeSelect(unsigned int firstCharacter)
{
    // False tells the window that the key is used up, true leaves it to the list. Lower-case i
    // goes to the list.
    if (firstCharacter == ' ' || firstCharacter == 'I')
    {
        showCertificate();
        return false;
    }
    return true;
}

void CertificateSelection::showCertificate()
{
    if (!m_window)
        return;
    const int row = m_window->selectedRow();
    if (row < 0 || row >= numberOfRows())
        return;
    // Rows keep no decoded certificate, so it is decoded again from the hex. The object is local:
    // the window must be done with it when the call returns.
    CertificateValues values(fromHex(m_certificates[static_cast<size_t>(row)].at("cert")));
    m_window->showCertificateSheet(values);
}
