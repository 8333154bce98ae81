/*
 * Tests the client side of the dialog protocol by running ExecuteGuiCommand, MessageBox and
 * HideGuiDialog against small servers on a Unix socket. The server greets first, the client then
 * sends one line of Base64 parameters, and the server answers with "O " and values or "E " and a
 * code. The fixture points XDG_RUNTIME_DIR at a temporary folder, so client and server meet at the
 * same path there. The tests check return codes, the result list, the kept descriptor, the time
 * limits, the choice of socket path and the refusal of servers run by another user. Two of them
 * need root and are skipped otherwise.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <string>
#include <thread>

#include "ServicesTestUtil.h"
#include "Toolbox/CGuiChannel.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/GuiCommand.h"

using services_test::EnvGuard;
using services_test::fixture;
using services_test::TempDir;

namespace
{

// Returns a listening socket bound to the path, or -1. The caller closes it, which leaves the
// socket file behind in the folder.
int listenAt(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short, so the path stays terminated
    // even if it has to be cut.
    strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    // A file left by an earlier listener would make bind fail with "address in use". Tests that
    // start several servers on one path depend on this.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits up to ms milliseconds. A hang-up by the peer also counts as readable, and the recv that
// follows then returns 0. A timeout or an error gives false.
bool readable(int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Serves one connection: greets, reads one request line, answers, then
// waits for the client to hang up.
class FakeGuiServer
{
public:
    // Listens before the thread starts, so a client may connect as soon as the constructor
    // returns; the connection waits in the queue until serve() accepts it.
    FakeGuiServer(const std::string& path, std::string greeting, std::string reply)
        : m_greeting(std::move(greeting)), m_reply(std::move(reply))
    {
        m_listener = listenAt(path);
        EXPECT_NE(m_listener, -1);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeGuiServer() { join(); }

    // Waits for the connection to end, then closes the listener. It can be called twice, since the
    // destructor calls it again. Tests call it before request(), because the thread writes that
    // string without a lock.
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener != -1)
            close(m_listener);
        m_listener = -1;
    }
    std::string request() const { return m_request; }
    bool clientClosed() const { return m_clientClosed; }
    bool peerWasOwnUser() const { return m_peerOwn; }

private:
    // Plays the server's side once. Each wait is limited to 5 seconds, so join() returns even if
    // the client never connects or never hangs up.
    void serve()
    {
        if (!readable(m_listener, 5000))
            return;
        int fd = accept(m_listener, nullptr, nullptr);
        if (fd == -1)
            return;
        m_peerOwn = CGuiChannel::isPeerOwnUser(fd);
        // MSG_NOSIGNAL turns a send to a client that has already gone into an error; otherwise
        // SIGPIPE would end the whole test program.
        send(fd, m_greeting.data(), m_greeting.size(), MSG_NOSIGNAL);
        char buffer[8192];
        // A stream socket may deliver the line in pieces, so they are collected until the newline
        // that ends a request.
        while (m_request.find('\n') == std::string::npos && readable(fd, 5000))
        {
            ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            // The client left before finishing a line. m_request keeps what came, which is empty
            // when the client refused the greeting or its own request.
            if (n <= 0)
            {
                m_clientClosed = true;
                break;
            }
            m_request.append(buffer, static_cast<size_t>(n));
        }
        if (!m_clientClosed && !m_reply.empty())
            send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        // Holds the connection open after the reply, so that it is the client that decides when it
        // ends. This is how the tests tell a kept socket from a closed one.
        while (!m_clientClosed && readable(fd, 5000))
        {
            if (recv(fd, buffer, sizeof(buffer), 0) <= 0)
                m_clientClosed = true;
        }
        close(fd);
    }

    std::string m_greeting;
    std::string m_reply;
    std::string m_request;
    // Atomic because a test reads it while the thread is still serving, to see that the client has
    // not hung up yet.
    std::atomic<bool> m_clientClosed{false};
    std::atomic<bool> m_peerOwn{false};
    int m_listener = -1;
    std::thread m_thread;
};

// Encodes by length, so zero bytes inside the input are kept. The text from toBase64 belongs to
// the caller and is released with free().
std::string b64(const std::string& bytes)
{
    char* text = CUtils::toBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<unsigned int>(bytes.size()));
    std::string out(text);
    free(text);
    return out;
}

// Copies by the stored length and not up to a terminator, so a zero character wrongly counted in
// the value would make a comparison fail.
std::wstring value(const CSecureString& s)
{
    return std::wstring(s.m_pwszValue, static_cast<size_t>(s.m_nLength));
}

// The greeting the client accepts. It is sent without a line end.
const std::string kGreeting = "WQCRYPTOKIGUI OK";

class GuiClientTest : public ::testing::Test
{
protected:
    GuiClientTest() : env("XDG_RUNTIME_DIR", dir.path().c_str()) {}
    std::string socketPath() const { return dir / CGuiChannel::kSocketName; }
    // Two texts and an integer, which travel as "S:A", "S:B" and "I:3", each encoded on its own.
    std::list<tCallParam> pairingParams() const
    {
        return {tCallParam::fromText("A"), tCallParam::fromText("B"), tCallParam::fromInteger(3)};
    }

    // Must stay declared before env: members are constructed in this order, and env is given the
    // path of this folder.
    TempDir dir;
    EnvGuard env;
};

// Pins the exact request line and the decoding of the values. "S:A" encodes to UzpB and "I:3" to
// SToz; a space follows each parameter, the last one included, and a newline ends the line. Reply
// values are decoded from UTF-8, so C3 A9 becomes one character.
TEST_F(GuiClientTest, RequestBytesAndValues)
{
    FakeGuiServer server(socketPath(), kGreeting,
                         "O " + b64(std::string("abcd\0", 5)) + " " + b64("caf\xC3\xA9"));
    std::list<CSecureString> results;
    EXPECT_EQ(ExecuteGuiCommand("GETPAIRINGCODEVALUE", pairingParams(), results, false, nullptr), 0);
    server.join();
    EXPECT_EQ(server.request(), "GETPAIRINGCODEVALUE UzpB UzpC SToz \n");
    EXPECT_TRUE(server.peerWasOwnUser());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(value(results.front()), L"abcd"); // trailing zero byte dropped
    EXPECT_EQ(value(results.back()), L"caf\u00e9");
    EXPECT_TRUE(server.clientClosed());
}

// 0x100000003 loses its upper half and is sent as "I:3", while -1 keeps its sign as "I:-1". A null
// text is sent as an empty one, "S:".
TEST_F(GuiClientTest, IntegersSendTheirLow32Bits)
{
    FakeGuiServer server(socketPath(), kGreeting, "O ");
    std::list<CSecureString> results;
    std::list<tCallParam> params = {tCallParam::fromInteger(0x100000003LL), tCallParam::fromInteger(-1),
                                    tCallParam::fromText(nullptr)};
    EXPECT_EQ(ExecuteGuiCommand("DISPLAYPINPAD", params, results, false, nullptr), 0);
    server.join();
    EXPECT_EQ(server.request(), "DISPLAYPINPAD " + b64("I:3") + " " + b64("I:-1") + " " + b64("S:") + " \n");
    EXPECT_TRUE(results.empty());
}

// Maps replies to return codes: 0 for "O ", 1 for "E 1" and 6 for other errors and malformed
// replies. The space after the O is required, so "O" alone and "OK ..." both give 6.
TEST_F(GuiClientTest, RepliesAndResults)
{
    struct
    {
        std::string greeting;
        std::string reply;
        int result;
        size_t values;
    } cases[] = {
        {kGreeting, "E 1", 1, 0}, // cancelled: list emptied
        {kGreeting, "O ", 0, 0},  // no value at all
        {kGreeting, "E 2", 6, 0},
        {kGreeting, "O", 6, 0},
        {kGreeting, "OK " + b64("1"), 6, 0},
        {"WQCRYPTOKIGUI NO", "O " + b64("1"), 6, 1}, // greeting refused: list untouched
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.greeting + " / " + c.reply);
        FakeGuiServer server(socketPath(), c.greeting, c.reply);
        // Starts with one element, so a list that was emptied can be told from one that was never
        // touched.
        std::list<CSecureString> results(1);
        EXPECT_EQ(ExecuteGuiCommand("GETPINVALUE", pairingParams(), results, false, nullptr), c.result);
        EXPECT_EQ(results.size(), c.values);
    }
}

// With keep-open set, the caller receives the descriptor and ends the dialog through
// HideGuiDialog. Without it the client closes the connection itself and leaves the caller's
// variable alone.
TEST_F(GuiClientTest, SocketKeptOnlyWhenTheConnectionStaysOpen)
{
    {
        FakeGuiServer server(socketPath(), kGreeting, "O " + b64("1234"));
        std::list<CSecureString> results;
        // A value no real descriptor can have, so any write to the variable shows.
        int fd = -7;
        EXPECT_EQ(ExecuteGuiCommand("GETPINVALUE", pairingParams(), results, true, &fd), 0);
        ASSERT_GE(fd, 0);
        // Gives the server thread time to notice a hang-up; without the pause the next check could
        // pass merely because it ran too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(server.clientClosed()); // the dialog stays up
        EXPECT_EQ(HideGuiDialog(fd), 0);
        server.join();
        EXPECT_TRUE(server.clientClosed());
    }
    {
        // A refused greeting with keep-open also leaves it open.
        FakeGuiServer server(socketPath(), "HELLO", "");
        std::list<CSecureString> results;
        int fd = -7;
        EXPECT_EQ(ExecuteGuiCommand("GETPINVALUE", pairingParams(), results, true, &fd), 6);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(HideGuiDialog(fd), 0);
    }
    {
        FakeGuiServer server(socketPath(), kGreeting, "E 1");
        std::list<CSecureString> results;
        int fd = -7;
        EXPECT_EQ(ExecuteGuiCommand("GETPINVALUE", pairingParams(), results, false, &fd), 1);
        EXPECT_EQ(fd, -7);
        server.join();
        EXPECT_TRUE(server.clientClosed());
    }
}

// A request that does not fit the 4096-byte buffer is refused after connecting but before a byte
// of it is sent. The result list and the descriptor stay as they were, even with keep-open. "S:"
// and 3100 bytes make 3102, which encode to 4136 characters.
TEST_F(GuiClientTest, OverlongRequestIsRefusedUnsent)
{
    FakeGuiServer server(socketPath(), kGreeting, "O ");
    std::string big(3100, 'x'); // over 4 KiB once encoded
    std::list<tCallParam> params = {tCallParam::fromText(big.c_str())};
    std::list<CSecureString> results(1);
    int fd = -7;
    EXPECT_EQ(ExecuteGuiCommand("GETPINVALUE", params, results, true, &fd), 6);
    EXPECT_EQ(fd, -7);
    EXPECT_EQ(results.size(), 1u);
    server.join();
    EXPECT_EQ(server.request(), "");
    EXPECT_TRUE(server.clientClosed());

    // The longest line that fits the buffer with its terminator goes out:
    // 4 + 1 + 4088 + 1 + 1 characters; one more is refused.
    std::string text(3064, 'y'); // "S:" and 3064 bytes encode to 4088 characters
    params = {tCallParam::fromText(text.c_str())};
    {
        FakeGuiServer fits(socketPath(), kGreeting, "O ");
        EXPECT_EQ(ExecuteGuiCommand("GETX", params, results, false, nullptr), 0);
        fits.join();
        EXPECT_EQ(fits.request().size(), 4095u);
    }
    {
        FakeGuiServer tooLong(socketPath(), kGreeting, "O ");
        EXPECT_EQ(ExecuteGuiCommand("GETXY", params, results, false, nullptr), 6);
        tooLong.join();
        EXPECT_EQ(tooLong.request(), "");
    }
}

// With nobody listening the client reports a cancelled dialog, code 1, and does not wait for a
// server to appear. MessageBox must return just as quietly.
TEST_F(GuiClientTest, NoServerMeansCancelledAtOnce)
{
    // The application's own output is never written to.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    std::list<CSecureString> results;
    int fd = -7;
    EXPECT_EQ(ExecuteGuiCommand("GETPINVALUE", pairingParams(), results, true, &fd), 1);
    EXPECT_EQ(fd, -7);
    MessageBox(nullptr, "text", "caption", 0x10);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // A stale socket file without a listener behaves the same.
    close(listenAt(socketPath()));
    EXPECT_EQ(ExecuteGuiCommand("GETPINVALUE", pairingParams(), results, false, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The time limit covers the greeting only. A server that stays silent costs the caller that wait
// and gives 6, while a reply after a good greeting may come later than the same limit.
TEST_F(GuiClientTest, SilentPeerFailsAfterTheGreetingWaitButTheReplyMayTakeLong)
{
    // Accepts and never greets; hangs up once the client has (or after 15 s).
    int listener = listenAt(socketPath());
    ASSERT_NE(listener, -1);
    std::thread silent(
        [listener]
        {
            if (!readable(listener, 5000))
                return;
            int fd = accept(listener, nullptr, nullptr);
            // Returns as soon as the client gives up and hangs up, so the thread normally ends
            // well before its own limit.
            readable(fd, 15000);
            close(fd);
        });
    std::list<CSecureString> results;
    results.push_back(CSecureString());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ExecuteGuiCommand("GETPINVALUE", pairingParams(), results, false, nullptr), 6);
    auto waited = std::chrono::steady_clock::now() - start;
    // Allows 100 ms below the limit for timer rounding, and 2 seconds above it for a busy machine.
    EXPECT_GE(waited, std::chrono::milliseconds(kGuiGreetingWaitMs - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(kGuiGreetingWaitMs + 2000));
    EXPECT_EQ(results.size(), 1u);
    silent.join();
    close(listener);

    // A person typing: the reply comes later than the greeting wait.
    listener = listenAt(socketPath());
    ASSERT_NE(listener, -1);
    std::thread slow(
        [listener]
        {
            if (!readable(listener, 5000))
                return;
            int fd = accept(listener, nullptr, nullptr);
            send(fd, kGreeting.data(), kGreeting.size(), MSG_NOSIGNAL);
            char buffer[4096];
            if (readable(fd, 5000) && recv(fd, buffer, sizeof(buffer), 0) > 0)
            {
                // Answers half a second after the greeting limit would have run out, so a client
                // applying that limit to the reply would fail here.
                std::this_thread::sleep_for(std::chrono::milliseconds(kGuiGreetingWaitMs + 500));
                std::string reply = "O " + b64("1234");
                send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            readable(fd, 5000);
            close(fd);
        });
    EXPECT_EQ(ExecuteGuiCommand("GETPINVALUE", pairingParams(), results, false, nullptr), 0);
    // The list still held the element from the first half, so a size of 1 shows that success
    // replaces the contents and does not append to them.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(value(results.front()), L"1234");
    slow.join();
    close(listener);
}

// MessageBox sends its text, caption and a severity word derived from the flags. 0x10 and 0x30
// both give ERROR and 0x20 gives WARNING; 0x40 and 0 give an empty word, which is still sent as
// "S:". A null caption is sent the same way.
TEST_F(GuiClientTest, MessageBoxSeverity)
{
    struct
    {
        unsigned int flags;
        const char* severity;
    } cases[] = {{0x30, "ERROR"}, {0x10, "ERROR"}, {0x20, "WARNING"}, {0x40, ""}, {0, ""}};
    for (auto& c : cases)
    {
        // A new server for each case, since one serves a single connection.
        FakeGuiServer server(socketPath(), kGreeting, "O ");
        MessageBox(nullptr, "Le mot de passe a expir\xC3\xA9", nullptr, c.flags);
        server.join();
        EXPECT_EQ(server.request(), "DISPLAYMESSAGE " + b64("S:Le mot de passe a expir\xC3\xA9") + " " +
                                        b64("S:") + " " + b64(std::string("S:") + c.severity) + " \n")
            << c.flags;
    }
}

// A path in the settings wins over the default. Without one the default applies: the runtime
// folder if XDG_RUNTIME_DIR is set, otherwise a folder under /tmp named after the effective user
// id.
TEST_F(GuiClientTest, SocketPathFromSettingOrPerUserDefault)
{
    EXPECT_EQ(std::string(CGuiChannel::defaultSocketPath()), socketPath());
    CVelkaSettings settings;
    ASSERT_EQ(settings.load(fixture("settings").c_str()), 1);
    EXPECT_STREQ(CGuiChannel::socketPath(settings), "/run/velka-test/custom.socket");
    CVelkaSettings minimal;
    ASSERT_EQ(minimal.load(fixture("minimal").c_str()), 1);
    EXPECT_EQ(std::string(CGuiChannel::socketPath(minimal)), socketPath());

    EnvGuard noRuntime("XDG_RUNTIME_DIR", nullptr);
    std::string folder = "/tmp/velka-" + std::to_string(geteuid());
    EXPECT_EQ(std::string(CGuiChannel::defaultSocketPath()), folder + "/" + CGuiChannel::kSocketName);
    struct stat st;
    // The call above must have created the folder if it was missing. lstat does not follow links,
    // so a symbolic link in its place would fail the directory check.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

// Runs fn in a child that has become the user nobody; its exit code.
template <typename Fn> int asNobody(Fn fn)
{
    struct passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr)
        return -1;
    // The ids are looked up before the fork, leaving the child only the switch of user and the
    // call of fn.
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    pid_t child = fork();
    if (child == 0)
    {
        // The order matters: groups and group id have to change while the process is still root,
        // because setuid gives up the right to do so. Code 90 marks a failed switch.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(90);
        // _exit skips the exit handlers and buffered output inherited from the test program, which
        // the parent will deal with itself.
        _exit(fn());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 99 stands for a child ended by a signal, so a crash is not mistaken for one of fn's own
    // codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Root as client meets a server run by nobody. The client must hang up before sending its request
// and report 1, the same as when no server is there. The server's own check of its peer must fail
// as well.
TEST_F(GuiClientTest, ServerOfAnotherUserIsRefused)
{
    if (geteuid() != 0 || getpwnam("nobody") == nullptr)
        GTEST_SKIP() << "needs root to run a server as another user";
    struct passwd* nobody = getpwnam("nobody");
    // The child needs to own the folder to create its socket there once it is no longer root.
    ASSERT_EQ(chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    // Carries one byte from the child to the client thread once the socket is listening, so the
    // client cannot connect too early and get its 1 for the wrong reason.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::string path = socketPath();
    std::thread client(
        [&]
        {
            char c = 0;
            if (read(ready[0], &c, 1) != 1)
                return;
            std::list<CSecureString> results;
            int fd = -7;
            EXPECT_EQ(ExecuteGuiCommand("GETPINVALUE", pairingParams(), results, true, &fd), 1);
            EXPECT_EQ(fd, -7);
        });
    // 0: the client hung up without a word; 1: it sent a request;
    // 2: nobody came; 3: the server's own check let root in.
    int code = asNobody(
        [&]
        {
            int listener = listenAt(path);
            if (listener == -1)
                return 80;
            if (write(ready[1], "x", 1) != 1)
                return 81;
            if (!readable(listener, 5000))
                return 2;
            int fd = accept(listener, nullptr, nullptr);
            if (CGuiChannel::isPeerOwnUser(fd))
                return 3;
            // Sends the correct greeting, so the only thing left for the client to refuse is the
            // owner of the server.
            send(fd, kGreeting.data(), kGreeting.size(), MSG_NOSIGNAL);
            char buffer[64];
            while (readable(fd, 2000))
            {
                if (recv(fd, buffer, sizeof(buffer), 0) <= 0)
                    return 0;
                return 1;
            }
            return 0;
        });
    client.join();
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(code, 0);
}

TEST(GuiChannel, ForeignFallbackFolderIsNotUsed)
{
    if (geteuid() != 0 || getpwnam("nobody") == nullptr)
        GTEST_SKIP() << "needs root to act as another user";
    EnvGuard noRuntime("XDG_RUNTIME_DIR", nullptr);
    // The fallback folder of nobody, made beforehand by someone else and open
    // to all: a path there is never handed out.
    std::string folder = "/tmp/velka-" + std::to_string(getpwnam("nobody")->pw_uid);
    // Removes an empty folder left from an earlier run, which would make mkdir fail.
    rmdir(folder.c_str());
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the umask, so full access is set explicitly.
    chmod(folder.c_str(), 0777);
    // Runs as nobody, whose fallback folder now belongs to root. An empty path is the expected
    // answer and gives exit code 0.
    int code = asNobody([] { return CGuiChannel::defaultSocketPath().GetLength() == 0 ? 0 : 1; });
    rmdir(folder.c_str());
    EXPECT_EQ(code, 0);
}

} // namespace
