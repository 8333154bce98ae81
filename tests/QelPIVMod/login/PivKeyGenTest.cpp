// Key pairs generated on the virtual PIV card and PIN unblocking, through
// the provider and through pkcs11-tool on the private pcscd. The card's own
// key (its side channel) checks what the provider reports and signs.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CTestFolder.h"
#include "CVpcdConnection.h"
#include "ProviderFixture.h"
#include "TestSignatures.h"
#include "cards/opacity/OpacityCardCrypto.h"
#include "cards/piv/CPivCard.h"
#include "client/CClientHost.h"

using pcsctest::Bytes;
using pivcard::CPivCard;
using pivcard::PivCardDescription;
using pivcard::Rule;
namespace fs = std::filesystem;

namespace
{

// Goes unchanged into CKA_EC_PARAMS, which PKCS#11 takes as DER, tag and length included.
const unsigned char kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// Two lower-case digits a byte, high half first: 0x0A gives "0a". The case matters where the text
// is searched for in the output of pkcs11-tool.
std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes)
    {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// The modulus as big-endian bytes without leading zeros, the form PKCS#11 uses for CKA_MODULUS. A
// null key, or one without an RSA modulus, gives an empty result.
Bytes rsaModulus(EVP_PKEY* key)
{
    // Must start as null: OpenSSL then allocates the number, and this function frees it.
    BIGNUM* n = nullptr;
    if (key == nullptr || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1)
        return {};
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

// Takes the message itself and hashes it with SHA-256, so callers must not pass a digest. An ECDSA
// signature has to be in DER form. Comparing with 1 makes an OpenSSL error count as a failed
// check, since errors can be negative.
bool verifies(EVP_PKEY* key, const Bytes& data, const Bytes& signature)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// A test inserts a card first, then opens a session and logs in. What the provider reports is
// compared with the key taken straight from the card object through cardKey(), so a wrong answer
// from the provider cannot confirm itself.
class PivKeyGenTest : public ProviderFixture
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        ProviderFixture::SetUp();
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp was skipped or failed. Without a sandbox the
        // base SetUp did not run, so its TearDown must not run either.
        if (m_sandbox == nullptr)
            return;
        // The provider is torn down while the card is still in the reader; the card is removed
        // after that.
        ProviderFixture::TearDown();
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
    }
    // writable: the CIV applet, which generates keys after a PIN login;
    // otherwise the write-protected NPIVP applet. emptySlots: 9A and 9C hold
    // no key yet, so the token shows no container for them and they are the
    // first free ones; the profile shows every slot the card announces with
    // a key, certificate or not.
    void insert(bool writable, bool emptySlots = false)
    {
        // Without the writable flag the ATR and the generation rule keep the defaults of the
        // description.
        PivCardDescription description;
        if (writable)
        {
            description.atr = PivCardDescription::makeAtr(0x00);
            description.generateRule = Rule::Pin;
        }
        // Algorithm 0 marks a slot as holding no key. The other slots keep theirs, so the card has
        // room for exactly two more keys.
        if (emptySlots)
            for (pivcard::PivKeySlot& slot : description.keys)
                if (slot.reference == 0x9A || slot.reference == 0x9C)
                    slot.algorithm = 0;
        m_card = std::make_unique<CPivCard>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }
    // Token objects can be created only in a read/write session, hence CKF_RW_SESSION. A failed
    // C_Initialize is reported as CKR_GENERAL_ERROR whatever its own code was. The slot is always
    // 0, the sandbox's single reader.
    CK_RV openSession(CK_SESSION_HANDLE& session)
    {
        if (f->C_Initialize(nullptr) != CKR_OK)
            return CKR_GENERAL_ERROR;
        return f->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    }
    Bytes attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        // The usual two calls of PKCS#11: with a null pValue the provider gives the length, then
        // the second call fills a buffer of that size. An attribute that cannot be read comes back
        // empty, the same as one of zero length.
        CK_ATTRIBUTE a = {type, nullptr, 0};
        if (f->C_GetAttributeValue(session, object, &a, 1) != CKR_OK ||
            a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
            return {};
        Bytes value(a.ulValueLen);
        a.pValue = value.data();
        if (f->C_GetAttributeValue(session, object, &a, 1) != CKR_OK)
            return {};
        return value;
    }
    // Gives the caller a reference of its own, to be freed with EVP_PKEY_free, which Pkey does. A
    // key taken before a generation therefore stays valid after the card has replaced it, and the
    // two can be compared. Null means the slot holds no key.
    EVP_PKEY* cardKey(unsigned char reference)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        EVP_PKEY* key = m_card->getKey(reference);
        if (key != nullptr)
            EVP_PKEY_up_ref(key);
        return key;
    }
    unsigned triesLeft()
    {
        // The card's state is read under its mutex; 0x80 is the reference of the user PIN.
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->getTriesLeft(0x80);
    }
    // With an empty id the template has no CKA_ID and the module chooses the slot; with one, the
    // caller names the slot. The id is taken by value because CK_ATTRIBUTE needs a pointer to
    // writable memory.
    CK_RV generateRsa(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& publicKey, CK_OBJECT_HANDLE& privateKey,
                      Bytes id = {})
    {
        CK_BBOOL yes = CK_TRUE;
        CK_ULONG bits = 2048;
        CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
        CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        CK_KEY_TYPE type = CKK_RSA;
        CK_ATTRIBUTE publicTemplate[] = {{CKA_CLASS, &publicClass, sizeof(publicClass)},
                                         {CKA_KEY_TYPE, &type, sizeof(type)},
                                         {CKA_TOKEN, &yes, sizeof(yes)},
                                         {CKA_VERIFY, &yes, sizeof(yes)},
                                         {CKA_MODULUS_BITS, &bits, sizeof(bits)}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_CLASS, &privateClass, sizeof(privateClass)},
                                          {CKA_KEY_TYPE, &type, sizeof(type)},
                                          {CKA_TOKEN, &yes, sizeof(yes)},
                                          {CKA_PRIVATE, &yes, sizeof(yes)},
                                          {CKA_SIGN, &yes, sizeof(yes)}};
        CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        // The sixth entry is filled in either case, but the count passed below is 5 for an empty
        // id, so the provider does not see an empty CKA_ID.
        CK_ATTRIBUTE withId[6];
        std::copy(privateTemplate, privateTemplate + 5, withId);
        withId[5] = {CKA_ID, id.data(), id.size()};
        return f->C_GenerateKeyPair(session, &mechanism, publicTemplate, 5, withId, id.empty() ? 5 : 6,
                                    &publicKey, &privateKey);
    }
    // Has no id parameter, so the slot is the module's choice, as with an empty id in
    // generateRsa().
    CK_RV generateEc(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& publicKey, CK_OBJECT_HANDLE& privateKey)
    {
        CK_BBOOL yes = CK_TRUE;
        CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
        CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        CK_KEY_TYPE type = CKK_EC;
        CK_ATTRIBUTE publicTemplate[] = {{CKA_CLASS, &publicClass, sizeof(publicClass)},
                                         {CKA_KEY_TYPE, &type, sizeof(type)},
                                         {CKA_TOKEN, &yes, sizeof(yes)},
                                         {CKA_VERIFY, &yes, sizeof(yes)},
                                         {CKA_EC_PARAMS, const_cast<unsigned char*>(kP256), sizeof(kP256)}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_CLASS, &privateClass, sizeof(privateClass)},
                                          {CKA_KEY_TYPE, &type, sizeof(type)},
                                          {CKA_TOKEN, &yes, sizeof(yes)},
                                          {CKA_PRIVATE, &yes, sizeof(yes)},
                                          {CKA_SIGN, &yes, sizeof(yes)}};
        CK_MECHANISM mechanism = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        return f->C_GenerateKeyPair(session, &mechanism, publicTemplate, 5, privateTemplate, 5, &publicKey,
                                    &privateKey);
    }
    // Does not log in between C_SignInit and C_Sign, so it does not suit a key that wants the PIN
    // at every use; the test of key 9C makes those calls itself. Errors are recorded with
    // ADD_FAILURE and give an empty result, because ASSERT macros cannot be used in a function
    // that returns a value.
    Bytes sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type, const Bytes& input)
    {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        CK_RV rv = f->C_SignInit(session, &mechanism, key);
        if (rv != CKR_OK)
        {
            ADD_FAILURE() << "C_SignInit " << rv;
            return {};
        }
        // Large enough for the signatures here: 256 bytes for RSA 2048 and 64 for P-256.
        Bytes out(512);
        CK_ULONG length = out.size();
        rv = f->C_Sign(session, const_cast<unsigned char*>(input.data()), input.size(), out.data(), &length);
        if (rv != CKR_OK)
        {
            ADD_FAILURE() << "C_Sign " << rv;
            return {};
        }
        out.resize(length);
        return out;
    }
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                                       const Bytes& id)
    {
        CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                                 {CKA_ID, const_cast<unsigned char*>(id.data()), id.size()}};
        // At most eight handles are returned. If the search call fails, count stays 0 and the
        // result is empty.
        std::vector<CK_OBJECT_HANDLE> found(8);
        CK_ULONG count = 0;
        if (f->C_FindObjectsInit(session, wanted, 2) != CKR_OK)
            return {};
        f->C_FindObjects(session, found.data(), found.size(), &count);
        // An open search has to be closed, or the next C_FindObjectsInit in this session would be
        // refused as already active.
        f->C_FindObjectsFinal(session);
        found.resize(count);
        return found;
    }
    // pkcs11-tool on the provider of a host folder copy; its output and exit
    // code. clientLeaks: pkcs11-tool itself leaks what it writes out (the two
    // numbers of an RSA public key), which a sanitizer build must not count.
    int pkcs11Tool(const std::string& arguments, std::string& output, bool clientLeaks = false)
    {
        // Each call makes its own host, which lives until the outcome has been copied. A host that
        // is not ready gives -1 and leaves the output as it was.
        velkatest::CClientHost host(VELKA_LOGIN_HOST_DIR);
        if (!host.ready())
            return -1;
        const velkatest::ClientOutcome outcome = host.pkcs11Tool(arguments, clientLeaks);
        output = outcome.output;
        return outcome.exitCode();
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    // Declared before m_inserted, so it is destroyed after it: the connection was made with a
    // reference to this card.
    std::unique_ptr<CPivCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

struct PkeyFree
{
    // Drops one reference; the key itself goes when the card and the other holders have dropped
    // theirs.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The order of the two generations decides the slots: the RSA pair takes 9A, and this leaves 9C
// for the EC pair. Swapping them would make both cardKey() lookups return the wrong kind of key.
TEST_F(PivKeyGenTest, GeneratedKeysCarryTheCardsPublicPartAndSign)
{
    insert(true, true);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(openSession(session), CKR_OK);
    CK_UTF8CHAR pin[] = "123456";
    ASSERT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_OK);
    const Bytes data{'s', 'i', 'g', 'n', ' ', 'm', 'e'};

    CK_OBJECT_HANDLE rsaPublic = 0;
    CK_OBJECT_HANDLE rsaPrivate = 0;
    ASSERT_EQ(generateRsa(session, rsaPublic, rsaPrivate), CKR_OK);
    // The first free container: PIV authentication, key 9A.
    const Pkey rsa(cardKey(0x9A));
    ASSERT_NE(rsa, nullptr) << "a new key on the card";
    // Both halves of the pair must show the modulus of the key the card now holds, and the next
    // check ties them together by the same CKA_ID.
    EXPECT_EQ(attribute(session, rsaPublic, CKA_MODULUS), rsaModulus(rsa.get()));
    EXPECT_EQ(attribute(session, rsaPrivate, CKA_MODULUS), rsaModulus(rsa.get()));
    EXPECT_EQ(attribute(session, rsaPublic, CKA_ID), attribute(session, rsaPrivate, CKA_ID));
    const Bytes rsaSignature = sign(session, rsaPrivate, CKM_SHA256_RSA_PKCS, data);
    EXPECT_TRUE(verifies(rsa.get(), data, rsaSignature)) << rsaSignature.size() << " " << hex(rsaSignature);

    CK_OBJECT_HANDLE ecPublic = 0;
    CK_OBJECT_HANDLE ecPrivate = 0;
    ASSERT_EQ(generateEc(session, ecPublic, ecPrivate), CKR_OK);
    // 9A is taken now: digital signature, key 9C.
    const Pkey ec(cardKey(0x9C));
    ASSERT_NE(ec, nullptr);
    const Bytes point = opacitycard::publicPoint(ec.get());
    // CKA_EC_POINT is the point wrapped in a DER OCTET STRING: tag 0x04, then the length. An
    // uncompressed P-256 point has 65 bytes, so the value starts 04 41. One length byte is enough
    // up to 127 bytes.
    Bytes encoded{0x04, static_cast<unsigned char>(point.size())};
    encoded.insert(encoded.end(), point.begin(), point.end());
    EXPECT_EQ(attribute(session, ecPublic, CKA_EC_POINT), encoded);
    // CKM_ECDSA signs the hash it is given, so the hash is made here; verifies() below gets the
    // message and hashes it again.
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    // Digital signature asks for the PIN at every use.
    CK_MECHANISM ecdsa = {CKM_ECDSA, nullptr, 0};
    // The context-specific login belongs to an operation already started, so it has to stand
    // between C_SignInit and C_Sign.
    ASSERT_EQ(f->C_SignInit(session, &ecdsa, ecPrivate), CKR_OK);
    f->C_Login(session, CKU_CONTEXT_SPECIFIC, pin, 6);
    Bytes raw(128);
    CK_ULONG rawLength = raw.size();
    ASSERT_EQ(f->C_Sign(session, digest.data(), digest.size(), raw.data(), &rawLength), CKR_OK);
    raw.resize(rawLength);
    // PKCS#11 gives r and s side by side, 32 bytes each for P-256. OpenSSL wants them as a DER
    // sequence, hence the conversion before the check.
    ASSERT_EQ(raw.size(), 64u);
    EXPECT_TRUE(verifies(ec.get(), data, velkatest::derEcdsaSignature(raw)));
    f->C_CloseSession(session);
}

// Real clients over the provider; their suite carries the label "clients".
using PivKeyGenClientTest = PivKeyGenTest;

// A key made in a slot that held a key and its certificate replaces both:
// neither this process nor the next shows the old public key or the old
// certificate as the new key's.
TEST_F(PivKeyGenClientTest, AReplacedKeyLeavesNoStaleObjectsHereOrInANewProcess)
{
    // Built here and not with insert(), because this card also needs a write rule and a
    // certificate in 9A.
    PivCardDescription description;
    description.atr = PivCardDescription::makeAtr(0x00);
    description.generateRule = Rule::Pin;
    description.writeRule = Rule::Pin;
    m_card = std::make_unique<CPivCard>(description);
    m_card->addCertificates({0x9A}, {});
    m_inserted = m_sandbox->insertCard(0, *m_card);
    ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    // Keeps the old key alive for the comparison after the generation.
    const Pkey before(cardKey(0x9A));

    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(openSession(session), CKR_OK);
    CK_UTF8CHAR pin[] = "123456";
    ASSERT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_OK);
    // The CKA_ID of the container for key 9A.
    const Bytes id{0x01, 0x01};
    const std::vector<CK_OBJECT_HANDLE> certificates = find(session, CKO_CERTIFICATE, id);
    ASSERT_EQ(certificates.size(), 1u);
    {
        // A second certificate for a slot that holds one is refused, and says why.
        Bytes value = attribute(session, certificates[0], CKA_VALUE);
        // The value is the certificate just read from the token, so it is well formed and belongs
        // to the key in that slot. What is left to refuse is the slot being taken.
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE x509 = CKC_X_509;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE second[] = {{CKA_CLASS, &certificateClass, sizeof(certificateClass)},
                                 {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)},
                                 {CKA_TOKEN, &yes, sizeof(yes)},
                                 {CKA_ID, const_cast<unsigned char*>(id.data()), id.size()},
                                 {CKA_VALUE, value.data(), value.size()}};
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(f->C_CreateObject(session, second, 5, &handle), CKR_ATTRIBUTE_VALUE_INVALID);
    }
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    // The id is what aims the generation at an occupied slot; without it the module would look for
    // a free one.
    ASSERT_EQ(generateRsa(session, publicKey, privateKey, id), CKR_OK);
    const Pkey after(cardKey(0x9A));
    // EVP_PKEY_eq gives 1 for equal keys, and 0 or a negative value otherwise, so anything but 1
    // means a different key.
    ASSERT_NE(EVP_PKEY_eq(before.get(), after.get()), 1) << "a new key in 9A";
    const std::vector<CK_OBJECT_HANDLE> publicKeys = find(session, CKO_PUBLIC_KEY, id);
    ASSERT_EQ(publicKeys.size(), 1u);
    // The one public key found must be the new object itself, not an old one under the same id.
    EXPECT_EQ(publicKeys[0], publicKey);
    EXPECT_EQ(attribute(session, publicKey, CKA_MODULUS), rsaModulus(after.get()));
    EXPECT_EQ(find(session, CKO_PRIVATE_KEY, id).size(), 1u);
    EXPECT_TRUE(find(session, CKO_CERTIFICATE, id).empty()) << "the certificate was the old key's";
    f->C_CloseSession(session);
    // This process is done with the provider before pkcs11-tool starts. The tool has its own
    // process and cannot see the objects held here.
    f->C_Finalize(nullptr);

    const std::string file = velkatest::processFolder("piv-keygen") + "replaced.der";
    std::string output;
    ASSERT_EQ(pkcs11Tool("--login --pin 123456 -O", output, true), 0) << output;
    // Counts the objects listed with this id. A certificate left behind would add a third line, a
    // stale public key likewise.
    size_t ids = 0;
    for (size_t at = output.find("ID:         0101"); at != std::string::npos;
         at = output.find("ID:         0101", at + 1))
        ++ids;
    EXPECT_EQ(ids, 2u) << "one private and one public key: " << output;
    ASSERT_EQ(pkcs11Tool("--read-object --type pubkey --id 0101 -o '" + file + "'", output, true), 0)
        << output;
    FILE* in = fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    // pkcs11-tool writes the public key as a DER SubjectPublicKeyInfo, which this call parses. The
    // file is removed before the check, so a failed comparison leaves nothing behind.
    const Pkey read(d2i_PUBKEY_fp(in, nullptr));
    fclose(in);
    remove(file.c_str());
    EXPECT_EQ(EVP_PKEY_eq(read.get(), after.get()), 1) << output;
}

