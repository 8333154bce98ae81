// The Parvis Classic layout's key creation on the virtual card: on-card
// generation of a container's pair, the import of pairs with their values,
// and what happens to files an earlier attempt or another key left.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "CParvisClassicCertificate.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "CParvisClassicRSAPrivateKey.h"
#include "CParvisClassicRSAPublicKey.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CKeyPair.h"
#include "ParvisTestSupport.h"
#include "TestHex.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"
#include "cards/parvis/CParvisClassicCardImage.h"

namespace
{

using namespace parvistest;
using velkatest::fromHex;
using velkatest::toHex;

// The card double looks files up by directory and identifier, so the content checks below pass
// this DF along.
const std::uint16_t kDf = 0x5011;
// The two key kinds have the values of AT_KEYEXCHANGE and AT_SIGNATURE in the Windows CryptoAPI.
const unsigned int kExchange = 1;
const unsigned int kSignature = 2;
// Nine access bytes as hex text, the form in which _createFile takes its conditions.
const char* const kPublicAccess = "000000FFFF00FFFFFF";

CParvisClassicPersonalisationDesc* profileOf(CParvisBench& bench)
{
    return static_cast<CParvisClassicPersonalisationDesc*>(bench.module.getPersoDesc());
}

// Key creation needs the user PIN. The exchanges are cleared last, so the tests count only the
// commands of the operation they examine, not the login.
void login(CParvisBench& bench)
{
    PinHolder pin("1234");
    ASSERT_EQ(bench.module.authenticatePin(L"user", &pin, 4, nullptr), 0u);
    bench.reader.clearExchanges();
}

// A range beyond the end gives an empty result instead of invalid iterators, so a file that is too
// short or absent fails the comparison. Six bytes at offset 202 of an empty file, for example,
// compare as nothing against six expected bytes.
Bytes slice(const Bytes& content, std::size_t offset, std::size_t length)
{
    if (offset + length > content.size())
        return Bytes();
    return Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                 content.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

Bytes valueOf(CPublicKey* key, bool modulus)
{
    CBuffer value(0);
    if (modulus)
        key->getModulus(value);
    else
        key->getPublicExponent(value);
    return bytesOf(value);
}

// A container of the test; at the end the view takes it with its keys, as
// the engine leaves a container after a creation.
class HeldContainer
{
public:
    // The profile makes the container, and the result may be null, which the destructor allows
    // for. Declare the holder after its bench: locals are destroyed in reverse order, and the
    // destructor still needs the bench's module.
    HeldContainer(CParvisBench& bench, unsigned int index, unsigned int bits)
        : m_bench(bench), m_container(profileOf(bench)->createContainer(index, bits))
    {
    }
    ~HeldContainer()
    {
        if (m_container == nullptr)
            return;
        CLogicalCardView* view = m_bench.module.getLogicalCardView();
        view->addKeyContainer(m_container);
        // Keys still without an identifier too.
        view->addContainerObject(m_container);
    }
    // Copies are ruled out because each one would hand the same container to the view again when
    // it is destroyed.
    HeldContainer(const HeldContainer&) = delete;
    HeldContainer& operator=(const HeldContainer&) = delete;
    CKeyContainer* get() const { return m_container; }
    CKeyContainer* operator->() const { return m_container; }
    CKeyContainer& operator*() const { return *m_container; }

private:
    CParvisBench& m_bench;
    CKeyContainer* m_container;
};

// A new container of the profile with an empty pair of that kind.
std::unique_ptr<HeldContainer> containerWithPair(CParvisBench& bench, unsigned int index,
                                                 unsigned int keySpec, unsigned int bits)
{
    // The holder can be neither copied nor moved, so it is passed around by pointer. Dereferencing
    // that pointer gives the holder, whose own arrow operator reaches the container.
    auto container = std::make_unique<HeldContainer>(bench, index, bits);
    (*container)->createKeyPair(keySpec, bits);
    return container;
}

TEST(ParvisClassicKeyCreation, GenerationFillsTheSlotOfTheContainerAndListsThePair)
{
    const struct
    {
        unsigned int bits;
        bool tokenKey;
        // Tag 80 with the size of the record EF: 1024 / 8 + 12 = 140 is 008C, and 2048 / 8 + 12 =
        // 268 is 010C.
        const char* createSize;
        // Counts the reads of both records: one or two for the modulus and one for the exponent.
        // The checks below therefore expect one less for the modulus record.
        std::size_t readRecords;
    } rows[] = {
        {1024, true, "8002008C", 2},
        // The modulus does not fit one answer's length byte: a second read.
        {2048, true, "8002010C", 3},
        // A session public key: the module reads the EF the card left current.
        {1024, false, "8002008C", 2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.bits) + (row.tokenKey ? " token" : " session"));
        // Each row gets a fresh card, so the slot of container 2 is free every time.
        CParvisBench bench;
        login(bench);
        auto held = containerWithPair(bench, 2, kExchange, row.bits);
        CKeyContainer* container = held->get();
        container->getExchangePublicKey()->setToken(row.tokenKey ? 1 : 0);
        ASSERT_EQ(profileOf(bench)->createContainerKeyGen(container, 0, nullptr), 0u);

        CPublicKey* publicKey = container->getExchangePublicKey();
        CPrivateKey* privateKey = container->getExchangePrivateKey();
        // The slot number is the container index plus one and ends each identifier: index 2 gives
        // 1003 and 1103 for the public key, 3003 and 3103 for the private key, and 2003 for the
        // key object on the card.
        EXPECT_EQ(publicKey->getEFID(), 0x1003u);
        EXPECT_EQ(publicKey->getAttributeEFID(), 0x1103u);
        EXPECT_EQ(privateKey->getEFID(), 0x3003u);
        EXPECT_EQ(privateKey->getAttributeEFID(), 0x3103u);

        // The record EF of the generation: key size / 8 + 12 bytes.
        const std::vector<std::string> creations = bench.sentWith("00E00000");
        ASSERT_FALSE(creations.empty());
        EXPECT_NE(creations[0].find(row.createSize), std::string::npos) << creations[0];
        EXPECT_NE(creations[0].find("820305"), std::string::npos) << creations[0];
        EXPECT_NE(creations[0].find("83021003"), std::string::npos) << creations[0];
        // The data names the key object 2003 first and the record EF 1003 second, so the card
        // knows where to put the private key and where to leave the public one.
        EXPECT_EQ(bench.sentWith("00460000"), std::vector<std::string>{"0046000006200310030000"});
        EXPECT_EQ(bench.sentWith("00B210").size(), row.readRecords - 1);
        EXPECT_EQ(bench.sentWith("00B211").size(), 1u);

        // Both keys carry what the card generated.
        const Bytes modulus = valueOf(publicKey, true);
        ASSERT_EQ(modulus.size(), row.bits / 8);
        // The modulus was read back through the record EF, and the card's own object is the
        // independent source to compare it with.
        EXPECT_EQ(modulus, bench.card.getBsoValue(0x2003));
        EXPECT_EQ(valueOf(publicKey, false), fromHex("010001"));
        CBuffer privateModulus(0);
        static_cast<CParvisClassicRSAPrivateKey*>(privateKey)->getModulus(privateModulus);
        EXPECT_EQ(bytesOf(privateModulus), modulus);
        EXPECT_TRUE(privateKey->isPrivate());
        EXPECT_FALSE(publicKey->isPrivate());

        // The record EF made way for the public key's own value EF.
        const Bytes value = bench.card.getFileContent(kDf, 0x1003);
        const std::size_t m = modulus.size();
        // For 1024 bits this is 2 + 128 + 5 = 135 bytes: two bytes ahead of the modulus, then the
        // exponent 010001 behind its two-byte length 0003. The record EF was 140 bytes, so the
        // size also tells the two files apart.
        ASSERT_EQ(value.size(), 2 + m + 5);
        EXPECT_EQ(slice(value, 2, m), modulus);
        EXPECT_EQ(slice(value, 2 + m, 5), fromHex("0003010001"));
        EXPECT_TRUE(bench.card.hasFile(kDf, 0x1103));
        EXPECT_TRUE(bench.card.hasFile(kDf, 0x3103));

        // A key size in bits as two bytes, high byte first: 1024 is 04 00 and 2048 is 08 00. The
        // low byte is zero for both sizes used here.
        const std::uint8_t size[] = {static_cast<std::uint8_t>(row.bits >> 8), 0x00};
        // A list entry is the identifier and the key size, four bytes together. The four zeros
        // after it show that exactly one entry was added.
        EXPECT_EQ(slice(bench.card.getFileContent(kDf, 0x8002), 0, 8),
                  (Bytes{0x10, 0x03, size[0], size[1], 0, 0, 0, 0}));
        EXPECT_EQ(slice(bench.card.getFileContent(kDf, 0x8003), 0, 8),
                  (Bytes{0x30, 0x03, size[0], size[1], 0, 0, 0, 0}));
        // Container records are 101 bytes long, so the one of index 2 starts at 2 * 101 = 202. It
        // opens with the public key, the private key, the certificate (0000 as there is none) and
        // the key size.
        const Bytes record = slice(bench.card.getFileContent(kDf, 0x8001), 202, 101);
        EXPECT_EQ(slice(record, 0, 8), (Bytes{0x10, 0x03, 0x30, 0x03, 0x00, 0x00, size[0], size[1]}));
        // The card's list has been rewritten, and the profile must report that as a change.
        EXPECT_TRUE(profileOf(bench)->isContainerListChanged());
    }
}

TEST(ParvisClassicKeyCreation, AKeyPairPassedInKeepsItsIdentifiers)
{
    CParvisBench bench;
    login(bench);
    // The container also holds an empty exchange pair. The signature pair is the one passed in, so
    // its identifiers, not those of slot 3, must reach the card.
    auto held = containerWithPair(bench, 2, kExchange, 1024);
    CKeyContainer* container = held->get();
    auto* publicKey = new CParvisClassicRSAPublicKey(&bench.module);
    auto* privateKey = new CParvisClassicRSAPrivateKey(&bench.module);
    publicKey->setEFID(0x1007);
    publicKey->setAttributeEFID(0x1177);
    privateKey->setEFID(0x3007);
    // Attribute identifiers that do not follow from the value identifiers: a recomputed 1107 or
    // 3107 would show up in the checks below.
    privateKey->setAttributeEFID(0x3177);
    CKeyPair* pair = container->createKeyPair(kSignature, 1024, publicKey, privateKey);
    ASSERT_EQ(profileOf(bench)->createContainerKeyGen(container, 0, pair), 0u);
    // The key object follows the identifier of the pair: 1007 and 3007 lead to 2007.
    EXPECT_EQ(bench.sentWith("00460000"), std::vector<std::string>{"0046000006200710070000"});
    EXPECT_EQ(publicKey->getAttributeEFID(), 0x1177u);
    EXPECT_EQ(privateKey->getAttributeEFID(), 0x3177u);
    EXPECT_TRUE(bench.card.hasFile(kDf, 0x1177));
    EXPECT_TRUE(bench.card.hasFile(kDf, 0x3177));
}

TEST(ParvisClassicKeyCreation, KeysBelow513BitsAreRefusedBeforeTheCard)
{
    for (unsigned int bits : {0u, 512u})
    {
        SCOPED_TRACE(bits);
        CParvisBench bench;
        login(bench);
        auto held = containerWithPair(bench, 2, kExchange, bits);
        CKeyContainer* container = held->get();
        EXPECT_EQ(profileOf(bench)->createContainerKeyGen(container, 0, nullptr),
                  static_cast<unsigned int>(NTE_BAD_LEN));
        // Nothing at all is sent, so the length is checked before any file is looked up or
        // created.
        EXPECT_TRUE(bench.reader.sent.empty());
    }
}

TEST(ParvisClassicKeyCreation, ACardThatLostThePinIsGivenTheCachedOneAgain)
{
    CParvisBench bench;
    login(bench);
    // The card drops the verified state behind the module's back.
    Bytes reply;
    // The message goes straight to the card and not through the reader, so the module does not
    // notice it and it does not appear among the sent commands.
    bench.card.handleMessage(fromHex("802E0010"), reply, nullptr, "test");
    ASSERT_EQ(toHex(reply), "9000");
    auto held = containerWithPair(bench, 2, kExchange, 1024);
    CKeyContainer* container = held->get();
    ASSERT_EQ(profileOf(bench)->createContainerKeyGen(container, 0, nullptr), 0u);
    // Exactly one PIN verification is sent, on behalf of the creation, since the login's own was
    // cleared from the list.
    EXPECT_EQ(bench.sentWith("00200010").size(), 1u);
    // The card made the generation's record EF once, so presenting the PIN again did not lead to a
    // second file.
    EXPECT_EQ(bench.card.getGenerationFilesCreated(), 1u);
}

// The first pair of container 2 (1003 / 3003) with its certificate 4003,
// generated and listed, and known to the view.
struct FirstPair
{
    // Non-fatal checks are used throughout because a fatal one cannot return from a constructor.
    // The tests look at the container themselves before they go on.
    explicit FirstPair(CParvisBench& bench) : profile(profileOf(bench))
    {
        login(bench);
        // Held as a plain pointer, not by a HeldContainer: the generation below already gives the
        // container to the view, and a holder would add it a second time.
        container = profileOf(bench)->createContainer(2, 1024);
        container->createKeyPair(kExchange, 1024);
        // The view keeps the container from now on.
        EXPECT_EQ(bench.module.generateContKeys(container, kExchange, 1024, nullptr), 0u);
        EXPECT_EQ(bench.module.getLogicalCardView()->getContainer(2), container);
        auto* certificate = new CParvisClassicCertificate(&bench.module);
        const Bytes der = fromHex("3003020105");
        CBuffer value(der.data(), static_cast<int>(der.size()));
        certificate->setValue(value);
        certificate->setSize(static_cast<unsigned int>(der.size()));
        // Slot 3, the same as the pair's, which puts the certificate at 4003 and its attributes at
        // 4103.
        certificate->initializeEFID(3);
        EXPECT_EQ(profile->createObject(certificate), 0u);
        bench.module.getLogicalCardView()->addObject(certificate);
        container->assignExchangeCertificate(certificate);
        // Writes the container list again so that the card's record names the certificate next to
        // the two keys. The tests compare this record later.
        EXPECT_EQ(profile->updateObjectContainerList(container, 1, 0), 0u);
        bench.reader.clearExchanges();
    }

