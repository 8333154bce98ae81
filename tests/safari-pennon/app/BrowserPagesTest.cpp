// Pages in headless Chromium reach the host through the test extension, as
// a user's browser does: the extension sets "origin" from the browser's
// sender, the browser starts the program from the profile's manifest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "TestSignatures.h"
#include "cards/piv/CPivCard.h"
#include "common/Hex.h"
#include "common/JsonTextObject.h"
#include "gui/CScreenImage.h"
#include "gui/CXvfb.h"
#include "gui/ScreenText.h"
#include "gui/ShownWindows.h"

namespace
{

// A second extension of another key, which no host manifest of ours lists.
const char kForeignKey[] =
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA1fbGTO7I4cbqFFLapu+HMbOY4xY8FUuFK+8XqILnhPoj+"
    "aYBTXlF18R81o1X/3QbOHnj"
    "0KpCzjvssjXZ+hOQKX+QoqhdOEM/"
    "Gut2fZNzsiZA92e3ZkVcMUKqBSpyGnA9RG0Oe6jVQuWKNxA57WnlbMoQBHMGlj+uRkJegYCWB823Lr/DUftA"
    "BodDDxJFiO8MWOvrUocj+WR4JCcnk2ACrkDbZsGjV+AhDNNf5WWXWUhVD32hN89588g7E2VYC0irTjGtp6E2/"
    "VplRjipyhxvI5YkQcDgBEv32N9P"
    "XR44yaDjE3KpoCF7BZ3bKd7PxG5/UfFnPTPVguCJSymxpFtFsQIDAQAB";
const char kForeignId[] = "hkokcekhnpjnbbhepgilikhpnhkdfhcm";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}