// NSS generates without CKA_ID: the key goes to a slot the card has.
TEST_F(PivKeyGenTest, GenerationWithoutAnIdTakesAFreeSlotOfTheCard)
{
    // 9A and 9C start empty. The first generation fills 9A, the second fills 9C, and the third
    // finds no free slot.
    insert(true, true);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(openSession(session), CKR_OK);
    CK_UTF8CHAR pin[] = "123456";
    ASSERT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_OK);
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    ASSERT_EQ(generateRsa(session, publicKey, privateKey), CKR_OK);
    const Pkey made(cardKey(0x9A));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(attribute(session, publicKey, CKA_MODULUS), rsaModulus(made.get()));
    EXPECT_EQ(attribute(session, privateKey, CKA_ID), (Bytes{0x01, 0x01}));
    ASSERT_EQ(generateRsa(session, publicKey, privateKey), CKR_OK) << "second";
    // Every slot of the card holds a key now; none the card lacks is tried.
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        // Forgets the commands of the first two generations, so that the loop below judges the
        // third one alone.
        m_card->clearReceived();
    }
    // A full card is reported as lack of device memory, a different code from the one for a slot
    // the card does not have.
    EXPECT_EQ(generateRsa(session, publicKey, privateKey), CKR_DEVICE_MEMORY);
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        // 0x47 is the PIV instruction that generates a key pair. Its absence shows that the module
        // refused without asking the card.
        for (const auto& command : m_card->getReceived())
            EXPECT_NE(command.ins, 0x47) << "a slot the card lacks was tried";
    }
    // A slot named by the caller that the card lacks: its 6A88 is the device's error.
    EXPECT_EQ(generateRsa(session, publicKey, privateKey, {0x82}), CKR_DEVICE_ERROR);
    f->C_CloseSession(session);
}

