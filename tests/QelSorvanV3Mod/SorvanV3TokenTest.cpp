// The Sorvan V3 token through the provider and the private pcscd, driven by
// pkcs11-tool and p11tool: the settings route the virtual card to the
// module, which shows the token of the card's CIAInfo, logs in under SCP01,
// keeps certificates and initialises the token.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ClientRequirement.h"
#include "TestHex.h"
#include "cards/sorvan/CSorvanV3Card.h"
#include "cards/sorvan/CSorvanV3CardImage.h"
#include "client/CClientHost.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

using sorvancard::CSorvanV3Card;
using sorvancard::CSorvanV3CardImage;
namespace fs = std::filesystem;

namespace
{

// Binary mode, so DER files compare byte for byte. A file that can't be opened reads as an empty
// string, which is why the callers check the tool's exit code first.
std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes as the trace shows them: "31 32 33".
std::string spaced(const pcsctest::Bytes& bytes)
{
    // Two hex digits per byte with a blank between bytes but none at the ends, so the result is
    // also found in the middle of a longer dump.
    std::string hex = velkatest::toHex(bytes);
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out += (i == 0 ? "" : " ") + hex.substr(i, 2);
    return out;
}

// Holds one virtual card in reader 0 and a client host that runs the tools against it. The card
// object outlives the single tool runs, so whatever one run writes or changes is there for the
// next. That is how tests can write an object in one call and look for it in another.
class SorvanV3TokenClientTest : public ::testing::Test
{
protected:
    void SetUp() override { start(std::string()); }
    // Split from SetUp so that a derived fixture can pass a configuration of its own. The order
    // counts: the sandbox must exist before a card can be inserted, and the card's options must be
    // complete before it is built from them.
    void start(const std::string& configuration)
    {
        VELKA_REQUIRE_CLIENT(fs::exists("/usr/bin/pkcs11-tool"), "pkcs11-tool");
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        // All three PINs are put under secure messaging, so each login in these tests has to go
        // through a channel.
        m_options.smPins = {CSorvanV3Card::USER, CSorvanV3Card::SIGNATURE, CSorvanV3Card::ADMIN};
        m_card = std::make_unique<CSorvanV3Card>(m_options);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_host = std::make_unique<velkatest::CClientHost>(VELKA_SORVANV3_HOST_DIR, configuration);
        ASSERT_TRUE(m_host->ready());
    }
    // GoogleTest calls this even after a skipped or failed SetUp; resetting a pointer that was not
    // filled does nothing. The connection goes first, while the card it serves is still there.
    void TearDown() override
    {
        m_inserted.reset();
        m_host.reset();
    }
    // The card out of its reader and back: a new session reads it afresh.
    void reinsert()
    {
        // The old connection is dropped before the new one is made. With the assignment alone, the
        // card would be inserted a second time while the first connection still held the reader.
        m_inserted.reset();
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }
    // Every call is a run of pkcs11-tool with its own login, so no session or login state carries
    // over from one call to the next.
    velkatest::ClientOutcome tool(const std::string& arguments)
    {
        return m_host->pkcs11Tool(arguments, true);
    }
    // Files are placed under the host's root directory, where both the tools and the test can
    // reach them.
    std::string file(const char* name) const { return (m_host->root() / name).string(); }
    // A self-signed certificate in DER, made by OpenSSL.
    void makeCertificate(const char* name)
    {
        // The private key is thrown away at once, since only the certificate is needed. Errors of
        // openssl are sent to the output, so a failed assertion can show them.
        velkatest::ClientOutcome made =
            velkatest::runCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=Sorvan -days 2 "
                                  "-keyout /dev/null -outform DER "
                                  "-out '" +
                                  file(name) + "' 2>&1");
        ASSERT_EQ(made.exitCode(), 0) << made.output;
    }

    CSorvanV3Card::Options m_options;
    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CSorvanV3Card> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    std::unique_ptr<velkatest::CClientHost> m_host;
};

