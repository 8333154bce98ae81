#ifndef PENNON_ICERTIFICATEWINDOW_H
#define PENNON_ICERTIFICATEWINDOW_H

#include <string>

class CertificateValues;

// The certificate chooser's window as the chooser drives it. It shows the
// chooser's rows and calls the chooser back for their cells, the selection,
// the keys typed in the list and the buttons. The program's window is
// CertificateWindow; tests script their own.
class ICertificateWindow
{
public:
    // How the modal run ended: stopped by Select, or aborted by Cancel,
    // Escape or the close box.
    enum Response
    {
        STOP,
        ABORT
    };

    struct Texts
    {
        std::string title;
        std::string select;
        std::string cancel;
        std::string warning;
        // The requesting page's origin, shown as it came (one line).
        std::string origin;
        std::string certificateHeader;
        std::string typeHeader;
        std::string validToHeader;
    };

    virtual ~ICertificateWindow() = default;

    virtual void setTexts(const Texts& texts) = 0;
    // Reads the rows afresh through the chooser's table callbacks.
    virtual void reloadRows() = 0;
    virtual void selectRow(int row) = 0;
    // -1 when no row is selected.
    virtual int selectedRow() const = 0;
    virtual void setOkEnabled(bool enabled) = 0;

    virtual void bringToFront() = 0;
    virtual Response runModal() = 0;
    virtual void stopModal() = 0;
    virtual void abortModal() = 0;
    virtual void close() = 0;

    // The certificate in a view of its own over this window.
    virtual void showCertificateSheet(const CertificateValues& certificate) = 0;
};

#endif
