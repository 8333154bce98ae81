// The PIV keys on the virtual PIV card through the private pcscd: reader ->
// module -> key object -> card. Signatures and shared secrets are checked
// with OpenSSL; imported keys sign afterwards.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CTestFolder.h"
#include "CVpcdConnection.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVECCPrivateKey.h"
#include "PIVLibrary/PIVRSAPrivateKey.h"
#include "Reader/CPCSCReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CVelkaSettings.h"
#include "cards/piv/CPivCard.h"
#include "objects/PivKeyMaterial.h"

using pcsctest::Bytes;
using pivcard::CPivCard;
using pivcard::PivCardDescription;
using pivcard::Rule;
namespace alg = pivcard::alg;

namespace
{

// Checks that key objects on the host side and the keys held by a simulated PIV card agree. The
// fixture builds card, connection, settings, reader and module in that order, and the tests then
// create key objects that point at the module. Raw commands for the PIN and the management key go
// out through sendTo, which hands back the data without the status word. A test verifies a result
// with the card's own EVP_PKEY or with the key it has just imported, and reads the card's command
// log where the number of commands matters. Import and deletion follow authenticateAdmin.
Bytes sendTo(IReader& reader, const Bytes& apdu, unsigned long& sw)
{
    // Short commands: header, Lc and data, then an optional Le.
    unsigned char* data = const_cast<unsigned char*>(apdu.data()) + 5;
    // The length byte is read at once, so a command must have at least five bytes.
    const unsigned int lc = apdu[4];
    // A byte beyond header and data is taken as Le: the ten-byte challenge request has Lc 4, and
    // 10 > 9, so its last 0x00 is Le. The 13-byte PIN command has Lc 8, and 13 equals 5 + 8, so it
    // goes without one.
    CAPDUCommand command = apdu.size() > 5u + lc
                               ? CAPDUCommand(apdu[0], apdu[1], apdu[2], apdu[3], lc, data, apdu.back())
                               : CAPDUCommand(apdu[0], apdu[1], apdu[2], apdu[3], lc, data);
    CAPDUResponse answer;
    CAPDUResponse status;
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(reader.transmitAPDU(command, answer, status, 0x00, false, false), 0u);
    sw = status.GetStatus();
    return Bytes(answer.GetLPBYTE(), answer.GetLPBYTE() + answer.GetLength());
}

// The PIN is presented on the card before each key use, as a PIN prompt
// would; the module's own check is the PIN part's.
class CPinPresentingModule : public PIVCardModule
{
public:
    // Stands in for the PIN prompt: any condition but "always" sends the PIN again, even if it was
    // accepted before. Each status word other than 0x9000 becomes the same security violation, so
    // the remaining tries are not reported.
    unsigned int checkAC(AccessCondition condition) override
    {
        if (condition == AccessCondition::always)
            return 0;
        unsigned long sw = 0;
        // Six digits filled up with two 0xFF bytes give the eight bytes that Lc announces.
        sendTo(*getReader(), {0x00, 0x20, 0x00, 0x80, 0x08, '1', '2', '3', '4', '5', '6', 0xFF, 0xFF}, sw);
        return sw == 0x9000 ? 0 : SCARD_W_SECURITY_VIOLATION;
    }
};

class PivKeysOnCardTest : public ::testing::Test
{
protected:
    // The order matters: the card is inserted before the reader is opened, and the settings are
    // loaded before the module is created.
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        PivCardDescription description;
        description.atr = PivCardDescription::makeAtr(0x00); // CIV: keys may be written
        // A second, shorter RSA key, which RsaSignaturesVerify needs for its length limit.
        description.keys.push_back({0x82, alg::RSA1024, Rule::Pin});
        // Kept after the card is built because authenticateAdmin takes the management key from it.
        m_description = description;
        m_card = std::make_unique<CPivCard>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();

