// The TamsakTokenNotify program for real: under a private Xvfb with dunst as
// the notification service on a private session bus, posts made with
// `gdbus emit` as an outside poster would, and what the screen shows read
// back with tesseract.
#include "BusTestSupport.h"
#include "TokenNotifyNames.h"
#include "dbus/CPrivateSessionBus.h"
#include "gui/CScreenImage.h"
#include "gui/CXvfb.h"
#include "gui/ScreenText.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// In a child: becomes argv, or ends with 127.
[[noreturn]] void exec(const std::vector<std::string>& argv)
{
    // The pointers refer to the strings in argv, so nothing is copied. The const_cast is needed
    // for the signature of execvp, which does not change the texts.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the list by this null pointer.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, which would otherwise run or be written twice.
    _exit(127);
}

// Runs argv to its end with stdout (and stderr) in *output; the exit code,
// or -1 when it could not run.
int run(const std::vector<std::string>& argv, std::string* output = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0)
    {
        // Both streams go into the one pipe, so error messages appear in the output. The original
        // descriptors are closed afterwards, leaving 1 and 2 as the child's ends.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        exec(argv);
    }
    // While the parent holds its own write end open, read never reports the end of the output and
    // the loop below would hang.
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    // The pipe is emptied before waiting for the child. The other way round, a child that writes
    // more than the pipe holds would block, and both sides would wait forever.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output != nullptr)
        *output = text;
    // A program ended by a signal gives -1. One that was not found gives 127, the code exec leaves
    // with.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program in the background, its output in a file; stopped at the end.
