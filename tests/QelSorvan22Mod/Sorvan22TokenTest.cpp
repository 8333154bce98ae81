// The Sorvan 2.2 token through the provider and the private pcscd, driven
// by pkcs11-tool: the token's label and flags, logins that cost the card's
// tries, a PIN change, and a login typed on a pin pad (the reader-module
// stand-in types the scripted PIN).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CApduTrace.h"
#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ClientRequirement.h"
#include "cards/sorvan22/CSorvan22Card.h"
#include "client/CCardCacheLock.h"
#include "client/CClientHost.h"
#include "objects/CSelfSignedCertificate.h"

using sorvan22card::CSorvan22Card;
using sorvan22card::Sorvan22CardDescription;
namespace fs = std::filesystem;

namespace
{

// Each test puts a card in with insert and then starts client programs through tool or shell.
// Every such call is a process of its own, so whatever carries over from one to the next is on the
// card, in the host folder or in a cache, not in the client's memory. The card object itself lives
// in the test's process, which is how triesLeft can look at it directly.
class Sorvan22TokenClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELKA_REQUIRE_CLIENT(fs::exists("/usr/bin/pkcs11-tool"), "pkcs11-tool");
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
    }
    // The connection is dropped here while the card it was made from still exists. m_card stays
    // until the next insert replaces it or the fixture goes.
    void TearDown() override
    {
        m_inserted.reset();
        m_host.reset();
    }

    // The card goes in, and pkcs11-tool runs beside the provider with these
    // settings; readers, when given, bind the virtual reader to a reader module.
    void insert(const Sorvan22CardDescription& description, const std::string& readers = "",
                const std::string& configuration = "")
    {
        // This destroys the card of an earlier insert, so a test that inserts twice has to call
        // TearDown in between, or the old connection would still refer to the destroyed card.
        m_card = std::make_unique<CSorvan22Card>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_host = std::make_unique<velkatest::CClientHost>(VELKA_SORVAN22_HOST_DIR, configuration);
        ASSERT_TRUE(m_host->ready());
        if (readers.empty())
            return;
        // The staged settings file is read whole, closed and written again with a Readers element
        // added in front of SmartCard. This has to happen before the first tool call, as a client
        // started earlier would not see the binding.
        const fs::path file = m_host->root() / "QELMiddlewareConf.xml";
        std::ifstream in(file);
        std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        // The marker, with its two leading spaces, must be in the file: find would otherwise give
        // npos and replace would throw std::out_of_range.
        settings.replace(settings.find("  <SmartCard>"), 0,
                         "  <Readers>\n    " + readers + "\n  </Readers>\n");
        std::ofstream(file) << settings;
    }

    // pkcs11-tool on the staged provider, with the environment given.
    velkatest::ClientOutcome tool(const std::string& arguments, const std::string& environment = "")
    {
        if (environment.empty())
            return m_host->pkcs11Tool(arguments, true);
        // With an environment the command line is built here, so that the assignment stands in
        // front of the program, as in VELKA_READER_SCRIPT=type:1234 '<program>' --module
        // '<provider>' -T. The shell then sets the variable for that one run only.
        const fs::path program = m_host->stage("/usr/bin/pkcs11-tool");
        return m_host->run(environment + " '" + program.string() + "' --module '" +
                               m_host->provider().string() + "' " + arguments,
                           true);
    }

    // A command in a folder of its own, beside the provider.
    velkatest::ClientOutcome shell(const std::string& command) { return m_host->run(command, true, true); }
    std::string traceText() { return m_sandbox->getTrace()->readText(); }
    static std::size_t count(const std::string& text, const std::string& part)
    {
        return velkatest::countOf(text, part);
    }

    unsigned triesLeft()
    {
        // The counter is read under the card's own mutex, so the value is not taken in the middle
        // of work done under the same lock.
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return static_cast<unsigned>(m_card->getTriesLeft(CSorvan22Card::USER_PIN));
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    // Members are destroyed in reverse order, so the host and then the connection go before the
    // card, even if TearDown did not run. Keep m_card declared ahead of m_inserted.
    std::unique_ptr<CSorvan22Card> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    std::unique_ptr<velkatest::CClientHost> m_host;
};

