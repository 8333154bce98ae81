// The Sorvan 2.2 object classes on the module over the virtual card,
// without pcscd: data objects and certificates as value and attribute EFs
// in the object DFs.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "CHex.h"
#include "CSorvan22CardModule.h"
#include "CSorvanCardData.h"
#include "CSorvanCertificate.h"
#include "CSorvanObjectStorage.h"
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
    return CBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

Bytes bytesOf(const CBuffer& b)
{
    return Bytes(b.GetLPBYTE(), b.GetLPBYTE() + b.GetLength());
}

CBuffer text(const char* value)
{
    return CBuffer(reinterpret_cast<const unsigned char*>(value), static_cast<int>(std::strlen(value)));
}

// The module with a card cache of its own in front of _readFile.
class CCachedSorvanModule : public CSorvan22CardModule
{
public:
    short isFileinStorage(unsigned int id) override { return cache.count(id) != 0 ? 1 : 0; }
    short readFileinStorage(unsigned int id, unsigned char** out, unsigned int& length) override
    {
        const auto it = cache.find(id);
        if (it == cache.end() || it->second.size() > length)
            return 0;
        std::memcpy(*out, it->second.data(), it->second.size());
        length = static_cast<unsigned int>(it->second.size());
        return 1;
    }
    short writeFileinStorage(unsigned int id, unsigned char* data, unsigned int length) override
    {
        cache[id] = Bytes(data, data + length);
        return 1;
    }
    short deleteFileinStorage(unsigned int id) override { return cache.erase(id) != 0 ? 1 : 0; }

    std::map<unsigned int, Bytes> cache;
};

class Sorvan22ObjectsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_card = std::make_unique<CSorvan22Card>();
        m_reader = std::make_unique<CSorvan22TestReader>(*m_card);
        m_reader->AddRef();
        m_module = std::make_unique<CCachedSorvanModule>();
        m_module->setReader(m_reader.get());
        ASSERT_EQ(m_module->initialize(1), 0u);
        m_reader->sent.clear();
    }
    void TearDown() override { m_module.reset(); }

    Bytes onCard(const std::string& path)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        const pcsctest::CCardFile* file = m_card->findFile(path);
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
        ASSERT_EQ(CSorvanObjectStorage::enterDF(m_module.get(), df), 0u);
        ASSERT_EQ(CSorvanObjectStorage::createAndWrite(m_module.get(), 0, fid,
                                                       static_cast<unsigned int>(content.size()),
                                                       m_module->getFileACAlw(), buffer(content)),
                  0u);
        ASSERT_EQ(m_module->_selectParent(), 0u);
    }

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
    certificate.initializeEFID(1);
    EXPECT_EQ(certificate.getEFID(), 0x2001u);
    EXPECT_EQ(certificate.getAttributeEFID(), 0x2101u);
    ASSERT_EQ(certificate.createObject(), 0u);
    EXPECT_EQ(onCard("5011/9001/2001"), made.der());
    const Bytes record = onCard("5011/9001/2101");
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ(CHex::toString(Bytes(record.begin(), record.begin() + 2)), "00 03");
    // Every operation leaves the object DF again.
    unsigned int size = 0;
    EXPECT_EQ(m_module->_selectFile(0x1000, size), 0u);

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
    Bytes der = {0x30, 0x82, 0x03, 0xE4};
    der.resize(1000, 0x11);
    Bytes stored = der;
    stored.resize(1200, 0xEE);
    leave(0x9001, 0x2002, stored);
    CSorvanCertificate read(m_module.get());
    read.setEFID(0x2002);
    read.setAttributeEFID(0x2102);
    ASSERT_EQ(read.readObjectValue(), 0u);
    EXPECT_EQ(read.getValueSize(), 1000u);

    stored[0] = 0x31;
    leave(0x9001, 0x2003, stored);
    read.setEFID(0x2003);
    ASSERT_EQ(read.readObjectValue(), 0u);
    EXPECT_EQ(read.getValueSize(), 1200u);
}

TEST_F(Sorvan22ObjectsTest, LeftoversOfASlotAreReplaced)
{
    leave(0x9001, 0x5001, Bytes(4, 0xAA));
    leave(0x9001, 0x5101, Bytes(4, 0xBB));
    CSorvanCardData data(m_module.get());
    data.setObjectValue(text("fresh value"));
    data.setLabel(text("label"));
    data.initializeEFID(1);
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
    EXPECT_EQ(onCard("5011/9001/5002").size(), 1u);
    CSorvanCardData read(m_module.get());
    read.setEFID(0x5002);
    read.setAttributeEFID(0x5102);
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
    EXPECT_EQ(hidden.getEFID(), 0x6003u);
    PinHolder pin("1234");
    ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    ASSERT_EQ(hidden.createObject(), 0u);
    EXPECT_EQ(onCard("5011/9002/6003"), bytesOf(text("secret")));

    // CKA_PRIVATE of a stored object stays: refused, and the object reads.
    CTemplate change;
    change.setBool(CKA_PRIVATE, 0);
    EXPECT_EQ(hidden.modifyAttributes(change), static_cast<unsigned int>(CKR_ATTRIBUTE_READ_ONLY));
    EXPECT_TRUE(hidden.isPrivate());
    hidden.forceToRead();
    EXPECT_EQ(hidden.readObject(), 0u);

    // A new label rewrites the record in place.
    CTemplate relabel;
    relabel.setBuffer(CKA_LABEL, text("a longer label"));
    ASSERT_EQ(hidden.modifyAttributes(relabel), 0u);
    ASSERT_EQ(hidden.updateAttrib(), 0u);
    const Bytes record = onCard("5011/9002/6103");
    EXPECT_NE(std::string(record.begin(), record.end()).find("a longer label"), std::string::npos);
}

TEST_F(Sorvan22ObjectsTest, AnEfInTheCardCacheIsReadWithoutAnApdu)
{
    CSorvanCardData data(m_module.get());
    data.setObjectValue(text("cached"));
    data.initializeEFID(5);
    ASSERT_EQ(data.createObject(), 0u);
    m_module->cache[0x5005] = bytesOf(text("from cache"));
    m_module->cache[0x5105] = Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    CSorvanCardData read(m_module.get());
    read.setEFID(0x5005);
    read.setAttributeEFID(0x5105);
    read.setSize(10);
    m_reader->sent.clear();
    ASSERT_EQ(read.readObject(), 0u);
    EXPECT_TRUE(m_reader->sent.empty());
    CBuffer value(0);
    read.getObjectValue(value);
    EXPECT_EQ(bytesOf(value), bytesOf(text("from cache")));
    EXPECT_TRUE(read.isModifiable());
}

} // namespace
