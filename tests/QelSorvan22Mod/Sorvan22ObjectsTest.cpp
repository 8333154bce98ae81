// The Sorvan 2.2 object classes on the module over the virtual card,
// without pcscd: data objects, certificates and RSA keys as value and
// attribute EFs in the object DFs, their card operations checked by OpenSSL.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "CHex.h"
#include "CSorvan22CardModule.h"
#include "CSorvanCardData.h"
#include "CSorvanCertificate.h"
#include "CSorvanDESKey.h"
#include "CSorvanObjectStorage.h"
#include "CSorvanRSAPrivateKey.h"
#include "CSorvanRSAPublicKey.h"
#include "Objects/CTemplate.h"
#include "Sorvan22TestReader.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "cards/sorvan22/CSorvan22Card.h"
#include "objects/CSelfSignedCertificate.h"

using pcsctest::Bytes;
using pcsctest::CHex;
using sorvan22card::CSorvan22Card;

namespace
{

CBuffer buffer(const Bytes& bytes)
{
    // The cast is there because CBuffer takes its length as an int.
    return CBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

Bytes bytesOf(const CBuffer& b)
{
    // A buffer of length 0 gives an empty vector, so empty values can be compared like others.
    return Bytes(b.GetLPBYTE(), b.GetLPBYTE() + b.GetLength());
}

// Reads one number of an OpenSSL key as big-endian bytes, and returns an empty vector when the key
// does not have it. The length comes from BN_num_bytes, so leading zero bytes are dropped: a CRT
// exponent may come out shorter than its prime.
Bytes component(EVP_PKEY* key, const char* name)
{
    // The null start makes OpenSSL allocate the number, which is then this function's to free.
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        return Bytes();
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    // The clearing form of the free is used because the number may be a prime or another private
    // part of the key.
    BN_clear_free(number);
    return bytes;
}

// A mechanism without parameter: length 0 and a null pointer. CBC needs an IV, so the DES tests
// build that structure themselves.
_MECHANISM_PARAM mechanism(unsigned int type)
{
    return _MECHANISM_PARAM{type, 0, nullptr};
}

CBuffer text(const char* value)
{
    // The length is taken by strlen, so the terminating zero is not part of the value.
    return CBuffer(reinterpret_cast<const unsigned char*>(value), static_cast<int>(std::strlen(value)));
}

// The module with a card cache of its own in front of _readFile.
class CCachedSorvanModule : public CSorvan22CardModule
{
public:
    // The map is keyed by the file identifier alone, without the DF, so equal identifiers in two
    // DFs would share one entry.
    short isFileinStorage(unsigned int id) override { return cache.count(id) != 0 ? 1 : 0; }
    short readFileinStorage(unsigned int id, unsigned char** out, unsigned int& length) override
    {
        const auto it = cache.find(id);
        // A missing entry and a caller's buffer that is too small both give 0, with the buffer and
        // its length left as they were.
        if (it == cache.end() || it->second.size() > length)
            return 0;
        std::memcpy(*out, it->second.data(), it->second.size());
        // On entry the length is the room in the caller's buffer; on return it is the size of the
        // cached file.
        length = static_cast<unsigned int>(it->second.size());
        return 1;
    }
    short writeFileinStorage(unsigned int id, unsigned char* data, unsigned int length) override
    {
        cache[id] = Bytes(data, data + length);
        return 1;
    }
    short deleteFileinStorage(unsigned int id) override { return cache.erase(id) != 0 ? 1 : 0; }
    void setModel(const char* model)
    {
        // The model field is filled with blanks first and gets no terminating zero. A shorter name
        // stays blank-padded, and a longer one is cut to the field by the min below.
        std::memset(m_tokenInfo.model, ' ', sizeof(m_tokenInfo.model));
        std::memcpy(m_tokenInfo.model, model, std::min(std::strlen(model), sizeof(m_tokenInfo.model)));
    }

    // Public so that a test can plant content that differs from the card and see which of the two
    // was read.
    std::map<unsigned int, Bytes> cache;
};

// Fixture of a module that talks through a test reader to a virtual card. The reader records the
// commands sent, so a test can check the object's result, the files left on the card and the APDUs
// it took to get there.
class Sorvan22ObjectsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_card = std::make_unique<CSorvan22Card>();
        m_reader = std::make_unique<CSorvan22TestReader>(*m_card);
        // The fixture owns the reader through its unique_ptr and takes a counted reference of its
        // own before the module receives the raw pointer.
        m_reader->AddRef();
        m_module = std::make_unique<CCachedSorvanModule>();
        m_module->setReader(m_reader.get());
        ASSERT_EQ(m_module->initialize(1), 0u);
        // The commands of the initialization are dropped, so that a test finds just its own in the
        // record.
        m_reader->sent.clear();
    }
    // The module goes first because it was given a raw pointer to the reader, which in turn was
    // built on the card.
    void TearDown() override { m_module.reset(); }