        const std::string folder = velkatest::processFolder("piv-keys-on-card");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the settings are loaded. The file name is appended directly, so the folder must end with
        // a separator.
        std::ofstream(folder + "signer.pem") << m_card->getSignerPem();
        std::ofstream(folder + CVelkaSettings::kFileName)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration><SecureMessaging "
               "TrustStore=\""
            << folder << "signer.pem\"/></Configuration></Middleware>\n";
        VelkaSettings.load(folder.c_str());

        m_reader = new CPCSCReader();
        m_reader->setName(m_sandbox->getReaderName(0).c_str());
        ASSERT_EQ(m_reader->open(SCARD_SHARE_SHARED), 0u);
        ASSERT_EQ(m_reader->powerOn(), 0u);
        T_ATR atr;
        m_reader->getATR(atr);
        m_module = std::make_unique<CPinPresentingModule>();
        // The ATR and the reader are both handed over before instanciatePersoDesc runs.
        m_module->setAtr(CBuffer(atr.bAtr, static_cast<int>(atr.dwAtrLen)));
        m_module->setReader(m_reader);
        m_module->instanciatePersoDesc();
        // The import test writes keys, so a card that the module takes for write-protected stops
        // the setup here.
        ASSERT_EQ(m_module->isWriteProtected(), 0);
    }
    // Runs even when SetUp stopped early, hence the null checks. The module lets go of the reader
    // before the reader is released, and the connection goes before the card it was given.
    void TearDown() override
    {
        if (m_module)
            m_module->setReader(nullptr);
        m_module.reset();
        if (m_reader != nullptr)
            m_reader->Release();
        m_inserted.reset();
    }

    // The card management key (AES-128): the card's challenge, enciphered.
    void authenticateAdmin()
    {
        IReader& reader = *m_module->getReader();
        unsigned long sw = 0;
        const Bytes answer = sendTo(reader, {0x00, 0x87, 0x08, 0x9B, 0x04, 0x7C, 0x02, 0x81, 0x00, 0x00}, sw);
        ASSERT_EQ(sw, 0x9000u);
        // Four bytes of framing and sixteen of challenge; the challenge is therefore cut out from
        // offset 4.
        ASSERT_EQ(answer.size(), 20u);
        const Bytes challenge(answer.begin() + 4, answer.end());
        Bytes cryptogram(32);
        int n = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, m_description.managementKey.data(), nullptr);
        // Without padding, one block of 16 bytes in gives exactly 16 bytes out of the update call,
        // so no final call follows.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, cryptogram.data(), &n, challenge.data(), 16);
        EVP_CIPHER_CTX_free(ctx);
        // The lengths nest: 0x10 for the cryptogram, 0x12 with its two-byte header, 0x14 with the
        // outer one. The total of 25 bytes equals 5 + 20, so sendTo adds no Le.
        Bytes response{0x00, 0x87, 0x08, 0x9B, 0x14, 0x7C, 0x12, 0x82, 0x10};
        response.insert(response.end(), cryptogram.begin(), cryptogram.begin() + 16);
        sendTo(reader, response, sw);
        ASSERT_EQ(sw, 0x9000u);
    }

    // Reads the public key straight away, so the slot must already hold a key; size and algorithm
    // identifier can be asked for afterwards.
    std::unique_ptr<PIVRSAPrivateKey> rsaKey(unsigned char reference)
    {
        auto key = std::make_unique<PIVRSAPrivateKey>(m_module.get());
        pivtest::set(*key, CKA_ID, {reference});
        key->setEFID(reference);
        EXPECT_EQ(key->readPublicKey(), 0u);
        return key;
    }

    // Unlike rsaKey, this sends nothing to the card: the caller names the algorithm, and a test
    // that wants the public point calls readPublicKey itself.
    std::unique_ptr<PIVECCPrivateKey> ecKey(unsigned char reference, AlgoId identifier)
    {
        auto key = std::make_unique<PIVECCPrivateKey>(m_module.get());
        pivtest::set(*key, CKA_ID, {reference});
        key->setEFID(reference);
        key->setAlgoIdentifier(identifier);
        return key;
    }

    // Runs one whole signature, signInit and then signFinal. On failure of either the result is
    // empty and status holds the code, so callers check status before they verify.
    Bytes sign(CKey& key, unsigned long mechanism, const Bytes& data, unsigned int& status)
    {
        const _MECHANISM_PARAM m{static_cast<unsigned int>(mechanism), 0, nullptr};
        status = key.signInit(m);
        if (status != 0)
            return {};
        // Room for the longest signature used here, 256 bytes for RSA 2048. The length goes in as
        // the capacity and comes back as the real size, to which the buffer is then cut.
        Bytes signature(512);
        unsigned int length = static_cast<unsigned int>(signature.size());
        status = key.signFinal(const_cast<unsigned char*>(data.data()),
                               static_cast<unsigned int>(data.size()), signature.data(), &length, 0);
        signature.resize(status == 0 ? length : 0);
        return signature;
    }

    // Counts what the card has logged since the last clearReceived, so a test clears the log just
    // before the step it measures.
    unsigned countReceived(unsigned char ins)
    {
        unsigned n = 0;
        for (const auto& r : m_card->getReceived())
            n += r.ins == ins ? 1 : 0;
        return n;
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    PivCardDescription m_description;
    std::unique_ptr<CPivCard> m_card;
    // Declared after m_card, so that it is destroyed first even if TearDown didn't reset it.
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    // Not a smart pointer: TearDown gives it up through Release.
    CPCSCReader* m_reader = nullptr;
    std::unique_ptr<CPinPresentingModule> m_module;
};

