// Off-card certificates: the response format, the fetch over a loopback
// HTTP server with its limits, the card-key rule, and tearing the manager
// down while a fetch is still running.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "LoopbackHttpServer.h"
#include "PIVLibrary/AsyncHttp.h"
#include "PIVLibrary/PIVOnlineCertMgr.h"
#include "objects/PivKeyMaterial.h"

namespace
{

using pivtest::Bytes;
using pivtest::LoopbackHttpServer;
using pivtest::Pkey;

// Checks PIVOnlineCertMgr in two ways: response bodies passed straight to initialize(), and bodies
// its worker fetches from a LoopbackHttpServer. The small helpers build those bodies and the
// card's public key template, and makeManager() ties the template to the manager as its key check.
// Fetch results are read after wait(), except in the last test, which looks while the worker may
// still be running and then destroys the manager. Key material is created once and shared by the
// tests.
Bytes tlv(unsigned char tag, const Bytes& value)
{
    Bytes out{tag};
    const size_t n = value.size();
    // Lengths below 128 take one byte, up to 255 the 81 form, and above that the 82 form with two
    // bytes: 300 becomes 82 01 2C. Values over 65535 bytes do not fit.
    if (n < 0x80)
        out.push_back(static_cast<unsigned char>(n));
    else if (n < 0x100)
        out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
    else
        out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// 7F 49 { 86 point } or { 81 n, 82 e }, as the card answers 00 47 81 ref.
Bytes publicTemplate(EVP_PKEY* key)
{
    Bytes inner;
    if (EVP_PKEY_is_a(key, "RSA"))
        inner = cat({tlv(0x81, pivtest::bignum(key, OSSL_PKEY_PARAM_RSA_N)),
                     tlv(0x82, pivtest::bignum(key, OSSL_PKEY_PARAM_RSA_E))});
    else
        inner = tlv(0x86, pivtest::ecPoint(key));
    Bytes body = tlv(0x49, inner);
    // tlv() writes one-byte tags only, so the first byte of the tag 7F 49 is put in front
    // afterwards. The length counts just the inner value and stays right.
    body.insert(body.begin(), 0x7F);
    return body;
}

CBuffer buffer(const Bytes& bytes)
{
    return CBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

Bytes certificateOf(PIVOnlineCert* certificate)
{
    // Null gives an empty result, which differs from any real certificate in a comparison.
    if (certificate == nullptr)
        return {};
    CBuffer out(0);
    certificate->getCertificate(out);
    return Bytes(out.GetLPBYTE(), out.GetLPBYTE() + out.GetLength());
}

// Members are initialised in the order declared, so both keys must stay above the certificates
// signed with them.
struct Keys
{
    Pkey ec = pivtest::ecKey("P-256");
    Pkey other = pivtest::ecKey("P-256");
    Bytes cert = pivtest::selfSigned(ec.get());
    Bytes otherCert = pivtest::selfSigned(other.get());
};

const Keys& keys()
{
    // Built on the first call and kept, so expected and received certificates can be compared byte
    // for byte; a newly made key would give a different certificate.
    static const Keys material;
    return material;
}

// A manager whose card holds keys().ec under every key reference.
std::unique_ptr<PIVOnlineCertMgr> makeManager()
{
    std::unique_ptr<PIVOnlineCertMgr> manager(new PIVOnlineCertMgr());
    const CBuffer card = buffer(publicTemplate(keys().ec.get()));
    // The template is captured by value because the manager calls the check after this function
    // has returned.
    manager->setKeyCheck([card](const PIVOnlineCert& certificate) { return certificate.hasPublicKey(card); });
    return manager;
}

std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(PIVOnlineCertMgrTest, ParsesTheResponseForms)
{
    const Bytes& cert = keys().cert;
    const Bytes& other = keys().otherCert;
    struct Case
    {
        const char* name;
        Bytes body;
        short initialised;
        std::map<unsigned char, Bytes> stored;
    };
    // Each row gives the body, the expected isInitialize() value and the certificates by key
    // reference. A two-byte reference 00 9D is stored as 9D, while one of five bytes ends up under
    // 00. Bodies with no complete certificate leave the manager uninitialised.
    const Case cases[] = {
        {"nested", tlv(0x30, tlv(0x30, cat({tlv(0x04, {0x9D}), cert}))), 1, {{0x9D, cert}}},
        {"flat",
         tlv(0x30, cat({tlv(0x04, {0x9A}), cert, tlv(0x04, {0x9C}), other})),
         1,
         {{0x9A, cert}, {0x9C, other}}},
        {"same key twice keeps the first",
         tlv(0x30, cat({tlv(0x04, {0x9D}), cert, tlv(0x04, {0x9D}), other})),
         1,
         {{0x9D, cert}}},
        {"two-byte key reference",
         tlv(0x30, tlv(0x30, cat({tlv(0x04, {0x00, 0x9D}), cert}))),
         1,
         {{0x9D, cert}}},
        {"five-byte key reference",
         tlv(0x30, tlv(0x30, cat({tlv(0x04, {1, 2, 3, 4, 5}), cert}))),
         1,
         {{0x00, cert}}},
        {"other elements passed over",
         tlv(0x30, cat({tlv(0x02, {7}), tlv(0x04, {0x9E}), cert})),
         1,
         {{0x9E, cert}}},
        {"error page", Bytes{'<', 'h', 't', 'm', 'l', '>'}, 0, {}},
        {"empty", {}, 0, {}},
        {"certificate cut short",
         tlv(0x30, cat({tlv(0x04, {0x9D}), Bytes(cert.begin(), cert.end() - 5)})),
         0,
         {}},
        {"length past the end", Bytes{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x01}, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PIVOnlineCertMgr manager;
        // Accepts every certificate, so that parsing alone decides the outcome.
        manager.setKeyCheck([](const PIVOnlineCert&) { return true; });
        CBuffer body = buffer(c.body);
        manager.initialize(body);
        EXPECT_EQ(manager.isInitialize(), c.initialised);
        std::map<unsigned char, Bytes> stored;
        // getAllOnlineCerts() starts the walk and getNextOnlineCerts() continues it until null. A
        // later certificate with the same reference would overwrite the first in the map, which
        // the row with the same key twice would show.
        for (PIVOnlineCert* at = manager.getAllOnlineCerts(); at != nullptr;
             at = manager.getNextOnlineCerts())
            stored[static_cast<unsigned char>(at->getKeyReference())] = certificateOf(at);
        EXPECT_EQ(stored, c.stored);
    }
}

TEST(PIVOnlineCertMgrTest, HandsOutOnlyCertificatesOfTheCardsKey)
{
    Pkey rsa = pivtest::rsaKey(1024);
    const Bytes rsaCert = pivtest::selfSigned(rsa.get());
    struct Case
    {
        const char* name;
        Bytes cert;
        Bytes card;
        bool kept;
    };
    // The response always files the certificate under 9D; only the certificate and the card's key
    // vary. An empty card template must match nothing, and the last row is a well-formed element
    // (30 02 01 02) that holds no certificate.
    const Case cases[] = {
        {"EC, same key", keys().cert, publicTemplate(keys().ec.get()), true},
        {"EC, other key", keys().otherCert, publicTemplate(keys().ec.get()), false},
        {"RSA, same key", rsaCert, publicTemplate(rsa.get()), true},
        {"RSA certificate, EC card key", rsaCert, publicTemplate(keys().ec.get()), false},
        {"no card key", keys().cert, {}, false},
        {"not a certificate", tlv(0x30, {0x01, 0x02}), publicTemplate(keys().ec.get()), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PIVOnlineCertMgr manager;
        const CBuffer card = buffer(c.card);
        manager.setKeyCheck([card](const PIVOnlineCert& certificate)
                            { return certificate.hasPublicKey(card); });
        CBuffer body = buffer(tlv(0x30, cat({tlv(0x04, {0x9D}), c.cert})));
        manager.initialize(body);
        EXPECT_EQ(manager.getOnlineCerts(0x9D) != nullptr, c.kept);
        // A refused certificate is gone, not merely hidden.
        EXPECT_EQ(manager.getAllOnlineCerts() != nullptr, c.kept);
        // Asked again after the walk, because the answer must not change once a certificate has
        // been refused or kept.
        EXPECT_EQ(manager.getOnlineCerts(0x9D) != nullptr, c.kept);
    }
    // With no key check set, even a good certificate must not be handed out.
    PIVOnlineCertMgr unchecked;
    CBuffer body = buffer(tlv(0x30, cat({tlv(0x04, {0x9D}), keys().cert})));
    unchecked.initialize(body);
    EXPECT_EQ(unchecked.getOnlineCerts(0x9D), nullptr);
}

class PIVOnlineCertFetchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A proxy set in the environment could take the requests away from the loopback server.
        unsetenv("HTTP_PROXY");
        unsetenv("http_proxy");
        unsetenv("ALL_PROXY");
        unsetenv("all_proxy");
    }

    // GoogleTest builds a new fixture for each test, so routes and the request count start afresh.
    // Managers local to a test body are destroyed before the server.
    LoopbackHttpServer server;
};

TEST_F(PIVOnlineCertFetchTest, StoresOnlyAWholeAnswerOfTheRightServer)
{
    const Bytes good = tlv(0x30, tlv(0x30, cat({tlv(0x04, {0x9D}), keys().cert})));
    const Bytes mismatch = tlv(0x30, tlv(0x30, cat({tlv(0x04, {0x9D}), keys().otherCert})));
    Bytes oversize = good;
    // One byte over the limit. The body still begins with the good response, so storing a
    // truncated download would show up as a certificate.
    oversize.resize(AsyncHttp::kMaxBody + 1, 0);
    server.route("/certs", {200, "", text(good), false});
    // Carries the good body, so only the status can cause the refusal.
    server.route("/missing", {404, "", text(good), false});
    server.route("/big", {200, "", text(oversize), false});
    server.route("/other-key", {200, "", text(mismatch), false});
    server.route("/to-file", {302, "Location: file:///etc/passwd\r\n", "", false});
    // Each route redirects to the one before: /r3 reaches /certs after three redirects and must
    // succeed, /r4 needs four and must fail.
    server.route("/r1", {302, "Location: " + server.url("/certs") + "\r\n", "", false});
    server.route("/r2", {302, "Location: " + server.url("/r1") + "\r\n", "", false});
    server.route("/r3", {302, "Location: " + server.url("/r2") + "\r\n", "", false});
    server.route("/r4", {302, "Location: " + server.url("/r3") + "\r\n", "", false});
    struct Case
    {
        std::string url;
        bool stored;
    };
    const Case cases[] = {
        {server.url("/certs"), true}, {server.url("/r3"), true},         {server.url("/missing"), false},
        {server.url("/big"), false},  {server.url("/other-key"), false}, {server.url("/to-file"), false},
        {server.url("/r4"), false},   {"file:///etc/passwd", false},     {"ftp://127.0.0.1/certs", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        // A new manager for each URL, since one that has already fetched would not fetch again.
        std::unique_ptr<PIVOnlineCertMgr> manager = makeManager();
        manager->retreiveOnLineCert(CString(c.url.c_str()), 2000);
        manager->wait();
        PIVOnlineCert* certificate = manager->getOnlineCerts(0x9D);
        EXPECT_EQ(certificate != nullptr, c.stored);
        if (c.stored)
        {
            EXPECT_EQ(certificateOf(certificate), keys().cert);
        }
    }
}

TEST_F(PIVOnlineCertFetchTest, FetchesOnceAndTimesOutInMilliseconds)
{
    server.route("/certs", {200, "", text(tlv(0x30, cat({tlv(0x04, {0x9D}), keys().cert}))), false});
    server.route("/silent", {0, "", "", true});
    std::unique_ptr<PIVOnlineCertMgr> manager = makeManager();
    manager->retreiveOnLineCert(CString(server.url("/certs").c_str()), 2000);
    manager->wait();
    manager->retreiveOnLineCert(CString(server.url("/certs").c_str()), 2000);
    manager->wait();
    // The second call must reuse the first result; the server's own count proves that no other
    // request was made.
    EXPECT_EQ(server.requests(), 1);
    EXPECT_NE(manager->getOnlineCerts(0x9D), nullptr);

    std::unique_ptr<PIVOnlineCertMgr> silent = makeManager();
    const auto start = std::chrono::steady_clock::now();
    // No answer ever comes, so only the timeout can end this wait. Were 300 taken as seconds, the
    // 1500 ms bound would fail.
    silent->retreiveOnLineCert(CString(server.url("/silent").c_str()), 300);
    silent->wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(silent->isInitialize(), 0);
}

// Under ThreadSanitizer too: the worker must not outlive what it writes to.
TEST_F(PIVOnlineCertFetchTest, DestroyingTheManagerDuringAFetchIsClean)
{
    server.route("/silent", {0, "", "", true});
    server.route("/certs", {200, "", text(tlv(0x30, cat({tlv(0x04, {0x9D}), keys().cert}))), false});
    // The silent path keeps the worker waiting for an answer when the manager is destroyed; the
    // other lets it store a result while this thread is looking.
    for (const char* path : {"/silent", "/certs"})
    {
        SCOPED_TRACE(path);
        const auto start = std::chrono::steady_clock::now();
        {
            std::unique_ptr<PIVOnlineCertMgr> manager = makeManager();
            // No wait() follows, so the manager's destructor has to deal with a fetch that may
            // still be running.
            manager->retreiveOnLineCert(CString(server.url(path).c_str()), 0);
            // The profile looks without waiting while the worker writes.
            for (int i = 0; i < 20; ++i)
            {
                // Once isInitialize() reports a result, the certificate must already be there. The
                // twenty rounds of 2 ms give the worker at least 40 ms to get that far.
                if (manager->isInitialize() != 0)
                {
                    EXPECT_NE(manager->getOnlineCerts(0x9D), nullptr);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // Taken after the inner block, so the time includes the destructor. The server holds the
        // silent connection open until the fixture goes, so destruction cannot count on the server
        // to end the fetch.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
}
