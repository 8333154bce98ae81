// Sessions and the session table over a token of a recording card module on
// a scripted reader: handles, the search's filters, the operation state,
// digests, and the PIN rules of signatures.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "CSession.h"
#include "CSessionManager.h"
#include "CToken.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CTemplate.h"
#include "Toolbox/PinHolder.h"
#include "objects/CCallRecorder.h"
#include "objects/CFakeCardModule.h"
#include "objects/CFakePrivateKey.h"
#include "objects/CFakeReader.h"

namespace
{

// The digest tests pass this id as the mechanism, and the result is compared with OpenSSL's
// SHA256.
const unsigned int kDigestSha256 = 0x800C;
// The login user the token reports after a logout; passing it to setLoginUser logs the token out
// without a PIN call.
const unsigned long kNobody = CToken::kNoUser;

// Casts one character at a time, so it suits only ASCII names such as L"user", which is recorded
// as "pin:user". A null pointer gives an empty string.
std::string narrow(const wchar_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// The card module of the tests: its own logical card view, and PIN calls
// that are recorded with the PIN name.
class CRecordingModule : public CFakeCardModule
{
public:
    // The recorder goes to the base class as well, so calls recorded there and the PIN calls
    // recorded here share one list and keep their relative order.
    CRecordingModule(IReader* reader, CCallRecorder* recorder)
        : CFakeCardModule(reader, nullptr, recorder), m_recorder(recorder)
    {
    }

    // The view is a member, so objects added by the fixture are the ones the sessions of this
    // module's token search.
    CLogicalCardView* getLogicalCardView() override { return &m_view; }
    // Records the PIN name before returning the status, so a refused PIN still appears in the
    // list. The PIN itself and the output parameter are left untouched.
    unsigned int authenticatePin(const wchar_t* name, PinHolder*, unsigned int, unsigned int*) override
    {
        m_recorder->record("pin:" + narrow(name));
        return m_pinStatus;
    }
    unsigned int deauthenticate(const wchar_t* name, unsigned int) override
    {
        m_recorder->record("deauth:" + narrow(name));
        return 0;
    }
    // Only the reset flag is recorded. The expected lists name "reauth:1", so a call with false
    // shows up as a mismatch rather than passing unnoticed.
    unsigned int _reAuthenticate(bool afterReset, VirtualSlotMode) override
    {
        m_recorder->record(afterReset ? "reauth:1" : "reauth:0");
        return 0;
    }

    // Zero accepts every PIN. A test sets another value to make the next PIN call fail with
    // exactly that status.
    unsigned int m_pinStatus = 0;

private:
    CCallRecorder* m_recorder;
    CLogicalCardView m_view;
};

// A private key whose PIN is the given credential.
class CCredentialKey : public CFakePrivateKey
{
public:
    // The credential pointer is kept without a copy, so it must outlive the key; the tests pass
    // string literals.
    CCredentialKey(ICardModuleBase* module, CCallRecorder* recorder, const wchar_t* credential)
        : CFakePrivateKey(module, recorder), m_credential(credential)
    {
    }
    // The name given here is the one that turns up after "pin:" and "deauth:" in the recorded
    // calls.
    void getCredentialTypeForSign(const wchar_t*& credential) override { credential = m_credential; }

private:
    const wchar_t* m_credential;
};

// Builds a readable object with no module. The session id is not set here, so tests of session
// objects (token false) set it themselves.
CCryptoObject* dataObject(bool token, bool priv, unsigned long objectClass = CKO_DATA)
{
    CCryptoObject* object = new CCryptoObject(nullptr);
    object->setObjectClass(objectClass);
    object->setToken(token ? 1 : 0);
    object->setPrivate(priv ? 1 : 0);
    object->setRead(1);
    return object;
}

// SetUp puts a token over the recording module, and tests open sessions on it through the table,
// add objects to the module's view and read back the recorded calls. Every test gets a new
// fixture, so handles start at 1 and the recorder starts empty.
class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_module = new CRecordingModule(&m_reader, &m_calls);
        m_token = new CToken(&m_reader, m_module);
    }

    void TearDown() override
    {
        // The sessions hold the token, so the table goes first and the token's reference is
        // released after it. The reader and recorder are fixture members and outlive both.
        m_sessions.reset();
        m_token->Release();
    }