    Bytes onCard(const std::string& path)
    {
        // The card's state is read under the card's own mutex, and the content is copied out
        // before the lock is released.
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        const pcsctest::CCardFile* file = m_card->findFile(path);
        // A missing file gives DE AD instead of an empty vector, so it cannot be mistaken for a
        // file without content.
        return file != nullptr ? file->content : Bytes({0xDE, 0xAD});
    }
    bool exists(const std::string& path)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->findFile(path) != nullptr;
    }
    // An EF of an object DF put there directly, as an earlier object left it.
    void leave(unsigned int df, unsigned int fid, const Bytes& content)
    {
        // A failed ASSERT returns from this helper alone; the calling test goes on with the
        // failure recorded.
        ASSERT_EQ(CSorvanObjectStorage::enterDF(m_module.get(), df), 0u);
        ASSERT_EQ(CSorvanObjectStorage::createAndWrite(m_module.get(), 0, fid,
                                                       static_cast<unsigned int>(content.size()),
                                                       m_module->getFileACAlw(), buffer(content)),
                  0u);
        // Back from the object DF to its parent, so that the next operation starts from the same
        // place as after a normal object call.
        ASSERT_EQ(m_module->_selectParent(), 0u);
    }

    // Members are destroyed in reverse order, so the card has to stay declared before the reader
    // and the reader before the module.
    std::unique_ptr<CSorvan22Card> m_card;
    std::unique_ptr<CSorvan22TestReader> m_reader;
    std::unique_ptr<CCachedSorvanModule> m_module;
};

TEST_F(Sorvan22ObjectsTest, ACertificateIsStoredAndReadBack)
{
    const CSelfSignedCertificate made(CSelfSignedCertificate::RSA_KEY);
    CSorvanCertificate certificate(m_module.get());
    certificate.setValue(buffer(made.der()));
    certificate.setTrusted(1);
    certificate.setModifiable(1);
    // The index picks the slot: 1 gives value EF 2001 and attribute EF 2101, 0x100 apart. The
    // value and the attribute record are two separate files in DF 9001.
    certificate.initializeEFID(1);
    EXPECT_EQ(certificate.getEFID(), 0x2001u);
    EXPECT_EQ(certificate.getAttributeEFID(), 0x2101u);
    ASSERT_EQ(certificate.createObject(), 0u);
    EXPECT_EQ(onCard("5011/9001/2001"), made.der());
    const Bytes record = onCard("5011/9001/2101");
    // The size is asserted before the first two bytes are taken, since the iterator range below
    // would otherwise run past a short record. With trusted and modifiable set, the record has to
    // open with 00 03.
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ(CHex::toString(Bytes(record.begin(), record.begin() + 2)), "00 03");
    // Every operation leaves the object DF again.
    unsigned int size = 0;
    EXPECT_EQ(m_module->_selectFile(0x1000, size), 0u);

    // A second object that knows nothing but the two identifiers, so the value and the trusted
    // flag checked below cannot come from the object that wrote them.
    CSorvanCertificate read(m_module.get());
    read.setEFID(0x2001);
    read.setAttributeEFID(0x2101);
    ASSERT_EQ(read.readObject(), 0u);
    CBuffer value(0);
    read.getValue(value);
    EXPECT_EQ(bytesOf(value), made.der());
    EXPECT_TRUE(read.isTrusted());

    EXPECT_EQ(read.removeObject(), 0u);
    EXPECT_FALSE(exists("5011/9001/2001"));
    EXPECT_FALSE(exists("5011/9001/2101"));
    // Its value EF already gone: still removed.
    EXPECT_EQ(read.removeObject(), 0u);
}

TEST_F(Sorvan22ObjectsTest, ALongerEfHoldsTheCertificateAndOtherDataIsTakenWhole)
{
    // The start of a DER SEQUENCE with a two-byte length: 0x03E4 is 996, and with the 4 header
    // bytes the certificate takes 1000 bytes. The EF is 1200 long, so the last 200 bytes of EE
    // must be cut off.
    Bytes der = {0x30, 0x82, 0x03, 0xE4};
    der.resize(1000, 0x11);
    Bytes stored = der;
    stored.resize(1200, 0xEE);
    leave(0x9001, 0x2002, stored);
    CSorvanCertificate read(m_module.get());
    read.setEFID(0x2002);
    read.setAttributeEFID(0x2102);
    // The value is read by itself because no attribute EF 2102 was put on the card.
    ASSERT_EQ(read.readObjectValue(), 0u);
    EXPECT_EQ(read.getValueSize(), 1000u);

    // With 31 in front the content is no longer a SEQUENCE, so the encoded length is not applied
    // and the value keeps the full 1200 bytes of the EF.
    stored[0] = 0x31;
    leave(0x9001, 0x2003, stored);
    read.setEFID(0x2003);
    ASSERT_EQ(read.readObjectValue(), 0u);
    EXPECT_EQ(read.getValueSize(), 1200u);
}

