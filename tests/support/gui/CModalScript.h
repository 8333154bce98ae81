#ifndef VELKA_TEST_CMODALSCRIPT_H
#define VELKA_TEST_CMODALSCRIPT_H

#include <wx/string.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>

class wxDialog;

namespace guitest
{

// Drives a modal dialog that the code under test opens and runs itself:
// once a modal dialog titled title is on screen, script runs once with it.
// When none appeared within ms, every modal dialog is ended (wxID_ABORT) so
// the test cannot hang.
class CModalScript : public wxTimer
{
public:
    CModalScript(const wxString& title, std::function<void(wxDialog*)> script, int ms = 5000);
    ~CModalScript() override;

    bool ran() const { return m_ran; }
    bool timedOut() const { return m_timedOut; }

    void Notify() override;

private:
    wxString m_title;
    std::function<void(wxDialog*)> m_script;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_ran = false;
    bool m_timedOut = false;
};

} // namespace guitest

#endif
