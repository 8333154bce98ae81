// The card manager over the fake PKCS#11 module: the error mapping, the
// certificate list, what it hands C_Login and C_Sign, and the modules it
// refuses to load.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <typeinfo>

#include "FakeModuleTest.h"
#include "TestLogDir.h"
#include "common/BaseException.h"
#include "common/PKCS11CardManager.h"
#include "pkcs11fake/IFakePkcs11.h"

using p11fake::Bytes;
using p11fake::Call;
using p11fake::IFakePkcs11;
using p11fake::Object;
using p11fake::Slot;
using p11fake::valueOf;

namespace
{

// Certificate and private key carry the same CKA_ID, which is how a listed certificate leads to
// its key. The log prints it as 0A1B.
const Bytes kCertId = {0x0A, 0x1B};

// The value need not be a real certificate: the tests compare the bytes that tokens() hands back
// and do not parse them.
Object certificate(CK_SLOT_ID slot, const Bytes& id, const Bytes& value)
{
    return Object{slot,
                  {{CKA_CLASS, valueOf<CK_OBJECT_CLASS>(CKO_CERTIFICATE)},
                   {CKA_TOKEN, valueOf<CK_BBOOL>(CK_TRUE)},
                   {CKA_ID, id},
                   {CKA_VALUE, value}}};
}

// The key type decides how sign() works: CKK_RSA leads to CKM_RSA_PKCS over a DigestInfo, CKK_EC
// to CKM_ECDSA over the bare hash.
Object privateKey(CK_SLOT_ID slot, const Bytes& id, CK_KEY_TYPE type)
{
    return Object{slot,
                  {{CKA_CLASS, valueOf<CK_OBJECT_CLASS>(CKO_PRIVATE_KEY)},
                   {CKA_TOKEN, valueOf<CK_BBOOL>(CK_TRUE)},
                   {CKA_ID, id},
                   {CKA_KEY_TYPE, valueOf<CK_KEY_TYPE>(type)}}};
}

// Counts calls since the fake's last reset(), which is why tests that loop reset it before each
// round.
size_t countOf(const std::vector<Call>& calls, const std::string& name)
{
    return std::count_if(calls.begin(), calls.end(), [&name](const Call& c) { return c.name == name; });
}

bool logHas(const std::string& text)
{
    for (const std::string& line : logLines())
    {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// What a call threw: its class, code and message.
struct Thrown
{
    std::string type;
    std::string code;
    std::string message;
};

// Catching by reference keeps the thrown object's own class, so typeid names the derived exception
// and not BaseException. An exception of another family passes through and fails the test. The
// template parameter hides p11fake::Call inside this function.
template <typename Call> Thrown thrownBy(Call call)
{
    try
    {
        call();
    }
    catch (const BaseException& e)
    {
        return Thrown{typeid(e).name(), e.code, e.what()};
    }
    return Thrown{"nothing", "", ""};
}

class CardManagerOverFake : public FakeModuleTest
{
protected:
    // One present slot with an RSA key and its certificate.
    Token rsaToken()
    {
        // Scripts the fake and returns a token that matches the script. Slot and certificate ID
        // are enough for sign() to find the key. After a reset() the call can be repeated to put
        // the same objects back.
        m_fake->addSlot(Slot{1, "card", true, CKR_OK});
        m_fake->addObject(certificate(1, kCertId, {0x30, 0x00}));
        m_fake->addObject(privateKey(1, kCertId, CKK_RSA));
        Token token;
        token.slotID = 1;
        token.certID = kCertId;
        return token;
    }
};

TEST_F(CardManagerOverFake, MapsEachFailureToItsClassCodeAndMessage)
{
    struct Case
    {
        CK_RV rv;
        const char* type;
        const char* code;
        const char* message;
    };
    // Two return values share the cancel class, and the last row shows the general class with its
    // general message. The type names are compared as strings, both sides coming from typeid in
    // this same program.
    const Case cases[] = {
        {0x50, typeid(UserCancelledException).name(), "user_cancel", "User cancelled"},
        {0x01, typeid(UserCancelledException).name(), "user_cancel", "User cancelled"},
        {0xA0, typeid(AuthenticationError).name(), "pin_invalid", "Authentication error"},
        {0xA2, typeid(AuthenticationBadInput).name(), "pin_format_error", "Authentication Bad Input"},
        {0xA4, typeid(PinBlockedException).name(), "pin_blocked",
         "Maximum number of PIN entry attempts has been reached"},
        {0xE0, typeid(PKCS11TokenNotPresent).name(), "technical_error", "Token not present."},
        {0xE1, typeid(PKCS11TokenNotRecognized).name(), "technical_error", "Token not recognized."},
        {0x191, typeid(PKCS11Exception).name(), "technical_error", "PKCS11 method failed."},
    };
    // One manager goes through all the rows, so a failed login must not keep the next sign() from
    // reaching C_Login again.
    const Token token = rsaToken();
    PKCS11CardManager manager(VELKA_FAKE_PKCS11);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rv);
        m_fake->setAnswer("C_Login", c.rv);
        const Thrown thrown = thrownBy([&] { manager.sign(token, Bytes(32, 1), "1234"); });
        EXPECT_EQ(thrown.type, c.type);
        EXPECT_EQ(thrown.code, c.code);
        EXPECT_EQ(thrown.message, c.message);
    }
    EXPECT_TRUE(logHas("C_Login() [PKCS11CardManager.cpp:"));
    // The log writes the return value in decimal: 0xA0 is 10 * 16 = 160.
    EXPECT_TRUE(logHas("] return value 160"));
    // A failed attempt leaves its session to C_Finalize.
    EXPECT_EQ(countOf(m_fake->calls(), "C_CloseSession"), 0u);
}

TEST_F(CardManagerOverFake, ListsOneEntryPerCertificateWithTheTokensPinState)
{
    struct SlotCase
    {
        CK_SLOT_ID id;
        CK_FLAGS flags;
        CK_ULONG minPinLen;
        int retry;
        bool pinpad;
    };
    // The gravest flag decides the tries left: none gives 3, low gives 2, low with final try gives
    // 1, and locked gives 0 even with the other two set. The minimum PIN lengths all differ, so a
    // value taken from the wrong slot shows.
    const CK_FLAGS low = CKF_USER_PIN_COUNT_LOW, last = CKF_USER_PIN_FINAL_TRY, locked = CKF_USER_PIN_LOCKED;
    const SlotCase slots[] = {
        {1, 0, 4, 3, false},
        {2, low, 5, 2, false},
        {3, low | last | CKF_PROTECTED_AUTHENTICATION_PATH, 6, 1, true},
        {4, low | last | locked, 8, 0, false},
    };
    for (const SlotCase& s : slots)
    {
        Slot slot{s.id, "card", true, CKR_OK};
        slot.flags = s.flags;
        slot.minPinLen = s.minPinLen;
        m_fake->addSlot(slot);
        m_fake->addObject(certificate(s.id, {static_cast<unsigned char>(s.id)}, {0x30, 0x01}));
    }
    // A second certificate on the first token, and a key that is no certificate.
    m_fake->addObject(certificate(1, {0x77}, {0x30, 0x02}));
    // The key has the same ID as the slot's first certificate, so a search that did not filter by
    // class would list a sixth entry.
    m_fake->addObject(privateKey(1, {0x01}, CKK_RSA));

    PKCS11CardManager manager(VELKA_FAKE_PKCS11);
    const std::vector<Token> tokens = manager.tokens();
    ASSERT_EQ(tokens.size(), 5u);
    // Entries come slot by slot, and within a slot in the order the objects were added. Slot 1
    // therefore appears twice, for IDs 0x01 and 0x77.
    const SlotCase* expected[] = {&slots[0], &slots[0], &slots[1], &slots[2], &slots[3]};
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(tokens[i].slotID, expected[i]->id);
        EXPECT_EQ(tokens[i].retry, expected[i]->retry);
        EXPECT_EQ(tokens[i].pinpad, expected[i]->pinpad);
        EXPECT_EQ(tokens[i].minPinLen, expected[i]->minPinLen);
    }
    EXPECT_EQ(tokens[0].certID, Bytes{0x01});
    EXPECT_EQ(tokens[0].cert, (Bytes{0x30, 0x01}));
    EXPECT_EQ(tokens[1].certID, Bytes{0x77});
    EXPECT_EQ(tokens[1].cert, (Bytes{0x30, 0x02}));
    const std::vector<Call> calls = m_fake->calls();
    // Five certificates but four slots: the session and the search belong to the slot, and each is
    // closed once.
    EXPECT_EQ(countOf(calls, "C_OpenSession"), 4u);
    EXPECT_EQ(countOf(calls, "C_CloseSession"), 4u);
    EXPECT_EQ(countOf(calls, "C_FindObjectsFinal"), 4u);
    EXPECT_TRUE(logHas("tokens() [PKCS11CardManager.cpp:"));
    EXPECT_TRUE(logHas("slotCount = 4"));
}

