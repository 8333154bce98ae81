// The Sorvan 2.2 module's cryptographic commands on the virtual card
// through the private pcscd and the engine's PC/SC reader: an RSA key
// imported component by component signs and deciphers as OpenSSL expects
// (by the module's commands and by the key objects), DES and 3DES results
// equal `openssl enc`, and the trace keeps key components and deciphered
// data out.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CHex.h"
#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CSorvan22CardModule.h"
#include "CSorvanRSAPrivateKey.h"
#include "CTextLogSink.h"
#include "CVpcdConnection.h"
#include "Reader/CPCSCReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PinHolder.h"
#include "cards/sorvan22/CSorvan22Card.h"

using pcsctest::Bytes;
using pcsctest::CHex;
using sorvan22card::CSorvan22Card;
namespace fs = std::filesystem;

namespace
{

// Files used when the module's commands are called directly. The card reports their contents under
// "5011/" plus the identifier.
const unsigned int kPrivateKeyFile = 0x4001;
const unsigned int kPublicKeyFile = 0x4101;

// Gives one key number as big-endian bytes, or an empty result when the key lacks it. Leading
// zeros are dropped, so a number that happens to start with a zero byte comes out shorter than its
// usual length.
Bytes component(EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        return Bytes();
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    // OpenSSL allocated the number because the pointer went in null, so it is released here, and
    // wiped too, as it may be a private component.
    BN_clear_free(number);
    return bytes;
}

CBuffer buffer(const Bytes& bytes)
{
    return CBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

// `openssl enc` over the data, hexadecimal key and IV, no padding.
Bytes opensslEnc(const std::string& cipher, const Bytes& key, const Bytes* iv, const Bytes& data,
                 bool decrypt)
{
    char name[] = "/tmp/velka-sv22-enc-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return Bytes();
    // mkstemp() serves just to reserve a unique name. The temporary stream then reopens it and is
    // destroyed at the end of its statement, which flushes the data before openssl reads the file.
    close(fd);
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    auto hex = [](const Bytes& bytes)
    {
        // CHex::toString() separates bytes with blanks, which would split the -K and -iv arguments
        // on the command line.
        std::string text = CHex::toString(bytes);
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    // With -nopad the data must be a multiple of 8 bytes. Single DES comes from the legacy
    // provider, and the default one has to be named as well, because asking for a provider
    // explicitly stops OpenSSL from loading it by itself.
    std::string command = "openssl enc -" + cipher + " -nopad -K " + hex(key) +
                          (iv != nullptr ? " -iv " + hex(*iv) : std::string()) + (decrypt ? " -d" : "") +
                          " -provider legacy -provider default -in " + name;
    Bytes out;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        // An int keeps a data byte FF apart from EOF. With a char the binary output could end
        // early.
        int c;
        while ((c = fgetc(pipe)) != EOF)
            out.push_back(static_cast<std::uint8_t>(c));
        // A failing openssl may already have written something, so partial output is dropped and
        // callers see an empty result, which cannot equal the card's.
        if (pclose(pipe) != 0)
            out.clear();
    }
    fs::remove(name);
    return out;
}

Bytes randomBytes(std::size_t n)
{
    Bytes bytes(n);
    RAND_bytes(bytes.data(), static_cast<int>(n));
    return bytes;
}

// Runs the module over a real PC/SC reader object against the virtual card, with everything logged
// into m_trace. The reader is counted by reference, the rest is owned by the fixture.
class Sorvan22SecurityPcscTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The sink is added before the reader exists, so the trace covers the whole exchange,
        // including the key imports that must not appear in it.
        CLogger::getInstance(__FILE__, __LINE__)->addLogger(new velkatest::CTextLogSink(m_trace));
        VelkaSettings.load(VELKA_TEST_DATA_DIR "/fixtures/trace");
        // Without a usable pcscd this ends SetUp() early, leaving m_reader null and the module
        // unset, a state that TearDown() has to cope with.
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        m_card = std::make_unique<CSorvan22Card>();
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_reader = new CPCSCReader();
        m_reader->setName(m_sandbox->getReaderName(0).c_str());
        ASSERT_EQ(m_reader->open(SCARD_SHARE_SHARED), 0u);
        ASSERT_EQ(m_reader->powerOn(), 0u);
        m_module = std::make_unique<CSorvan22CardModule>();
        // The test keeps its own reference from the construction with new and gives it back in
        // TearDown(), after the module is gone.
        m_module->setReader(m_reader);
        ASSERT_EQ(m_module->initialize(1), 0u);
    }
    // The order follows the dependencies: the module uses the reader, the reader talks to the
    // inserted card, and both may still log, so the logger is closed last.
    void TearDown() override
    {
        m_module.reset();
        if (m_reader != nullptr)
            m_reader->Release();
        m_inserted.reset();
        CLogger::close();
    }

