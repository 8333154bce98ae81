// The module's RSA and EC private keys on the virtual Sorvan V3 card through
// the private pcscd: generated and imported keys sign, decipher and agree
// secrets that OpenSSL checks.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <pcsclite.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CSorvanV3ECPrivateKey.h"
#include "CSorvanV3RSAPrivateKey.h"
#include "CTextLogSink.h"
#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CKeyContainer.h"
#include "Objects/CAttribute.h"
#include "Objects/CKeyPair.h"
#include "Objects/CRSAPublicKey.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "SorvanV3PcscFixture.h"
#include "TestHex.h"
#include "TestSignatures.h"
#include "Toolbox/CLogger.h"
#include "cards/sorvan/CSorvanV3CardImage.h"

namespace
{

using namespace sorvantest;
using sorvancard::CSorvanV3Card;
using velkatest::fromHex;
using velkatest::toHex;

// Owns an OpenSSL key. The deleter is a function pointer held in the object, so it has to be
// passed at construction, which own() does.
typedef std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> Key;

Key own(EVP_PKEY* key)
{
    return Key(key, EVP_PKEY_free);
}

CBuffer buffer(const Bytes& bytes)
{
    // The constructor takes a non-const pointer, hence the cast; the length is an int, which is
    // ample for key material.
    return CBuffer(const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

Bytes bytes(const CBuffer& value)
{
    // The bytes are read through a copy, so the caller's buffer can stay const.
    CBuffer copy(value);
    return Bytes(copy.GetLPBYTE(), copy.GetLPBYTE() + copy.GetLength());
}

Bytes bnParam(EVP_PKEY* key, const char* name)
{
    // Starting from null makes OpenSSL allocate the number, so it must be freed here. The output
    // is big-endian without leading zeros: a component whose top byte is zero comes out one byte
    // shorter.
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(key, name, &value);
    Bytes out(static_cast<size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, out.data());
    BN_free(value);
    return out;
}

Key rsaPublic(const Bytes& modulus, const Bytes& exponent)
{
    return own(velkatest::rsaPublicKey(modulus, exponent));
}

Key ecPublic(const char* curve, const Bytes& point)
{
    return own(velkatest::ecPublicKey(curve, point));
}

Bytes ecPoint(EVP_PKEY* key)
{
    size_t length = 0;
    // With no buffer the call only reports the length; the second call then fills a vector of that
    // size.
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length);
    Bytes point(length);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
    return point;
}

Bytes digest(const EVP_MD* md, const Bytes& data)
{
    // Room for the longest digest, cut afterwards to what the chosen hash gave, for example 32
    // bytes for SHA-256.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
    out.resize(length);
    return out;
}

// One EVP operation on the key with an optional context setup.
template <class Setup>
bool verify(EVP_PKEY* key, const EVP_MD* md, const Bytes& data, const Bytes& signature, Setup setup)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    // The setup has to run between the two calls, because the key context exists only after the
    // init. That context belongs to ctx and is not freed separately. A failure in any step gives
    // false.
    return EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) == 1 && setup(pctx) &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

bool verify(EVP_PKEY* key, const EVP_MD* md, const Bytes& data, const Bytes& signature)
{
    // Without a setup OpenSSL's defaults apply, which for an RSA key means PKCS#1 v1.5 padding.
    return verify(key, md, data, signature, [](EVP_PKEY_CTX*) { return true; });
}

// ECDSA over a hash as given.
bool verifyHash(EVP_PKEY* key, const Bytes& hash, const Bytes& signature)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    // No digest is involved here: the hash goes in as it is, and the signature must be DER
    // encoded, not r and s side by side.
    return EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
}

Bytes encrypt(EVP_PKEY* key, int padding, const Bytes& plain)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    size_t length = 0;
    EVP_PKEY_encrypt_init(ctx.get());
    // The padding can only be set on an initialised context, and it must be in place before the
    // length is asked for. The first encrypt call gives the space needed, the second the data and
    // its true length.
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding);
    EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plain.data(), plain.size());
    Bytes out(length);
    EVP_PKEY_encrypt(ctx.get(), out.data(), &length, plain.data(), plain.size());
    out.resize(length);
    return out;
}

