// A token's rules over its card module: which credential each PIN
// operation names, the write protection of the second-PIN slot, token and
// session objects, the object factories, and a token without a module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CToken.h"
#include "Cryptoki/CryptokiVendor.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCardData.h"
#include "Objects/CTemplate.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "module/CTestCardModule.h"
#include "objects/CFakeReader.h"

namespace
{

// Keeps the low part of each wide character, which is enough for the plain ASCII credential names
// compared here. A null name gives an empty string.
std::string narrow(const wchar_t* name)
{
    std::string out;
    for (; name != nullptr && *name != 0; ++name)
        out += static_cast<char>(*name);
    return out;
}

// Records each module call the token makes, as "operation:credential".
class CRecordingModule : public CTestCardModule
{
public:
    unsigned int authenticatePin(const wchar_t* name, PinHolder*, unsigned int, unsigned int*) override
    {
        return note("authenticatePin", name, authenticateStatus);
    }
    unsigned int changeAuthenticator(const wchar_t* name, PinHolder*, unsigned int, PinHolder*, unsigned int,
                                     unsigned int mode, unsigned int flags, unsigned int*) override
    {
        // Kept apart from the call log, because the log entry holds just the operation and the
        // credential.
        lastMode = mode;
        lastFlags = flags;
        return note("changeAuthenticator", name, 0);
    }
    unsigned int unblockPin(const wchar_t* name, PinHolder*, unsigned int, PinHolder*, unsigned int,
                            unsigned int, unsigned int) override
    {
        return note("unblockPin", name, 0);
    }
    unsigned int initializePin(const wchar_t* name, PinHolder*, unsigned int) override
    {
        return note("initializePin", name, 0);
    }
    unsigned int deauthenticate(const wchar_t* name, unsigned int) override
    {
        return note("deauthenticate", name, 0);
    }
    unsigned int cleanToken(PinHolder*, unsigned int) override { return note("cleanToken", nullptr, 0); }
    unsigned int writeTokenInfo(CK_TOKEN_INFO*, PinHolder*, unsigned int) override
    {
        return note("writeTokenInfo", nullptr, 0);
    }
    unsigned int checkAndRetoreAuthentication(bool) override
    {
        return note("checkAndRetoreAuthentication", nullptr, 0);
    }
    unsigned int createObject(CCardObject*) override { return note("createObject", nullptr, 0); }
    unsigned int removeObject(CCardObject*) override { return note("removeObject", nullptr, 0); }
    unsigned int generateKey(CCardObject*) override { return note("generateKey", nullptr, 0); }
    void setTokenInfo(CK_TOKEN_INFO info) override
    {
        note("setTokenInfo", nullptr, 0);
        // Unlike the other overrides, this one still runs the base class, so the module really
        // takes over the token information besides logging the call.
        CTestCardModule::setTokenInfo(info);
    }
    unsigned int _seedRandom(unsigned char*, unsigned int) override
    {
        return note("_seedRandom", nullptr, 0);
    }
    unsigned int _generateRandom(unsigned char*, unsigned int) override
    {
        return note("_generateRandom", nullptr, 0);
    }

    std::vector<std::string> calls;
    unsigned int authenticateStatus = 0;
    // 99 is neither of the values the test expects (mode 0, flags 2), so a change that never
    // reached the module cannot pass for a correct one.
    unsigned int lastMode = 99;
    unsigned int lastFlags = 99;

private:
    // Notes the call before returning the status, so a refused operation is visible too.
    // Operations without a credential pass null and are logged by their bare name, without a
    // colon.
    unsigned int note(const char* operation, const wchar_t* name, unsigned int status)
    {
        calls.push_back(name != nullptr ? std::string(operation) + ":" + narrow(name)
                                        : std::string(operation));
        return status;
    }
};

class TokenOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_module = new CRecordingModule();
        m_module->setReader(&m_reader);
        m_module->instanciatePersoDesc();
        m_module->AddRef();
        m_token = new CToken(&m_reader, m_module);
    }
    void TearDown() override { m_token->Release(); }

    // A member of the fixture, so the reader is still alive when TearDown releases the token that
    // uses it.
    CFakeReader m_reader;
    CRecordingModule* m_module = nullptr;
    CToken* m_token = nullptr;
    PinHolder m_presented{"1234"};
    PinHolder m_new{"5678"};
};