// "%XX" for everything but letters and digits.
std::string escaped(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
    {
        char hex[4];
        snprintf(hex, sizeof hex, "%%%02X", c);
        out += isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
}

// Starts a program in a process group of its own; stdout to a file.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& output)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        setpgid(0, 0);
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stopGroup(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 50; ++i)
    {
        if (waitpid(pid, nullptr, WNOHANG) != 0)
            return;
        usleep(100000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class BrowserPages : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/pennon-browser-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        s_dir = pattern;
        s_xvfb = new velkatest::CXvfb;
        ASSERT_TRUE(s_xvfb->start());
        s_server = spawn({"python3", PENNON_PAGE_SERVER, s_dir, s_dir + "/report"}, s_dir + "/server.out");
        for (int i = 0; i < 100 && s_httpsPort.empty(); ++i)
        {
            std::istringstream line(readFile(s_dir + "/server.out"));
            std::string https, http;
            line >> https >> s_httpsPort >> http >> s_httpPort;
            if (s_httpPort.empty())
            {
                s_httpsPort.clear();
                usleep(100000);
            }
        }
        ASSERT_FALSE(s_httpPort.empty()) << readFile(s_dir + "/server.out");
        // The host's own log is written only when the file exists.
        writeFile(s_dir + "/safari-pennon.log", "");
    }
    static void TearDownTestSuite()
    {
        stopGroup(s_server);
        delete s_xvfb;
        s_xvfb = nullptr;
        if (!s_failed)
            EXPECT_EQ(0, system(("rm -rf '" + s_dir + "'").c_str()));
        else
            fprintf(stderr, "kept %s\n", s_dir.c_str());
    }

    void SetUp() override
    {
        // Short: the browser's socket path must fit in a socket address.
        static int profiles = 0;
        m_profile = s_dir + "/p" + std::to_string(++profiles);
        ASSERT_EQ(0, system(("mkdir -p '" + m_profile + "/NativeMessagingHosts'").c_str()));
        // The program writes its own manifest where the browser's default
        // profile keeps them; this browser reads the test profile's.
        setenv("XDG_CONFIG_HOME", (m_profile + "/config").c_str(), 1);
        setenv("TMPDIR", s_dir.c_str(), 1);
        setenv("PCSCLITE_CSOCK_NAME", (m_profile + "/no-pcscd").c_str(), 1);
    }

    void TearDown() override { s_failed = s_failed || HasFailure(); }

    void allowOrigins(const std::vector<std::string>& ids)
    {
        std::string origins;
        for (const std::string& id : ids)
            origins += (origins.empty() ? "\"chrome-extension://" : ", \"chrome-extension://") + id + "/\"";
        writeFile(
            m_profile + "/NativeMessagingHosts/org.velka.pennon.json",
            "{\"name\": \"org.velka.pennon\", \"description\": \"test\", \"path\": \"" PENNON_BROWSER_APP
            "\", \"type\": \"stdio\", \"allowed_origins\": [" +
                origins + "]}\n");
    }

    // The foreign extension: the test extension's files under another key.
    std::string foreignExtension()
    {
        const std::string dir = m_profile + "/foreign";
        EXPECT_EQ(0, system(("cp -r '" PENNON_EXTENSION_DIR "' '" + dir + "'").c_str()));
        std::string manifest = readFile(dir + "/manifest.json");
        const size_t key = manifest.find("\"key\": \"") + 8;
        manifest.replace(key, manifest.find('"', key) - key, kForeignKey);
        writeFile(dir + "/manifest.json", manifest);
        return dir;
    }

    // Opens the page with the requests and returns the replies it reported,
    // once it reported all; the windows shown meanwhile in *windows.
    std::vector<JsonTextObject::Texts> open(const std::string& scheme, const std::string& requests,
                                            const std::string& extension = PENNON_EXTENSION_DIR,
                                            int* windows = nullptr)
    {
        unlink((s_dir + "/report").c_str());
        const std::string port = scheme == "https" ? s_httpsPort : s_httpPort;
        const std::string url = scheme + "://127.0.0.1:" + port + "/index.html#" + escaped(requests);
        std::vector<std::string> command = m_wrapper;
        for (const char* a : {"chromium", "--headless=new", "--no-sandbox"})
            command.push_back(a);
        for (const std::string& a :
             {"--user-data-dir=" + m_profile, "--load-extension=" + extension,
              "--disable-extensions-except=" + extension, std::string("--ignore-certificate-errors"),
              std::string("--disable-background-networking"), std::string("--disable-component-update"),
              std::string("--no-first-run"),
              // The plain page must stay plain: an upgrade to https would
              // never load from the plain server.
              std::string("--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable"), url})
            command.push_back(a);
        const pid_t browser = spawn(command, m_profile + "/chromium.log");
        std::vector<JsonTextObject::Texts> replies;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int shown = 0;
        while (std::chrono::steady_clock::now() < end && waitpid(browser, nullptr, WNOHANG) == 0)
        {
            const int now = velkatest::shownWindows();
            shown = std::max(shown, now);
            if (now > 0 && m_onWindow)
            {
                m_onWindow();
                m_onWindow = nullptr;
            }
            const std::string report = readFile(s_dir + "/report");
            if (report.find("{\"done\":\"true\"}") != std::string::npos)
            {
                std::istringstream lines(report);
                std::string line;
                while (std::getline(lines, line))
                {
                    JsonTextObject::Texts reply;
                    EXPECT_TRUE(JsonTextObject::parse(line, &reply)) << line;
                    if (reply.count("done") == 0)
                        replies.push_back(reply);
                }
                break;
            }
            usleep(200000);
        }
        stopGroup(browser);
        if (windows != nullptr)
            *windows = shown;
        if (replies.empty() || HasFailure())
            ADD_FAILURE() << readFile(m_profile + "/chromium.log") << readFile(s_dir + "/safari-pennon.log");
        return replies;
    }

    std::string pageOrigin() const { return "https://127.0.0.1:" + s_httpsPort; }

    static std::string s_dir;
    static bool s_failed;
    static velkatest::CXvfb* s_xvfb;
    static pid_t s_server;
    static std::string s_httpsPort;
    static std::string s_httpPort;
    std::string m_profile;
    // Runs the browser through this command line first.
    std::vector<std::string> m_wrapper;
    // Runs once when the first window of the host shows.
    std::function<void()> m_onWindow;
};

std::string BrowserPages::s_dir;
bool BrowserPages::s_failed = false;
velkatest::CXvfb* BrowserPages::s_xvfb = nullptr;
pid_t BrowserPages::s_server = -1;
std::string BrowserPages::s_httpsPort;
std::string BrowserPages::s_httpPort;

} // namespace