TEST_F(SorvanV3TokenClientTest, TheTokenShowsTheCIAInfoLabel)
{
    // The label has to show both in the list of slots and in the list of tokens, and neither call
    // logs in.
    velkatest::ClientOutcome slots = tool("-L");
    EXPECT_EQ(slots.exitCode(), 0) << slots.output;
    EXPECT_NE(slots.output.find(CSorvanV3CardImage::LABEL), std::string::npos) << slots.output;
    velkatest::ClientOutcome listed = tool("-T");
    EXPECT_EQ(listed.exitCode(), 0) << listed.output;
    EXPECT_NE(listed.output.find(CSorvanV3CardImage::LABEL), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("login required"), std::string::npos) << listed.output;
}

TEST_F(SorvanV3TokenClientTest, ALoginUnderSecureMessagingListsTheObjects)
{
    velkatest::ClientOutcome login = tool("--login --pin 1234 -O");
    EXPECT_EQ(login.exitCode(), 0) << login.output;
    // The text is checked, not just the exit code, so a failure for another reason, such as a
    // channel that does not open, does not pass as a wrong PIN.
    velkatest::ClientOutcome wrong = tool("--login --pin 9999 -O");
    EXPECT_NE(wrong.output.find("CKR_PIN_INCORRECT"), std::string::npos) << wrong.output;
    // A separate run without a login still sees the low count, so it comes from the card and not
    // from the session that failed.
    velkatest::ClientOutcome flags = tool("-T");
    EXPECT_NE(flags.output.find("user PIN count low"), std::string::npos) << flags.output;
    // The right PIN puts the counter back.
    ASSERT_EQ(tool("--login --pin 1234 -O").exitCode(), 0);
    EXPECT_EQ(tool("-T").output.find("user PIN count low"), std::string::npos);
}

TEST_F(SorvanV3TokenClientTest, ACertificateReadsBackAndGoesWithTheTokenInitialisation)
{
    makeCertificate("cert.der");
    velkatest::ClientOutcome written =
        tool("--login --pin 1234 --write-object '" + file("cert.der") + "' --type cert --id 42 --label mine");
    ASSERT_EQ(written.exitCode(), 0) << written.output;
    // The first round reads the certificate as it was written, the second after the card was taken
    // out and put back, so the bytes must come from the card. Neither round logs in: a certificate
    // is a public object.
    for (int round = 0; round < 2; ++round)
    {
        velkatest::ClientOutcome read =
            tool("--read-object --type cert --id 42 -o '" + file("back.der") + "'");
        ASSERT_EQ(read.exitCode(), 0) << read.output;
        EXPECT_EQ(fileText(file("back.der")), fileText(file("cert.der"))) << "round " << round;
        reinsert();
    }

    // p11tool sees what pkcs11-tool sees.
    if (fs::exists("/usr/bin/p11tool"))
    {
        // The tool is staged into the host's directory first, and the path that comes back is the
        // one to run.
        const fs::path p11tool = m_host->stage("/usr/bin/p11tool");
        velkatest::ClientOutcome listed = m_host->run(
            "'" + p11tool.string() + "' --provider '" + m_host->provider().string() + "' --list-all pkcs11:",
            true);
        EXPECT_EQ(listed.exitCode(), 0) << listed.output;
        EXPECT_NE(listed.output.find("object=mine;type=cert"), std::string::npos) << listed.output;
    }
    else
    {
        VELKA_REQUIRE_CLIENT(false, "p11tool");
    }

    // A wrong SO PIN changes nothing.
    velkatest::ClientOutcome refused = tool("--init-token --so-pin 00000000 --label fresh");
    EXPECT_NE(refused.exitCode(), 0) << refused.output;
    // Listing the certificate again proves that the refused call stopped before it erased
    // anything.
    EXPECT_NE(tool("-O").output.find("mine"), std::string::npos);

    velkatest::ClientOutcome initialised = tool("--init-token --so-pin 87654321 --label fresh");
    ASSERT_EQ(initialised.exitCode(), 0) << initialised.output;
    // The initialisation sets the user PIN to 8426, with no separate step for it; the 1234 used
    // above no longer applies.
    velkatest::ClientOutcome after = tool("--login --pin 8426 -O");
    EXPECT_EQ(after.exitCode(), 0) << after.output;
    // Looking for the label alone would miss a certificate that lost its label but not its data,
    // hence the second check on the object type.
    EXPECT_EQ(after.output.find("mine"), std::string::npos) << after.output;
    EXPECT_EQ(after.output.find("Certificate Object"), std::string::npos) << after.output;
}