TEST_F(TokenOperationsTest, ChangeAuthenticatorNamesTheCredentialsOfTheTable)
{
    const unsigned long so = CKU_SO, user = CKU_USER, sigPin = CKU_SIGNATURE_PIN, sigPuk = CKU_SIGNATURE_PUK;
    const struct
    {
        // Operation 1 presents one credential and then sets another; operation 0 changes a
        // credential by presenting that same one, so a row with two different ones is refused.
        // Another value, such as 5, does nothing and answers 0.
        unsigned long operation;
        unsigned long presented;
        unsigned long target;
        // In mode 2 the user PIN stands for the signature credential: SO with user target ends in
        // "initializePin:signature", where mode 0 ends in "initializePin:user".
        VirtualSlotMode mode;
        // With this set, a user PIN change in mode 2 is followed by a deauthenticate of the
        // signature credential. The signature PIN change in mode 0 has it set as well, but is not
        // followed by one.
        short qualified;
        // The order counts: the presented credential is authenticated before the target is
        // touched. Rows with CKR_ARGUMENTS_BAD expect an empty list, since an unsupported pair
        // must be refused before a PIN reaches the module.
        std::vector<std::string> calls;
        unsigned int result;
    } rows[] = {
        {1, so, user, 0, 0, {"authenticatePin:admin", "initializePin:user"}, 0},
        {1, so, user, 2, 0, {"authenticatePin:admin", "initializePin:signature"}, 0},
        {1, sigPuk, sigPin, 0, 0, {"authenticatePin:signature_puk", "unblockPin:signature"}, 0},
        {1, so, sigPin, 0, 0, {"authenticatePin:admin", "unblockPin:signature"}, 0},
        {0, so, so, 0, 0, {"changeAuthenticator:admin"}, 0},
        {0, user, user, 0, 0, {"changeAuthenticator:user"}, 0},
        {0, user, user, 2, 1, {"changeAuthenticator:signature", "deauthenticate:signature"}, 0},
        {0, sigPin, sigPin, 0, 1, {"changeAuthenticator:signature"}, 0},
        {1, user, user, 0, 0, {}, CKR_ARGUMENTS_BAD},
        {0, so, user, 0, 0, {}, CKR_ARGUMENTS_BAD},
        {1, sigPuk, user, 0, 0, {}, CKR_ARGUMENTS_BAD},
        {5, so, so, 0, 0, {}, 0},
    };
    for (const auto& row : rows)
    {
        // One token serves all the rows, so the log, the slot mode and the qualified flag are set
        // anew for each; otherwise a row would depend on the one before it.
        m_module->calls.clear();
        m_token->setVirtualSlotMode(row.mode);
        m_module->setQualifiedSignatureAvailable(row.qualified);
        EXPECT_EQ(m_token->changeAuthenticator(row.operation, row.presented, &m_presented, 4, row.target,
                                               &m_new, 4),
                  row.result)
            << row.operation << " " << std::hex << row.presented << " " << row.target;
        EXPECT_EQ(m_module->calls, row.calls)
            << row.operation << " " << std::hex << row.presented << " " << row.target;
    }
    // Changes go with mode 0 and flags 2.
    EXPECT_EQ(m_module->lastMode, 0u);
    EXPECT_EQ(m_module->lastFlags, 2u);
}