// A raw public operation: the block a raw signature was made of.
Bytes recover(EVP_PKEY* key, const Bytes& signature)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    size_t length = 0;
    EVP_PKEY_verify_recover_init(ctx.get());
    // Without padding removal the result is the full modulus-sized block, leading zero included,
    // so it can be compared byte for byte with what was signed.
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING);
    EVP_PKEY_verify_recover(ctx.get(), nullptr, &length, signature.data(), signature.size());
    Bytes out(length);
    EVP_PKEY_verify_recover(ctx.get(), out.data(), &length, signature.data(), signature.size());
    out.resize(length);
    return out;
}

_MECHANISM_PARAM mechanism(unsigned int type, void* parameter = nullptr, unsigned int length = 0)
{
    // Only the pointer to the parameter is stored, so the caller's structure must live until the
    // operation is finished.
    return _MECHANISM_PARAM{type, length, static_cast<unsigned char*>(parameter)};
}

Bytes sign(CPrivateKey& key, const _MECHANISM_PARAM& how, const Bytes& data, unsigned int& status)
{
    // 512 bytes hold an RSA signature of up to 4096 bits. The length passed in is the room
    // available and comes back as the length used.
    Bytes signature(512);
    unsigned int length = static_cast<unsigned int>(signature.size());
    // The final step runs only if the init succeeded, so status tells of the first step that
    // failed. On failure the returned signature is empty.
    status = key.signInit(how);
    if (status == 0)
        status = key.signFinal(const_cast<unsigned char*>(data.data()),
                               static_cast<unsigned int>(data.size()), signature.data(), &length, 0);
    signature.resize(status == 0 ? length : 0);
    return signature;
}

Bytes decrypt(CPrivateKey& key, const _MECHANISM_PARAM& how, const Bytes& data, unsigned int& status)
{
    Bytes plain(512);
    unsigned int length = static_cast<unsigned int>(plain.size());
    // Works as sign() does: init, then final, and an empty result on failure. An empty plaintext
    // alone proves no refusal, so callers look at status too.
    status = key.decryptInit(how);
    if (status == 0)
        status = key.decryptFinal(const_cast<unsigned char*>(data.data()),
                                  static_cast<unsigned int>(data.size()), plain.data(), &length);
    plain.resize(status == 0 ? length : 0);
    return plain;
}

// The curves as DER object identifiers, tag 06 and length first: prime256v1 here, secp384r1 in the
// next constant. This is the form setAsn1Params is given.
const Bytes kP256 = fromHex("06082A8648CE3D030107");
const Bytes kP384 = fromHex("06052B81040022");

// A key whose signatures go under the signature PIN.
class CSignaturePinKey : public CSorvanV3ECPrivateKey
{
public:
    using CSorvanV3ECPrivateKey::CSorvanV3ECPrivateKey;
    // Naming a credential other than the user's is the only difference from the base class, so the
    // retry test can put any change in behaviour down to it.
    void getCredentialTypeForSign(const wchar_t*& credential) override { credential = L"signature"; }
};

// Helpers that bring keys onto the card and read back their public halves. Their ASSERT checks
// leave only the helper, so after a failure in one of them the calling test still goes on.
class SorvanV3KeyPcscTest : public SorvanV3PcscFixture
{
protected:
    void login()
    {
        PinHolder pin("1234");
        ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    }

    void generateRsa(CSorvanV3RSAPrivateKey& key, unsigned char reference, unsigned int bits)
    {
        // Size and reference are set before createKey, and generate comes last because it fills
        // the key that createKey set up.
        key.setSize(bits);
        key.setPrivate(1);
        key.initializeEFID(reference);
        ASSERT_EQ(key.createKey(), 0u);
        ASSERT_EQ(key.generate(), 0u);
    }