TEST_F(BrowserPages, AnHttpsPageGetsTheVersionAndItsOwnOrigin)
{
    allowOrigins({PENNON_BROWSER_EXTENSION});
    const auto replies = open(
        "https", R"([{"type":"VERSION","id":"1"},{"type":"PING","origin":"https://elsewhere.example"}])");
    ASSERT_EQ(2u, replies.size());
    EXPECT_EQ("ok", replies[0].at("result"));
    EXPECT_EQ(PENNON_TEST_VERSION, replies[0].at("version"));
    EXPECT_EQ(PENNON_TEST_VERSION, replies[0].at("extension"));
    EXPECT_EQ("background.js", replies[0].at("src"));
    EXPECT_EQ("1", replies[0].at("id"));
    // The origin is the browser's, whatever the page wrote.
    EXPECT_EQ(pageOrigin(), replies[1].at("origin"));
    EXPECT_EQ("invalid_argument", replies[1].at("result"));
}

TEST_F(BrowserPages, APlainHttpPageIsNotAllowedAndSeesNoWindow)
{
    allowOrigins({PENNON_BROWSER_EXTENSION});
    int windows = -1;
    const auto replies = open("http", R"([{"type":"CERT","origin":"https://127.0.0.1"},{"type":"SIGN"}])",
                              PENNON_EXTENSION_DIR, &windows);
    ASSERT_EQ(2u, replies.size());
    for (const auto& reply : replies)
    {
        EXPECT_EQ("not_allowed", reply.at("result"));
        EXPECT_EQ(0u, reply.at("origin").rfind("http://127.0.0.1:", 0)) << reply.at("origin");
    }
    EXPECT_EQ(0, windows);
}

TEST_F(BrowserPages, AnotherExtensionIsRefusedByTheBrowserAndThenByTheHost)
{
    const std::string foreign = foreignExtension();
    allowOrigins({PENNON_BROWSER_EXTENSION});
    int windows = -1;
    auto replies = open("https", R"([{"type":"VERSION"}])", foreign, &windows);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(0u, replies[0].count("result"));
    EXPECT_NE(std::string::npos, replies[0].at("error").find("forbidden")) << replies[0].at("error");
    EXPECT_EQ(0, windows);

    // A manifest that lists it too: the program itself refuses the caller.
    allowOrigins({PENNON_BROWSER_EXTENSION, kForeignId});
    replies = open("https", R"([{"type":"VERSION"}])", foreign, &windows);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(0u, replies[0].count("result"));
    EXPECT_NE(std::string::npos, replies[0].at("error").find("exited")) << replies[0].at("error");
    EXPECT_EQ(0, windows);
}

namespace
{

// The host's ATR table row of this system's own card.
const pcsctest::Bytes kOwnCardAtr = {0x3B, 0xDB, 0x96, 0x00, 0x80, 0xB1, 0xFE, 0x45, 0x1F, 0x83, 0x00,
                                     0x12, 0x23, 0x3F, 0x53, 0x65, 0x49, 0x44, 0x0F, 0x90, 0x00, 0xF1};

// The virtual PIV card in the private pcscd; the browser, and so the host,
// sees the build's folder as the install's library folder.
class BrowserPagesWithCard : public BrowserPages
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        BrowserPages::SetUp();
        setenv("PCSCLITE_CSOCK_NAME", m_sandbox->getSocketPath().c_str(), 1);
        pivcard::PivCardDescription description;
        description.atr = kOwnCardAtr;
        description.keys = {{0x9A, pivcard::alg::RSA2048, pivcard::Rule::Pin}};
        m_card = std::make_unique<pivcard::CPivCard>(description);
        m_certificate = m_card->addCertificates({0x9A}, {})[0x9A];
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_wrapper = {
            "unshare",
            "-m",
            "--propagation",
            "private",
            "sh",
            "-c",
            "mount -t tmpfs tmpfs /opt && mkdir -p /opt/velka && ln -s \"$0\" /opt/velka/lib && exec \"$@\"",
            PENNON_BROWSER_HOST_DIR};
    }
    // Keys sent with xdotool to the host's window, given the focus first:
    // there is no window manager to give it.
    static bool toHostWindow(const std::string& keys)
    {
        const std::string app = PENNON_BROWSER_APP;
        const std::string command = "timeout 10 xdotool search --sync --onlyvisible --classname " +
                                    app.substr(app.rfind('/') + 1) + " windowfocus --sync " + keys;
        // A window of the toolkit that goes while it is searched fails the
        // focus (BadWindow) before any key is sent: search again.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (system(command.c_str()) == 0)
                return true;
            usleep(300000);
        }
        // Without a window manager the focus follows the pointer: the
        // host's windows open in the middle of the screen.
        return system(("xdotool mousemove 400 300 sleep 0.3 " + keys).c_str()) == 0;
    }

    // What the screen shows once the window has settled; the picture stays
    // in the build folder.
    static std::string screenText(const std::string& name)
    {
        usleep(1500000);
        const velkatest::CScreenImage picture = velkatest::CScreenImage::grab();
        const std::string path = std::string(PENNON_SCREENSHOT_DIR) + "/" + name + ".ppm";
        EXPECT_TRUE(picture.savePpm(path));
        std::string text;
        EXPECT_TRUE(velkatest::readText(path, &text));
        return text;
    }

    void TearDown() override
    {
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
        BrowserPages::TearDown();
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<pivcard::CPivCard> m_card;
    pcsctest::Bytes m_certificate;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

} // namespace

