// The minidriver-layout token through Debian's pkcs11-tool on the private
// pcscd: login, key generation on the card, signatures checked with the
// card's own keys (its side channel), discovery in a new process and token
// cleaning with the administrator value.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ClientRequirement.h"
#include "cards/minidriver/CMinidriverCard.h"
#include "client/CClientHost.h"
#include "objects/CSelfSignedCertificate.h"

using minidrivercard::CMinidriverCard;
using minidrivercard::MinidriverCardDescription;
using pcsctest::Bytes;

namespace
{

// Binary mode and stream buffer iterators keep every byte, whitespace included, so signatures and
// DER come back exact. A path that cannot be opened gives an empty result, which then fails the
// caller's check instead of throwing.
Bytes readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The search restarts one character after each hit, so overlapping matches count too: "aaa" holds
// "aa" twice.
size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// clientLeaks marks the runs where pkcs11-tool itself leaks what it prints
// (object listings, certificates), which a sanitizer build must not count.
class MsftTokenTest : public ::testing::Test
{
protected:
    // The card must exist before it is inserted, since insertCard() takes it by reference. A
    // failed ASSERT here skips the test body, but GoogleTest still runs TearDown with whatever
    // members were set by then.
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        m_card = std::make_unique<CMinidriverCard>(MinidriverCardDescription::emptyToken());
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_host = std::make_unique<velkatest::CClientHost>(VELKA_MSFT_TOKEN_HOST_DIR);
        ASSERT_TRUE(m_host->ready());
    }
    // Undoes SetUp backwards, the client host before the card. m_inserted is null when SetUp
    // stopped early, and then there is no card to remove.
    void TearDown() override
    {
        m_host.reset();
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
    }
    // Returns the exit code and replaces output, so each check sees only the latest run. Commands
    // that need a login carry their own --login --pin.
    int tool(const std::string& arguments, std::string& output, bool clientLeaks = false)
    {
        const velkatest::ClientOutcome outcome = m_host->pkcs11Tool(arguments, clientLeaks);
        output = outcome.output;
        return outcome.exitCode();
    }
    std::string file(const char* name) const { return (m_host->root() / name).string(); }
    // Takes an extra reference under the card's lock, so the key stays valid even after the card
    // drops its own. The caller has to free it, as Pkey does; a missing key gives null.
    EVP_PKEY* cardKey(unsigned char reference)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        EVP_PKEY* key = m_card->getKey(reference);
        if (key != nullptr)
            EVP_PKEY_up_ref(key);
        return key;
    }
    // The copy is made while the lock is held, so the card may change the file afterwards without
    // touching the result.
    Bytes cardFile(std::uint8_t sfi)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->getFile(sfi);
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    // Declared before m_inserted, and so destroyed after it.
    std::unique_ptr<CMinidriverCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    std::unique_ptr<velkatest::CClientHost> m_host;
};

struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Takes the message, not its digest, as EVP_DigestVerify hashes data itself. Any result but 1,
// errors included, counts as not verified, and the context is freed either way. An EC signature
// has to be DER encoded.
bool verifies(EVP_PKEY* key, const EVP_MD* digest, const Bytes& data, const Bytes& signature)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, digest, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// One token goes through all the steps, so their order matters: the keys generated first are used
// for signing, the certificate shares the RSA key's id, and the cleaning at the end must remove
// them all.
TEST_F(MsftTokenTest, GeneratesSignsAndIsCleaned)
{
    std::string out;
    ASSERT_EQ(tool("-L", out), 0) << out;
    EXPECT_TRUE(contains(out, "Parvis MSFT Smart Card")) << out;
    ASSERT_EQ(tool("-T", out), 0) << out;
    EXPECT_TRUE(contains(out, "Parvis MSFT Smart Card")) << out;
    // The error name is checked as well, because a nonzero exit alone could have another cause
    // than the PIN.
    EXPECT_NE(tool("--login --pin 654321 -O", out), 0);
    EXPECT_TRUE(contains(out, "CKR_PIN_INCORRECT")) << out;
    ASSERT_EQ(tool("--login --pin 123456 -O", out), 0) << out;

    ASSERT_EQ(tool("--login --pin 123456 --keypairgen --key-type rsa:2048 --label rsa", out), 0) << out;
    ASSERT_EQ(tool("--login --pin 123456 --keypairgen --key-type EC:prime256v1 --label ec", out, true), 0)
        << out;
    // Container indexes 0 and 1: key references 1 and 2, CKA_ID 00 and 01.
    const Pkey rsa(cardKey(0x01));
    const Pkey ec(cardKey(0x02));
    ASSERT_NE(rsa, nullptr);
    ASSERT_NE(ec, nullptr);

    const Bytes data{'s', 'i', 'g', 'n', 'e', 'd', ' ', 'b', 'y', ' ', 'M', 'S', 'F', 'T'};
    std::ofstream(file("data.txt"), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // SHA256-RSA-PKCS hashes as part of the mechanism, so the tool is given the message itself.
    ASSERT_EQ(tool("--login --pin 123456 --sign --id 00 -m SHA256-RSA-PKCS -i '" + file("data.txt") +
                       "' -o '" + file("rsa.sig") + "'",
                   out),
              0)
        << out;
    EXPECT_TRUE(verifies(rsa.get(), EVP_sha256(), data, readAll(file("rsa.sig"))));

    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    std::ofstream(file("digest.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(digest.data()), static_cast<std::streamsize>(digest.size()));
    // Plain ECDSA signs its input as a ready digest, so the 32 bytes computed above go in, and
    // verifies() reaches the same digest from data. The openssl format gives the DER form that EVP
    // expects instead of bare r and s.
    ASSERT_EQ(tool("--login --pin 123456 --sign --id 01 -m ECDSA --signature-format openssl -i '" +
                       file("digest.bin") + "' -o '" + file("ec.sig") + "'",
                   out),
              0)
        << out;
    EXPECT_TRUE(verifies(ec.get(), EVP_sha256(), data, readAll(file("ec.sig"))));

    // A new process finds both keys again on the card.
    ASSERT_EQ(tool("--login --pin 123456 -O", out, true), 0) << out;
    EXPECT_EQ(count(out, "Private Key Object"), 2u) << out;

    // A certificate with the RSA key's id comes back as it was written.
    const CSelfSignedCertificate certificate(CSelfSignedCertificate::RSA_KEY);
    std::ofstream(file("cert.der"), std::ios::binary)
        .write(reinterpret_cast<const char*>(certificate.der().data()),
               static_cast<std::streamsize>(certificate.der().size()));
    ASSERT_EQ(tool("--login --pin 123456 --write-object '" + file("cert.der") +
                       "' --type cert --id 00 --label mine",
                   out, true),
              0)
        << out;
    ASSERT_EQ(tool("--read-object --type cert --id 00 -o '" + file("back.der") + "'", out, true), 0) << out;
    EXPECT_EQ(readAll(file("back.der")), certificate.der());

    // p11tool lists what pkcs11-tool lists, but for the EC public key that
    // has no point (the card keeps none and no certificate gives it).
    ASSERT_EQ(tool("-O", out, true), 0) << out;
    EXPECT_EQ(count(out, "Certificate Object"), 1u) << out;
    EXPECT_EQ(count(out, "Public Key Object"), 2u) << out;
    if (std::filesystem::exists("/usr/bin/p11tool"))
    {
        const std::filesystem::path p11tool = m_host->stage("/usr/bin/p11tool");
        const velkatest::ClientOutcome listed = m_host->run(
            "'" + p11tool.string() + "' --provider '" + m_host->provider().string() + "' --list-all pkcs11:",
            true);
        EXPECT_EQ(listed.exitCode(), 0) << listed.output;
        EXPECT_EQ(count(listed.output, "type=cert"), 1u) << listed.output;
        EXPECT_TRUE(contains(listed.output, "object=Public%20Key%201;type=public")) << listed.output;
    }
    else
    {
        VELKA_REQUIRE_CLIENT(false, "p11tool");
    }

    // A wrong administrator value changes nothing; the right one empties the token.
    EXPECT_NE(tool("--init-token --so-pin 0102030405060709 --label x", out), 0) << out;
    // The key is still on the card after the refused cleaning; the temporary Pkey frees the
    // reference.
    ASSERT_NE(Pkey(cardKey(0x01)), nullptr);
    ASSERT_EQ(tool("--init-token --so-pin 0102030405060708 --label x", out), 0) << out;
    // Login after the cleaning uses 907358, not the 123456 of the steps above.
    ASSERT_EQ(tool("--login --pin 907358 -O", out, true), 0) << out;
    // Key and certificate entries start with text such as "Private Key Object; RSA", so this one
    // pattern covers both kinds.
    EXPECT_EQ(count(out, "Object;"), 0u) << out;
    EXPECT_EQ(tool("-O", out, true), 0) << out;
    EXPECT_EQ(count(out, "Object;"), 0u) << out;
    EXPECT_EQ(cardKey(0x01), nullptr);
    EXPECT_EQ(cardKey(0x02), nullptr);
    // Vector equality covers the length too: the file must still be there with 2 + 20 * 168 = 3362
    // bytes, all zero.
    EXPECT_EQ(cardFile(0x05), Bytes(2 + 20 * 168, 0x00));
    EXPECT_EQ(cardFile(0x06), Bytes(44, 0x00));
}

} // namespace
