// The virtual PIV card through the private pcscd, with raw commands.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "CPcscClient.h"
#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "TestHex.h"
#include "cards/opacity/OpacityCardCrypto.h"
#include "cards/piv/CPivCard.h"

using pcsctest::Bytes;
using pcsctest::CCardResponse;
using pivcard::CPivCard;
using pivcard::PivCardDescription;

namespace
{

Bytes hex(const std::string& text)
{
    return velkatest::fromHex(text);
}

// Each test first calls insert(), which builds a card, puts it in reader 0 and connects a client;
// the send helpers need that client. Commands then travel through pcscd, while m_card lets a test
// look at the same card object directly, for example to read a stored object or a key.
class PivCardTest : public ::testing::Test
{
protected:
    // Returns void because the ASSERT macros leave the function they stand in with a plain return.
    void insert(const PivCardDescription& description = PivCardDescription())
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        m_card = std::make_unique<CPivCard>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_client = std::make_unique<pcsctest::CPcscClient>();
        ASSERT_EQ(m_client->connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
    }
    // The client goes before the card is pulled, and the card object itself is destroyed later
    // with the fixture, so it outlives the connection that refers to it.
    void TearDown() override
    {
        m_client.reset();
        m_inserted.reset();
    }

    CCardResponse send(const Bytes& command) { return m_client->exchange(command); }
    CCardResponse send(const std::string& command) { return send(hex(command)); }
    CCardResponse selectPiv() { return send("00 A4 04 00 0B A0 00 00 03 08 00 00 10 00 01 00 00"); }
    // Returns the status word, not a success flag. The PIN is filled up with FF to the eight bytes
    // that the fixed length 08 announces: "123456" is sent as 31 32 33 34 35 36 FF FF.
    std::uint16_t verifyPin(const std::string& pin)
    {
        Bytes command = hex("00 20 00 80 08");
        Bytes value(pin.begin(), pin.end());
        value.resize(8, 0xFF);
        command = opacitycard::cat({command, value});
        return send(command).status;
    }
    // The card management key's challenge, enciphered with the default key.
    std::uint16_t authenticateAdmin()
    {
        // The empty tag 81 asks the card for a challenge. The answer is 20 bytes: 7C 12 81 10 and
        // then a 16-byte block.
        CCardResponse challenge = send("00 87 08 9B 04 7C 02 81 00 00");
        if (challenge.status != 0x9000 || challenge.data.size() != 20)
            return challenge.status;
        // Skips the four header bytes to leave the block that has to be enciphered.
        const Bytes block(challenge.data.begin() + 4, challenge.data.end());
        const Bytes response = opacitycard::aesBlock(PivCardDescription().managementKey, block);
        // The lengths nest: 0x10 for the cryptogram, 0x12 with its own tag and length, 0x14 with
        // the outer 7C header. The key comes from a default description, so a card given another
        // management key would refuse this.
        Bytes command = hex("00 87 08 9B 14 7C 12 82 10");
        command = opacitycard::cat({command, response});
        return send(command).status;
    }
    // Sends a template 7C holding an empty 82, which asks for the result, and the input under the
    // given tag: 81 for data to sign, 85 for the other side's point.
    CCardResponse generalAuthenticate(std::uint8_t algorithm, std::uint8_t reference, std::uint8_t inputTag,
                                      const Bytes& input)
    {
        const Bytes body =
            opacitycard::tlv(0x7C, opacitycard::cat({Bytes{0x82, 0x00}, opacitycard::tlv(inputTag, input)}));
        // Uses the extended form, a zero and a two-byte length, because an RSA block doesn't fit a
        // short command. A 256-byte input grows to 260 with its header, 262 with the empty 82 and
        // 266 with the 7C header, so the length bytes are 00 01 0A. The two zeros at the end ask
        // for an answer of up to 65536 bytes.
        Bytes command{0x00,
                      0x87,
                      algorithm,
                      reference,
                      0x00,
                      static_cast<std::uint8_t>(body.size() >> 8),
                      static_cast<std::uint8_t>(body.size())};
        command = opacitycard::cat({command, body});
        command.push_back(0x00);
        command.push_back(0x00);
        return send(command);
    }
    // The value of 7C { 82 ... }.
    static Bytes resultOf(const CCardResponse& r)
    {
        // Starts after the 7C tag. The bytes aren't checked against the end of the answer, so
        // callers assert status 9000 first.
        std::size_t pos = 1;
        auto length = [&]()
        {
            std::size_t n = r.data[pos++];
            // Above 0x80 the low seven bits count the length bytes that follow: 82 01 00 means two
            // more bytes and a length of 256. A smaller value, such as 0x20, is the length itself.
            if (n > 0x80)
            {
                const std::size_t bytes = n & 0x7F;
                n = 0;
                for (std::size_t i = 0; i < bytes; ++i)
                    n = (n << 8) | r.data[pos++];
            }
            return n;
        };
        // Called for its side effect: it moves pos past the outer length, whose value isn't
        // needed.
        length();
        ++pos; // 82
        const std::size_t n = length();
        return Bytes(r.data.begin() + static_cast<long>(pos), r.data.begin() + static_cast<long>(pos + n));
    }

