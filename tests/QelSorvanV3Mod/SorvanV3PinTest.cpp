// PIN change, unblock, state, verified-state reset and the challenge pair
// against the virtual card.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <pcsclite.h>

#include <cstring>

#include "SorvanV3CardSupport.h"
#include "TestHex.h"
#include "Toolbox/Win32Status.h"

namespace
{

using namespace sorvantest;
using sorvancard::CSorvanV3Card;
using velkatest::fromHex;
using velkatest::toHex;

// Names the PIN to change, so one helper serves known and unknown names. The 0 after the lengths
// is the change mode, and tries may be null.
unsigned int change(CSorvanBench& bench, const wchar_t* name, const char* current, const char* fresh,
                    unsigned int* tries)
{
    PinHolder oldPin(current);
    PinHolder newPin(fresh);
    return bench.module.changeAuthenticatorPin(name, &oldPin, static_cast<unsigned int>(std::strlen(current)),
                                               &newPin, static_cast<unsigned int>(std::strlen(fresh)), 0, 2,
                                               tries);
}

// The bench records commands as hex text, so a prefix of eight digits matches class, instruction
// and both parameters. The count runs from the start of the bench or from the last clear().
size_t countSent(const CSorvanBench& bench, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& command : bench.reader.sent)
        n += command.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

// Runs the same change for both block formats. The current PIN is checked as part of the change,
// so the module counts as logged in afterwards without a separate authenticatePin().
TEST(SorvanV3Pins, AChangeUnderSecureMessagingLogsInWithTheNewPin)
{
    struct Row
    {
        unsigned char length;
        bool padded;
        const char* stored;
        const char* current;
    };
    // 8-byte blocks (padded) and 6-byte blocks (the DEK pads them to 8).
    const Row rows[] = {{8, true, "31323334FFFFFFFF", "1234"}, {6, false, "313233343536", "123456"}};
    for (const Row& row : rows)
    {
        CSorvanV3Card::Options options = smCard();
        options.userPin = fromHex(row.stored);
        CSorvanBench bench(options, "transport", true, row.length, row.padded);
        // The user PIN needs secure messaging, so the keys have to be loaded first; without them
        // the change is refused before anything is sent.
        ASSERT_EQ(bench.module.loadSMKeys(), 0u);
        unsigned int tries = 0;
        EXPECT_EQ(change(bench, L"user", row.current, "654321", &tries), 0u) << int(row.length);
        std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
        // In the second row the card ends up with six bytes. The padding added for the DEK belongs
        // to the transfer and must not become part of the PIN.
        EXPECT_EQ(toHex(bench.card.storedPin(CSorvanV3Card::USER)),
                  toHex(CSorvanBench::block("654321", row.length, row.padded)));
        EXPECT_EQ(bench.module.isAuthenticate(), 1) << int(row.length);
        // The card got the clear current block and the DEK-enciphered new one.
        EXPECT_EQ(countSent(bench, "04240001"), 1u);
        // Class 04 marks the secured form of the command. One under class 00 would have carried
        // the PIN blocks without that protection.
        EXPECT_EQ(countSent(bench, "0024"), 0u);
    }
}

// Each wrong current PIN costs one of three tries: 2 are left after the first, 1 after the second,
// and the third brings 0 and the blocked error. None of them may leave the module logged in.
TEST(SorvanV3Pins, ChangeFailuresGiveTheTriesLeft)
{
    CSorvanBench bench(smCard(), "transport");
    ASSERT_EQ(bench.module.loadSMKeys(), 0u);
    unsigned int tries = 0;
    EXPECT_EQ(change(bench, L"user", "9999", "654321", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(bench.module.isAuthenticate(), 0);
    change(bench, L"user", "9999", "654321", &tries);
    EXPECT_EQ(change(bench, L"user", "9999", "654321", &tries),
              static_cast<unsigned int>(SCARD_W_CHV_BLOCKED));
    EXPECT_EQ(tries, 0u);

    // A change of mode other than 0 and an unknown PIN send nothing.
    bench.reader.sent.clear();
    PinHolder pin("1234");
    // Both calls are refused while the arguments are checked, so a caller's mistake cannot use up
    // a try on the card.
    EXPECT_EQ(bench.module.changeAuthenticatorPin(L"user", &pin, 4, &pin, 4, 1, 0, nullptr),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(change(bench, L"nobody", "1234", "5678", nullptr),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_TRUE(bench.reader.sent.empty());
}

TEST(SorvanV3Pins, PinStateFromTheEmptyVerify)
{
    CSorvanBench bench(smCard(), "transport");
    unsigned int tries = 0;
    // The wrong-PIN status here means only that the PIN is not verified yet. All three tries
    // remain, so the question itself costs none.
    EXPECT_EQ(bench.module.isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 3u);
    // The command ends in a data length of 00. With no PIN in it the card has nothing to compare
    // and only reports its state.
    EXPECT_EQ(bench.reader.sent.back(), "0020000100");
    ASSERT_EQ(bench.module.loadSMKeys(), 0u);
    PinHolder pin("1234");
    ASSERT_EQ(bench.module.authenticatePin(L"user", &pin, 4, nullptr), 0u);
    EXPECT_EQ(bench.module.isPinVerified(L"user", &tries), 0u);
    EXPECT_EQ(tries, 0xFFFFFFFFu);

    // RESET VERIFICATION FLAG drops the card's state only.
    EXPECT_EQ(bench.module.deauthenticate(L"user", 0), 0u);
    EXPECT_EQ(bench.reader.sent.back(), "802E400100");
    EXPECT_EQ(bench.module.isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(bench.module.deauthenticate(L"nobody", 0),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
}

// Unblocking takes two steps: the administrator PIN is verified, and only then is the new PIN
// sent. A wrong administrator PIN must therefore stop the sequence with the target PIN untouched.
TEST(SorvanV3Pins, UnblockVerifiesTheAdministratorFirst)
{
    CSorvanBench bench(smCard(), "transport");
    ASSERT_EQ(bench.module.loadSMKeys(), 0u);
    PinHolder admin("87654321");
    PinHolder wrong("11111111");
    PinHolder fresh("2468");

    EXPECT_EQ(bench.module.unBlockPin(L"signature", &wrong, 8, &fresh, 4, 0, 0),
              static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(countSent(bench, "042C"), 0u);
    {
        std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
        // Still "5678" with its padding, the value from before the attempt.
        EXPECT_EQ(toHex(bench.card.storedPin(CSorvanV3Card::SIGNATURE)), "35363738FFFFFFFF");
    }

    EXPECT_EQ(bench.module.unBlockPin(L"signature", &admin, 8, &fresh, 4, 0, 0), 0u);
    // The last byte, 02, selects the signature PIN, which is why the user PIN checked below keeps
    // its value "1234".
    EXPECT_EQ(countSent(bench, "042C0202"), 1u);
    {
        std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
        EXPECT_EQ(toHex(bench.card.storedPin(CSorvanV3Card::SIGNATURE)), "32343638FFFFFFFF");
        EXPECT_EQ(toHex(bench.card.storedPin(CSorvanV3Card::USER)), "31323334FFFFFFFF");
    }
    // The administrator PIN is the one that unblocks the others, so it is refused as a target even
    // when its current value is right.
    EXPECT_EQ(bench.module.unBlockPin(L"admin", &admin, 8, &fresh, 4, 0, 0),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
}

// With the settings "none" the keys cannot be loaded. A PIN that asks for secure messaging must
// then stay in the module and not go out in clear.
TEST(SorvanV3Pins, WithoutKeysNoPinGoesOutForAnSmPin)
{
    CSorvanBench bench(smCard(), "none");
    EXPECT_NE(bench.module.loadSMKeys(), 0u);
    // Loading the keys may already have sent commands, so the record is emptied to hold only what
    // the PIN calls send.
    bench.reader.sent.clear();
    PinHolder admin("87654321");
    PinHolder fresh("2468");
    EXPECT_EQ(change(bench, L"user", "1234", "5678", nullptr), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    EXPECT_EQ(bench.module.unBlockPin(L"user", &admin, 8, &fresh, 4, 0, 0),
              static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    // This covers the administrator PIN as well: the unblock gives up before its first step, the
    // verification.
    EXPECT_TRUE(bench.reader.sent.empty());
}

TEST(SorvanV3Pins, ChallengeAndItsResponse)
{
    const CSorvanV3Card::Options options = smCard();
    CSorvanBench bench(options, "none");
    PinHolder challenge;
    // The challenge is eight bytes long; a request for 9 is turned down without a command to the
    // card.
    unsigned int wanted = 9;
    EXPECT_EQ(bench.module.getChallenge(&challenge, &wanted),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_TRUE(bench.reader.sent.empty());

    wanted = 8;
    ASSERT_EQ(bench.module.getChallenge(&challenge, &wanted), 0u);
    EXPECT_EQ(bench.reader.sent.back(), "008480000008");
    CharArray bytes;
    challenge.GetPin(bytes);
    ASSERT_EQ(bytes.size(), 8u);
    // Plays the part of the administrator's side: the challenge is enciphered with the card's
    // challenge key. Eight bytes are exactly one Triple DES block, so no padding is needed.
    const Bytes response =
        CSorvanV3Card::tdesEcb(options.challengeKey, Bytes(bytes.begin(), bytes.end()), true);
    PinHolder answer(const_cast<unsigned char*>(response.data()), 8);
    EXPECT_EQ(bench.module.authenticateChallenge(&answer, 8, nullptr), 0u);
    EXPECT_EQ(bench.module.isAuthenticate(), 1);
    // The response goes out as it is, after a length byte of 08.
    EXPECT_EQ(bench.reader.sent.back(), "0082000208" + toHex(response));

    // A response to no challenge: the card's 6985 is a wrong PIN.
    EXPECT_EQ(bench.module.authenticateChallenge(&answer, 8, nullptr),
              static_cast<unsigned int>(SCARD_W_WRONG_CHV));
}

// The PIN-entry reader module's stand-in types the scripted PINs where the
// PIN request records say.
class SorvanV3PinPad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The functions found by dlsym() stay valid only while the library is loaded, so the
        // handle is kept until TearDown().
        m_library = dlopen(VELKA_READER_STD_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        m_methods.authenticatePIN =
            reinterpret_cast<PFN_AUTHENTICATE_PIN>(dlsym(m_library, "authenticatePIN"));
        m_methods.changePIN = reinterpret_cast<PFN_CHANGE_PIN>(dlsym(m_library, "changePIN"));
        m_methods.unblockPIN = reinterpret_cast<PFN_UNBLOCK_PIN>(dlsym(m_library, "unblockPIN"));
    }
    void TearDown() override
    {
        // The script lives in the environment of the whole process. If it stayed set, the next
        // test would type or cancel by it.
        unsetenv("VELKA_READER_SCRIPT");
        if (m_library != nullptr)
            dlclose(m_library);
    }

    void* m_library = nullptr;
    _SPECIFICREADERMETHOD m_methods = {nullptr, nullptr, nullptr};
};

TEST_F(SorvanV3PinPad, ChangeAndUnblockOnThePinPad)
{
    // A PIN in clear: the reader module sends what it completed as it is.
    CSorvanV3Card::Options options;
    // Only the administrator PIN uses secure messaging here. That is why the keys are still loaded
    // although the user PIN goes in clear.
    options.smPins = {CSorvanV3Card::ADMIN};
    CSorvanBench bench(options, "transport", false);
    ASSERT_EQ(bench.module.loadSMKeys(), 0u);
    bench.module.setReaderMethods(&m_methods);

    // The script lists the entries in the order the pad asks for them: the current PIN, then the
    // new one.
    setenv("VELKA_READER_SCRIPT", "type:1234,5678", 1);
    unsigned int tries = 0;
    // Null PINs with length 0 send the change to the PIN pad.
    EXPECT_EQ(bench.module.changeAuthenticatorPin(L"user", nullptr, 0, nullptr, 0, 0, 0, &tries), 0u);
    EXPECT_EQ(bench.module.isAuthenticate(), 1);
    {
        std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
        EXPECT_EQ(toHex(bench.card.storedPin(CSorvanV3Card::USER)), "35363738FFFFFFFF");
    }

    PinHolder admin("87654321");
    // The unblock below is given no administrator PIN and the script types only the new one, so
    // the administrator has to be verified beforehand.
    ASSERT_EQ(bench.module.authenticatePin(L"admin", &admin, 8, nullptr), 0u);
    setenv("VELKA_READER_SCRIPT", "type:2468", 1);
    EXPECT_EQ(bench.module.unBlockPin(L"user", nullptr, 0, nullptr, 0, 0, 0), 0u);
    std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
    EXPECT_EQ(toHex(bench.card.storedPin(CSorvanV3Card::USER)), "32343638FFFFFFFF");
}

TEST_F(SorvanV3PinPad, NoReaderModuleIsACancel)
{
    CSorvanV3Card::Options options;
    CSorvanBench bench(options, "none", false);
    // A table of null functions stands for a missing reader module. It gives the same status as a
    // user who cancels at the pad, so a caller treats both alike.
    _SPECIFICREADERMETHOD none = {nullptr, nullptr, nullptr};
    bench.module.setReaderMethods(&none);
    EXPECT_EQ(bench.module.changeAuthenticatorPin(L"user", nullptr, 0, nullptr, 0, 0, 0, nullptr),
              static_cast<unsigned int>(ERROR_CANCELLED));
    setenv("VELKA_READER_SCRIPT", "cancel", 1);
    bench.module.setReaderMethods(&m_methods);
    EXPECT_EQ(bench.module.changeAuthenticatorPin(L"user", nullptr, 0, nullptr, 0, 0, 0, nullptr),
              static_cast<unsigned int>(ERROR_CANCELLED));
    std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
    // Neither attempt reached the stored PIN, which is still "1234".
    EXPECT_EQ(toHex(bench.card.storedPin(CSorvanV3Card::USER)), "31323334FFFFFFFF");
}

} // namespace
