// The Sorvan 2.2 layout on the module over the virtual card, without
// pcscd: the container list and object lists read into the view, the cache
// identifier, the factory's entries and templates, key generation and the
// list and container writes.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CHex.h"
#include "CKeySorvanContainer.h"
#include "CSorvan22CardModule.h"
#include "CSorvanCardData.h"
#include "CSorvanDESKey.h"
#include "CSorvanObjectFactory.h"
#include "CSorvanRSAPrivateKey.h"
#include "CSorvanRSAPublicKey.h"
#include "CSorvanV4PersonalisationDesc.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CKeyPair.h"
#include "Objects/CSecretKey.h"
#include "Objects/CTemplate.h"
#include "Sorvan22TestReader.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PinHolder.h"
#include "cards/sorvan22/CSorvan22Card.h"
#include "objects/CSelfSignedCertificate.h"

using pcsctest::Bytes;
using pcsctest::CHex;
using sorvan22card::CSorvan22Card;
using sorvan22card::Sorvan22CardDescription;

namespace
{

// Drives the module against a card held in memory and compares both sides: what the logical view
// reports and what bytes lie in the card's files. A test fills a Sorvan22CardDescription, start()
// builds card, reader and module from it in that order, and the test then calls the profile
// directly or goes through the module. view() and objects() show the module's side, while file(),
// content() and records() look straight into the card. Writes the card protects need login() after
// start(), since every start() begins with a new card.
class Sorvan22LayoutTest : public ::testing::Test
{
protected:
    // May be called several times in a test. Each call builds a new card from the description, so
    // files, PIN state and the command log of the last one are gone. A failed ASSERT in here
    // leaves this helper but not the calling test.
    void start(const Sorvan22CardDescription& description = Sorvan22CardDescription(), short mode = 1)
    {
        // The module goes before the reader and the card it uses.
        m_module.reset();
        // The reader was built on the old card by reference, so it has to go before the next
        // statement replaces that card.
        m_reader.reset();
        m_card = std::make_unique<CSorvan22Card>(description);
        m_reader = std::make_unique<CSorvan22TestReader>(*m_card);
        // The unique_ptr is the owner. By the usual AddRef convention this extra count keeps a
        // release made elsewhere from being the last one.
        m_reader->AddRef();
        m_module = std::make_unique<CSorvan22CardModule>();
        m_module->setReader(m_reader.get());
        ASSERT_EQ(m_module->initialize(mode), 0u);
        // Initialising already talks to the card. Clearing the log here lets the tests count just
        // the commands they cause themselves.
        m_reader->sent.clear();
    }
    void TearDown() override { m_module.reset(); }

    // Gives nullptr when the module has no profile or one of another type. The tests use the
    // result unchecked, so start() must have succeeded.
    CSorvanV4PersonalisationDesc* profile()
    {
        return dynamic_cast<CSorvanV4PersonalisationDesc*>(m_module->getPersoDesc());
    }
    CLogicalCardView* view() { return m_module->getLogicalCardView(); }
    // Presents the user PIN that the default description carries. Key generation and the record
    // writes below come after it; a deletion without it is refused, as one of the tests shows.
    void login()
    {
        PinHolder pin("1234");
        ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    }
    // Gives nullptr for a path without a file. The lock covers the lookup alone, and the pointer
    // leads into m_card, so it must not be kept across a start().
    pcsctest::CCardFile* file(const std::string& path)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->findFile(path);
    }
    // A missing file yields the bytes DE AD rather than an empty value, so it cannot pass for a
    // file that exists and is empty.
    Bytes content(const std::string& path)
    {
        pcsctest::CCardFile* f = file(path);
        return f != nullptr ? f->content : Bytes{0xDE, 0xAD};
    }
    // A missing record file and one without records both give an empty vector; a test that must
    // tell them apart has to ask file().
    std::vector<Bytes> records()
    {
        pcsctest::CCardFile* f = file("5011/3000");
        return f != nullptr ? f->records : std::vector<Bytes>();
    }
    // The view itself keeps the position between getAllObject() and getNextObject(). Collecting
    // the pointers first keeps that walk apart from whatever a test then does with the objects.
    // The callers do not delete them.
    std::vector<CCryptoObject*> objects()
    {
        std::vector<CCryptoObject*> all;
        for (CCryptoObject* o = view()->getAllObject(); o != nullptr; o = view()->getNextObject())
            all.push_back(o);
        return all;
    }
    // A record starts with six two-byte file identifiers, bytes 0 to 11. Byte 12 is the name's
    // length and the name follows: for "one" byte 12 is 3 and the letters are at 13 to 15. The
    // length is used as it stands, so the record must really hold that many bytes.
    static std::string name(const Bytes& record)
    {
        return std::string(record.begin() + 13, record.begin() + 13 + record[12]);
    }