    void generateEc(CSorvanV3ECPrivateKey& key, const Bytes& curve, unsigned char reference)
    {
        // An EC key gets its curve in place of a size, and instantiateKey comes after that and
        // before the key is created on the card.
        key.setAsn1Params(buffer(curve));
        ASSERT_TRUE(key.instantiateKey());
        key.setPrivate(1);
        key.initializeEFID(reference);
        ASSERT_EQ(key.createKey(), 0u);
        ASSERT_EQ(key.generate(), 0u);
    }

    Key publicOf(CSorvanV3RSAPrivateKey& key)
    {
        // The modulus and exponent come from the module's key object, not from the card's store,
        // so a later verification also proves that generate() brought the right public half back.
        CBuffer modulus(0);
        CBuffer exponent(0);
        key.getModulus(modulus);
        key.getPublicExponent(exponent);
        return rsaPublic(bytes(modulus), bytes(exponent));
    }

    Bytes pointOf(CSorvanV3ECPrivateKey& key)
    {
        CBuffer point(0);
        // The raw form is 04 followed by X and Y, without the OCTET STRING header that the
        // CKA_EC_POINT attribute carries.
        key.getECPointRawEncoding(point);
        return bytes(point);
    }

    // VERIFY commands the secure channels carried so far.
    size_t verifications()
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        // The unwrapped commands are searched because secure messaging hides them on the wire.
        // Byte 1 is the instruction, and 0x20 is VERIFY. The count is a running total, so callers
        // compare it with an earlier one.
        return static_cast<size_t>(std::count_if(m_card->unwrapped().begin(), m_card->unwrapped().end(),
                                                 [](const Bytes& c)
                                                 { return c.size() > 1 && c[1] == 0x20; }));
    }
    // The card forgets the user PIN; the module keeps it cached.
    void forgetUserPin() { ASSERT_EQ(m_module->deauthenticate(L"user", 0), 0u); }
};

