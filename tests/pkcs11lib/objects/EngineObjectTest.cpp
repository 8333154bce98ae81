// The engine's object, key and PIN operations, in process, over a session
// on a token of a recording card module.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include "CCryptoki.h"
#include "CSession.h"
#include "CSessionManager.h"
#include "CToken.h"
#include "Cryptoki/CryptokiVendor.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKeyPair.h"
#include "Objects/CObjectFactory.h"
#include "Objects/CPrivateKey.h"
#include "Objects/ECCurveTable.h"
#include "PersoDef/CPinPolicy.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"
#include "objects/CFakeCardModule.h"
#include "objects/CFakeReader.h"

// The system-log lines the engine writes, caught before they reach the
// system; the fortified build calls the checking entry.
namespace
{
// One entry for each line: its severity and its finished text. It is shared by the whole program,
// so a test has to clear it before the call it wants to observe.
std::vector<std::pair<int, std::string>> loggedLines;

// The mask keeps the severity and drops the facility, so the tests can compare with LOG_WARNING or
// LOG_ERR alone: LOG_AUTH | LOG_WARNING is 36, and 36 & 7 gives 4. Text beyond 511 characters is
// cut.
void keepLine(int priority, const char* format, va_list args)
{
    char line[512];
    vsnprintf(line, sizeof(line), format, args);
    loggedLines.emplace_back(priority & LOG_PRIMASK, line);
}
} // namespace

// A definition in the program itself is taken before the C library's, so the engine's calls end
// here and nothing reaches the system log.
extern "C" void syslog(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    keepLine(priority, format, args);
    va_end(args);
}

// With fortified headers glibc turns syslog into this call, which has an extra flag before the
// format. The flag is not needed here, and both entries share keepLine, so the tests see the same
// lines in either build.
extern "C" void __syslog_chk(int priority, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    keepLine(priority, format, args);
    va_end(args);
}

// Opens the engine to sessions of the test's own.
class CCryptokiTestAccess
{
public:
    // Switches the engine on without going through its own initialisation. The mutex is set up
    // before the flag is raised, because an engine that counts as initialised may take it at the
    // next call. Switching off changes only the flag.
    static void setInitialized(CCryptoki& engine, bool initialized)
    {
        if (initialized)
            engine.m_mutex.init();
        engine.m_bInitialized = initialized ? 1 : 0;
    }
    // Goes straight to the step that works on a given token, so the test can pass its own token
    // and needs no slot to find it by.
    static CK_RV initToken(CCryptoki& engine, CToken* token, PinHolder* pin, CK_ULONG length,
                           CK_UTF8CHAR* label)
    {
        return engine.initTokenOn(token, pin, length, label);
    }
};

namespace
{

// Null gives an empty string. Each character is simply cut to a char, which is enough for the
// plain ASCII PIN names that go into the call log.
std::string narrow(const wchar_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// Judges by length alone, so 12345 is refused and 123456 accepted. That makes it visible whether
// the engine asks the policy before it turns to the card.
class MinimumLengthPolicy : public CPinPolicy
{
public:
    bool validatePin(unsigned char*, unsigned int length) override { return length >= 6; }
};

// A card module with its own view and factory whose card calls are logged.
class EngineModule : public CFakeCardModule
{
public:
    // The factory is a member, so its address is handed over in the constructor's body, when the
    // member already exists, and not to the base class constructor, which runs before it.
    explicit EngineModule(IReader* reader) : CFakeCardModule(reader) { setObjectFactory(&m_factory); }

    unsigned int AddRef() override { return ++m_refs; }
    unsigned int Release() override { return --m_refs; }
    CLogicalCardView* getLogicalCardView() override { return &m_view; }
    // Only logs the call and answers with the chosen status; the object is not put into m_view
    // here. A test that finds it in the view has therefore seen the engine file it, and one that
    // finds the view empty after a refusal has seen the engine hold it back.
    unsigned int createObject(CCardObject*) override
    {
        calls.push_back("create");
        return createStatus;
    }
    // Unlike createObject this one does change the view, so after a destroy the object can no
    // longer be found by its handle. The cast is needed because the view works with CCryptoObject
    // and the interface hands over a CCardObject.
    unsigned int removeObject(CCardObject* object) override
    {
        calls.push_back("remove");
        m_view.removeObject(dynamic_cast<CCryptoObject*>(object));
        return 0;
    }
    unsigned int updateObject(CCardObject*) override
    {
        calls.push_back("update");
        return 0;
    }
    unsigned int readObject(CCardObject*) override { return 0; }
    // Asking twice for the same index gives the same container: a new one is made and added to the
    // view only when the view has none there.
    CKeyContainer* createContainer(unsigned char index) override
    {
        CKeyContainer* container = m_view.getContainer(static_cast<unsigned int>(index));
        if (container == nullptr)
        {
            container = new CKeyContainer(this, index, 0);
            m_view.addKeyContainer(container);
        }
        return container;
    }
    // Logs the container's index and the update value, as in "list:0:0"; the last argument is left
    // out of the log.
    unsigned int updateObjectContainerList(CKeyContainer* container, short update, short) override
    {
        calls.push_back("list:" + std::to_string(container->getIndex()) + ":" + std::to_string(update));
        return 0;
    }
    // Logs key spec, size and the private key's file number, as in "generate:6:256:3", with 0 for
    // the file when the container has no such key. The container keeps exchange and signature keys
    // apart, so the spec decides which of the two is looked up.
    unsigned int generateContKeys(CKeyContainer* container, unsigned int keySpec, unsigned int size,
                                  CKeyPair*) override
    {
        CPrivateKey* key = container->getPrivateKey(CKeyContainer::isExchangeSpec(keySpec) ? 1 : 2);
        calls.push_back("generate:" + std::to_string(keySpec) + ":" + std::to_string(size) + ":" +
                        std::to_string(key != nullptr ? key->getEFID() : 0));
        // Statuses are used up from the front, one for each call, and an empty queue means
        // success. A test can thus have the card refuse a set number of times and then accept.
        if (generateStatuses.empty())
            return 0;
        const unsigned int status = generateStatuses.front();
        generateStatuses.erase(generateStatuses.begin());
        return status;
    }
    // Reports the remaining tries together with the status, so a test can set both independently
    // and see which of the two the engine passes on.
    unsigned int isPinVerified(const wchar_t* name, unsigned int* tries) override
    {
        calls.push_back("verified:" + narrow(name));
        *tries = pinTries;
        return pinStatus;
    }
    unsigned int changeAuthenticator(const wchar_t* name, PinHolder*, unsigned int, PinHolder*, unsigned int,
                                     unsigned int, unsigned int, unsigned int*) override
    {
        calls.push_back("change:" + narrow(name));
        return 0;
    }
    unsigned int initializePin(const wchar_t* name, PinHolder*, unsigned int) override
    {
        calls.push_back("init:" + narrow(name));
        return 0;
    }
    // The counter argument is left unwritten: the login tests go by the status alone.
    unsigned int authenticatePin(const wchar_t* name, PinHolder*, unsigned int, unsigned int*) override
    {
        calls.push_back("verify:" + narrow(name));
        return loginStatus;
    }
    CPinPolicy* getPinPolicy() override { return policy; }
    // The structure is cleared and only the flags are filled in, so the label a caller reads from
    // this token is 32 zero bytes. The expected log of the expired PIN test depends on that.
    unsigned int getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode) override
    {
        *info = CK_TOKEN_INFO();
        info->flags = tokenFlags;
        return 0;
    }
    // The label field has no terminator, so all 32 bytes go into the log, padding included. The
    // flags follow in decimal, which is why the tests compare with numbers such as 1024.
    unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder*, unsigned int) override
    {
        calls.push_back("write:" + std::string(reinterpret_cast<char*>(info->label), sizeof(info->label)) +
                        ":" + std::to_string(info->flags));
        return writeStatus;
    }
    unsigned int cleanToken(PinHolder*, unsigned int) override
    {
        calls.push_back("clean");
        return 0;
    }
    // This and the other public fields are the test's controls: set before an engine call, they
    // decide what the card seems to answer.
    CK_FLAGS tokenFlags = 0;
    unsigned int writeStatus = 0;