    // Members are destroyed in reverse order of declaration: module, reader, card. Keep this
    // order, since each one uses the one declared before it.
    std::unique_ptr<CSorvan22Card> m_card;
    std::unique_ptr<CSorvan22TestReader> m_reader;
    std::unique_ptr<CSorvan22CardModule> m_module;
};

// A container record holds file identifiers and a name, while the key objects come from the object
// lists. The containers must therefore appear in both modes, but their keys just in the mode that
// reads the lists.
TEST_F(Sorvan22LayoutTest, RecordsGiveContainersAndTheirKeysAttachOnlyWhenObjectsAreRead)
{
    Sorvan22CardDescription card;
    // The three numbers are the exchange public key, the exchange private key and the certificate,
    // with 0 for none. The second container leaves these empty and fills the second group of
    // three, its signature keys.
    card.addContainer("first", 0x1000, 0x3000, 0);
    card.addContainer("second", 0, 0, 0, 0x1001, 0x3001, 0);
    // The flag picks the private or the public list. The two private keys differ in size, so the
    // 2048 checked below can come from 0x3001 alone.
    card.listObject(true, 0x3000, 1024);
    card.listObject(true, 0x3001, 2048);
    card.listObject(false, 0x1000, 1024);
    // A crafted name length stays inside the name's field.
    Bytes crafted = Sorvan22CardDescription::containerRecord("x", std::vector<std::uint16_t>(6, 0).data());
    // Claims 200 characters, more than the field has room for.
    crafted[12] = 200;
    std::fill(crafted.begin() + 13, crafted.end(), 'n');
    card.containerRecords.push_back(crafted);
    for (short mode : {1, 0})
    {
        SCOPED_TRACE(mode);
        start(card, mode);
        ASSERT_EQ(view()->countContainer(), 3);
        CKeyContainer* first = view()->getContainer(0u);
        CKeyContainer* second = view()->getContainer(1u);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(std::string(first->getName()), "first");
        EXPECT_EQ(std::string(second->getName()), "second");
        // The list index counts records from 1, while getContainer() counts from 0: position 1 is
        // record 2.
        EXPECT_EQ(second->getContainerListIndex(), 2u);
        // The claimed 200 is cut to the field's 128 bytes. The field is filled with letters to its
        // end, so no zero byte could have ended the name earlier.
        EXPECT_EQ(view()->getContainer(2u)->getName().GetLength(), 128);
        EXPECT_NE(dynamic_cast<CKeySorvanContainer*>(first), nullptr);
        if (mode == 0)
        {
            // The record names file 0x3000, yet without the object lists there is no key object to
            // attach.
            EXPECT_EQ(first->getExchangePrivateKey(), nullptr);
            EXPECT_EQ(second->getSignaturePrivateKey(), nullptr);
        }
        else
        {
            ASSERT_NE(first->getExchangePrivateKey(), nullptr);
            EXPECT_EQ(first->getExchangePrivateKey()->getEFID(), 0x3000u);
            ASSERT_NE(first->getExchangePublicKey(), nullptr);
            EXPECT_EQ(first->getExchangePublicKey()->getEFID(), 0x1000u);
            ASSERT_NE(second->getSignaturePrivateKey(), nullptr);
            // The size comes from the object list entry; the record has just the identifier
            // 0x3001.
            EXPECT_EQ(second->getSignaturePrivateKey()->getSize(), 2048u);
        }
    }
    // Mode 2 reads the containers again and attaches the objects the view holds.
    start(card, 1);
    // This is a second initialisation on a filled view. The count must stay 3: adding the records
    // to the ones already there would give 6.
    ASSERT_EQ(profile()->initialize(m_module.get(), 2), 0u);
    ASSERT_EQ(view()->countContainer(), 3);
    ASSERT_NE(view()->getContainer(0u)->getExchangePrivateKey(), nullptr);
    EXPECT_EQ(view()->getContainer(0u)->getExchangePrivateKey()->getEFID(), 0x3000u);
}

// Guards the private list against entries that do not belong in it: free slots and kinds that are
// not private objects.
TEST_F(Sorvan22LayoutTest, OnlyTheEntriesOfTheListsOwnKindsBecomeObjects)
{
    Sorvan22CardDescription card;
    // Five bytes make an entry. The first is file 0x3000 with size 0x0400, the second is a free
    // slot of zeros, and the third, file 0x2000, is of a kind the private list does not accept.
    // One object is left.
    card.privateList = CHex::bytes("FF 30 00 04 00 00 00 00 00 00 FF 20 00 03 21");
    start(card);
    const std::vector<CCryptoObject*> all = objects();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(dynamic_cast<CSorvanRSAPrivateKey*>(all[0]), nullptr);
    EXPECT_EQ(all[0]->getEFID(), 0x3000u);
    EXPECT_TRUE(all[0]->isPrivate());
}