TEST_F(SorvanV3TokenClientTest, KeyPairsMadeOnTheCardSignAndOpenSslVerifies)
{
    const std::string data = file("data.txt");
    const std::string hash = data + ".hash";
    // The stream is a temporary, so the file is written and closed by the end of the statement,
    // before openssl opens it.
    std::ofstream(data) << "Signed on the Sorvan V3 card.\n";
    // The raw 32-byte hash is kept in a file because it is needed twice: as the input of the PSS
    // signature and for each verification, as pkeyutl works on a hash.
    ASSERT_EQ(
        velkatest::runCommand("openssl dgst -sha256 -binary '" + data + "' > '" + hash + "'").exitCode(), 0);
    struct Case
    {
        const char* keyType;
        const char* id;
        const char* mechanism;
        const char* verify; // openssl pkeyutl options after the key
    };
    // Three signatures with two keys: the RSA pair 10 serves both paddings, the EC pair 11 the
    // last row. A salt length of -1 means the length of the digest, 32 bytes for SHA-256, and has
    // to match what the signing call asks for.
    const Case cases[] = {
        {"rsa:2048", "10", "SHA256-RSA-PKCS", "-pkeyopt digest:sha256"},
        {"rsa:2048", "10", "RSA-PKCS-PSS",
         "-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:-1"},
        {"EC:prime256v1", "11", "ECDSA-SHA256", "-pkeyopt digest:sha256"},
    };
    // Each string holds the id in its first two characters and the key type from the fourth on:
    // "10 rsa:2048" gives "10" and "rsa:2048".
    for (const char* pair : {"10 rsa:2048", "11 EC:prime256v1"})
    {
        const std::string text = pair;
        const std::string id = text.substr(0, 2);
        velkatest::ClientOutcome made = tool("--login --pin 1234 --keypairgen --key-type " + text.substr(3) +
                                             " --id " + id + " --label k" + id);
        ASSERT_EQ(made.exitCode(), 0) << made.output;
        // The name carries the id, so the verification loop can find the key from its case: "10"
        // leads to pub10.der.
        const std::string publicFile = file(("pub" + id + ".der").c_str());
        if (id == "10")
        {
            // The RSA key is read back from the card with no login, as the public half is a public
            // object.
            velkatest::ClientOutcome publicKey =
                tool("--read-object --type pubkey --id " + id + " -o '" + publicFile + "'");
            ASSERT_EQ(publicKey.exitCode(), 0) << publicKey.output;
            continue;
        }
        // pkcs11-tool's own export of an EC public key reads freed memory
        // (seen under the sanitizer); the point it lists is enough.
        const std::string marker = "EC_POINT:   0441";
        const std::string::size_type at = made.output.find(marker);
        ASSERT_NE(at, std::string::npos) << made.output;
        // The hex prefix is the fixed start of a P-256 public key in DER, 26 bytes up to the bit
        // string. The 65 bytes of the point, 130 hex digits, complete it to 91, which agrees with
        // the outer length: 2 + 0x59.
        const pcsctest::Bytes info =
            velkatest::fromHex("3059301306072A8648CE3D020106082A8648CE3D030107034200" +
                               made.output.substr(at + marker.size(), 130));
        std::ofstream(publicFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(info.data()), static_cast<std::streamsize>(info.size()));
    }
    for (const Case& c : cases)
    {
        // Named after the mechanism and not the key, because two of the cases share key 10 and
        // would overwrite each other's file.
        const std::string signature = file((std::string("sig-") + c.mechanism).c_str());
        // Raw PSS signs the hash; the others hash on the way.
        const bool pss = std::string(c.mechanism) == "RSA-PKCS-PSS";
        // The options must agree on both sides. For PSS the hash file goes in with the digest,
        // mask function and salt length spelled out. For ECDSA the openssl format is asked for,
        // since openssl verifies the DER sequence and not the two plain numbers in a row.
        velkatest::ClientOutcome signedData =
            tool("--login --pin 1234 --sign --id " + std::string(c.id) + " -m " + c.mechanism +
                 (pss ? " --hash-algorithm SHA256 --mgf MGF1-SHA256 --salt-len -1" : "") + " -i '" +
                 (pss ? hash : data) + "' -o '" + signature + "'" +
                 (std::string(c.mechanism) == "ECDSA-SHA256" ? " --signature-format openssl" : ""));
        ASSERT_EQ(signedData.exitCode(), 0) << c.mechanism << signedData.output;
        // Verification uses only the public key file and openssl, so it does not depend on the
        // module that made the signature.
        velkatest::ClientOutcome verified =
            velkatest::runCommand("openssl pkeyutl -verify -pubin -keyform DER -inkey '" +
                                  file((std::string("pub") + c.id + ".der").c_str()) + "' " + c.verify +
                                  " -in '" + hash + "' -sigfile '" + signature + "' 2>&1");
        // The message is what decides, and since stderr is joined to the output, openssl's reason
        // for a refusal is shown with the mechanism.
        EXPECT_NE(verified.output.find("Signature Verified Successfully"), std::string::npos)
            << c.mechanism << verified.output;
    }

    // p11tool sees the public halves pkcs11-tool made.
    VELKA_REQUIRE_CLIENT(fs::exists("/usr/bin/p11tool"), "p11tool");
    const fs::path p11tool = m_host->stage("/usr/bin/p11tool");
    velkatest::ClientOutcome listed = m_host->run("'" + p11tool.string() + "' --provider '" +
                                                      m_host->provider().string() + "' --list-all pkcs11:",
                                                  true);
    // The labels come from the generation above, "k" and the id. Only the public halves are looked
    // for, because this listing has no login.
    for (const char* label : {"object=k10;type=public", "object=k11;type=public"})
        EXPECT_NE(listed.output.find(label), std::string::npos) << label << listed.output;

    // Initialising the token takes the keys with it.
    ASSERT_EQ(tool("--init-token --so-pin 87654321 --label fresh").exitCode(), 0);
    // The login matters here: private keys are hidden without one, and their absence would prove
    // nothing. "Key Object" occurs in the listing of public and private keys alike, so one search
    // covers both.
    velkatest::ClientOutcome after = tool("--login --pin 8426 -O");
    EXPECT_EQ(after.exitCode(), 0) << after.output;
    EXPECT_EQ(after.output.find("Key Object"), std::string::npos) << after.output;
}