TEST_F(CardManagerOverFake, ListsNothingWithoutTokensAndSkipsAFailingSlot)
{
    // A reader without a card is not counted, hence slotCount = 0 although the fake has a slot.
    // The inner block destroys this manager before the next one initialises the same module.
    m_fake->addSlot(Slot{1, "empty reader", false, CKR_OK});
    {
        PKCS11CardManager manager(VELKA_FAKE_PKCS11);
        EXPECT_TRUE(manager.tokens().empty());
        EXPECT_TRUE(logHas("slotCount = 0"));
    }
    // Slot 2 is present but answers with an error. It is logged and passed over, and its
    // certificate stays out of the list, while slot 3 after it is still read.
    m_fake->addSlot(Slot{2, "broken", true, CKR_DEVICE_ERROR});
    m_fake->addSlot(Slot{3, "card", true, CKR_OK});
    m_fake->addObject(certificate(2, {0x02}, {0x30}));
    m_fake->addObject(certificate(3, {0x03}, {0x30}));
    PKCS11CardManager manager(VELKA_FAKE_PKCS11);
    const std::vector<Token> tokens = manager.tokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].slotID, 3u);
    EXPECT_TRUE(logHas("Failed to get slot info at SLOT ID 2 'PKCS11 method failed.', skiping"));
}