    // A plain pointer that the fixture never deletes, unlike the members below it. Those are
    // declared in the order they are built, so even without TearDown the client would be destroyed
    // first and the card last.
    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CPivCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    std::unique_ptr<pcsctest::CPcscClient> m_client;
};

TEST_F(PivCardTest, SelectAnswersTheApplicationPropertyTemplate)
{
    PivCardDescription description;
    // The suite value comes back inside the AC entry as 80 01 2E. That entry is 8 bytes long,
    // which with 8 for the 4F entry and 9 for the 79 entry makes the outer length 0x19, or 25.
    description.aptSuite = 0x2E;
    insert(description);
    CCardResponse r = selectPiv();
    ASSERT_EQ(r.status, 0x9000);
    EXPECT_EQ(r.data,
              hex("61 19 4F 06 00 00 10 00 01 00 79 07 4F 05 A0 00 00 03 08 AC 06 80 01 2E 06 01 00"));
    // A right-truncated AID selects it too.
    EXPECT_EQ(send("00 A4 04 00 09 A0 00 00 03 08 00 00 10 00 00").status, 0x9000);
    // Differs from the PIV prefix in its fifth byte, so nothing matches and the card answers file
    // not found.
    EXPECT_EQ(send("00 A4 04 00 05 A0 00 00 03 09 00").status, 0x6A82);
}

TEST_F(PivCardTest, WithoutSuiteTheTemplateHasNoAc)
{
    PivCardDescription description;
    // Zero leaves the entry out altogether instead of sending an empty one, and the outer length
    // falls by its 8 bytes from 0x19 to 0x11.
    description.aptSuite = 0;
    insert(description);
    EXPECT_EQ(selectPiv().data, hex("61 11 4F 06 00 00 10 00 01 00 79 07 4F 05 A0 00 00 03 08"));
}

TEST_F(PivCardTest, CardManagerGivesTheCplc)
{
    PivCardDescription description;
    description.atr = PivCardDescription::makeAtr(0x0C);
    insert(description);
    Bytes atr;
    ASSERT_EQ(m_client->status(atr), SCARD_S_SUCCESS);
    ASSERT_GE(atr.size(), 16u);
    // The argument of makeAtr ends up in this byte; the size check before it keeps the index in
    // range.
    EXPECT_EQ(atr[15], 0x0C);
    ASSERT_EQ(send("00 A4 04 00 08 A0 00 00 00 03 00 00 00 00").status, 0x9000);
    // The expected length 2D is 45: the three header bytes 9F 7F 2A and 42 bytes of data.
    CCardResponse cplc = send("80 CA 9F 7F 2D");
    ASSERT_EQ(cplc.status, 0x9000);
    ASSERT_EQ(cplc.data.size(), 45u);
    EXPECT_EQ(Bytes(cplc.data.begin(), cplc.data.begin() + 3), hex("9F 7F 2A"));
    // PIV commands belong to the PIV application.
    EXPECT_EQ(send("00 CB 3F FF 04 5C 02 3F F0 00").status, 0x6D00);
}

TEST_F(PivCardTest, MakerObjectsAsTheModuleReadsThem)
{
    insert();
    // The PIV application is selected from power-up.
    EXPECT_EQ(send("00 CB 3F FF 04 5C 02 3F F0 00").data, hex("53 02 02 35"));
    // Tag 7E is one byte, so the tag list is 5C 01 and the command length 03, against 5C 02 and 04
    // for the two-byte tags around it.
    EXPECT_EQ(send("00 CB 3F FF 03 5C 01 7E 00").data,
              hex("7E 12 4F 0B A0 00 00 03 08 00 00 10 00 01 00 5F 2F 02 40 00"));
    EXPECT_EQ(send("00 CB 3F FF 04 5C 02 3F F2 00").data, hex("53 01 00"));
    EXPECT_EQ(send("00 CB 3F FF 04 5C 02 3F F3 00").data.size(), 28u);
    // Four keys, twelve bytes each: reference, algorithm, ..., key flag, conditions.
    CCardResponse keys = send("00 CB 3F FF 04 5C 02 3F F7 00");
    // Two bytes of tag and length, then 4 * 12 = 48 bytes of key entries.
    ASSERT_EQ(keys.data.size(), 2u + 48u);
    EXPECT_EQ(Bytes(keys.data.begin() + 2, keys.data.begin() + 14),
              hex("9A 07 00 00 00 00 00 01 02 06 12 16"));
    // Skips the 2 header bytes and three entries of 12 to reach the fourth key, then takes its
    // byte 8, the first of the conditions: index 46.
    EXPECT_EQ(keys.data[2 + 36 + 8], 0xFF); // 9E: always
    // The tries left at answer byte 10.
    CCardResponse tries = send("00 CB 3F FF 04 5C 02 7F 72 00");
    ASSERT_EQ(tries.status, 0x9000);
    // Uses at(), so a short answer throws and fails the test instead of reading past the end.
    EXPECT_EQ(tries.data.at(10), 3);
    // A fresh card has no certificate in this slot, so the object is not found rather than
    // refused.
    EXPECT_EQ(send("00 CB 3F FF 05 5C 03 5F C1 05 00").status, 0x6A82);
}

TEST_F(PivCardTest, PinCountersAndTheSecurityStateThatAResetClears)
{
    PivCardDescription description;
    // The object has to exist, or the reads below would answer not found and say nothing about the
    // PIN.
    description.objects[0x5FC108] = hex("53 03 BC 01 02");
    insert(description);
    selectPiv();
    EXPECT_EQ(send("00 CB 3F FF 05 5C 03 5F C1 08 00").status, 0x6982);
    // A VERIFY without data is a question: 63C3 means not verified with three tries left. It costs
    // no try, as the first wrong PIN afterwards leaves two.
    EXPECT_EQ(send("00 20 00 80 00").status, 0x63C3);
    EXPECT_EQ(verifyPin("000000"), 0x63C2);
    EXPECT_EQ(verifyPin("123456"), 0x9000);
    EXPECT_EQ(send("00 20 00 80 00").status, 0x9000);
    EXPECT_EQ(send("00 CB 3F FF 05 5C 03 5F C1 08 00").data, hex("53 03 BC 01 02"));

    // The reset drops the verified state but not the counter. The three tries reported below come
    // from the correct PIN, which had already refilled it after the wrong one.
    ASSERT_EQ(m_client->reconnect(SCARD_RESET_CARD), SCARD_S_SUCCESS);
    selectPiv();
    EXPECT_EQ(send("00 CB 3F FF 05 5C 03 5F C1 08 00").status, 0x6982);
    EXPECT_EQ(send("00 20 00 80 00").status, 0x63C3);

    // Three wrong PINs block it; the PUK resets it with a new value.
    verifyPin("1");
    verifyPin("2");
    // The third failure answers blocked at once, not 63C0, and from then on even the right PIN
    // gets the same answer.
    EXPECT_EQ(verifyPin("3"), 0x6983);
    EXPECT_EQ(verifyPin("123456"), 0x6983);
    // The 16 data bytes are the eight-byte PUK and then the new PIN filled with FF. A wrong PUK
    // counts down a counter of its own, from three to two.
    EXPECT_EQ(send("00 2C 00 80 10 30 30 30 30 30 30 30 30 36 35 34 33 32 31 FF FF").status, 0x63C2);
    EXPECT_EQ(send("00 2C 00 80 10 31 32 33 34 35 36 37 38 36 35 34 33 32 31 FF FF").status, 0x9000);
    // The correct PUK has put its own counter back to three as well.
    EXPECT_EQ(m_card->getTriesLeft(0x81), 3u);
    EXPECT_EQ(verifyPin("654321"), 0x9000);
    // A change needs the old value.
    EXPECT_EQ(send("00 24 00 80 10 31 31 31 31 31 31 FF FF 39 39 39 39 39 39 FF FF").status, 0x63C2);
    // The correct old value also refills the counter that the failed change lowered, which is why
    // the last query of this test reports three tries again.
    EXPECT_EQ(send("00 24 00 80 10 36 35 34 33 32 31 FF FF 39 39 39 39 39 39 FF FF").status, 0x9000);
    EXPECT_EQ(verifyPin("999999"), 0x9000);
    // P1 FF drops the verified state.
    EXPECT_EQ(send("00 20 FF 80").status, 0x9000);
    EXPECT_EQ(send("00 20 00 80 00").status, 0x63C3);
}

TEST_F(PivCardTest, PutDataNeedsTheManagementKeyAndTakesLongChainedObjects)
{
    insert();
    selectPiv();
    // Long enough to need extended length or chaining. The bytes depend on their position, so a
    // lost or swapped piece shows in the comparison.
    Bytes certificate(1500);
    for (std::size_t i = 0; i < certificate.size(); ++i)
        certificate[i] = static_cast<std::uint8_t>(i * 7);
    // The headers add up: 1500 bytes become 1504 inside tag 70 and 1508 inside tag 53. With the
    // five bytes of the tag list the body is 1513, or 05 E9 in the length field.
    const Bytes object = opacitycard::tlv(0x53, opacitycard::tlv(0x70, certificate));
    const Bytes body = opacitycard::cat({hex("5C 03 5F C1 05"), object});

    Bytes extended{0x00,
                   0xDB,
                   0x3F,
                   0xFF,
                   0x00,
                   static_cast<std::uint8_t>(body.size() >> 8),
                   static_cast<std::uint8_t>(body.size())};
    extended = opacitycard::cat({extended, body});
    // The very same command is sent before and after authentication, so the management key alone
    // makes the difference.
    EXPECT_EQ(send(extended).status, 0x6982);
    EXPECT_EQ(authenticateAdmin(), 0x9000);
    ASSERT_EQ(send(extended).status, 0x9000);
    EXPECT_EQ(m_card->getObject(0x5FC105), object);

    // The same object again in short pieces, chained.
    m_card->setObject(0x5FC105, Bytes());
    // 1513 bytes make five pieces of 255 and a last one of 238.
    for (std::size_t at = 0; at < body.size(); at += 255)
    {
        const std::size_t n = std::min<std::size_t>(255, body.size() - at);
        // Class 10 says that more pieces follow; the last one carries 00, which makes the card act
        // on the whole.
        Bytes piece{static_cast<std::uint8_t>(at + n < body.size() ? 0x10 : 0x00), 0xDB, 0x3F, 0xFF,
                    static_cast<std::uint8_t>(n)};
        piece = opacitycard::cat(
            {piece, Bytes(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n))});
        ASSERT_EQ(send(piece).status, 0x9000) << at;
    }
    CCardResponse read = send("00 CB 3F FF 00 00 05 5C 03 5F C1 05 00 00");
    ASSERT_EQ(read.status, 0x9000);
    EXPECT_EQ(read.data, object);