TEST_F(Sorvan22ObjectsTest, LeftoversOfASlotAreReplaced)
{
    // Both files of slot 1 are occupied by 4-byte leftovers. The new value has 11 bytes, so it
    // would not fit into the old EF and the file has to be made anew.
    leave(0x9001, 0x5001, Bytes(4, 0xAA));
    leave(0x9001, 0x5101, Bytes(4, 0xBB));
    CSorvanCardData data(m_module.get());
    data.setObjectValue(text("fresh value"));
    data.setLabel(text("label"));
    data.initializeEFID(1);
    // Cleared after the leftovers are in place, because creating them sends CREATE FILE commands
    // too and would spoil the count below.
    m_reader->sent.clear();
    ASSERT_EQ(data.createObject(), 0u);
    EXPECT_EQ(onCard("5011/9001/5001"), bytesOf(text("fresh value")));
    // The data object deletes and recreates at once: two creations that
    // fail or succeed, then the record.
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 E0")).size(), 3u);

    leave(0x9001, 0x2004, Bytes(4, 0xAA));
    leave(0x9001, 0x2104, Bytes(4, 0xBB));
    const CSelfSignedCertificate made(CSelfSignedCertificate::RSA_KEY);
    CSorvanCertificate certificate(m_module.get());
    certificate.setValue(buffer(made.der()));
    certificate.initializeEFID(4);
    // For a certificate, creating the value does not replace an occupied EF: it reports 0x50 and
    // leaves the matter to createObject, which removes the leftover and tries again.
    EXPECT_EQ(certificate.createObjectValue(), 0x50u);
    // Through the base: removed once and created again.
    ASSERT_EQ(certificate.createObject(), 0u);
    EXPECT_EQ(onCard("5011/9001/2004"), made.der());
}

TEST_F(Sorvan22ObjectsTest, EmptyAndPrivateDataObjects)
{
    CSorvanCardData empty(m_module.get());
    empty.setObjectValue(CBuffer(0));
    empty.initializeEFID(2);
    ASSERT_EQ(empty.createObject(), 0u);
    // An empty value still gets an EF, of one byte, so the file's size does not tell that the
    // value is empty.
    EXPECT_EQ(onCard("5011/9001/5002").size(), 1u);
    CSorvanCardData read(m_module.get());
    read.setEFID(0x5002);
    read.setAttributeEFID(0x5102);
    // The reading object is given the size 0, and the value comes back empty although the EF holds
    // one byte.
    read.setSize(0);
    ASSERT_EQ(read.readObject(), 0u);
    CBuffer value(0);
    read.getObjectValue(value);
    EXPECT_EQ(value.GetLength(), 0);

    // A private object lives in DF 9002 and needs the PIN there.
    CTemplate values;
    values.setBool(CKA_TOKEN, 1);
    values.setBool(CKA_PRIVATE, 1);
    values.setBuffer(CKA_VALUE, text("secret"));
    values.setBuffer(CKA_LABEL, text("hidden"));
    CSorvanCardData hidden(m_module.get());
    ASSERT_EQ(hidden.initialize(values), 0u);
    hidden.initializeEFID(3);
    // Being private changes the identifier as well as the DF: index 3 gives 6003 here, where a
    // public data object would get an identifier in the 5000 range.
    EXPECT_EQ(hidden.getEFID(), 0x6003u);
    PinHolder pin("1234");
    // The PIN has to be presented before createObject, which writes into DF 9002.
    ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    ASSERT_EQ(hidden.createObject(), 0u);
    EXPECT_EQ(onCard("5011/9002/6003"), bytesOf(text("secret")));

    // CKA_PRIVATE of a stored object stays: refused, and the object reads.
    CTemplate change;
    change.setBool(CKA_PRIVATE, 0);
    // The files were created in DF 9002 as those of a private object. A flag that changed here
    // would no longer match the place where they are, so the refusal must leave it as it was.
    EXPECT_EQ(hidden.modifyAttributes(change), static_cast<unsigned int>(CKR_ATTRIBUTE_READ_ONLY));
    EXPECT_TRUE(hidden.isPrivate());
    hidden.forceToRead();
    EXPECT_EQ(hidden.readObject(), 0u);

    // A new label rewrites the record in place.
    CTemplate relabel;
    relabel.setBuffer(CKA_LABEL, text("a longer label"));
    // Changing a label takes two calls, modifyAttributes on the object and then updateAttrib for
    // the record; the card is looked at after both.
    ASSERT_EQ(hidden.modifyAttributes(relabel), 0u);
    ASSERT_EQ(hidden.updateAttrib(), 0u);
    const Bytes record = onCard("5011/9002/6103");
    // The label is searched for anywhere in the record, so the test does not depend on the
    // position of the field. It is longer than the old one, 14 characters against 6, so the record
    // has to grow.
    EXPECT_NE(std::string(record.begin(), record.end()).find("a longer label"), std::string::npos);
}