// The first read has to create the file, as the card starts without it, and the second has to
// return what the first one stored.
TEST_F(Sorvan22LayoutTest, TheCacheIdentifierIsMadeOnceAndReadBack)
{
    start();
    ASSERT_EQ(file("5011/9001/9999"), nullptr);
    unsigned char first[8] = {0};
    // readCacheID() takes the address of a pointer. Pointing it at an array makes the call fill
    // eight bytes the test owns, and it is set anew before the second call.
    unsigned char* out = first;
    ASSERT_EQ(profile()->readCacheID(&out), 0u);
    // What the caller received must also be what was written to the card, otherwise the next read
    // would give another identifier.
    EXPECT_EQ(content("5011/9001/9999"), Bytes(first, first + 8));
    unsigned char second[8] = {0};
    out = second;
    ASSERT_EQ(profile()->readCacheID(&out), 0u);
    EXPECT_EQ(Bytes(first, first + 8), Bytes(second, second + 8));
    unsigned char fresh[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(profile()->updateCacheID(fresh), 0u);
    EXPECT_EQ(content("5011/9001/9999"), Bytes(fresh, fresh + 8));
    // The card stays in the product DF.
    unsigned int size = 0;
    // File 1000 lies directly in 5011, while the cache file lies one level down in 9001. Selecting
    // it by its identifier succeeds if the profile has gone back up.
    EXPECT_EQ(m_module->_selectFile(0x1000, size), 0u);
}

// A data object that refuses every template.
class CRefusingData : public CSorvanCardData
{
public:
    CRefusingData() : CSorvanCardData(nullptr) {}
    // Fails after the object has been constructed, which is the point at which the factory has to
    // give it up.
    unsigned int initialize(CTemplate&) override { return CKR_ATTRIBUTE_VALUE_INVALID; }
};

// Replaces the factory's creation hook for data objects, so the regular path through
// instanciateObject() meets an object whose initialize() fails.
class CRefusingFactory : public CSorvanObjectFactory
{
protected:
    CCryptoObject* newCardData() override { return new CRefusingData(); }
};

// A caller tells success by a non-null pointer, so a half initialised object must not be handed
// out.
TEST(Sorvan22FactoryTest, ARefusedTemplateMakesNoObject)
{
    CRefusingFactory factory;
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &data, sizeof(data)}};
    CTemplate values(attributes, 1);
    EXPECT_EQ(factory.instanciateObject(values, nullptr), nullptr);
}

