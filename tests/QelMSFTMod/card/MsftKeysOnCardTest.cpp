// Private keys and certificates of the minidriver module on the virtual
// minidriver card through the private pcscd: keys imported by the module
// sign, decipher and agree as OpenSSL expects, certificates are written and
// removed, and the trace of an import holds no key material.
#include <gtest/gtest.h>

#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "CTextLogSink.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "MSFTLibrary/MSFTCertificate.h"
#include "MSFTLibrary/MSFTECCPrivateKey.h"
#include "MSFTLibrary/MSFTRSAPrivateKey.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/PinHolder.h"
#include "card/MsftCardFixture.h"
#include "objects/PivKeyMaterial.h"

using minidrivercard::MinidriverCardDescription;
using pcsctest::Bytes;
using pivtest::Pkey;

namespace
{

// Imports keys and certificates through the module, uses them, and checks the results with OpenSSL
// or by looking into the virtual card. The first fixture binds the module to a card and leaves the
// login to the test; the derived one adds the container files, reads the file directory and logs
// in during SetUp. Keys get their reference, size or algorithm, and components before createKey
// sends them. Whatever a test inspects in the card directly is read under the card's mutex, which
// is released again before the next command.
_MECHANISM_PARAM mechanism(unsigned long type)
{
    _MECHANISM_PARAM m{};
    m.mechanism = type;
    return m;
}

Bytes sha256(const Bytes& data)
{
    Bytes digest(32);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

// The public operation without padding: what a raw signature recovers, or a
// block enciphered as it stands.
Bytes rawPublic(EVP_PKEY* key, const Bytes& input, bool recover)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
    size_t n = out.size();
    // Unpadded encryption needs an input exactly as long as the modulus and smaller than it in
    // value. The && chain stops at the first call that fails.
    const bool ok =
        recover ? EVP_PKEY_verify_recover_init(ctx) == 1 &&
                      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                      EVP_PKEY_verify_recover(ctx, out.data(), &n, input.data(), input.size()) == 1
                : EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                      EVP_PKEY_encrypt(ctx, out.data(), &n, input.data(), input.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    // A failure yields an empty result, which cannot equal the expected block.
    out.resize(ok ? n : 0);
    return out;
}

// This padding is random, so the ciphertext differs from call to call and only the deciphered text
// can be compared. It takes at least 11 bytes: a 1024-bit key has room for 117 bytes of message.
Bytes pkcs1Encrypt(EVP_PKEY* key, const Bytes& message)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
    // Goes in as the room in the buffer and comes back as the length written.
    size_t n = out.size();
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_encrypt(ctx, out.data(), &n, message.data(), message.size());
    EVP_PKEY_CTX_free(ctx);
    out.resize(n);
    return out;
}

// Formats four bytes the way the trace is searched, for example 0A FF 00 12. The caller must keep
// at + 4 within the size, as no bound is checked here.
std::string hexRun(const Bytes& bytes, size_t at)
{
    std::string text;
    char part[4];
    for (size_t i = at; i < at + 4; ++i)
    {
        std::snprintf(part, sizeof(part), "%.2X", bytes[i]);
        text += (i == at ? "" : " ") + std::string(part);
    }
    return text;
}

// Login is not part of SetUp, so that a test can also meet the card without a verified PIN.
class MsftKeysOnCardTest : public MsftCardFixture
{
protected:
    void SetUp() override { insertAndBind(MinidriverCardDescription()); }
    void login()
    {
        PinHolder pin("123456");
        ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 6, nullptr), 0u);
    }
    // The reference selects the key slot on the card. Everything is set before createKey, because
    // that call writes the key from the attributes the object then holds.
    void importRsa(MSFTRSAPrivateKey& key, EVP_PKEY* rsa, unsigned char reference, unsigned int bits)
    {
        key.setEFID(reference);
        key.setSize(bits);
        key.setAc(AccessCondition(1), AccessCondition(1));
        pivtest::setRsaComponents(key, rsa);
        ASSERT_EQ(key.createKey(), 0u) << bits;
    }
    void importEc(MSFTECCPrivateKey& key, EVP_PKEY* ec, unsigned char reference)
    {
        key.setEFID(reference);
        // An EC key is described by its PIV algorithm number, 0x11 for P-256, where the RSA import
        // sets a size in bits.
        key.setAlgoIdentifier(0x11);
        key.setAc(AccessCondition(1), AccessCondition(1));
        pivtest::setEcComponents(key, ec, 32);
        ASSERT_EQ(key.createKey(), 0u);
    }
    // Runs the init and the block step as one call; the status returned can come from either. If
    // the init fails, out keeps its former content, whereas a failed block step empties it.
    template <class Key> unsigned int sign(Key& key, unsigned long type, const Bytes& input, Bytes& out)
    {
        const unsigned int init = key._signBlockInit(mechanism(type));
        if (init != 0)
            return init;
        out.assign(512, 0);
        unsigned int length = 512;
        // The parameter is typed as a pointer to a pointer, but the bytes are written straight
        // into the buffer passed. Handing over the address of a pointer instead would overwrite
        // that pointer.
        const unsigned int status =
            key._signBlock(const_cast<unsigned char*>(input.data()), static_cast<unsigned int>(input.size()),
                           reinterpret_cast<unsigned char**>(out.data()), &length);
        out.resize(status == 0 ? length : 0);
        return status;
    }
    // In contrast to sign, a failed init is recorded as a test failure here, so the status
    // returned belongs to _decryptBlock alone and can be compared with an expected error.
    unsigned int decrypt(MSFTRSAPrivateKey& key, unsigned long type, const Bytes& cipher, Bytes& out)
    {
        EXPECT_EQ(key._decryptBlockInit(mechanism(type)), 0u);
        out.assign(512, 0);
        unsigned int length = 512;
        const unsigned int status = key._decryptBlock(const_cast<unsigned char*>(cipher.data()),
                                                      static_cast<unsigned int>(cipher.size()),
                                                      reinterpret_cast<unsigned char**>(out.data()), &length);
        out.resize(status == 0 ? length : 0);
        return status;
    }
    // Answers yes or no rather than handing out the key pointer, which would outlive the lock.
    bool cardHasKey(unsigned char reference)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->getKey(reference) != nullptr;
    }
};