    CParvisClassicPersonalisationDesc* profile;
    CKeyContainer* container = nullptr;
};

TEST(ParvisClassicKeyCreation, ASecondPairOverTheFirstAnswersFileExistsAndKeepsTheFirst)
{
    CParvisBench bench;
    FirstPair first(bench);
    ASSERT_NE(first.container, nullptr);
    // Taken before the second attempt, so the comparison at the end detects even a change that
    // leaves the lists well formed.
    const Bytes lists[] = {bench.card.getFileContent(kDf, 0x8001), bench.card.getFileContent(kDf, 0x8002),
                           bench.card.getFileContent(kDf, 0x8003)};
    const Bytes modulus = bench.card.getBsoValue(0x2003);

    // Without identifiers the pair of index 2 gets 1003 / 3003 again; a
    // pair passed in brings them.
    for (bool passedIn : {false, true})
    {
        SCOPED_TRACE(passedIn);
        CKeyPair* pair = nullptr;
        if (passedIn)
        {
            auto* publicKey = new CParvisClassicRSAPublicKey(&bench.module);
            auto* privateKey = new CParvisClassicRSAPrivateKey(&bench.module);
            publicKey->setEFID(0x1003);
            privateKey->setEFID(0x3003);
            pair = first.container->createKeyPair(kSignature, 1024, publicKey, privateKey);
        }
        else
        {
            pair = first.container->createKeyPair(kSignature, 1024);
        }
        // The two rounds reach the same occupied slot in different ways: with null the identifiers
        // are worked out from the container's index, while the passed pair already carries 1003
        // and 3003.
        EXPECT_EQ(first.profile->createContainerKeyGen(first.container, 0, passedIn ? pair : nullptr),
                  static_cast<unsigned int>(ERROR_FILE_EXISTS));
        // The key pointers are fetched before deleteKeyPair, because the pair must not be used
        // after it. The test then frees the keys itself, and the next round can create a signature
        // pair anew.
        CPublicKey* publicKey = pair->getPublicKey();
        CPrivateKey* privateKey = pair->getPrivateKey();
        first.container->deleteKeyPair(kSignature);
        delete publicKey;
        delete privateKey;
    }
    // Nothing was deleted nor generated.
    EXPECT_TRUE(bench.sentWith("00E4").empty());
    EXPECT_TRUE(bench.sentWith("80E4").empty());
    EXPECT_TRUE(bench.sentWith("0046").empty());
    // Value and attribute files of the first pair and its certificate. 3003 is not among them: the
    // key itself is checked through object 2003 below.
    for (std::uint16_t fid : {0x1003, 0x1103, 0x3103, 0x4003, 0x4103})
        EXPECT_TRUE(bench.card.hasFile(kDf, fid)) << std::hex << fid;
    EXPECT_EQ(bench.card.getBsoValue(0x2003), modulus);
    EXPECT_EQ(bench.card.getFileContent(kDf, 0x8001), lists[0]);
    EXPECT_EQ(bench.card.getFileContent(kDf, 0x8002), lists[1]);
    EXPECT_EQ(bench.card.getFileContent(kDf, 0x8003), lists[2]);
    // Confirms that the record compared above was really filled: public key, private key and
    // certificate of slot 3.
    EXPECT_EQ(slice(lists[0], 202, 6), fromHex("100330034003"));
}

TEST(ParvisClassicKeyCreation, LeftoversNoObjectUsesAreDeletedAndTheGenerationRuns)
{
    CParvisBench bench;
    login(bench);
    // An earlier attempt left the record EF and the public attribute EF.
    ASSERT_EQ(bench.module._createFile(1, 0x1003, 140, CString(kPublicAccess)), 0u);
    // The record EF above has the 140 bytes a 1024-bit generation would give it, and this one is a
    // plain transparent file. Neither is in a list, so nothing claims them.
    ASSERT_EQ(bench.module._createFile(0, 0x1103, 16, CString(kPublicAccess)), 0u);
    bench.reader.clearExchanges();
    auto held = containerWithPair(bench, 2, kExchange, 1024);
    CKeyContainer* container = held->get();
    ASSERT_EQ(profileOf(bench)->createContainerKeyGen(container, 0, nullptr), 0u);
    // Both go before the generation.
    const std::vector<std::string>& sent = bench.reader.sent;
    const auto generate = std::find(sent.begin(), sent.end(), "0046000006200310030000");
    ASSERT_NE(generate, sent.end());
    // Only the commands ahead of the generation are counted. Identifier 1003 can be deleted once
    // more afterwards, when the record EF makes way for the public key's value EF, and that must
    // not disturb the count.
    for (const char* deletion : {"00E40000021003", "00E40000021103"})
        EXPECT_EQ(std::count(sent.begin(), generate, deletion), 1) << deletion;
    EXPECT_EQ(bench.sentWith("00460000").size(), 1u);
    EXPECT_EQ(slice(bench.card.getFileContent(kDf, 0x8002), 0, 4), fromHex("10030400"));
}

TEST(ParvisClassicKeyCreation, ALeftoverTheListsNameIsKept)
{
    // EF 1003 is listed, though the view holds no object of it.
    ParvisClassicCardDescription card;
    // The image writes the list entry into the description, so it has to run before the bench
    // builds its card from it.
    parviscard::CParvisClassicCardImage(card).publicObject(0x1003, 1024);
    CParvisBench bench(card);
    login(bench);
    // The image is relied on for the list entry only; the file itself is created here.
    ASSERT_EQ(bench.module._createFile(0, 0x1003, 16, CString(kPublicAccess)), 0u);
    CLogicalCardView* view = bench.module.getLogicalCardView();
    // Depending on what the view has loaded there may be no such object, hence the condition.
    // Without it in the view, the card's list is the only thing that still claims the file.
    if (CCryptoObject* listed = view->getObjectByEFID(0x1003))
        view->removeObject(listed);
    bench.reader.clearExchanges();
    auto held = containerWithPair(bench, 2, kExchange, 1024);
    CKeyContainer* container = held->get();
    // The counterpart of the leftover test above: there an unlisted 1003 is deleted, here the list
    // entry alone turns the same situation into a refusal.
    EXPECT_EQ(profileOf(bench)->createContainerKeyGen(container, 0, nullptr),
              static_cast<unsigned int>(ERROR_FILE_EXISTS));
    EXPECT_TRUE(bench.sentWith("00E4").empty());
    EXPECT_TRUE(bench.card.hasFile(kDf, 0x1003));
}

// A pair with values set, as an import brings it.
CKeyPair* importedPair(CParvisBench& bench, CKeyContainer& container, unsigned int keySpec, std::uint8_t seed)
{
    // The seed tells pairs apart: the modulus is filled with it and the private exponent with seed
    // + 1, so 0x11 gives 0x12. Values that land in the wrong object or the wrong pair are
    // therefore visible.
    auto* publicKey = new CParvisClassicRSAPublicKey(&bench.module);
    auto* privateKey = new CParvisClassicRSAPrivateKey(&bench.module);
    Bytes modulus(128, seed);
    // Sets the top bit, so the modulus is a full 1024-bit number. This byte is the same for each
    // seed, which is why the checks compare the 127 bytes after it.
    modulus[0] = 0xC1;
    Bytes exponent = fromHex("010001");
    Bytes privateExponent(128, static_cast<std::uint8_t>(seed + 1));
    CBuffer m(modulus.data(), 128), e(exponent.data(), 3), d(privateExponent.data(), 128);
    publicKey->setModulus(m);
    publicKey->setPublicExponent(e);
    privateKey->setModulus(m);
    privateKey->setPublicExponent(e);
    privateKey->setPrivateExponent(d);
    CKeyPair* pair = container.createKeyPair(keySpec, 1024, publicKey, privateKey);
    return pair;
}

TEST(ParvisClassicKeyCreation, ImportedPairsTakeFreeSlotsOfTheirOwnAndAreListed)
{
    ParvisClassicCardDescription card;
    // The default card already holds security objects, 2001 among them. Without them the import
    // finds its slots free from the first one on.
    card.bsos.clear();
    CParvisBench bench(card);
    login(bench);
    HeldContainer held(bench, 0, 1024);
    CKeyContainer* container = held.get();
    CKeyPair* exchange = importedPair(bench, *container, kExchange, 0x11);
    CKeyPair* signature = importedPair(bench, *container, kSignature, 0x22);
    // One call imports both pairs of the container, although only the exchange kind is named.
    ASSERT_EQ(profileOf(bench)->createContainerKeyImport(kExchange, container, 0), 0u);
    EXPECT_EQ(exchange->getPublicKey()->getEFID(), 0x1001u);
    EXPECT_EQ(exchange->getPrivateKey()->getEFID(), 0x3001u);
    // Not the exchange pair's slot again, though the view knows neither.
    EXPECT_EQ(signature->getPublicKey()->getEFID(), 0x1002u);
    EXPECT_EQ(signature->getPrivateKey()->getEFID(), 0x3002u);
    EXPECT_EQ(slice(bench.card.getBsoValue(0x2001), 1, 127), Bytes(127, 0x11));
    EXPECT_EQ(slice(bench.card.getBsoValue(0x2002), 1, 127), Bytes(127, 0x22));
    // The private exponent has an object of its own at 2101, filled with 0x11 + 1 = 0x12.
    EXPECT_EQ(slice(bench.card.getBsoValue(0x2101), 0, 128), Bytes(128, 0x12));
    EXPECT_EQ(slice(bench.card.getFileContent(kDf, 0x8002), 0, 8), fromHex("1001040010020400"));
    EXPECT_EQ(slice(bench.card.getFileContent(kDf, 0x8003), 0, 8), fromHex("3001040030020400"));
    // The record of index 0 starts the file. Each pair takes eight bytes, the public key, private
    // key, no certificate and size 0400, with the exchange pair first and the signature pair
    // second.
    EXPECT_EQ(slice(bench.card.getFileContent(kDf, 0x8001), 0, 16),
              fromHex("10013001000004001002300200000400"));
}

TEST(ParvisClassicKeyCreation, AnImportOverALeftoverOfItsSlotRemovesTheLeftover)
{
    const struct
    {
        const char* name;
        bool attributeFile;
        const char* removal;
    } rows[] = {
        {"attribute EF 3101", true, "00E40000023101"},
        // The card's default BSOs hold 2001.
        {"modulus BSO 2001", false, "80E4016E022001"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        ParvisClassicCardDescription card;
        // Keeps the two leftovers apart: without the objects, attribute file 3101 is the only
        // obstacle, while the other row relies on the default 2001 and creates no file.
        if (row.attributeFile)
            card.bsos.clear();
        CParvisBench bench(card);
        login(bench);
        if (row.attributeFile)
        {
            ASSERT_EQ(bench.module._createFile(0, 0x3101, 16, CString(kPublicAccess)), 0u);
        }
        // Drops the creation of the leftover itself from the list, so that what remains was sent
        // by the import.
        bench.reader.clearExchanges();
        HeldContainer held(bench, 0, 1024);
        importedPair(bench, *held, kExchange, 0x11);
        ASSERT_EQ(profileOf(bench)->createContainerKeyImport(kExchange, held.get(), 0), 0u);
        const std::vector<std::string> sent = bench.reader.sent;
        EXPECT_NE(std::find(sent.begin(), sent.end(), row.removal), sent.end());
        EXPECT_TRUE(bench.card.hasFile(kDf, 0x1001));
        // The identifier is in use again after the removal, so the import replaced the leftover in
        // slot 1 and did not move on to slot 2.
        EXPECT_TRUE(bench.card.hasFile(kDf, 0x3101));
        // The new modulus has taken the place of the old content, the default object's value in
        // the second row.
        EXPECT_EQ(slice(bench.card.getBsoValue(0x2001), 1, 127), Bytes(127, 0x11));
        EXPECT_EQ(slice(bench.card.getFileContent(kDf, 0x8003), 0, 4), fromHex("30010400"));
    }
}

TEST(ParvisClassicKeyCreation, AnImportReturnsTheFirstFailureAndStops)
{
    ParvisClassicCardDescription card;
    card.bsos.clear();
    CParvisBench bench(card);
    login(bench);
    HeldContainer held(bench, 0, 1024);
    CKeyContainer* container = held.get();
    importedPair(bench, *container, kExchange, 0x11);
    importedPair(bench, *container, kSignature, 0x22);
    // The modulus BSO fails, and so does its retry.
    bench.card.failPutDataWith6F00(2);
    EXPECT_NE(profileOf(bench)->createContainerKeyImport(kExchange, container, 0), 0u);
    // Two attempts in total, the first and its retry, both for the exchange pair's modulus. A
    // third would mean that the import had gone on to the next object or to the signature pair.
    EXPECT_EQ(bench.sentWith("00DA").size(), 2u);
    // The lists still start with zeros: a pair is entered only after its values are on the card,
    // so a failed import leaves no entry that points to missing data.
    EXPECT_EQ(slice(bench.card.getFileContent(kDf, 0x8003), 0, 4), fromHex("00000000"));
    EXPECT_EQ(slice(bench.card.getFileContent(kDf, 0x8001), 0, 4), fromHex("00000000"));
}

} // namespace