Bytes sha256(const Bytes& data)
{
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

const Bytes MESSAGE{'P', 'I', 'V', ' ', 't', 'e', 's', 't'};

TEST_F(PivKeysOnCardTest, RsaSignaturesVerify)
{
    auto key = rsaKey(0x9A);
    EXPECT_EQ(key->getSize(), 2048u);
    EVP_PKEY* card = m_card->getKey(0x9A);
    unsigned int status = 0;
    // This mechanism signs the bytes as they are, so the check names no digest; the SHA-256 one
    // below hashes first and is checked with EVP_sha256.
    const Bytes raw = sign(*key, CKM_RSA_PKCS, MESSAGE, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(pivtest::verifyRsa(card, raw, MESSAGE));
    const Bytes hashed = sign(*key, CKM_SHA256_RSA_PKCS, MESSAGE, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(pivtest::verifyRsa(card, hashed, MESSAGE, EVP_sha256()));

    // 126 bytes for a 1024-bit key: refused before any command.
    auto small = rsaKey(0x82);
    EXPECT_EQ(small->getIdentifier(), 0x06u);
    m_card->clearReceived();
    // The modulus has 128 bytes and PKCS #1 v1.5 padding takes at least 11, which leaves 117 for
    // data.
    sign(*small, CKM_RSA_PKCS, Bytes(126, 0x01), status);
    EXPECT_EQ(status, static_cast<unsigned int>(CKR_DATA_INVALID));
    EXPECT_EQ(countReceived(0x87), 0u);
}

TEST_F(PivKeysOnCardTest, EcdsaSignaturesVerify)
{
    const struct
    {
        unsigned char reference;
        AlgoId identifier;
        // Length of one half of the signature: r and s together make 64 bytes for the first row
        // and 96 for the second.
        unsigned int bytes;
    } keys[] = {{0x9E, 0x11, 32}, {0x9D, 0x14, 48}};
    for (const auto& row : keys)
    {
        SCOPED_TRACE(row.reference);
        auto key = ecKey(row.reference, row.identifier);
        EVP_PKEY* card = m_card->getKey(row.reference);
        unsigned int status = 0;
        const Bytes digest = sha256(MESSAGE);
        const Bytes plain = sign(*key, CKM_ECDSA, digest, status);
        ASSERT_EQ(status, 0u);
        EXPECT_EQ(plain.size(), 2u * row.bytes);
        EXPECT_TRUE(pivtest::verifyEcdsa(card, plain, digest));
        // The message goes in unhashed here, yet the signature must verify against the same digest
        // as the one above.
        const Bytes hashed = sign(*key, CKM_ECDSA_SHA256, MESSAGE, status);
        ASSERT_EQ(status, 0u);
        EXPECT_TRUE(pivtest::verifyEcdsa(card, hashed, digest));
    }
    // The public point comes back from the card.
    auto key = ecKey(0x9E, 0x11);
    ASSERT_EQ(key->readPublicKey(), 0u);
    CBuffer point(0);
    key->getECPointRawEncoding(point);
    EXPECT_EQ(Bytes(point.GetLPBYTE(), point.GetLPBYTE() + point.GetLength()),
              pivtest::ecPoint(m_card->getKey(0x9E)));
}

TEST_F(PivKeysOnCardTest, EcdhThroughKeyManagementKey)
{
    auto key = ecKey(0x9D, 0x14);
    // The peer must be on the curve of the card's 9D key, or no secret can be derived.
    pivtest::Pkey peer = pivtest::ecKey("P-384");
    Bytes point = pivtest::ecPoint(peer.get());
    // The engine's derive brackets the key's in a reader transaction.
    Bytes secret(48);
    unsigned int length = 48;
    m_module->checkAC(0x02);
    ASSERT_EQ(m_module->deriveKey(key.get(), CKM_ECDH1_DERIVE, static_cast<unsigned int>(point.size()),
                                  point.data(), &length, secret.data()),
              0u);
    ASSERT_EQ(length, 48u);

    // The same agreement from the other side: the peer's private key with the card's public one
    // must give the same 48 bytes, 384 / 8.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(peer.get(), nullptr);
    Bytes expected(48);
    size_t n = expected.size();
    ASSERT_EQ(EVP_PKEY_derive_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx, m_card->getKey(0x9D)), 1);
    ASSERT_EQ(EVP_PKEY_derive(ctx, expected.data(), &n), 1);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(secret, expected);
}

TEST_F(PivKeysOnCardTest, ImportedKeysSignAndDelete)
{
    authenticateAdmin();
    // A fresh key, different from the one the card started with in 9A. The signature is later
    // verified with this key, which proves that the import replaced the old one.
    pivtest::Pkey rsa = pivtest::rsaKey(2048);
    PIVRSAPrivateKey rsaKeyObject(m_module.get());
    pivtest::set(rsaKeyObject, CKA_ID, {0x9A});
    pivtest::setRsaComponents(rsaKeyObject, rsa.get());
    rsaKeyObject.setEFID(0x9A);
    m_card->clearReceived();
    ASSERT_EQ(rsaKeyObject.createKey(), 0u);
    // Fixes the number of 0xDB commands for a 2048-bit import; splitting the components
    // differently in createKey changes it.
    EXPECT_EQ(countReceived(0xDB), 9u);
    unsigned int status = 0;
    const Bytes signature = sign(rsaKeyObject, CKM_SHA256_RSA_PKCS, MESSAGE, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(pivtest::verifyRsa(rsa.get(), signature, MESSAGE, EVP_sha256()));

    pivtest::Pkey ec = pivtest::ecKey("P-384");
    auto ecKeyObject = ecKey(0x9D, 0x14);
    pivtest::setEcComponents(*ecKeyObject, ec.get(), 48);
    // Repeated before this write and before the deletion, so neither relies on the administrator's
    // state outlasting the signature in between.
    authenticateAdmin();
    ASSERT_EQ(ecKeyObject->createKey(), 0u);
    const Bytes digest = sha256(MESSAGE);
    const Bytes ecSignature = sign(*ecKeyObject, CKM_ECDSA, digest, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(pivtest::verifyEcdsa(ec.get(), ecSignature, digest));

    authenticateAdmin();
    EXPECT_EQ(ecKeyObject->removeObject(), 0u);
    EXPECT_EQ(m_card->getKey(0x9D), nullptr);
    // The second removal finds no key and must still report success.
    EXPECT_EQ(ecKeyObject->removeObject(), 0u) << "an empty slot stays empty";
}

} // namespace
