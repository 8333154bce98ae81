// Key generation and the card's objects on Parvis Classic tokens through
// the provider and the private pcscd, on a plain card and on one with
// secure messaging: a 2,048-bit pair generated on the card that signs for
// OpenSSL, the objects pkcs11-tool and p11tool list on a personalised card,
// and a second process that takes the object lists from the card cache.
#include <fstream>
#include <string>
#include <vector>

#include "CApduTrace.h"
#include "ParvisClientTest.h"
#include "client/CCardCacheLock.h"
#include "objects/CSelfSignedCertificate.h"

using parviscard::ParvisClassicCardDescription;
using pcsctest::Bytes;

namespace
{

const char* const kPlainLabel = "Parvis Plain";
const std::string kLogin = "--login --pin 1234 ";

class ParvisKeyGenClientTest : public parvisclient::ParvisClientTest
{
protected:
    // The plain card (reader 0) or the one with secure messaging (reader
    // 1), each with a cache identifier of its own.
    static ParvisClassicCardDescription description(unsigned slot)
    {
        ParvisClassicCardDescription card =
            slot == 0 ? ParvisClassicCardDescription() : ParvisClassicCardDescription::secureMessaging();
        card.label = slot == 0 ? kPlainLabel : SECURED_LABEL;
        card.cacheId = Bytes(8, slot == 0 ? 0xA1 : 0xB2);
        return card;
    }

    void insertBoth()
    {
        insert(0, description(0));
        insert(1, description(1));
    }

    // A label in a PKCS#11 URI: its spaces percent-encoded.
    static std::string uriText(std::string label)
    {
        for (std::size_t at = label.find(' '); at != std::string::npos; at = label.find(' ', at))
            label.replace(at, 1, "%20");
        return label;
    }

    static std::vector<std::string> labels() { return {kPlainLabel, SECURED_LABEL}; }

    velkatest::ClientOutcome on(const std::string& label, const std::string& arguments)
    {
        return tool("--token-label '" + label + "' " + arguments);
    }

    // A key pair made on the card with its certificate, and a public and a
    // private data object, all written through pkcs11-tool.
    void personalise(const std::string& label)
    {
        velkatest::ClientOutcome made =
            on(label, kLogin + "--keypairgen --key-type rsa:1024 --id 45 --label holder-key");
        ASSERT_EQ(made.exitCode(), 0) << made.output;
        const CSelfSignedCertificate certificate(CSelfSignedCertificate::RSA_KEY, false, "Parvis Holder");
        const std::string der = writeFile("holder.der", certificate.der()).string();
        velkatest::ClientOutcome written =
            on(label, kLogin + "--write-object '" + der + "' --type cert --id 45 --label holder-certificate");
        ASSERT_EQ(written.exitCode(), 0) << written.output;
        const std::string open = writeFile("open.bin", {1, 2, 3}).string();
        written = on(label, kLogin + "--write-object '" + open + "' --type data --label open-notes");
        ASSERT_EQ(written.exitCode(), 0) << written.output;
        const std::string closed = writeFile("closed.bin", {4, 5, 6, 7}).string();
        written =
            on(label, kLogin + "--write-object '" + closed + "' --type data --label closed-notes --private");
        ASSERT_EQ(written.exitCode(), 0) << written.output;
    }

    std::string traceText() { return m_sandbox->getTrace()->readText(); }
    static std::size_t count(const std::string& text, const std::string& part)
    {
        return velkatest::countOf(text, part);
    }