TEST_F(MsftKeysOnCardTest, ImportedRsaKeysSignAndDecipher)
{
    login();
    // The 19 bytes in front of a SHA-256 digest: 30 31 announces 49 bytes, made up of the 17 that
    // follow here and the 32 of the digest.
    const Bytes digestInfoHead =
        velkatest::fromHex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
    for (unsigned int bits : {1024u, 2048u})
    {
        Pkey rsa = pivtest::rsaKey(bits);
        MSFTRSAPrivateKey key(m_module.get());
        // The card starts with keys in slots 01 to 03, so a key found in 05 or 06 can only be the
        // imported one.
        const unsigned char reference = bits == 1024 ? 0x05 : 0x06;
        importRsa(key, rsa.get(), reference, bits);
        ASSERT_TRUE(cardHasKey(reference));

        // SHA256-RSA-PKCS: the host's DigestInfo in a type-1 block.
        const Bytes message{'m', 's', 'f', 't'};
        Bytes digestInfo = digestInfoHead;
        const Bytes digest = sha256(message);
        digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
        Bytes signature;
        ASSERT_EQ(sign(key, CKM_RSA_PKCS, digestInfo, signature), 0u);
        EXPECT_TRUE(pivtest::verifyRsa(rsa.get(), signature, message, EVP_sha256())) << bits;
        // A 35-byte SHA-1 DigestInfo: OpenSSL recovers it from a type-1 block.
        const Bytes sha1Info = opacitycard::cat(
            {velkatest::fromHex("30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14"), Bytes(20, 0x4D)});
        ASSERT_EQ(sign(key, CKM_RSA_PKCS, sha1Info, signature), 0u);
        EXPECT_TRUE(pivtest::verifyRsa(rsa.get(), signature, sha1Info)) << bits;

        // RSA_X_509: the input with zeros in front, raw.
        const Bytes input(20, 0x6B);
        ASSERT_EQ(sign(key, CKM_RSA_X_509, input, signature), 0u);
        // For 1024 bits this is 128 - 20 = 108 zeros, followed by the 20 bytes of input.
        Bytes expected(bits / 8 - input.size(), 0x00);
        expected.insert(expected.end(), input.begin(), input.end());
        EXPECT_EQ(rawPublic(rsa.get(), signature, true), expected) << bits;

        // OpenSSL's PKCS#1 ciphertext; a broken padding; X.509's whole block.
        Bytes plain;
        ASSERT_EQ(decrypt(key, CKM_RSA_PKCS, pkcs1Encrypt(rsa.get(), message), plain), 0u);
        EXPECT_EQ(plain, message);
        // The block begins 00 01, the type used for signatures, where deciphering expects 00 02.
        // The leading zero also keeps its value below the modulus, which the raw encryption needs.
        Bytes block(bits / 8, 0x33);
        block[0] = 0x00;
        block[1] = 0x01;
        const Bytes broken = rawPublic(rsa.get(), block, false);
        // The same ciphertext is refused here and comes back whole under RSA_X_509 below, so the
        // refusal is about the padding and not about the key or the transport.
        EXPECT_EQ(decrypt(key, CKM_RSA_PKCS, broken, plain),
                  static_cast<unsigned int>(CKR_ENCRYPTED_DATA_INVALID));
        ASSERT_EQ(decrypt(key, CKM_RSA_X_509, broken, plain), 0u);
        EXPECT_EQ(plain, block);

        // The card's key list names the new slot with its algorithm.
        CBuffer list;
        ASSERT_EQ(m_module->readDataObject(0x3FF7, list), 0u);
        const Bytes records(list.GetLPBYTE(), list.GetLPBYTE() + list.GetLength());
        // The list has a two-byte prefix and then records of 12 bytes, each starting with the key
        // reference and the algorithm: 06 for RSA-1024, 07 for RSA-2048. An incomplete record at
        // the end is not looked at.
        bool listed = false;
        for (size_t at = 2; at + 12 <= records.size(); at += 12)
            listed = listed || (records[at] == reference && records[at + 1] == (bits == 1024 ? 0x06 : 0x07));
        EXPECT_TRUE(listed) << bits;

        // Removal has to clear the slot on the card and not just the object in the module.
        ASSERT_EQ(key.removeObject(), 0u);
        EXPECT_FALSE(cardHasKey(reference));
    }
}