TEST_F(Sorvan22ObjectsTest, AnEfInTheCardCacheIsReadWithoutAnApdu)
{
    CSorvanCardData data(m_module.get());
    data.setObjectValue(text("cached"));
    data.initializeEFID(5);
    ASSERT_EQ(data.createObject(), 0u);
    // The cache is given a value that differs from the one on the card, so the bytes read show
    // which source was used. The attribute record is planted too, otherwise reading it would need
    // the card.
    m_module->cache[0x5005] = bytesOf(text("from cache"));
    m_module->cache[0x5105] = Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    CSorvanCardData read(m_module.get());
    read.setEFID(0x5005);
    read.setAttributeEFID(0x5105);
    // The size matches the ten characters of the planted text, not the six of the value on the
    // card.
    read.setSize(10);
    m_reader->sent.clear();
    ASSERT_EQ(read.readObject(), 0u);
    // Nothing at all was sent, so a full cache hit does not even select the object DF.
    EXPECT_TRUE(m_reader->sent.empty());
    CBuffer value(0);
    read.getObjectValue(value);
    EXPECT_EQ(bytesOf(value), bytesOf(text("from cache")));
    EXPECT_TRUE(read.isModifiable());
}

// RSA keys: an OpenSSL key of the size, imported through the key object.
class Sorvan22KeysTest : public Sorvan22ObjectsTest
{
protected:
    // Generates a key, fills the private key object from it, presents the PIN and creates the
    // object on the card. Afterwards m_key is the OpenSSL side for checking, m_private the card
    // side, and the reader's record holds the commands of createObject alone.
    void importKey(unsigned int bits, unsigned int index)
    {
        m_key.reset(EVP_RSA_gen(bits));
        ASSERT_TRUE(m_key);
        m_private = std::make_unique<CSorvanRSAPrivateKey>(m_module.get());
        m_private->setPrivate(1);
        m_private->setSign(1);
        m_private->setDecrypt(1);
        m_private->setModulus(buffer(component(m_key.get(), OSSL_PKEY_PARAM_RSA_N)));
        m_private->setPublicExponent(buffer(component(m_key.get(), OSSL_PKEY_PARAM_RSA_E)));
        // The private exponent itself is not handed over: the object gets the two primes, their
        // CRT exponents and the coefficient.
        m_private->setPrimeP(buffer(component(m_key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1)));
        m_private->setPrimeQ(buffer(component(m_key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2)));
        m_private->setExponentP(buffer(component(m_key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1)));
        m_private->setExponentQ(buffer(component(m_key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2)));
        m_private->setCoefficient(buffer(component(m_key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1)));
        m_private->setSize(bits);
        m_private->initializeEFID(index);
        PinHolder pin("1234");
        ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
        // Cleared after the PIN, so that the VERIFY is not among the recorded import commands.
        m_reader->sent.clear();
        ASSERT_EQ(m_private->createObject(), 0u);
    }

    // Signs in one go with m_private, which importKey must have set. The status of the failing
    // step goes to the caller, and the result is then empty.
    Bytes sign(unsigned int type, const Bytes& data, unsigned int& status)
    {
        // 512 bytes have room for a signature of up to 4096 bits. The length passes this room in
        // and brings the real size back.
        Bytes signature(512);
        unsigned int length = static_cast<unsigned int>(signature.size());
        status = m_private->signInit(mechanism(type));
        if (status != 0)
            return {};
        status = m_private->signFinal(const_cast<unsigned char*>(data.data()),
                                      static_cast<unsigned int>(data.size()), signature.data(), &length, 0);
        signature.resize(status == 0 ? length : 0);
        return signature;
    }

    // Checks a PKCS#1 signature with the OpenSSL key. With a digest, the data is hashed and the
    // signature must hold the DigestInfo of that hash; with a null digest, the data itself must be
    // the padded content, as CKM_RSA_PKCS signs it.
    bool verifies(const Bytes& signature, const Bytes& data, const EVP_MD* digest)
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(m_key.get(), nullptr);
        // The steps are chained so that the first failure skips the rest, and the context is freed
        // at the end on success and failure alike.
        bool good = context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1;
        if (good && digest != nullptr)
        {
            // 64 bytes are enough for the largest digest OpenSSL produces, that of SHA-512.
            unsigned char hash[64];
            unsigned int hashLength = 0;
            good = EVP_PKEY_CTX_set_signature_md(context, digest) == 1 &&
                   EVP_Digest(data.data(), data.size(), hash, &hashLength, digest, nullptr) == 1 &&
                   EVP_PKEY_verify(context, signature.data(), signature.size(), hash, hashLength) == 1;
        }
        else if (good)
        {
            good =
                EVP_PKEY_verify(context, signature.data(), signature.size(), data.data(), data.size()) == 1;
        }
        EVP_PKEY_CTX_free(context);
        return good;
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, EVP_PKEY_free};
    std::unique_ptr<CSorvanRSAPrivateKey> m_private;
};

