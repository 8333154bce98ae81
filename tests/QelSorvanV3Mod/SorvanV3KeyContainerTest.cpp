// Key containers of the Sorvan V3 profile on the object model's keys: the
// checks before the card is asked, the CKA_ID both halves of a generated
// RSA pair end with, and key-slot retries of an import.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CSorvanV3Module.h"
#include "ISorvanV3OnCardKey.h"
#include "LogicalCardView/CKeyContainer.h"
#include "Objects/CKeyPair.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "TestHex.h"
#include "Toolbox/Win32Status.h"

namespace
{

using velkatest::fromHex;

// A private key whose card operations succeed without a card. It counts removals and records the
// slot of each import attempt, which is how the tests see what the profile asked of the key.
class TestPrivate : public CRSAPrivateKey, public ISorvanV3OnCardKey
{
public:
    explicit TestPrivate(ICardModuleBase* module) : CRSAPrivateKey(module) {}
    unsigned int createKey() override { return 0; }
    unsigned int generate() override { return 0; }
    // The ID the key offers when neither half brings one; the "both empty" case expects exactly
    // this value on both halves.
    void manageGetId(CBuffer& id) override { id = CBuffer(CString("C0FFEE")); }
    unsigned int updateAttrib() override { return 0; }
    unsigned int removeObject() override
    {
        ++removals;
        return 0;
    }
    unsigned int createObjectValue() override
    {
        // The slot is noted before the outcome is decided, so refused attempts are recorded too.
        slots.push_back(getEFID());
        return slotsTaken ? static_cast<unsigned int>(ERROR_FILE_EXISTS) : 0;
    }
    int removals = 0;
    bool slotsTaken = false;
    std::vector<unsigned int> slots;
};

class TestPublic : public CRSAPublicKey
{
public:
    explicit TestPublic(ICardModuleBase* module) : CRSAPublicKey(module) {}
    unsigned int updateAttrib() override { return 0; }
};

class TestProfile : public CSorvanV3PersonalisationDesc
{
public:
    explicit TestProfile(CSorvanV3Module* module) : CSorvanV3PersonalisationDesc(module) {}
    // Reports success without writing anything, which lets the profile finish a container with no
    // card behind the module.
    unsigned int updateObjectContainerList(CKeyContainer*, short, short) override { return 0; }
};

// A pair that passes the profile's checks as it stands, so a test changes only the property it is
// about. The module is declared first because the other members are built with its address, and it
// is destroyed last.
struct Bench
{
    Bench() : profile(&module), privateKey(&module), publicKey(&module), container(&module)
    {
        for (CKey* key : {static_cast<CKey*>(&privateKey), static_cast<CKey*>(&publicKey)})
        {
            key->setKeyType(CKK_RSA);
            key->setSize(2048);
            key->initializeEFID(0x01);
        }
        // The two file identifiers differ, but both end in 01, and that low byte is the slot the
        // halves must share.
        privateKey.setEFID(0xA001);
        publicKey.setEFID(0x3301);
    }
    std::string id(CKey& key)
    {
        CBuffer bytes(0);
        key.getID(bytes);
        return velkatest::toHex(Bytes(bytes.GetLPBYTE(), bytes.GetLPBYTE() + bytes.GetLength()));
    }
    using Bytes = std::vector<unsigned char>;
    CSorvanV3Module module;
    TestProfile profile;
    TestPrivate privateKey;
    TestPublic publicKey;
    CKeyContainer container;
};

TEST(SorvanV3KeyContainer, GeneratedRsaPairsSettleTheirCkaId)
{
    struct Case
    {
        const char* name;
        const char* privateId;
        const char* publicId;
        unsigned int status;
        const char* both;
    };
    // A null last column marks the row that must fail; the other rows name the ID that both halves
    // must end with.
    const Case cases[] = {
        {"both empty", "", "", 0, "C0FFEE"},
        {"private given", "0102", "", 0, "0102"},
        {"public given", "", "0304", 0, "0304"},
        {"equal", "0506", "0506", 0, "0506"},
        {"different", "0102", "0304", static_cast<unsigned int>(NTE_BAD_DATA), nullptr},
    };
    for (const Case& c : cases)
    {
        // A new bench for each row keeps IDs and the removal count from leaking into the next
        // case.
        Bench bench;
        // An empty string means that no ID is set at all, rather than one of length zero.
        if (*c.privateId)
            bench.privateKey.setID(CBuffer(CString(c.privateId)));
        if (*c.publicId)
            bench.publicKey.setID(CBuffer(CString(c.publicId)));
        CKeyPair pair(&bench.module, &bench.privateKey, &bench.publicKey);
        EXPECT_EQ(bench.profile.createContainerKeyGen(&bench.container, 0, &pair), c.status) << c.name;
        if (c.both != nullptr)
        {
            EXPECT_EQ(bench.id(bench.privateKey), c.both) << c.name;
            EXPECT_EQ(bench.id(bench.publicKey), c.both) << c.name;
            EXPECT_EQ(bench.privateKey.removals, 0) << c.name;
            EXPECT_TRUE(bench.privateKey.isPrivate()) << c.name;
            EXPECT_FALSE(bench.publicKey.isPrivate()) << c.name;
        }
        else
        {
            // Two different IDs cannot be reconciled, so the private key must be removed again,
            // and exactly once.
            EXPECT_EQ(bench.privateKey.removals, 1) << c.name;
        }
    }
}

TEST(SorvanV3KeyContainer, SizesAndSlotsMustMatch)
{
    Bench bench;
    CKeyPair pair(&bench.module, &bench.privateKey, &bench.publicKey);
    // Both halves agree on 1000 here, so the refusal is about the size itself and not about a
    // mismatch.
    bench.publicKey.setSize(1000);
    bench.privateKey.setSize(1000);
    EXPECT_EQ(bench.profile.createContainerKeyGen(&bench.container, 0, &pair),
              static_cast<unsigned int>(NTE_BAD_LEN));
    // Now 2048 stands against 1000: a good public size does not make up for a private half that
    // differs.
    bench.publicKey.setSize(2048);
    EXPECT_EQ(bench.profile.createContainerKeyGen(&bench.container, 0, &pair),
              static_cast<unsigned int>(NTE_BAD_LEN));
    bench.privateKey.setSize(2048);
    // The sizes agree again, which leaves only the slot: 02 against the private key's 01.
    bench.publicKey.setEFID(0x3302);
    EXPECT_EQ(bench.profile.createContainerKeyGen(&bench.container, 0, &pair),
              static_cast<unsigned int>(NTE_BAD_LEN));
    EXPECT_EQ(bench.profile.createContainerKeyGen(nullptr, 0, &pair),
              static_cast<unsigned int>(SCARD_E_UNEXPECTED));
}

TEST(SorvanV3KeyContainer, AnImportOntoTakenSlotsTriesTenMore)
{
    Bench bench;
    bench.container.createKeyPair(1, 2048, &bench.publicKey, &bench.privateKey);
    // With each slot reported as taken, the profile has to give up in the end and hand back the
    // key's own status.
    bench.privateKey.slotsTaken = true;
    EXPECT_EQ(bench.profile.createContainerKeyImport(1, &bench.container, 0),
              static_cast<unsigned int>(ERROR_FILE_EXISTS));
    // The first attempt plus ten retries.
    EXPECT_EQ(bench.privateKey.slots.size(), 11u);
    // Only the low byte is compared, as it carries the slot: each retry must move exactly one slot
    // up.
    for (size_t i = 1; i < bench.privateKey.slots.size(); ++i)
        EXPECT_EQ(bench.privateKey.slots[i] & 0xFF, (bench.privateKey.slots[i - 1] & 0xFF) + 1);
    bench.privateKey.slotsTaken = false;
    bench.privateKey.slots.clear();
    // With a free slot the first attempt succeeds, and no further slot may be tried.
    EXPECT_EQ(bench.profile.createContainerKeyImport(1, &bench.container, 0), 0u);
    EXPECT_EQ(bench.privateKey.slots.size(), 1u);
    EXPECT_TRUE(bench.privateKey.isPrivate());
}

} // namespace