TEST_F(CardManagerOverFake, KeepsTheFirst32Certificates)
{
    m_fake->addSlot(Slot{1, "card", true, CKR_OK});
    // IDs run from 0 to 32, which is one certificate too many. The last one kept has ID 31, and
    // the one with ID 32 is dropped. Bytes{31} is a single byte of value 31, not 31 bytes.
    for (unsigned char i = 0; i < 33; ++i)
        m_fake->addObject(certificate(1, {i}, {0x30, i}));
    PKCS11CardManager manager(VELKA_FAKE_PKCS11);
    const std::vector<Token> tokens = manager.tokens();
    ASSERT_EQ(tokens.size(), 32u);
    EXPECT_EQ(tokens.back().certID, Bytes{31});
}

TEST_F(CardManagerOverFake, AFailureOnAListedTokenEndsTheListing)
{
    m_fake->addSlot(Slot{1, "card", true, CKR_OK});
    // This certificate has no CKA_ID. Unlike a slot whose information cannot be read, which is
    // skipped, a failure while reading the certificates leaves tokens() as an exception.
    m_fake->addObject(Object{1,
                             {{CKA_CLASS, valueOf<CK_OBJECT_CLASS>(CKO_CERTIFICATE)},
                              {CKA_TOKEN, valueOf<CK_BBOOL>(CK_TRUE)},
                              {CKA_VALUE, {0x30}}}});
    PKCS11CardManager manager(VELKA_FAKE_PKCS11);
    EXPECT_EQ(thrownBy([&] { manager.tokens(); }).message, "PKCS11 method failed.");
}