    // DES PUT KEY into the current key file: 80 n key 03 KCV.
    unsigned int putDesKey(const Bytes& key, bool wrongCheck = false)
    {
        const Bytes zeros(8, 0);
        // The key length picks the openssl cipher: 8 bytes are single DES, 16 two-key and 24
        // three-key triple DES. ECB over one zero block needs no IV.
        const std::string cipher = key.size() == 8 ? "des-ecb" : key.size() == 16 ? "des-ede" : "des-ede3";
        const Bytes check = opensslEnc(cipher, key, nullptr, zeros, false);
        // A failed openssl run gives 1, not a card error. The call with the right check value
        // asserts 0, so such a failure cannot pass unnoticed.
        if (check.size() != 8)
            return 1;
        // For a 16-byte key the record is 80 10, the key, 03 and three check bytes, 22 in all. It
        // names no file, so the key file must have been created or selected just before.
        Bytes record{0x80, static_cast<std::uint8_t>(key.size())};
        record.insert(record.end(), key.begin(), key.end());
        record.push_back(0x03);
        record.insert(record.end(), check.begin(), check.begin() + 3);
        // Flipping one bit of the last check byte leaves the key and the lengths valid, so a
        // refusal can come only from the check value.
        if (wrongCheck)
            record.back() ^= 0x01;
        CAPDUCommand command(0x80, 0xD8, 0x00, 0x00, static_cast<unsigned int>(record.size()), record.data());
        CAPDUResponse data;
        CAPDUResponse status;
        const unsigned int result = m_reader->transmitAPDU(command, data, status, 0x80, false, true);
        // A transport error is returned as it is. Otherwise the card's status word decides,
        // translated by the module.
        return result != 0 ? result : m_module->analyseSW(status);
    }

    // The key through the key object, into key EF 3000 + index of DF 9002.
    std::unique_ptr<CSorvanRSAPrivateKey> importKey(EVP_PKEY* key, unsigned int bits, unsigned int index)
    {
        // Everything is set before createObject(), which writes the key to the card: usage flags,
        // the public pair, the five CRT numbers, the size in bits and the file index. A null
        // return means that the card or the module refused it.
        auto object = std::make_unique<CSorvanRSAPrivateKey>(m_module.get());
        object->setPrivate(1);
        object->setSign(1);
        object->setDecrypt(1);
        object->setModulus(buffer(component(key, OSSL_PKEY_PARAM_RSA_N)));
        object->setPublicExponent(buffer(component(key, OSSL_PKEY_PARAM_RSA_E)));
        object->setPrimeP(buffer(component(key, OSSL_PKEY_PARAM_RSA_FACTOR1)));
        object->setPrimeQ(buffer(component(key, OSSL_PKEY_PARAM_RSA_FACTOR2)));
        object->setExponentP(buffer(component(key, OSSL_PKEY_PARAM_RSA_EXPONENT1)));
        object->setExponentQ(buffer(component(key, OSSL_PKEY_PARAM_RSA_EXPONENT2)));
        object->setCoefficient(buffer(component(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)));
        object->setSize(bits);
        object->initializeEFID(index);
        if (object->createObject() != 0)
            return nullptr;
        return object;
    }

    // Outlives the reader, which traces while it goes.
    std::string m_trace;
    // Not owned here: the sandbox macro sets it, and TearDown() leaves it alone.
    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CSorvan22Card> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    CPCSCReader* m_reader = nullptr;
    std::unique_ptr<CSorvan22CardModule> m_module;
};

