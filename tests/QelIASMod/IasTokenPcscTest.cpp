// The IAS-ECC token through the private pcscd with real clients: RSA and EC
// keys generated on the card sign, decipher and agree for pkcs11-tool and
// OpenSSL, certificates are written and deleted, p11tool lists the same
// objects, and initialising the token empties it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "IASLibrary/IasTestSettings.h"
#include "IasObjectImage.h"
#include "TestHex.h"
#include "cards/ias/CIasEccCard.h"
#include "client/CClientHost.h"

using pcsctest::CIasCardImage;
using pcsctest::CIasEccCard;
using velkatest::fromHex;
namespace fs = std::filesystem;

namespace
{

// One string feeds both ends: SetUp gives it to the settings loader and, decoded to 16 bytes, to
// the card image. Changing it in one place only would leave the provider and the card with
// different keys.
const char kTransportKey[] = "0123456789ABCDEFFEDCBA9876543210";
// 64 hex digits, 32 bytes once decoded. These go to the card image and not to the settings loader.
const char kAuthKeys[] = "0016FA94EB6EA63F9D7951FD88FCA98B4703AB31C1BDE5D97696E0495805C94C";

using Outcome = velkatest::ClientOutcome;

// Each test gets its own card and client folder. Every command is a new process, so a key or login
// lives on between two commands only if the card or a file in the folder holds it.
class IasTokenPcscClientTest : public ::testing::Test
{
protected:
    // The order matters: settings, sandbox, card image, card, insertion, then the client folder. A
    // failed ASSERT here ends the setup, and the test body does not run.
    void SetUp() override
    {
        ASSERT_TRUE(loadIasSettings(kTransportKey));
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        m_image = iasobjects::makeObjectImage(false);
        // The keys go into the image before the card is built from it.
        m_image.addSecureMessaging(fromHex(kTransportKey), fromHex(kAuthKeys));
        m_card = std::make_unique<CIasEccCard>(m_image);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();

        // The clients run from a folder holding the provider, its modules and
        // settings, as an installed application would.
        m_client = std::make_unique<velkatest::CClientHost>(VELKA_IAS_HOST_DIR);
        // Checked before anything is staged, because the steps below copy into this folder.
        ASSERT_TRUE(m_client->ready());
        for (const char* program : {"/usr/bin/pkcs11-tool", "/usr/bin/p11tool"})
            m_client->stage(program);
        m_client->stage(VELKA_PYKCS11_DIR "/keypair_sequence.py");
        // The provider looks for its settings next to the program: the
        // interpreter runs from the folder too.
        fs::copy_file(fs::canonical("/usr/bin/python3"), m_client->root() / "python3");
        // Tests write their input files through m_root, while the commands name the same files
        // without a path because they run from that folder.
        m_root = m_client->root();
    }
    void TearDown() override
    {
        // The connection goes first, while m_card still exists: the card is a member and is
        // destroyed later, with the fixture. This also runs after a setup that stopped early,
        // where resetting an empty pointer does nothing.
        m_inserted.reset();
        m_client.reset();
    }

    // The clients' own leaks are not the provider's. The C++ runtime
    // comes along for clients that are not C++ programs (the
    // interpreter), whose extensions throw.
    Outcome run(const std::string& command) { return m_client->run(command, true, true, "libstdc++.so.6"); }
    // Runs one pkcs11-tool process on the first slot. It does not log in by itself: callers put
    // the login options in the arguments when the operation needs the PIN.
    Outcome tool(const std::string& arguments)
    {
        return run("./pkcs11-tool --module ./libQelCryptoki.so --slot-index 0 " + arguments);
    }
    // OpenSSL on its own, without the provider's folder in the way.
    Outcome openssl(const std::string& arguments) { return run("LD_PRELOAD= openssl " + arguments); }