// The DigestInfo handed to C_Sign names the hash its length implies.
TEST_F(CardManagerOverFake, SignsAnRsaHashAsItsDigestInfo)
{
    struct Case
    {
        size_t length;
        int nid;
    };
    const Case cases[] = {
        {20, NID_sha1}, {28, NID_sha224}, {32, NID_sha256}, {48, NID_sha384}, {64, NID_sha512}};
    const Token token = rsaToken();
    PKCS11CardManager manager(VELKA_FAKE_PKCS11);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        // The reset clears the script and the recorded calls but not the manager, which stays
        // initialised. Slot and objects must then be added again, so rsaToken() is called here for
        // its effect on the fake, and the token made before the loop still fits.
        m_fake->reset();
        m_fake->setSignature(Bytes(256, 0xC3));
        rsaToken();
        Bytes hash(c.length);
        // The bytes run 1, 8, 15 and so on. Since 7 is odd, no value repeats within 64 bytes even
        // after wrapping at 256, so a shifted or shortened hash cannot compare equal.
        for (size_t i = 0; i < hash.size(); ++i)
            hash[i] = static_cast<unsigned char>(i * 7 + 1);
        EXPECT_EQ(manager.sign(token, hash, "1234"), Bytes(256, 0xC3));

        const std::vector<Bytes> signedData = m_fake->dataSigned();
        // One sign() makes two C_Sign calls, in the PKCS#11 manner of asking for the signature's
        // length before fetching it. Both must be given the same data.
        ASSERT_EQ(signedData.size(), 2u);
        EXPECT_EQ(signedData[0], signedData[1]);
        const Bytes& data = signedData[1];
        if (c.length == 32)
        {
            // For SHA-256 the DigestInfo is 19 bytes of DER header followed by the 32 bytes of
            // hash, 51 in all.
            EXPECT_EQ(data.size(), 51u);
        }
        // d2i_X509_SIG moves p past what it parsed, so a separate pointer is used. Finding p at
        // the end of the data proves that nothing follows the structure.
        const unsigned char* p = data.data();
        X509_SIG* info = d2i_X509_SIG(nullptr, &p, static_cast<long>(data.size()));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(p, data.data() + data.size());
        const X509_ALGOR* algorithm = nullptr;
        const ASN1_OCTET_STRING* digest = nullptr;
        // The algorithm and digest pointers belong to info, so they are compared before
        // X509_SIG_free.
        X509_SIG_get0(info, &algorithm, &digest);
        const ASN1_OBJECT* oid = nullptr;
        X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
        EXPECT_EQ(OBJ_obj2nid(oid), c.nid);
        EXPECT_EQ(Bytes(digest->data, digest->data + digest->length), hash);
        X509_SIG_free(info);

        // CKM_RSA_PKCS adds the padding but no hash identifier, which is why the manager has to
        // build the DigestInfo itself.
        EXPECT_EQ(m_fake->mechanismsGiven(), std::vector<CK_MECHANISM_TYPE>{CKM_RSA_PKCS});
        EXPECT_EQ(m_fake->pinsGiven(), (std::vector<Bytes>{{'1', '2', '3', '4'}}));
        const std::vector<Call> calls = m_fake->calls();
        // A successful signature logs out and closes its session, unlike a failed login, whose
        // session stays open until C_Finalize.
        EXPECT_EQ(countOf(calls, "C_Logout"), 1u);
        EXPECT_EQ(countOf(calls, "C_CloseSession"), 1u);
    }
    EXPECT_TRUE(logHas("found 1 private keys in slot, using key ID 0A1B"));
}

TEST_F(CardManagerOverFake, RefusesAnRsaHashOfAnotherLengthAfterSignInit)
{
    const Token token = rsaToken();
    PKCS11CardManager manager(VELKA_FAKE_PKCS11);
    // 33 bytes is the length of none of the five hashes. It is noticed while the DigestInfo is
    // built, after login and C_SignInit, so the PIN has already been used when the exception
    // comes.
    const Thrown thrown = thrownBy([&] { manager.sign(token, Bytes(33, 1), "1234"); });
    EXPECT_EQ(thrown.type, typeid(InvalidHashException).name());
    EXPECT_EQ(thrown.code, "invalid_argument");
    const std::vector<Call> calls = m_fake->calls();
    EXPECT_EQ(countOf(calls, "C_Login"), 1u);
    EXPECT_EQ(countOf(calls, "C_SignInit"), 1u);
    EXPECT_EQ(countOf(calls, "C_Sign"), 0u);
    EXPECT_TRUE(logHas("incorrect digest length"));
}