TEST_F(SorvanV3KeyPcscTest, AGeneratedRsaKeySignsAndDeciphers)
{
    start(smCard(), "transport");
    login();
    CSorvanV3RSAPrivateKey key(m_module.get());
    generateRsa(key, 0x01, 2048);
    Key openssl = publicOf(key);
    ASSERT_TRUE(openssl);
    EXPECT_EQ(EVP_PKEY_get_bits(openssl.get()), 2048);
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        // The imported key that is not marked private must show the same conditions, so the
        // CKA_PRIVATE setting does not alter what the card enforces.
        EXPECT_EQ(toHex(m_card->keyStore().accessConditions(0x01)), "008300830081008100810083");
    }

    const Bytes data = fromHex("48656C6C6F2C20536F7276616E");
    unsigned int status = 0;
    // This mechanism gets the message itself; the PSS case below gets the hash instead.
    Bytes signature = sign(key, mechanism(CKM_SHA256_RSA_PKCS), data, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(verify(openssl.get(), EVP_sha256(), data, signature));

    CK_RSA_PKCS_PSS_PARAMS pss = {CKM_SHA256, CKG_MGF1_SHA256, 32};
    // The hashed PSS form takes the hash at this level (the engine hashes).
    signature =
        sign(key, mechanism(CKM_SHA256_RSA_PKCS_PSS, &pss, sizeof(pss)), digest(EVP_sha256(), data), status);
    ASSERT_EQ(status, 0u);
    // The verifier has to be switched to PSS and to the same 32-byte salt, as its default padding
    // would reject the signature.
    EXPECT_TRUE(verify(openssl.get(), EVP_sha256(), data, signature,
                       [](EVP_PKEY_CTX* ctx)
                       {
                           return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                                  EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32) == 1;
                       }));

    // One block of the modulus length, 2048 bits, counting 00 01 02 up to FF. The first byte stays
    // zero so that the number is below the modulus, which a raw RSA operation requires.
    Bytes block(256, 0x00);
    for (size_t i = 1; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(i);
    signature = sign(key, mechanism(CKM_RSA_X_509), block, status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(recover(openssl.get(), signature), block);

    const Bytes secret = fromHex("00CF3BA3E3CC6CC2887CA4115725F521");
    EXPECT_EQ(
        decrypt(key, mechanism(CKM_RSA_PKCS), encrypt(openssl.get(), RSA_PKCS1_PADDING, secret), status),
        secret);
    EXPECT_EQ(status, 0u);
    // SHA-1 for both the hash and the mask, with no label, matches what OpenSSL uses by default;
    // encrypt() sets nothing but the padding.
    CK_RSA_PKCS_OAEP_PARAMS oaep = {CKM_SHA_1, CKG_MGF1_SHA1, 1, nullptr, 0};
    EXPECT_EQ(decrypt(key, mechanism(CKM_RSA_PKCS_OAEP, &oaep, sizeof(oaep)),
                      encrypt(openssl.get(), RSA_PKCS1_OAEP_PADDING, secret), status),
              secret);
    EXPECT_EQ(status, 0u);

    // A ciphertext shorter than the modulus never reaches the card.
    const Bytes shortCipher(255, 0x01);
    EXPECT_TRUE(decrypt(key, mechanism(CKM_RSA_PKCS), shortCipher, status).empty());
    EXPECT_EQ(status, static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
}

TEST_F(SorvanV3KeyPcscTest, TheProfileGeneratesAContainersRsaPairWithTheModulesKey)
{
    start(smCard(), "transport");
    login();
    // createContainer and createContainerKeyGen are called on the profile's own class, so the cast
    // also checks that the module uses this profile.
    auto* profile = dynamic_cast<CSorvanV3PersonalisationDesc*>(m_module->getPersoDesc());
    ASSERT_NE(profile, nullptr);
    std::unique_ptr<CKeyContainer> container(profile->createContainer(1, 2048));
    std::unique_ptr<CRSAPrivateKey> created(container->createRSAPrivateKey());
    // The container must hand out the module's own RSA key class; a plain CRSAPrivateKey would
    // fail here.
    auto* key = dynamic_cast<CSorvanV3RSAPrivateKey*>(created.get());
    ASSERT_NE(key, nullptr);
    CRSAPublicKey publicKey(m_module.get());
    // Both halves need the same size and slot, or the profile refuses the pair with NTE_BAD_LEN.
    for (CKey* half : {static_cast<CKey*>(key), static_cast<CKey*>(&publicKey)})
    {
        half->setSize(2048);
        half->initializeEFID(0x0D);
    }
    CKeyPair pair(m_module.get(), key, &publicKey);
    ASSERT_EQ(profile->createContainerKeyGen(container.get(), 0, &pair), 0u);

    CBuffer modulus(0);
    CBuffer exponent(0);
    // Nothing here set these values on the public key: generating the container's pair has to fill
    // them in.
    publicKey.getModulus(modulus);
    publicKey.getPublicExponent(exponent);
    Key openssl = rsaPublic(bytes(modulus), bytes(exponent));
    ASSERT_TRUE(openssl);
    CBuffer id(0);
    key->getID(id);
    // Neither half was given an ID, so this one was settled while the pair was generated.
    ASSERT_EQ(id.GetLength(), 20);
    {
        // The PrKDF names the key now.
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        pcsctest::CCardFile* prkdf = m_card->applicationFile(sorvancard::CSorvanV3CardImage::PRKDF);
        ASSERT_NE(prkdf, nullptr);
        // Comparing as hex text finds the ID wherever it stands in the directory file, without
        // parsing the entries.
        EXPECT_NE(toHex(prkdf->content).find(toHex(bytes(id))), std::string::npos);
    }
    // Its entry's rules name the user PIN whatever CKA_PRIVATE says.
    AccessControlRuleWrapperList rules{};
    ASSERT_TRUE(key->getAccessControlRules(rules));
    ASSERT_EQ(rules.count, 4);
    // The modes are compared in order and with their length, since the last one is two bytes long,
    // 0040, and must not be mistaken for the first, 40.
    const std::vector<std::string> modes = {"40", "10", "01", "0040"};
    for (unsigned int i = 0; i < 4; ++i)
    {
        const AccessControlRuleWrapper& rule = rules.rules[i];
        EXPECT_EQ(toHex(Bytes(rule.accessMode, rule.accessMode + rule.accessModeLength)), modes[i]) << i;
        EXPECT_EQ(rule.condition.kind, 2u) << i;
        EXPECT_EQ(rule.condition.authId, CSorvanV3Card::USER) << i;
    }
    const Bytes data = fromHex("436F6E7461696E6572");
    unsigned int status = 0;
    // Verifying against the public key object shows that both halves of the container belong to
    // one pair.
    const Bytes signature = sign(*key, mechanism(CKM_SHA256_RSA_PKCS), data, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(verify(openssl.get(), EVP_sha256(), data, signature));
}

TEST_F(SorvanV3KeyPcscTest, AnImportedRsaKeySignsAndAPublicKeyIsStillProtected)
{
    start(smCard(), "transport");
    // The bit count is passed through a variable argument list and read there as a size_t, so a
    // plain int would be wrong; hence the cast.
    Key pair = own(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    CSorvanV3RSAPrivateKey key(m_module.get());
    key.setModulus(buffer(bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_N)));
    key.setPublicExponent(buffer(bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_E)));
    // The private part is given as the two primes, their exponents and the coefficient; the
    // private exponent itself is never set.
    key.setPrimeP(buffer(bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_FACTOR1)));
    key.setPrimeQ(buffer(bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_FACTOR2)));
    key.setExponentP(buffer(bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1)));
    key.setExponentQ(buffer(bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2)));
    key.setCoefficient(buffer(bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1)));
    key.setSize(2048);
    // Shown without a login, used only after one.
    key.setPrivate(0);
    key.initializeEFID(0x03);
    // The import is done before any login and must still succeed.
    ASSERT_EQ(key.createObjectValue(), 0u);
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        EXPECT_EQ(toHex(m_card->keyStore().accessConditions(0x03)), "008300830081008100810083");
    }
    const Bytes data = fromHex("0102030405");
    unsigned int status = 0;
    // The signature is dropped, as only the status counts: with no login so far the card must
    // refuse, although the key is not marked private.
    sign(key, mechanism(CKM_SHA256_RSA_PKCS), data, status);
    EXPECT_EQ(status, static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    login();
    const Bytes signature = sign(key, mechanism(CKM_SHA256_RSA_PKCS), data, status);
    ASSERT_EQ(status, 0u);
    // The check uses the OpenSSL pair the key was imported from, so a component written wrongly
    // would show up here.
    EXPECT_TRUE(verify(pair.get(), EVP_sha256(), data, signature));
}