// Checks the factory's two ways in: getInstance() for five-byte list entries and
// instanciateObject() for PKCS#11 templates. Both get a null module, so choosing the type has to
// work without a card.
TEST(Sorvan22FactoryTest, EntriesAndTemplates)
{
    CSorvanObjectFactory factory;
    // In an entry, FF marks a used slot, then come the file identifier and the size, high byte
    // first: FF 30 05 04 00 is file 0x3005 with 0x0400, that is 1024. An empty kind means that no
    // object is expected, and the other columns are then not compared.
    struct EntryCase
    {
        const char* entry;
        // The list matters as much as the entry: 30 05 is an RSA private key in the private list
        // and nothing in the public one, where 80 05 is the form accepted.
        short fromPublicList;
        const char* kind;
        unsigned int efid;
        // For DES keys the size is expected in bits even where the entry counts bytes: 0x10 gives
        // 128 and 0x08 gives 64, but 0xC0 is taken as 192 as it stands. For data objects 0x20
        // remains 32.
        unsigned int size;
    } entries[] = {
        {"FF 30 05 04 00", 0, "rsa private", 0x3005, 1024},
        {"FF 30 05 04 00", 1, "", 0, 0},
        {"FF 80 05 04 00", 1, "rsa private", 0x8005, 1024},
        {"FF 40 02 00 10", 0, "des", 0x4002, 128},
        {"FF 40 02 00 C0", 0, "des", 0x4002, 192},
        {"FF 70 01 00 08", 1, "des", 0x7001, 64},
        {"FF 10 01 08 00", 1, "rsa public", 0x1001, 2048},
        {"FF 60 01 00 20", 0, "data", 0x6001, 32},
        {"FF 35 00 00 10", 1, "", 0, 0},
        {"FE 30 05 04 00", 0, "", 0, 0},
        {"00 00 00 00 00", 0, "", 0, 0},
    };
    for (const EntryCase& c : entries)
    {
        SCOPED_TRACE(c.entry);
        Bytes entry = CHex::bytes(c.entry);
        // The factory receives a bare pointer without a length, so the entry must have its five
        // bytes and outlive the call. The caller owns the result.
        std::unique_ptr<CCardObject> object(factory.getInstance(nullptr, entry.data(), c.fromPublicList));
        // Casting a null pointer gives null again, so a refused entry needs no check of its own.
        CCryptoObject* crypto = dynamic_cast<CCryptoObject*>(object.get());
        std::string kind = crypto == nullptr                                        ? ""
                           : dynamic_cast<CSorvanRSAPrivateKey*>(crypto) != nullptr ? "rsa private"
                           : dynamic_cast<CSorvanRSAPublicKey*>(crypto) != nullptr  ? "rsa public"
                           : dynamic_cast<CSorvanDESKey*>(crypto) != nullptr        ? "des"
                           : dynamic_cast<CSorvanCardData*>(crypto) != nullptr      ? "data"
                                                                                    : "other";
        EXPECT_EQ(kind, c.kind);
        if (crypto == nullptr)
            continue;
        EXPECT_EQ(crypto->getEFID(), c.efid);
        // The attributes lie in a second file 0x100 above the object's own: 0x3005 has its
        // attributes in 0x3105.
        EXPECT_EQ(crypto->getAttributeEFID(), c.efid + 0x100);
        EXPECT_EQ(crypto->getSize(), c.size);
        // Being private follows from the list, not from the key type: the RSA private key 0x8005
        // from the public list is not a private object.
        EXPECT_EQ(crypto->isPrivate(), c.fromPublicList == 0);
    }

    // CK_ATTRIBUTE stores pointers, so these values have to live as long as the table that refers
    // to them.
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY, data = CKO_DATA;
    CK_KEY_TYPE aes = CKK_AES, des3 = CKK_DES3, generic = CKK_GENERIC_SECRET;
    CK_BBOOL no = CK_FALSE;
    // The first two rows differ in CKA_TOKEN alone. An AES key meant for the card is refused,
    // while one marked as a session object is made in software. A template without CKA_CLASS makes
    // nothing, even with a key type.
    struct TemplateCase
    {
        std::vector<CK_ATTRIBUTE> attributes;
        const char* kind;
    } templates[] = {
        {{{CKA_CLASS, &secret, sizeof(secret)}, {CKA_KEY_TYPE, &aes, sizeof(aes)}}, ""},
        {{{CKA_CLASS, &secret, sizeof(secret)},
          {CKA_KEY_TYPE, &aes, sizeof(aes)},
          {CKA_TOKEN, &no, sizeof(no)}},
         "software"},
        {{{CKA_CLASS, &secret, sizeof(secret)}, {CKA_KEY_TYPE, &des3, sizeof(des3)}}, "des"},
        {{{CKA_CLASS, &secret, sizeof(secret)}, {CKA_KEY_TYPE, &generic, sizeof(generic)}}, "secret"},
        {{{CKA_KEY_TYPE, &des3, sizeof(des3)}}, ""},
        {{{CKA_CLASS, &data, sizeof(data)}}, "data"},
    };
    for (TemplateCase& c : templates)
    {
        SCOPED_TRACE(c.kind);
        CTemplate values(c.attributes.data(), static_cast<int>(c.attributes.size()));
        std::unique_ptr<CCardObject> object(factory.instanciateObject(values, nullptr));
        CCryptoObject* crypto = dynamic_cast<CCryptoObject*>(object.get());
        // The exact type is compared for "secret", because a dynamic_cast would also accept a
        // class derived from CSecretKey. Whatever matches none of the tests counts as "software".
        std::string kind = crypto == nullptr                                   ? ""
                           : dynamic_cast<CSorvanDESKey*>(crypto) != nullptr   ? "des"
                           : dynamic_cast<CSorvanCardData*>(crypto) != nullptr ? "data"
                           : typeid(*crypto) == typeid(CSecretKey)             ? "secret"
                                                                               : "software";
        EXPECT_EQ(kind, c.kind);
        // The factory was given a null module, and these objects must carry just that. The
        // software object is not held to it.
        if (crypto != nullptr && std::string(c.kind) != "software")
        {
            EXPECT_EQ(crypto->getICardModule(), nullptr);
        }
    }
}

