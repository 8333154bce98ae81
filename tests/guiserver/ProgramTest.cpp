/*
 * Tests the dialog server as a separate process, through its socket and the X windows it shows.
 * The fixture starts a server in a private folder and waits until it greets a client. The tests
 * then start further servers, send raw requests or call the client functions that the rest of the
 * product uses. Since the dialogs belong to another process, their state is polled with waitFor on
 * the X server.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <list>
#include <sstream>
#include <thread>

#include "GuiClient.h"
#include "Toolbox/GuiCommand.h"
#include "gui/GuiTestSupport.h"

using namespace guitest;

namespace
{

// The real program, run with its dialog socket in a private folder.
class CServerProcess
{
public:
    // The child gets the private folder as XDG_RUNTIME_DIR and writes its stderr to the log.
    // Servers sharing a folder need different log names, because the file is truncated on opening.
    CServerProcess(const CSocketDir& dir, const std::string& logName) : m_log(dir.path() + "/" + logName)
    {
        m_pid = fork();
        if (m_pid == 0)
        {
            setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
            int fd = open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            execl(VELKA_GUISVR_PATH, VELKA_GUISVR_PATH, nullptr);
            _exit(127);
        }
    }
    ~CServerProcess() { stop(); }
    // SIGKILL leaves the server no chance to clean up, which is what leaves a stale socket file
    // behind. The m_exited flag keeps a process id that was already reaped, and may be reused,
    // from being signalled.
    void stop()
    {
        if (m_pid > 0 && !m_exited)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_exited = true;
        }
    }
    // The exit status once it ended within ms, else -1.
    int waitExit(int ms)
    {
        // Checks every 10 ms without blocking. A process ended by a signal yields 128 plus its
        // number, so 137 for SIGKILL, which stays distinct from the -1 of a timeout.
        for (int i = 0; i < ms / 10; ++i)
        {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            {
                m_exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    std::string log() const
    {
        std::ifstream in(m_log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string m_log;
    pid_t m_pid = -1;
    bool m_exited = false;
};

// The time spent inside the condition is not counted, so a slow one such as greets() can stretch
// the wait well beyond ms. The last check covers a change during the final sleep.
bool waitFor(const std::function<bool()>& condition, int ms)
{
    for (int i = 0; i < ms / 10; ++i)
    {
        if (condition())
            return true;
        usleep(10000);
    }
    return condition();
}

// Uses a new connection each time and drops it on return. True means that the server both accepts
// and answers.
bool greets(const std::string& path)
{
    CRawClient c;
    return c.connectTo(path) && c.readOnce(1000) == "WQCRYPTOKIGUI OK";
}

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set in the test process as well, because ExecuteGuiCommand and MessageBox are given no
        // socket path.
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        server.reset(new CServerProcess(dir, "first.log"));
        ASSERT_TRUE(waitFor([&] { return greets(dir.socket()); }, 10000)) << server->log();
    }

    // Declared before the server, so it is destroyed after it: the process is stopped before its
    // folder is removed.
    CSocketDir dir;
    std::unique_ptr<CServerProcess> server;
};

} // namespace

TEST_F(ProgramTest, SecondInstanceCannotListenAndEnds)
{
    CServerProcess second(dir, "second.log");
    // Whatever the exit status is, -1 would mean that the second server is still running.
    EXPECT_NE(second.waitExit(10000), -1);
    EXPECT_NE(second.log().find("Could not listen at the specified port !"), std::string::npos)
        << second.log();
    // The failed start must not have disturbed the first server or its socket.
    EXPECT_TRUE(greets(dir.socket()));
}

// A server that died leaves its socket file; the next one takes it over.
TEST_F(ProgramTest, StaleSocketIsTakenOver)
{
    server->stop();
    struct stat st;
    // Confirms that the file is really left over. Otherwise the next server would start in an
    // empty folder and the takeover would go untested.
    ASSERT_EQ(lstat(dir.socket().c_str(), &st), 0);
    EXPECT_FALSE(greets(dir.socket()));
    CServerProcess next(dir, "next.log");
    EXPECT_TRUE(waitFor([&] { return greets(dir.socket()); }, 10000)) << next.log();
}

// Ties a dialog's lifetime to the connection that asked for it: closing the client's socket takes
// the window away, while the server goes on serving others.
TEST_F(ProgramTest, PinDialogGoesWithItsConnection)
{
    CRawClient c;
    ASSERT_TRUE(c.connectTo(dir.socket()));
    EXPECT_EQ(c.readOnce(1000), "WQCRYPTOKIGUI OK");
    c.sendLine(request("NOSUCHCOMMAND", {}));
    // An unknown command gets no answer, and the connection stays usable, as the next request on
    // it shows.
    EXPECT_EQ(c.readOnce(300), "");
    c.sendLine(request("GETPINVALUE", {"S:Program PIN", "S:Enter your PIN", "S:PIN :", "I:3", "I:4", "I:8",
                                       "S:Cancel", "S:Tries : "}));
    EXPECT_TRUE(waitFor([] { return isXWindowMapped("Program PIN"); }, 5000));
    c.close();
    EXPECT_TRUE(waitFor([] { return !isXWindowMapped("Program PIN"); }, 3000));
    EXPECT_TRUE(greets(dir.socket()));
}

// The foundation's client in keep-open mode, as a card module shows the
// pin-pad notice, and its message box.
TEST_F(ProgramTest, FoundationClientPinPadAndMessage)
{
    std::list<CSecureString> values;
    int socket = -1;
    std::list<tCallParam> params = {tCallParam::fromText("Program pad"),
                                    tCallParam::fromText("Type your PIN on the reader."),
                                    tCallParam::fromInteger(2)};
    // With keep-open set, the call returns while the notice is still displayed and hands back the
    // socket that holds it open.
    ASSERT_EQ(ExecuteGuiCommand("DISPLAYPINPAD", params, values, true, &socket), 0);
    EXPECT_TRUE(values.empty());
    ASSERT_NE(socket, -1);
    EXPECT_TRUE(waitFor([] { return isXWindowMapped("Program pad"); }, 5000));
    // Asks the window to close, as a window manager would. The notice has to ignore this until
    // HideGuiDialog is called.
    ASSERT_TRUE(requestXWindowClose("Program pad"));
    // The request is queued to the server before the first greeting is asked
    // for; two greetings later its event loop has handled it.
    EXPECT_TRUE(greets(dir.socket()));
    EXPECT_TRUE(greets(dir.socket()));
    EXPECT_TRUE(isXWindowMapped("Program pad"));
    HideGuiDialog(socket);
    EXPECT_TRUE(waitFor([] { return !isXWindowMapped("Program pad"); }, 3000));

    // MessageBox blocks until the box is dismissed, so it runs in its own thread. The flag is
    // atomic because both threads use it.
    std::atomic<bool> returned{false};
    std::thread client(
        [&]
        {
            MessageBox(nullptr, "The PIN has expired.", "Program message", 0x10);
            returned = true;
        });
    EXPECT_TRUE(waitFor([] { return isXWindowMapped("Program message"); }, 5000));
    // The window is already up at this point, so the call must still be waiting for the user.
    EXPECT_FALSE(returned);
    requestXWindowClose("Program message");
    EXPECT_TRUE(waitFor([&] { return returned.load(); }, 3000));
    if (!returned)
        kill(getpid(), SIGKILL); // a hung client thread would hang the whole run
    client.join();
}