    // The card calls in the order they came, the main evidence in these tests. Tests that prepare
    // something first clear it, so that the comparison covers only the step under test.
    std::vector<std::string> calls;
    unsigned int createStatus = 0;
    std::vector<unsigned int> generateStatuses;
    unsigned int pinStatus = 0;
    unsigned int pinTries = 0;
    unsigned int loginStatus = 0;
    CPinPolicy* policy = nullptr;

private:
    CLogicalCardView m_view;
    CObjectFactory m_factory;
    unsigned int m_refs = 0;
};

// Not const, because an attribute's value pointer is a plain void pointer. At namespace scope they
// also outlive every template that points to them.
CK_BBOOL yes = CK_TRUE;
CK_BBOOL no = CK_FALSE;

class EngineObjectTest : public ::testing::Test
{
protected:
    // Builds the chain from the bottom up: module on the reader, token on the module, then two
    // sessions on the token. The engine must count as initialised before the tests call it. One
    // session may write and the other may not, so the rules for read-only sessions can be tried
    // against the same token.
    void SetUp() override
    {
        m_module = new EngineModule(&m_reader);
        m_module->AddRef();
        m_token = new CToken(&m_reader, m_module);
        CCryptokiTestAccess::setInitialized(cryptoki, true);
        m_rw = cryptoki.getSessionManager().addSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                                       m_token, false);
        m_ro = cryptoki.getSessionManager().addSession(CKF_SERIAL_SESSION, nullptr, nullptr, m_token, false);
    }

    // The engine outlives the single test, so its sessions are removed first, while the token they
    // refer to still exists. Only then is the engine switched off and the token given up.
    void TearDown() override
    {
        cryptoki.getSessionManager().removeAllSession();
        CCryptokiTestAccess::setInitialized(cryptoki, false);
        m_token->Release();
    }

    // Sets the login state on the token directly. No PIN is checked and nothing appears in the
    // call log, so the logs compared later hold only what the tested call caused.
    void login() { m_token->setLoginUser(CKU_USER); }

    // Looks the handle up in the module's view. Null means the object does not exist there, which
    // is how the tests tell a destroyed object.
    CCryptoObject* object(CK_OBJECT_HANDLE handle)
    {
        return m_module->getLogicalCardView()->getObject(static_cast<unsigned int>(handle));
    }

    // The smallest template for a data object. The token and private flags are always stated, so
    // no test that uses it depends on the engine's defaults.
    CK_RV createData(CK_SESSION_HANDLE session, bool token, bool priv, CK_OBJECT_HANDLE& handle)
    {
        CK_OBJECT_CLASS dataClass = CKO_DATA;
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)},
                                     {CKA_TOKEN, token ? &yes : &no, 1},
                                     {CKA_PRIVATE, priv ? &yes : &no, 1}};
        return cryptoki.createObject(session, attributes, 3, &handle);
    }

    // The two flags are left to the caller because they decide what may be read, wrapped or
    // changed later. The length matters only to the wrap test, which needs a key too long for its
    // modulus.
    CK_RV secretKey(CK_OBJECT_HANDLE& handle, CK_BBOOL sensitive, CK_BBOOL extractable, CK_ULONG length = 16)
    {
        CK_MECHANISM mechanism = {CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
        CK_ATTRIBUTE attributes[] = {{CKA_VALUE_LEN, &length, sizeof(length)},
                                     {CKA_SENSITIVE, &sensitive, 1},
                                     {CKA_EXTRACTABLE, &extractable, 1}};
        return cryptoki.generateKey(m_rw, &mechanism, attributes, 3, &handle);
    }

    // The public half may wrap and the private half decrypt and unwrap, the three uses
    // RawRsaWrapPadsToTheModulus makes of the pair.
    CK_RV rsaSessionPair(CK_ULONG bits, CK_OBJECT_HANDLE& pub, CK_OBJECT_HANDLE& priv)
    {
        CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_ATTRIBUTE pubAttributes[] = {{CKA_MODULUS_BITS, &bits, sizeof(bits)}, {CKA_WRAP, &yes, 1}};
        CK_ATTRIBUTE privAttributes[] = {{CKA_DECRYPT, &yes, 1}, {CKA_UNWRAP, &yes, 1}};
        return cryptoki.generateKeyPair(m_rw, &mechanism, pubAttributes, 2, privAttributes, 2, &pub, &priv);
    }

    // CKA_TOKEN is set to false on the private half on purpose: without it the engine makes a card
    // pair, as CardKeyPairsLandOnAFreeIndexAfterFileExistsAnswers shows. The derive flag is set
    // only for the key agreement test.
    CK_RV ecSessionPair(CK_OBJECT_HANDLE& pub, CK_OBJECT_HANDLE& priv, bool derive)
    {
        CK_MECHANISM mechanism = {CKM_ECDSA_KEY_PAIR_GEN, nullptr, 0};
        CK_ATTRIBUTE pubAttributes[] = {
            {CKA_EC_PARAMS, const_cast<unsigned char*>(prime256), sizeof(prime256)}, {CKA_VERIFY, &yes, 1}};
        CK_ATTRIBUTE privAttributes[] = {
            {CKA_TOKEN, &no, 1}, {CKA_SIGN, &yes, 1}, {CKA_DERIVE, derive ? &yes : &no, 1}};
        return cryptoki.generateKeyPair(m_rw, &mechanism, pubAttributes, 2, privAttributes, 3, &pub, &priv);
    }

    CFakeReader m_reader;
    EngineModule* m_module = nullptr;
    CToken* m_token = nullptr;
    CK_SESSION_HANDLE m_rw = 0;
    CK_SESSION_HANDLE m_ro = 0;
};