TEST_F(SorvanV3KeyPcscTest, EcdsaOnBothCurvesWithShortAndLongR)
{
    start(smCard(), "transport");
    login();
    struct Row
    {
        const Bytes& curve;
        const char* name;
        unsigned char reference;
        unsigned int type;
        const EVP_MD* md;
        // The number of bytes the card is told to use for r. On P-256 a full r has 32: 31 is one
        // whose leading zero was dropped, 33 one with a 00 in front, as DER adds when the top bit
        // is set.
        size_t rLength;
    };
    const Row rows[] = {
        {kP256, "prime256v1", 0x04, CKM_ECDSA_SHA256, EVP_sha256(), 0},
        {kP256, "prime256v1", 0x05, CKM_ECDSA_SHA256, EVP_sha256(), 31},
        {kP256, "prime256v1", 0x06, CKM_ECDSA_SHA256, EVP_sha256(), 33},
        {kP384, "secp384r1", 0x07, CKM_ECDSA_SHA384, EVP_sha384(), 0},
    };
    const Bytes data = fromHex("5369676E206D65");
    for (const Row& row : rows)
    {
        CSorvanV3ECPrivateKey key(m_module.get());
        generateEc(key, row.curve, row.reference);
        const Bytes point = pointOf(key);
        // Length of one coordinate, and also of r and of s: 32 bytes on P-256, 48 on P-384.
        const size_t field = row.curve == kP256 ? 32 : 48;
        ASSERT_EQ(point.size(), 2 * field + 1) << row.name;
        {
            CAttribute* attribute = key.getAttribute(CKA_EC_POINT);
            ASSERT_NE(attribute, nullptr);
            CBuffer value(0);
            attribute->asBuffer(value);
            // 04 is the OCTET STRING tag, then the length, then 04 for an uncompressed point: 0x41
            // is 65, or 2 * 32 + 1, and 0x61 is 97, or 2 * 48 + 1.
            EXPECT_EQ(toHex(bytes(value)).substr(0, 6), row.curve == kP256 ? "044104" : "046104") << row.name;
        }
        Key openssl = ecPublic(row.name, point);
        ASSERT_TRUE(openssl) << row.name;
        {
            std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
            // Set anew for each row, the zero rows included, so that a forced length does not
            // carry over to the next key.
            m_card->keyStore().setEcdsaRLength(row.rLength);
        }
        unsigned int status = 0;
        const Bytes signature = sign(key, mechanism(row.type), data, status);
        ASSERT_EQ(status, 0u) << row.name << " " << row.rLength;
        // The module must give r and s at full width whatever the card sent, so 64 or 96 bytes in
        // total.
        ASSERT_EQ(signature.size(), 2 * field) << row.name << " " << row.rLength;
        if (row.rLength == 31)
        {
            // An r of 31 bytes has to be filled up on the left; filling on the right, or not at
            // all, would change its value.
            EXPECT_EQ(signature[0], 0x00);
        }
        // OpenSSL expects a DER signature, so the r and s pair is converted first.
        EXPECT_TRUE(verify(openssl.get(), row.md, data, velkatest::derEcdsaSignature(signature)))
            << row.name << " " << row.rLength;

        // A longer hash than the key: its leftmost bytes are signed.
        const Bytes hash = digest(EVP_sha384(), data);
        const Bytes raw = sign(key, mechanism(CKM_ECDSA), hash, status);
        ASSERT_EQ(status, 0u);
        EXPECT_TRUE(verifyHash(openssl.get(), Bytes(hash.begin(), hash.begin() + field),
                               velkatest::derEcdsaSignature(raw)))
            << row.name;
    }
}