// The same card and host, but with the module's log switched on and its files collected in a
// directory that is removed after the test.
class SorvanV3TokenTraceClientTest : public SorvanV3TokenClientTest
{
protected:
    void SetUp() override
    {
        // The process id keeps the directories of parallel runs apart. It is created before the
        // start, as the configuration already names it.
        m_traceDir = fs::temp_directory_path() / ("velka-sorvan-trace-" + std::to_string(::getpid()));
        fs::create_directories(m_traceDir);
        // Debug level with command data is the most talkative setting used here, so a secret that
        // is absent from this trace was held back and not merely left out by a low level.
        start("<Log Activate=\"1\" DebugLevel=\"DEBUG\" ApduData=\"1\" Path=\"" + m_traceDir.string() +
              "/\"/>");
    }
    void TearDown() override
    {
        // The host is shut down before its log directory is removed. The error code overload keeps
        // a failed removal from throwing out of the teardown.
        SorvanV3TokenClientTest::TearDown();
        std::error_code ignored;
        fs::remove_all(m_traceDir, ignored);
    }
    // Joins all files of the directory into one text, in no particular order; the searches only
    // ask whether a piece occurs.
    std::string trace() const
    {
        std::string all;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_traceDir))
            all += fileText(entry.path());
        return all;
    }
    fs::path m_traceDir;
};

