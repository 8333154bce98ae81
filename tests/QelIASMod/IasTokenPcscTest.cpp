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

using pcsctest::CIasCardImage;
using pcsctest::CIasEccCard;
using velkatest::fromHex;
namespace fs = std::filesystem;

namespace
{

const char kTransportKey[] = "0123456789ABCDEFFEDCBA9876543210";
const char kAuthKeys[] = "00112233445566778899AABBCCDDEEFF0F1E2D3C4B5A69788796A5B4C3D2E1F0";

struct Outcome
{
    int status;
    std::string output;
};

class IasTokenPcscClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadIasSettings(kTransportKey));
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        m_image = iasobjects::makeObjectImage(false);
        m_image.addSecureMessaging(fromHex(kTransportKey), fromHex(kAuthKeys));
        m_card = std::make_unique<CIasEccCard>(m_image);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();

        // The clients run from a folder holding the provider, its modules and
        // settings, as an installed application would.
        std::string pattern = (fs::temp_directory_path() / "velka-ias-objects-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern.c_str();
        const fs::path host = VELKA_IAS_HOST_DIR;
        for (const char* tool : {"/usr/bin/pkcs11-tool", "/usr/bin/p11tool"})
            fs::copy_file(tool, m_root / fs::path(tool).filename());
        fs::copy_file(host / "QELMiddlewareConf.xml", m_root / "QELMiddlewareConf.xml");
        for (const fs::directory_entry& entry : fs::directory_iterator(host))
        {
            const std::string file = entry.path().filename().string();
            if (file.rfind("lib", 0) == 0 && file.find(".so") != std::string::npos)
                fs::create_symlink(fs::canonical(entry.path()), m_root / file);
        }
    }
    void TearDown() override
    {
        m_inserted.reset();
        std::error_code ignored;
        if (!m_root.empty())
            fs::remove_all(m_root, ignored);
    }

    Outcome run(const std::string& command)
    {
        const std::string preload = VELKA_SANITIZER_RUNTIME;
        // The clients' own leaks are not the provider's.
        const std::string line =
            "cd '" + m_root.string() + "' && " +
            (preload.empty() ? std::string() : "LD_PRELOAD='" + preload + "' ASAN_OPTIONS=detect_leaks=0 ") +
            command + " 2>&1";
        Outcome result{-1, std::string()};
        FILE* pipe = popen(line.c_str(), "r");
        if (pipe == nullptr)
            return result;
        char chunk[512];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
            result.output.append(chunk, got);
        result.status = pclose(pipe);
        return result;
    }
    Outcome tool(const std::string& arguments)
    {
        return run("./pkcs11-tool --module ./libQelCryptoki.so --slot-index 0 " + arguments);
    }
    // OpenSSL on its own, without the provider's folder in the way.
    Outcome openssl(const std::string& arguments) { return run("LD_PRELOAD= openssl " + arguments); }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    CIasCardImage m_image;
    std::unique_ptr<CIasEccCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    fs::path m_root;
};