TEST_F(MsftKeysOnCardTest, ImportedEcKeySignsAndAgrees)
{
    login();
    Pkey ec = pivtest::ecKey("P-256");
    MSFTECCPrivateKey key(m_module.get());
    importEc(key, ec.get(), 0x07);
    const Bytes digest = sha256(Bytes{1, 2, 3});
    Bytes signature;
    ASSERT_EQ(sign(key, CKM_ECDSA, digest, signature), 0u);
    // r and s stand end to end with 32 bytes each, not as a DER sequence.
    EXPECT_EQ(signature.size(), 64u);
    EXPECT_TRUE(pivtest::verifyEcdsa(ec.get(), signature, digest));

    Pkey peer = pivtest::ecKey("P-256");
    Bytes point = pivtest::ecPoint(peer.get());
    Bytes secret(64);
    // Goes in as the room in secret and comes back as the number of bytes agreed, to which the
    // buffer is then cut.
    unsigned int length = 64;
    ASSERT_EQ(key.deriveKey(0, static_cast<unsigned int>(point.size()), point.data(), &length, secret.data()),
              0u);
    secret.resize(length);
    // Computes the secret from the other side, with the peer's private key and the public half of
    // the imported key. Both sides of a Diffie-Hellman agreement reach the same value.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, peer.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_derive_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx, ec.get()), 1);
    Bytes expected(64);
    size_t n = expected.size();
    ASSERT_EQ(EVP_PKEY_derive(ctx, expected.data(), &n), 1);
    EVP_PKEY_CTX_free(ctx);
    expected.resize(n);
    EXPECT_EQ(secret, expected);
}

TEST_F(MsftKeysOnCardTest, ARefusingCardIsAskedOnceMore)
{
    // No PIN verified: the card answers 6982 to every use of the key.
    MSFTRSAPrivateKey key(m_module.get());
    // Slot 02 is a key the card holds from the start; nothing is imported in this test.
    key.setEFID(0x02);
    key.setSize(1024);
    key.setAc(AccessCondition::always, AccessCondition::always);
    unsigned int before = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        // The count is taken before the signature so that commands sent during SetUp drop out of
        // the difference. The surrounding block releases the mutex before the card has to answer.
        before = m_card->getCommandCount(0x87);
    }
    Bytes signature;
    EXPECT_EQ(sign(key, CKM_RSA_PKCS, Bytes(35, 0x01), signature),
              static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    // The first attempt and a single repeat make 2; a module that kept retrying would exceed it.
    EXPECT_EQ(m_card->getCommandCount(0x87) - before, 2u);
}