TEST_F(BrowserPagesWithCard, TheChooserShowsThePageAndReturnGivesTheCertificate)
{
    allowOrigins({PENNON_BROWSER_EXTENSION});
    std::string screen;
    m_onWindow = [&screen]
    {
        screen = screenText("browser-chooser");
        EXPECT_TRUE(toHostWindow("key Return"));
    };
    int windows = 0;
    const auto replies =
        open("https", R"([{"type":"CERT","filter":"AUTH"}])", PENNON_EXTENSION_DIR, &windows);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(1, windows);
    EXPECT_EQ("ok", replies[0].at("result"));
    EXPECT_EQ(toHex(m_certificate), replies[0].count("cert") ? replies[0].at("cert") : "");
    EXPECT_NE(std::string::npos, screen.find("127.0.0.1")) << screen;
}

TEST_F(BrowserPagesWithCard, ThePinTypedIntoThePanelSignsTheDocumentsHash)
{
    allowOrigins({PENNON_BROWSER_EXTENSION});
    const pcsctest::Bytes hash = velkatest::sha256("contract signed in the browser");
    std::string screen;
    m_onWindow = [&screen]
    {
        screen = screenText("browser-pin-panel");
        EXPECT_TRUE(toHostWindow("type --delay 60 123456"));
        EXPECT_TRUE(toHostWindow("key Return"));
    };
    int windows = 0;
    const auto replies =
        open("https",
             R"([{"type":"SIGN","cert":")" + toHex(m_certificate) + R"(","hash":")" + toHex(hash) + R"("}])",
             PENNON_EXTENSION_DIR, &windows);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(1, windows);
    EXPECT_NE(std::string::npos, screen.find("For authentication enter PIN1")) << screen;
    ASSERT_EQ("ok", replies[0].at("result"));
    EXPECT_TRUE(velkatest::certificateSignedHash(m_certificate, hash, fromHex(replies[0].at("signature"))));
}

TEST_F(BrowserPagesWithCard, EscapeOnTheChooserIsTheUsersCancel)
{
    allowOrigins({PENNON_BROWSER_EXTENSION});
    m_onWindow = []
    {
        usleep(1500000);
        EXPECT_TRUE(toHostWindow("key Escape"));
    };
    int windows = 0;
    const auto replies =
        open("https", R"([{"type":"CERT","filter":"AUTH","cert":"00"}])", PENNON_EXTENSION_DIR, &windows);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(1, windows);
    EXPECT_EQ("user_cancel", replies[0].at("result"));
    EXPECT_EQ(0u, replies[0].count("cert"));
}