TEST_F(SorvanV3KeyPcscTest, EcdhGivesOpenSslsSecret)
{
    start(smCard(), "transport");
    login();
    CSorvanV3ECPrivateKey key(m_module.get());
    generateEc(key, kP256, 0x08);
    Key peer = own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Bytes peerPoint = ecPoint(peer.get());

    Bytes secret(64);
    // The length goes in as the room in the buffer and comes back as the size of the secret, so it
    // has to be set before each call.
    unsigned int length = static_cast<unsigned int>(secret.size());
    ASSERT_EQ(key.deriveKey(0, static_cast<unsigned int>(peerPoint.size()), peerPoint.data(), &length,
                            secret.data()),
              0u);
    secret.resize(length);

    // OpenSSL computes the secret from the other side, with the peer's private key and the card
    // key's point. Both sides reach the same value only if the module's point and its derivation
    // are right.
    Key mine = ecPublic("prime256v1", pointOf(key));
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, peer.get(), nullptr), EVP_PKEY_CTX_free);
    size_t expectedLength = 0;
    ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), mine.get()), 1);
    EVP_PKEY_derive(ctx.get(), nullptr, &expectedLength);
    Bytes expected(expectedLength);
    EVP_PKEY_derive(ctx.get(), expected.data(), &expectedLength);
    EXPECT_EQ(secret, expected);

    // Room for less than the secret: its length, nothing copied.
    Bytes small(8, 0x00);
    length = 8;
    EXPECT_EQ(key.deriveKey(0, static_cast<unsigned int>(peerPoint.size()), peerPoint.data(), &length,
                            small.data()),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    // 32 bytes is one P-256 coordinate, which tells the caller how much room a second call needs.
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(small, Bytes(8, 0x00));
}

