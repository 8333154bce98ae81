// Pages in headless Chromium reach the host through the test extension, as
// a user's browser does: the extension sets "origin" from the browser's
// sender, the browser starts the program from the profile's manifest.
// Chromium and the page server run in the private pcscd's network
// namespace, so nothing leaves its loopback; the host's windows are found,
// photographed (cropped to the window, kept in the build folder) and read
// with xdotool and tesseract.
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
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ClientRequirement.h"
#include "TestSignatures.h"
#include "cards/piv/CPivCard.h"
#include "common/Hex.h"
#include "common/JsonTextObject.h"
#include "gui/CScreenImage.h"
#include "gui/CXvfb.h"
#include "gui/ScreenText.h"
#include "gui/ShownWindows.h"
#include "objects/CSelfSignedCertificate.h"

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

// The output of a shell command line; *status its exit status.
std::string run(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int code = pclose(pipe);
    if (status != nullptr)
        *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
    return out;
}

bool installed(const char* program)
{
    return system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

class BrowserPages : public ::testing::Test
{
protected:
    static void TearDownTestSuite()
    {
        if (s_sandbox != nullptr && s_server > 0)
            s_sandbox->stopProgram(s_server);
        s_server = -1;
        delete s_xvfb;
        s_xvfb = nullptr;
        if (s_dir.empty())
            return;
        if (!s_failed)
            EXPECT_EQ(0, system(("rm -rf '" + s_dir + "'").c_str()));
        else
            fprintf(stderr, "kept %s\n", s_dir.c_str());
        // The next suite of the program starts its own.
        s_dir.clear();
        s_httpsPort.clear();
        s_httpPort.clear();
    }

    void SetUp() override
    {
        for (const char* program : {"chromium", "xdotool", "tesseract", "openssl", "Xvfb", "python3"})
            VELKA_REQUIRE_CLIENT(installed(program), program);
        VELKA_PCSC_SANDBOX_OR_SKIP(s_sandbox, 1);
        if (s_dir.empty())
            startSuite();
        ASSERT_FALSE(s_httpPort.empty()) << "the page server did not start";
        // Short: the browser's socket path must fit in a socket address.
        static int profiles = 0;
        m_profile = s_dir + "/p" + std::to_string(++profiles);
        ASSERT_EQ(0, system(("mkdir -p '" + m_profile + "/NativeMessagingHosts'").c_str()));
        // The program writes its own manifest where the browser's default
        // profile keeps them; this browser reads the test profile's.
        setenv("XDG_CONFIG_HOME", (m_profile + "/config").c_str(), 1);
        setenv("TMPDIR", s_dir.c_str(), 1);
        setenv("PCSCLITE_CSOCK_NAME", (m_profile + "/no-pcscd").c_str(), 1);
        // The host's own log is written only when the file exists; each
        // test reads its own.
        writeFile(s_dir + "/safari-pennon.log", "");
    }

    void TearDown() override { s_failed = s_failed || HasFailure(); }

    // Xvfb, and the page server in the sandbox's network, once per suite.
    static void startSuite()
    {
        char pattern[] = "/tmp/pennon-browser-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        s_dir = pattern;
        s_xvfb = new velkatest::CXvfb;
        ASSERT_TRUE(s_xvfb->start()) << "Xvfb did not start";
        s_server = s_sandbox->spawnProgram({"python3", PENNON_PAGE_SERVER, s_dir, s_dir + "/report"},
                                           s_dir + "/server.out");
        ASSERT_GT(s_server, 0) << s_sandbox->getError();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (s_httpPort.empty() && std::chrono::steady_clock::now() < end)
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
        ASSERT_FALSE(s_httpPort.empty())
            << "no ports from the page server in 30 s: " << readFile(s_dir + "/server.out");
        // The host's own log is written only when the file exists.
        writeFile(s_dir + "/safari-pennon.log", "");
    }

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

    // The visible windows of the host, by X window id.
    static std::vector<std::string> hostWindows()
    {
        const std::string app = PENNON_BROWSER_APP;
        std::istringstream ids(run("xdotool search --onlyvisible --classname " +
                                   app.substr(app.rfind('/') + 1) + " 2>/dev/null"));
        std::vector<std::string> out;
        std::string id;
        while (ids >> id)
            out.push_back(id);
        return out;
    }

    // Opens the page with the requests and returns the replies it reported,
    // once it reported all; each new window of the host meanwhile goes to
    // the next of m_atWindows, and *windows is the most windows shown at once.
    std::vector<JsonTextObject::Texts> open(const std::string& scheme, const std::string& requests,
                                            const std::string& extension = PENNON_EXTENSION_DIR,
                                            int* windows = nullptr)
    {
        unlink((s_dir + "/report").c_str());
        unlink((s_dir + "/report.progress").c_str());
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
        const pid_t browser = s_sandbox->spawnProgram(command, m_profile + "/chromium.log");
        std::vector<JsonTextObject::Texts> replies;
        if (browser <= 0)
        {
            ADD_FAILURE() << "Chromium did not start: " << s_sandbox->getError();
            return replies;
        }
        // Generous: the whole suite runs beside this on a busy machine.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        int shown = 0;
        size_t served = 0;
        std::set<std::string> seen;
        bool done = false;
        while (!done && std::chrono::steady_clock::now() < end)
        {
            if (waitpid(browser, nullptr, WNOHANG) == browser)
            {
                ADD_FAILURE() << "Chromium ended before the page reported";
                break;
            }
            shown = std::max(shown, velkatest::shownWindows());
            if (served < m_atWindows.size())
            {
                for (const std::string& window : hostWindows())
                {
                    if (seen.insert(window).second)
                    {
                        // Counted while it shows: the step may close it.
                        shown = std::max(shown, velkatest::shownWindows());
                        m_atWindows[served++](window);
                        break;
                    }
                }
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
                done = true;
            }
            else
            {
                usleep(200000);
            }
        }
        s_sandbox->stopProgram(browser);
        EXPECT_TRUE(done) << "the page reported no end within 150 s; it did: "
                          << readFile(s_dir + "/report.progress");
        EXPECT_EQ(m_atWindows.size(), served) << "windows of the host shown: " << served;
        m_atWindows.clear();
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
    static pcsctest::CPcscSandbox* s_sandbox;
    static pid_t s_server;
    static std::string s_httpsPort;
    static std::string s_httpPort;
    std::string m_profile;
    // Runs the browser through this command line first.
    std::vector<std::string> m_wrapper;
    // What the test does at each new window of the host, in order.
    std::vector<std::function<void(const std::string& window)>> m_atWindows;
};

std::string BrowserPages::s_dir;
bool BrowserPages::s_failed = false;
velkatest::CXvfb* BrowserPages::s_xvfb = nullptr;
pcsctest::CPcscSandbox* BrowserPages::s_sandbox = nullptr;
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
const char kAuthHolder[] = "Anna Authentic";
const char kSignHolder[] = "Siim Signer";

// The virtual PIV card in the private pcscd with an RSA authentication key
// in 9A and a P-256 signing key in 9D (non-repudiation), both under the
// card's PIN rule: the host logs in as the user only. The browser, and so
// the host, sees the build's folder as the install's library folder.
class BrowserPagesWithCard : public BrowserPages
{
protected:
    void SetUp() override
    {
        BrowserPages::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        setenv("PCSCLITE_CSOCK_NAME", s_sandbox->getSocketPath().c_str(), 1);
        pivcard::PivCardDescription description;
        description.atr = kOwnCardAtr;
        description.keys = {{0x9A, pivcard::alg::RSA2048, pivcard::Rule::Pin},
                            {0x9D, pivcard::alg::ECC256, pivcard::Rule::Pin}};
        m_card = std::make_unique<pivcard::CPivCard>(description);
        CSelfSignedCertificate::Options options;
        options.organisation = "Velka Test";
        options.commonName = kAuthHolder;
        options.keyUsage = 1; // digitalSignature
        m_authentication = m_card->addCertificate(0x9A, options);
        options.commonName = kSignHolder;
        options.keyUsage = 2; // nonRepudiation
        m_signing = m_card->addCertificate(0x9D, options);
        m_inserted = s_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << s_sandbox->getError();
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

    void TearDown() override
    {
        if (m_inserted)
            s_sandbox->removeCard(0, m_inserted);
        BrowserPages::TearDown();
    }

    // Where the window is on the screen: x, y, width, height.
    static std::vector<int> geometry(const std::string& window)
    {
        std::istringstream lines(run("xdotool getwindowgeometry --shell " + window + " 2>/dev/null"));
        std::map<std::string, int> values;
        std::string line;
        while (std::getline(lines, line))
        {
            const size_t equals = line.find('=');
            if (equals != std::string::npos)
                values[line.substr(0, equals)] = atoi(line.c_str() + equals + 1);
        }
        return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
    }

    // Keys sent with xdotool to the window, given the focus first: there is
    // no window manager to give it.
    static bool toWindow(const std::string& window, const std::string& keys)
    {
        // A focus that meets a window of the toolkit going (BadWindow) fails
        // before any key is sent: try again.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (system(("timeout 10 xdotool windowfocus --sync " + window + " " + keys).c_str()) == 0)
                return true;
            usleep(300000);
        }
        // Without a window manager the focus follows the pointer.
        const std::vector<int> at = geometry(window);
        return system(("xdotool mousemove " + std::to_string(at[0] + at[2] / 2) + " " +
                       std::to_string(at[1] + at[3] / 2) + " sleep 0.3 " + keys)
                          .c_str()) == 0;
    }

    // The picture at twice its size: tesseract misreads the toolkit's
    // small letters beside a selected row.
    static bool saveDoubled(const velkatest::CScreenImage& picture, const std::string& path)
    {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << picture.width() * 2 << " " << picture.height() * 2 << "\n255\n";
        std::string row;
        for (int y = 0; y < picture.height(); ++y)
        {
            row.clear();
            for (int x = 0; x < picture.width(); ++x)
            {
                const char* rgb = reinterpret_cast<const char*>(picture.pixel(x, y));
                row.append(rgb, 3).append(rgb, 3);
            }
            out << row << row;
        }
        out.close();
        return static_cast<bool>(out);
    }

    // What the window shows once it reads every one of `expected` (up to
    // 20 s: the toolkit draws late on a busy machine); the picture, cropped
    // to the window, stays in the build folder as <name>.ppm.
    static std::string windowText(const std::string& window, const std::string& name,
                                  const std::vector<std::string>& expected)
    {
        const std::string path = std::string(PENNON_SCREENSHOT_DIR) + "/" + name + ".ppm";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string text;
        do
        {
            usleep(700000);
            const std::vector<int> at = geometry(window);
            if (at[2] <= 0 || at[3] <= 0)
                continue;
            const velkatest::CScreenImage picture = velkatest::CScreenImage::grab(at[0], at[1], at[2], at[3]);
            if (picture.empty() || !picture.savePpm(path) || !saveDoubled(picture, s_dir + "/ocr.ppm") ||
                !velkatest::readText(s_dir + "/ocr.ppm", &text))
                continue;
            bool all = true;
            for (const std::string& e : expected)
                all = all && text.find(e) != std::string::npos;
            if (all)
                return text;
        } while (std::chrono::steady_clock::now() < end);
        return text;
    }

    // A window step: reads the window, then sends the keys.
    std::function<void(const std::string&)> step(const std::string& name,
                                                 const std::vector<std::string>& expected,
                                                 const std::vector<std::string>& keys,
                                                 std::string* shown = nullptr)
    {
        return [=](const std::string& window)
        {
            const std::string text = windowText(window, name, expected);
            for (const std::string& e : expected)
                EXPECT_NE(std::string::npos, text.find(e))
                    << name << " does not read \"" << e << "\": " << text;
            if (shown != nullptr)
                *shown = text;
            for (const std::string& k : keys)
                EXPECT_TRUE(toWindow(window, k)) << name << ": xdotool " << k;
        };
    }

    std::string hostLog() const { return readFile(s_dir + "/safari-pennon.log"); }

    std::unique_ptr<pivcard::CPivCard> m_card;
    pcsctest::Bytes m_authentication;
    pcsctest::Bytes m_signing;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

// What openssl says of a DER certificate.
std::string opensslReads(const std::string& dir, const pcsctest::Bytes& der)
{
    writeFile(dir + "/read.der", std::string(der.begin(), der.end()));
    return run("openssl x509 -inform DER -in '" + dir + "/read.der' -noout -subject -ext keyUsage 2>&1");
}

// Whether `openssl dgst -sha256 -verify` with the certificate's key takes
// the signature (DER for ECDSA) over the document.
bool opensslVerifies(const std::string& dir, const pcsctest::Bytes& certificate, const std::string& document,
                     const pcsctest::Bytes& signature)
{
    writeFile(dir + "/signer.der", std::string(certificate.begin(), certificate.end()));
    writeFile(dir + "/document", document);
    writeFile(dir + "/signature", std::string(signature.begin(), signature.end()));
    int status = -1;
    const std::string out =
        run("openssl x509 -inform DER -in '" + dir + "/signer.der' -pubkey -noout > '" + dir +
                "/signer.pem' && openssl dgst -sha256 -verify '" + dir + "/signer.pem' -signature '" + dir +
                "/signature' '" + dir + "/document' 2>&1",
            &status);
    EXPECT_EQ(0, status) << out;
    return status == 0 && out.find("Verified OK") != std::string::npos;
}

} // namespace

TEST_F(BrowserPagesWithCard, TheChooserShowsTheSigningHolderAndThePageAndReturnGivesItsCertificate)
{
    allowOrigins({PENNON_BROWSER_EXTENSION});
    std::string shown;
    m_atWindows = {step("browser-chooser-sign", {kSignHolder, pageOrigin()}, {"key Return"}, &shown)};
    int windows = 0;
    const auto replies = open("https", R"([{"type":"CERT"}])", PENNON_EXTENSION_DIR, &windows);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(1, windows);
    EXPECT_EQ(std::string::npos, shown.find(kAuthHolder)) << shown;
    ASSERT_EQ("ok", replies[0].at("result"));
    const pcsctest::Bytes chosen = fromHex(replies[0].at("cert"));
    EXPECT_EQ(m_signing, chosen);
    const std::string read = opensslReads(s_dir, chosen);
    EXPECT_NE(std::string::npos, read.find("CN = Siim Signer")) << read;
    EXPECT_NE(std::string::npos, read.find("Non Repudiation")) << read;
}

TEST_F(BrowserPagesWithCard, AuthListsOnlyTheAuthenticationCertificate)
{
    allowOrigins({PENNON_BROWSER_EXTENSION});
    std::string shown;
    // Down would reach a second row, were there one.
    m_atWindows = {
        step("browser-chooser-auth", {kAuthHolder, "127.0.0.1"}, {"key Down", "key Return"}, &shown)};
    int windows = 0;
    const auto replies =
        open("https", R"([{"type":"CERT","filter":"AUTH"}])", PENNON_EXTENSION_DIR, &windows);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(1, windows);
    EXPECT_EQ(std::string::npos, shown.find(kSignHolder)) << shown;
    ASSERT_EQ("ok", replies[0].at("result"));
    EXPECT_EQ(m_authentication, fromHex(replies[0].at("cert")));
    // The chooser left the signing certificate out for its use, and listed one.
    const std::string log = hostLog();
    EXPECT_NE(
        std::string::npos,
        log.find("certificate is non-repu: 1, requesting signing certificate 0, moving on to next token"))
        << log;
    size_t added = 0;
    for (size_t at = log.find("adding it to selection"); at != std::string::npos;
         at = log.find("adding it to selection", at + 1))
        ++added;
    EXPECT_EQ(1u, added) << log;
}

TEST_F(BrowserPagesWithCard, AWrongPinThenTheRightOneSignsTheDocumentWithTheSigningKey)
{
    allowOrigins({PENNON_BROWSER_EXTENSION});
    const std::string document = "contract signed in the browser";
    m_atWindows = {step("browser-pin-sign", {"For signing enter PIN2", kSignHolder},
                        {"type --delay 60 654321", "key Return"}),
                   step("browser-pin-sign-again", {"Incorrect PIN! Tries left: 2", "For signing enter PIN2"},
                        {"type --delay 60 123456", "key Return"})};
    int windows = 0;
    const auto replies = open(
        "https", R"([{"type":"SIGN","cert":")" + toHex(m_signing) + R"(","document":")" + document + R"("}])",
        PENNON_EXTENSION_DIR, &windows);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(1, windows);
    ASSERT_EQ("ok", replies[0].at("result")) << replies[0].at("result");
    // The page signed the document's own hash.
    EXPECT_EQ(toHex(velkatest::sha256(document)), replies[0].at("hash"));
    // PKCS#11 gives r || s; OpenSSL checks its DER form.
    const pcsctest::Bytes raw = fromHex(replies[0].at("signature"));
    ASSERT_EQ(64u, raw.size());
    EXPECT_TRUE(opensslVerifies(s_dir, m_signing, document, velkatest::derEcdsaSignature(raw)));
    // The right PIN gave the try back.
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    EXPECT_EQ(3u, m_card->getTriesLeft(0x80));
}

TEST_F(BrowserPagesWithCard, ThePinTypedIntoThePanelSignsWithTheAuthenticationKey)
{
    allowOrigins({PENNON_BROWSER_EXTENSION});
    const std::string document = "login challenge";
    m_atWindows = {step("browser-pin-auth", {"For authentication enter PIN1", kAuthHolder},
                        {"type --delay 60 123456", "key Return"})};
    int windows = 0;
    const auto replies = open("https",
                              R"([{"type":"SIGN","cert":")" + toHex(m_authentication) + R"(","document":")" +
                                  document + R"("}])",
                              PENNON_EXTENSION_DIR, &windows);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(1, windows);
    ASSERT_EQ("ok", replies[0].at("result"));
    EXPECT_TRUE(opensslVerifies(s_dir, m_authentication, document, fromHex(replies[0].at("signature"))));
}

TEST_F(BrowserPagesWithCard, EscapeOnTheChooserIsTheUsersCancel)
{
    allowOrigins({PENNON_BROWSER_EXTENSION});
    m_atWindows = {step("browser-chooser-cancel", {kAuthHolder}, {"key Escape"})};
    int windows = 0;
    const auto replies =
        open("https", R"([{"type":"CERT","filter":"AUTH","cert":"00"}])", PENNON_EXTENSION_DIR, &windows);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(1, windows);
    EXPECT_EQ("user_cancel", replies[0].at("result"));
    EXPECT_EQ(0u, replies[0].count("cert"));
}