TEST_F(Sorvan22SecurityPcscTest, AKeyImportedByComponentsSignsAndDeciphers)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    ASSERT_TRUE(key);
    const Bytes p = component(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    const Bytes q = component(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    const Bytes dP = component(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
    const Bytes dQ = component(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
    const Bytes qInv = component(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    const Bytes n = component(key.get(), OSSL_PKEY_PARAM_RSA_N);
    const Bytes e = component(key.get(), OSSL_PKEY_PARAM_RSA_E);
    ASSERT_EQ(n.size(), 256u);

    const CString open = m_module->getFileACAlw();
    // The component updates below carry no file identifier and go to the file just created. All
    // five private parts therefore have to be written before the public file is created and takes
    // over.
    ASSERT_EQ(m_module->_createFile(6, kPrivateKeyFile, 2048, open), 0u);
    unsigned char number = 1;
    // The card numbers the parts 1 to 5 as p, q, qInv, dP, dQ. The coefficient comes third, not
    // last as in the usual CRT order, and a swap would still be written but give wrong signatures.
    for (const Bytes* part : {&p, &q, &qInv, &dP, &dQ})
        ASSERT_EQ(m_module->_updatePrivateKeyComponent(number++, buffer(*part)), 0u) << int(number);
    ASSERT_EQ(m_module->_createFile(5, kPublicKeyFile, 2048, open), 0u);
    ASSERT_EQ(m_module->_updatePublicKeyComponent(1, buffer(n)), 0u);
    ASSERT_EQ(m_module->_updatePublicKeyComponent(2, buffer(e)), 0u);
    // The public parts are read from the card object itself, past the module, so a mistake made
    // alike in writing and reading would not hide.
    EXPECT_EQ(m_card->getKeyComponent("5011/4101", 1), n);
    EXPECT_EQ(m_card->getKeyComponent("5011/4101", 2), e);

    // PKCS#1 type 1 over a SHA-256 DigestInfo, verified by OpenSSL.
    const Bytes hash = randomBytes(32);
    // The prefix is 19 bytes and the hash 32, so 51 bytes are sent. The outer length 31
    // hexadecimal is 49, counting what follows its own two bytes. The card adds the type 1 padding
    // up to 256.
    Bytes digestInfo = CHex::bytes("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
    digestInfo.insert(digestInfo.end(), hash.begin(), hash.end());
    ASSERT_EQ(m_module->_initsign(kPrivateKeyFile, SV22_SIGN_RSA_PKCS1), 0u);
    Bytes signature(256);
    unsigned char* out = signature.data();
    // Holds the room in the buffer on entry and the length written on return, so it is set again
    // before each later call.
    unsigned int length = 256;
    ASSERT_EQ(m_module->_sign(digestInfo.data(), static_cast<unsigned int>(digestInfo.size()), &out, &length),
              0u);
    ASSERT_EQ(length, 256u);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> verify(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                       EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(verify.get(), RSA_PKCS1_PADDING), 1);
    // With the digest named, OpenSSL puts the same prefix before the bare hash, which is why
    // verify gets 32 bytes and not the 51 that were signed.
    ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(verify.get(), EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_verify(verify.get(), signature.data(), length, hash.data(), hash.size()), 1);

    // A 256-byte block deciphers as 8 + 248 to OpenSSL's plaintext.
    const Bytes plain = randomBytes(32);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> encrypt(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_encrypt_init(encrypt.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(encrypt.get(), RSA_PKCS1_PADDING), 1);
    Bytes cipher(256);
    size_t cipherLength = cipher.size();
    ASSERT_EQ(EVP_PKEY_encrypt(encrypt.get(), cipher.data(), &cipherLength, plain.data(), plain.size()), 1);
    ASSERT_EQ(m_module->_initdecipher(kPrivateKeyFile, SV22_CIPHER_RSA_PKCS1, nullptr), 0u);
    Bytes deciphered(256);
    out = deciphered.data();
    length = 256;
    ASSERT_EQ(m_module->_rsadecipher(cipher.data(), 256, &out, &length), 0u);
    // The card strips the padding, so the returned length is 32 and the rest of the 256-byte
    // buffer has to go before the comparison.
    deciphered.resize(length);
    EXPECT_EQ(deciphered, plain);
    // Without padding the card answers the whole block, ending in the plaintext.
    ASSERT_EQ(m_module->_initdecipher(kPrivateKeyFile, SV22_CIPHER_RSA_RAW, nullptr), 0u);
    Bytes raw(256);
    out = raw.data();
    length = 256;
    ASSERT_EQ(m_module->_rsadecipher(cipher.data(), 256, &out, &length), 0u);
    EXPECT_EQ(length, 256u);
    // The raw block still begins with the type 2 padding, whose filler is random, so just its last
    // 32 bytes can be predicted.
    EXPECT_EQ(Bytes(raw.end() - 32, raw.end()), plain);

    // The trace: headers and lengths, never a component or the plaintext.
    EXPECT_NE(m_trace.find("10 2A 80 86"), std::string::npos) << m_trace;
    EXPECT_NE(m_trace.find("00 2A 80 86"), std::string::npos) << m_trace;
    EXPECT_NE(m_trace.find("90 D8 01 04"), std::string::npos) << m_trace;
    EXPECT_NE(m_trace.find("80 D8 05 04"), std::string::npos) << m_trace;
    // Twelve bytes in the trace's own spaced hexadecimal form are long enough to rule out a chance
    // match. Were the format different, the header searches above would fail too.
    for (const Bytes* secret : {&p, &q, &dP, &dQ, &qInv, &plain})
        EXPECT_EQ(m_trace.find(CHex::toString(Bytes(secret->begin(), secret->begin() + 12))),
                  std::string::npos)
            << m_trace;
}

TEST_F(Sorvan22SecurityPcscTest, DesResultsEqualOpenSsl)
{
    const Bytes iv = randomBytes(8);
    // Both sizes are multiples of the 8-byte block, as no padding is used, and exceed one 248-byte
    // part: 304 is 248 + 56 and 496 is twice 248.
    const Bytes data = randomBytes(304);
    const Bytes macData = randomBytes(496);
    const struct
    {
        std::size_t keyLength;
        const char* ecb;
        const char* cbc;
    } keys[] = {{8, "des-ecb", "des-cbc"}, {16, "des-ede", "des-ede-cbc"}, {24, "des-ede3", "des-ede3-cbc"}};
    // Each key length gets a file of its own, 7001 to 7003, so no result can come from the key of
    // an earlier round.
    unsigned int fid = 0x7001;
    for (const auto& one : keys)
    {
        SCOPED_TRACE(one.cbc);
        const Bytes key = randomBytes(one.keyLength);
        // The size is given in bits: 64, 128 or 192. The new file is also the one that putDesKey()
        // writes to.
        ASSERT_EQ(m_module->_createFile(3, fid, static_cast<unsigned int>(one.keyLength * 8),
                                        m_module->getFileACAlw()),
                  0u);
        // A wrong check value is refused; the right one stores the key.
        EXPECT_NE(putDesKey(key, true), 0u);
        ASSERT_EQ(putDesKey(key), 0u);
        char path[16];
        std::snprintf(path, sizeof(path), "5011/%04X", fid);
        // Comparing the stored key at the card separates a wrong import from a wrong cipher
        // operation further down.
        EXPECT_EQ(m_card->getKeyComponent(path, 1), key);

        Bytes out(data.size());
        ASSERT_EQ(m_module->_initencipher(fid, SV22_CIPHER_DES_ECB, nullptr), 0u);
        // 64 bytes are eight blocks in a single command. ECB has no chain, so the same first 64
        // bytes give openssl an independent reference.
        ASSERT_EQ(m_module->_encryptBlock(data.data(), out.data(), 64, 0, 0), 0u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 64),
                  opensslEnc(one.ecb, key, nullptr, Bytes(data.begin(), data.begin() + 64), false));

        // CBC over 248 + 56: the chain goes on across the parts.
        Bytes iv8 = iv;
        // The init calls take a writable pointer, so they get the copy, and the constant original
        // remains for openssl.
        ASSERT_EQ(m_module->_initencipher(fid, SV22_CIPHER_DES_CBC, iv8.data()), 0u);
        ASSERT_EQ(m_module->_encryptBlock(data.data(), out.data(), 304, 0, 0), 0u);
        EXPECT_EQ(out, opensslEnc(one.cbc, key, &iv, data, false));
        Bytes back(data.size());
        // The cipher state is set up again for each operation, starting from the same IV. Without
        // that the chain would continue from the previous last block.
        ASSERT_EQ(m_module->_initdecipher(fid, SV22_CIPHER_DES_CBC, iv8.data()), 0u);
        ASSERT_EQ(m_module->_decryptBlock(out.data(), back.data(), 304, 0, 0), 0u);
        EXPECT_EQ(back, data);
        // CBC in two calls, the first one chained.
        ASSERT_EQ(m_module->_initdecipher(fid, SV22_CIPHER_DES_CBC, iv8.data()), 0u);
        // The final 1 says that more data follows. The next call begins at offset 16 and brings
        // the other 288 bytes, and its first block needs the cipher block at offset 8 as chaining
        // value, not the IV.
        ASSERT_EQ(m_module->_decryptBlock(out.data(), back.data(), 16, 0, 1), 0u);
        ASSERT_EQ(m_module->_decryptBlock(out.data() + 16, back.data() + 16, 288, 0, 0), 0u);
        EXPECT_EQ(back, data);

        // The MAC: the last block of the CBC encryption from the IV.
        Bytes mac(8);
        ASSERT_EQ(m_module->_initmac(fid, SV22_MAC_DES_CBC, iv8.data()), 0u);
        ASSERT_EQ(m_module->_computeMacFinal(macData.data(), 496, mac.data()), 0u);
        // openssl returns the full CBC output of 496 bytes, of which the MAC is the last 8. The
        // input is two full 248-byte parts, so the chain has to survive the split here as well.
        const Bytes chain = opensslEnc(one.cbc, key, &iv, macData, false);
        ASSERT_EQ(chain.size(), 496u);
        EXPECT_EQ(mac, Bytes(chain.end() - 8, chain.end()));
        ++fid;
    }
}

TEST_F(Sorvan22SecurityPcscTest, KeyObjectsSignAndDecipherWith1024And2048Bits)
{
    PinHolder pin("1234");
    // The key objects work under the user's login, which has to be in place before the first
    // import.
    ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    unsigned int index = 1;
    for (unsigned int bits : {1024u, 2048u})
    {
        SCOPED_TRACE(bits);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(bits), EVP_PKEY_free);
        ASSERT_TRUE(key);
        // The index moves on with every key, so the 2048-bit key goes into file 3002 and does not
        // replace the 1024-bit one in 3001.
        std::unique_ptr<CSorvanRSAPrivateKey> imported = importKey(key.get(), bits, index++);
        ASSERT_TRUE(imported);
        CSorvanRSAPrivateKey& object = *imported;

        const Bytes data = randomBytes(48);
        for (unsigned int type :
             {static_cast<unsigned int>(CKM_RSA_PKCS), static_cast<unsigned int>(CKM_SHA256_RSA_PKCS)})
        {
            _MECHANISM_PARAM mechanism{type, 0, nullptr};
            ASSERT_EQ(object.signInit(mechanism), 0u);
            // Larger than either signature, so the length check below shows that the object
            // reports 128 or 256 itself and does not hand back the capacity.
            Bytes signature(512);
            unsigned int length = static_cast<unsigned int>(signature.size());
            ASSERT_EQ(object.signFinal(const_cast<unsigned char*>(data.data()),
                                       static_cast<unsigned int>(data.size()), signature.data(), &length, 0),
                      0u);
            ASSERT_EQ(length, bits / 8);
            std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> verify(
                EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
            ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
            ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(verify.get(), RSA_PKCS1_PADDING), 1);
            // CKM_RSA_PKCS signs the 48 bytes as they are, without a DigestInfo, so OpenSSL gets
            // no digest and compares the recovered bytes directly. CKM_SHA256_RSA_PKCS makes the
            // object hash first, so the verifier needs the 32-byte hash of the same data.
            Bytes signedBytes = data;
            if (type == CKM_SHA256_RSA_PKCS)
            {
                ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(verify.get(), EVP_sha256()), 1);
                signedBytes.resize(32);
                unsigned int hashLength = 0;
                EVP_Digest(data.data(), data.size(), signedBytes.data(), &hashLength, EVP_sha256(), nullptr);
            }
            EXPECT_EQ(EVP_PKEY_verify(verify.get(), signature.data(), length, signedBytes.data(),
                                      signedBytes.size()),
                      1)
                << type;
        }

        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> encrypt(
            EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_encrypt_init(encrypt.get()), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(encrypt.get(), RSA_PKCS1_PADDING), 1);
        // The RSA result is as long as the modulus. The 48 data bytes leave enough room for the 11
        // bytes of minimum padding, even in the 128-byte block.
        Bytes cipher(bits / 8);
        size_t cipherLength = cipher.size();
        ASSERT_EQ(EVP_PKEY_encrypt(encrypt.get(), cipher.data(), &cipherLength, data.data(), data.size()), 1);
        _MECHANISM_PARAM pkcs{CKM_RSA_PKCS, 0, nullptr};
        ASSERT_EQ(object.decryptInit(pkcs), 0u);
        Bytes plain(bits / 8);
        unsigned int length = static_cast<unsigned int>(plain.size());
        ASSERT_EQ(object.decryptFinal(cipher.data(), static_cast<unsigned int>(cipherLength), plain.data(),
                                      &length),
                  0u);
        // decryptFinal() reports how many bytes remain without padding. Cutting the buffer to that
        // length makes a wrong count fail along with wrong data.
        plain.resize(length);
        EXPECT_EQ(plain, data);
    }
}

TEST_F(Sorvan22SecurityPcscTest, ALostVerifiedStateGivesOneSilentVerifyAndOneRetry)
{
    PinHolder pin("1234");
    ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
    std::unique_ptr<CSorvanRSAPrivateKey> object = importKey(key.get(), 1024, 7);
    ASSERT_TRUE(object);
    // The card forgets the login while the module is not told, as if another application had reset
    // it. The key was imported before this, so the signature is the first operation to notice.
    m_card->dropVerifiedState();
    // The trace already holds the VERIFY of the login above. Counting starts at this position so
    // that it is left out.
    const std::size_t mark = m_trace.size();
    _MECHANISM_PARAM mechanism{CKM_RSA_PKCS, 0, nullptr};
    ASSERT_EQ(object->signInit(mechanism), 0u);
    const Bytes data = randomBytes(20);
    Bytes signature(128);
    unsigned int length = 128;
    ASSERT_EQ(object->signFinal(const_cast<unsigned char*>(data.data()), 20, signature.data(), &length, 0),
              0u);
    // Counts the places where a text occurs after the mark. The search resumes one character after
    // each hit, so it ends when none is left.
    auto count = [&](const std::string& what)
    {
        std::size_t n = 0;
        for (std::size_t at = m_trace.find(what, mark); at != std::string::npos;
             at = m_trace.find(what, at + 1))
            ++n;
        return n;
    };
    // One VERIFY restores the state with the PIN given earlier. More would mean repeated
    // presentations, which could use up tries if the PIN were wrong.
    EXPECT_EQ(count("00 20 00 81"), 1u) << m_trace.substr(mark);
    // The key is selected for signing twice, once for the refused attempt and once for the retry.
    // A third would mean that the module keeps trying.
    EXPECT_EQ(count("00 22 41 B6"), 2u) << m_trace.substr(mark);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> verify(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                       EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(verify.get(), RSA_PKCS1_PADDING), 1);
    // The signature of the retry has to be good as well: the 20 bytes are recovered without a
    // digest, as CKM_RSA_PKCS signed them.
    EXPECT_EQ(EVP_PKEY_verify(verify.get(), signature.data(), length, data.data(), data.size()), 1);
}

} // namespace