TEST_F(PivKeyGenTest, WriteProtectedCardRefusesGeneration)
{
    insert(false);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(openSession(session), CKR_OK);
    CK_UTF8CHAR pin[] = "123456";
    // The login succeeds, so the refusal below is not for want of a PIN.
    ASSERT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_OK);
    const Pkey before(cardKey(0x9A));
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    EXPECT_EQ(generateRsa(session, publicKey, privateKey), CKR_TOKEN_WRITE_PROTECTED);
    const Pkey after(cardKey(0x9A));
    // The error code alone would not show that the card was left alone; the unchanged modulus in
    // 9A does.
    EXPECT_EQ(rsaModulus(after.get()), rsaModulus(before.get()));
    f->C_CloseSession(session);
}

// The generating run shows the key objects: the RSA public key is read
// back in that run, the EC point is listed (a later run needs the profile's
// key listing). pkcs11-tool 0.23 reads a freed curve name when it writes
// out an EC public key, so the EC key is checked from the listing only.
TEST_F(PivKeyGenClientTest, Pkcs11ToolGeneratesKeyPairs)
{
    // All slots keep their keys here, so the commands name the slot by id, and a new key is
    // recognised by its difference from the one taken before.
    insert(true);
    const std::string file = velkatest::processFolder("piv-keygen") + "keygen.der";
    std::string output;
    const Pkey rsaBefore(cardKey(0x9A));
    // Generating and reading back are options of one command, so both happen in the same run of
    // the tool.
    ASSERT_EQ(pkcs11Tool("--login --pin 123456 --keypairgen --key-type rsa:2048 --id 0101 --label gen-rsa "
                         "--read-object --type pubkey --id 0101 -o '" +
                             file + "'",
                         output, true),
              0)
        << output;
    EXPECT_NE(output.find("RSA 2048 bits"), std::string::npos) << output;
    // Taken again from the card, because the reference held before still points to the old key.
    const Pkey rsa(cardKey(0x9A));
    EXPECT_NE(EVP_PKEY_eq(rsa.get(), rsaBefore.get()), 1) << "a new key on the card";
    FILE* in = fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    const Pkey read(d2i_PUBKEY_fp(in, nullptr));
    fclose(in);
    remove(file.c_str());
    ASSERT_NE(read, nullptr) << output;
    EXPECT_EQ(EVP_PKEY_eq(read.get(), rsa.get()), 1);

    const Pkey ecBefore(cardKey(0x9C));
    // Id 0100 is the container of key 9C. This command writes no key file, so clientLeaks stays
    // false.
    ASSERT_EQ(pkcs11Tool("--login --pin 123456 --keypairgen -m ECDSA-KEY-PAIR-GEN --key-type EC:prime256v1 "
                         "--id 0100 --label gen-ec",
                         output),
              0)
        << output;
    const Pkey ec(cardKey(0x9C));
    EXPECT_NE(EVP_PKEY_eq(ec.get(), ecBefore.get()), 1) << "a new key on the card";
    // The bare point is searched for, without the two DER header bytes, so it is found whether or
    // not the listing prints them first.
    EXPECT_NE(output.find(hex(opacitycard::publicPoint(ec.get()))), std::string::npos) << output;
}

TEST_F(PivKeyGenClientTest, Pkcs11ToolUnblocksThePin)
{
    insert(false);
    std::string output;
    // Each run fails one login and uses up one of the three tries. The exit codes are ignored
    // because failure is expected; the counter below shows that the PIN is blocked.
    for (int i = 0; i < 3; ++i)
        pkcs11Tool("--login --pin 111111 -O", output);
    ASSERT_EQ(triesLeft(), 0u);
    // The PUK logs the administrator in; setting the user PIN then unblocks it.
    EXPECT_EQ(pkcs11Tool("--login --login-type so --so-pin 12345678 --init-pin --new-pin 654321", output), 0)
        << output;
    // The counter shows the PIN is unblocked; the login after it shows that the new value was
    // stored as well.
    EXPECT_EQ(triesLeft(), 3u);
    EXPECT_EQ(pkcs11Tool("--login --pin 654321 -O", output), 0) << output;
}

} // namespace