TEST_F(Sorvan22TokenClientTest, TheTokenShowsTheCardsLabelOrTheFallback)
{
    insert(Sorvan22CardDescription());
    velkatest::ClientOutcome listed = tool("-T");
    EXPECT_EQ(listed.exitCode(), 0) << listed.output;
    EXPECT_NE(listed.output.find("Sorvan Test Token"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("login required"), std::string::npos) << listed.output;

    // Called by hand to let go of the first card and its host before the second insert; the
    // framework calls it again at the end for the second pair.
    TearDown();
    Sorvan22CardDescription bare;
    bare.hasTokenInfo = false;
    insert(bare);
    listed = tool("-T");
    EXPECT_EQ(listed.exitCode(), 0) << listed.output;
    // Flags 5 (the random generator and the login) lack "initialized":
    // pkcs11-tool shows no more than that state.
    EXPECT_NE(listed.output.find("token state:   uninitialized"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("Sorvan Test Token"), std::string::npos) << listed.output;
}

// Follows the try counter through separate processes: the wrong PIN takes it from 3 to 2, and the
// right one puts it back to 3. After the change the old PIN must fail and the new one must work,
// which shows that the card itself holds the new value.
TEST_F(Sorvan22TokenClientTest, LoginsAndAPinChange)
{
    insert(Sorvan22CardDescription());
    velkatest::ClientOutcome wrong = tool("--login --pin 9999 --list-objects");
    EXPECT_NE(wrong.exitCode(), 0) << wrong.output;
    EXPECT_NE(wrong.output.find("CKR_PIN_INCORRECT"), std::string::npos) << wrong.output;
    EXPECT_EQ(triesLeft(), 2u);

    velkatest::ClientOutcome right = tool("--login --pin 1234 --list-objects");
    EXPECT_EQ(right.exitCode(), 0) << right.output;
    EXPECT_EQ(triesLeft(), 3u);

    velkatest::ClientOutcome changed = tool("--login --pin 1234 --change-pin --new-pin 4321");
    EXPECT_EQ(changed.exitCode(), 0) << changed.output;
    // This refused login costs a try as well; the login with 4321 after it still has tries to work
    // with.
    velkatest::ClientOutcome old = tool("--login --pin 1234 --list-objects");
    EXPECT_NE(old.output.find("CKR_PIN_INCORRECT"), std::string::npos) << old.output;
    velkatest::ClientOutcome fresh = tool("--login --pin 4321 --list-objects");
    EXPECT_EQ(fresh.exitCode(), 0) << fresh.output;
}

TEST_F(Sorvan22TokenClientTest, APinPadLoginGoesThroughTheReaderModule)
{
    // A reader bound to the pin-pad module: the PIN is typed there.
    insert(Sorvan22CardDescription(), "<PinPad Name=\"Virtual\" Module=\"QelReaderPCSC2\"/>");
    velkatest::ClientOutcome listed = tool("-T");
    EXPECT_NE(listed.output.find("PIN pad present"), std::string::npos) << listed.output;
    // No --pin is given, so the only source of the PIN is the script in the environment. The
    // second run types 0000 and must cost a try, which proves that the typed value reached the
    // card.
    velkatest::ClientOutcome login = tool("--login --list-objects", "VELKA_READER_SCRIPT=type:1234");
    EXPECT_EQ(login.exitCode(), 0) << login.output;
    velkatest::ClientOutcome wrong = tool("--login --list-objects", "VELKA_READER_SCRIPT=type:0000");
    EXPECT_NE(wrong.exitCode(), 0) << wrong.output;
    EXPECT_EQ(triesLeft(), 2u);
}

// A card personalised with a container (its RSA key pair and
// certificate) and a public and a private data object.
Sorvan22CardDescription personalised()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    Sorvan22CardDescription card;
    const CSelfSignedCertificate certificate(CSelfSignedCertificate::RSA_KEY, false, "Sorvan Holder");
    // The certificate has to be added first, because the number returned for it is handed to
    // addKeyPair. Certificate and key pair also share the id 45.
    const std::uint16_t cert = card.addCertificate(certificate.der(), {0x45}, "holder-certificate");
    card.addKeyPair(key, {0x45}, "holder-key", "holder-container", cert);
    card.addData("open-notes", "tests", {1, 2, 3}, false);
    card.addData("closed-notes", "tests", {4, 5, 6, 7}, true);
    // The key is released before the description is returned, so nothing after this line may use
    // the raw pointer.
    EVP_PKEY_free(key);
    return card;
}

TEST_F(Sorvan22TokenClientTest, TheCardsObjectsAreListedAndASecondProcessReadsTheListsFromTheCache)
{
    // A named local, so the lock is held until the test ends, over both client processes. As an
    // unnamed temporary it would be released at once.
    const velkatest::CCardCacheLock cacheTurn;
    // The card cache shared between processes is on.
    insert(personalised(), "", "<CacheData Activate=\"1\"/>");
    velkatest::ClientOutcome listed = tool("--login --pin 1234 -O");
    ASSERT_EQ(listed.exitCode(), 0) << listed.output;
    EXPECT_EQ(count(listed.output, "Certificate Object"), 1u) << listed.output;
    EXPECT_EQ(count(listed.output, "Private Key Object"), 1u) << listed.output;
    EXPECT_EQ(count(listed.output, "Public Key Object"), 1u) << listed.output;
    // Two data objects are expected because this run is logged in. The p11tool run below gives no
    // PIN and must show just the public one, open-notes.
    EXPECT_EQ(count(listed.output, "Data object"), 2u) << listed.output;
    for (const char* label : {"holder-certificate", "holder-key", "open-notes", "closed-notes"})
        EXPECT_NE(listed.output.find(label), std::string::npos) << label << "\n" << listed.output;

    const fs::path p11tool = m_host->stage("/usr/bin/p11tool");
    // The trace length is taken as a mark before the second process starts; the text beyond it
    // belongs to what was sent afterwards. This relies on the trace only growing.
    const std::size_t before = traceText().size();
    velkatest::ClientOutcome all = shell("'" + p11tool.string() + "' --provider '" +
                                         m_host->provider().string() + "' --list-all pkcs11:");
    ASSERT_EQ(all.exitCode(), 0) << all.output;
    EXPECT_EQ(count(all.output, "Type: X.509 Certificate"), 1u) << all.output;
    EXPECT_EQ(count(all.output, "Type: Public key"), 1u) << all.output;
    EXPECT_EQ(count(all.output, "Type: Data"), 1u) << all.output;
    EXPECT_NE(all.output.find("open-notes"), std::string::npos) << all.output;
    EXPECT_EQ(all.output.find("closed-notes"), std::string::npos) << all.output;
    // The lists come from the card cache the first process filled.
    const std::string second = traceText().substr(before);
    // A4 is SELECT, followed here by a two-byte file identifier, 40 00 or 50 00. Finding neither
    // after the mark shows that the second process did not open those files on the card.
    EXPECT_EQ(count(second, "A4 02 00 02 40 00"), 0u) << second;
    EXPECT_EQ(count(second, "A4 02 00 02 50 00"), 0u) << second;
}

// Makes the pair on the card, exports the public half and lets OpenSSL judge the signatures, so
// the check does not depend on the provider's own verification. The steps build on each other's
// files in the host folder: pub.der becomes pub.pem, which both checks use.
TEST_F(Sorvan22TokenClientTest, AKeyPairMadeOnTheCardSignsForOpenSsl)
{
    insert(Sorvan22CardDescription());
    const std::string login = "--login --pin 1234 ";
    velkatest::ClientOutcome made = tool(login + "--keypairgen --key-type rsa:2048 --id 07 --label made");
    ASSERT_EQ(made.exitCode(), 0) << made.output;
    const fs::path folder = m_host->root();
    velkatest::ClientOutcome exported =
        tool("--read-object --type pubkey --id 07 -o '" + (folder / "pub.der").string() + "'");
    ASSERT_EQ(exported.exitCode(), 0) << exported.output;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next process reads it.
    std::ofstream(folder / "data.txt") << "signed on the Sorvan 2.2 card";
    velkatest::ClientOutcome signature =
        tool(login + "--sign --id 07 -m SHA256-RSA-PKCS -i '" + (folder / "data.txt").string() + "' -o '" +
             (folder / "data.sig").string() + "'");
    ASSERT_EQ(signature.exitCode(), 0) << signature.output;
    // The file names are relative, so the command has to run in the folder where the test wrote
    // them. LD_PRELOAD= empties that variable for each openssl call alone, which is why it stands
    // twice.
    velkatest::ClientOutcome verified = shell(
        "LD_PRELOAD= openssl pkey -pubin -inform DER -in pub.der -out pub.pem && LD_PRELOAD= openssl dgst "
        "-sha256 -verify pub.pem -signature data.sig data.txt");
    EXPECT_EQ(verified.exitCode(), 0) << verified.output;
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
    // RSA-PKCS pads the input as it stands, without hashing it, so -verifyrecover must give back
    // the text itself. The input has to stay short: a 2048-bit key takes at most 256 - 11 = 245
    // bytes, and the text has 29.
    velkatest::ClientOutcome raw =
        tool(login + "--sign --id 07 -m RSA-PKCS -i '" + (folder / "data.txt").string() + "' -o '" +
             (folder / "raw.sig").string() + "'");
    ASSERT_EQ(raw.exitCode(), 0) << raw.output;
    velkatest::ClientOutcome recovered =
        shell("LD_PRELOAD= openssl pkeyutl -verifyrecover -pubin -inkey pub.pem "
              "-in raw.sig -out raw.txt && cmp raw.txt data.txt");
    EXPECT_EQ(recovered.exitCode(), 0) << recovered.output;
    // The pair is there for the next process too.
    velkatest::ClientOutcome listed = tool(login + "-O");
    EXPECT_NE(listed.output.find("made"), std::string::npos) << listed.output;
    EXPECT_EQ(count(listed.output, "Private Key Object"), 1u) << listed.output;
}

TEST_F(Sorvan22TokenClientTest, TheSecurityOfficerSetsANewPinAndInitialisesTheToken)
{
    insert(personalised());
    // The outcomes of the three logins are not looked at; the counter below is what shows that
    // each cost a try, 3 down to 0.
    for (int i = 0; i < 3; ++i)
        tool("--login --pin 9999 -O");
    EXPECT_EQ(triesLeft(), 0u);
    // The user PIN is blocked by now, so the new one is set under the security officer's login,
    // without the old PIN. The objects must survive this, hence the look for holder-key below.
    velkatest::ClientOutcome reset =
        tool("--login --login-type so --so-pin 87654321 --init-pin --new-pin 4321");
    ASSERT_EQ(reset.exitCode(), 0) << reset.output;
    velkatest::ClientOutcome fresh = tool("--login --pin 4321 -O");
    EXPECT_EQ(fresh.exitCode(), 0) << fresh.output;
    EXPECT_NE(fresh.output.find("holder-key"), std::string::npos) << fresh.output;

    // A wrong SO PIN: refused before any user PIN is presented.
    const std::size_t before = traceText().size();
    velkatest::ClientOutcome refused = tool("--init-token --label scratch --so-pin 11111111");
    EXPECT_NE(refused.exitCode(), 0) << refused.output;
    EXPECT_NE(refused.output.find("CKR_PIN_INCORRECT"), std::string::npos) << refused.output;
    // 20 is VERIFY and 81 the PIN reference it names. The count covers only the trace after the
    // mark, as the earlier logins may have sent such commands.
    EXPECT_EQ(count(traceText().substr(before), "00 20 00 81 40"), 0u);
    // The refused attempt must leave the token as it was, so the user PIN set above still logs in.
    EXPECT_EQ(tool("--login --pin 4321 -O").exitCode(), 0);

    velkatest::ClientOutcome cleaned = tool("--init-token --label scratch --so-pin 87654321");
    ASSERT_EQ(cleaned.exitCode(), 0) << cleaned.output;
    // No step here sets 8426: the test expects a successful initialisation to leave it as the user
    // PIN. The listing is done with a login, so that a private object left behind would show up
    // too.
    velkatest::ClientOutcome empty = tool("--login --pin 8426 -O");
    EXPECT_EQ(empty.exitCode(), 0) << empty.output;
    for (const char* label : {"holder-certificate", "holder-key", "open-notes", "closed-notes"})
        EXPECT_EQ(empty.output.find(label), std::string::npos) << label << "\n" << empty.output;
    velkatest::ClientOutcome listed = tool("-T");
    EXPECT_NE(listed.output.find("scratch"), std::string::npos) << listed.output;
}

TEST_F(Sorvan22TokenClientTest, WrittenObjectsReadBackByteForByteAndGo)
{
    insert(Sorvan22CardDescription());
    const std::string login = "--login --pin 1234 ";
    const fs::path folder = m_host->root();
    const CSelfSignedCertificate made(CSelfSignedCertificate::RSA_KEY, false, "Written Holder");
    // Written in binary mode and closed at the end of the statement, so the file holds exactly the
    // DER bytes that cmp later compares with back.der.
    std::ofstream(folder / "cert.der", std::ios::binary)
        .write(reinterpret_cast<const char*>(made.der().data()),
               static_cast<std::streamsize>(made.der().size()));
    std::ofstream(folder / "secret.bin") << "private data kept on the Sorvan 2.2 card";
    velkatest::ClientOutcome cert = tool(login + "--write-object '" + (folder / "cert.der").string() +
                                         "' --type cert --id 0A --label written");
    ASSERT_EQ(cert.exitCode(), 0) << cert.output;
    velkatest::ClientOutcome data = tool(login + "--write-object '" + (folder / "secret.bin").string() +
                                         "' --type data --label secret-data --private");
    ASSERT_EQ(data.exitCode(), 0) << data.output;

    // Read without a login, since the certificate was written without --private. The data object
    // below was written with it and is read with the PIN.
    velkatest::ClientOutcome readCert =
        tool("--read-object --type cert --id 0A -o '" + (folder / "back.der").string() + "'");
    ASSERT_EQ(readCert.exitCode(), 0) << readCert.output;
    // cmp exits with 0 only if both files have the same length and bytes, so a cut or padded
    // object fails here.
    EXPECT_EQ(shell("cmp cert.der back.der").exitCode(), 0);
    velkatest::ClientOutcome readData = tool(login + "--read-object --type data --label secret-data -o '" +
                                             (folder / "back.bin").string() + "'");
    ASSERT_EQ(readData.exitCode(), 0) << readData.output;
    EXPECT_EQ(shell("cmp secret.bin back.bin").exitCode(), 0);
    // Without a login the private data object is not shown.
    EXPECT_EQ(tool("-O").output.find("secret-data"), std::string::npos);

    ASSERT_EQ(tool(login + "--delete-object --type cert --id 0A").exitCode(), 0);
    ASSERT_EQ(tool(login + "--delete-object --type data --label secret-data").exitCode(), 0);
    // Listed with a login on purpose: without one secret-data would be hidden anyway, and its
    // absence would prove nothing.
    velkatest::ClientOutcome listed = tool(login + "-O");
    EXPECT_EQ(listed.output.find("written"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("secret-data"), std::string::npos) << listed.output;
}

} // namespace

namespace
{

// Triple DES over whole blocks with OpenSSL, no padding; CBC when iv is given.
std::string des3(const std::string& keyHex, const std::string& ivHex, const std::string& dataHex)
{
    // Turns two hex digits at a time into a byte, so "1122" gives 11 22. An odd last digit is
    // dropped, and std::stoi throws if a pair does not start with a hex digit.
    const auto bytes = [](const std::string& hex)
    {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    };
    const std::string key = bytes(keyHex);
    const std::string iv = bytes(ivHex);
    const std::string data = bytes(dataHex);
    // One spare block of 8 bytes, as EVP_EncryptUpdate may ask for room beyond the input length;
    // the resize below cuts the string to what was written.
    std::string out(data.size() + 8, '\0');
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    int last = 0;
    // The key must have 24 bytes (48 hex digits) and a given iv 8, because OpenSSL reads these
    // lengths from the pointers without being told the real size.
    EVP_EncryptInit_ex(context, iv.empty() ? EVP_des_ede3_ecb() : EVP_des_ede3_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()),
                       iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data()));
    // Without this OpenSSL would add a whole padding block, and 24 bytes of data would give 32.
    // The price is that the data must be a multiple of 8 bytes.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(&out[0]), &length,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(&out[0]) + length, &last);
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<std::size_t>(length + last));
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The bytes are taken as unsigned, so that c >> 4 stays within 0 to 15; a negative char would
    // index in front of digits. A7 gives "a7".
    for (unsigned char c : out)
    {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 0x0F]);
    }
    return hex;
}