    // Exactly the objects personalise wrote, after a login.
    static void expectEveryObject(const velkatest::ClientOutcome& listed)
    {
        EXPECT_EQ(listed.exitCode(), 0) << listed.output;
        EXPECT_EQ(count(listed.output, "Private Key Object"), 1u) << listed.output;
        EXPECT_EQ(count(listed.output, "Public Key Object"), 1u) << listed.output;
        EXPECT_EQ(count(listed.output, "Certificate Object"), 1u) << listed.output;
        EXPECT_EQ(count(listed.output, "Data object"), 2u) << listed.output;
        for (const char* name : {"holder-key", "holder-certificate", "open-notes", "closed-notes"})
            EXPECT_NE(listed.output.find(name), std::string::npos) << name << "\n" << listed.output;
    }
};

TEST_F(ParvisKeyGenClientTest, A2048BitPairMadeOnTheCardSignsForOpenSsl)
{
    insertBoth();
    std::ofstream(host().root() / "data.txt") << "signed on the Parvis Classic card";
    // pkcs11-tool runs elsewhere: the files by their full paths.
    const std::string folder = host().root().string() + "/";
    for (const std::string& label : labels())
    {
        SCOPED_TRACE(label);
        velkatest::ClientOutcome made =
            on(label, kLogin + "--keypairgen --key-type rsa:2048 --id 07 --label made");
        ASSERT_EQ(made.exitCode(), 0) << made.output;
        velkatest::ClientOutcome exported =
            on(label, "--read-object --type pubkey --id 07 -o '" + folder + "pub.der'");
        ASSERT_EQ(exported.exitCode(), 0) << exported.output;
        velkatest::ClientOutcome signature = on(label, kLogin + "--sign --id 07 -m SHA256-RSA-PKCS -i '" +
                                                           folder + "data.txt' -o '" + folder + "data.sig'");
        ASSERT_EQ(signature.exitCode(), 0) << signature.output;
        velkatest::ClientOutcome verified = shell(
            "LD_PRELOAD= openssl pkey -pubin -inform DER -in pub.der -out pub.pem && LD_PRELOAD= openssl "
            "dgst -sha256 -verify pub.pem -signature data.sig data.txt");
        EXPECT_EQ(verified.exitCode(), 0) << verified.output;
        EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
        velkatest::ClientOutcome modulus = shell("LD_PRELOAD= openssl pkey -pubin -in pub.pem -text -noout");
        EXPECT_NE(modulus.output.find("2048 bit"), std::string::npos) << modulus.output;
    }
}

TEST_F(ParvisKeyGenClientTest, ThePersonalisedCardListsExactlyItsObjects)
{
    insertBoth();
    const std::string p11tool = host().stage("/usr/bin/p11tool").string();
    for (const std::string& label : labels())
    {
        SCOPED_TRACE(label);
        personalise(label);
        expectEveryObject(on(label, kLogin + "-O"));
        // Without a login: the public objects only.
        velkatest::ClientOutcome all =
            host().run("'" + p11tool + "' --provider '" + host().provider().string() +
                           "' --list-all 'pkcs11:token=" + uriText(label) + "'",
                       true, true);
        ASSERT_EQ(all.exitCode(), 0) << all.output;
        EXPECT_EQ(count(all.output, "Type: X.509 Certificate"), 1u) << all.output;
        EXPECT_EQ(count(all.output, "Type: Public key"), 1u) << all.output;
        EXPECT_EQ(count(all.output, "Type: Private key"), 0u) << all.output;
        EXPECT_EQ(count(all.output, "Type: Data"), 1u) << all.output;
        EXPECT_NE(all.output.find("open-notes"), std::string::npos) << all.output;
        EXPECT_EQ(all.output.find("closed-notes"), std::string::npos) << all.output;
    }
}

TEST_F(ParvisKeyGenClientTest, ASecondProcessTakesTheObjectListsFromTheCardCache)
{
    const velkatest::CCardCacheLock cacheTurn;
    // The card cache shared between processes is on.
    m_host = std::make_unique<velkatest::CClientHost>(VELKA_PARVIS_HOST_DIR, "<CacheData Activate=\"1\"/>");
    for (unsigned slot = 0; slot < 2; ++slot)
    {
        const std::string label = labels()[slot];
        SCOPED_TRACE(label);
        // One card at a time: both virtual cards give the provider the same
        // serial number, under which the cache keeps a card.
        if (!m_inserted.empty())
            m_inserted.back().reset();
        insert(slot, description(slot));
        personalise(label);
        expectEveryObject(on(label, kLogin + "-O"));
        const std::size_t before = traceText().size();
        expectEveryObject(on(label, kLogin + "-O"));
        const std::string second = traceText().substr(before);
        // No selection of the container list nor of either object list.
        for (const char* list : {"A4 00 00 02 80 01", "A4 00 00 02 80 02", "A4 00 00 02 80 03"})
            EXPECT_EQ(count(second, list), 0u) << list << "\n" << second;
        EXPECT_NE(count(second, "A4 00 00 02 99 99"), 0u) << second;
    }
}

} // namespace
