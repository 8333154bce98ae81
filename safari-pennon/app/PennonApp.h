#ifndef PENNON_PENNONAPP_H
#define PENNON_PENNONAPP_H

#include <wx/app.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class AppDelegate;

// The host as the browser runs it: no main window; a reader thread takes
// each framed message from standard input and hands it to the main thread,
// which serves it to its end (dialogs and pin-pad join included) and writes
// the framed reply before the next message is read. End of input ends the
// program; a refused frame ends it without reply.
class PennonApp : public wxApp
{
public:
    PennonApp(AppDelegate& delegate, int input, int output);

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

private:
    void readMessages();
    void handle(const std::string& message);
    void finish(int exitCode);

    AppDelegate& m_delegate;
    const int m_input;
    const int m_output;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_served;
    bool m_busy = false;
    int m_exitCode = 0;
};

#endif