// Follows one key generation through each place that has to agree: the command, the key and
// attribute files, the two object lists, the container record, the container map and finally a
// module that starts afresh.
TEST_F(Sorvan22LayoutTest, AKeyPairGeneratedIntoContainerTwoLandsInBothObjectDfs)
{
    start();
    login();
    // Container 2, key specification 1, which is the exchange key, and 1024 bits. The container
    // number becomes the low byte of the file identifiers, hence 1002 and 3002.
    ASSERT_EQ(m_module->createContainerKeyGen(2, 1, 1024), 0u);
    const std::vector<Bytes> generate = m_reader->sentWith(CHex::bytes("00 46 00 00"));
    ASSERT_EQ(generate.size(), 1u);
    // Past the five header bytes come the public key file 1002, the private key file 3002, and the
    // public exponent with its length: three bytes, 01 00 01, which is 65537.
    EXPECT_EQ(CHex::toString(Bytes(generate[0].begin() + 5, generate[0].end())), "10 02 30 02 03 01 00 01");
    // The private key and its attributes belong in 9002, the public key and its attributes in
    // 9001. The test also makes sure that the public key has not landed in 9002.
    EXPECT_NE(file("5011/9002/3002"), nullptr);
    EXPECT_NE(file("5011/9002/3102"), nullptr);
    EXPECT_EQ(file("5011/9002/1002"), nullptr);
    EXPECT_NE(file("5011/9001/1002"), nullptr);
    EXPECT_NE(file("5011/9001/1102"), nullptr);
    const Bytes privateList = content("5011/5000");
    const Bytes publicList = content("5011/4000");
    // The new entry stands at the end of the list: file 3002 with size 0x0400, which is 1024.
    EXPECT_EQ(CHex::toString(Bytes(privateList.end() - 5, privateList.end())), "FF 30 02 04 00");
    EXPECT_EQ(CHex::toString(Bytes(publicList.end() - 5, publicList.end())), "FF 10 02 04 00");
    ASSERT_EQ(records().size(), 1u);
    const Bytes record = records()[0];
    // The first two identifiers of the record are the exchange public and private key; they must
    // name the files just generated.
    EXPECT_EQ(CHex::toString(Bytes(record.begin(), record.begin() + 4)), "10 02 30 02");
    CKeyContainer* container = view()->getContainer(2u);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(name(record), std::string(container->getName()));
    const Bytes cmap = content("5011/7000/0001");
    // The map has six bytes per container, so container 2 starts at 2 * 6 = 12. Its last two bytes
    // are the exchange key size, 0x0400.
    EXPECT_EQ(CHex::toString(Bytes(cmap.begin() + 12, cmap.begin() + 18)), "01 01 00 00 04 00");

    // The card's key signs, and a new process finds the container and its keys.
    m_module.reset();
    // The new module shares nothing with the old one but the reader and the card, so what it finds
    // was really stored.
    m_module = std::make_unique<CSorvan22CardModule>();
    m_module->setReader(m_reader.get());
    ASSERT_EQ(m_module->initialize(1), 0u);
    // The position is now 0, because the card has a single record. The number 2 lives on in the
    // key file, 0x3002.
    CKeyContainer* read = view()->getContainer(0u);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->getExchangePrivateKey(), nullptr);
    EXPECT_EQ(read->getExchangePrivateKey()->getEFID(), 0x3002u);
}

TEST_F(Sorvan22LayoutTest, ListEntriesAreAddedAndCutOutOfTheWholeList)
{
    // Cutting an entry moves the later ones up and fills the end with zeros, so the file keeps its
    // length. Adding uses a free slot where there is one. Cutting from an empty list or naming an
    // absent file succeeds and changes nothing.
    struct Case
    {
        const char* list;
        unsigned int efid;
        short add;
        const char* after;
    } cases[] = {
        {"FF 20 00 03 21 FF 50 01 00 10", 0x2000, 0, "FF 50 01 00 10 00 00 00 00 00"},
        {"FF 20 00 03 21", 0x2000, 0, "00 00 00 00 00"},
        {"00 00 00 00 00", 0x2000, 0, "00 00 00 00 00"},
        {"FF 20 00 03 21", 0x2100, 0, "FF 20 00 03 21"},
        {"00 00 00 00 00", 0x5003, 1, "FF 50 03 00 20"},
        {"FF 20 00 03 21 00 00 00 00 00", 0x5003, 1, "FF 20 00 03 21 FF 50 03 00 20"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.list);
        Sorvan22CardDescription card;
        card.publicList = CHex::bytes(c.list);
        start(card);
        CSorvanCardData object(m_module.get());
        object.setEFID(c.efid);
        // The size shows up as 00 20 in the added entries. For cutting, the identifier alone
        // decides: 0x2000 is removed although its entry has the size 0x0321.
        object.setSize(0x20);
        ASSERT_EQ(profile()->updateObjectPublicList(&object, c.add), 0u);
        EXPECT_EQ(CHex::toString(content("5011/4000")), c.after);
    }

    // Sixty entries: more than one READ BINARY carries.
    Sorvan22CardDescription card;
    // Files 5000 to 503B, 60 * 5 = 300 bytes in all. The entry to be cut is the first and the
    // added one the last, so a list read or written just in part would show.
    for (unsigned int i = 0; i < 60; ++i)
        card.listObject(false, static_cast<std::uint16_t>(0x5000 + i), 16);
    start(card);
    CSorvanCardData added(m_module.get());
    added.setEFID(0x5040);
    added.setSize(16);
    ASSERT_EQ(profile()->updateObjectPublicList(&added, 1), 0u);
    // There was no free slot, so the file has grown by one entry to 305 bytes.
    EXPECT_EQ(content("5011/4000").size(), 61u * 5);
    CSorvanCardData first(m_module.get());
    first.setEFID(0x5000);
    ASSERT_EQ(profile()->updateObjectPublicList(&first, 0), 0u);
    const Bytes after = content("5011/4000");
    ASSERT_EQ(after.size(), 61u * 5);
    // Entry 5001 has moved to the front, and at the other end 5040 has moved up by five bytes with
    // a free slot behind it.
    EXPECT_EQ(CHex::toString(Bytes(after.begin(), after.begin() + 5)), "FF 50 01 00 10");
    EXPECT_EQ(CHex::toString(Bytes(after.end() - 10, after.end())), "FF 50 40 00 10 00 00 00 00 00");
}