class CBackground
{
public:
    // True means that the fork succeeded, not that the program runs: a wrong path ends the child
    // with 127 later. SetUp therefore waits for a sign of life after each start.
    bool start(const std::vector<std::string>& argv, const std::string& logPath)
    {
        m_pid = fork();
        if (m_pid == 0)
        {
            int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            exec(argv);
        }
        return m_pid > 0;
    }
    pid_t pid() const { return m_pid; }
    // With WNOHANG, waitpid gives 0 while the child lives. The first call after its end collects
    // it, and further calls get -1, which also reads as not running.
    bool running() { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    ~CBackground()
    {
        if (m_pid > 0)
        {
            // Asks the program to end and then waits, so it is gone before the members declared
            // ahead of it, such as the bus, are destroyed.
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

// A file that cannot be opened gives an empty string, so this can be used in failure messages
// without a check.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds a whole desktop session for each test: screen, bus, notification service and the notifier
// itself, each one needed by what follows it.
class TokenNotifyProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_xvfb.start("1024x768x24")) << "could not start Xvfb";
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
        // Set before anything is started, because children inherit the environment. This is how
        // dunst, dunstctl, gdbus and the notifier find the private bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().c_str(), 1);
        const std::string folder = m_bus.folder();
        // Black on white in a large font, shown until closed: what tesseract
        // reads best. Markup is on, so only the protocol keeps a summary
        // plain text.
        std::ofstream(folder + "/dunstrc") << "[global]\n"
                                              "font = DejaVu Sans 28\n"
                                              "width = 900\n"
                                              "height = 200\n"
                                              "origin = top-left\n"
                                              "offset = 20x20\n"
                                              "notification_limit = 0\n"
                                              "markup = full\n"
                                              "format = \"%s\"\n"
                                              "padding = 16\n"
                                              "horizontal_padding = 16\n"
                                              "frame_width = 0\n"
                                              "separator_height = 12\n"
                                              "separator_color = \"#ffffff\"\n"
                                              "icon_position = off\n"
                                              "show_indicators = false\n"
                                              "stack_duplicates = false\n"
                                              "idle_threshold = 0\n"
                                              "[urgency_low]\n"
                                              "background = \"#ffffff\"\n"
                                              "foreground = \"#000000\"\n"
                                              "timeout = 0\n"
                                              "[urgency_normal]\n"
                                              "background = \"#ffffff\"\n"
                                              "foreground = \"#000000\"\n"
                                              "timeout = 0\n"
                                              "[urgency_critical]\n"
                                              "background = \"#ffffff\"\n"
                                              "foreground = \"#000000\"\n"
                                              "timeout = 0\n";
        // The temporary stream above was destroyed at the end of its statement, so the
        // configuration is completely written before dunst reads it.
        ASSERT_TRUE(m_dunst.start({"dunst", "-conf", folder + "/dunstrc"}, folder + "/dunst.log"));
        // A count of 0 is an answer from a running dunst; while it is not ready, displayed() gives
        // -1, which does not match.
        ASSERT_TRUE(waitForDisplayed(0)) << readFile(folder + "/dunst.log");
        m_notifierLog = folder + "/notifier.log";
        ASSERT_TRUE(m_notifier.start({VELKA_TOKENNOTIFY_PATH}, m_notifierLog));
        // A signal sent before the notifier has subscribed is lost, so no test may post until this
        // holds.
        ASSERT_TRUE(waitUntilListening()) << readFile(m_notifierLog);
    }

    // Runs before the members are destroyed, so later code in this process does not pick up the
    // address of a bus that is about to end.
    void TearDown() override { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    // What `dunstctl count displayed` says, -1 when dunst does not answer.
    int displayed()
    {
        std::string out;
        if (run({"dunstctl", "count", "displayed"}, &out) != 0)
            return -1;
        return atoi(out.c_str());
    }

    // Sleeps 25 ms between at most 200 tries, so about 5 seconds plus the time the dunstctl runs
    // take. The count must match exactly: waiting for 1 does not accept 2.
    bool waitForDisplayed(int count)
    {
        for (int i = 0; i < 200; ++i)
        {
            if (displayed() == count)
                return true;
            usleep(25000);
        }
        return false;
    }

    // Once the program answers a ping, the subscription it made first has
    // reached the bus.
    bool waitUntilListening()
    {
        GDBusConnection* bus = bustest::connect(m_bus.address());
        if (bus == nullptr)
            return false;
        bool answered = false;
        // Gives up early when the notifier has ended, instead of using up the tries on a program
        // that cannot answer.
        for (int i = 0; i < 200 && !answered && m_notifier.running(); ++i)
        {
            // The answer lists unique names such as ":1.4" along with well-known ones. A null
            // result is an error or a timeout and leads to another try.
            GVariant* names = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            GVariantIter* iter = nullptr;
            const gchar* name = nullptr;
            if (names != nullptr)
            {
                g_variant_get(names, "(as)", &iter);
                // The format "&s" lends a pointer into the reply instead of a copy, so names must
                // not be released until the loop is over. Unique names start with a colon, and
                // testing those is enough because every connection has one.
                while (!answered && g_variant_iter_next(iter, "&s", &name))
                    answered = name[0] == ':' && isNotifier(bus, name);
                g_variant_iter_free(iter);
                g_variant_unref(names);
            }
            if (!answered)
                usleep(25000);
        }
        g_object_unref(bus);
        return answered;
    }

    bool isNotifier(GDBusConnection* bus, const char* name)
    {
        // Asks the bus which process is behind the name. That can be compared with the forked pid,
        // since exec keeps the process ID.
        GVariant* pid = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                    g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (pid == nullptr)
            return false;
        guint32 value = 0;
        g_variant_get(pid, "(u)", &value);
        g_variant_unref(pid);
        if (static_cast<pid_t>(value) != m_notifier.pid())
            return false;
        // The right process ID shows no more than that the notifier is connected. The ping goes to
        // the program itself, and no reply within 2 seconds counts as not ready yet.
        GVariant* pong =
            g_dbus_connection_call_sync(bus, name, "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (pong == nullptr)
            return false;
        g_variant_unref(pong);
        return true;
    }

    // `gdbus emit` of the notifier's signal; args are GVariant texts.
    std::vector<std::string> emitCommand(const std::vector<std::string>& args)
    {
        // The arguments are in GVariant text form, so a string brings its own quotes, as in "'Card
        // inserted'". With an empty list the signal has no argument, which is the request to
        // clear.
        std::vector<std::string> argv = {"gdbus",
                                         "emit",
                                         "--session",
                                         "--object-path",
                                         tokennotify::kSignalPath,
                                         "--signal",
                                         std::string(tokennotify::kSignalInterface) + "." +
                                             tokennotify::kSignalName};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // What tesseract reads on the whole screen; the picture is kept as
    // <screenshot dir>/<name>.ppm.
    std::string screenText(const std::string& name)
    {
        usleep(300000); // dunst draws after it answers
        // The result is not looked at: on later calls the folder already exists, and if it cannot
        // be made, saving the picture fails below.
        mkdir(VELKA_SCREENSHOT_DIR, 0755);
        std::string path = std::string(VELKA_SCREENSHOT_DIR) + "/" + name + ".ppm";
        velkatest::CScreenImage picture = velkatest::CScreenImage::grab();
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(picture.savePpm(path));
        std::string text;
        EXPECT_TRUE(velkatest::readText(path, &text)) << text;
        return text;
    }

    // The order matters at the end: members are destroyed in reverse, so the notifier stops first,
    // then dunst, then the bus, and the screen last.
    velkatest::CXvfb m_xvfb;
    velkatest::CPrivateSessionBus m_bus;
    CBackground m_dunst;
    CBackground m_notifier;
    std::string m_notifierLog;
};

TEST_F(TokenNotifyProgramTest, PostedTextsAreShownAndThePostWithoutTextClearsThem)
{
    ASSERT_EQ(run(emitCommand({"'Card inserted'"})), 0);
    ASSERT_EQ(run(emitCommand({"'Signature ready'"})), 0);
    // gdbus returns once the signal is sent, not once it is shown, so the screen is read after
    // dunst reports both.
    ASSERT_TRUE(waitForDisplayed(2)) << readFile(m_notifierLog);
    std::string shown = screenText("two-notifications");
    EXPECT_NE(shown.find("Card inserted"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Signature ready"), std::string::npos) << shown;

    ASSERT_EQ(run(emitCommand({})), 0);
    // A dunst that had crashed would give -1 here, so 0 means it is running and shows nothing.
    ASSERT_TRUE(waitForDisplayed(0)) << readFile(m_notifierLog);
    std::string cleared = screenText("cleared");
    // Looks for single words and not the whole texts, so a partly cleared or partly read
    // notification is noticed too.
    EXPECT_EQ(cleared.find("Card"), std::string::npos) << cleared;
    EXPECT_EQ(cleared.find("Signature"), std::string::npos) << cleared;

    std::string log = readFile(m_notifierLog);
    EXPECT_NE(log.find("TamsakTokenNotify: notificationEvent Card inserted"), std::string::npos) << log;
    EXPECT_NE(log.find("TamsakTokenNotify: didDeliverNotification 1"), std::string::npos) << log;
    EXPECT_NE(log.find("TamsakTokenNotify: notificationEvent (null)"), std::string::npos) << log;
}

TEST_F(TokenNotifyProgramTest, MarkupInTheTextIsShownAsWritten)
{
    // No shell is involved, so the angle brackets and the ampersand reach gdbus unchanged, and the
    // single quotes belong to the GVariant text.
    ASSERT_EQ(run(emitCommand({"'<b>Bold</b> & Co'"})), 0);
    ASSERT_TRUE(waitForDisplayed(1)) << readFile(m_notifierLog);
    std::string shown = screenText("markup");
    // dunst runs with markup on, so a summary passed as markup would appear in bold without its
    // tags and this search would fail.
    EXPECT_NE(shown.find("<b>Bold</b> & Co"), std::string::npos) << shown;
}

TEST_F(TokenNotifyProgramTest, APosterOfAnotherUserIsRefusedByTheBus)
{
    std::string out;
    // setpriv changes user and group before it starts gdbus, which the test process needs the
    // privilege to do. A nonzero code alone proves little, as a missing setpriv gives 127 as well,
    // so the message is checked too.
    EXPECT_NE(run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "gdbus", "emit",
                   "--session", "--object-path", tokennotify::kSignalPath, "--signal",
                   std::string(tokennotify::kSignalInterface) + "." + tokennotify::kSignalName, "'Intruder'"},
                  &out),
              0)
        << out;
    // It reached the bus, which closed on it after authentication.
    EXPECT_NE(out.find("The connection is closed"), std::string::npos) << out;
    // Our own post after it is shown alone.
    ASSERT_EQ(run(emitCommand({"'Own post'"})), 0);
    // Anything the other user had got through was posted earlier and would stay on screen, since
    // the timeouts are 0, so it would be counted next to our own text.
    ASSERT_TRUE(waitForDisplayed(1)) << readFile(m_notifierLog);
    std::string shown = screenText("other-user");
    EXPECT_EQ(shown.find("Intruder"), std::string::npos) << shown;
    // The log also covers a post that reached the notifier but was never drawn.
    EXPECT_EQ(readFile(m_notifierLog).find("Intruder"), std::string::npos);
}

} // namespace
