// The module on the virtual Sorvan V3 card through the private pcscd, with
// the PC/SC reader of the engine (its transport, GET RESPONSE chains and
// trace).
#include <gtest/gtest.h>

#include <pcsclite.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CSorvanV3CardData.h"
#include "CSorvanV3Certificate.h"
#include "CTextLogSink.h"
#include "CVpcdConnection.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Reader/CPCSCReader.h"
#include "SorvanV3PcscFixture.h"
#include "TestHex.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"
#include "objects/CSelfSignedCertificate.h"

#include "cards/sorvan/CSorvanV3CardImage.h"
#include <openssl/sha.h>

namespace
{

using namespace sorvantest;
using sorvancard::CSorvanV3Card;
using sorvancard::CSorvanV3CardImage;
using velkatest::fromHex;
using velkatest::toHex;

// Adds the steps these tests share. They act through m_module and then look straight into m_card,
// so a test compares what the module reports with what the card really stored.
class SorvanV3PcscTest : public SorvanV3PcscFixture
{
protected:
    CSorvanV3PersonalisationDesc* profile()
    {
        return dynamic_cast<CSorvanV3PersonalisationDesc*>(m_module->getPersoDesc());
    }
    // Presents the PIN that smCard() starts with, so it fits only as long as no test step has
    // changed the PIN.
    void login()
    {
        PinHolder pin("1234");
        ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    }
    // The card's file of DF 5015 (nothing when it has none), under its lock.
    bool cardFile(std::uint16_t fid, Bytes& content, Bytes* fcp = nullptr)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        pcsctest::CCardFile* file = m_card->applicationFile(fid);
        if (file == nullptr)
            return false;
        // Both results are copies taken under the lock, so they stay valid when the card goes on
        // to change its file. When the file is missing, content and fcp keep what they held
        // before.
        content = file->content;
        if (fcp != nullptr)
            *fcp = file->fcp;
        return true;
    }
    // Prepares an object in memory; the tests put it on the card with createObjectValue(). The id
    // is the whole EF identifier, such as 0x0A01, whereas a certificate derives its EF from a
    // short number. An empty value serves tests that only read or ask for rules.
    std::unique_ptr<CSorvanV3CardData> dataObject(unsigned int id, const Bytes& value, bool isPrivate)
    {
        auto object = std::make_unique<CSorvanV3CardData>(m_module.get());
        object->initializeEFID(id);
        object->setPrivate(isPrivate ? 1 : 0);
        object->setLabel(CBuffer(CString("notes")));
        object->setObjectValue(CBuffer(value.data(), static_cast<int>(value.size())));
        return object;
    }
    // The lengths leave out the terminating zero, so "1234" counts 4. The 0 after them is the
    // change mode, and tries may be null when the caller has no use for the count.
    unsigned int change(const char* current, const char* fresh, unsigned int* tries)
    {
        PinHolder oldPin(current);
        PinHolder newPin(fresh);
        return m_module->changeAuthenticatorPin(L"user", &oldPin,
                                                static_cast<unsigned int>(std::strlen(current)), &newPin,
                                                static_cast<unsigned int>(std::strlen(fresh)), 0, 2, tries);
    }
};

// No login() comes first, so the logged-in state checked at the end can only come from the change
// itself.
TEST_F(SorvanV3PcscTest, AChangeOfEightByteBlocksLeavesTheModuleLoggedIn)
{
    start(smCard(), "transport");
    unsigned int tries = 0;
    EXPECT_EQ(change("1234", "654321", &tries), 0u);
    EXPECT_EQ(m_module->isAuthenticate(), 1);
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    // The six digits of "654321" are 36 to 31; two FF bytes fill the block up to the eight bytes
    // that start() declares by default.
    EXPECT_EQ(toHex(m_card->storedPin(CSorvanV3Card::USER)), "363534333231FFFF");
}