TEST_F(Sorvan22KeysTest, AnImportSendsTheFiveComponentsInOrder)
{
    importKey(1024, 1);
    const std::vector<Bytes> puts = m_reader->sentWith(CHex::bytes("80 D8"));
    ASSERT_EQ(puts.size(), 5u);
    // The card's order is p, q, coefficient, then the two exponents. This is not the order in
    // which importKey sets them, nor that of OpenSSL's names.
    const char* const names[] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                                 OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                 OSSL_PKEY_PARAM_RSA_EXPONENT2};
    for (unsigned int i = 0; i < 5; ++i)
    {
        // Byte 2 of the command is P1 and carries the component number, counted from 1, so the
        // loop index 0 belongs to component 1.
        EXPECT_EQ(puts[i][2], i + 1);
        EXPECT_EQ(m_card->getKeyComponent("5011/9002/3001", i + 1), component(m_key.get(), names[i])) << i;
    }
    EXPECT_TRUE(exists("5011/9002/3101"));

    // The record reads back into a key known by its identifiers only.
    CSorvanRSAPrivateKey read(m_module.get());
    read.setEFID(0x3001);
    // The attribute identifier was not set: for a key it follows from the value's identifier, 3001
    // giving 3101.
    EXPECT_EQ(read.getAttributeEFID(), 0x3101u);
    read.setSize(1024);
    ASSERT_EQ(read.readObject(), 0u);
    CBuffer modulus(0);
    read.getModulus(modulus);
    EXPECT_EQ(bytesOf(modulus), component(m_key.get(), OSSL_PKEY_PARAM_RSA_N));
    EXPECT_TRUE(read.canSign());
    // Nothing to write for a key without its primes.
    m_reader->sent.clear();
    EXPECT_EQ(read.updateValue(), 0u);
    EXPECT_TRUE(m_reader->sent.empty());
}

TEST_F(Sorvan22KeysTest, SignaturesAndDecipherment)
{
    importKey(1024, 1);
    const Bytes data = bytesOf(text("the data to sign"));
    unsigned int status = 1;
    Bytes signature = sign(CKM_SHA256_RSA_PKCS, data, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(verifies(signature, data, EVP_sha256()));

    // A raw 20-byte block goes as 108 zeros and the 20 bytes.
    const Bytes twenty(20, 0x5C);
    m_reader->sent.clear();
    signature = sign(CKM_RSA_X_509, twenty, status);
    ASSERT_EQ(status, 0u);
    // The last 80 is the data length, 128 bytes, the size of a 1024-bit modulus. The block
    // therefore starts at offset 5: the zeros reach up to 113 (5 + 108), and the 20 bytes end the
    // command at 133.
    const std::vector<Bytes> pso = m_reader->sentWith(CHex::bytes("00 2A 80 86 80"));
    ASSERT_EQ(pso.size(), 1u);
    EXPECT_EQ(Bytes(pso[0].begin() + 5, pso[0].begin() + 113), Bytes(108, 0x00));
    EXPECT_EQ(Bytes(pso[0].begin() + 113, pso[0].end()), twenty);

    // Decipherment: a null output asks for the length only.
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(m_key.get(), nullptr);
    // OpenSSL encrypts with the public half of the same key, so the card alone has to undo the
    // padding and find the 16 bytes again.
    ASSERT_EQ(EVP_PKEY_encrypt_init(context), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING), 1);
    Bytes cipher(128);
    size_t cipherLength = cipher.size();
    ASSERT_EQ(EVP_PKEY_encrypt(context, cipher.data(), &cipherLength, data.data(), data.size()), 1);
    EVP_PKEY_CTX_free(context);
    ASSERT_EQ(m_private->decryptInit(mechanism(CKM_RSA_PKCS)), 0u);
    unsigned int length = 0;
    // Asking for the length does not end the operation: the second decryptFinal works without
    // another decryptInit.
    ASSERT_EQ(m_private->decryptFinal(cipher.data(), 128, nullptr, &length), 0u);
    EXPECT_EQ(length, data.size());
    Bytes plain(128);
    // The length is set back to the room in the buffer, because the query above left it at 16.
    length = 128;
    ASSERT_EQ(m_private->decryptFinal(cipher.data(), 128, plain.data(), &length), 0u);
    plain.resize(length);
    EXPECT_EQ(plain, data);
}