    // addSession gives a handle and getSession turns it into the pointer. The default is a
    // read/write session in which private objects stay hidden without login.
    CSession* open(CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION, bool allVisible = false)
    {
        return m_sessions->getSession(m_sessions->addSession(flags, nullptr, nullptr, m_token, allVisible));
    }

    // The index is read after the object is in the view, and it is the handle that a search
    // returns for the object.
    unsigned int add(CCryptoObject* object)
    {
        m_module->getLogicalCardView()->addObject(object);
        return object->getObjectIndex();
    }

    // Runs a whole search, so the session is free for another operation afterwards. The buffer
    // holds 32 handles, well above the handful of objects a test adds, and is cut to the number
    // found. The checks are EXPECT because ASSERT needs a function that returns void.
    std::vector<unsigned long> search(CSession* session, CTemplate& wanted)
    {
        std::vector<unsigned long> handles(32);
        EXPECT_EQ(session->findObjectsInit(wanted, static_cast<unsigned int>(wanted.getCount())), 0u);
        unsigned int found = 0;
        EXPECT_EQ(session->findObjects(handles.data(), 32, &found), 0u);
        EXPECT_EQ(session->findObjectsFinal(), 0u);
        handles.resize(found);
        return handles;
    }

    // The key is a private token object, so signInit needs a logged-in token unless
    // alwaysAuthenticate is set. It is added to the view before it is returned.
    CCredentialKey* signingKey(const wchar_t* credential, bool alwaysAuthenticate)
    {
        CCredentialKey* key = new CCredentialKey(m_module, &m_calls, credential);
        key->setToken(1);
        key->setPrivate(1);
        key->setSign(1);
        key->setRead(1);
        key->setSize(1024);
        key->setAlwaysAuthenticate(alwaysAuthenticate ? 1 : 0);
        add(key);
        return key;
    }

    // The calls of the PIN rules only, in order.
    std::vector<std::string> pinCalls() const
    {
        std::vector<std::string> out;
        // rfind with position 0 matches only at the start of the string, so these are prefix
        // tests, while the signing call must match in full. Other recorded calls are dropped,
        // which keeps the expected lists independent of them.
        for (const std::string& call : m_calls.calls())
            if (call.rfind("pin:", 0) == 0 || call.rfind("deauth:", 0) == 0 || call.rfind("reauth", 0) == 0 ||
                call == "key._signBlock")
                out.push_back(call);
        return out;
    }

    // Declared before the reader, which takes its address: members are built in this order and
    // destroyed in reverse, so the recorder outlives the reader.
    CCallRecorder m_calls;
    CFakeReader m_reader{&m_calls};
    CRecordingModule* m_module = nullptr;
    CToken* m_token = nullptr;
    std::unique_ptr<CSessionManager> m_sessions{new CSessionManager()};
};

TEST_F(SessionTest, HandlesAreTheSmallestFreeIdsAndUnknownOnesAreRefused)
{
    // An empty table hands out 1, 2 and 3 in turn.
    for (unsigned int expected : {1u, 2u, 3u})
        EXPECT_EQ(m_sessions->addSession(CKF_SERIAL_SESSION, nullptr, nullptr, m_token, false), expected);
    EXPECT_EQ(m_sessions->removeSession(2), 0u);
    // With 1 and 3 in use the gap at 2 is filled rather than 4 being handed out.
    EXPECT_EQ(m_sessions->addSession(CKF_SERIAL_SESSION, nullptr, nullptr, m_token, false), 2u);
    EXPECT_EQ(m_sessions->removeSession(1), 0u);
    EXPECT_EQ(m_sessions->addSession(CKF_SERIAL_SESSION, nullptr, nullptr, m_token, false), 1u);
    // Handle 0 is never given out, 4 is just above the highest one in use, and the last is the
    // largest unsigned value. Lookup answers with null, removal with the smart card error code.
    for (unsigned int unknown : {0u, 4u, 0xFFFFFFFFu})
    {
        EXPECT_EQ(m_sessions->getSession(unknown), nullptr);
        EXPECT_EQ(m_sessions->removeSession(unknown), static_cast<unsigned int>(SCARD_E_INVALID_HANDLE));
    }
}