// The third argument of updateObjectContainerList() asks for the container to become record 1. The
// test follows the order of the records through a swap, an insertion, appends and a deletion.
TEST_F(Sorvan22LayoutTest, ContainerRecordsAreWrittenMovedToTheFrontAndDeleted)
{
    Sorvan22CardDescription card;
    card.addContainer("one", 0, 0, 0);
    card.addContainer("two", 0, 0, 0);
    card.addContainer("three", 0, 0, 0);
    start(card);
    login();
    CKeyContainer* three = view()->getContainer(2u);
    ASSERT_NE(three, nullptr);
    ASSERT_EQ(profile()->updateObjectContainerList(three, 1, 1), 0u);
    std::vector<Bytes> now = records();
    ASSERT_EQ(now.size(), 3u);
    // Records 1 and 3 have changed places. Moving the others down instead would have given three,
    // one, two.
    EXPECT_EQ(name(now[0]), "three");
    EXPECT_EQ(name(now[1]), "two");
    EXPECT_EQ(name(now[2]), "one");

    // A container without a record: it becomes record 1, the old one is appended.
    CKeySorvanContainer fresh(m_module.get(), 5, 1024);
    fresh.setName("fresh");
    ASSERT_EQ(profile()->updateObjectContainerList(&fresh, 1, 1), 0u);
    now = records();
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(name(now[0]), "fresh");
    EXPECT_EQ(name(now[3]), "three");

    // Two empty containers share their key identifiers: each gets its own record.
    CKeySorvanContainer a(m_module.get(), 6, 1024), b(m_module.get(), 7, 1024);
    // With equal identifiers in both, the name is what is left to tell their records apart.
    a.setName("a");
    b.setName("b");
    ASSERT_EQ(profile()->updateObjectContainerList(&a, 1, 0), 0u);
    ASSERT_EQ(profile()->updateObjectContainerList(&b, 1, 0), 0u);
    // Four records were there, so the appended ones are numbers 5 and 6. The list index is also
    // set in the container that was passed in.
    EXPECT_EQ(a.getContainerListIndex(), 5u);
    EXPECT_EQ(b.getContainerListIndex(), 6u);
    // A name that only begins another one does not stand for it.
    CKeySorvanContainer t(m_module.get(), 8, 1024);
    t.setName("t");
    ASSERT_EQ(profile()->updateObjectContainerList(&t, 0, 0), 0u);
    // The name "t" begins both "two" and "three". Taking it for one of them would have rewritten
    // that record and left six; the seventh shows that it was appended.
    EXPECT_EQ(records().size(), 7u);

    ASSERT_EQ(profile()->deleteContainer(&a, 0), 0u);
    now = records();
    ASSERT_EQ(now.size(), 6u);
    // Record 5 was "a". The later records close up after the deletion, so "b" now stands there.
    EXPECT_EQ(name(now[4]), "b");
}