// Returns what follows the name and one blank, up to the end of the line. For "MAC 12ab\n" the
// name is at 0 and the newline at 8, so 8 - 0 - 3 - 1 = 4 characters are taken. The first match
// counts, wherever it stands in the output. A missing name gives an empty string, which cannot
// equal a real result.
std::string resultLine(const std::string& output, const std::string& name)
{
    const std::size_t at = output.find(name + " ");
    if (at == std::string::npos)
        return "";
    const std::size_t end = output.find('\n', at);
    return output.substr(at + name.size() + 1,
                         end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

} // namespace

TEST_F(Sorvan22TokenClientTest, ATripleDesKeyMadeByAnApplicationEnciphersAndMacsAsOpenSslDoes)
{
    insert(Sorvan22CardDescription());
    m_host->stage(VELKA_PYKCS11_DIR "/des3_operations.py");
    // The provider looks for its settings next to the program: the
    // interpreter runs from the folder too.
    fs::copy_file(fs::canonical("/usr/bin/python3"), m_host->root() / "python3");
    // 48 hex digits, or 24 bytes: three different 8-byte DES keys. The data is also 24 bytes,
    // three whole blocks, as des3 pads nothing.
    const std::string key = "0123456789abcdeffedcba987654321089abcdef01234567";
    const std::string iv = "1122334455667788";
    const std::string data = "00112233445566778899aabbccddeeff0102030405060708";
    velkatest::ClientOutcome run = m_host->run(
        "./python3 des3_operations.py \"$PWD/libQelCryptoki.so\" 1234 " + key + " " + iv + " " + data, true,
        true, "libstdc++.so.6");
    ASSERT_EQ(run.exitCode(), 0) << run.output;
    EXPECT_EQ(resultLine(run.output, "ECB"), des3(key, "", data)) << run.output;
    EXPECT_EQ(resultLine(run.output, "CBC"), des3(key, iv, data)) << run.output;
    // CKM_DES3_MAC: the last CBC block from a zero vector, even after the
    // CBC operation with its own vector.
    const std::string chained = des3(key, "0000000000000000", data);
    // A block is 8 bytes or 16 hex digits; of the 48 digits in chained the last 16 are the MAC.
    EXPECT_EQ(resultLine(run.output, "MAC"), chained.substr(chained.size() - 16)) << run.output;
}
