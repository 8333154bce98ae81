// Key containers of the module base: generation and import keep the view
// and the card in step, public keys are described from the view, and the
// profile's list updates run inside a transaction.
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CKeyPair.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"
#include "module/CTestCardModule.h"
#include "module/CTestPersoDesc.h"
#include "objects/CFakeReader.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

namespace
{

// A container whose keys count as read once the card was asked.
class CCountingContainer : public CKeyContainer
{
public:
    CCountingContainer(ICardModuleBase* module, unsigned int index) : CKeyContainer(module, index, 2048) {}
    // Marks whichever public keys exist as read even when readStatus is a failure, so a test of
    // the failure has to look at the returned status and not at the flag.
    unsigned int readObject() override
    {
        ++reads;
        CPublicKey* keys[2] = {getExchangePublicKey(), getSignaturePublicKey()};
        for (CPublicKey* key : keys)
            if (key != nullptr)
                key->setRead(1);
        return readStatus;
    }
    int reads = 0;
    unsigned int readStatus = 0;
};

// Distinct key files for the keys of a container, as a card gives them.
void nameKeyFiles(CKeyContainer* container)
{
    // Sixteen identifiers are set aside per container, so neighbours cannot collide: container 5
    // starts at 0x3050 and its signature private key, third in the array, gets 0x3052.
    const unsigned int base = container->getIndex() << 4;
    CCryptoObject* keys[4] = {container->getExchangePrivateKey(), container->getExchangePublicKey(),
                              container->getSignaturePrivateKey(), container->getSignaturePublicKey()};
    for (unsigned int i = 0; i < 4; ++i)
        if (keys[i] != nullptr)
            static_cast<CCardObject*>(keys[i])->setEFID(0x3000 + base + i);
}

// Plays the profile's part without a card: it logs the arguments of each call, gives the keys file
// identifiers and answers with a status the test chooses.
class CContainerPersoDesc : public CTestPersoDesc
{
public:
    explicit CContainerPersoDesc(ICardModuleBase* module) : CTestPersoDesc(module) {}
    // Records the requested size before allocating, so createdSizes also tells how many containers
    // were made through the profile.
    CKeyContainer* createContainer(unsigned int index, unsigned int keySize) override
    {
        createdSizes.push_back(keySize);
        return new CKeyContainer(m_cardModule, index, keySize);
    }
    unsigned int createContainerKeyGen(CKeyContainer* container, short created, CKeyPair* pair) override
    {
        calls.push_back({container, created, pair});
        // Done before the status is returned, so a refused generation has named its key files as
        // well.
        nameKeyFiles(container);
        return status;
    }
    unsigned int createContainerKeyImport(unsigned int keySpec, CKeyContainer* container,
                                          short created) override
    {
        importSpecs.push_back(keySpec);
        calls.push_back({container, created, nullptr});
        nameKeyFiles(container);
        return status;
    }
    unsigned int updateObjectContainerList(CKeyContainer* container, short update, short logon) override
    {
        listUpdates.push_back({container, update, logon});
        return 0;
    }

    // One generation or import request. The flag is the created argument, 1 for a new container
    // and 0 for an existing one; the pair is null for imports.
    struct Call
    {
        CKeyContainer* container;
        short flag;
        CKeyPair* pair;
    };
    struct ListUpdate
    {
        CKeyContainer* container;
        short update;
        short logon;
    };
    std::vector<Call> calls;
    std::vector<unsigned int> createdSizes;
    std::vector<unsigned int> importSpecs;
    std::vector<ListUpdate> listUpdates;
    // Answers both generation and import; list updates return 0 whatever it holds.
    unsigned int status = 0;
};

// A module with the recording profile plugged in. It counts PIN re-presentations and logouts, then
// passes them on to ICardModule, so the real state changes still happen.
class CContainerModule : public CTestCardModule
{
public:
    unsigned int instanciatePersoDesc() override
    {
        // The typed pointer is kept beside the one given to setPersoDesc so that tests can reach
        // the recorded calls.
        profile = new CContainerPersoDesc(this);
        setPersoDesc(profile);
        return 0;
    }
    unsigned int _reAuthenticate(bool afterReset, VirtualSlotMode mode) override
    {
        ++reAuthentications;
        return ICardModule::_reAuthenticate(afterReset, mode);
    }
    unsigned int deauthenticate(const wchar_t* name, unsigned int flags) override
    {
        // Copied into a wstring, so the name must not be null.
        deauthenticated.push_back(name);
        return ICardModule::deauthenticate(name, flags);
    }
    CContainerPersoDesc* profile = nullptr;
    int reAuthentications = 0;
    std::vector<std::wstring> deauthenticated;
};

class ContainerOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module.setAid("A000000077010800");
        module.setReader(&reader);
        module.instanciatePersoDesc();
    }
    CLogicalCardView* view() { return module.getLogicalCardView(); }

    // Declared before the module and therefore destroyed after it: the module holds this reader's
    // address for its whole life.
    CFakeReader reader;
    CContainerModule module;
};