TEST_F(MsftKeysOnCardTest, TheTraceOfAnImportHoldsNoKeyMaterial)
{
    login();
    std::string trace;
    // The sink is attached after the login, so the trace begins with the import. It fills the
    // local string and therefore must be closed before that string goes away.
    CLogger::getInstance(__FILE__, __LINE__)->addLogger(new velkatest::CTextLogSink(trace));
    Pkey rsa = pivtest::rsaKey(1024);
    Pkey ec = pivtest::ecKey("P-256");
    {
        // Both keys are destroyed before the logger closes, so whatever their destructors log is
        // searched as well.
        MSFTRSAPrivateKey key(m_module.get());
        importRsa(key, rsa.get(), 0x05, 1024);
        MSFTECCPrivateKey ecKey(m_module.get());
        importEc(ecKey, ec.get(), 0x07);
        // A deciphered block and an agreed secret stay out too.
        Bytes plain;
        ASSERT_EQ(decrypt(key, CKM_RSA_PKCS, pkcs1Encrypt(rsa.get(), Bytes(40, 0xA7)), plain), 0u);
    }
    CLogger::close();
    // The commands are there, by header.
    EXPECT_NE(trace.find("00 DB 3F FF"), std::string::npos) << trace;
    // Only the secret parts are listed, as the modulus and the public exponent may appear in a
    // trace. The last entry must equal the plaintext deciphered above.
    const Bytes secrets[] = {
        pivtest::bignum(rsa.get(), OSSL_PKEY_PARAM_RSA_FACTOR1),
        pivtest::bignum(rsa.get(), OSSL_PKEY_PARAM_RSA_FACTOR2),
        pivtest::bignum(rsa.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1),
        pivtest::bignum(rsa.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2),
        pivtest::bignum(rsa.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1),
        pivtest::bignum(ec.get(), OSSL_PKEY_PARAM_PRIV_KEY, 32),
        Bytes(40, 0xA7),
    };
    // Each secret is searched in runs of four bytes, so even a part of it in the trace is found: a
    // 64-byte prime gives 16 searches.
    for (const Bytes& secret : secrets)
        for (size_t at = 0; at + 4 <= secret.size(); at += 4)
            EXPECT_EQ(trace.find(hexRun(secret, at)), std::string::npos) << hexRun(secret, at);
}

TEST_F(MsftKeysOnCardTest, CertificatesAreWrittenReadAndRemoved)
{
    login();
    Pkey rsa = pivtest::rsaKey(2048);
    const Bytes der = pivtest::selfSigned(rsa.get());
    // A signature key with CKA_ID 03: the certificate goes to FE0203.
    MSFTRSAPrivateKey* key = new MSFTRSAPrivateKey(m_module.get());
    const unsigned char id = 0x03;
    key->setID(CBuffer(const_cast<unsigned char*>(&id), 1));
    key->setDecrypt(0);
    // The key must be in the view before initializeEFID, since the certificate takes its place
    // from the key with the same ID.
    m_module->getMSFTPersoDesc()->getLogicalCardView()->addObject(key);
    MSFTCertificate certificate(m_module.get());
    certificate.setValue(CBuffer(const_cast<unsigned char*>(der.data()), static_cast<int>(der.size())));
    certificate.setID(CBuffer(const_cast<unsigned char*>(&id), 1));
    certificate.initializeEFID(0);
    ASSERT_EQ(certificate.updateValue(), 0u);
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        bool listed = false;
        for (const auto& container : m_card->getDataContainers())
            listed = listed || (container.tag == 0xFE0203 && container.size == der.size() + 15);
        EXPECT_TRUE(listed);
    }
    CBuffer object;
    // Reads into a second certificate object, so that the value compared below comes from the card
    // and not from the memory of the first.
    ASSERT_EQ(m_module->readDataObject(0xFE0203, object), 0u);
    MSFTCertificate read(m_module.get());
    ASSERT_EQ(read.setInfo(object), 0u);
    CBuffer value(0);
    read.getValue(value);
    EXPECT_EQ(Bytes(value.GetLPBYTE(), value.GetLPBYTE() + value.GetLength()), der);
    // 07 stands for RSA-2048 and must come from the certificate itself, as this object was given
    // no key.
    EXPECT_EQ(read.getKeyAlgoId(), 0x07u);

    ASSERT_EQ(certificate.removeObject(), 0u);
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    EXPECT_TRUE(m_card->getObject(0xFE0203).empty());
    // Removal takes away the data container as well as its content.
    EXPECT_TRUE(m_card->getDataContainers().empty());
}

} // namespace