TEST_F(SessionTest, CountsAndReadOnlyRuleOfTheTable)
{
    // A serial session without the read/write flag is the read-only kind, so the table now holds
    // one of each: two in total, one read/write.
    open(CKF_SERIAL_SESSION);
    open(CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(m_sessions->countSession(m_token), 2u);
    EXPECT_EQ(m_sessions->countSessionRW(m_token), 1u);
    EXPECT_TRUE(m_sessions->isSessionReadOnlyExist(m_token));
    // A null token matches no session, even while the table has entries.
    EXPECT_EQ(m_sessions->countSession(nullptr), 0u);
    EXPECT_FALSE(m_sessions->isSessionExist(nullptr));

    // Flags 0 count neither as read-only nor as read/write.
    CSessionManager other;
    // A second table counts only its own sessions: it reports one for the same token although the
    // fixture's table holds two.
    other.addSession(0, nullptr, nullptr, m_token, false);
    EXPECT_FALSE(other.isSessionReadOnlyExist(m_token));
    EXPECT_EQ(other.countSessionRW(m_token), 0u);
    EXPECT_EQ(other.countSession(m_token), 1u);
}

TEST_F(SessionTest, RemovedTokensLeaveTheHandlesAndClosingAllLogsOut)
{
    CSession* session = open();
    // Logged in first, so that the logout caused by removing the token can be observed.
    m_token->setLoginUser(CKU_USER);
    // The session stays in the table under its handle and only loses its token. Later calls on it
    // must cope with a null token, as the refused search below shows, and the handle still has to
    // be closed.
    m_sessions->removeTokenFromSession(m_token);
    EXPECT_EQ(m_sessions->getSession(1), session);
    EXPECT_EQ(session->getToken(), nullptr);
    EXPECT_EQ(m_token->getLoginUser(), kNobody);
    CTemplate none;
    EXPECT_EQ(session->findObjectsInit(none, 0), static_cast<unsigned int>(CKR_TOKEN_NOT_PRESENT));
    EXPECT_EQ(m_sessions->removeSession(1), 0u);

    open();
    open();
    m_token->setLoginUser(CKU_USER);
    // Unlike removing the token, this drops the sessions themselves, and the token is logged out
    // with them.
    m_sessions->removeAllSession(m_token);
    EXPECT_EQ(m_sessions->countSession(m_token), 0u);
    EXPECT_EQ(m_token->getLoginUser(), kNobody);
}

TEST_F(SessionTest, TheSearchHonoursSlotModeSessionIdsPinObjectsAndLogin)
{
    CSession* first = open();
    CSession* second = open();
    // Handles are kept in the order of adding, which is also the order the expected lists use.
    const unsigned int publicToken = add(dataObject(true, false));
    const unsigned int privateToken = add(dataObject(true, true));
    CCryptoObject* qualified = dataObject(true, false);
    qualified->setQualified(1);
    const unsigned int qualifiedHandle = add(qualified);
    // No case expects this object, so its handle is not kept: class 0x10 stays out of the results
    // even when the template is empty.
    add(dataObject(true, false, 0x10));
    CCryptoObject* ofFirst = dataObject(false, false);
    // A session object carrying a session's id is found by that session only.
    ofFirst->setSessionID(first->getSessionID());
    const unsigned int firstOnly = add(ofFirst);
    CCryptoObject* shared = dataObject(false, false);
    // Session id 0 belongs to no real session, since handles start at 1, and such an object is
    // found from both sessions.
    shared->setSessionID(0);
    const unsigned int sharedHandle = add(shared);

    struct Case
    {
        const char* name;
        CSession* session;
        VirtualSlotMode mode;
        bool logged;
        std::vector<unsigned long> expected;
    };
    // Login adds the private object. Mode 1 leaves out the qualified object, and mode 2 shows
    // nothing but that object, dropping even the session objects. The second session differs from
    // the first only by missing firstOnly.
    const std::vector<Case> cases = {
        {"plain slot, no login", first, 0, false, {publicToken, qualifiedHandle, firstOnly, sharedHandle}},
        {"other session", second, 0, false, {publicToken, qualifiedHandle, sharedHandle}},
        {"logged in", first, 0, true, {publicToken, privateToken, qualifiedHandle, firstOnly, sharedHandle}},
        {"primary slot", first, 1, true, {publicToken, privateToken, firstOnly, sharedHandle}},
        {"second-PIN slot", first, 2, true, {qualifiedHandle}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Mode and login are set again for each case because the token is shared and would
        // otherwise keep the previous case's state.
        m_token->setVirtualSlotMode(c.mode);
        m_token->setLoginUser(c.logged ? CKU_USER : kNobody);
        CTemplate all;
        EXPECT_EQ(search(c.session, all), c.expected);
    }

    // All objects visible: private ones without login.
    m_token->setVirtualSlotMode(0);
    // The last case left the token logged in, so it is logged out to show that the session's
    // visibility flag alone reveals the private object.
    m_token->setLoginUser(kNobody);
    CSession* visible = open(CKF_SERIAL_SESSION, true);
    CTemplate wanted;
    // Both attributes must match: the class alone would also let the public data objects through.
    wanted.setInteger(CKA_CLASS, CKO_DATA);
    wanted.setBool(CKA_PRIVATE, 1);
    EXPECT_EQ(search(visible, wanted), std::vector<unsigned long>{privateToken});
}

TEST_F(SessionTest, FindObjectsHandsOutInSlicesAndANullBufferGivesTheTotal)
{
    CSession* session = open();
    for (int i = 0; i < 3; ++i)
        add(dataObject(true, false));
    CTemplate all;
    ASSERT_EQ(session->findObjectsInit(all, 0), 0u);
    unsigned long handles[2] = {};
    unsigned int found = 0;
    EXPECT_EQ(session->findObjects(handles, 2, &found), 0u);
    EXPECT_EQ(found, 2u);
    // The null buffer reports all 3 objects, not the 1 still to be handed out, and does not move
    // the position: the next call still delivers the last handle.
    EXPECT_EQ(session->findObjects(nullptr, 0, &found), 0u);
    EXPECT_EQ(found, 3u);
    EXPECT_EQ(session->findObjects(handles, 2, &found), 0u);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(session->findObjectsFinal(), 0u);
    EXPECT_EQ(session->findObjects(handles, 2, &found),
              static_cast<unsigned int>(CKR_OPERATION_NOT_INITIALIZED));
}

TEST_F(SessionTest, OneOperationAtATime)
{
    CSession* session = open();
    m_token->setLoginUser(CKU_USER);
    CCredentialKey* key = signingKey(L"user", false);
    _MECHANISM_PARAM rsa = {CKM_RSA_PKCS, 0, nullptr};
    _MECHANISM_PARAM sha = {kDigestSha256, 0, nullptr};
    CTemplate all;

    // The login above is required here, because the key is private and not always-authenticate.
    ASSERT_EQ(session->signInit(rsa, key), 0u);
    EXPECT_EQ(session->findObjectsInit(all, 0), static_cast<unsigned int>(CKR_OPERATION_ACTIVE));
    EXPECT_EQ(session->digestInit(sha), static_cast<unsigned int>(CKR_OPERATION_ACTIVE));
    unsigned char part[1] = {1};
    // A digest update during a signature reports that no digest was started, whereas a signature
    // update during a search, further down, reports the active operation.
    EXPECT_EQ(session->digestUpdate(part, 1), static_cast<unsigned int>(CKR_OPERATION_NOT_INITIALIZED));
    // Aborting frees the session; without it the search below would be refused as well.
    EXPECT_EQ(session->signAbort(), 0u);

    ASSERT_EQ(session->findObjectsInit(all, 0), 0u);
    EXPECT_EQ(session->signInit(rsa, key), static_cast<unsigned int>(CKR_OPERATION_ACTIVE));
    EXPECT_EQ(session->signUpdate(part, 1), static_cast<unsigned int>(CKR_OPERATION_ACTIVE));
    EXPECT_EQ(session->findObjectsFinal(), 0u);
    // Once the search has ended, the same call changes its answer from active to not initialized.
    EXPECT_EQ(session->signUpdate(part, 1), static_cast<unsigned int>(CKR_OPERATION_NOT_INITIALIZED));

    // Without login a private key that is not always-authenticate is refused.
    m_token->setLoginUser(kNobody);
    EXPECT_EQ(session->signInit(rsa, key), static_cast<unsigned int>(CKR_USER_NOT_LOGGED_IN));
}

TEST_F(SessionTest, DigestLengthQueryKeepsTheDigestAndTheResultIsSha256)
{
    CSession* session = open();
    _MECHANISM_PARAM sha = {kDigestSha256, 0, nullptr};
    _MECHANISM_PARAM unknown = {0x12345, 0, nullptr};
    // A refused mechanism leaves no operation behind, so the next digestInit succeeds.
    EXPECT_EQ(session->digestInit(unknown), static_cast<unsigned int>(CKR_MECHANISM_INVALID));
    ASSERT_EQ(session->digestInit(sha), 0u);
    unsigned char message[] = "abc";
    // The array has four bytes with its terminating zero; only the three letters are hashed.
    ASSERT_EQ(session->digestUpdate(message, 3), 0u);
    unsigned int length = 0;
    // A null output buffer asks only for the length, 32 bytes, and the digest goes on.
    EXPECT_EQ(session->digestFinal(nullptr, 0, nullptr, &length), 0u);
    EXPECT_EQ(length, 32u);
    // Too small a buffer keeps it too, so the caller can ask again.
    unsigned char digest[32] = {};
    length = 16;
    EXPECT_NE(session->digestFinal(nullptr, 0, digest, &length), 0u);
    // The length is both input and output, so it has to be set to the buffer's real size before
    // asking again.
    length = sizeof(digest);
    ASSERT_EQ(session->digestFinal(nullptr, 0, digest, &length), 0u);
    unsigned char expected[SHA256_DIGEST_LENGTH];
    SHA256(message, 3, expected);
    EXPECT_EQ(memcmp(digest, expected, sizeof(expected)), 0);
    // Only the call that delivered the digest ended the operation.
    EXPECT_EQ(session->digestFinal(nullptr, 0, digest, &length),
              static_cast<unsigned int>(CKR_OPERATION_NOT_INITIALIZED));
}

TEST_F(SessionTest, ContextSpecificLoginNeedsAnAlwaysAuthenticateKeyInUse)
{
    CSession* session = open();
    m_token->setLoginUser(CKU_USER);
    PinHolder pin("1234");
    // No operation has been started yet, so there is no key whose PIN could be presented.
    EXPECT_EQ(session->login(CKU_CONTEXT_SPECIFIC, &pin, 4),
              static_cast<unsigned int>(CKR_OPERATION_NOT_INITIALIZED));
    _MECHANISM_PARAM rsa = {CKM_RSA_PKCS, 0, nullptr};
    ASSERT_EQ(session->signInit(rsa, signingKey(L"user", false)), 0u);
    // A signature is active now, but its key is not always-authenticate, so the answer is the
    // same.
    EXPECT_EQ(session->login(CKU_CONTEXT_SPECIFIC, &pin, 4),
              static_cast<unsigned int>(CKR_OPERATION_NOT_INITIALIZED));
    // The refused login left the signature active, and a second signInit would be turned down
    // without this abort.
    session->signAbort();
    ASSERT_EQ(session->signInit(rsa, signingKey(L"signature", true)), 0u);
    m_calls.clear();
    EXPECT_EQ(session->login(CKU_CONTEXT_SPECIFIC, &pin, 4), 0u);
    // The PIN presented is the one the key names, "signature", and not the user PIN, although the
    // login type does not say so.
    EXPECT_EQ(pinCalls(), std::vector<std::string>{"pin:signature"});
    // The token remembers this login, which lets the following signature skip its own PIN call.
    EXPECT_EQ(m_token->isLoginValidForQualifiedSignatureWithContextSpecific(), 1);
}

// Which PIN a signature, and a signature with recovery, asks for, what is
// restored and what is dropped.
TEST_F(SessionTest, SignatureCredentialRules)
{
    struct Case
    {
        const char* name;
        const wchar_t* credential;
        bool alwaysAuthenticate;
        bool qualifiedCard;
        bool qualifiedLogin;
        bool contextSpecificLogin;
        VirtualSlotMode mode;
        std::vector<std::string> expected;
        // With recovery, where it differs: the second-PIN slot neither marks
        // the module logged in nor presents the PINs again.
        std::vector<std::string> recoverExpected = {};
    };
    // A plain key on a plain card touches no PIN. In the other cases the PIN is asked for,
    // presented again by a reauthentication, or already there from a context-specific login, and
    // after the signing call the key's own PIN is dropped. For example, always-authenticate gives
    // "pin:user" without a qualified login and "reauth:1" with one.
    const std::vector<Case> cases = {
        {"plain key", L"user", false, false, false, false, 0, {"key._signBlock"}},
        {"plain key, qualified card",
         L"user",
         false,
         true,
         false,
         false,
         0,
         {"reauth:1", "key._signBlock", "deauth:user"}},
        {"always-authenticate asks",
         L"user",
         true,
         false,
         false,
         false,
         0,
         {"pin:user", "key._signBlock", "deauth:user"}},
        {"always-authenticate uses the qualified login",
         L"user",
         true,
         true,
         true,
         false,
         0,
         {"reauth:1", "key._signBlock", "deauth:user"}},
        {"signature PIN asks",
         L"signature",
         false,
         false,
         false,
         false,
         0,
         {"pin:signature", "key._signBlock", "deauth:signature"}},
        {"signature PIN after a context-specific login",
         L"signature",
         true,
         false,
         false,
         true,
         0,
         {"key._signBlock", "deauth:signature"}},
        {"signature PIN in the second-PIN slot",
         L"signature",
         false,
         false,
         false,
         false,
         2,
         {"reauth:1", "key._signBlock", "deauth:signature"},
         {"key._signBlock", "deauth:signature"}},
    };
    for (const bool recover : {false, true})
        for (const Case& c : cases)
        {
            // The context-specific login is the signature operation's.
            if (recover && c.contextSpecificLogin)
                continue;
            SCOPED_TRACE(std::string(c.name) + (recover ? ", with recovery" : ""));
            // Each case has its own session and key, so an operation or login mark of one case
            // cannot carry over; the card and token settings below are all set again.
            CSession* session = open();
            m_module->setQualifiedSignatureAvailable(c.qualifiedCard ? 1 : 0);
            m_token->setVirtualSlotMode(c.mode);
            m_token->setLoginUser(CKU_USER);
            CCredentialKey* key = signingKey(c.credential, c.alwaysAuthenticate);
            key->setSignRecover(1);
            _MECHANISM_PARAM rsa = {CKM_RSA_PKCS, 0, nullptr};
            ASSERT_EQ(recover ? session->signRecoverInit(rsa, key) : session->signInit(rsa, key), 0u);
            // Both kinds of signature take the same arguments, so the checks below are written
            // once for the two.
            auto finish =
                [&](unsigned char* data, unsigned int size, unsigned char* out, unsigned int* outLength)
            {
                return recover ? session->signRecoverFinal(data, size, out, outLength)
                               : session->signFinal(data, size, out, outLength);
            };
            if (c.contextSpecificLogin)
            {
                PinHolder pin("1234");
                ASSERT_EQ(session->login(CKU_CONTEXT_SPECIFIC, &pin, 4), 0u);
            }
            else if (c.qualifiedLogin)
            {
                PinHolder pin("1234");
                // This login goes to the token directly and not through the session; it is what
                // makes the qualified login of the case available to the signature.
                ASSERT_EQ(m_token->login(CKU_USER, &pin, 4, nullptr), 0u);
            }
            // The length query asks for no PIN and signs nothing.
            m_calls.clear();
            unsigned char data[20] = {1, 2, 3};
            unsigned int length = 0;
            ASSERT_EQ(finish(data, sizeof(data), nullptr, &length), 0u);
            EXPECT_NE(length, 0u);
            // The streamed message is evaluated only when the check fails, that is, when the list
            // has an entry, so front is never called on an empty list.
            EXPECT_TRUE(pinCalls().empty()) << pinCalls().front();

            m_calls.clear();
            unsigned char signature[256];
            // The length query overwrote this with the needed size; it must hold the buffer's size
            // again for the real call.
            length = sizeof(signature);
            ASSERT_EQ(finish(data, sizeof(data), signature, &length), 0u);
            // An empty recovery list means the same calls as without recovery. Only the second-PIN
            // slot fills it: there "reauth:1" is absent and the other two calls stay.
            EXPECT_EQ(pinCalls(), recover && !c.recoverExpected.empty() ? c.recoverExpected : c.expected);
            // Neither kind of login survives a signature, so one PIN entry covers one signature.
            EXPECT_EQ(m_token->isLoginValidForQualifiedSignature(), 0);
            EXPECT_EQ(m_token->isLoginValidForQualifiedSignatureWithContextSpecific(), 0);
            m_sessions->removeSession(session->getSessionID());
        }
}

TEST_F(SessionTest, ARefusedPinEndsTheSignatureWithItsStatus)
{
    CSession* session = open();
    m_token->setLoginUser(CKU_USER);
    _MECHANISM_PARAM rsa = {CKM_RSA_PKCS, 0, nullptr};
    ASSERT_EQ(session->signInit(rsa, signingKey(L"signature", false)), 0u);
    // Set after signInit has succeeded, so the refusal happens inside signFinal, where this key
    // asks for its PIN.
    m_module->m_pinStatus = static_cast<unsigned int>(SCARD_W_CANCELLED_BY_USER);
    unsigned char data[4] = {1, 2, 3, 4};
    unsigned char signature[256];
    unsigned int length = sizeof(signature);
    EXPECT_EQ(session->signFinal(data, 4, signature, &length),
              static_cast<unsigned int>(SCARD_W_CANCELLED_BY_USER));
    EXPECT_EQ(m_calls.count("key._signBlock"), 0u);
    // The failing path must also undo what it opened on the reader, bringing the depth back to 0.
    EXPECT_EQ(m_reader.depth(), 0);
    // A refused PIN ends the operation, unlike a digest buffer that is too small: the caller has
    // to start again with signInit.
    EXPECT_EQ(session->signFinal(data, 4, signature, &length),
              static_cast<unsigned int>(CKR_OPERATION_NOT_INITIALIZED));
}

TEST_F(SessionTest, ACardResetBeforeASignatureRestoresThePin)
{
    CSession* session = open();
    m_token->setLoginUser(CKU_USER);
    CCredentialKey* key = signingKey(L"user", false);
    _MECHANISM_PARAM rsa = {CKM_RSA_PKCS, 0, nullptr};
    unsigned char data[4] = {1, 2, 3, 4};
    unsigned char signature[256];
    // The first round is the baseline without a reset and expects no reauthentication. The second
    // uses the same session and key with a reset and expects exactly one.
    for (bool reset : {false, true})
    {
        ASSERT_EQ(session->signInit(rsa, key), 0u);
        if (reset)
            m_reader.scriptCardReset();
        // Cleared right before signing, so only calls made by signFinal are counted.
        m_calls.clear();
        unsigned int length = sizeof(signature);
        ASSERT_EQ(session->signFinal(data, 4, signature, &length), 0u);
        EXPECT_EQ(m_calls.count("reauth:1"), reset ? 1u : 0u);
    }
}

TEST_F(SessionTest, AReaderlessTokenHasNoCardToSignWith)
{
    m_token->setLoginUser(CKU_USER);
    CCredentialKey* key = signingKey(L"user", false);
    // The reader is taken away before the session is opened. signInit still succeeds, as the lack
    // of a card is reported only when the signature is to be made.
    m_token->setReader(nullptr);
    CSession* session = open();
    _MECHANISM_PARAM rsa = {CKM_RSA_PKCS, 0, nullptr};
    ASSERT_EQ(session->signInit(rsa, key), 0u);
    unsigned char data[4] = {1, 2, 3, 4};
    unsigned char signature[256];
    unsigned int length = sizeof(signature);
    EXPECT_EQ(session->signFinal(data, 4, signature, &length),
              static_cast<unsigned int>(CKR_TOKEN_NOT_PRESENT));
    EXPECT_EQ(m_calls.count("key._signBlock"), 0u);
    // Gives the token its reader back, so TearDown releases it in the state SetUp built.
    m_token->setReader(&m_reader);
}

TEST_F(SessionTest, AnExpiredSessionLogsTheTokenOut)
{
    CSession* session = open();
    m_token->setLoginUser(CKU_USER);
    // The login is noted in the session as well as in the token, because the expiry is expected to
    // clear both.
    session->setLoginUser(CKU_USER);
    EXPECT_TRUE(session->isUserLogged());
    EXPECT_TRUE(session->isAlreadyLoggedInSession(CKU_USER));
    // A timeout of 0 has run out at once, so the test needs no waiting.
    session->initializeTimeOutSession(0);
    bool expired = false;
    // This overload tells an expired session apart from one that was never logged in, and it logs
    // the token out as it finds the expiry.
    EXPECT_FALSE(session->isUserLogged(expired));
    EXPECT_TRUE(expired);
    EXPECT_EQ(m_token->getLoginUser(), kNobody);
    EXPECT_FALSE(session->isAlreadyLoggedInSession(CKU_USER));
    // Setting a new timeout starts the session's time afresh, so the expired state is not
    // permanent.
    session->initializeTimeOutSession(3600);
    EXPECT_FALSE(session->isSessionExpired());
}

} // namespace