// The PIN on the card and the length given to start() have to describe the same block. Here both
// say six bytes without padding, so the new PIN is stored with no FF behind it.
TEST_F(SorvanV3PcscTest, AChangeOfSixByteBlocksLeavesTheModuleLoggedIn)
{
    CSorvanV3Card::Options options = smCard();
    options.userPin = fromHex("313233343536");
    start(options, "transport", 6, false);
    EXPECT_EQ(change("123456", "654321", nullptr), 0u);
    EXPECT_EQ(m_module->isAuthenticate(), 1);
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    EXPECT_EQ(toHex(m_card->storedPin(CSorvanV3Card::USER)), "363534333231");
}

// Follows the user PIN's counter from three tries down to zero. Asking for the state between two
// wrong attempts must not cost a try: the count is 2 before and after isPinVerified().
TEST_F(SorvanV3PcscTest, WrongBlockedAndVerifiedStates)
{
    start(smCard(), "transport");
    unsigned int tries = 0;
    EXPECT_EQ(change("9999", "654321", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(m_module->isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
    // The second wrong attempt takes the counter from 2 to 1; only the third one, below, turns the
    // result from wrong to blocked.
    change("9999", "654321", &tries);
    EXPECT_EQ(change("9999", "654321", &tries), static_cast<unsigned int>(SCARD_W_CHV_BLOCKED));
    EXPECT_EQ(tries, 0u);
    EXPECT_EQ(m_module->isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_CHV_BLOCKED));
    EXPECT_EQ(tries, 0u);

    // The administrator PIN has its own counter, so it still works while the user PIN is blocked.
    PinHolder admin("87654321");
    EXPECT_EQ(m_module->authenticatePin(L"admin", &admin, 8, nullptr), 0u);
    EXPECT_EQ(m_module->isPinVerified(L"admin", &tries), 0u);
    // A verified PIN has no count to report; tries is set to all ones instead, which cannot be
    // taken for a real number of tries.
    EXPECT_EQ(tries, 0xFFFFFFFFu);
}

TEST_F(SorvanV3PcscTest, TheTraceOfALoginAndAChangeHoldsNoSecret)
{
    std::string& trace = m_trace;
    // The sink is added before start(), so the key loading done there is traced and searched as
    // well. It writes into m_trace and not into a local string, because tracing goes on until
    // TearDown().
    CLogger::getInstance(__FILE__, __LINE__)->addLogger(new velkatest::CTextLogSink(trace));
    const CSorvanV3Card::Options options = smCard();
    start(options, "trace");
    PinHolder pin("1234");
    ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    ASSERT_EQ(change("1234", "654321", nullptr), 0u);

    // Shows that commands did reach the trace. Without this check the searches for secrets below
    // would also succeed on an empty trace.
    EXPECT_NE(trace.find("80 50 00 00 08"), std::string::npos) << trace;
    // Rebuilds the enciphered key set, with the ENC, MAC and DEK keys joined in this order under
    // the transport key, so that its blocks can be searched for too.
    const Bytes keyFile = CSorvanV3Card::tdesCbc(
        options.transportKey,
        [&]
        {
            Bytes keys = options.encKey;
            keys.insert(keys.end(), options.macKey.begin(), options.macKey.end());
            keys.insert(keys.end(), options.dekKey.begin(), options.dekKey.end());
            return keys;
        }(),
        true);
    // Each secret is searched for in the form the trace prints: the PIN "1234" as "31 32 33 34".
    // Of the enciphered key set, the first and the last 8-byte block are looked for.
    for (const Bytes& secret :
         {fromHex("31323334"), fromHex("363534333231"), options.transportKey, options.encKey, options.macKey,
          options.dekKey, Bytes(keyFile.begin(), keyFile.begin() + 8),
          Bytes(keyFile.end() - 8, keyFile.end())})
        EXPECT_EQ(trace.find(spaced(secret)), std::string::npos) << spaced(secret) << "\n" << trace;
    // Hiding the secrets must not silence the trace: the length and status word of an answer are
    // still written.
    EXPECT_NE(trace.find("Return : 50 bytes, SW 9000"), std::string::npos) << trace;
}

TEST_F(SorvanV3PcscTest, ACertificateEfHoldsItsDerAndReadsBackTrimmed)
{
    start(smCard(), "transport");
    login();
    // A DER element of 1500 bytes: 30 82 05 D8 and its content.
    Bytes der = {0x30, 0x82, 0x05, 0xD8};
    // 0x05D8 is 1496; with the four header bytes the element is 1500 bytes long. resize() keeps
    // the header and fills the rest with 5A.
    der.resize(1500, 0x5A);
    CSorvanV3Certificate certificate(m_module.get());
    certificate.initializeEFID(0x07);
    // The short number 07 becomes the low byte of the EF identifier 3407, which is where the test
    // looks on the card.
    EXPECT_EQ(certificate.getEFID(), 0x3407u);
    certificate.getAttributes().setBuffer(CKA_VALUE, CBuffer(der.data(), static_cast<int>(der.size())));
    ASSERT_EQ(certificate.createObjectValue(), 0u);
    Bytes content;
    ASSERT_TRUE(cardFile(0x3407, content));
    EXPECT_EQ(content, der);

    // The EF grows; the certificate read is still its DER element alone.
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        // 548 bytes of FF now follow the 1500 of the certificate. The read has to take its length
        // from the DER header, since the EF's size would bring the filling along.
        m_card->applicationFile(0x3407)->content.resize(2048, 0xFF);
    }
    // Drops the module's own copy and not the EF, which the next read still finds. With the copy
    // in place, the read could be answered without the grown file.
    m_module->deleteFileinStorage(0x3407);
    CSorvanV3Certificate again(m_module.get());
    again.initializeEFID(0x07);
    ASSERT_EQ(again.readObjectValue(), 0u);
    CBuffer value(0);
    again.getValue(value);
    EXPECT_EQ(Bytes(value.GetLPBYTE(), value.GetLPBYTE() + value.GetLength()), der);
}

// createObjectValue() makes the EF and createFileAttrib() enters the object in the directory file,
// while removeObject() has to undo both. The test looks at the card after each stage and reads the
// card afresh to see what the module's view makes of it.
TEST_F(SorvanV3PcscTest, DataObjectsAreWrittenShrunkAndRemovedWithTheirEntries)
{
    start(smCard(), "transport");
    login();
    auto object = dataObject(0x0A01, Bytes(300, 0x11), true);
    ASSERT_EQ(object->createObjectValue(), 0u);
    ASSERT_EQ(object->createFileAttrib(), 0u);
    Bytes content;
    Bytes fcp;
    ASSERT_TRUE(cardFile(0x0A01, content, &fcp));
    EXPECT_EQ(content.size(), 300u);
    // A private object's EF needs the user PIN for everything.
    EXPECT_NE(toHex(fcp).find("86080081008100810081"), std::string::npos) << toHex(fcp);

    object->setObjectValue(CBuffer(Bytes(40, 0x22).data(), 40));
    ASSERT_EQ(object->updateValue(), 0u);
    ASSERT_TRUE(cardFile(0x0A01, content, &fcp));
    EXPECT_EQ(content, Bytes(40, 0x22));
    // Tag 80 with two bytes holds the size of the EF, and 0x28 is 40. So the file itself went from
    // 300 bytes to 40, and no tail of the old value remains behind the new one.
    EXPECT_NE(toHex(fcp).find("80020028"), std::string::npos) << toHex(fcp);

    // A new reading of the card shows the object, then neither it nor its EF.
    ASSERT_EQ(m_module->initialize(0), 0u);
    bool listed = false;
    // getAllObject() starts the walk and getNextObject() goes on until null. The view keeps the
    // place between calls, so one walk has to end before another begins.
    for (CCryptoObject* o = m_module->getLogicalCardView()->getAllObject(); o != nullptr;
         o = m_module->getLogicalCardView()->getNextObject())
        listed = listed || o->getEFID() == 0x0A01;
    // The lambda runs only when the check fails. It walks the view again and prints class and EF
    // identifier of each object, then the directory file in hex.
    EXPECT_TRUE(listed) << [&]
    {
        std::string seen;
        for (CCryptoObject* o = m_module->getLogicalCardView()->getAllObject(); o != nullptr;
             o = m_module->getLogicalCardView()->getNextObject())
            seen += std::to_string(o->getObjectClass()) + ":" + std::to_string(o->getEFID()) + " ";
        Bytes dodf;
        cardFile(CSorvanV3CardImage::DODF, dodf);
        return seen + toHex(dodf);
    }();
    // The module has been initialised again since the first login, and the private EF asks for the
    // user PIN before it can be removed.
    login();
    ASSERT_EQ(object->removeObject(), 0u);
    EXPECT_FALSE(cardFile(0x0A01, content));
    ASSERT_TRUE(cardFile(CSorvanV3CardImage::DODF, content));
    // Removing the last entry does not delete the directory file: it keeps its full size and holds
    // nothing but FF.
    EXPECT_EQ(content, Bytes(CSorvanV3CardImage::DIRECTORY_SIZE, 0xFF));
    ASSERT_EQ(m_module->initialize(0), 0u);
    for (CCryptoObject* o = m_module->getLogicalCardView()->getAllObject(); o != nullptr;
         o = m_module->getLogicalCardView()->getNextObject())
        EXPECT_NE(o->getEFID(), 0x0A01u);
}

TEST_F(SorvanV3PcscTest, AFailedWriteLeavesNoEfAndThePinGuardsPrivateEfs)
{
    start(smCard(), "transport");
    auto open = dataObject(0x0A02, Bytes(20, 0x33), false);
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        // The next update on the card fails, so createObjectValue() must report the error and also
        // take away the EF it was filling; otherwise an empty file would stay behind with no
        // object to own it.
        m_card->failNextUpdate();
    }
    EXPECT_NE(open->createObjectValue(), 0u);
    Bytes content;
    EXPECT_FALSE(cardFile(0x0A02, content));

    // Without the PIN the card refuses the private EF's content: no test
    // passes against a card that checks nothing.
    auto secret = dataObject(0x0A03, Bytes(20, 0x44), true);
    EXPECT_EQ(secret->createObjectValue(), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    login();
    // Unlike the public EF above, this one is still there after the refused write, because its own
    // rules ask for the PIN for deletion too. It is removed once logged in, so that the second
    // creation starts without it.
    ASSERT_TRUE(cardFile(0x0A03, content));
    EXPECT_EQ(secret->removeObject(), 0u);
    ASSERT_EQ(secret->createObjectValue(), 0u);
    // Three things could let the last read succeed without a PIN: the module's stored copy, the
    // card's verified state and the login the module remembers. All three are dropped, so the
    // refusal comes from the card.
    m_module->deleteFileinStorage(0x0A03);
    ASSERT_EQ(m_module->deauthenticate(L"user", 0), 0u);
    // Logged out, the module has no PIN to present again silently.
    m_module->forgetLogin();
    auto reader = dataObject(0x0A03, {}, true);
    EXPECT_EQ(reader->readObjectValue(), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
}

TEST_F(SorvanV3PcscTest, DirectoryFilesGrowToTheirRecordsOrAreFilledWithFF)
{
    start(smCard(), "transport");
    login();
    auto object = dataObject(0x0A04, Bytes(8, 0x55), false);
    CBuffer records(0);
    // Asks the profile for the directory records without writing them; these bytes are the measure
    // for both updates below.
    ASSERT_EQ(profile()->NewGetEFListContent(records, CKO_DATA, object.get(), 1), 0u);
    const std::size_t length = static_cast<std::size_t>(records.GetLength());
    const Bytes expected(records.GetLPBYTE(), records.GetLPBYTE() + length);
    // The sizes are unsigned, so length - 0x30 would wrap to a huge number if the records were
    // shorter than that.
    ASSERT_GT(length, 0x30u);
    // Content and FCP change together, because the size the FCP declares has to match the file. If
    // the records took 100 bytes, the first call would leave a file of 52 bytes that must grow to
    // 100, and the second one of 116 bytes that must stay at 116.
    auto resizeDodf = [&](std::size_t size)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        pcsctest::CCardFile* file = m_card->applicationFile(CSorvanV3CardImage::DODF);
        file->content.assign(size, 0xFF);
        file->fcp =
            CSorvanV3CardImage::efFcp(CSorvanV3CardImage::DODF, size, CSorvanV3CardImage::ACCESS_USER_WRITE);
    };
    // Too small by 0x30: resized to the records, no FF.
    resizeDodf(length - 0x30);
    ASSERT_EQ(profile()->UpdateP15ObjectFileDesc(object.get(), true), 0u);
    Bytes content;
    ASSERT_TRUE(cardFile(CSorvanV3CardImage::DODF, content));
    EXPECT_EQ(content, expected);
    // Larger by 16: the records, then 16 FF; the file keeps its size.
    resizeDodf(length + 16);
    ASSERT_EQ(profile()->UpdateP15ObjectFileDesc(object.get(), true), 0u);
    ASSERT_TRUE(cardFile(CSorvanV3CardImage::DODF, content));
    Bytes filled = expected;
    filled.resize(length + 16, 0xFF);
    EXPECT_EQ(content, filled);
}

TEST_F(SorvanV3PcscTest, TheCacheIdentifierFileIsMadeOnce)
{
    CSorvanV3Card::Options options = smCard();
    // The card starts without the cache file, so the first readCacheID() has to create it.
    options.withCacheFile = false;
    options.withMinidriverFiles = false;
    start(options, "transport");
    unsigned char first[8] = {};
    unsigned char* out = first;
    ASSERT_EQ(profile()->readCacheID(&out), 0u);
    Bytes content;
    Bytes fcp;
    ASSERT_TRUE(cardFile(0x9999, content, &fcp));
    // The outer length 0x15 is 21 bytes: 4 for the size 0008, 3 for the descriptor 01, 4 for the
    // identifier 9999 and 10 for tag 86 with its eight zero bytes.
    EXPECT_EQ(toHex(fcp), "621580020008820101830299998608" + std::string(16, '0'));
    EXPECT_EQ(content, Bytes(first, first + 8));
    unsigned char second[8] = {};
    out = second;
    ASSERT_EQ(profile()->readCacheID(&out), 0u);
    // The second call must find the file and return what it holds. An identifier made anew on each
    // call would defeat its use for recognising an unchanged card.
    EXPECT_EQ(Bytes(second, second + 8), Bytes(first, first + 8));
    unsigned char fresh[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(profile()->updateCacheID(fresh), 0u);
    ASSERT_TRUE(cardFile(0x9999, content));
    EXPECT_EQ(content, Bytes(fresh, fresh + 8));
}

TEST_F(SorvanV3PcscTest, RulesAndProposedIdentifiers)
{
    start(smCard(), "transport");
    struct Case
    {
        const char* name;
        CCryptoObject* object;
        bool isPrivate;
        unsigned int condition; // 1 always, 2 the user PIN's authId
    };
    CSorvanV3Certificate certificate(m_module.get());
    auto data = dataObject(0x0A05, {}, false);
    auto csp = dataObject(0x0A06, {}, true);
    // The application name "CSP" is what sets this object apart: its rules are open although the
    // object is private.
    csp->setApplicationName(CBuffer(reinterpret_cast<const unsigned char*>("CSP"), 3));
    // Private objects are tied to the user PIN and public ones are open, with the CSP object as
    // the exception. The certificate and the data object appear twice, first private and then
    // public, so they leave the loop public.
    const Case cases[] = {
        {"private certificate", &certificate, true, 2}, {"public certificate", &certificate, false, 1},
        {"private data object", data.get(), true, 2},   {"public data object", data.get(), false, 1},
        {"CSP data object", csp.get(), true, 1},
    };
    for (const Case& c : cases)
    {
        // The CSP object keeps the flag it was built with; the shared objects take theirs from the
        // row.
        if (c.object != csp.get())
            c.object->setPrivate(c.isPrivate ? 1 : 0);
        AccessControlRuleWrapperList rules;
        ASSERT_TRUE(c.object->getAccessControlRules(rules)) << c.name;
        ASSERT_EQ(rules.count, 3u) << c.name;
        // The rules are compared by position, so their order counts as well as their number.
        // Within one object all three carry the same condition, and authId is 0 where no PIN is
        // needed.
        const unsigned char modes[] = {0x80, 0x40, 0x10};
        for (unsigned int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(rules.rules[i].accessMode[0], modes[i]) << c.name;
            EXPECT_EQ(rules.rules[i].condition.kind, c.condition) << c.name;
            EXPECT_EQ(rules.rules[i].condition.authId, c.condition == 2 ? CSorvanV3Card::USER : 0) << c.name;
        }
    }
    char authId = 0;
    // The loop left the object public, so it is made private again before it can name the user
    // PIN. The certificate is still public from its second row and names none.
    data->setPrivate(1);
    EXPECT_TRUE(data->getCrossRefAutId(authId));
    EXPECT_EQ(authId, static_cast<char>(CSorvanV3Card::USER));
    EXPECT_FALSE(certificate.getCrossRefAutId(authId));

    // EC (no modulus): the application identifier, 01 and the low byte.
    certificate.initializeEFID(0x0B);
    CBuffer id(0);
    // No certificate value has been set, so there is no modulus to hash and the identifier comes
    // from the 0B just given: the bytes of the application identifier, then 01 0B.
    certificate.manageGetId(id);
    EXPECT_EQ(toHex(Bytes(id.GetLPBYTE(), id.GetLPBYTE() + id.GetLength())),
              toHex(fromHex(static_cast<const char*>(profile()->getDefaultAdfAid()))) + "010B");
    // RSA: SHA-1 of the modulus, as the key proposes.
    CSelfSignedCertificate rsa(CSelfSignedCertificate::RSA_KEY);
    CSorvanV3Certificate withKey(m_module.get());
    withKey.setValue(CBuffer(rsa.der().data(), static_cast<int>(rsa.der().size())));
    withKey.manageGetId(id);
    unsigned char digest[SHA_DIGEST_LENGTH];
    // The digest covers exactly the bytes of rsa.modulus(). One more leading 00 would give a
    // different identifier, and the certificate would no longer match its key.
    SHA1(rsa.modulus().data(), rsa.modulus().size(), digest);
    EXPECT_EQ(Bytes(id.GetLPBYTE(), id.GetLPBYTE() + id.GetLength()),
              Bytes(digest, digest + SHA_DIGEST_LENGTH));

    // The PINs stay in the view when the token is initialised.
    auto* pin = m_module->getObjectFactory()->getInstance(m_module.get(),
                                                          CP15AuthenticationPwdObject::kCredentialClass);
    ASSERT_NE(pin, nullptr);
    EXPECT_FALSE(dynamic_cast<CCryptoObject*>(pin)->MustBeRemoveFromLogicalViewDuringInitToken());
    EXPECT_TRUE(dynamic_cast<CCryptoObject*>(pin)->MustBeAddToTokenList());
    // The factory hands the object over to the caller, who has to delete it.
    delete pin;
}

TEST_F(SorvanV3PcscTest, APrivateObjectOnACardWithoutUserPinHasNoRules)
{
    start(smCard(), "transport");
    // The view loses its PINs: the card is left without a user PIN.
    m_module->getLogicalCardView()->removeAllCredential();
    auto data = dataObject(0x0A07, {}, true);
    AccessControlRuleWrapperList rules;
    // A rule for a private object has to name the user PIN. With none in the view the list stays
    // empty, and the object does not fall back to open access.
    data->getAccessControlRules(rules);
    EXPECT_EQ(rules.count, 0u);
    char authId = 0;
    EXPECT_FALSE(data->getCrossRefAutId(authId));
}

} // namespace
