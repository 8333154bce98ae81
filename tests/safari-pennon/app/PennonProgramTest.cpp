/*
 * Runs the real program as a child process and checks it from outside, through its pipes, exit
 * status, log on standard error and files. The fixture first points the environment at a fresh
 * temporary folder, which the child inherits when a Host forks and executes it. A test then sends
 * length-framed JSON, reads the replies through one buffer that keeps bytes left over between
 * calls, closes the input if the program should end by itself, and takes the exit status. What is
 * left of the output and the log is read after that, because those reads last until the pipe ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/JsonTextObject.h"
#include "common/NativeMessageFrame.h"
#include "gui/CXvfb.h"
#include "gui/ShownWindows.h"

namespace
{

const std::string kCaller = "chrome-extension://" PENNON_TEST_EXTENSION "/";

// The program started as the browser starts a native-messaging host: the
// caller's origin as first argument, frames on its standard input/output.
class Host
{
public:
    // Each pipe end is close-on-exec, and dup2 clears that flag on descriptors 0, 1 and 2, so the
    // program inherits no other pipe end. If it also held the writing end of its own input,
    // closeInput() would never give it an end of file.
    explicit Host(const std::vector<std::string>& arguments)
    {
        int in[2];
        int out[2];
        int err[2];
        EXPECT_EQ(0, pipe2(in, O_CLOEXEC));
        EXPECT_EQ(0, pipe2(out, O_CLOEXEC));
        EXPECT_EQ(0, pipe2(err, O_CLOEXEC));
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // The pointers borrow from the caller's strings, which live until execv has copied
            // them; the list must end with a null pointer.
            std::vector<char*> argv{const_cast<char*>(PENNON_APP)};
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(PENNON_APP, argv.data());
            // Reached when execv fails. _exit skips the exit handlers and buffered output copied
            // from the test process, and 127 then shows up in exitCode().
            _exit(127);
        }
        // The parent drops the child's ends. While it still held out[1] or err[1], reading the
        // output would never reach its end.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }
    ~Host()
    {
        closeInput();
        // A program already reaped by exitCode() must not be signalled, since its process number
        // may belong to another process by then.
        if (m_pid > 0 && !m_exited)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
        close(m_err);
    }

    bool sendRaw(const std::string& bytes)
    {
        return write(m_in, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    }
    bool send(const JsonTextObject::Texts& request)
    {
        return sendRaw(NativeMessageFrame::encode(JsonTextObject::serialize(request)));
    }
    void closeInput()
    {
        if (m_in >= 0)
            close(m_in);
        m_in = -1;
    }

    // The next reply's text; empty when the output ends or nothing comes.
    std::string reply(int timeoutMs = 30000)
    {
        // The deadline is fixed once, so output that trickles in byte by byte cannot stretch the
        // wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            size_t used = 0;
            std::string message;
            // The buffer is tried before the pipe, because one read may have brought several
            // frames. Only the bytes of the decoded frame are removed, and a partial frame stays
            // for the next round or for restOfOutput().
            if (NativeMessageFrame::decode(reinterpret_cast<const std::uint8_t*>(m_buffer.data()),
                                           m_buffer.size(), &used, &message) == NativeMessageFrame::MESSAGE)
            {
                m_buffer.erase(0, used);
                return message;
            }
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            pollfd p{m_out, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return std::string();
            char chunk[4096];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return std::string();
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    JsonTextObject::Texts replyObject()
    {
        JsonTextObject::Texts texts;
        const std::string text = reply();
        EXPECT_TRUE(JsonTextObject::parse(text, &texts)) << text;
        return texts;
    }

    // The exit status, waiting up to 30 s; -1 when it did not end.
    int exitCode()
    {
        // 300 rounds of 100 ms make the 30 s. A program ended by a signal gives 128 plus its
        // number, so SIGKILL (9) reads as 137, apart from the small codes the tests expect. The
        // status is kept, as a process can be reaped only once.
        for (int i = 0; i < 300 && !m_exited; ++i)
        {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            {
                m_exited = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            else
                usleep(100000);
        }
        return m_exited ? m_status : -1;
    }
    // All the rest of the output once the program has ended.
    std::string restOfOutput() { return m_buffer + drain(m_out); }
    std::string errors() { return drain(m_err); }

private:
    // Blocks until every writing end of the pipe is closed, so call it after exitCode() has seen
    // the program end.
    static std::string drain(int fd)
    {
        std::string text;
        char chunk[4096];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(n));
        return text;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_exited = false;
    int m_status = 0;
    std::string m_buffer;
};

class PennonProgramTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_xvfb = new velkatest::CXvfb;
        ASSERT_TRUE(s_xvfb->start());
    }
    static void TearDownTestSuite()
    {
        delete s_xvfb;
        s_xvfb = nullptr;
    }
    void SetUp() override
    {
        // mkdtemp writes the chosen name into this array, so it cannot be a string constant.
        char pattern[] = "/tmp/pennon-app-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_dir = pattern;
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        setenv("TMPDIR", m_dir.c_str(), 1);
        // No PC/SC service of the machine answers for a card.
        setenv("PCSCLITE_CSOCK_NAME", (m_dir + "/no-pcscd").c_str(), 1);
    }
    void TearDown() override { EXPECT_EQ(0, system(("rm -rf '" + m_dir + "'").c_str())); }

    std::string manifestFolder() const { return m_dir + "/chromium/NativeMessagingHosts"; }
    // A folder that was never created gives an empty list: ls prints its error to /dev/null and no
    // line arrives.
    std::vector<std::string> manifests() const
    {
        std::vector<std::string> names;
        const std::string listing = "ls '" + manifestFolder() + "' 2>/dev/null";
        FILE* ls = popen(listing.c_str(), "r");
        char line[512];
        while (ls != nullptr && fgets(line, sizeof line, ls) != nullptr)
            names.push_back(std::string(line, strcspn(line, "\n")));
        if (ls != nullptr)
            pclose(ls);
        return names;
    }

    static velkatest::CXvfb* s_xvfb;
    std::string m_dir;
};

velkatest::CXvfb* PennonProgramTest::s_xvfb = nullptr;

} // namespace

TEST_F(PennonProgramTest, ServesEachFramedRequestInTurnUntilTheInputEnds)
{
    Host host({kCaller});
    ASSERT_TRUE(host.send({{"type", "VERSION"}, {"lang", "et"}, {"id", "1"}}));
    const JsonTextObject::Texts first = host.replyObject();
    EXPECT_EQ("ok", first.at("result"));
    EXPECT_EQ(PENNON_TEST_VERSION, first.at("version"));
    EXPECT_EQ("1", first.at("id"));
    EXPECT_EQ("et", first.at("lang"));

    // A refused origin opens nothing; a message that is no object of texts
    // is answered {} and the host goes on.
    ASSERT_TRUE(host.send({{"type", "CERT"}, {"origin", "http://shop.example"}}));
    EXPECT_EQ("not_allowed", host.replyObject().at("result"));
    // In turn: an array, a nested object, a number as value, a key given twice, a byte that is not
    // UTF-8, and text after the object.
    for (const char* bad : {"[1]", "{\"a\":{\"b\":\"c\"}}", "{\"a\":1}", "{\"a\":\"b\",\"a\":\"c\"}",
                            "{\"a\":\"\xff\"}", "{\"a\":\"b\"} x"})
    {
        ASSERT_TRUE(host.sendRaw(NativeMessageFrame::encode(bad)));
        EXPECT_EQ("{}", host.reply()) << bad;
    }
    ASSERT_TRUE(host.send({{"type", "VERSION"}, {"id", "2"}}));
    const JsonTextObject::Texts last = host.replyObject();
    EXPECT_EQ("2", last.at("id"));
    EXPECT_EQ("background.js", last.at("src"));
    EXPECT_EQ(0, velkatest::shownWindows());

    host.closeInput();
    EXPECT_EQ(0, host.exitCode());
    EXPECT_EQ("", host.restOfOutput());
    const std::string log = host.errors();
    // The request was sent as type, lang, id, but the log holds its keys in alphabetical order.
    EXPECT_NE(std::string::npos, log.find("request {\"id\":\"1\",\"lang\":\"et\",\"type\":\"VERSION\"}"))
        << log;
    EXPECT_NE(std::string::npos, log.find("response {")) << log;
    EXPECT_NE(std::string::npos, log.find("Extension state 1, error (null)")) << log;
}

TEST_F(PennonProgramTest, RefusedLengthsEndTheProgramWithoutReply)
{
    // One length far above the 64 bytes that follow, and one of zero. The input stays open, so
    // exit code 3 comes from the length itself and not from an end of input.
    for (const std::uint32_t length : {std::uint32_t(2 * 1024 * 1024), std::uint32_t(0)})
    {
        Host host({kCaller});
        std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
        ASSERT_TRUE(host.sendRaw(frame + std::string(64, '{')));
        EXPECT_EQ(3, host.exitCode()) << length;
        EXPECT_EQ("", host.restOfOutput());
        EXPECT_EQ(0, velkatest::shownWindows());
    }
}

TEST_F(PennonProgramTest, OnlyTheExtensionIsServed)
{
    // An unknown extension, the right origin with one character added, a web page and an empty
    // argument. The second shows that a matching beginning is not enough.
    for (const std::string& caller : {std::string("chrome-extension://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/"),
                                      kCaller + "x", std::string("https://shop.example"), std::string("")})
    {
        Host host({caller});
        host.send({{"type", "VERSION"}});
        EXPECT_EQ(2, host.exitCode()) << caller;
        EXPECT_EQ("", host.restOfOutput());
        EXPECT_NE(std::string::npos, host.errors().find("refused caller")) << caller;
        EXPECT_EQ(0, velkatest::shownWindows());
    }
    // No caller served wrote no registration either.
    EXPECT_TRUE(manifests().empty());
}

TEST_F(PennonProgramTest, LaunchWithoutCallerRegistersOnceAndEnds)
{
    // Both launches share one configuration folder, so the second meets the registration of the
    // first and must leave a single manifest.
    for (int launch = 0; launch < 2; ++launch)
    {
        Host host({});
        host.closeInput();
        EXPECT_EQ(0, host.exitCode());
        EXPECT_EQ("", host.restOfOutput());
        const std::string log = host.errors();
        EXPECT_NE(std::string::npos, log.find("Extension state 1, error (null)")) << log;
    }
    ASSERT_EQ(std::vector<std::string>{"org.velka.pennon.json"}, manifests());
    std::ifstream in(manifestFolder() + "/org.velka.pennon.json");
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, manifest.find("\"path\": \"" PENNON_APP "\"")) << manifest;
    EXPECT_NE(std::string::npos, manifest.find("\"allowed_origins\": [\"" + kCaller + "\"]")) << manifest;
}
