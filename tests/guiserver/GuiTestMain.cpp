/*
 * Runs the tests on a virtual X server of their own. The server has to be up and DISPLAY set
 * before wxWidgets starts, and the toolkit is shut down before the server is stopped. Listing the
 * tests needs neither.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <string>

namespace
{

// A private X server for this test program, so no window manager or other
// client changes what the dialogs do.
class CXvfb
{
public:
    // Xvfb picks a free display and writes its number and a newline to descriptor 3. Reading "99"
    // sets DISPLAY to ":99".
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(fds[1], 3);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "800x600x24",
                   nullptr);
            // Ends the child without running the exit handlers copied from the parent.
            _exit(127);
        }
        // With the parent's write end closed, read() sees end of file when Xvfb dies early, and
        // the empty number makes start() fail.
        close(fds[1]);
        std::string number;
        struct pollfd p = {fds[0], POLLIN, 0};
        char c = 0;
        while (m_pid > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        // Child processes inherit this, so servers started by tests use the same display.
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
    ~CXvfb()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

// Turns a toolkit assertion into a test failure at its source position, where the default handler
// could open a dialog and block the run.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assertion " << cond.utf8_str() << " in " << func.utf8_str() << ": " << msg.utf8_str();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    CXvfb xvfb;
    if (!xvfb.start())
    {
        fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    // The application object is set by hand before wxEntryStart. No main loop is run, since modal
    // dialogs bring their own.
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
    {
        fprintf(stderr, "could not start the toolkit\n");
        return 1;
    }
    wxSetAssertHandler(failOnAssert);
    // SetActiveTarget returns the previous target, which the caller then owns.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxInitAllImageHandlers();
    int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
