// The PIV module destroyed while its off-card certificate fetch is still on
// its way: the worker outlives the module and finishes cleanly (this
// program also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "CTestFolder.h"
#include "LoopbackHttpServer.h"
#include "PIVCardModule.h"
#include "PIVPersonalisationDesc.h"
#include "TestHex.h"
#include "Toolbox/CVelkaSettings.h"
#include "objects/CScriptedPivReader.h"
#include "objects/PivKeyMaterial.h"

namespace
{

using velkatest::Bytes;

Bytes element(unsigned char tag, const Bytes& value)
{
    Bytes out{tag};
    if (value.size() >= 0x80)
        out.push_back(value.size() < 0x100 ? 0x81 : 0x82);
    if (value.size() >= 0x100)
        out.push_back(static_cast<unsigned char>(value.size() >> 8));
    out.push_back(static_cast<unsigned char>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

TEST(PIVOnlineCertModuleTest, DestroyingTheModuleDuringAFetchIsClean)
{
    unsetenv("HTTP_PROXY");
    unsetenv("http_proxy");
    unsetenv("ALL_PROXY");
    unsetenv("all_proxy");
    // The module reads its settings when it is built: plain link, off-card
    // certificates on (the default).
    const std::string folder = velkatest::processFolder("piv-online-module");
    FILE* settings = fopen((folder + CVelkaSettings::kFileName).c_str(), "w");
    ASSERT_NE(settings, nullptr);
    fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration><PIV DisableSM=\"1\"/>"
          "</Configuration></Middleware>\n",
          settings);
    fclose(settings);
    VelkaSettings.load(folder.c_str());

    pivtest::Pkey key = pivtest::ecKey("P-256");
    Bytes entry = element(0x04, {0x9D});
    const Bytes certificate = pivtest::selfSigned(key.get());
    entry.insert(entry.end(), certificate.begin(), certificate.end());
    const Bytes body = element(0x30, element(0x30, entry));
    pivtest::LoopbackHttpServer server;
    server.route("/certs", {200, "", std::string(body.begin(), body.end()), false});
    server.route("/silent", {0, "", "", true});
    for (const char* path : {"/certs", "/silent"})
    {
        SCOPED_TRACE(path);
        server.gate();
        const std::string url = server.url(path);
        Bytes history = {0xC1, 0x01, 0x00, 0xC2, 0x01, 0x01, 0xF3, static_cast<unsigned char>(url.size())};
        history.insert(history.end(), url.begin(), url.end());
        CScriptedPivReader card;
        card.answer("00 A4 04 00", "61 11 4F 06 00 00 10 00 01 00 79 07 4F 05 A0 00 00 03 08 90 00");
        card.answer("00 CB 3F FF 04 5C 02 3F F0", "53 02 02 40 90 00");
        card.answer("00 CB 3F FF 05 5C 03 5F C1 0C", element(0x53, history), "90 00");
        const auto start = std::chrono::steady_clock::now();
        {
            auto module = std::make_unique<PIVCardModule>();
            module->setReader(&card);
            module->instanciatePersoDesc();
            PIVPersonalisationDesc* profile = dynamic_cast<PIVPersonalisationDesc*>(module->getPersoDesc());
            ASSERT_NE(profile, nullptr);
            // The fetch is under way and held at the server.
            EXPECT_EQ(profile->getOnlineCertMgr().getUrl(), CString(url.c_str()));
            EXPECT_EQ(profile->getOnlineCertMgr().isInitialize(), 0);
            module->setReader(nullptr);
        }
        // The module is gone; the answer now reaches a worker that must not
        // write into it.
        server.open();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    VelkaSettings.load(folder.c_str());
}

} // namespace