// Walks through the refusals one by one, then shows that a refused object leaves no trace and an
// accepted one is filed.
TEST_F(EngineObjectTest, CreationRules)
{
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_ATTRIBUTE privateCertificate[] = {{CKA_CLASS, &certificateClass, sizeof(certificateClass)},
                                         {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)},
                                         {CKA_TOKEN, &yes, 1},
                                         {CKA_PRIVATE, &yes, 1}};
    CK_ATTRIBUTE noClass[] = {{CKA_TOKEN, &yes, 1}};
    CK_ATTRIBUTE nullValue[] = {{CKA_CLASS, nullptr, sizeof(CK_OBJECT_CLASS)}};
    CK_OBJECT_HANDLE handle = 99;
    // With a count of 0 the template is not looked at, so the call fails for its arguments and not
    // for an incomplete template.
    EXPECT_EQ(cryptoki.createObject(m_rw, privateCertificate, 0, &handle), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(cryptoki.createObject(m_rw, noClass, 1, &handle), CKR_TEMPLATE_INCOMPLETE);
    EXPECT_EQ(cryptoki.createObject(m_rw, nullValue, 1, &handle), CKR_ATTRIBUTE_VALUE_INVALID);
    // The template is complete now, so the missing login is what remains: a private object cannot
    // be made without the user.
    EXPECT_EQ(cryptoki.createObject(m_rw, privateCertificate, 4, &handle), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(createData(m_ro, true, false, handle), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(cryptoki.createObject(0x7777, privateCertificate, 4, &handle), CKR_SESSION_HANDLE_INVALID);
    // All six refusals were decided by the engine alone; none of them reached the card.
    EXPECT_TRUE(m_module->calls.empty());

    // A card that refuses the write leaves the view as it was.
    m_module->createStatus = SCARD_W_SECURITY_VIOLATION;
    // The card's security violation comes out as a missing login. The object was public and the
    // session could write, so the engine's own checks had let it through to the card.
    EXPECT_EQ(createData(m_rw, true, false, handle), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(m_module->getLogicalCardView()->getAllObject(), nullptr);

    m_module->createStatus = 0;
    login();
    ASSERT_EQ(createData(m_rw, true, true, handle), CKR_OK);
    ASSERT_NE(object(handle), nullptr);
    EXPECT_TRUE(object(handle)->isToken());
    EXPECT_NE(object(handle)->getEFID(), 0u);
    // A session object is allowed in the read-only session that was refused a token object above.
    ASSERT_EQ(createData(m_ro, false, false, handle), CKR_OK);
    EXPECT_FALSE(object(handle)->isToken());
    // The two entries are the attempt the card refused and the private token object. The session
    // object caused no card call.
    EXPECT_EQ(m_module->calls, std::vector<std::string>({"create", "create"}));
}

TEST_F(EngineObjectTest, CopyRules)
{
    login();
    CK_OBJECT_HANDLE tokenData = 0;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(createData(m_rw, true, false, tokenData), CKR_OK);
    ASSERT_EQ(secretKey(key, CK_TRUE, CK_FALSE), CKR_OK);
    CK_KEY_TYPE rsa = CKK_RSA;
    // Each row changes a single attribute, so the result can be traced to it. The key starts out
    // sensitive and not extractable, and both may only be tightened: neither can a copy drop the
    // first nor regain the second. Moving a token object to a session is a conflict in the
    // template, not a read-only attribute.
    struct Case
    {
        const char* name;
        CK_OBJECT_HANDLE source;
        CK_ATTRIBUTE attribute;
        CK_RV expected;
    } cases[] = {
        {"token to session", tokenData, {CKA_TOKEN, &no, 1}, CKR_TEMPLATE_INCONSISTENT},
        {"other key type", key, {CKA_KEY_TYPE, &rsa, sizeof(rsa)}, CKR_ATTRIBUTE_READ_ONLY},
        {"no longer sensitive", key, {CKA_SENSITIVE, &no, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {"extractable again", key, {CKA_EXTRACTABLE, &yes, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {"local changed", key, {CKA_LOCAL, &yes, 1}, CKR_ATTRIBUTE_READ_ONLY},
    };
    for (Case& c : cases)
    {
        CK_OBJECT_HANDLE copy = 0;
        EXPECT_EQ(cryptoki.copyObject(m_rw, c.source, &c.attribute, 1, &copy), c.expected) << c.name;
    }

    // A copy made unmodifiable can be neither changed nor destroyed.
    CK_ATTRIBUTE frozen = {CKA_MODIFIABLE, &no, 1};
    CK_OBJECT_HANDLE copy = 0;
    ASSERT_EQ(cryptoki.copyObject(m_rw, key, &frozen, 1, &copy), CKR_OK);
    ASSERT_NE(copy, key);
    CK_ATTRIBUTE label = {CKA_LABEL, const_cast<char*>("x"), 1};
    EXPECT_EQ(cryptoki.setAttributeValue(m_rw, copy, &label, 1), CKR_ATTRIBUTE_READ_ONLY);
    // Destruction is refused with another code than the change above it, although the same
    // attribute causes both.
    EXPECT_EQ(cryptoki.destroyObject(m_rw, copy), CKR_TOKEN_WRITE_PROTECTED);
}

TEST_F(EngineObjectTest, AChangeIsAllOrNothing)
{
    login();
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(secretKey(key, CK_TRUE, CK_TRUE), CKR_OK);
    // The allowed change stands before the forbidden one on purpose. An engine that applied
    // entries as it went would already have set the label when it met the second.
    CK_ATTRIBUTE changes[] = {{CKA_LABEL, const_cast<char*>("new"), 3}, {CKA_SENSITIVE, &no, 1}};
    EXPECT_EQ(cryptoki.setAttributeValue(m_rw, key, changes, 2), CKR_ATTRIBUTE_READ_ONLY);
    CBuffer label(0);
    object(key)->getLabel(label);
    EXPECT_EQ(label.GetLength(), 0);
    // The same array with a count of 1, so only the label is passed. It succeeds, which shows that
    // the label itself was not the reason for the refusal.
    EXPECT_EQ(cryptoki.setAttributeValue(m_rw, key, changes, 1), CKR_OK);
    object(key)->getLabel(label);
    EXPECT_EQ(label.GetLength(), 3);
}

TEST_F(EngineObjectTest, AttributeReadsGoOnPastSensitiveAndUnknownTypes)
{
    login();
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(secretKey(key, CK_TRUE, CK_TRUE), CKR_OK);
    unsigned char value[64];
    CK_KEY_TYPE keyType = 0;
    CK_BBOOL sensitive = CK_FALSE;
    // Two entries that cannot be read stand between two that can: the value of a sensitive key,
    // and a modulus, which a secret key does not have.
    CK_ATTRIBUTE read[] = {{CKA_VALUE, value, sizeof(value)},
                           {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
                           {CKA_MODULUS, value, sizeof(value)},
                           {CKA_SENSITIVE, &sensitive, 1}};
    // The call reports an error and still fills what it can. The refused entries get
    // CK_UNAVAILABLE_INFORMATION as their length, so a caller has to look at each length and not
    // just at the return value.
    EXPECT_EQ(cryptoki.getAttributeValue(m_rw, key, read, 4), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(read[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(read[1].ulValueLen, sizeof(keyType));
    EXPECT_EQ(keyType, CKK_GENERIC_SECRET);
    EXPECT_EQ(read[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(sensitive, CK_TRUE);
    // The first failure in template order decides.
    std::swap(read[0], read[2]);
    // The lengths are input and output at once. The first call left the unavailable mark in both,
    // so they need the buffer size again before the next one.
    read[0].ulValueLen = read[2].ulValueLen = sizeof(value);
    EXPECT_EQ(cryptoki.getAttributeValue(m_rw, key, read, 4), CKR_ATTRIBUTE_TYPE_INVALID);

    // A private object stays hidden from a session without login.
    CK_OBJECT_HANDLE hidden = 0;
    ASSERT_EQ(createData(m_rw, false, true, hidden), CKR_OK);
    m_token->setLoginUser(CToken::kNoUser);
    // The answer is that of a handle that does not exist, so a session without login cannot even
    // learn that the object is there. The attribute asked for is the harmless key type.
    EXPECT_EQ(cryptoki.getAttributeValue(m_rw, hidden, read + 1, 1), CKR_OBJECT_HANDLE_INVALID);
}

// Handle 0 names no object here: the class and the credential type in the template choose the PIN,
// and the third entry receives its counter.
TEST_F(EngineObjectTest, TheCredentialQueryReportsTriesAndState)
{
    CK_OBJECT_CLASS credentialClass = CKO_CREDENTIAL;
    CK_ULONG credential = CREDENTIAL_SIGNATURE_PIN;
    // Whether a buffer is given decides the meaning of the result. With one, the call succeeds and
    // delivers the counter even though the PIN is not verified; without one, the PIN's state comes
    // back as the return value, wrong or locked.
    struct Case
    {
        unsigned int status;
        bool buffer;
        CK_RV expected;
    } cases[] = {
        {static_cast<unsigned int>(SCARD_W_WRONG_CHV), true, CKR_OK},
        {static_cast<unsigned int>(SCARD_W_WRONG_CHV), false, CKR_PIN_INCORRECT},
        {static_cast<unsigned int>(SCARD_W_CHV_BLOCKED), false, CKR_PIN_LOCKED},
        {0, false, CKR_OK},
        {0, true, CKR_OK},
    };
    for (const Case& c : cases)
    {
        m_module->pinStatus = c.status;
        m_module->pinTries = 3;
        // A start value the card never reports: if it is still 77 afterwards, nothing was written.
        // Without a buffer it must stay, with one it becomes the 3 set above. The length is 4 in
        // both cases.
        unsigned int tries = 77;
        CK_ATTRIBUTE query[] = {{CKA_CLASS, &credentialClass, sizeof(credentialClass)},
                                {CKA_CREDENTIAL_TYPE, &credential, sizeof(credential)},
                                {CKA_TRY_COUNTER, c.buffer ? &tries : nullptr, c.buffer ? sizeof(tries) : 0}};
        EXPECT_EQ(cryptoki.getAttributeValue(m_rw, 0, query, 3), c.expected) << std::hex << c.status;
        EXPECT_EQ(query[2].ulValueLen, 4u);
        EXPECT_EQ(tries, c.buffer ? 3u : 77u);
    }
    EXPECT_EQ(m_module->calls.back(), "verified:signature");
}

TEST_F(EngineObjectTest, DestroyingAKeyOrCertificateKeepsTheContainersInStep)
{
    login();
    CLogicalCardView* view = m_module->getLogicalCardView();
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    unsigned char id = 5;
    // An RSA private key with an identifier but no key material; the card module only logs, so
    // that is enough to have it filed in a container.
    CK_ATTRIBUTE keyTemplate[] = {{CKA_CLASS, &privateClass, sizeof(privateClass)},
                                  {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
                                  {CKA_TOKEN, &yes, 1},
                                  {CKA_ID, &id, 1}};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(cryptoki.createObject(m_rw, keyTemplate, 4, &key), CKR_OK);
    // Filed in a new default container.
    ASSERT_EQ(view->countContainer(), 1);
    EXPECT_EQ(view->getContainer(0u)->getFlags(), 3u);

    // Drops the entries of the creation, so that the log below shows the destruction alone.
    m_module->calls.clear();
    EXPECT_EQ(cryptoki.destroyObject(m_rw, key), CKR_OK);
    // The order matters: container 0 is updated in the card's list before the key object is
    // removed. Its only key gone, the container disappears from the view as well.
    EXPECT_EQ(m_module->calls, std::vector<std::string>({"list:0:0", "remove"}));
    EXPECT_EQ(view->countContainer(), 0);
    EXPECT_EQ(object(key), nullptr);
    // The handle is dead after the first call and is not taken for another object.
    EXPECT_EQ(cryptoki.destroyObject(m_rw, key), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(EngineObjectTest, SecretKeyGenerationRules)
{
    login();
    CK_ULONG twenty = 20;
    CK_ULONG sixteen = 16;
    CK_KEY_TYPE aes = CKK_AES;
    unsigned char parameter[8] = {0};
    // The mechanism fixes the key type, so 3DES needs no attributes and a template that asks for
    // AES from the DES mechanism contradicts it. AES takes 16, 24 or 32 bytes, which 20 is not.
    // The last two rows cover a parameter where none belongs and a length of 4 with a null
    // pointer.
    struct Case
    {
        const char* name;
        CK_MECHANISM mechanism;
        std::vector<CK_ATTRIBUTE> attributes;
        CK_RV expected;
        CK_KEY_TYPE keyType;
    } cases[] = {
        {"3DES", {CKM_DES3_KEY_GEN, nullptr, 0}, {}, CKR_OK, CKK_DES3},
        {"AES by DES",
         {CKM_DES_KEY_GEN, nullptr, 0},
         {{CKA_KEY_TYPE, &aes, sizeof(aes)}},
         CKR_TEMPLATE_INCONSISTENT,
         0},
        {"AES of 20 bytes",
         {CKM_AES_KEY_GEN, nullptr, 0},
         {{CKA_VALUE_LEN, &twenty, sizeof(twenty)}},
         CKR_ATTRIBUTE_VALUE_INVALID,
         0},
        {"AES of 16 bytes",
         {CKM_AES_KEY_GEN, nullptr, 0},
         {{CKA_VALUE_LEN, &sixteen, sizeof(sixteen)}},
         CKR_OK,
         CKK_AES},
        {"digest", {CKM_SHA_1, nullptr, 0}, {}, CKR_MECHANISM_INVALID, 0},
        {"DES with a parameter",
         {CKM_DES_KEY_GEN, parameter, sizeof(parameter)},
         {},
         CKR_MECHANISM_PARAM_INVALID,
         0},
        {"missing parameter", {CKM_AES_KEY_GEN, nullptr, 4}, {}, CKR_MECHANISM_PARAM_INVALID, 0},
    };
    for (Case& c : cases)
    {
        CK_OBJECT_HANDLE handle = 0;
        // For a row without attributes data() may be null, with a count of 0: an empty template
        // must be accepted here.
        EXPECT_EQ(cryptoki.generateKey(m_rw, &c.mechanism, c.attributes.data(), c.attributes.size(), &handle),
                  c.expected)
            << c.name;
        if (c.expected != CKR_OK)
            continue;
        // A refused generation has no key to look at. For the others the type and the generating
        // mechanism are read back, since the template did not set the latter and the engine has to
        // record it itself.
        CK_KEY_TYPE keyType = 0;
        CK_MECHANISM_TYPE generatedBy = 0;
        CK_ATTRIBUTE read[] = {{CKA_KEY_TYPE, &keyType, sizeof(keyType)},
                               {CKA_KEY_GEN_MECHANISM, &generatedBy, sizeof(generatedBy)}};
        EXPECT_EQ(cryptoki.getAttributeValue(m_rw, handle, read, 2), CKR_OK) << c.name;
        EXPECT_EQ(keyType, c.keyType) << c.name;
        EXPECT_EQ(generatedBy, c.mechanism.mechanism) << c.name;
    }
}

TEST_F(EngineObjectTest, CardKeyPairsLandOnAFreeIndexAfterFileExistsAnswers)
{
    CK_MECHANISM mechanism = {CKM_ECDSA_KEY_PAIR_GEN, nullptr, 0};
    CK_ATTRIBUTE pubAttributes[] = {{CKA_EC_PARAMS, const_cast<unsigned char*>(prime256), sizeof(prime256)}};
    CK_ATTRIBUTE privAttributes[] = {{CKA_DERIVE, &yes, 1}};
    CK_OBJECT_HANDLE pub = 0;
    CK_OBJECT_HANDLE priv = 0;
    // No CKA_TOKEN: a card pair, which needs the user.
    EXPECT_EQ(cryptoki.generateKeyPair(m_rw, &mechanism, pubAttributes, 1, privAttributes, 1, &pub, &priv),
              CKR_USER_NOT_LOGGED_IN);
    EXPECT_TRUE(m_module->calls.empty());

    login();
    // Two answers that the file exists, then the queue is empty and the third attempt succeeds.
    // Each attempt takes the next file number, 1, 2 and then 3.
    m_module->generateStatuses = {ERROR_FILE_EXISTS, ERROR_FILE_EXISTS};
    ASSERT_EQ(cryptoki.generateKeyPair(m_rw, &mechanism, pubAttributes, 1, privAttributes, 1, &pub, &priv),
              CKR_OK);
    ASSERT_EQ(m_module->calls.size(), 3u);
    // The log reads key spec 6, 256 bits and the private key's file number. The pair that remains
    // must carry the number of the attempt that worked, 3, and not that of the first one.
    EXPECT_EQ(m_module->calls[0], "generate:6:256:1");
    EXPECT_EQ(m_module->calls[2], "generate:6:256:3");
    ASSERT_NE(object(priv), nullptr);
    EXPECT_EQ(object(priv)->getEFID(), 3u);
    EXPECT_NE(object(pub), nullptr);

    // A card that never stops answering "exists".
    m_module->calls.clear();
    // Eleven refusals match the number of attempts exactly. A twelfth attempt would find the queue
    // empty and succeed, so the error and the count of 11 together prove where the engine stops.
    m_module->generateStatuses.assign(11, ERROR_FILE_EXISTS);
    EXPECT_EQ(cryptoki.generateKeyPair(m_rw, &mechanism, pubAttributes, 1, privAttributes, 1, &pub, &priv),
              CKR_GENERAL_ERROR);
    EXPECT_EQ(m_module->calls.size(), 11u);

    CK_MECHANISM rsa = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    // Without a template there is no modulus length, and the engine does not fall back on one of
    // its own choosing.
    EXPECT_EQ(cryptoki.generateKeyPair(m_rw, &rsa, nullptr, 0, nullptr, 0, &pub, &priv),
              CKR_TEMPLATE_INCONSISTENT);
}

// The whole life of a session pair runs in software: the empty log shows that generating it never
// turned to the card.
TEST_F(EngineObjectTest, AnEcSessionPairSignsAndVerifies)
{
    login();
    CK_OBJECT_HANDLE pub = 0;
    CK_OBJECT_HANDLE priv = 0;
    ASSERT_EQ(ecSessionPair(pub, priv, false), CKR_OK);
    ASSERT_NE(object(pub), nullptr);
    ASSERT_NE(object(priv), nullptr);
    EXPECT_FALSE(object(priv)->isToken());
    EXPECT_TRUE(m_module->calls.empty());

    CK_MECHANISM ecdsa = {CKM_ECDSA, nullptr, 0};
    // Raw ECDSA signs a finished digest, so any 32 bytes will do as input. The signature is r and
    // s side by side, 32 bytes each on this curve, which gives the 64 expected below.
    unsigned char digest[32];
    memset(digest, 0x5A, sizeof(digest));
    unsigned char signature[64];
    CK_ULONG length = sizeof(signature);
    ASSERT_EQ(cryptoki.signInit(m_rw, &ecdsa, priv), CKR_OK);
    ASSERT_EQ(cryptoki.sign(m_rw, digest, sizeof(digest), signature, &length), CKR_OK);
    EXPECT_EQ(length, 64u);
    ASSERT_EQ(cryptoki.verifyInit(m_rw, &ecdsa, pub), CKR_OK);
    EXPECT_EQ(cryptoki.verify(m_rw, digest, sizeof(digest), signature, length), CKR_OK);
    // Flips a single bit inside r. The length stays valid, so only the mathematics can reject the
    // signature.
    signature[10] ^= 1;
    // A verification ends its operation, whatever the outcome, so it has to be started again
    // before the next attempt.
    ASSERT_EQ(cryptoki.verifyInit(m_rw, &ecdsa, pub), CKR_OK);
    EXPECT_EQ(cryptoki.verify(m_rw, digest, sizeof(digest), signature, length), CKR_SIGNATURE_INVALID);

    // This module lists no mechanisms: a number PKCS#11 does not define is
    // refused all the same, and a mechanism of another key family too.
    CK_MECHANISM unknown = {0x7FFF0001, nullptr, 0};
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(cryptoki.signInit(m_rw, &unknown, priv), CKR_MECHANISM_INVALID);
    EXPECT_EQ(cryptoki.signInit(m_rw, &rsa, priv), CKR_KEY_TYPE_INCONSISTENT);
}

// The engine derives with its private key and the peer's public point, OpenSSL with the peer's
// private key and the engine's public point. Both have to arrive at the same secret.
TEST_F(EngineObjectTest, EcdhWithTheNullKdfAgreesWithOpenSsl)
{
    login();
    CK_OBJECT_HANDLE pub = 0;
    CK_OBJECT_HANDLE priv = 0;
    ASSERT_EQ(ecSessionPair(pub, priv, true), CKR_OK);

    // The other party.
    EVP_PKEY* peer = EVP_EC_gen("P-256");
    ASSERT_NE(peer, nullptr);
    // An uncompressed P-256 point: one leading byte 0x04 and two coordinates of 32 bytes, 65 in
    // all.
    unsigned char peerPoint[65];
    size_t peerLength = 0;
    ASSERT_EQ(
        EVP_PKEY_get_octet_string_param(peer, "encoded-pub-key", peerPoint, sizeof(peerPoint), &peerLength),
        1);

    // With CKD_NULL the secret is the x coordinate of the shared point, unchanged, and there is no
    // shared data to mix in. That is also what OpenSSL returns by default, so the two can be
    // compared directly.
    CK_ECDH1_DERIVE_PARAMS params = {CKD_NULL, 0, nullptr, static_cast<CK_ULONG>(peerLength), peerPoint};
    CK_MECHANISM ecdh = {CKM_ECDH1_DERIVE, &params, sizeof(params)};
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &secretClass, sizeof(secretClass)}};
    CK_OBJECT_HANDLE derived = 0;
    ASSERT_EQ(cryptoki.deriveKey(m_rw, &ecdh, priv, attributes, 1, &derived), CKR_OK);
    unsigned char secret[64];
    CK_ATTRIBUTE read = {CKA_VALUE, secret, sizeof(secret)};
    ASSERT_EQ(cryptoki.getAttributeValue(m_rw, derived, &read, 1), CKR_OK);
    // One coordinate of a 256-bit curve. The value can be read at all because the template did not
    // ask for a sensitive key.
    ASSERT_EQ(read.ulValueLen, 32u);

    // OpenSSL's side with our public point.
    unsigned char ourPoint[80];
    // For this curve the attribute is 67 bytes: tag 0x04, length 0x41 and the 65 bytes of the
    // point. Two bytes are skipped in that case; any other length is taken as the bare point.
    CK_ATTRIBUTE point = {CKA_EC_POINT, ourPoint, sizeof(ourPoint)};
    ASSERT_EQ(cryptoki.getAttributeValue(m_rw, pub, &point, 1), CKR_OK);
    // The attribute is the DER OCTET STRING around the point.
    const unsigned char* raw = ourPoint + (point.ulValueLen == 67 ? 2 : 0);
    EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* ours = nullptr;
    // OpenSSL needs the curve's name as well as the point, because the 65 bytes do not say which
    // curve they lie on.
    OSSL_PARAM fields[] = {OSSL_PARAM_construct_utf8_string("group", const_cast<char*>("prime256v1"), 0),
                           OSSL_PARAM_construct_octet_string("pub", const_cast<unsigned char*>(raw), 65),
                           OSSL_PARAM_construct_end()};
    ASSERT_EQ(EVP_PKEY_fromdata_init(fromData), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(fromData, &ours, EVP_PKEY_PUBLIC_KEY, fields), 1);
    // The context holds the peer's key with its private half. The key rebuilt from the engine's
    // attribute has only a public half and can serve as the other side alone.
    EVP_PKEY_CTX* agree = EVP_PKEY_CTX_new(peer, nullptr);
    ASSERT_EQ(EVP_PKEY_derive_init(agree), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(agree, ours), 1);
    unsigned char expected[32];
    size_t expectedLength = sizeof(expected);
    ASSERT_EQ(EVP_PKEY_derive(agree, expected, &expectedLength), 1);
    EXPECT_EQ(std::vector<unsigned char>(secret, secret + 32),
              std::vector<unsigned char>(expected, expected + 32));
    EVP_PKEY_CTX_free(agree);
    EVP_PKEY_CTX_free(fromData);
    EVP_PKEY_free(ours);

    // Another key derivation function would give another key: refused.
    params.kdf = CKD_SHA1_KDF;
    // The parameters are otherwise those that worked above, so the refusal is due to the function
    // alone. It is set back afterwards because the mechanism still points to this structure.
    EXPECT_EQ(cryptoki.deriveKey(m_rw, &ecdh, priv, attributes, 1, &derived), CKR_MECHANISM_PARAM_INVALID);
    params.kdf = CKD_NULL;
    // The template's wish for a sensitive key is honoured.
    CK_ATTRIBUTE sensitive[] = {{CKA_CLASS, &secretClass, sizeof(secretClass)}, {CKA_SENSITIVE, &yes, 1}};
    ASSERT_EQ(cryptoki.deriveKey(m_rw, &ecdh, priv, sensitive, 2, &derived), CKR_OK);
    // The earlier read left the value's length, 32, in this field, so it is set to the buffer size
    // again.
    read.ulValueLen = sizeof(secret);
    EXPECT_EQ(cryptoki.getAttributeValue(m_rw, derived, &read, 1), CKR_ATTRIBUTE_SENSITIVE);
    m_token->setLoginUser(CToken::kNoUser);
    // Logging out also takes away the use of the private key: the same call with the same handle
    // worked while the user was logged in.
    EXPECT_EQ(cryptoki.deriveKey(m_rw, &ecdh, priv, attributes, 1, &derived), CKR_USER_NOT_LOGGED_IN);
    EVP_PKEY_free(peer);
}

TEST_F(EngineObjectTest, RawRsaWrapPadsToTheModulus)
{
    login();
    CK_OBJECT_HANDLE pub = 0;
    CK_OBJECT_HANDLE priv = 0;
    ASSERT_EQ(rsaSessionPair(1024, pub, priv), CKR_OK);
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(secretKey(key, CK_FALSE, CK_TRUE), CKR_OK);

    CK_MECHANISM raw = {CKM_RSA_X_509, nullptr, 0};
    CK_ULONG length = 0;
    // A null buffer asks for the size only: 1024 bits make 128 bytes, the length of the modulus,
    // whatever the key's own length.
    EXPECT_EQ(cryptoki.wrapKey(m_rw, &raw, pub, key, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 128u);
    std::vector<unsigned char> wrapped(length);
    ASSERT_EQ(cryptoki.wrapKey(m_rw, &raw, pub, key, wrapped.data(), &length), CKR_OK);
    EXPECT_EQ(length, 128u);

    // The raw block carries the key behind a type 2 padding.
    ASSERT_EQ(cryptoki.decryptInit(m_rw, &raw, priv), CKR_OK);
    std::vector<unsigned char> block(128);
    CK_ULONG blockLength = block.size();
    ASSERT_EQ(cryptoki.decrypt(m_rw, wrapped.data(), length, block.data(), &blockLength), CKR_OK);
    // The block is 00 02, then 109 bytes of padding at positions 2 to 110, a zero at position 111
    // and the 16 key bytes from 112 on: 2 + 109 + 1 + 16 = 128.
    ASSERT_EQ(blockLength, 128u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    EXPECT_EQ(block[128 - 17], 0x00);
    unsigned char value[16];
    CK_ATTRIBUTE read = {CKA_VALUE, value, sizeof(value)};
    ASSERT_EQ(cryptoki.getAttributeValue(m_rw, key, &read, 1), CKR_OK);
    EXPECT_EQ(std::vector<unsigned char>(block.end() - 16, block.end()),
              std::vector<unsigned char>(value, value + 16));

    // Unwrapping gives the value back.
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    // Extractable and not sensitive, because the test has to read the unwrapped value to compare
    // it.
    CK_ATTRIBUTE unwrapTemplate[] = {{CKA_CLASS, &secretClass, sizeof(secretClass)},
                                     {CKA_KEY_TYPE, &generic, sizeof(generic)},
                                     {CKA_EXTRACTABLE, &yes, 1},
                                     {CKA_SENSITIVE, &no, 1}};
    CK_OBJECT_HANDLE unwrapped = 0;
    ASSERT_EQ(cryptoki.unwrapKey(m_rw, &raw, priv, wrapped.data(), length, unwrapTemplate, 4, &unwrapped),
              CKR_OK);
    unsigned char back[32];
    CK_ATTRIBUTE readBack = {CKA_VALUE, back, sizeof(back)};
    // The length returned by the read, not the buffer's 32, sets the range compared below, so
    // padding left on the key would make the comparison fail.
    ASSERT_EQ(cryptoki.getAttributeValue(m_rw, unwrapped, &readBack, 1), CKR_OK);
    EXPECT_EQ(std::vector<unsigned char>(back, back + readBack.ulValueLen),
              std::vector<unsigned char>(value, value + 16));

    // What does not fit, and what may not leave.
    CK_OBJECT_HANDLE big = 0;
    // The padding takes at least 11 bytes: 00 02, eight of filling and the closing zero. In 128
    // bytes that leaves 117 for the key, so 118 is the first length that does not fit.
    ASSERT_EQ(secretKey(big, CK_FALSE, CK_TRUE, 118), CKR_OK);
    EXPECT_EQ(cryptoki.wrapKey(m_rw, &raw, pub, big, wrapped.data(), &length), CKR_KEY_SIZE_RANGE);
    CK_OBJECT_HANDLE kept = 0;
    // Not sensitive but also not extractable: the second flag alone keeps the key from being
    // wrapped, even though the size would fit.
    ASSERT_EQ(secretKey(kept, CK_FALSE, CK_FALSE), CKR_OK);
    EXPECT_EQ(cryptoki.wrapKey(m_rw, &raw, pub, kept, wrapped.data(), &length), CKR_KEY_UNEXTRACTABLE);
}

TEST_F(EngineObjectTest, PinRules)
{
    MinimumLengthPolicy policy;
    m_module->policy = &policy;
    PinHolder oldPin("1234");
    PinHolder shortPin("12345");
    PinHolder longPin("123456");
    // Five characters against the policy's six. The empty log shows that the policy is asked
    // first, so an unsuitable new PIN does not cost a try of the old one on the card.
    EXPECT_EQ(cryptoki.setPIN(m_rw, &oldPin, 4, &shortPin, 5), CKR_PIN_INVALID);
    EXPECT_TRUE(m_module->calls.empty());
    EXPECT_EQ(cryptoki.setPIN(m_rw, &oldPin, 4, &longPin, 6), CKR_OK);
    EXPECT_EQ(m_module->calls, std::vector<std::string>({"change:user"}));
    // The same PINs succeeded in the read-write session one step before, so the kind of session is
    // the reason.
    EXPECT_EQ(cryptoki.setPIN(m_ro, &oldPin, 4, &longPin, 6), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(cryptoki.setPIN(m_rw, &oldPin, 0, &longPin, 6), CKR_ARGUMENTS_BAD);

    login();
    // Initialising the PIN belongs to the security officer: a logged-in user is refused like
    // nobody at all, and the same call passes once CKU_SO is set.
    EXPECT_EQ(cryptoki.initPIN(m_rw, &longPin, 6), CKR_USER_NOT_LOGGED_IN);
    m_token->setLoginUser(CKU_SO);
    EXPECT_EQ(cryptoki.initPIN(m_rw, &shortPin, 5), CKR_PIN_INVALID);
    m_module->calls.clear();
    EXPECT_EQ(cryptoki.initPIN(m_rw, &longPin, 6), CKR_OK);
    EXPECT_EQ(m_module->calls, std::vector<std::string>({"init:user"}));

    // Three refusals decided before the card: an unknown operation 2, a user type 3 outside the
    // known ones, and operation 1 with CKU_USER on both sides. The log is cleared only afterwards,
    // before the change that is allowed.
    EXPECT_EQ(cryptoki.changeAuthenticator(m_rw, 2, CKU_USER, &oldPin, 4, CKU_USER, &longPin, 6),
              CKR_ARGUMENTS_BAD);
    EXPECT_EQ(cryptoki.changeAuthenticator(m_rw, 0, 3, &oldPin, 4, CKU_USER, &longPin, 6),
              CKR_USER_TYPE_INVALID);
    EXPECT_EQ(cryptoki.changeAuthenticator(m_rw, 1, CKU_USER, &oldPin, 4, CKU_USER, &longPin, 6),
              CKR_ARGUMENTS_BAD);
    m_module->calls.clear();
    EXPECT_EQ(
        cryptoki.changeAuthenticator(m_rw, 0, CKU_SIGNATURE_PIN, &oldPin, 4, CKU_SIGNATURE_PIN, &longPin, 6),
        CKR_OK);
    // The user type chooses the PIN name passed to the card: CKU_SIGNATURE_PIN leads to
    // "signature", where setPIN led to "user".
    EXPECT_EQ(m_module->calls, std::vector<std::string>({"change:signature"}));
}

// Three runs: a blank token, one already initialised whose card refuses the PIN, and the same with
// a card that accepts.
TEST_F(EngineObjectTest, TokenInitialisationWritesFirstAndCleansOnlyAfter)
{
    PinHolder soPin("87654321");
    CK_UTF8CHAR label[] = "A label that is longer than thirty-two characters";
    // The label field holds 32 bytes, so the text is cut in the middle of a word. Nothing marks
    // the cut.
    const std::string expectedLabel = "A label that is longer than thir";
    EXPECT_EQ(CCryptokiTestAccess::initToken(cryptoki, m_token, &soPin, 8, label), CKR_OK);
    // 1032 is CKF_TOKEN_INITIALIZED, 1024, plus CKF_USER_PIN_INITIALIZED, 8. The token was blank,
    // so there is nothing to clean and the write is the only call.
    EXPECT_EQ(m_module->calls, std::vector<std::string>({"write:" + expectedLabel + ":1032"}));

    // A re-initialisation whose PIN the card refuses deletes nothing.
    m_module->calls.clear();
    m_module->tokenFlags = CKF_TOKEN_INITIALIZED;
    m_module->writeStatus = SCARD_W_WRONG_CHV;
    // The write is what puts the PIN to the test. As it fails, the cleaning that would delete the
    // token's contents must not follow, and the log ends after the write.
    EXPECT_EQ(CCryptokiTestAccess::initToken(cryptoki, m_token, &soPin, 8, label), CKR_PIN_INCORRECT);
    EXPECT_EQ(m_module->calls, std::vector<std::string>({"write:" + expectedLabel + ":1024"}));

    m_module->calls.clear();
    m_module->writeStatus = 0;
    CK_UTF8CHAR shortLabel[] = "short";
    EXPECT_EQ(CCryptokiTestAccess::initToken(cryptoki, m_token, &soPin, 8, shortLabel), CKR_OK);
    // Five characters and 27 blanks fill the 32 bytes. The token counted as initialised, so its
    // old contents are cleaned, but only once the write has gone through.
    EXPECT_EQ(m_module->calls,
              std::vector<std::string>({"write:short" + std::string(27, ' ') + ":1024", "clean"}));
}

TEST_F(EngineObjectTest, LoginLogsRefusedPinsAndChangesAnExpiredOneFirst)
{
    PinHolder pin("1234");
    m_module->tokenFlags = CKF_USER_PIN_INITIALIZED;
    // Each card status has its own return value, log severity and text: a wrong PIN is a warning,
    // a locked one an error.
    const struct
    {
        unsigned int card;
        CK_RV expected;
        int priority;
        const char* line;
    } refusals[] = {
        {SCARD_W_WRONG_CHV, CKR_PIN_INCORRECT, LOG_WARNING,
         "Authentication failed. A incorrect PIN was entered."},
        {SCARD_W_CHV_BLOCKED, CKR_PIN_LOCKED, LOG_ERR, "Authentication failed. The PIN has been locked."},
    };
    for (const auto& refusal : refusals)
    {
        m_module->loginStatus = refusal.card;
        // Emptied in every round, so that the count of exactly 1 refers to this login and not to
        // the one before.
        loggedLines.clear();
        EXPECT_EQ(cryptoki.login(m_rw, CKU_USER, &pin, 4), refusal.expected) << refusal.line;
        ASSERT_EQ(loggedLines.size(), 1u) << refusal.line;
        EXPECT_EQ(loggedLines[0].first, refusal.priority);
        // A search from the end limited to position 0 finds the text only at the very start, so
        // this is a test for the prefix. The token's label may follow it.
        EXPECT_EQ(loggedLines[0].second.rfind(refusal.line, 0), 0u) << loggedLines[0].second;
        EXPECT_NE(loggedLines[0].second.find("[Label: "), std::string::npos) << loggedLines[0].second;
    }

    // A PIN to be changed is changed before the login, and the token
    // information loses the flag.
    m_module->loginStatus = 0;
    m_module->tokenFlags = CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_TO_BE_CHANGED;
    m_module->calls.clear();
    EXPECT_EQ(cryptoki.login(m_rw, CKU_USER, &pin, 4), CKR_OK);
    // The order is the point: change, write, verify. The label is the 32 zero bytes the module
    // reported, passed on unchanged, and the flags keep CKF_USER_PIN_INITIALIZED while the request
    // for a change is gone, so the next login does not ask for it again.
    EXPECT_EQ(m_module->calls, std::vector<std::string>({"change:user",
                                                         "write:" + std::string(32, '\0') + ":" +
                                                             std::to_string(CKF_USER_PIN_INITIALIZED),
                                                         "verify:user"}));
}

} // namespace