TEST_F(CardManagerOverFake, SignsAnEcHashUnchanged)
{
    m_fake->addSlot(Slot{1, "card", true, CKR_OK});
    m_fake->addObject(privateKey(1, kCertId, CKK_EC));
    Token token;
    token.slotID = 1;
    token.certID = kCertId;
    PKCS11CardManager manager(VELKA_FAKE_PKCS11);
    // The lengths 33 and 5 would be refused for an RSA key. For an EC key there is no DigestInfo
    // to build, so any of these lengths goes to C_Sign as it is.
    for (size_t length : {32u, 33u, 5u})
    {
        m_fake->reset();
        m_fake->addSlot(Slot{1, "card", true, CKR_OK});
        m_fake->addObject(privateKey(1, kCertId, CKK_EC));
        const Bytes hash(length, 0x42);
        manager.sign(token, hash, "1234");
        EXPECT_EQ(m_fake->dataSigned().back(), hash);
        EXPECT_EQ(m_fake->mechanismsGiven(), std::vector<CK_MECHANISM_TYPE>{CKM_ECDSA});
    }
}

TEST_F(CardManagerOverFake, TellsWhyThePrivateKeyCannotBeRead)
{
    m_fake->addSlot(Slot{1, "card", true, CKR_OK});
    // One key has ID 0x01 and two share 0x02. The cases below thus meet an empty ID, an ID with no
    // key (0x03) and an ID with two keys, where the manager refuses instead of picking one.
    m_fake->addObject(privateKey(1, {0x01}, CKK_RSA));
    m_fake->addObject(privateKey(1, {0x02}, CKK_RSA));
    m_fake->addObject(privateKey(1, {0x02}, CKK_RSA));
    struct Case
    {
        Bytes certID;
        const char* message;
    };
    const Case cases[] = {
        {{}, "Could not read private key. Certificate ID is empty"},
        {{0x03}, "Could not read private key. Key not found"},
        {{0x02}, "Could not read private key. Found multiple keys"},
    };
    PKCS11CardManager manager(VELKA_FAKE_PKCS11);
    for (const Case& c : cases)
    {
        Token token;
        token.slotID = 1;
        token.certID = c.certID;
        const Thrown thrown = thrownBy([&] { manager.sign(token, Bytes(32, 1), "1234"); });
        EXPECT_EQ(thrown.type, typeid(PKCS11Exception).name());
        EXPECT_EQ(thrown.code, "technical_error");
        EXPECT_EQ(thrown.message, c.message);
    }
    // Checked once after the loop, so it covers all three cases.
    EXPECT_EQ(countOf(m_fake->calls(), "C_Sign"), 0u);
}

TEST_F(CardManagerOverFake, LogsInWithANullPinForThePinPad)
{
    const Token token = rsaToken();
    PKCS11CardManager manager(VELKA_FAKE_PKCS11);
    manager.sign(token, Bytes(32, 1), nullptr);
    for (const Call& call : m_fake->calls())
    {
        if (call.name == "C_Login")
        {
            // The arguments are session, user type, PIN pointer and PIN length. The session handle
            // is not known to the test, so it is compared with itself; the pointer and the length
            // must both be zero.
            EXPECT_EQ(call.arguments, (std::vector<std::uintptr_t>{call.arguments[0], CKU_USER, 0, 0}));
        }
    }
    // The fake records a null PIN as empty bytes. Exactly one entry also proves that a login took
    // place, without which the loop above would have checked nothing.
    EXPECT_EQ(m_fake->pinsGiven(), std::vector<Bytes>{Bytes()});
}

TEST_F(CardManagerOverFake, SignWaitsForAHeldLogin)
{
    const Token token = rsaToken();
    PKCS11CardManager manager(VELKA_FAKE_PKCS11);
    // The hold is set before the thread starts, otherwise the login could pass before the test
    // looks.
    m_fake->holdLogin();
    Bytes signature;
    std::thread worker([&] { signature = manager.sign(token, Bytes(32, 1), nullptr); });
    ASSERT_TRUE(m_fake->awaitHeldLogin(5000));
    // While the login is held, as with a user still typing on the PIN pad, sign() must not have
    // gone on to C_SignInit.
    EXPECT_EQ(countOf(m_fake->calls(), "C_SignInit"), 0u);
    m_fake->releaseLogin();
    // The worker writes signature, so it may be read only after the join. This test scripts no
    // signature, and 64 bytes is what the fake then gives.
    worker.join();
    EXPECT_EQ(signature.size(), 64u);
}