// Each case uses a fresh index, 3 and then 4, so both runs take the new-container path. The
// container may enter the view only once the card has accepted.
TEST_F(ContainerOperations, GenerationIntoANewContainer)
{
    const struct
    {
        const char* name;
        unsigned int cardStatus;
        bool inView;
    } cases[] = {
        {"card generates", 0, true},
        {"card refuses", SCARD_W_SECURITY_VIOLATION, false},
    };
    unsigned char index = 3;
    for (const auto& c : cases)
    {
        module.profile->status = c.cardStatus;
        module.profile->calls.clear();
        EXPECT_EQ(module.createContainerKeyGen(index, 2, 2048), c.cardStatus) << c.name;
        ASSERT_EQ(module.profile->calls.size(), 1u) << c.name;
        EXPECT_EQ(module.profile->calls[0].flag, 1) << c.name; // new container
        EXPECT_EQ(module.profile->calls[0].pair, nullptr) << c.name;
        CKeyContainer* held = view()->getContainer(static_cast<unsigned int>(index));
        EXPECT_EQ(held != nullptr, c.inView) << c.name;
        if (held != nullptr)
        {
            ASSERT_NE(held->getSignatureKey(), nullptr);
            // Specification 2 fills the signature slot only; 1 would fill the exchange slot.
            EXPECT_EQ(held->getExchangeKey(), nullptr);
            EXPECT_NE(held->getSignaturePrivateKey(), nullptr);
        }
        // The transaction has to be closed on the refused path too.
        EXPECT_EQ(reader.depth(), 0) << c.name;
        ++index;
    }
    // Two entries, because the refused run also made its container before the card was asked.
    EXPECT_EQ(module.profile->createdSizes, (std::vector<unsigned int>{2048, 2048}));
}

