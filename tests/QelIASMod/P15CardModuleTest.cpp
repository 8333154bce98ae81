/*
 * Runs the card module's PIN handling, token cleaning and basic card commands in one process
 * against a simulated card. The fixture loads a settings folder and then builds image, card,
 * reader and module, each on top of the one before. A test calls the module and compares up to
 * three views of the result: the returned status, the commands the reader recorded, and the card's
 * own PIN status. PINs typed on a reader take another path, through the g_methods table to a
 * callback steered by g_readerModule, which each fixture resets before the test sets it.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "CardModule/CPinObject.h"
#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "P15ModuleTestSupport.h"
#include "TestHex.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"

using pcsctest::Bytes;
using pcsctest::CIasCardImage;
using pcsctest::CIasEccCard;
using velkatest::fromHex;

namespace
{

// The PIN-entry reader module: it "types" a PIN and sends the VERIFY the
// module prepared with that PIN in place of the pad bytes, or just answers.
struct ReaderModule
{
    std::string typed;
    // When false, the callback reports a PIN and a result without the card having seen a VERIFY.
    bool sendsVerify = true;
    // Returned by the callback whatever the card answered, so a test can make the two disagree.
    unsigned int result = 0;
    int calls = 0;
    // Kept as a string of its own, so it can be compared after the call has ended.
    std::wstring lastName;
    _PIN_DESCRIPTION lastRecord{};
};
// Global because the callback is a plain function and gets no pointer to the fixture.
ReaderModule g_readerModule;

unsigned int authenticateOnReader(void* description, unsigned char* pin, unsigned int* length,
                                  IReader* reader, CAPDUCommand* command, CAPDUResponse* status)
{
    ++g_readerModule.calls;
    g_readerModule.lastRecord = *static_cast<_PIN_DESCRIPTION*>(description);
    g_readerModule.lastName = g_readerModule.lastRecord.name;
    if (g_readerModule.sendsVerify)
    {
        CAPDUCommand typed = *command;
        // Overwrites only the first bytes of the block and leaves the padding behind them: "1234"
        // in a block of eight becomes 31 32 33 34 FF FF FF FF.
        for (std::size_t i = 0; i < g_readerModule.typed.size(); ++i)
            typed.GetData()[i] = static_cast<unsigned char>(g_readerModule.typed[i]);
        CAPDUResponse response;
        // The card's answer goes back through status, separately from the function's return value.
        reader->transmitAPDU(typed, response, *status, 0x60, false, false);
    }
    // The PIN is handed back even if no VERIFY was sent; this is the value the module can cache.
    // The caller's buffer must have room for it.
    for (std::size_t i = 0; i < g_readerModule.typed.size(); ++i)
        pin[i] = static_cast<unsigned char>(g_readerModule.typed[i]);
    *length = static_cast<unsigned int>(g_readerModule.typed.size());
    return g_readerModule.result;
}

_SPECIFICREADERMETHOD g_methods = {authenticateOnReader, nullptr, nullptr};

class P15CardModuleTest : public ::testing::Test
{
protected:
    explicit P15CardModuleTest(const char* settings = "plain",
                               CIasCardImage image = CIasCardImage::makeDefault())
        : m_loaded(loadSettings(settings)), m_image(std::move(image)), m_card(m_image), m_reader(m_card),
          m_module(&m_reader, m_image)
    {
        // Clears what an earlier test left in the global, so tests set their values in the body,
        // after this has run.
        g_readerModule = ReaderModule();
        m_module.setReaderMethods(&g_methods);
    }

    static bool loadSettings(const char* folder)
    {
        // load reports success with 1. The result is kept in m_loaded, since a constructor cannot
        // use ASSERT; tests that depend on the settings check it first.
        return VelkaSettings.load((std::string(VELKA_TEST_DATA_DIR "/fixtures/") + folder).c_str()) == 1;
    }
    // Logs in with a PIN given by the caller, so the reader callback is not needed. tries may be
    // null.
    unsigned int login(const wchar_t* name, const std::string& pin, unsigned int* tries = nullptr)
    {
        PinHolder holder(pin.c_str(), static_cast<unsigned int>(pin.size()));
        return m_module.authenticatePin(name, &holder, static_cast<unsigned int>(pin.size()), tries);
    }
    // The card's own answer to a status query of the PIN, in the default application.
    std::uint16_t cardStatus(std::uint8_t reference)
    {
        // Selects the default application first, because an earlier login may have left another
        // one selected, where the reference would mean a different PIN.
        m_reader.exchange(fromHex("00A4040C0F E828BD080FF25057512056656C6B61"));
        // VERIFY without data only asks for the state and costs no try.
        Bytes reply = m_reader.exchange({0x00, 0x20, 0x00, reference});
        // The last two bytes are the status word: 63 and C3 give 0x63C3, not verified with three
        // tries left; 0x9000 means verified.
        return static_cast<std::uint16_t>(reply[reply.size() - 2] << 8 | reply.back());
    }
    std::string cached(const char* name)
    {
        CPinObject* pin = m_module.getPinCache()->getPIN(CString(name));
        // A marker distinct from an empty PIN, so a missing entry and an empty value do not look
        // alike.
        if (pin == nullptr)
            return "(none)";
        CBuffer value;
        pin->getValue(value);
        return std::string(reinterpret_cast<const char*>(value.GetLPBYTE()), value.GetLength());
    }

    // Members are initialised in this order, so the settings are loaded before the module is
    // built, and the card, reader and module each find the object they refer to ready.
    bool m_loaded;
    CIasCardImage m_image;
    CIasEccCard m_card;
    CIasCardReader m_reader;
    CTestP15Module m_module;
};

TEST_F(P15CardModuleTest, GivenPinIsVerifiedCachedAndCounted)
{
    ASSERT_TRUE(m_loaded);
    unsigned int tries = 0;
    // The PIN starts with three tries, so one wrong value leaves 2. It must neither be cached nor
    // count as a login.
    EXPECT_EQ(login(L"user", "9999", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(cached("user"), "(none)");
    EXPECT_FALSE(m_module.isAuthenticate());

    EXPECT_EQ(login(L"user", "1234", &tries), 0u);
    // After success there is no count to report: the 2 from the failed attempt is replaced by all
    // bits set.
    EXPECT_EQ(tries, 0xFFFFFFFFu);
    EXPECT_TRUE(m_module.isAuthenticate());
    EXPECT_FALSE(m_module.isAuthenticateAdmin());
    EXPECT_EQ(cached("user"), "1234");
    // VERIFY 00 20 00 01 with the padded block; every transaction ended.
    EXPECT_EQ(m_reader.sent().back(), fromHex("00 20 00 01 08 31 32 33 34 FF FF FF FF"));
    EXPECT_EQ(m_reader.depth(), 0);
}

TEST_F(P15CardModuleTest, SignaturePukWithoutItsOwnObjectIsTheAdministratorPin)
{
    EXPECT_EQ(login(L"signature_puk", "12345678"), 0u);
    EXPECT_TRUE(m_module.isAuthenticateAdmin());
    EXPECT_FALSE(m_module.isAuthenticate());
    EXPECT_EQ(cached("admin"), "12345678");
    EXPECT_EQ(cached("signature_puk"), "(none)");
    // The card confirms it too: the administrator PIN's own reference is verified.
    EXPECT_EQ(cardStatus(CIasCardImage::ADMIN_PIN), 0x9000);
}

TEST_F(P15CardModuleTest, LengthIsCheckedInCharactersBeforeAnyCardAccess)
{
    // The signature PIN takes 6 to 8 characters.
    EXPECT_EQ(login(L"signature", "12345"), CKR_PIN_LEN_RANGE);
    EXPECT_TRUE(m_reader.sent().empty());
    EXPECT_EQ(m_reader.beginCalls(), 0);

    const std::string e = "\xC3\xA9"; // two bytes, one character
    // Five characters in 10 bytes are too short although 10 is above the minimum of 6; six
    // characters in 12 bytes fit although 12 is above the maximum of 8. A check on bytes would get
    // both wrong.
    PinHolder five((e + e + e + e + e).c_str(), 10);
    PinHolder six((e + e + e + e + e + e).c_str(), 12);
    PinHolder nine("123456789", 9);
    EXPECT_FALSE(m_module.isValidPinLength(L"signature", &five));
    EXPECT_TRUE(m_module.isValidPinLength(L"signature", &six));
    EXPECT_FALSE(m_module.isValidPinLength(L"signature", &nine));
    EXPECT_FALSE(m_module.isValidPinLength(L"nobody", &six));
    // An unknown name is a bad parameter, not a length error, although the length check above also
    // refuses it.
    EXPECT_EQ(login(L"nobody", "1234"), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
}

TEST_F(P15CardModuleTest, QualifiedPinIsVerifiedInItsApplication)
{
    EXPECT_EQ(login(L"signature", "123456"), 0u);
    // SELECT of the qualified application, then VERIFY of the local PIN.
    ASSERT_GE(m_reader.sent().size(), 2u);
    EXPECT_EQ(m_reader.sent()[0], fromHex("00 A4 04 0C 0E E828BD080FF25057512053534344"));
    // Index 3 is P2 of the VERIFY, the PIN reference; its high bit marks a PIN local to the
    // selected application.
    EXPECT_EQ(m_reader.sent()[1][3], 0x81);
    EXPECT_TRUE(m_module.profile()->isAdfQualifiedSelected());
    EXPECT_EQ(cached("signature"), "123456");
}

TEST_F(P15CardModuleTest, PinTypedOnTheReaderIsCached)
{
    g_readerModule.typed = "1234";
    unsigned int tries = 0;
    // A null holder with length 0 means that the PIN is to be typed on the reader.
    EXPECT_EQ(m_module.authenticatePin(L"user", nullptr, 0, &tries), 0u);
    EXPECT_EQ(g_readerModule.calls, 1);
    EXPECT_EQ(g_readerModule.lastName, L"user");
    EXPECT_EQ(g_readerModule.lastRecord.maxLength, 8u);
    EXPECT_EQ(g_readerModule.lastRecord.minLength, 4u);
    EXPECT_EQ(g_readerModule.lastRecord.triesLeft, 3u);
    EXPECT_EQ(g_readerModule.lastRecord.padChar, 0xFF);
    EXPECT_EQ(g_readerModule.lastRecord.noPadding, 0);
    EXPECT_EQ(cached("user"), "1234");
    EXPECT_TRUE(m_module.isAuthenticate());
}

TEST_F(P15CardModuleTest, BlockedPinIsNotPresented)
{
    // Three wrong values use up all the tries and block the PIN.
    for (int i = 0; i < 3; ++i)
        login(L"user", "0000");
    // An arbitrary start value: still finding 77 afterwards shows that the count was left
    // untouched.
    unsigned int tries = 77;
    const std::size_t before = m_reader.sent().size();
    EXPECT_EQ(m_module.authenticatePin(L"user", nullptr, 0, &tries),
              static_cast<unsigned int>(SCARD_W_CHV_BLOCKED));
    EXPECT_EQ(tries, 77u);
    EXPECT_EQ(g_readerModule.calls, 0);
    // Only the status query went to the card.
    EXPECT_EQ(m_reader.sent().size(), before + 1);
    EXPECT_EQ(m_reader.depth(), 0);
}

TEST_F(P15CardModuleTest, CachedPinRestoresTheLoginAfterAReset)
{
    ASSERT_EQ(login(L"user", "1234"), 0u);
    m_reader.resetCard();
    // The reset took away the verified state but no tries.
    EXPECT_EQ(cardStatus(CIasCardImage::USER_PIN), 0x63C3);
    // A command left on a proprietary class does not carry over.
    m_module.getApduBuilder()->SetDefaultClassId(0x80);
    // The first argument asks for silence, so the PIN can come only from the cache filled by the
    // login above.
    EXPECT_EQ(m_module._reAuthenticate(true, 0), 0u);
    EXPECT_EQ(m_reader.sent().back()[0], 0x00);
    EXPECT_EQ(cardStatus(CIasCardImage::USER_PIN), 0x9000);
}

TEST_F(P15CardModuleTest, SilentReAuthenticationWithoutACachedPinAsksNothing)
{
    // Marks the module as logged in with an empty cache, the one case where silence cannot be kept
    // without failing.
    m_module.setAuthenticated(1);
    EXPECT_EQ(m_module._reAuthenticate(true, 0), NTE_SILENT_CONTEXT);
    EXPECT_TRUE(m_reader.sent().empty());
    EXPECT_EQ(g_readerModule.calls, 0);
    // Not logged in: nothing to restore.
    m_module.setAuthenticated(0);
    EXPECT_EQ(m_module._reAuthenticate(true, 0), 0u);
}

class P15CardModuleTalvoTest : public P15CardModuleTest
{
protected:
    P15CardModuleTalvoTest() : P15CardModuleTest("talvo") {}
};

TEST_F(P15CardModuleTalvoTest, ReaderModuleWordIsCheckedWithTheCard)
{
    ASSERT_TRUE(m_loaded);
    m_module.setAuthenticated(1);
    // With these settings this result is not final: the module asks the card for the PIN's state
    // and goes by that answer.
    g_readerModule.result = 0x800F;

    // The reader module says it is done but the card saw no right PIN.
    g_readerModule.sendsVerify = false;
    g_readerModule.typed = "";
    EXPECT_EQ(m_module._reAuthenticate(false, 0), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    // The last command is the bare status query, which returned no success, so the login fails.
    EXPECT_EQ(m_reader.sent().back(), fromHex("00 20 00 01"));

    // It did verify the PIN: the status query confirms it.
    g_readerModule.sendsVerify = true;
    g_readerModule.typed = "1234";
    EXPECT_EQ(m_module._reAuthenticate(false, 0), 0u);
    EXPECT_EQ(cached("user"), "1234");
}

TEST_F(P15CardModuleTest, ReaderModuleWordIsAFailureOutsideTalvo)
{
    m_module.setAuthenticated(1);
    g_readerModule.result = 0x800F;
    g_readerModule.typed = "1234";
    // With the plain settings the same value is passed on as an error. The right PIN did reach the
    // card, yet it is not cached.
    EXPECT_EQ(m_module._reAuthenticate(false, 0), 0x800Fu);
    EXPECT_EQ(cached("user"), "(none)");
}

TEST_F(P15CardModuleTest, FrontEndsCheckLengthAndFormat)
{
    PinHolder good("4321", 4), shortPin("123", 3), letters("12a4", 4), old("1234", 4);
    EXPECT_EQ(m_module.changeAuthenticator(L"user", &old, 4, &shortPin, 3, 0, 0, nullptr), CKR_PIN_LEN_RANGE);
    // The old PIN is held to the length limits as well as the new one.
    EXPECT_EQ(m_module.changeAuthenticator(L"user", &shortPin, 3, &good, 4, 0, 0, nullptr),
              CKR_PIN_LEN_RANGE);
    EXPECT_EQ(m_module.changeAuthenticator(L"user", &old, 4, &letters, 4, 0, 0, nullptr),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // None of the three refused calls got as far as the actual change, which the counter would
    // show.
    EXPECT_EQ(m_module.changeCalls, 0);
    EXPECT_EQ(m_module.changeAuthenticator(L"user", &old, 4, &good, 4, 0, 0, nullptr), 0u);
    EXPECT_EQ(m_module.changeCalls, 1);
    // Nothing given: the reader module will collect both.
    EXPECT_EQ(m_module.changeAuthenticator(L"user", nullptr, 0, nullptr, 0, 0, 0, nullptr), 0u);
    EXPECT_EQ(m_module.changeCalls, 2);

    // The format rule covers the new PIN when unblocking too: "12a4" has a valid length but is not
    // all digits.
    EXPECT_EQ(m_module.unblockPin(L"user", &old, 4, &letters, 4, 0, 0),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(m_module.unblockPin(L"user", &old, 4, &good, 4, 0, 0), 0u);
    EXPECT_EQ(m_module.unblockCalls, 1);
    EXPECT_TRUE(m_reader.sent().empty());
}

TEST_F(P15CardModuleTest, InitializePinLeavesNoTransactionOpen)
{
    PinHolder shortPin("12", 2), good("5678", 4);
    EXPECT_EQ(m_module.initializePin(L"user", &shortPin, 2), CKR_PIN_LEN_RANGE);
    // The depth is checked after the refusal and again after the success, since a transaction left
    // open on either path would keep the card locked to this client.
    EXPECT_EQ(m_reader.depth(), 0);
    EXPECT_EQ(m_module.initializePin(L"user", &good, 4), 0u);
    EXPECT_EQ(m_module.profile()->calls.back(), "initializePin");
    EXPECT_EQ(m_reader.depth(), 0);
}

class P15CardModuleCleanTest : public P15CardModuleTest
{
protected:
    // The card is built with user PIN 8426, the same value as the configured default, so the login
    // after cleaning can succeed.
    P15CardModuleCleanTest() : P15CardModuleTest("emptydefault", CIasCardImage::makeDefault("8426")) {}
};

TEST_F(P15CardModuleCleanTest, CleanTokenSetsTheDefaultPinAndReadsTheCardAgain)
{
    ASSERT_TRUE(m_loaded);
    // Gives the view one object, so that the clean has something to drop.
    m_module.getLogicalCardView()->addObject(new CCryptoObject(&m_module));
    PinHolder so("12345678", 8);
    EXPECT_EQ(m_module.cleanToken(&so, 8), 0u);
    CTestP15Profile* profile = m_module.profile();
    EXPECT_EQ(profile->lastNewPin, "8426");
    EXPECT_EQ(profile->lastKind, 0u);
    EXPECT_EQ(profile->removedObjects, 1);
    EXPECT_EQ(m_module.getLogicalCardView()->getAllObject(), nullptr);
    ASSERT_EQ(profile->calls.size(), 3u);
    EXPECT_EQ(profile->calls[1], "cleanToken");
    // The order counts: reading the objects before the clean would fill the view with what is
    // about to be removed.
    EXPECT_EQ(profile->calls[2], "listObjects 0");
    // The user PIN is verified on the card at the end, not merely set.
    EXPECT_EQ(cardStatus(CIasCardImage::USER_PIN), 0x9000);
    EXPECT_EQ(m_reader.depth(), 0);
}

TEST_F(P15CardModuleCleanTest, AProfileThatFailsToCleanFailsTheTokenInitialisation)
{
    ASSERT_TRUE(m_loaded);
    // Makes the profile's clean step fail; cleanToken has to return this status and not that of
    // the listing that follows.
    m_module.profile()->cleanStatus = 0x6A84;
    PinHolder so("12345678", 8);
    EXPECT_EQ(m_module.cleanToken(&so, 8), 0x6A84u);
    // The view is read again all the same: the card is what it now is.
    ASSERT_EQ(m_module.profile()->calls.size(), 3u);
    EXPECT_EQ(m_module.profile()->calls[2], "listObjects 0");
    EXPECT_EQ(m_reader.depth(), 0);
}

TEST_F(P15CardModuleTest, ChallengeSelectAndCreateGoToTheCard)
{
    PinHolder challenge;
    unsigned int length = 8;
    ASSERT_EQ(m_module.getChallenge(&challenge, &length), 0u);
    EXPECT_EQ(challenge.GetLength(), 8u);
    // The last byte is the number of random bytes asked for, taken from length.
    EXPECT_EQ(m_reader.sent().back(), fromHex("00 84 00 00 08"));

    // Files are selected by their short identifier below, which counts within the current
    // application, so that one is selected first.
    ASSERT_EQ(m_module._selectDF(CString("E828BD080FF25057512056656C6B61")), 0u);
    CBuffer fcp;
    EXPECT_EQ(m_module.selectFile(0x5031, fcp), 0u);
    EXPECT_GT(fcp.GetLength(), 0);
    // A missing file comes back as a Windows smart card error, not as the card's raw status word.
    EXPECT_EQ(m_module.selectFile(0x7777, fcp), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));

    // The part 83 02 7001 carries the new file's identifier, the one selected right after to show
    // that the file exists.
    CBuffer create(CString("620F800200108201018302700188008C00"));
    EXPECT_EQ(m_module.createFile(create), 0u);
    EXPECT_EQ(m_module.selectFile(0x7001, fcp), 0u);
}

} // namespace