TEST_F(SorvanV3KeyPcscTest, ARefusedOperationIsRetriedOnceAfterTheUserPinOnly)
{
    start(smCard(), "transport");
    login();
    // The three keys are generated while the login still holds, because the card is made to forget
    // the PIN after that.
    CSorvanV3ECPrivateKey user(m_module.get());
    generateEc(user, kP256, 0x09);
    CSignaturePinKey signature(m_module.get());
    generateEc(signature, kP256, 0x0A);
    CSorvanV3RSAPrivateKey rsa(m_module.get());
    generateRsa(rsa, 0x0B, 1024);
    Key openssl = publicOf(rsa);
    const Bytes data = fromHex("0A0B0C");
    unsigned int status = 0;

    forgetUserPin();
    size_t before = verifications();
    // The card refuses at first; the module then presents its cached PIN and repeats the command.
    // One more VERIFY and a status of 0 show that this happened exactly once.
    sign(user, mechanism(CKM_ECDSA_SHA256), data, status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(verifications(), before + 1);

    forgetUserPin();
    before = verifications();
    sign(signature, mechanism(CKM_ECDSA_SHA256), data, status);
    EXPECT_EQ(status, static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    // Another credential is named, so the cached user PIN must not be tried: the refusal goes
    // straight to the caller and no VERIFY is sent.
    EXPECT_EQ(verifications(), before);

    // Decipherment retries whatever the credential.
    before = verifications();
    const Bytes secret = fromHex("CAFE");
    EXPECT_EQ(
        decrypt(rsa, mechanism(CKM_RSA_PKCS), encrypt(openssl.get(), RSA_PKCS1_PADDING, secret), status),
        secret);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(verifications(), before + 1);
}

TEST_F(SorvanV3KeyPcscTest, TheTraceOfAnImportAndADeciphermentHoldsNoKeyMaterial)
{
    // The sink keeps writing to this string, so it belongs to the fixture and outlives the test
    // body.
    std::string& trace = m_trace;
    // Added before start(), so that the trace also covers the opening of the card.
    CLogger::getInstance(__FILE__, __LINE__)->addLogger(new velkatest::CTextLogSink(trace));
    start(smCard(), "trace");
    login();
    Key pair = own(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    CSorvanV3RSAPrivateKey key(m_module.get());
    // These two values are kept aside because the trace is searched for them at the end.
    const Bytes p = bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    const Bytes dP = bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
    key.setModulus(buffer(bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_N)));
    key.setPublicExponent(buffer(bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_E)));
    key.setPrimeP(buffer(p));
    key.setPrimeQ(buffer(bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_FACTOR2)));
    key.setExponentP(buffer(dP));
    key.setExponentQ(buffer(bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2)));
    key.setCoefficient(buffer(bnParam(pair.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1)));
    key.setSize(1024);
    key.setPrivate(1);
    key.initializeEFID(0x0C);
    ASSERT_EQ(key.createObjectValue(), 0u);
    const Bytes secret = fromHex("5EC2E75EC2E75EC2E75EC2E7");
    unsigned int status = 0;
    EXPECT_EQ(decrypt(key, mechanism(CKM_RSA_PKCS), encrypt(pair.get(), RSA_PKCS1_PADDING, secret), status),
              secret);

    // The two commands, the key import and the decipherment, must be in the trace first. Without
    // this check an empty trace would pass the search below.
    EXPECT_NE(trace.find("00 DB 3F FF"), std::string::npos) << trace;
    EXPECT_NE(trace.find("00 2A 80 86"), std::string::npos) << trace;
    // The first eight bytes of each key value are enough: they would show up even if the trace cut
    // the value short, and a chance match is practically impossible. spaced() writes them in the
    // trace's own form, with blanks between bytes.
    for (const Bytes& material : {Bytes(p.begin(), p.begin() + 8), Bytes(dP.begin(), dP.begin() + 8), secret})
        EXPECT_EQ(trace.find(spaced(material)), std::string::npos) << spaced(material);
}

} // namespace