    // A wrong cryptogram leaves the card locked.
    ASSERT_EQ(m_client->reconnect(SCARD_RESET_CARD), SCARD_S_SUCCESS);
    selectPiv();
    // Asks for a fresh challenge so that the next command is refused for its wrong cryptogram, not
    // for lack of a challenge.
    send("00 87 08 9B 04 7C 02 81 00 00");
    EXPECT_EQ(send("00 87 08 9B 14 7C 12 82 10 00000000000000000000000000000000").status, 0x6982);
    // The earlier authentication ended with the reset, and the failed one gave nothing back.
    EXPECT_EQ(send(extended).status, 0x6982);
}

TEST_F(PivCardTest, RsaRawSignatureNeedsThePin)
{
    insert();
    selectPiv();
    // Laid out like a padded signature block. The leading zero byte matters: raw RSA needs an
    // input smaller than the modulus.
    Bytes block(256, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[255] = 0x42;
    EXPECT_EQ(generalAuthenticate(0x07, 0x9A, 0x81, block).status, 0x6982);
    ASSERT_EQ(verifyPin("123456"), 0x9000);
    CCardResponse r = generalAuthenticate(0x07, 0x9A, 0x81, block);
    ASSERT_EQ(r.status, 0x9000);
    const Bytes signature = resultOf(r);
    ASSERT_EQ(signature.size(), 256u);

    // The public key gives the block back.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_card->getKey(0x9A), nullptr);
    // Encrypting without padding is the bare public key operation, which undoes the raw signature
    // and must return the block, leading zero included.
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
    Bytes recovered(256);
    std::size_t n = recovered.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, recovered.data(), &n, signature.data(), signature.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(recovered, block);
    // The wrong algorithm or a short block.
    EXPECT_EQ(generalAuthenticate(0x06, 0x9A, 0x81, block).status, 0x6A86);
    // The block has to be as long as the modulus, 256 bytes for this key; the card doesn't pad a
    // short one.
    EXPECT_EQ(generalAuthenticate(0x07, 0x9A, 0x81, Bytes(100, 0x01)).status, 0x6A80);
}

TEST_F(PivCardTest, EcdsaWithPinAlwaysAndEcdh)
{
    insert();
    selectPiv();
    // 32 bytes, the size of a SHA-256 digest, for algorithm 11 on P-256. The card signs it as it
    // stands, so the check below passes the digest without hashing it.
    const Bytes digest(32, 0x5A);
    ASSERT_EQ(verifyPin("123456"), 0x9000);
    CCardResponse r = generalAuthenticate(0x11, 0x9C, 0x81, digest);
    ASSERT_EQ(r.status, 0x9000);
    const Bytes signature = resultOf(r);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_card->getKey(0x9C), nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    // The signature key wants the PIN before each use.
    EXPECT_EQ(generalAuthenticate(0x11, 0x9C, 0x81, digest).status, 0x6982);

    // Key agreement on the key-management key (P-384).
    opacitycard::Pkey host = opacitycard::generateKey("P-384");
    // Tag 85 in place of 81 turns the command into key agreement. The PIN isn't entered again: the
    // refusal on 9C doesn't keep 9D from working.
    CCardResponse shared = generalAuthenticate(0x14, 0x9D, 0x85, opacitycard::publicPoint(host.get()));
    ASSERT_EQ(shared.status, 0x9000);
    // Each side combines its own private key with the other's public one, so both must reach the
    // same secret.
    EXPECT_EQ(resultOf(shared), opacitycard::ecdh(host.get(), m_card->getKey(0x9D)));
    // Card authentication needs nothing, even after a reset.
    ASSERT_EQ(m_client->reconnect(SCARD_RESET_CARD), SCARD_S_SUCCESS);
    selectPiv();
    EXPECT_EQ(generalAuthenticate(0x11, 0x9E, 0x81, digest).status, 0x9000);
}

TEST_F(PivCardTest, GenerateNeedsTheManagementKeyAndReplacesTheKey)
{
    insert();
    selectPiv();
    EXPECT_EQ(send("00 47 00 9A 05 AC 03 80 01 06 00").status, 0x6982);
    ASSERT_EQ(authenticateAdmin(), 0x9000);
    // The added 81 03 01 00 01 names the public exponent 65537, which lengthens the template from
    // 3 to 8 bytes and the data from 5 to 10.
    CCardResponse generated = send("00 47 00 9A 0A AC 08 80 01 06 81 03 01 00 01 00");
    ASSERT_EQ(generated.status, 0x9000);
    EXPECT_EQ(Bytes(generated.data.begin(), generated.data.begin() + 2), hex("7F 49"));
    // The slot held a 2048-bit key under algorithm 07; it now answers to algorithm 06 with a
    // 128-byte block.
    EXPECT_EQ(EVP_PKEY_get_bits(m_card->getKey(0x9A)), 1024);
    // P1 81 reads the public key in place.
    EXPECT_EQ(send("00 47 81 9A 00").data, generated.data);
    ASSERT_EQ(verifyPin("123456"), 0x9000);
    Bytes block(128, 0x11);
    block[0] = 0x00;
    EXPECT_EQ(generalAuthenticate(0x06, 0x9A, 0x81, block).status, 0x9000);
    // Slot 83 has no key, so there is no public key to read.
    EXPECT_EQ(send("00 47 81 83 00").status, 0x6A88);
}

TEST_F(PivCardTest, CertificatesCertifyTheSlotsKeyWithTheKeyUsageAsked)
{
    PivCardDescription description;
    description.keys = {{0x9A, pivcard::alg::RSA2048, pivcard::Rule::Pin},
                        {0x9D, pivcard::alg::ECC256, pivcard::Rule::Pin}};
    // This card isn't put in a reader: certificates are made and read by direct calls.
    CPivCard card(description);
    const Bytes plain = card.addCertificates({0x9A}, {})[0x9A];
    CSelfSignedCertificate::Options options;
    options.commonName = "Signer";
    options.keyUsage = 2; // nonRepudiation
    const Bytes signing = card.addCertificate(0x9D, options, true);
    struct Case
    {
        std::uint8_t reference;
        std::uint32_t tag;
        // Refers to the certificates made above, which live until the end of the test.
        const Bytes& der;
        std::uint32_t usage;
        const char* holder;
    };
    // X509_get_key_usage returns UINT32_MAX for a certificate without that extension, which is
    // what empty options give. The default name carries the reference in decimal: 0x9A is 154.
    for (const Case& c : {Case{0x9A, 0x5FC105, plain, UINT32_MAX, "Velka PIV key 154"},
                          Case{0x9D, 0x5FC10B, signing, X509v3_KU_NON_REPUDIATION, "Signer"}})
    {
        SCOPED_TRACE(c.holder);
        // d2i_X509 moves the pointer it is given, so it gets a copy.
        const unsigned char* p = c.der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(c.der.size()));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(X509_get_key_usage(x), c.usage);
        EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(x), card.getKey(c.reference)), 1);
        // The certificate is self-signed, so it verifies with the key it certifies.
        EXPECT_EQ(X509_verify(x, card.getKey(c.reference)), 1);
        char cn[64] = "";
        X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
        EXPECT_STREQ(cn, c.holder);
        // The serial number is derived from the slot: 0x5000 + 0x9A is 0x509A.
        EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x)), 0x5000 + c.reference);
        X509_free(x);
        // 53 { 70 certificate, 71 CertInfo (1: gzip), FE }.
        const Bytes object = card.getObject(c.tag);
        // The second argument repeats the compression choice made above, where just 9D was added
        // with true.
        EXPECT_EQ(object, CPivCard::certificateObject(c.der, c.reference == 0x9D));
    }
    // The description lists keys for 9A and 9D alone, so there is nothing to certify in 9C.
    EXPECT_THROW(card.addCertificate(0x9C, options), std::runtime_error);
}

} // namespace
