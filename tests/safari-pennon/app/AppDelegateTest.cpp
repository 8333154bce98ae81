/*
 * Sends request dictionaries to AppDelegate::serve and checks the replies, then checks the
 * manifest that a launch writes. The handler receives its certificate and signing services as
 * functions: the fixture fills them with the chooser and the sign request, driven by scripted
 * windows and panels, and records the calls. One test puts a plain lambda in place of signing, to
 * look only at how an answer is merged into the reply. The chosen language is shared by all
 * handlers, so the fixture sets it to English before and after each test.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/TestLogDir.h"
#include "../npapi/ChooserFixture.h"
#include "../npapi/ScriptedPinPanels.h"
#include "app/AppDelegate.h"
#include "app/NativeHostManifest.h"
#include "common/Hex.h"
#include "common/JsonTextObject.h"
#include "common/Translations.h"
#include "npapi/PINPanel.h"
#include "pennon/CScriptedCertificateWindow.h"

using pennontest::CScriptedCertificateWindow;
using pennontest::PanelStep;
using pennontest::ScriptedPinPanels;

namespace
{

// Has the form of a Chrome extension id, 32 letters from a to p. The manifest must name exactly
// this extension as its allowed origin.
const char* const kExtension = "abcdefghijklmnopabcdefghijklmnop";

// The default folder is for tests that only serve requests. The version comes back in the replies,
// and the host name becomes the manifest's file name.
AppDelegate::Settings settings(const std::string& manifestFolder = "/nonexistent")
{
    AppDelegate::Settings s;
    s.extensionId = kExtension;
    s.hostName = "org.velka.pennon";
    s.version = "0.1.7";
    s.programPath = "/opt/velka/bin/PennonApp";
    s.manifestFolder = manifestFolder;
    return s;
}

// The handler over the real chooser (a scripted window on the fake PKCS#11
// module's certificates) and the real sign request (scripted panels).
class HandlerTest : public ChooserOverFake
{
protected:
    void SetUp() override
    {
        // The base class prepares the fake first, since the slot and the certificate are added to
        // it. There is one certificate, for signing, so a request for authentication finds none.
        ChooserOverFake::SetUp();
        Translations::setLanguage("en");
        addSlot(1);
        m_der = make({"Mari Maasikas", "DIGITAL SIGNATURE"});
        addCertificate(1, m_der);
    }
    void TearDown() override
    {
        // Requests in a test may have changed the language, which would otherwise carry over into
        // the next test.
        Translations::setLanguage("en");
        ChooserOverFake::TearDown();
    }

    // Builds a handler whose services write into this fixture, so it must not outlive the test.
    // Without a script the window closes with nothing chosen.
    AppDelegate handler(CScriptedCertificateWindow::Script script = {})
    {
        AppDelegate::Services services;
        services.chooseCertificate = [this, script](bool forSigning, const std::string& origin)
        {
            // The language is noted at the moment of the call, which shows whether the handler had
            // already applied the request's language before asking for a certificate.
            m_chooserCalls.push_back({forSigning, origin, Translations::translate("language")});
            CertificateSelection::Environment e;
            e.modulePath = [] { return std::string(VELKA_FAKE_PKCS11); };
            e.makeWindow = CScriptedCertificateWindow::factory(m_record, script);
            return CertificateSelection::show(forSigning, origin, e);
        };
        services.sign = [this](const PennonDictionary& request, const std::string& cert)
        {
            // Counted before the request is looked at, so a request that the sign code refuses
            // still counts as having reached it.
            ++m_signCalls;
            Pkcs11ModuleChoice module;
            module.path = VELKA_FAKE_PKCS11;
            return PINPanel::show(request, cert, m_panels, [module] { return module; });
        };
        return AppDelegate(settings(), services);
    }

    // Picks the row before pressing OK, because OK acts on the row selected at that moment.
    static CScriptedCertificateWindow::Script choosingFirst()
    {
        return [](CertificateSelection& owner, CScriptedCertificateWindow& window)
        {
            window.selectRow(0);
            owner.okClicked();
        };
    }

    // The order of the fields matters: the service fills them by position.
    struct ChooserCall
    {
        bool forSigning;
        std::string origin;
        std::string language;
    };
    std::vector<unsigned char> m_der;
    std::shared_ptr<CScriptedCertificateWindow::Record> m_record =
        std::make_shared<CScriptedCertificateWindow::Record>();
    std::vector<ChooserCall> m_chooserCalls;
    int m_signCalls = 0;
    // No steps are scripted, as no test on this fixture is expected to open a panel.
    ScriptedPinPanels m_panels{{}};
};

} // namespace

TEST_F(HandlerTest, RepliesByTypeAndOrigin)
{
    struct Case
    {
        PennonDictionary request;
        std::string result;
        bool windowOpens;
    };
    const std::vector<Case> cases = {
        {{{"type", "VERSION"}}, "ok", false},
        {{{"type", "VERSION"}, {"origin", "http://a"}}, "ok", false},
        {{{"type", "CERT"}, {"origin", "http://a"}}, "not_allowed", false},
        {{{"type", "CERT"}, {"origin", "ftp://a"}}, "not_allowed", false},
        {{{"type", "CERT"}}, "not_allowed", false},
        {{{"type", "CERT"}, {"origin", "https"}}, "not_allowed", false},
        {{{"type", "CERT"}, {"origin", "httpsx://a"}}, "not_allowed", false},
        {{{"type", "CERT"}, {"origin", "https://"}}, "not_allowed", false},
        {{{"type", "CERT"}, {"origin", "https://a/path"}}, "not_allowed", false},
        {{{"type", "CERT"}, {"origin", "https://a:"}}, "not_allowed", false},
        {{{"type", "CERT"}, {"origin", "https://a:123456"}}, "not_allowed", false},
        {{{"type", "CERT"}, {"origin", "https://a b"}}, "not_allowed", false},
        {{{"type", "CERT"}, {"origin", "https://:443"}}, "not_allowed", false},
        {{{"type", "SIGN"}, {"origin", "javascript:https://a"}}, "not_allowed", false},
        {{{"type", "CERT"}, {"origin", "HTTPS://A.EXAMPLE"}}, "ok", true},
        {{{"type", "CERT"}, {"origin", "https://shop.example:8443"}}, "ok", true},
        {{{"type", "CERT"}, {"origin", "https://[::1]"}}, "ok", true},
        {{{"type", "SIGN"}, {"origin", "https://a"}, {"cert", "AB"}}, "invalid_argument", false},
        {{{"type", "PING"}, {"origin", "https://a"}}, "invalid_argument", false},
        {{{"origin", "https://a"}}, "invalid_argument", false},
        {{{"type", "PING"}}, "not_allowed", false},
        {{{"type", "version"}}, "not_allowed", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(JsonTextObject::serialize(c.request));
        // The record is shared by all rows, so its window count has to start from zero for each.
        m_record->windowsMade = 0;
        AppDelegate app = handler(choosingFirst());
        const PennonDictionary reply = app.serve(c.request);
        EXPECT_EQ(c.result, reply.at("result"));
        EXPECT_EQ(c.windowOpens ? 1 : 0, m_record->windowsMade);
        EXPECT_EQ("background.js", reply.at("src"));
        EXPECT_EQ("0.1.7", reply.at("extension"));
        // Each key of the request must come back, refused or not, so that the sender can match the
        // reply to what it asked.
        for (const auto& entry : c.request)
            EXPECT_EQ(1u, reply.count(entry.first)) << entry.first;
        const bool version = c.request.count("type") != 0 && c.request.at("type") == "VERSION";
        EXPECT_EQ(version ? reply.at("extension") : std::string(),
                  version ? reply.at("version") : std::string());
        EXPECT_EQ(version ? 1u : 0u, reply.count("version"));
        if (c.windowOpens)
        {
            // The chosen certificate is returned as the hex text of its DER bytes.
            EXPECT_EQ(toHex(m_der), reply.at("cert"));
        }
    }
    // The sign request itself refused the hash-less request: no panel.
    EXPECT_EQ(1, m_signCalls);
    EXPECT_TRUE(m_panels.panels().empty());
}

TEST_F(HandlerTest, CertificateRequestsAskForTheUseTheFilterNamesAndDropACertNotChosen)
{
    AppDelegate app = handler();
    struct Case
    {
        const char* filter;
        bool forSigning;
    };
    // Only the exact text "AUTH" asks for an authentication certificate. A missing filter, lower
    // case or any other word means signing.
    for (const Case& c : std::vector<Case>{{nullptr, true}, {"AUTH", false}, {"auth", true}, {"SIGN", true}})
    {
        // The request already holds a cert. The reply repeats other keys such as keep, but must
        // drop this one, or the page would take its own value for the user's choice.
        PennonDictionary request = {
            {"type", "CERT"}, {"origin", "https://a"}, {"cert", "0102"}, {"keep", "x"}};
        if (c.filter != nullptr)
            request["filter"] = c.filter;
        const PennonDictionary reply = app.serve(request);
        ASSERT_FALSE(m_chooserCalls.empty());
        EXPECT_EQ(c.forSigning, m_chooserCalls.back().forSigning);
        EXPECT_EQ("https://a", m_chooserCalls.back().origin);
        // The card holds a signing certificate only; the scripted window
        // closes without a choice.
        EXPECT_EQ(c.forSigning ? "user_cancel" : "no_certificates", reply.at("result"));
        EXPECT_EQ(0u, reply.count("cert"));
        EXPECT_EQ("x", reply.at("keep"));
    }
}

TEST_F(HandlerTest, LanguageOfARequestStaysForTheNext)
{
    AppDelegate app = handler(choosingFirst());
    // This request opens no window, yet its language must still be in force when the next one,
    // which names none, opens the chooser.
    app.serve({{"type", "VERSION"}, {"lang", "et"}});
    app.serve({{"type", "CERT"}, {"origin", "https://a"}});
    app.serve({{"type", "CERT"}, {"origin", "https://a"}, {"lang", "ru"}});
    // Two and not three, since the VERSION request asks for no certificate. The index below
    // depends on it.
    ASSERT_EQ(2u, m_chooserCalls.size());
    EXPECT_EQ("ET", m_chooserCalls[0].language);
    EXPECT_EQ("RU", m_chooserCalls[1].language);
}

TEST(HandlerSignTest, SignatureOfTheAnswerIsCopiedOrRemoved)
{
    PennonDictionary answer;
    std::string certSeen;
    AppDelegate::Services services;
    // Captures by reference, so assigning answer between two requests changes what the same
    // handler gets from signing.
    services.sign = [&](const PennonDictionary&, const std::string& cert)
    {
        certSeen = cert;
        return answer;
    };
    AppDelegate app(settings(), services);
    // Carries a signature of its own, to show that the old value never survives: it is replaced by
    // CAFE the first time and removed when the answer holds none.
    const PennonDictionary request = {
        {"type", "SIGN"}, {"origin", "https://a"}, {"cert", "AB"}, {"hash", "00"}, {"signature", "old"}};
    answer = {{"signature", "CAFE"}, {"result", "ok"}};
    PennonDictionary reply = app.serve(request);
    EXPECT_EQ("CAFE", reply.at("signature"));
    EXPECT_EQ("ok", reply.at("result"));
    EXPECT_EQ("AB", certSeen);
    answer = {{"result", "pin_blocked"}};
    reply = app.serve(request);
    EXPECT_EQ(0u, reply.count("signature"));
    EXPECT_EQ("pin_blocked", reply.at("result"));
    EXPECT_EQ("00", reply.at("hash"));
}

namespace
{

// A file that cannot be opened gives an empty text, which then fails the search made in it.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Leaves out names that begin with a dot, and with them the entries for the folder itself and its
// parent. A folder that does not exist counts as 0.
size_t filesIn(const std::string& folder)
{
    size_t n = 0;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (const dirent* entry = readdir(dir))
            n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

} // namespace

TEST(HostManifestTest, LaunchRegistersTheProgramOnceForTheExtensionOnly)
{
    // mkdtemp writes the chosen name over the six X, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/pennon-manifest-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    // Neither of the two inner folders exists yet, so the launch has to create the whole path.
    const std::string folder = std::string(pattern) + "/chromium/NativeMessagingHosts";
    // Launching serves no request, so the services can stay empty.
    AppDelegate(settings(folder), {}).applicationDidFinishLaunching();
    const std::string file = folder + "/org.velka.pennon.json";
    std::string path;
    std::string origins;
    ASSERT_TRUE(NativeHostManifest::read(file, &path, &origins));
    EXPECT_EQ("/opt/velka/bin/PennonApp", path);
    // The origins are read back as raw JSON text, hence the quotes inside the expected value. The
    // single entry shows that no other extension may start the program.
    EXPECT_EQ("\"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"", origins);
    EXPECT_NE(std::string::npos, readFile(file).find("\"type\": \"stdio\""));

    // A manifest of another name that names the program counts as the
    // registration: nothing is added.
    ASSERT_EQ(0, rename(file.c_str(), (folder + "/renamed.json").c_str()));
    AppDelegate(settings(folder), {}).applicationDidFinishLaunching();
    // The renamed file still names the same program. A second file here would mean that the launch
    // looked at the file name alone.
    EXPECT_EQ(1u, filesIn(folder));

    // A build without an extension id registers nothing.
    AppDelegate::Settings noId = settings(std::string(pattern) + "/other");
    noId.extensionId.clear();
    AppDelegate(noId, {}).applicationDidFinishLaunching();
    // Passes both when the folder was never made and when it is empty.
    EXPECT_EQ(0u, filesIn(std::string(pattern) + "/other"));

    // Texts that need escaping stay one JSON text.
    const std::string odd = NativeHostManifest::text("h", "/a \"b\"\\c", "o");
    // The path is /a "b"\c. In JSON each quote and backslash gets a backslash in front, and the
    // C++ literal doubles these once more.
    EXPECT_NE(std::string::npos, odd.find("\"path\": \"/a \\\"b\\\"\\\\c\""));
    unlink((folder + "/renamed.json").c_str());
    EXPECT_EQ(0, system(("rm -rf " + std::string(pattern)).c_str()));
}