// The expected code 0x8010006A is SCARD_W_SECURITY_VIOLATION. The record count is checked too, so
// that a refusal reported to the caller also means an unchanged card.
TEST_F(Sorvan22LayoutTest, DeletingAContainerReportsTheCardsRefusal)
{
    Sorvan22CardDescription card;
    card.addContainer("one", 0, 0, 0);
    start(card);
    // Without the user PIN the record stays and the caller learns why.
    EXPECT_EQ(profile()->deleteContainer(view()->getContainer(0u), 0), 0x8010006Au);
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(Sorvan22LayoutTest, APersonalisedImageReadsBackAsItsObjects)
{
    // The RSA size is passed through a variable argument list that reads a size_t, so the cast is
    // needed: a plain int might have another width.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    ASSERT_NE(key, nullptr);
    const CSelfSignedCertificate certificate(CSelfSignedCertificate::RSA_KEY);
    Sorvan22CardDescription card;
    // The returned file identifier goes into addKeyPair(), which ties the certificate to the same
    // container as the keys.
    const std::uint16_t cert = card.addCertificate(certificate.der(), {0x45}, "Holder certificate");
    card.addKeyPair(key, {0x45}, "Holder key", "holder-container", cert);
    card.addData("notes", "tests", {1, 2, 3}, false);
    card.addData("secret notes", "tests", {4, 5, 6, 7}, true);
    // The description must have taken what it needs from the key by now, since the card is built
    // from it afterwards.
    EVP_PKEY_free(key);
    start(card);
    login();

    ASSERT_EQ(view()->countContainer(), 1);
    CKeyContainer* container = view()->getContainer(0u);
    EXPECT_EQ(std::string(container->getName()), "holder-container");
    ASSERT_NE(container->getExchangePrivateKey(), nullptr);
    ASSERT_NE(container->getExchangePublicKey(), nullptr);
    ASSERT_NE(container->getExchangeCertificate(), nullptr);
    EXPECT_EQ(container->getExchangePrivateKey()->getSize(), 1024u);
    std::vector<std::string> labels;
    for (CCryptoObject* object : objects())
    {
        // A list entry gives just the file and the size, so the label has to be read from the card
        // before it can be asked for.
        ASSERT_EQ(object->readObject(), 0u);
        CBuffer label(0);
        object->getLabel(label);
        // The label is taken with its explicit length and not as a zero-terminated string.
        labels.emplace_back(reinterpret_cast<const char*>(label.GetLPBYTE()), label.GetLength());
    }
    // Sorting makes the comparison independent of the order in which the view returns the objects.
    // "Holder key" is expected twice, once for each half of the pair.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"Holder certificate", "Holder key", "Holder key", "notes",
                                                "secret notes"}));
}

TEST_F(Sorvan22LayoutTest, ANewAdministratorKeyAnswersTheNextChallenge)
{
    start();
    const Sorvan22CardDescription description;
    // Fetches a new challenge and encrypts it with the given key. Each authentication needs its
    // own call, because a challenge serves once.
    auto answer = [this](const Bytes& key)
    {
        PinHolder challenge;
        unsigned int length = 8;
        EXPECT_EQ(m_module->getChallenge(&challenge, &length), 0u);
        CharArray bytes;
        challenge.GetPin(bytes);
        return CSorvan22Card::cryptogram(key, Bytes(bytes.begin(), bytes.end()));
    };
    Bytes fresh = CHex::bytes("11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 01");
    Bytes cryptogram = answer(description.adminKey);
    PinHolder response(cryptogram.data(), 8);
    PinHolder key(fresh.data(), 16);
    // The 1 before the last argument says that the first holder is an answer to the challenge, not
    // a PIN. The key itself is passed as 16 raw bytes.
    ASSERT_EQ(m_module->changeAuthenticator(L"admin", &response, 8, &key, 16, 0, 1, nullptr), 0u);
    const std::vector<Bytes> create = m_reader->sentWith(CHex::bytes("00 E0 00 00 1B 62 19"));
    ASSERT_EQ(create.size(), 1u);
    // Five bytes of header and ten of data come before this field of the key file's creation data.
    EXPECT_EQ(CHex::toString(Bytes(create[0].begin() + 5 + 10, create[0].begin() + 5 + 14)), "85 02 00 80");
    const std::vector<Bytes> put = m_reader->sentWith(CHex::bytes("80 D8 00 48"));
    ASSERT_EQ(put.size(), 1u);
    // The 22 data bytes are 80 10, the 16 key bytes (0x10 is 16), then 03 and the three bytes it
    // announces.
    ASSERT_EQ(put[0].size(), 5u + 22);
    EXPECT_EQ(Bytes(put[0].begin() + 5, put[0].begin() + 7), CHex::bytes("80 10"));
    EXPECT_EQ(Bytes(put[0].begin() + 7, put[0].begin() + 23), fresh);
    EXPECT_EQ(put[0][23], 0x03);
    EXPECT_EQ(m_card->getAdminKey(), fresh);
    // The stored key was compared above; here the card has to accept an answer made with it.
    cryptogram = answer(fresh);
    PinHolder next(cryptogram.data(), 8);
    EXPECT_EQ(m_module->authenticateChallenge(&next, 8, nullptr), 0u);
}

