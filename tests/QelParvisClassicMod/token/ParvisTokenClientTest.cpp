// The Parvis Classic token end to end on the secure-messaging image, driven
// by pkcs11-tool and PyKCS11 through the provider and the private pcscd:
// the token and its objects listed, a certificate and a private data object
// written, read back and deleted, token initialisation over a card that
// holds containers, objects and key BSOs, and triple-DES on the card against
// OpenSSL.
#include <cctype>
#include <filesystem>
#include <string>

#include "ClientRequirement.h"
#include "ParvisClientTest.h"
#include "TestHex.h"
#include "cards/common/SmCardCrypto.h"
#include "cards/parvis/CParvisClassicCardImage.h"

using parviscard::CParvisClassicCard;
using parviscard::CParvisClassicCardImage;
using parviscard::ParvisClassicCardDescription;
using pcsctest::Bytes;

namespace
{

using ParvisTokenClientTest = parvisclient::ParvisClientTest;

// Directory on the card under which the tests read the list files directly. Here 0x8001 fills once
// containers exist, 0x8002 once a public object is written and 0x8003 once a private one is, so
// the three can be checked without going through the provider.
const std::uint16_t kVelka = 0x5011;
// The DER DigestInfo of a SHA-256 digest up to the digest itself.
const Bytes kSha256DigestInfo{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// PyKCS11 prints lower-case hex.
std::string hex(const Bytes& bytes)
{
    // The results of the Python script are compared as plain strings, so upper-case digits would
    // fail a match even when the bytes agree.
    std::string text = velkatest::toHex(bytes);
    // The inner cast to unsigned char matters because tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool allZero(const Bytes& bytes)
{
    // An empty vector also counts as all zero, so a true result means that no non-zero byte was
    // found, not that the file has any length.
    for (unsigned char b : bytes)
        if (b != 0)
            return false;
    return true;
}

TEST_F(ParvisTokenClientTest, TheTokenIsListedAndItsObjectsAfterALogin)
{
    insertSecured();
    velkatest::ClientOutcome slots = tool("-L");
    ASSERT_EQ(slots.exitCode(), 0) << slots.output;
    EXPECT_NE(slots.output.find(SECURED_LABEL), std::string::npos) << slots.output;
    EXPECT_NE(slots.output.find("login required"), std::string::npos) << slots.output;
    velkatest::ClientOutcome objects = tool("--login --pin 1234 -O");
    EXPECT_EQ(objects.exitCode(), 0) << objects.output;
}

// Each key signs the same text in two ways, once with the provider hashing and once with a
// DigestInfo built here. PKCS #1 v1.5 signatures contain no random part, so the two results must
// be equal byte for byte.
TEST_F(ParvisTokenClientTest, GeneratedKeyPairsSignWithRsaPkcsAndSha256AsOpenSslVerifies)
{
    insertSecured();
    writeFile("data.txt",
              Bytes{'s', 'i', 'g', 'n', 'e', 'd', ' ', 'o', 'n', ' ', 'P', 'a', 'r', 'v', 'i', 's'});
    // The id is also part of the object label and of each output file name, for example pub31.der
    // and pub32.der. The second pass therefore cannot verify against files left by the first.
    const struct
    {
        const char* keyType;
        const char* id;
    } keys[] = {{"rsa:1024", "31"}, {"rsa:2048", "32"}};
    for (const auto& key : keys)
    {
        SCOPED_TRACE(key.keyType);
        const std::string id = key.id;
        velkatest::ClientOutcome made = tool("--login --pin 1234 --keypairgen --key-type " +
                                             std::string(key.keyType) + " --id " + id + " --label gen" + id);
        ASSERT_EQ(made.exitCode(), 0) << made.output;
        // No login is given here: the public key has to be readable by a process that has not
        // presented the PIN.
        velkatest::ClientOutcome exported =
            tool("--read-object --type pubkey --id " + id + " -o " + at("pub" + id + ".der"));
        ASSERT_EQ(exported.exitCode(), 0) << exported.output;

        // SHA256-RSA-PKCS hashes on the host; RSA-PKCS signs the DigestInfo the caller gives.
        velkatest::ClientOutcome hashed =
            tool("--login --pin 1234 --sign --id " + id + " -m SHA256-RSA-PKCS -i " + at("data.txt") +
                 " -o " + at("sha" + id + ".sig"));
        ASSERT_EQ(hashed.exitCode(), 0) << hashed.output;
        velkatest::ClientOutcome checked = shell("openssl dgst -sha256 -verify pub" + id +
                                                 ".der -keyform DER -signature sha" + id + ".sig data.txt");
        EXPECT_EQ(checked.exitCode(), 0) << checked.output;

        // OpenSSL computes this digest, so the reference for the second signature does not depend
        // on the provider's own hashing.
        velkatest::ClientOutcome digest =
            shell("openssl dgst -sha256 -binary data.txt > digest" + id + ".bin");
        ASSERT_EQ(digest.exitCode(), 0) << digest.output;
        // The 19-byte prefix and the 32-byte digest make 51 bytes, which agrees with the outer
        // length byte 0x31: 49 bytes follow the first two. RSA-PKCS adds padding but no
        // DigestInfo, so leaving out the prefix would give a different signature from
        // SHA256-RSA-PKCS.
        writeFile("info" + id + ".bin", smcard::cat({kSha256DigestInfo, readFile("digest" + id + ".bin")}));
        velkatest::ClientOutcome plain = tool("--login --pin 1234 --sign --id " + id + " -m RSA-PKCS -i " +
                                              at("info" + id + ".bin") + " -o " + at("pkcs" + id + ".sig"));
        ASSERT_EQ(plain.exitCode(), 0) << plain.output;
        // Both signatures are the same PKCS #1 v1.5 block.
        EXPECT_EQ(readFile("pkcs" + id + ".sig"), readFile("sha" + id + ".sig"));
        // Recovering the signed block with the public key shows what was signed. Equality of the
        // two signatures alone would also hold if both carried the same wrong content.
        velkatest::ClientOutcome recovered =
            shell("openssl pkeyutl -verifyrecover -pubin -keyform DER -inkey pub" + id + ".der -in pkcs" +
                  id + ".sig -out recovered" + id + ".bin");
        ASSERT_EQ(recovered.exitCode(), 0) << recovered.output;
        EXPECT_EQ(readFile("recovered" + id + ".bin"), readFile("info" + id + ".bin"));
    }
}

// Every tool call is a process of its own, so what is read back must have reached the card. The
// card reference lets the test look at the list files behind the provider's back, after writing
// and after deletion.
TEST_F(ParvisTokenClientTest, ACertificateAndAPrivateDataObjectAreWrittenReadBackAndDeleted)
{
    CParvisClassicCard& card = insertSecured();
    velkatest::ClientOutcome made = shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -subj "
                                          "/CN=parvis-e2e -days 2 -outform DER -out " +
                                          at("cert.der"));
    ASSERT_EQ(made.exitCode(), 0) << made.output;
    const Bytes certificate = readFile("cert.der");
    ASSERT_FALSE(certificate.empty());
    Bytes secret;
    // The values are i * 7 cut to one byte: 36 gives 252 and 37 gives 3. As 7 is odd, the pattern
    // repeats only after 256 bytes, so a lost or swapped piece shows up in the comparison. The
    // length of 300 does not fit in one byte, which makes the object need longer length handling.
    for (unsigned int i = 0; i < 300; ++i)
        secret.push_back(static_cast<unsigned char>(i * 7));
    writeFile("secret.bin", secret);

    velkatest::ClientOutcome cert = tool("--login --pin 1234 --write-object " + at("cert.der") +
                                         " --type cert --id 21 "
                                         "--label parvis-cert");
    ASSERT_EQ(cert.exitCode(), 0) << cert.output;
    velkatest::ClientOutcome data = tool("--login --pin 1234 --write-object " + at("secret.bin") +
                                         " --type data "
                                         "--label parvis-secret --private");
    ASSERT_EQ(data.exitCode(), 0) << data.output;

    {
        // The lock ends with this block, so the test does not hold the card's mutex while the next
        // tool process runs.
        std::lock_guard<std::recursive_mutex> lock(card.getMutex());
        // The data object is listed with the private objects.
        ASSERT_FALSE(allZero(card.getFileContent(kVelka, 0x8003)));
    }
    // A new process reads both back as they were written.
    velkatest::ClientOutcome readCert = tool("--read-object --type cert --id 21 -o " + at("cert-back.der"));
    ASSERT_EQ(readCert.exitCode(), 0) << readCert.output;
    EXPECT_EQ(readFile("cert-back.der"), certificate);
    // The same listing without a login must not show the private object's label, although 0x8003
    // on the card already has an entry for it.
    velkatest::ClientOutcome hidden = tool("-O");
    EXPECT_EQ(hidden.output.find("parvis-secret"), std::string::npos) << hidden.output;
    velkatest::ClientOutcome readData = tool(
        "--login --pin 1234 --read-object --type data --label parvis-secret -o " + at("secret-back.bin"));
    ASSERT_EQ(readData.exitCode(), 0) << readData.output;
    EXPECT_EQ(readFile("secret-back.bin"), secret);

    velkatest::ClientOutcome dropCert = tool("--login --pin 1234 --delete-object --type cert --id 21");
    EXPECT_EQ(dropCert.exitCode(), 0) << dropCert.output;
    velkatest::ClientOutcome dropData =
        tool("--login --pin 1234 --delete-object --type data --label parvis-secret");
    EXPECT_EQ(dropData.exitCode(), 0) << dropData.output;
    // Both labels, parvis-cert and parvis-secret, start with "parvis-", so one search covers them.
    // The login is needed for the result to mean anything, since a private object left behind
    // would not be listed without it.
    velkatest::ClientOutcome left = tool("--login --pin 1234 -O");
    EXPECT_EQ(left.exitCode(), 0) << left.output;
    EXPECT_EQ(left.output.find("parvis-"), std::string::npos) << left.output;
    // This lock lasts to the end of the test, which is fine because no further tool call follows.
    std::lock_guard<std::recursive_mutex> lock(card.getMutex());
    EXPECT_TRUE(allZero(card.getFileContent(kVelka, 0x8002)));
    EXPECT_TRUE(allZero(card.getFileContent(kVelka, 0x8003)));
}

// The card is filled from two sides, by its description and through the provider, and that state
// is asserted before the initialisation. Without those assertions the later checks for emptiness
// could pass on a card that never held anything.
TEST_F(ParvisTokenClientTest, InitialisingATokenWithObjectsLeavesAnEmptyTokenOnTheDefaultPin)
{
    ParvisClassicCardDescription secured = ParvisClassicCardDescription::secureMessaging();
    secured.label = SECURED_LABEL;
    // Two containers with their key BSOs: the modulus 20xx and the exponent 21xx.
    CParvisClassicCardImage::Container first;
    first.name = "first";
    CParvisClassicCardImage::Container second;
    second.name = "second";
    // The containers sit at indexes 0 and 3 with a gap between them, so a clean-up that stops at
    // the first free index would miss the second one. The description must be complete before
    // insert makes the card from it.
    CParvisClassicCardImage(secured).container(0, first).container(3, second);
    // The low byte is the container index: 0x2100 and 0x2103 go with the two containers, while
    // 0x211D (index 29) belongs to neither. Initialisation has to remove that one too, so it
    // cannot rely on the container list alone.
    secured.bsos.insert({0x2100, 0x2103, 0x211D});
    CParvisClassicCard& card = insert(0, secured);
    writeFile("notes.txt", Bytes{'n', 'o', 't', 'e', 's'});
    velkatest::ClientOutcome data = tool("--login --pin 1234 --write-object " + at("notes.txt") +
                                         " --type data "
                                         "--label before-init");
    ASSERT_EQ(data.exitCode(), 0) << data.output;
    velkatest::ClientOutcome pair = tool("--login --pin 1234 --keypairgen --key-type rsa:1024 --id 41");
    ASSERT_EQ(pair.exitCode(), 0) << pair.output;
    {
        std::lock_guard<std::recursive_mutex> lock(card.getMutex());
        ASSERT_FALSE(allZero(card.getFileContent(kVelka, 0x8001)));
        ASSERT_FALSE(allZero(card.getFileContent(kVelka, 0x8002)));
        ASSERT_TRUE(card.hasBso(0x2103));
    }
    // Only the SO PIN is given. The user PIN is therefore not chosen by the caller, and the card
    // must leave 1234 for the default value checked below.
    velkatest::ClientOutcome init = tool("--init-token --label Fresh --so-pin 12345678");
    ASSERT_EQ(init.exitCode(), 0) << init.output;
    {
        std::lock_guard<std::recursive_mutex> lock(card.getMutex());
        EXPECT_TRUE(allZero(card.getFileContent(kVelka, 0x8001)));
        EXPECT_TRUE(allZero(card.getFileContent(kVelka, 0x8002)));
        EXPECT_TRUE(allZero(card.getFileContent(kVelka, 0x8003)));
        for (std::uint16_t bso : {0x2000, 0x2001, 0x2100, 0x2103, 0x211D})
            EXPECT_FALSE(card.hasBso(bso)) << std::hex << bso;
        EXPECT_EQ(card.getPinValue(CParvisClassicCard::USER_PIN), "8426");
    }
    // A second process finds the fresh token empty under the default PIN.
    velkatest::ClientOutcome listed = tool("--login --pin 8426 -O");
    EXPECT_EQ(listed.exitCode(), 0) << listed.output;
    EXPECT_EQ(listed.output.find("before-init"), std::string::npos) << listed.output;
    // pkcs11-tool writes "Object" with a capital in the headings of keys and certificates but
    // "Data object" for data. That is why the data object is searched for by its label above and
    // not by this word.
    EXPECT_EQ(listed.output.find("Object"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("Key"), std::string::npos) << listed.output;
    velkatest::ClientOutcome token = tool("-T");
    EXPECT_NE(token.output.find("Fresh"), std::string::npos) << token.output;
}

TEST_F(ParvisTokenClientTest, TripleDesOnTheCardEqualsOpenSslWithTheCardsExtraBlock)
{
    VELKA_REQUIRE_CLIENT(std::filesystem::exists("/usr/lib/python3/dist-packages/PyKCS11"),
                         "python3-pykcs11");
    insertSecured();
    // The 48 digits are 24 bytes, three different 8-byte keys. With equal neighbouring keys,
    // triple DES would collapse into single DES and a mix-up of the key parts could go unnoticed.
    const std::string key = "0123456789abcdeffedcba987654321089abcdef01234567";
    // The card chains from a zero vector; the provider refuses another.
    const std::string iv = "0000000000000000";
    // These are 24 bytes, exactly three DES blocks, so ECB can take them without padding.
    const std::string data = "00112233445566778899aabbccddeeff0102030405060708";
    velkatest::ClientOutcome run = python("des3_operations.py", "1234 " + key + " " + iv + " " + data);
    ASSERT_EQ(run.exitCode(), 0) << run.output;

    const Bytes keyBytes = smcard::fromHex(key.c_str());
    const Bytes plain = smcard::fromHex(data.c_str());
    EXPECT_EQ(resultLine(run.output, "ECB"), hex(smcard::desEcb(keyBytes, plain))) << run.output;
    // The card pads with 80 00 .. into one block more.
    const Bytes padded = smcard::cat({plain, smcard::fromHex("8000000000000000")});
    // The data already ends on a block boundary, yet the padding is added: 24 bytes become 32, and
    // the CBC result is one block longer than the ECB one.
    EXPECT_EQ(resultLine(run.output, "CBC"), hex(smcard::desCbc(keyBytes, padded, true))) << run.output;
    // The MAC is taken over the unpadded data, unlike the CBC result above. Of the 24 chained
    // bytes only 16 to 23 are kept; using the padded chain would give the block after them.
    const Bytes chained = smcard::desCbc(keyBytes, plain, true);
    const std::string lastBlock = hex(Bytes(chained.end() - 8, chained.end()));
    // CKM_DES3_MAC: the whole last block of the chain from a zero vector.
    EXPECT_EQ(resultLine(run.output, "MAC"), lastBlock) << run.output;
}

} // namespace