TEST_F(TokenOperationsTest, ARefusedPresentationEndsTheUnblock)
{
    // The module rejects the SO PIN. The token must return that status as it is and stop, so no
    // "initializePin:user" may follow in the log.
    m_module->authenticateStatus = SCARD_W_WRONG_CHV;
    EXPECT_EQ(m_token->changeAuthenticator(1, CKU_SO, &m_presented, 4, CKU_USER, &m_new, 4),
              static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(m_module->calls, (std::vector<std::string>{"authenticatePin:admin"}));
}

TEST_F(TokenOperationsTest, TheSecondPinSlotLeavesTheTokenAlone)
{
    CCardData tokenObject(m_module);
    tokenObject.setToken(1);
    // Not marked as a token object, so it is the one object that can still be created in mode 2.
    CCardData sessionObject(m_module);
    CK_TOKEN_INFO info = {};
    const struct
    {
        VirtualSlotMode mode;
        // In the order of the calls in the loop below. In mode 2 most changes answer
        // CKR_TOKEN_WRITE_PROTECTED, but writeTokenInfo reports an unavailable reader and
        // checkAndRetoreAuthentication answers 0 without reaching the module.
        std::vector<unsigned int> results;
        std::vector<std::string> calls;
    } modes[] = {
        {0,
         {0, 0, 0, 0, 0, 0, 0},
         {"cleanToken", "writeTokenInfo", "checkAndRetoreAuthentication", "removeObject", "createObject",
          "createObject", "generateKey", "setTokenInfo", "initializePin:user"}},
        {2,
         {CKR_TOKEN_WRITE_PROTECTED, static_cast<unsigned int>(SCARD_E_READER_UNAVAILABLE), 0,
          CKR_TOKEN_WRITE_PROTECTED, CKR_TOKEN_WRITE_PROTECTED, 0, CKR_TOKEN_WRITE_PROTECTED},
         {"createObject", "initializePin:signature"}},
    };
    for (const auto& m : modes)
    {
        m_module->calls.clear();
        m_token->setVirtualSlotMode(m.mode);
        // A braced initializer list is evaluated from left to right, so the calls reach the module
        // in the written order and the log can be compared exactly.
        const std::vector<unsigned int> results = {
            m_token->cleanToken(&m_presented, 4),        m_token->writeTokenInfo(&info, &m_presented, 4),
            m_token->checkAndRetoreAuthentication(true), m_token->deleteObject(&tokenObject),
            m_token->createObject(&tokenObject),         m_token->createObject(&sessionObject),
            m_token->generateKey(&tokenObject),
        };
        // These two results are not collected, so their effect shows only in the log. Mode 2 drops
        // setTokenInfo but lets initUserPin through, aimed at the signature credential.
        m_token->setTokenInfo(info);
        m_token->initUserPin(&m_new, 4);
        EXPECT_EQ(results, m.results) << m.mode;
        EXPECT_EQ(m_module->calls, m.calls) << m.mode;
    }
}

TEST_F(TokenOperationsTest, SessionObjectsStayOffTheCard)
{
    CCardData sessionObject(m_module);
    // For a session object addObject answers 0 without calling the module. createObject differs:
    // in the test above it passes a session object on to the module.
    EXPECT_EQ(m_token->addObject(&sessionObject), 0u);
    EXPECT_EQ(m_token->deleteObject(&sessionObject), 0u);
    EXPECT_EQ(m_token->generateKey(&sessionObject), 0u);
    EXPECT_EQ(m_token->createObject(nullptr), 0u);
    EXPECT_TRUE(m_module->calls.empty());
    CCardData tokenObject(m_module);
    tokenObject.setToken(1);
    EXPECT_EQ(m_token->addObject(&tokenObject), 0u);
    EXPECT_EQ(m_module->calls, (std::vector<std::string>{"createObject"}));

    // Clearing the objects touches only the view.
    CCardData* held = new CCardData(m_module);
    // Placed straight into the module's view, so there is something to clear without a
    // createObject entry. The reader's empty command list then shows that nothing was sent to the
    // card.
    m_module->getLogicalCardView()->addObject(held);
    EXPECT_EQ(m_token->removeAllObject(), 0u);
    EXPECT_EQ(m_module->getLogicalCardView()->getAllObject(), nullptr);
    EXPECT_TRUE(m_reader.commands().empty());
}

TEST_F(TokenOperationsTest, TokenObjectsComeFromTheModulesFactory)
{
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE onToken[] = {{CKA_TOKEN, &yes, sizeof(yes)}};
    CK_ATTRIBUTE inSession[] = {{CKA_TOKEN, &no, sizeof(no)}};
    CTemplate tokenTemplate(onToken, 1);
    CTemplate sessionTemplate(inSession, 1);
    CTemplate empty;
    // A template without CKA_TOKEN is treated like one with CKA_TOKEN false: both get the token's
    // own factory. The module's factory is used when the attribute is true.
    CObjectFactory* own = m_token->getObjectFactory(empty);
    EXPECT_EQ(m_token->getObjectFactory(tokenTemplate), m_module->getObjectFactory());
    EXPECT_NE(own, m_module->getObjectFactory());
    EXPECT_EQ(m_token->getObjectFactory(sessionTemplate), own);
}

TEST_F(TokenOperationsTest, RandomNumbersComeFromTheModule)
{
    unsigned char seed[4] = {1, 2, 3, 4};
    unsigned char out[8];
    EXPECT_EQ(m_token->seedRandom(seed, 4), 0u);
    EXPECT_EQ(m_token->generateRandom(out, 8), 0u);
    // The recording module writes nothing to the buffer, so the test checks the forwarding and not
    // the random bytes.
    EXPECT_EQ(m_module->calls, (std::vector<std::string>{"_seedRandom", "_generateRandom"}));
}

TEST(TokenWithoutModule, ForwardingOperationsAnswerReaderUnavailable)
{
    CFakeReader reader;
    CToken* token = new CToken(&reader, nullptr);
    PinHolder pin("1234");
    CCardData object(nullptr);
    // Needed for the result below: addObject, deleteObject and generateKey answer 0 for a session
    // object without asking the module, which would hide that there is none.
    object.setToken(1);
    CK_TOKEN_INFO info = {};
    unsigned char buffer[4];
    const unsigned int unavailable = SCARD_E_READER_UNAVAILABLE;
    const std::vector<unsigned int> results = {
        token->writeTokenInfo(&info, &pin, 4),
        token->cleanToken(&pin, 4),
        token->checkAndRetoreAuthentication(false),
        token->seedRandom(buffer, 4),
        token->generateRandom(buffer, 4),
        token->initUserPin(&pin, 4),
        token->changeAuthenticator(0, CKU_USER, &pin, 4, CKU_USER, &pin, 4),
        token->addObject(&object),
        token->deleteObject(&object),
        token->createObject(&object),
        token->generateKey(&object),
    };
    // Comparing whole vectors shows at which position an operation answered something else.
    EXPECT_EQ(results, std::vector<unsigned int>(results.size(), unavailable));
    // Clearing needs no module: with no view to empty, the call still succeeds.
    EXPECT_EQ(token->removeAllObject(), 0u);
    token->setTokenInfo(info);
    CTemplate empty;
    // The token's own factory does not depend on a module, so session objects can still be made.
    EXPECT_NE(token->getObjectFactory(empty), nullptr);
    // Released before the local reader goes out of scope, since the token was built on its
    // address.
    token->Release();
}

} // namespace