TEST_F(IasTokenPcscClientTest,
       KeysMadeOnTheCardSignAndDecipherCertificatesComeAndGoAndInitialisingEmptiesTheToken)
{
    const std::string login = "--login --pin 1234 ";
    Outcome made = tool(login + "--keypairgen --key-type RSA:2048 --id 02 --label card-key");
    ASSERT_EQ(made.status, 0) << made.output;

    Outcome exported = tool("--read-object --type pubkey --id 02 -o pub.der");
    ASSERT_EQ(exported.status, 0) << exported.output;
    ASSERT_EQ(openssl("pkey -pubin -inform DER -in pub.der -out pub.pem").status, 0);
    {
        std::ofstream data(m_root / "data.txt");
        data << "signed and deciphered on the IAS-ECC card";
    }

    Outcome signature = tool(login + "--sign --id 02 -m SHA256-RSA-PKCS -i data.txt -o rsa.sig");
    ASSERT_EQ(signature.status, 0) << signature.output;
    Outcome verified = openssl("dgst -sha256 -verify pub.pem -signature rsa.sig data.txt");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;

    ASSERT_EQ(openssl("pkeyutl -encrypt -pubin -inkey pub.pem -in data.txt -out enc.bin").status, 0);
    Outcome deciphered = tool(login + "--decrypt --id 02 -m RSA-PKCS -i enc.bin -o dec.txt");
    ASSERT_EQ(deciphered.status, 0) << deciphered.output;
    EXPECT_EQ(run("cmp data.txt dec.txt").status, 0);

    // A certificate of another key, written and listed.
    Outcome issued =
        openssl("req -x509 -newkey rsa:2048 -nodes -keyout other.pem -subj /CN=ias-written -days 2 "
                "-outform DER -out cert.der");
    ASSERT_EQ(issued.status, 0) << issued.output;
    Outcome written = tool(login + "--write-object cert.der --type cert --id 03 --label ias-written");
    ASSERT_EQ(written.status, 0) << written.output;
    Outcome listed = tool(login + "-O");
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("Certificate Object"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("ias-written"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Private Key Object"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("card-key"), std::string::npos) << listed.output;

    Outcome all =
        run("./p11tool --provider \"$PWD/libQelCryptoki.so\" --login --set-pin 1234 --list-all pkcs11:");
    ASSERT_EQ(all.status, 0) << all.output;
    EXPECT_NE(all.output.find("Type: X.509 Certificate"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("ias-written"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("Type: Private key"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("card-key"), std::string::npos) << all.output;

    Outcome deleted = tool(login + "--delete-object --type cert --id 03");
    ASSERT_EQ(deleted.status, 0) << deleted.output;
    listed = tool(login + "-O");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output.find("ias-written"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("card-key"), std::string::npos) << listed.output;

    Outcome initialised = tool("--init-token --label scratch --so-pin 12345678");
    ASSERT_EQ(initialised.status, 0) << initialised.output;
    // The PINs stay; initialising set the user PIN to the configured default.
    listed = tool("--login --pin 8426 -O");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output.find("Private Key Object"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("card-key"), std::string::npos) << listed.output;
}

// A DER element: tag, length, value.
void appendDer(std::vector<unsigned char>& out, unsigned char tag, const std::vector<unsigned char>& value)
{
    out.push_back(tag);
    const size_t n = value.size();
    if (n >= 0x100)
        out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    else if (n >= 0x80)
        out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
    else
        out.push_back(static_cast<unsigned char>(n));
    out.insert(out.end(), value.begin(), value.end());
}

std::string hexAfter(const std::string& text, const std::string& label)
{
    size_t at = text.find(label);
    if (at == std::string::npos)
        return std::string();
    at = text.find_first_not_of(' ', at + label.size());
    const size_t end = text.find_first_not_of("0123456789abcdefABCDEF", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The public key as pkcs11-tool lists it (EC_PARAMS and the EC_POINT
// octet string), as a SubjectPublicKeyInfo: pkcs11-tool 0.23's own export
// of EC public keys reads freed memory (it fails on P-384, and on every
// curve under ASan).
std::vector<unsigned char> publicKeyInfo(const std::string& listing)
{
    const std::string objects = listing.substr(std::min(listing.find("Public Key Object"), listing.size()));
    const std::vector<unsigned char> point = fromHex(hexAfter(objects, "EC_POINT:"));
    const std::vector<unsigned char> params = fromHex(hexAfter(objects, "EC_PARAMS:"));
    if (point.size() < 3 || point[0] != 0x04 || params.empty())
        return {};
    const size_t skip = point[1] == 0x81 ? 3 : 2;
    std::vector<unsigned char> algorithm = fromHex("06072A8648CE3D0201");
    algorithm.insert(algorithm.end(), params.begin(), params.end());
    std::vector<unsigned char> bits{0x00};
    bits.insert(bits.end(), point.begin() + static_cast<std::ptrdiff_t>(skip), point.end());
    std::vector<unsigned char> content;
    appendDer(content, 0x30, algorithm);
    appendDer(content, 0x03, bits);
    std::vector<unsigned char> info;
    appendDer(info, 0x30, content);
    return info;
}

struct CurveCase
{
    const char* keyType;
    const char* digest;
    const char* hashingMechanism;
};

TEST_F(IasTokenPcscClientTest, EcKeysMadeOnTheCardSignWhatOpenSslVerifies)
{
    const std::string login = "--login --pin 1234 ";
    {
        std::ofstream data(m_root / "data.txt");
        data << "signed on the IAS-ECC card with ECDSA";
    }
    const CurveCase cases[] = {{"EC:prime256v1", "sha256", "ECDSA-SHA256"},
                               {"EC:secp384r1", "sha384", nullptr},
                               {"EC:secp521r1", "sha512", nullptr}};
    int id = 4;
    for (const CurveCase& curve : cases)
    {
        SCOPED_TRACE(curve.keyType);
        const std::string key = "--id 0" + std::to_string(id++) + " ";
        Outcome made =
            tool(login + "--keypairgen --key-type " + curve.keyType + " --label ec-sign --usage-sign " + key);
        ASSERT_EQ(made.status, 0) << made.output;
        const std::vector<unsigned char> info = publicKeyInfo(made.output);
        ASSERT_FALSE(info.empty()) << made.output;
        {
            std::ofstream der(m_root / "pub.der", std::ios::binary);
            der.write(reinterpret_cast<const char*>(info.data()), static_cast<std::streamsize>(info.size()));
        }
        Outcome checked = openssl("pkey -pubin -inform DER -in pub.der -pubcheck -out pub.pem");
        ASSERT_EQ(checked.status, 0) << checked.output << made.output;

        // The hash made off the card, then on it.
        const std::string digest = curve.digest;
        ASSERT_EQ(openssl("dgst -" + digest + " -binary -out h.bin data.txt").status, 0);
        Outcome signature =
            tool(login + "--sign " + key + "-m ECDSA -i h.bin -o raw.sig --signature-format openssl");
        ASSERT_EQ(signature.status, 0) << signature.output;
        Outcome verified = openssl("dgst -" + digest + " -verify pub.pem -signature raw.sig data.txt");
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
        if (curve.hashingMechanism == nullptr)
            continue;
        signature = tool(login + "--sign " + key + "-m " + curve.hashingMechanism +
                         " -i data.txt -o hashed.sig --signature-format openssl");
        ASSERT_EQ(signature.status, 0) << signature.output;
        verified = openssl("dgst -" + digest + " -verify pub.pem -signature hashed.sig data.txt");
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
    }
}

TEST_F(IasTokenPcscClientTest, EcKeysMadeOnTheCardAgreeWithOpenSslOnTheSharedSecret)
{
    const std::string login = "--login --pin 1234 ";
    const struct
    {
        const char* curve;
        std::uintmax_t secretLength;
    } cases[] = {{"prime256v1", 32}, {"secp384r1", 48}, {"secp521r1", 66}};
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
        ASSERT_EQ(openssl("ecparam -name " + curve + " -genkey -noout -out peer.pem").status, 0);
        ASSERT_EQ(openssl("pkey -in peer.pem -pubout -outform DER -out peer.der").status, 0);

        Outcome derived = tool(login + "--derive " + key + "-m ECDH1-DERIVE -i peer.der -o shared.bin");
        ASSERT_EQ(derived.status, 0) << derived.output;
        ASSERT_EQ(openssl("pkeyutl -derive -inkey peer.pem -peerkey card.pem -out expected.bin").status, 0);
        EXPECT_EQ(fs::file_size(m_root / "shared.bin"), agreement.secretLength);
        EXPECT_EQ(run("cmp expected.bin shared.bin").status, 0);
    }
}

} // namespace