// Three generations at one index: the first creates the container, the second is refused, the
// third succeeds. The same container object must serve all three, since pointers to it may be held
// elsewhere.
TEST_F(ContainerOperations, GenerationReusesTheViewsContainer)
{
    ASSERT_EQ(module.createContainerKeyGen(1, 1, 1024), 0u);
    CKeyContainer* container = view()->getContainer(1u);
    ASSERT_NE(container, nullptr);

    // A refused renewal leaves the container cleared, not half made.
    module.profile->status = SCARD_W_SECURITY_VIOLATION;
    EXPECT_EQ(module.createContainerKeyGen(1, 1, 2048),
              static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    // Unlike a refused new container, one that was already in the view stays there.
    EXPECT_EQ(view()->getContainer(1u), container);
    EXPECT_EQ(module.profile->calls.back().flag, 0);
    EXPECT_EQ(container->getExchangeKey(), nullptr);

    module.profile->status = 0;
    ASSERT_EQ(module.createContainerKeyGen(1, 1, 2048), 0u);
    EXPECT_EQ(view()->getContainer(1u), container);
    ASSERT_NE(container->getExchangePrivateKey(), nullptr);
    // The new keys are objects of the view.
    bool found = false;
    // The view keeps the position of this walk itself: getAllObject starts it and getNextObject
    // moves on until null, so a nested walk would disturb it.
    for (CCryptoObject* o = view()->getAllObject(); o != nullptr; o = view()->getNextObject())
        found = found || o == container->getExchangePrivateKey();
    EXPECT_TRUE(found);
    // Only the first generation asked the profile for a container.
    EXPECT_EQ(module.profile->createdSizes.size(), 1u);
}

// createContainer works on the view alone: the first call makes the container with size 0, the
// second returns the same one, and no transaction is begun.
TEST_F(ContainerOperations, CreateContainerFindsOrMakesWithoutTheCard)
{
    CKeyContainer* made = module.createContainer(5);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(module.createContainer(5), made);
    EXPECT_EQ(view()->getContainer(5u), made);
    EXPECT_EQ(module.profile->createdSizes, (std::vector<unsigned int>{0}));
    EXPECT_EQ(reader.beginCalls(), 0);

    // Private keys by container and specification.
    CKeyPair* pair = made->createKeyPair(2, 2048);
    nameKeyFiles(made);
    view()->addContainerObject(made);
    EXPECT_EQ(module.getPrivateKey(5, 2), pair->getPrivateKey());
    // The container exists but its exchange slot is empty; in the next line the container itself
    // is missing. Both give null.
    EXPECT_EQ(module.getPrivateKey(5, 1), nullptr);
    EXPECT_EQ(module.getPrivateKey(6, 2), nullptr);
}

// Follows ownership through an import. Arguments that are not a key pair are turned down before
// the profile is asked, a refused pair stays with the caller, and an accepted one passes to the
// container.
TEST_F(ContainerOperations, ImportTakesTheCallersPair)
{
    EXPECT_EQ(module.createContainerKeyImport(2, 1, 2048, nullptr),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // A public key by itself can be passed here, but it is not a pair and must be rejected.
    CRSAPublicKey lone(nullptr);
    EXPECT_EQ(module.createContainerKeyImport(2, 1, 2048, &lone),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_TRUE(module.profile->calls.empty());

    // Refused: the pair and its keys stay the caller's.
    std::unique_ptr<CRSAPrivateKey> refusedPrivate(new CRSAPrivateKey(nullptr));
    std::unique_ptr<CRSAPublicKey> refusedPublic(new CRSAPublicKey(nullptr));
    std::unique_ptr<CKeyPair> refused(new CKeyPair(nullptr, refusedPrivate.get(), refusedPublic.get()));
    refused->setSize(1024);
    module.profile->status = SCARD_W_SECURITY_VIOLATION;
    EXPECT_EQ(module.createContainerKeyImport(2, 1, 2048, refused.get()),
              static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_EQ(view()->getContainer(2u), nullptr);
    // The pair was built with a null module. It is bound to this one before the card answers, and
    // a refusal does not undo that.
    EXPECT_EQ(refused->getICardModule(), &module);

    // Taken: the container holds the pair, the view the keys.
    CKeyPair* pair = new CKeyPair(nullptr, new CRSAPrivateKey(nullptr), new CRSAPublicKey(nullptr));
    // Raw pointers, because the successful import below takes them over; deleting them here as
    // well would free them twice.
    pair->setSize(2048);
    module.profile->status = 0;
    // The size argument is 0, so the 2048 checked below can only come from the pair.
    ASSERT_EQ(module.createContainerKeyImport(2, 2, 0, pair), 0u);
    CKeyContainer* container = view()->getContainer(2u);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->getSignatureKey(), pair);
    EXPECT_EQ(pair->getKeySpec(), 2u);
    // One entry for the refused import and one for the accepted import; the two invalid calls left
    // none.
    EXPECT_EQ(module.profile->importSpecs, (std::vector<unsigned int>{1, 2}));
    EXPECT_EQ(module.profile->calls.back().flag, 1);
    // The new container's size is the key's.
    EXPECT_EQ(module.profile->createdSizes.back(), 2048u);
    EXPECT_EQ(reader.depth(), 0);
}

// Checks which fields of the structure are written, in what units and byte order, and when the
// container is read from the card first.
TEST_F(ContainerOperations, ContainerInfoDescribesThePublicKeys)
{
    QEL_CONTAINER_INFO info;
    EXPECT_EQ(module.getContainerInfo(9, &info), static_cast<unsigned int>(SCARD_E_NO_KEY_CONTAINER));

    CCountingContainer* container = new CCountingContainer(&module, 4);
    CRSAPublicKey* signature = new CRSAPublicKey(&module);
    // Eight bytes make a 64-bit modulus, small enough to compare whole.
    CBuffer modulus(CString("C1C2C3C4C5C6C7C8"));
    signature->setModulus(modulus);
    CBuffer threeBytes(CString("010001"));
    signature->setPublicExponent(threeBytes);
    container->createKeyPair(2, 64, signature, new CRSAPrivateKey(&module));
    nameKeyFiles(container);
    view()->addKeyContainer(container);

    // The fill pattern shows up in every field the call leaves alone, which is how the untouched
    // fields are recognised below.
    memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(module.getContainerInfo(4, &info), 0u);
    EXPECT_EQ(container->reads, 1); // the key had not been read
    // The size is counted in bits, 8 bytes times 8, and the modulus bytes keep the order they were
    // set in.
    EXPECT_EQ(info.cbSigPublicKey, 64u);
    EXPECT_EQ(std::vector<unsigned char>(info.pbSigPublicKey, info.pbSigPublicKey + 8), modulus.GetVector());
    // The exponent is read most significant byte first: 01 00 01 is 0x010001, or 65537.
    EXPECT_EQ(info.dwSigExponent, 65537u);
    // No exchange key: size 0, the rest untouched.
    EXPECT_EQ(info.cbKeyExPublicKey, 0u);
    EXPECT_EQ(info.dwKeyExExponent, 0xEEEEEEEEu);
    EXPECT_EQ(info.dwVersion, 0xEEEEEEEEu);

    // Read keys are not read again; a long exponent keeps its last four bytes.
    CBuffer fiveBytes(CString("0102030405"));
    signature->setPublicExponent(fiveBytes);
    ASSERT_EQ(module.getContainerInfo(4, &info), 0u);
    EXPECT_EQ(container->reads, 1);
    EXPECT_EQ(info.dwSigExponent, 0x02030405u);

    // A failed read is reported.
    signature->setRead(0);
    container->readStatus = SCARD_W_SECURITY_VIOLATION;
    EXPECT_EQ(module.getContainerInfo(4, &info), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
}

TEST_F(ContainerOperations, PreparedContainersAndListUpdates)
{
    // Built by the test and not yet in the view; generateContKeys has to add it, as the check on
    // index 6 shows.
    CKeyContainer* container = new CKeyContainer(&module, 6, 2048);
    container->createKeyPair(1, 2048);

    // A qualified signature re-presents the PIN first and drops it after.
    module.setQualifiedSignatureAvailable(1);
    module.setAuthenticated(1);
    ASSERT_EQ(module.generateContKeys(container, 1, 2048, nullptr), 0u);
    EXPECT_EQ(module.reAuthentications, 1);
    EXPECT_EQ(module.deauthenticated, (std::vector<std::wstring>{L"user"}));
    // The test set the flag to 1 beforehand, so 0 here shows that the logout really took effect.
    EXPECT_EQ(module.isAuthenticate(), 0);
    EXPECT_EQ(view()->getContainer(6u), container);
    ASSERT_EQ(module.profile->calls.size(), 1u);
    // The container was handed in ready made, so the profile is told that it is not new.
    EXPECT_EQ(module.profile->calls[0].flag, 0);

    EXPECT_EQ(module.updateObjectContainerList(container, 1, 1), 0u);
    EXPECT_EQ(module.updateEmptyContainer(container, 1), 0u);
    ASSERT_EQ(module.profile->listUpdates.size(), 2u);
    EXPECT_EQ(module.profile->listUpdates[0].logon, 1);
    // The empty-container update is the list update without logon.
    EXPECT_EQ(module.profile->listUpdates[1].update, 1);
    EXPECT_EQ(module.profile->listUpdates[1].logon, 0);
    // One transaction for the key generation and one for each of the two list updates.
    EXPECT_EQ(reader.cardTransactions(), 3);
    EXPECT_EQ(reader.depth(), 0);

    // A reader that cannot open a transaction reaches no profile.
    reader.setBeginFailure(SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(module.updateEmptyContainer(container, 1), static_cast<unsigned int>(SCARD_E_NO_SMARTCARD));
    EXPECT_EQ(module.profile->listUpdates.size(), 2u);
    // Lifted again so that nothing run while the fixture is torn down meets the failure.
    reader.setBeginFailure(0);
}

} // namespace