TEST_F(CardManagerOverFake, InitialisesAndFinalisesOnceAndIgnoresAFailingFinalize)
{
    {
        PKCS11CardManager manager(VELKA_FAKE_PKCS11);
        // Set after construction, so that only the destructor meets the error. It has to swallow
        // it, and the block must end without an exception.
        m_fake->setAnswer("C_Finalize", CKR_GENERAL_ERROR);
    }
    const std::vector<Call> calls = m_fake->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "C_GetFunctionList");
    EXPECT_EQ(calls[1].name, "C_Initialize");
    EXPECT_EQ(calls[1].arguments, std::vector<std::uintptr_t>{0});
    EXPECT_EQ(calls[2].name, "C_Finalize");
    EXPECT_TRUE(logHas("initializing module " VELKA_FAKE_PKCS11));

    m_fake->reset();
    // A failure in C_Initialize goes through the same mapping as one in C_Login. The constructor
    // throws, so no destructor runs and C_Finalize is not called for a module that never
    // initialised.
    m_fake->setAnswer("C_Initialize", CKR_PIN_INCORRECT);
    EXPECT_EQ(thrownBy([] { PKCS11CardManager manager(VELKA_FAKE_PKCS11); }).code, "pin_invalid");
    EXPECT_EQ(countOf(m_fake->calls(), "C_Finalize"), 0u);
}

// Code is opened only from an absolute path naming a regular file that no
// other user and no group can have changed.
TEST_F(CardManagerOverFake, RefusesModulesItMustNotLoad)
{
    // A copy of the working fake module, so that mode or owner is the one thing that can get it
    // refused. The inner block closes both streams, which writes the copy out before it is used.
    const std::string copyPath = testLogDir() + "/module-copy.so";
    {
        std::ifstream in(VELKA_FAKE_PKCS11, std::ios::binary);
        std::ofstream out(copyPath, std::ios::binary);
        out << in.rdbuf();
    }
    struct Case
    {
        std::string path;
        mode_t mode;
        const char* reason;
    };
    // Mode 0 means the path is left as it is. 0775 sets the write bit of the group and 0757 that
    // of others, so each bit is tested alone. The module without a function list has an empty
    // reason, and ": \n" matches a log line that ends right after the colon and space.
    const Case cases[] = {
        {testLogDir() + "/missing.so", 0, "No such file or directory"},
        {VELKA_FAKE_PKCS11_NO_LIST, 0, ": \n"},
        {copyPath, 0775, "writable by group or others"},
        {copyPath, 0757, "writable by group or others"},
        {"relative/libfake.so", 0, "not an absolute path"},
        {testLogDir(), 0, "not a regular file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        if (c.mode != 0)
            chmod(c.path.c_str(), c.mode);
        // A fresh log for each case lets the test demand exactly one line.
        startLog();
        const Thrown thrown = thrownBy([&] { PKCS11CardManager manager(c.path); });
        EXPECT_EQ(thrown.type, typeid(DriverException).name());
        EXPECT_EQ(thrown.code, "driver_error");
        EXPECT_EQ(thrown.message, "Failed to load driver");
        const std::vector<std::string> lines = logLines();
        ASSERT_EQ(lines.size(), 1u);
        // The newline is put back so that a reason can be matched at the very end of the line.
        EXPECT_NE((lines[0] + "\n").find("Function List not loaded " + c.path), std::string::npos)
            << lines[0];
        EXPECT_NE((lines[0] + "\n").find(c.reason), std::string::npos) << lines[0];
    }
    // Giving a file to another user needs root, so other users skip this part. Mode 0755 first
    // removes the write bits, which would otherwise be a reason for refusal too.
    if (geteuid() == 0)
    {
        chmod(copyPath.c_str(), 0755);
        ASSERT_EQ(chown(copyPath.c_str(), 65534, 65534), 0);
        EXPECT_EQ(thrownBy([&] { PKCS11CardManager manager(copyPath); }).code, "driver_error");
        EXPECT_TRUE(logHas("owned by another user"));
    }
    unlink(copyPath.c_str());
}

} // namespace
