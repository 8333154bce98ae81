/*
 * Joins a reader thread on the input to the toolkit's main thread, one message at a time.
 * readMessages posts a message with CallAfter and sleeps on m_served until handle has served it
 * and tried to write the reply. The two threads share m_busy and m_exitCode under m_lock. The run
 * ends through finish, which the reader posts when no further message comes and handle calls when
 * the reply cannot be written.
 */
#include "app/PennonApp.h"

#include <syslog.h>

#include "app/AppDelegate.h"
#include "common/JsonTextObject.h"
#include "common/NativeMessageFrame.h"

PennonApp::PennonApp(AppDelegate& delegate, int input, int output)
    : m_delegate(delegate), m_input(input), m_output(output)
{
}

bool PennonApp::OnInit()
{
    // Started hidden: the dialogs of a request are the only windows, and
    // closing the last of them must not end the program.
    SetExitOnFrameDelete(false);
    m_reader = std::thread([this] { readMessages(); });
    return true;
}

int PennonApp::OnRun()
{
    // The loop's own value is dropped; the program ends with the stored code.
    wxApp::OnRun();
    return m_exitCode;
}

int PennonApp::OnExit()
{
    // The thread uses members of this object, and destroying a std::thread that is still joinable
    // would terminate the program.
    if (m_reader.joinable())
        m_reader.join();
    return wxApp::OnExit();
}

void PennonApp::readMessages()
{
    for (;;)
    {
        std::string message;
        const NativeMessageFrame::Status status = NativeMessageFrame::read(m_input, &message);
        if (status != NativeMessageFrame::MESSAGE)
        {
            if (status == NativeMessageFrame::REFUSED)
                syslog(LOG_WARNING, "refused a message length outside 1 byte to 1 MiB; ending");
            const int exitCode = status == NativeMessageFrame::REFUSED ? 3 : 0;
            CallAfter([this, exitCode] { finish(exitCode); });
            return;
        }
        // One request at a time: a modal dialog's event loop would otherwise
        // start the next request inside the current one.
        std::unique_lock<std::mutex> lock(m_lock);
        m_busy = true;
        CallAfter([this, message] { handle(message); });
        // wait releases m_lock, which lets handle clear m_busy; the condition sends a spurious
        // wake-up back to sleep.
        m_served.wait(lock, [this] { return !m_busy; });
        if (m_exitCode != 0)
            return;
    }
}

void PennonApp::handle(const std::string& message)
{
    JsonTextObject::Texts request;
    std::string reply;
    if (JsonTextObject::parse(message, &request))
        reply = JsonTextObject::serialize(m_delegate.serve(std::move(request)));
    else
    {
        syslog(LOG_WARNING, "refused a message that is not one JSON object of texts");
        reply = JsonTextObject::serialize({});
    }
    const bool written = NativeMessageFrame::write(m_output, reply);
    if (!written)
        syslog(LOG_WARNING, "the browser took no reply; ending");
    {
        // Both values are set before the wake-up, so after a failed write the reader sees code 4
        // and reads no more.
        std::lock_guard<std::mutex> lock(m_lock);
        m_busy = false;
        if (!written)
            m_exitCode = 4;
    }
    m_served.notify_all();
    if (!written)
        finish(4);
}

void PennonApp::finish(int exitCode)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A code that is already set stays.
        if (m_exitCode == 0)
            m_exitCode = exitCode;
    }
    ExitMainLoop();
}