TEST_F(SorvanV3TokenTraceClientTest, TheTraceHoldsNoPinKeyOrKeyFileByte)
{
    makeCertificate("cert.der");
    // From here to the last login, each way a secret can reach the card is used once: logins, key
    // import, key generation, signing, a wrong PIN and the initialisation. The trace is read only
    // after all of them.
    ASSERT_EQ(
        tool("--login --pin 1234 --write-object '" + file("cert.der") + "' --type cert --id 42").exitCode(),
        0);
    // A private key imported, whose components go to the card's key store.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> imported(EVP_RSA_gen(2048), EVP_PKEY_free);
    ASSERT_NE(imported, nullptr);
    {
        unsigned char* der = nullptr;
        // Given a null pointer, i2d_PrivateKey allocates the buffer itself, and it has to be
        // released with OPENSSL_free.
        const int length = i2d_PrivateKey(imported.get(), &der);
        ASSERT_GT(length, 0);
        std::ofstream(file("key.der"), std::ios::binary).write(reinterpret_cast<const char*>(der), length);
        OPENSSL_free(der);
    }
    ASSERT_EQ(
        tool("--login --pin 1234 --write-object '" + file("key.der") + "' --type privkey --id 20").exitCode(),
        0);
    ASSERT_EQ(tool("--login --pin 1234 --keypairgen --key-type rsa:2048 --id 21").exitCode(), 0);
    std::ofstream(file("data.txt")) << "traced";
    // Signs with the imported key 20, so its use is traced as well as its import.
    ASSERT_EQ(tool("--login --pin 1234 --sign --id 20 -m SHA256-RSA-PKCS -i '" + file("data.txt") + "' -o '" +
                   file("data.sig") + "'")
                  .exitCode(),
              0);
    // The wrong PIN is traced on purpose: 9999 is in the list of forbidden texts at the end,
    // because a mistyped PIN often says much about the right one.
    EXPECT_NE(tool("--login --pin 9999 -O").exitCode(), 0);
    ASSERT_EQ(tool("--init-token --so-pin 87654321 --label fresh").exitCode(), 0);
    ASSERT_EQ(tool("--login --pin 8426 -O").exitCode(), 0);
    const std::string text = trace();
    // Without this check an empty trace would pass all the searches below.
    ASSERT_NE(text.find("APDU"), std::string::npos) << "no trace";
    // The key file's bytes: a long enough piece of them would show.
    const pcsctest::Bytes keyFile = CSorvanV3Card::tdesCbc(
        m_options.transportKey,
        velkatest::fromHex(velkatest::toHex(m_options.encKey) + velkatest::toHex(m_options.macKey) +
                           velkatest::toHex(m_options.dekKey)),
        true);
    // Eight bytes at a time, from 0 to 40. Short pieces are used because a dump may break a long
    // value over several lines or commands, and then the whole would not be found.
    for (size_t at = 0; at + 8 <= keyFile.size(); at += 8)
    {
        const pcsctest::Bytes piece(keyFile.begin() + static_cast<long>(at),
                                    keyFile.begin() + static_cast<long>(at) + 8);
        EXPECT_EQ(text.find(spaced(piece)), std::string::npos) << "key file bytes at " << at;
    }
    // The same keys in the clear; the first eight bytes of each are enough to recognise it.
    for (const pcsctest::Bytes& secret :
         {m_options.transportKey, m_options.encKey, m_options.macKey, m_options.dekKey})
        EXPECT_EQ(text.find(spaced(pcsctest::Bytes(secret.begin(), secret.begin() + 8))), std::string::npos);
    for (const char* component :
         {OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2})
    {
        // Starting from null makes OpenSSL allocate the number, which is then the caller's to
        // free.
        BIGNUM* number = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(imported.get(), component, &number), 1) << component;
        // Sized by the number itself, which BN_bn2bin fills without leading zeros.
        pcsctest::Bytes bytes(static_cast<size_t>(BN_num_bytes(number)));
        BN_bn2bin(number, bytes.data());
        BN_clear_free(number);
        // A prime of 1024 bits has 128 bytes and gives 16 pieces. A rest of fewer than eight bytes
        // at the end is not searched.
        for (size_t at = 0; at + 8 <= bytes.size(); at += 8)
        {
            const pcsctest::Bytes piece(bytes.begin() + static_cast<long>(at),
                                        bytes.begin() + static_cast<long>(at) + 8);
            EXPECT_EQ(text.find(spaced(piece)), std::string::npos) << component << " bytes at " << at;
        }
    }
    // The PINs in ASCII, as a dump would show them: 1234, the wrong 9999, 8426 from after the
    // initialisation and the SO PIN 87654321.
    for (const char* pin : {"31 32 33 34", "39 39 39 39", "38 34 32 36", "38 37 36 35 34 33 32 31"})
        EXPECT_EQ(text.find(pin), std::string::npos) << pin;
}

} // namespace