TEST_F(Sorvan22LayoutTest, TheTokenInformationIsWrittenAndCleaningEmptiesListsAndObjectDfs)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    ASSERT_NE(key, nullptr);
    Sorvan22CardDescription card;
    card.addKeyPair(key, {0x01}, "key", "container");
    card.addData("notes", "tests", {1, 2, 3}, false);
    EVP_PKEY_free(key);
    start(card);

    CK_TOKEN_INFO info = {};
    // PKCS#11 labels are padded with blanks and carry no terminating zero.
    std::memset(info.label, ' ', sizeof(info.label));
    std::memcpy(info.label, "Relabelled", 10);
    info.flags = 0x0000040D;
    PinHolder wrong("00000000");
    // The administrator's PIN is part of the call, and a wrong one must stop the write.
    EXPECT_NE(profile()->writeTokenInfo(&info, &wrong, 8), 0u);
    PinHolder admin("87654321");
    ASSERT_EQ(profile()->writeTokenInfo(&info, &admin, 8), 0u);
    const Bytes record = content("5011/1000");
    // 32 bytes of label and four of flags, high byte first, so 0x40D ends up as 00 00 04 0D.
    ASSERT_EQ(record.size(), 36u);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 10), "Relabelled");
    EXPECT_EQ(CHex::toString(Bytes(record.begin() + 32, record.end())), "00 00 04 0D");

    login();
    // Cleaning overwrites the lists with zeros and keeps their length, so the sizes have to be
    // taken beforehand.
    const std::size_t privateSize = content("5011/5000").size();
    const std::size_t publicSize = content("5011/4000").size();
    ASSERT_EQ(profile()->cleanToken(nullptr, 0), 0u);
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(content("5011/5000"), Bytes(privateSize, 0x00));
    EXPECT_EQ(content("5011/4000"), Bytes(publicSize, 0x00));
    // Key files and their attribute files, 0x100 higher: the private key in 9002, the public key
    // and the data object in 9001.
    for (const char* path : {"5011/9002/3001", "5011/9002/3101", "5011/9001/1001", "5011/9001/1101",
                             "5011/9001/5001", "5011/9001/5101"})
        EXPECT_EQ(file(path), nullptr) << path;
    // What cleaning leaves: token information, reset code, administrator key.
    EXPECT_NE(file("5011/1000"), nullptr);
    EXPECT_NE(file("5011/2000"), nullptr);
    EXPECT_NE(file("5011/0009"), nullptr);
}

TEST_F(Sorvan22LayoutTest, UnblockingNeedsTheSecurityOfficerAndSendsTheResetCodeAndTheNewPin)
{
    Sorvan22CardDescription card;
    card.resetCode = Bytes(16, 0x5A);
    start(card);
    PinHolder fresh("4321");
    // No credential and no administrator state: nothing is sent.
    EXPECT_EQ(profile()->unlockPin(nullptr, 0, &fresh, 4, 0), 0x8010006Au);
    EXPECT_TRUE(m_reader->sent.empty());
    // A wrong credential: the reset code is not read.
    PinHolder wrong("00000000");
    EXPECT_NE(profile()->unlockPin(&wrong, 8, &fresh, 4, 0), 0u);
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("00 2C")).empty());
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("00 B0")).empty());

    // Three wrong tries block the user PIN, so the reset that follows works on a blocked PIN.
    for (int i = 0; i < 3; ++i)
    {
        PinHolder bad("9999");
        m_module->authenticatePin(L"user", &bad, 4, nullptr);
    }
    PinHolder admin("87654321");
    ASSERT_EQ(profile()->unlockPin(&admin, 8, &fresh, 4, 0), 0u);
    // 0x50 announces 80 data bytes: the 16 bytes of reset code, the new PIN as characters, and FF
    // up to the end.
    const std::vector<Bytes> sent = m_reader->sentWith(CHex::bytes("00 2C 00 01 50"));
    ASSERT_EQ(sent.size(), 1u);
    Bytes expected = CHex::bytes("5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 34 33 32 31");
    expected.resize(80, 0xFF);
    EXPECT_EQ(Bytes(sent[0].begin() + 5, sent[0].end()), expected);
    EXPECT_EQ(m_card->getPinValue(CSorvan22Card::USER_PIN), "4321");
    PinHolder now("4321");
    EXPECT_EQ(m_module->authenticatePin(L"user", &now, 4, nullptr), 0u);
    // The administrator verified before: no credential needed now.
    PinHolder again("5678");
    EXPECT_EQ(profile()->unlockPin(nullptr, 0, &again, 4, 0), 0u);
    EXPECT_EQ(m_card->getPinValue(CSorvan22Card::USER_PIN), "5678");

    // A reset code and a PIN together past the 80 bytes: nothing is sent.
    card.resetCode = Bytes(40, 0x5A);
    start(card);
    const std::string longPin(48, '7');
    PinHolder tooLong(longPin.c_str());
    // 40 bytes of code and 48 of PIN make 88, over the limit of 80. The code 0xA2 is
    // CKR_PIN_LEN_RANGE.
    EXPECT_EQ(profile()->unlockPin(&admin, 8, &tooLong, 48, 0), 0xA2u);
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("00 2C")).empty());
}

} // namespace