    // Borrowed: the fixture uses the sandbox but does not delete it.
    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    // Members are destroyed in reverse order, so the image outlives the card and the card outlives
    // its connection, even if TearDown has not reset them.
    CIasCardImage m_image;
    std::unique_ptr<CIasEccCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    std::unique_ptr<velkatest::CClientHost> m_client;
    fs::path m_root;
};

// One key pair, id 02, goes through the whole life of a token: generate, export, sign, decipher,
// list next to a certificate, and disappear on initialisation. Each step needs the files or card
// state of the one before, hence the ASSERTs on the steps that produce them.
TEST_F(IasTokenPcscClientTest,
       KeysMadeOnTheCardSignAndDecipherCertificatesComeAndGoAndInitialisingEmptiesTheToken)
{
    // The trailing space is needed, since the options that follow are appended directly.
    const std::string login = "--login --pin 1234 ";
    Outcome made = tool(login + "--keypairgen --key-type RSA:2048 --id 02 --label card-key");
    ASSERT_EQ(made.status, 0) << made.output;

    // No login here: the public key has to be readable without the PIN.
    Outcome exported = tool("--read-object --type pubkey --id 02 -o pub.der");
    ASSERT_EQ(exported.status, 0) << exported.output;
    ASSERT_EQ(openssl("pkey -pubin -inform DER -in pub.der -out pub.pem").status, 0);
    {
        // The inner block closes the stream, so the text is on disk before a client process opens
        // the file.
        std::ofstream data(m_root / "data.txt");
        data << "signed and deciphered on the IAS-ECC card";
    }

    Outcome signature = tool(login + "--sign --id 02 -m SHA256-RSA-PKCS -i data.txt -o rsa.sig");
    ASSERT_EQ(signature.status, 0) << signature.output;
    // OpenSSL hashes data.txt itself and checks with the exported public key, so this passes only
    // if the card signed the right hash with the matching private key.
    Outcome verified = openssl("dgst -sha256 -verify pub.pem -signature rsa.sig data.txt");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;

    // Without padding options pkeyutl uses PKCS #1 v1.5 for RSA, the same padding as RSA-PKCS
    // below. The text is 41 bytes, well under the 245 that a 2048-bit key can take (256 - 11).
    ASSERT_EQ(openssl("pkeyutl -encrypt -pubin -inkey pub.pem -in data.txt -out enc.bin").status, 0);
    Outcome deciphered = tool(login + "--decrypt --id 02 -m RSA-PKCS -i enc.bin -o dec.txt");
    ASSERT_EQ(deciphered.status, 0) << deciphered.output;
    // cmp exits with 0 only when both files are byte for byte the same, so padding left in dec.txt
    // would fail here.
    EXPECT_EQ(run("cmp data.txt dec.txt").status, 0);

    // A certificate of another key, written and listed.
    Outcome issued =
        openssl("req -x509 -newkey rsa:2048 -nodes -keyout other.pem -subj /CN=ias-written -days 2 "
                "-outform DER -out cert.der");
    ASSERT_EQ(issued.status, 0) << issued.output;
    // Id 03 differs from the key's 02, so the later deletion by type and id cannot match the key
    // pair.
    Outcome written = tool(login + "--write-object cert.der --type cert --id 03 --label ias-written");
    ASSERT_EQ(written.status, 0) << written.output;
    // Listed after a login, because private keys are looked for as well as the certificate.
    Outcome listed = tool(login + "-O");
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("Certificate Object"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("ias-written"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Private Key Object"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("card-key"), std::string::npos) << listed.output;

    // The same objects seen through another client: p11tool gets the module by its full path and
    // the PIN on the command line, so it has nothing to ask for.
    Outcome all =
        run("./p11tool --provider \"$PWD/libQelCryptoki.so\" --login --set-pin 1234 --list-all pkcs11:");
    ASSERT_EQ(all.status, 0) << all.output;
    EXPECT_NE(all.output.find("Type: X.509 Certificate"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("ias-written"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("Type: Private key"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("card-key"), std::string::npos) << all.output;

    Outcome deleted = tool(login + "--delete-object --type cert --id 03");
    ASSERT_EQ(deleted.status, 0) << deleted.output;
    // A new process lists the token, so the certificate has to be gone from the card and not just
    // from the memory of the process that deleted it.
    listed = tool(login + "-O");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output.find("ias-written"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("card-key"), std::string::npos) << listed.output;

    // Authorised by the SO PIN alone; the user PIN is not given.
    Outcome initialised = tool("--init-token --label scratch --so-pin 12345678");
    ASSERT_EQ(initialised.status, 0) << initialised.output;
    // The PINs stay; initialising set the user PIN to the configured default.
    listed = tool("--login --pin 8426 -O");
    // This status gives the two checks below their meaning: a failed login would also produce a
    // listing without private keys. It also shows that the user PIN is now 8426 and no longer the
    // 1234 used above.
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output.find("Private Key Object"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("card-key"), std::string::npos) << listed.output;
}

// A DER element: tag, length, value.
void appendDer(std::vector<unsigned char>& out, unsigned char tag, const std::vector<unsigned char>& value)
{
    // out and value must be different vectors, because out grows before value is copied.
    out.push_back(tag);
    const size_t n = value.size();
    // Below 128 the length is one byte; up to 255 it is 81 and one byte; from 256 it is 82 and two
    // bytes, high byte first. So 89 gives 59, 155 gives 81 9B and 300 gives 82 01 2C. Two bytes
    // hold lengths up to 65535.
    if (n >= 0x100)
        out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    else if (n >= 0x80)
        out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
    else
        out.push_back(static_cast<unsigned char>(n));
    out.insert(out.end(), value.begin(), value.end());
}

// Returns the run of hex digits that follows a label, skipping the spaces between them. From
// "EC_POINT:   044104" with the label "EC_POINT:" it gives "044104"; if the label does not occur
// it gives an empty string.
std::string hexAfter(const std::string& text, const std::string& label)
{
    size_t at = text.find(label);
    if (at == std::string::npos)
        return std::string();
    at = text.find_first_not_of(' ', at + label.size());
    // The run ends at the first character that is not a hex digit, usually the line end. If there
    // is none, the rest of the text is taken.
    const size_t end = text.find_first_not_of("0123456789abcdefABCDEF", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The public key as pkcs11-tool lists it (EC_PARAMS and the EC_POINT
// octet string), as a SubjectPublicKeyInfo: pkcs11-tool 0.23's own export
// of EC public keys reads freed memory (it fails on P-384, and on every
// curve under ASan).
std::vector<unsigned char> publicKeyInfo(const std::string& listing)
{
    // Starting at the public key keeps fields printed for an earlier object out of the search. If
    // the heading is missing, find gives npos, and min turns that into the text's length: substr
    // then returns an empty string instead of throwing.
    const std::string objects = listing.substr(std::min(listing.find("Public Key Object"), listing.size()));
    const std::vector<unsigned char> point = fromHex(hexAfter(objects, "EC_POINT:"));
    const std::vector<unsigned char> params = fromHex(hexAfter(objects, "EC_PARAMS:"));
    // 0x04 is the octet string tag. Three bytes at least are needed so that reading the length
    // byte and skipping the longest header handled below stay inside the vector. An empty result
    // tells the caller that no key could be built.
    if (point.size() < 3 || point[0] != 0x04 || params.empty())
        return {};
    // Size of the octet string's header. A P-256 point has 65 bytes and starts 04 41, two bytes to
    // skip; a P-521 point has 133 and starts 04 81 85, three to skip.
    const size_t skip = point[1] == 0x81 ? 3 : 2;
    std::vector<unsigned char> algorithm = fromHex("06072A8648CE3D0201");
    algorithm.insert(algorithm.end(), params.begin(), params.end());
    // A bit string starts with its number of unused bits, zero here since the point fills whole
    // bytes.
    std::vector<unsigned char> bits{0x00};
    bits.insert(bits.end(), point.begin() + static_cast<std::ptrdiff_t>(skip), point.end());
    std::vector<unsigned char> content;
    // Built from the inside out, because each header needs the finished length of its content. For
    // P-256 the algorithm is 19 bytes and the bits 66; with their headers they make 21 + 68 = 89,
    // and the result is 91 bytes.
    appendDer(content, 0x30, algorithm);
    appendDer(content, 0x03, bits);
    std::vector<unsigned char> info;
    appendDer(info, 0x30, content);
    return info;
}

// One curve to test: the key type as pkcs11-tool takes it, and the digest as OpenSSL names it.
struct CurveCase
{
    const char* keyType;
    const char* digest;
    // The mechanism that hashes and signs in one call, or null when that part of the test is left
    // out for the curve.
    const char* hashingMechanism;
};

TEST_F(IasTokenPcscClientTest, EcKeysMadeOnTheCardSignWhatOpenSslVerifies)
{
    const std::string login = "--login --pin 1234 ";
    {
        std::ofstream data(m_root / "data.txt");
        data << "signed on the IAS-ECC card with ECDSA";
    }
    // The digest grows with the curve: 32, 48 and 64 bytes of hash for P-256, P-384 and P-521.
    const CurveCase cases[] = {{"EC:prime256v1", "sha256", "ECDSA-SHA256"},
                               {"EC:secp384r1", "sha384", nullptr},
                               {"EC:secp521r1", "sha512", nullptr}};
    // Gives the ids 04, 05 and 06. The "0" put in front of the number makes two digits only while
    // the number stays below 10. The keys share a label, so the id tells them apart.
    int id = 4;
    for (const CurveCase& curve : cases)
    {
        SCOPED_TRACE(curve.keyType);
        const std::string key = "--id 0" + std::to_string(id++) + " ";
        Outcome made =
            tool(login + "--keypairgen --key-type " + curve.keyType + " --label ec-sign --usage-sign " + key);
        ASSERT_EQ(made.status, 0) << made.output;
        // Taken from the output of the generation itself, so the key belongs to this turn of the
        // loop and not to an earlier curve.
        const std::vector<unsigned char> info = publicKeyInfo(made.output);
        ASSERT_FALSE(info.empty()) << made.output;
        {
            // Binary mode and the inner block: the bytes are written unchanged and the file is
            // closed before OpenSSL reads it.
            std::ofstream der(m_root / "pub.der", std::ios::binary);
            der.write(reinterpret_cast<const char*>(info.data()), static_cast<std::streamsize>(info.size()));
        }
        // -pubcheck makes OpenSSL validate the point on its curve, so a badly assembled key stops
        // the test here and is not mistaken for a bad signature later.
        Outcome checked = openssl("pkey -pubin -inform DER -in pub.der -pubcheck -out pub.pem");
        ASSERT_EQ(checked.status, 0) << checked.output << made.output;

        // The hash made off the card, then on it.
        const std::string digest = curve.digest;
        // -binary writes the raw hash. Plain ECDSA signs the bytes it is given, so a hash printed
        // as hex text would give a signature that does not verify.
        ASSERT_EQ(openssl("dgst -" + digest + " -binary -out h.bin data.txt").status, 0);
        // The openssl format is the DER sequence of r and s that dgst -verify expects, in place of
        // the two numbers simply joined.
        Outcome signature =
            tool(login + "--sign " + key + "-m ECDSA -i h.bin -o raw.sig --signature-format openssl");
        ASSERT_EQ(signature.status, 0) << signature.output;
        Outcome verified = openssl("dgst -" + digest + " -verify pub.pem -signature raw.sig data.txt");
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
        if (curve.hashingMechanism == nullptr)
            continue;
        // This time the input is the text itself and the hash is part of the mechanism. The
        // signature has its own file name, so the one checked above cannot be taken for it.
        signature = tool(login + "--sign " + key + "-m " + curve.hashingMechanism +
                         " -i data.txt -o hashed.sig --signature-format openssl");
        ASSERT_EQ(signature.status, 0) << signature.output;
        verified = openssl("dgst -" + digest + " -verify pub.pem -signature hashed.sig data.txt");
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
    }
}

// Both sides compute the secret: the card from its private key and the peer's public key, OpenSSL
// from the peer's private key and the card's public key. The two results must be the same bytes.
TEST_F(IasTokenPcscClientTest, EcKeysMadeOnTheCardAgreeWithOpenSslOnTheSharedSecret)
{
    const std::string login = "--login --pin 1234 ";
    const struct
    {
        const char* curve;
        // Bytes of one coordinate, rounded up: 256 / 8 = 32, 384 / 8 = 48, and 521 bits need 66.
        // The type is the one fs::file_size returns.
        std::uintmax_t secretLength;
    } cases[] = {{"prime256v1", 32}, {"secp384r1", 48}, {"secp521r1", 66}};
    // Ids 07, 08 and 09; a fourth curve would no longer fit the single digit after the "0".
    int id = 7;
    for (const auto& agreement : cases)
    {
        SCOPED_TRACE(agreement.curve);
        const std::string curve = agreement.curve;
        const std::string key = "--id 0" + std::to_string(id++) + " ";
        Outcome made =
            tool(login + "--keypairgen --key-type EC:" + curve + " --label ec-agree --usage-derive " + key);
        ASSERT_EQ(made.status, 0) << made.output;
        const std::vector<unsigned char> info = publicKeyInfo(made.output);
        ASSERT_FALSE(info.empty()) << made.output;
        {
            std::ofstream der(m_root / "card.der", std::ios::binary);
            der.write(reinterpret_cast<const char*>(info.data()), static_cast<std::streamsize>(info.size()));
        }
        ASSERT_EQ(openssl("pkey -pubin -inform DER -in card.der -out card.pem").status, 0);
        // The peer is a software key on the same curve, made anew for each turn; agreement needs
        // both keys on one curve.
        ASSERT_EQ(openssl("ecparam -name " + curve + " -genkey -noout -out peer.pem").status, 0);
        ASSERT_EQ(openssl("pkey -in peer.pem -pubout -outform DER -out peer.der").status, 0);

        Outcome derived = tool(login + "--derive " + key + "-m ECDH1-DERIVE -i peer.der -o shared.bin");
        ASSERT_EQ(derived.status, 0) << derived.output;
        ASSERT_EQ(openssl("pkeyutl -derive -inkey peer.pem -peerkey card.pem -out expected.bin").status, 0);
        // The secret has to keep its full width, with any leading zero bytes still in place.
        EXPECT_EQ(fs::file_size(m_root / "shared.bin"), agreement.secretLength);
        EXPECT_EQ(run("cmp expected.bin shared.bin").status, 0);
    }
}

// The card finds a key by its number whatever its kind: keys of both kinds
// made one after another each sign with their own key, verified with the
// public key handle generation returned in that session, and again by
// OpenSSL on signatures of new processes.
TEST_F(IasTokenPcscClientTest, MixedGenerationsSignEachWithItsOwnKeyInThisProcessAndTheNext)
{
    const struct
    {
        const char* kind;
        const char* id;
        // Raw signature sizes in bytes: r and s joined for EC, so 2 * 32 = 64 and 2 * 48 = 96, and
        // the modulus size for RSA, 2048 / 8 = 256.
        std::size_t signatureLength;
    } keys[] = {{"ec256", "21", 64}, {"ec256", "22", 64}, {"rsa2048", "23", 256}, {"ec384", "24", 96}};
    std::string arguments;
    // Builds " ec256:21 ec256:22 rsa2048:23 ec384:24". The order of the table is the order given
    // to the script, with the RSA key between EC keys.
    for (const auto& key : keys)
        arguments += std::string(" ") + key.kind + ":" + key.id;
    // One process handles all four keys. The loop further down also expects a file pub-<id>.der in
    // the folder for each of them after this run.
    Outcome sequence = run("./python3 keypair_sequence.py \"$PWD/libQelCryptoki.so\" 1234" + arguments);
    ASSERT_EQ(sequence.status, 0) << sequence.output;
    // For the first key the line looked for is "KEY 21 ec256 64 verified".
    for (const auto& key : keys)
        EXPECT_NE(sequence.output.find(std::string("KEY ") + key.id + " " + key.kind + " " +
                                       std::to_string(key.signatureLength) + " verified"),
                  std::string::npos)
            << sequence.output;

    {
        std::ofstream data(m_root / "data.txt");
        data << "signed by a new process";
    }
    // One SHA-256 hash serves every EC key, P-384 included: ECDSA accepts a hash shorter than the
    // curve.
    ASSERT_EQ(openssl("dgst -sha256 -binary -out h.bin data.txt").status, 0);
    for (const auto& key : keys)
    {
        SCOPED_TRACE(key.id);
        const std::string id = key.id;
        // The kind picks the input: RSA hashes data.txt as part of its mechanism, EC signs the
        // finished hash in h.bin. Both are then verified against data.txt with SHA-256.
        const bool rsa = std::string(key.kind) == "rsa2048";
        Outcome signature =
            tool("--login --pin 1234 --sign --id " + id +
                 (rsa ? " -m SHA256-RSA-PKCS -i data.txt" : " -m ECDSA -i h.bin --signature-format openssl") +
                 " -o " + id + ".sig");
        ASSERT_EQ(signature.status, 0) << signature.output;
        Outcome verified = openssl("dgst -sha256 -verify pub-" + id + ".der -keyform DER -signature " + id +
                                   ".sig data.txt");
        EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
    }
}

// Two cards of one kind are two tokens: each shows its own serial, the one
// EF.CIAInfo gives, and asks for the login an issued card asks for.
TEST_F(IasTokenPcscClientTest, TwoCardsShowTwoSerialsAndAskForTheLogin)
{
    // Made exactly like the first card, keys included, so the serial has to differ without any
    // help from the test.
    CIasCardImage other = iasobjects::makeObjectImage(false);
    other.addSecureMessaging(fromHex(kTransportKey), fromHex(kAuthKeys));
    // Declared before its connection, so an ASSERT that leaves the test early destroys the
    // connection first and the card after it.
    CIasEccCard second(other);
    std::unique_ptr<pcsctest::CVpcdConnection> inserted = m_sandbox->insertCard(1, second);
    ASSERT_TRUE(inserted) << m_sandbox->getError();
    // Does not go through tool(), which would tie the command to the first slot.
    Outcome listed = run("./pkcs11-tool --module ./libQelCryptoki.so --list-token-slots");
    ASSERT_EQ(listed.status, 0) << listed.output;
    std::vector<std::string> serials;
    // Collects one serial for each "serial num" line; at + 1 moves the search past the match just
    // handled.
    for (size_t at = listed.output.find("serial num"); at != std::string::npos;
         at = listed.output.find("serial num", at + 1))
    {
        const size_t colon = listed.output.find(':', at);
        // Skips the colon and the space after it, then takes the 16 characters of the serial.
        serials.push_back(listed.output.substr(colon + 2, 16));
    }
    ASSERT_EQ(serials.size(), 2u) << listed.output;
    EXPECT_NE(serials[0], serials[1]) << listed.output;
    for (const CIasEccCard* card : {m_card.get(), &second})
    {
        const std::vector<unsigned char>& serial = card->getSerialNumber();
        std::string expected;
        // The token shows the last 8 bytes of the card's serial as 16 upper-case hex digits; a
        // byte 3C becomes "3" and then "C". The card's serial must have at least 8 bytes.
        for (auto b = serial.end() - 8; b != serial.end(); ++b)
        {
            static const char digits[] = "0123456789ABCDEF";
            expected += digits[*b >> 4];
            expected += digits[*b & 0x0F];
        }
        // Searched in the whole list, so the test does not depend on which slot is listed first.
        EXPECT_NE(std::find(serials.begin(), serials.end(), expected), serials.end()) << listed.output;
    }
    size_t loginRequired = 0;
    for (size_t at = listed.output.find("login required"); at != std::string::npos;
         at = listed.output.find("login required", at + 1))
        ++loginRequired;
    EXPECT_EQ(loginRequired, 2u) << listed.output;
    m_sandbox->removeCard(1, inserted);
}

// The clients that decide by CKF_LOGIN_REQUIRED whether to log in find and
// use keys made on the card: p11tool, NSS, OpenSSL through libp11 and
// ssh-keygen.
TEST_F(IasTokenPcscClientTest, GnuTlsNssLibp11AndSshFindAndUseTheKeys)
{
    // These clients load the provider into their own process, so they too must run from the folder
    // that holds its settings. The openssl() helper still uses the installed program.
    for (const char* program :
         {"/usr/bin/openssl", "/usr/bin/certutil", "/usr/bin/modutil", "/usr/bin/ssh-keygen"})
        fs::copy_file(program, m_root / fs::path(program).filename());
    const std::string login = "--login --pin 1234 ";
    Outcome made = tool(login + "--keypairgen --key-type RSA:2048 --id 31 --label ias-rsa --usage-sign");
    ASSERT_EQ(made.status, 0) << made.output;
    made = tool(login + "--keypairgen --key-type EC:prime256v1 --id 32 --label ias-ec --usage-sign");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<unsigned char> ecInfo = publicKeyInfo(made.output);
    ASSERT_FALSE(ecInfo.empty()) << made.output;
    {
        std::ofstream der(m_root / "ec.der", std::ios::binary);
        der.write(reinterpret_cast<const char*>(ecInfo.data()), static_cast<std::streamsize>(ecInfo.size()));
    }
    // The RSA key can be exported by pkcs11-tool itself; the EC key above goes through
    // publicKeyInfo.
    ASSERT_EQ(tool("--read-object --type pubkey --id 31 -o rsa.der").status, 0);

    // pkcs11-tool reads --id 31 as hex, the single byte 0x31, which a PKCS #11 URI writes as %31.
    for (const char* id : {"%31", "%32"})
    {
        // The quotes around the URI keep the shell from ending the command at the semicolon.
        // p11tool signs with the private key and then checks the result against the public key on
        // the token.
        Outcome signed_ =
            run("./p11tool --provider \"$PWD/libQelCryptoki.so\" --login --set-pin=1234 --test-sign "
                "'pkcs11:id=" +
                std::string(id) + ";type=private'");
        EXPECT_EQ(signed_.status, 0) << signed_.output;
        EXPECT_NE(signed_.output.find("Verifying against public key in the token... ok"), std::string::npos)
            << signed_.output;
    }

    // NSS needs a database folder to register the module in, and certutil reads the PIN from a
    // file so that it does not prompt.
    ASSERT_EQ(run("mkdir nssdb && echo 1234 > pin.txt").status, 0);
    Outcome added = run("./modutil -dbdir sql:nssdb -force -add velka -libfile \"$PWD/libQelCryptoki.so\"");
    ASSERT_EQ(added.status, 0) << added.output;
    // -h all extends the key listing from NSS's own database to every token, including the card.
    Outcome keys = run("./certutil -K -d sql:nssdb -h all -f pin.txt");
    EXPECT_EQ(keys.status, 0) << keys.output;
    EXPECT_NE(keys.output.find("rsa"), std::string::npos) << keys.output;
    EXPECT_NE(keys.output.find("ec"), std::string::npos) << keys.output;

    {
        std::ofstream data(m_root / "data.txt");
        data << "signed through libp11";
    }
    ASSERT_EQ(openssl("dgst -sha256 -binary -out h.bin data.txt").status, 0);
    const struct
    {
        const char* id;
        const char* key;
    } engines[] = {{"%31", "rsa.der"}, {"%32", "ec.der"}};
    for (const auto& e : engines)
    {
        SCOPED_TRACE(e.id);
        // The engine finds the provider through PKCS11_MODULE_PATH, the empty configuration keeps
        // system settings out, and pin-value in the URI replaces a prompt.
        Outcome engine =
            run("OPENSSL_CONF=/dev/null PKCS11_MODULE_PATH=\"$PWD/libQelCryptoki.so\" ./openssl pkeyutl "
                "-engine pkcs11 -keyform engine -inkey 'pkcs11:id=" +
                std::string(e.id) + ";type=private;pin-value=1234' -sign -in h.bin -out e.sig" +
                (e.key[0] == 'r' ? " -pkeyopt digest:sha256" : ""));
        ASSERT_EQ(engine.status, 0) << engine.output;
        // The digest option must match the one used to sign: for RSA it wraps the 32-byte hash in
        // its digest structure before padding. ECDSA takes the hash as it is. The first letter of
        // the file name, r or e, tells the two apart.
        Outcome verified =
            openssl("pkeyutl -verify -pubin -keyform DER -inkey " + std::string(e.key) +
                    " -in h.bin -sigfile e.sig" + (e.key[0] == 'r' ? " -pkeyopt digest:sha256" : ""));
        EXPECT_NE(verified.output.find("Signature Verified Successfully"), std::string::npos)
            << verified.output;
    }

    // Prints the public keys ssh-keygen finds through the module; the RSA and the P-256 key must
    // both come out in SSH form.
    Outcome ssh = run("./ssh-keygen -D \"$PWD/libQelCryptoki.so\"");
    EXPECT_EQ(ssh.status, 0) << ssh.output;
    EXPECT_NE(ssh.output.find("ssh-rsa "), std::string::npos) << ssh.output;
    EXPECT_NE(ssh.output.find("ecdsa-sha2-nistp256 "), std::string::npos) << ssh.output;
}

} // namespace