namespace
{

// The same card with its container files.
class MsftKeyRecordsOnCardTest : public MsftKeysOnCardTest
{
protected:
    void SetUp() override
    {
        MinidriverCardDescription description;
        addContainerFiles(description);
        insertAndBind(description);
        // A fatal failure or a skip inside insertAndBind returns only from that helper, so SetUp
        // has to stop by itself before it uses a module that may not exist.
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_EQ(m_module->getMSFTPersoDesc()->readFileDirectory(), 0u);
        login();
    }
    // Records are numbered from 1: record 2 starts at 2 + 168 * 1 = 170. An index of 0 would wrap
    // around. One byte other than zero makes a record count as used, and a file too short to hold
    // it counts as unused.
    bool recordInUse(unsigned int index)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        const Bytes cmap = m_card->getFile(0x05);
        const size_t at = 2 + kCMapRecord * (index - 1);
        return cmap.size() >= at + kCMapRecord &&
               Bytes(cmap.begin() + static_cast<long>(at),
                     cmap.begin() + static_cast<long>(at + kCMapRecord)) != Bytes(kCMapRecord, 0x00);
    }
    // Reads the file from the card again on every call, so the map shows what was stored and not
    // what the profile remembered. EXPECT is used because ASSERT cannot leave a function that
    // returns a value.
    std::map<uint32_t, uint32_t> mkci()
    {
        MSFTPersonalisationDesc* profile = m_module->getMSFTPersoDesc();
        EXPECT_EQ(profile->readMkciFile(), 0u);
        return profile->getMkci().getMap();
    }
};

TEST_F(MsftKeyRecordsOnCardTest, ImportAndRemovalKeepTheContainerRecords)
{
    Pkey rsa = pivtest::rsaKey(1024);
    MSFTRSAPrivateKey key(m_module.get());
    importRsa(key, rsa.get(), 0x02, 1024);
    EXPECT_TRUE(recordInUse(2));
    // Key reference 02 owns record 2 of the cmapfile but index 1 in mkci, which counts from 0.
    EXPECT_EQ(mkci(), (std::map<uint32_t, uint32_t>{{1, key.getKeySpec()}}));

    ASSERT_EQ(key.removeObject(), 0u);
    EXPECT_FALSE(recordInUse(2));
    EXPECT_TRUE(mkci().empty());

    // An import the card refuses at its end marker records nothing.
    MSFTRSAPrivateKey broken(m_module.get());
    broken.setEFID(0x04);
    broken.setSize(1024);
    pivtest::setRsaComponents(broken, rsa.get());
    // An even public exponent shares the factor 2 with p - 1 and q - 1, so no RSA key can have it.
    pivtest::set(broken, CKA_PUBLIC_EXPONENT, Bytes{0x04});
    EXPECT_NE(broken.createKey(), 0u);
    EXPECT_FALSE(recordInUse(4));
}

TEST_F(MsftKeyRecordsOnCardTest, CertificatesAreListedInTheFileDirectory)
{
    Pkey rsa = pivtest::rsaKey(1024);
    const Bytes der = pivtest::selfSigned(rsa.get());
    MSFTPersonalisationDesc* profile = m_module->getMSFTPersoDesc();
    for (const bool signature : {true, false})
    {
        // Drops the key of the previous pass, so that the certificate can be matched only with the
        // one added now.
        profile->getLogicalCardView()->removeAllObject();
        const unsigned char id = signature ? 0x03 : 0x01;
        MSFTRSAPrivateKey* key = new MSFTRSAPrivateKey(m_module.get());
        key->setID(CBuffer(const_cast<unsigned char*>(&id), 1));
        // This setting makes the difference between the passes: 0 leads to a ksc file and a tag
        // FE02xx, 1 to a kxc file and a tag FE01xx.
        key->setDecrypt(signature ? 0 : 1);
        profile->getLogicalCardView()->addObject(key);
        MSFTCertificate certificate(m_module.get());
        certificate.setValue(CBuffer(const_cast<unsigned char*>(der.data()), static_cast<int>(der.size())));
        certificate.setID(CBuffer(const_cast<unsigned char*>(&id), 1));
        certificate.initializeEFID(0);
        ASSERT_EQ(certificate.updateValue(), 0u);
        unsigned char entry[4] = {0};
        // The entry is looked up by 0x30 plus the ID, 33 and then 31; its last two bytes encode
        // the path.
        ASSERT_TRUE(profile->fileEntry(static_cast<unsigned char>(0x30 + id), entry)) << signature;
        EXPECT_EQ(profile->decodePath(entry[2], entry[3]).asString(),
                  std::string(signature ? "mscp/ksc03" : "mscp/kxc01"));
        EXPECT_EQ(certificate.getEFID(), signature ? 0xFE0203u : 0xFE0101u);

        ASSERT_EQ(certificate.removeObject(), 0u);
        EXPECT_FALSE(profile->fileEntry(static_cast<unsigned char>(0x30 + id), entry)) << signature;
    }
}

} // namespace