TEST_F(Sorvan22KeysTest, ALostPinStateIsPresentedAgainOnceAndTheModelSignsTwice)
{
    importKey(2048, 2);
    // The card forgets the PIN while the module has already authenticated, so the signature has to
    // recover by itself.
    m_card->dropVerifiedState();
    m_reader->sent.clear();
    const Bytes data = bytesOf(text("again"));
    unsigned int status = 1;
    Bytes signature = sign(CKM_SHA256_RSA_PKCS, data, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(verifies(signature, data, EVP_sha256()));
    // One VERIFY against two MSE commands: after the PIN the operation is started over from the
    // MSE instead of going on in the middle.
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 20 00 81")).size(), 1u);
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 22 41 B6")).size(), 2u);

    // "Nimbo64 RSA v5.1" with 2048 bits: the MSE/PSO pair twice.
    m_module->setModel("Nimbo64 RSA v5.1");
    // The PIN is verified again by now, so the doubled commands counted below come from the model
    // and not from another recovery.
    m_reader->sent.clear();
    signature = sign(CKM_RSA_PKCS, data, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(verifies(signature, data, nullptr));
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 22 41 B6")).size(), 2u);
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 2A 9E 9A")).size(), 2u);
}

TEST_F(Sorvan22KeysTest, TheModelWithA1024BitKeySignsOnce)
{
    // The same model as in the test before, but with a shorter key: the repetition depends on the
    // model and the key size together.
    importKey(1024, 3);
    m_module->setModel("Nimbo64 RSA v5.1");
    m_reader->sent.clear();
    unsigned int status = 1;
    const Bytes data = bytesOf(text("once"));
    const Bytes signature = sign(CKM_RSA_PKCS, data, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(verifies(signature, data, nullptr));
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 2A 9E 9A")).size(), 1u);
    // A signature that does not fit the caller's buffer is not copied.
    ASSERT_EQ(m_private->signInit(mechanism(CKM_RSA_PKCS)), 0u);
    // The signature has 128 bytes and the caller offers 64. The EE filling shows whether part of
    // it was written before the refusal.
    Bytes small(64, 0xEE);
    unsigned int length = 64;
    EXPECT_NE(m_private->signFinal(const_cast<unsigned char*>(data.data()),
                                   static_cast<unsigned int>(data.size()), small.data(), &length, 0),
              0u);
    EXPECT_EQ(small, Bytes(64, 0xEE));
}

TEST_F(Sorvan22KeysTest, PublicKeysAreReadByComponents)
{
    for (unsigned int bits : {2048u, 1024u})
    {
        SCOPED_TRACE(bits);
        m_key.reset(EVP_RSA_gen(bits));
        const Bytes n = component(m_key.get(), OSSL_PKEY_PARAM_RSA_N);
        const Bytes e = component(m_key.get(), OSSL_PKEY_PARAM_RSA_E);
        CSorvanRSAPublicKey key(m_module.get());
        CBuffer modulus = buffer(n), exponent = buffer(e);
        key.setModulus(modulus);
        key.setPublicExponent(exponent);
        key.setSize(bits);
        // Dividing by 1024 gives each size a slot of its own: 2048 bits go to index 2 and 1024
        // bits to index 1, with attribute EFs 1102 and 1101.
        key.initializeEFID(bits / 1024);
        ASSERT_EQ(key.createObject(), 0u);

        CSorvanRSAPublicKey read(m_module.get());
        read.setEFID(key.getEFID());
        EXPECT_EQ(read.getAttributeEFID(), 0x1100u + bits / 1024);
        m_reader->sent.clear();
        ASSERT_EQ(read.readObject(), 0u);
        CBuffer back(0);
        read.getModulus(back);
        EXPECT_EQ(bytesOf(back), n);
        read.getPublicExponent(back);
        EXPECT_EQ(bytesOf(back), e);
        if (bits == 2048)
        {
            // The 256-byte modulus comes in two pieces: 0x20 is 32 bytes from offset 0, and 0xE0
            // is 224 bytes from offset 0x20, together 256.
            EXPECT_EQ(m_reader->sentWith(CHex::bytes("80 B4 01 00 20")).size(), 1u);
            EXPECT_EQ(m_reader->sentWith(CHex::bytes("80 B4 01 20 E0")).size(), 1u);
        }
        else
        {
            // The 128-byte modulus comes with one command. Its length byte 00 asks for up to 256
            // bytes, so the shorter answer fits.
            EXPECT_EQ(m_reader->sentWith(CHex::bytes("80 B4 01 00 00")).size(), 1u);
        }
    }
    // An empty modulus has nothing to write.
    CSorvanRSAPublicKey empty(m_module.get());
    empty.setEFID(0x1009);
    m_reader->sent.clear();
    EXPECT_EQ(empty.updateValue(), 0u);
    EXPECT_TRUE(m_reader->sent.empty());
}

// OpenSSL's two- or three-key 3DES over whole blocks.
Bytes tdes(const Bytes& key, const Bytes& data, const Bytes* iv)
{
    // A key of 16 bytes selects the two-key form, another length the three-key form, which reads
    // 24 bytes; callers must pass one of these two sizes. A null IV selects ECB.
    const EVP_CIPHER* cipher = key.size() == 16 ? (iv != nullptr ? EVP_des_ede_cbc() : EVP_des_ede_ecb())
                                                : (iv != nullptr ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // The output has one spare block, the room OpenSSL may ask for in an update. With padding
    // switched off, whole blocks come out of the update completely, so no final call is needed.
    Bytes out(data.size() + 8);
    int written = 0;
    const bool done =
        EVP_EncryptInit_ex(context, cipher, nullptr, key.data(), iv != nullptr ? iv->data() : nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_EncryptUpdate(context, out.data(), &written, data.data(), static_cast<int>(data.size())) == 1;
    EVP_CIPHER_CTX_free(context);
    // A failure gives an empty vector, which then does not match the card's output.
    out.resize(done ? static_cast<std::size_t>(written) : 0);
    return out;
}

// A module whose builder has no PUT KEY records.
class CPlainBuilderModule : public CSorvan22CardModule
{
public:
    // Hands out the plain ISO builder in place of the one the base class would give. The pointer
    // refers to a member, so it is valid as long as the module lives.
    CISOCmdBuilder* getApduBuilder() override { return &m_plain; }

private:
    CISOCmdBuilder m_plain{0x00};
};

class Sorvan22DesKeyTest : public Sorvan22ObjectsTest
{
protected:
    // Builds a key object in memory without creating it on the card. Two objects made with the
    // same index address the same key EF, which the MAC test uses.
    std::unique_ptr<CSorvanDESKey> make(const Bytes& value, unsigned int index,
                                        ICardModuleBase* module = nullptr)
    {
        auto key = std::make_unique<CSorvanDESKey>(module != nullptr ? module : m_module.get());
        CBuffer bytes = buffer(value);
        key->setValue(bytes);
        // The size counts the parity bits: 16 bytes give 128 and 24 bytes give 192.
        key->setSize(static_cast<unsigned int>(value.size() * 8));
        key->setEncrypt(1);
        key->setDecrypt(1);
        key->setSign(1);
        key->setVerify(1);
        key->initializeEFID(index);
        return key;
    }
    void login()
    {
        PinHolder pin("1234");
        ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    }
};

TEST_F(Sorvan22DesKeyTest, TheKeyIsWrittenWithItsCheckValue)
{
    login();
    Bytes value(16);
    // The bytes run from 0x10 to 0x79 in steps of 7 and differ from each other, so a swapped or
    // shifted byte would show.
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<std::uint8_t>(0x10 + i * 7);
    std::unique_ptr<CSorvanDESKey> key = make(value, 1);
    EXPECT_EQ(key->getEFID(), 0x4001u);
    m_reader->sent.clear();
    ASSERT_EQ(key->createObject(), 0u);
    // 80 10, the key, 03 and the check value: 22 bytes.
    const std::vector<Bytes> puts = m_reader->sentWith(CHex::bytes("80 D8 00 00 16"));
    ASSERT_EQ(puts.size(), 1u);
    // The check value is the start of a zero block encrypted under the key: of these 8 bytes the
    // first three go into the command.
    const Bytes check = tdes(value, Bytes(8, 0), nullptr);
    Bytes expected = CHex::bytes("80 D8 00 00 16 80 10");
    expected.insert(expected.end(), value.begin(), value.end());
    expected.push_back(0x03);
    expected.insert(expected.end(), check.begin(), check.begin() + 3);
    EXPECT_EQ(puts[0], expected);
    EXPECT_EQ(m_card->getKeyComponent("5011/9002/4001", 1), value);
    // A new value replaces the key file.
    Bytes replacement(16, 0x6B);
    CBuffer next = buffer(replacement);
    key->setValue(next);
    ASSERT_EQ(key->updateValue(), 0u);
    EXPECT_EQ(m_card->getKeyComponent("5011/9002/4001", 1), replacement);

    // Reading the object never touches its key EF.
    CSorvanDESKey read(m_module.get());
    read.setEFID(0x4001);
    read.setAttributeEFID(0x4101);
    m_reader->sent.clear();
    ASSERT_EQ(read.readObject(), 0u);
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("00 A4 02 00 02 40 01")).empty());
    EXPECT_TRUE(read.canEncrypt());

    // A builder without PUT KEY: the write fails and leaves no key EF.
    CPlainBuilderModule plain;
    // A second module over the same reader and card, so the missing key file can be checked with
    // the fixture's own helper.
    plain.setReader(m_reader.get());
    ASSERT_EQ(plain.initialize(1), 0u);
    std::unique_ptr<CSorvanDESKey> unwritten = make(value, 2, &plain);
    EXPECT_EQ(unwritten->createObjectValue(), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    EXPECT_FALSE(exists("5011/9002/4002"));
}

TEST_F(Sorvan22DesKeyTest, EcbCbcAndMacOnTheCardEqualOpenSsl)
{
    login();
    Bytes value(24);
    // The sum passes 255 and wraps in the cast: the last byte is 161 + 23 * 13 = 460, which
    // becomes 204. The three 8-byte parts differ, so a mix-up of them would change the results.
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<std::uint8_t>(0xA1 + i * 13);
    std::unique_ptr<CSorvanDESKey> key = make(value, 3);
    ASSERT_EQ(key->createObject(), 0u);
    Bytes data(24);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 3 + 1);
    const Bytes sixteen(data.begin(), data.begin() + 16);

    // ECB of 16 bytes: one MSE and one PSO.
    m_reader->sent.clear();
    ASSERT_EQ(key->encryptInit(mechanism(CKM_DES3_ECB)), 0u);
    Bytes out(16);
    unsigned int length = 16;
    ASSERT_EQ(key->encryptFinal(const_cast<unsigned char*>(sixteen.data()), 16, out.data(), &length), 0u);
    EXPECT_EQ(out, tdes(value, sixteen, nullptr));
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 22 81 B8")).size(), 1u);
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 2A 86 80")).size(), 1u);

    // CBC in two calls: one MSE at init, two chained PSOs.
    const Bytes iv = CHex::bytes("01 23 45 67 89 AB CD EF");
    // The mechanism takes a pointer to writable bytes. The copy serves both the encryption and the
    // decryption, while the expected result is computed from the untouched original.
    Bytes ivCopy = iv;
    _MECHANISM_PARAM cbc{CKM_DES3_CBC, 8, ivCopy.data()};
    m_reader->sent.clear();
    ASSERT_EQ(key->encryptInit(cbc), 0u);
    length = 16;
    ASSERT_EQ(key->encryptUpdate(const_cast<unsigned char*>(sixteen.data()), 8, out.data(), &length), 0u);
    // The room left in the output after the first block; the final call writes behind the 8 bytes
    // the update produced.
    unsigned int rest = 8;
    ASSERT_EQ(key->encryptFinal(const_cast<unsigned char*>(sixteen.data()) + 8, 8, out.data() + 8, &rest),
              0u);
    EXPECT_EQ(out, tdes(value, sixteen, &iv));
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 22 81 B8")).size(), 1u);
    // Both blocks go out with class 10, the last one included. The card carries the chaining value
    // from one to the next, which is why a single MSE is enough.
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("10 2A 86 80")).size(), 2u);
    Bytes back(16);
    ASSERT_EQ(key->decryptInit(cbc), 0u);
    length = 16;
    ASSERT_EQ(key->decryptFinal(out.data(), 16, back.data(), &length), 0u);
    EXPECT_EQ(back, sixteen);

    // A MAC over 24 bytes: three one-block MSE/PSO pairs chained on the host.
    m_reader->sent.clear();
    // A fresh object with index 3 that is not created: it signs with the key the first object
    // stored in that EF.
    std::unique_ptr<CSorvanDESKey> macKey = make(value, 3);
    ASSERT_EQ(macKey->signInit(mechanism(CKM_DES3_MAC)), 0u);
    Bytes mac(8);
    length = 8;
    ASSERT_EQ(macKey->signFinal(data.data(), 24, mac.data(), &length, 0), 0u);
    const Bytes zeroIv(8, 0);
    // The expected MAC is the last block of a CBC encryption with a zero IV, here bytes 16 to 23
    // of the 24.
    const Bytes chain = tdes(value, data, &zeroIv);
    ASSERT_EQ(chain.size(), 24u);
    // A MAC of 4 to 8 bytes is accepted and compared with as many leading bytes of the last block.
    // The two limits also keep the iterator ranges below inside their buffers.
    ASSERT_GE(length, 4u);
    ASSERT_LE(length, 8u);
    EXPECT_EQ(Bytes(mac.begin(), mac.begin() + length), Bytes(chain.end() - 8, chain.end() - 8 + length));
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 22 41 B4")).size(), 3u);
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 2A 8E 80 08")).size(), 3u);
}

TEST_F(Sorvan22DesKeyTest, RefusedLengthsAndMechanisms)
{
    // Neither a PIN nor a key file is needed here: the refusals come before a command is sent, as
    // the last check shows.
    std::unique_ptr<CSorvanDESKey> key = make(Bytes(16, 0x3C), 4);
    const Bytes five(5, 0x01);
    Bytes out(8);
    m_reader->sent.clear();
    // 5 bytes are not a multiple of the 8-byte block, and 0 bytes are refused in the same way
    // rather than passed as nothing to do.
    EXPECT_EQ(key->_encryptBlock(five.data(), out.data(), 5), static_cast<unsigned int>(NTE_BAD_LEN));
    EXPECT_EQ(key->_encryptBlock(five.data(), out.data(), 0), static_cast<unsigned int>(NTE_BAD_LEN));
    EXPECT_EQ(key->_macBlock(five.data(), 5, out.data()), static_cast<unsigned int>(NTE_BAD_LEN));
    EXPECT_EQ(key->_encryptBlockInit(mechanism(CKM_AES_ECB)),
              static_cast<unsigned int>(CKR_MECHANISM_INVALID));
    // The IV is one byte short of the DES block size.
    unsigned char seven[7] = {};
    _MECHANISM_PARAM shortIv{CKM_DES3_CBC, 7, seven};
    EXPECT_EQ(key->_decryptBlockInit(shortIv), static_cast<unsigned int>(CKR_MECHANISM_PARAM_INVALID));
    EXPECT_TRUE(m_reader->sent.empty());
}

} // namespace
