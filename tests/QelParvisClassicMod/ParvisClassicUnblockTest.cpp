// Parvis Classic security-officer operations on the virtual card: the user
// PIN set after an unblock (administrator key, PUK-authorised reset, new
// value only), the PIN state query, the token-information record, and the
// framework's token cleaning that ends on the default PIN.
#include <gtest/gtest.h>

#include <string.h>

#include "CParvisClassicPersonalisationDesc.h"
#include "ParvisTestSupport.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "cards/common/SmCardCrypto.h"

namespace
{

using namespace parvistest;
using parviscard::CParvisClassicCard;

// Cast to the type the module returns, so that the comparisons below have the same type on both
// sides.
const unsigned int kWrongPin = static_cast<unsigned int>(SCARD_W_WRONG_CHV);
const unsigned int kBlocked = static_cast<unsigned int>(SCARD_W_CHV_BLOCKED);

// Hex of the PIN block as a clear command carries it: the characters, then FF up to 64 bytes.
// "5678" gives 35363738 and 120 digits F.
std::string block(const std::string& pin)
{
    Bytes bytes(pin.begin(), pin.end());
    bytes.resize(64, 0xFF);
    return velkatest::toHex(bytes);
}

unsigned int login(CParvisBench& bench, const wchar_t* name, const char* pin)
{
    PinHolder holder(pin);
    return bench.module.authenticatePin(name, &holder, static_cast<unsigned int>(strlen(pin)), nullptr);
}

// Uses up whatever tries are left. The loop ends on the first answer other than "wrong PIN", which
// would also be a success if the PIN were "0000"; the assertion tells a blocked PIN from that.
void blockUserPin(CParvisBench& bench)
{
    while (login(bench, L"user", "0000") == kWrongPin)
    {
    }
    ASSERT_EQ(bench.card.getTriesLeft(CParvisClassicCard::USER_PIN), 0);
}

IPersonalisationDesc& profileOf(CParvisBench& bench)
{
    return *bench.module.getPersoDesc();
}

// The mode picks the proof that comes before the new value: 0 takes the PUK as credential, 1 the
// answer to the card's challenge, 2 no credential at all. The tests below rely on these three
// numbers.
unsigned int unlock(CParvisBench& bench, PinHolder* credential, unsigned int credentialLength,
                    const char* pin, unsigned int mode)
{
    PinHolder fresh(pin);
    return profileOf(bench).unlockPin(credential, credentialLength, &fresh,
                                      static_cast<unsigned int>(strlen(pin)), mode);
}

// The commands but the challenges and host randoms that open each
// protected exchange.
std::vector<std::string> sessionless(const CParvisBench& bench)
{
    // Eight hex digits are the four header bytes, so the filter looks at the command and not its
    // data. The order of the rest is kept, which lets the callers check a sequence.
    std::vector<std::string> kept;
    for (const std::string& command : bench.commands())
        if (command.compare(0, 8, "00840000") != 0 && command.compare(0, 8, "80860000") != 0)
            kept.push_back(command);
    return kept;
}

void switchSecureMessagingOn(CParvisBench& bench)
{
    CK_TOKEN_INFO info{};
    // The query is made for its effect on the module: after it the commands go out protected. Its
    // own exchanges are then dropped so that they do not count in the test.
    bench.module.getTokenInfo(&info, 0);
    bench.reader.clearExchanges();
}

TEST(ParvisClassicUnblock, ANewValueOnlyGoesAsOneChangeOfThePaddedBlock)
{
    CParvisBench bench;
    // Mode 2 carries no proof of its own, so the PUK must be verified beforehand; the second part
    // of the test leaves this out and is refused.
    ASSERT_EQ(login(bench, L"admin", "12345678"), 0u);
    bench.reader.clearExchanges();
    EXPECT_EQ(unlock(bench, nullptr, 0, "5678", 2), 0u);
    ASSERT_EQ(bench.commands().size(), 1u);
    // P1 01 means that only the new value is sent, 10 is the user PIN's reference, and 40 hex is
    // the length of the 64-byte block.
    EXPECT_EQ(bench.commands()[0], "0024011040" + block("5678"));
    EXPECT_EQ(block("5678").substr(8), std::string(120, 'F'));
    EXPECT_EQ(bench.card.getPinValue(CParvisClassicCard::USER_PIN), "5678");

    // Without the PUK the card refuses and the refusal is returned.
    CParvisBench refused;
    EXPECT_EQ(unlock(refused, nullptr, 0, "5678", 2), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_EQ(refused.card.getPinValue(CParvisClassicCard::USER_PIN), "1234");

    // Under secure messaging the new value is protected.
    CParvisBench secured(ParvisClassicCardDescription::secureMessaging());
    switchSecureMessagingOn(secured);
    // Secure messaging is switched on before the login, so that the PUK and the new PIN both go
    // out under it.
    ASSERT_EQ(login(secured, L"admin", "12345678"), 0u);
    secured.reader.clearExchanges();
    EXPECT_EQ(unlock(secured, nullptr, 0, "5678", 2), 0u);
    // The last command is taken because each protected exchange opens with others. Only the header
    // is compared, as the data is encrypted.
    EXPECT_EQ(secured.commands().back().substr(0, 8), "0C240110");
    EXPECT_EQ(secured.card.getPinValue(CParvisClassicCard::USER_PIN), "5678");
}

// The credential is a challenge answer: the card gives 8 bytes and the administrator key encrypts
// them with DES in ECB mode.
TEST(ParvisClassicUnblock, TheAdministratorKeyResetsTheTriesThenSetsTheValue)
{
    CParvisBench bench;
    // Blocked first, so that the three tries found at the end can only come from the reset.
    blockUserPin(bench);
    PinHolder challenge;
    unsigned int length = 8;
    ASSERT_EQ(bench.module.getChallenge(&challenge, &length), 0u);
    CharArray bytes;
    challenge.GetPin(bytes);
    // The key comes from a default description, the same one the bench's card is built from.
    const Bytes answer =
        smcard::desEcb(ParvisClassicCardDescription().adminKey, Bytes(bytes.begin(), bytes.end()));
    PinHolder cryptogram(const_cast<unsigned char*>(answer.data()), 8);
    // Clears the record of the login attempts and the challenge; the challenge itself stays open
    // on the card for the answer.
    bench.reader.clearExchanges();
    EXPECT_EQ(unlock(bench, &cryptogram, 8, "4321", 1), 0u);
    ASSERT_EQ(bench.commands().size(), 3u);
    EXPECT_EQ(bench.commands()[0], "0082000508" + velkatest::toHex(answer));
    // P1 03 resets the counter with neither a code nor a new value in the command, which is why a
    // separate change must follow.
    EXPECT_EQ(bench.commands()[1], "002C031000");
    EXPECT_EQ(bench.commands()[2], "0024011040" + block("4321"));
    EXPECT_EQ(bench.module.isAuthenticateAdmin(), 1);
    EXPECT_EQ(bench.card.getTriesLeft(CParvisClassicCard::USER_PIN), 3);
    EXPECT_EQ(login(bench, L"user", "4321"), 0u);

    // A refused proof stops before the PIN's counter is touched.
    CParvisBench refused;
    blockUserPin(refused);
    // The answer belongs to the first card's challenge; this card was never asked for one.
    PinHolder wrong(const_cast<unsigned char*>(answer.data()), 8);
    refused.reader.clearExchanges();
    EXPECT_NE(unlock(refused, &wrong, 8, "4321", 1), 0u);
    // The single command is the refused authentication; neither the reset nor the change was sent.
    EXPECT_EQ(refused.commands().size(), 1u);
    EXPECT_EQ(refused.card.getTriesLeft(CParvisClassicCard::USER_PIN), 0);
    EXPECT_EQ(refused.module.isAuthenticateAdmin(), 0);
}

TEST(ParvisClassicUnblock, TheCleaningResetIsAuthorisedByThePukAndProtected)
{
    // The same sequence runs once in clear and once under secure messaging; only the class byte
    // and the form of the data may differ.
    for (const bool sm : {false, true})
    {
        SCOPED_TRACE(sm ? "secure messaging" : "clear");
        CParvisBench bench(sm ? ParvisClassicCardDescription::secureMessaging()
                              : ParvisClassicCardDescription());
        if (sm)
            switchSecureMessagingOn(bench);
        blockUserPin(bench);
        PinHolder wrongPuk("87654321");
        bench.reader.clearExchanges();
        EXPECT_EQ(unlock(bench, &wrongPuk, 8, "8426", 0), kWrongPin);
        // Only the VERIFY of the PUK went out: a wrong PUK ends the operation before the reset,
        // and the user PIN stays blocked.
        EXPECT_EQ(sessionless(bench).size(), 1u);
        EXPECT_EQ(bench.card.getTriesLeft(CParvisClassicCard::USER_PIN), 0);

        PinHolder puk("12345678");
        bench.reader.clearExchanges();
        EXPECT_EQ(unlock(bench, &puk, 8, "8426", 0), 0u);
        const std::vector<std::string> sent = sessionless(bench);
        // Three steps in a fixed order: verify the PUK (11), reset the user PIN's counter (10),
        // set its new value (10).
        ASSERT_EQ(sent.size(), 3u);
        const std::string cla = sm ? "0C" : "00";
        EXPECT_EQ(sent[0].substr(0, 8), cla + "200011");
        EXPECT_EQ(sent[1].substr(0, 8), cla + "2C0310");
        EXPECT_EQ(sent[2].substr(0, 8), cla + "240110");
        // The whole block can be compared only in clear; under secure messaging it is encrypted.
        if (!sm)
        {
            EXPECT_EQ(sent[2], "0024011040" + block("8426"));
        }
        EXPECT_EQ(bench.card.getTriesLeft(CParvisClassicCard::USER_PIN), 3);
        EXPECT_EQ(bench.card.getPinValue(CParvisClassicCard::USER_PIN), "8426");
    }

    // Without a credential nothing is sent.
    CParvisBench bench;
    EXPECT_EQ(unlock(bench, nullptr, 0, "8426", 0), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_TRUE(bench.commands().empty());
}

// The new PIN's length is checked before the mode is looked at: mode 3 does nothing and returns 0
// with a good PIN, but gives 0xA2 with a short one. Three characters are too few, and 65 are one
// more than the block holds.
TEST(ParvisClassicUnblock, OtherModesAndBadNewPinsSendNothing)
{
    CParvisBench bench;
    PinHolder puk("12345678");
    EXPECT_EQ(unlock(bench, &puk, 8, "8426", 3), 0u);
    EXPECT_EQ(unlock(bench, &puk, 8, "842", 0), 0xA2u);
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // throughout the call.
    EXPECT_EQ(unlock(bench, &puk, 8, std::string(65, '1').c_str(), 2), 0xA2u);
    EXPECT_EQ(unlock(bench, &puk, 8, "842", 3), 0xA2u);
    EXPECT_TRUE(bench.commands().empty());
}

// The state is asked for with a VERIFY that carries no PIN. "Wrong PIN" as its result therefore
// only means "not verified", and the tries come with it.
TEST(ParvisClassicUnblock, ThePinStateGivesTheTriesLeft)
{
    CParvisBench bench;
    unsigned int tries = 0;
    EXPECT_EQ(login(bench, L"user", "0000"), kWrongPin);
    bench.reader.clearExchanges();
    EXPECT_EQ(profileOf(bench).isPinVerified(L"user", &tries), kWrongPin);
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(bench.commands(), std::vector<std::string>{"0020001000"});
    EXPECT_EQ(login(bench, L"user", "1234"), 0u);
    EXPECT_EQ(profileOf(bench).isPinVerified(L"user", &tries), 0u);
    // Once the PIN is verified there is no count to report, and the output is set to 0xFF instead
    // of a number of tries.
    EXPECT_EQ(tries, 0xFFu);
    // The PUK has its own counter and state: the user's login has not verified it, and its three
    // tries are untouched.
    EXPECT_EQ(profileOf(bench).isPinVerified(L"admin", &tries), kWrongPin);
    EXPECT_EQ(bench.commands().back(), "0020001100");
    EXPECT_EQ(tries, 3u);
    blockUserPin(bench);
    EXPECT_EQ(profileOf(bench).isPinVerified(L"user", &tries), kBlocked);
    EXPECT_EQ(tries, 0u);
}

TEST(ParvisClassicUnblock, TheTokenInformationIsWrittenAfterThePukWhenOneIsGiven)
{
    CK_TOKEN_INFO info{};
    // A PKCS#11 label is padded with blanks and has no terminating zero.
    memset(info.label, ' ', sizeof(info.label));
    memcpy(info.label, "Fresh", 5);
    info.flags = 0x40D;
    Bytes record(info.label, info.label + 32);
    // The flags follow the 32 label bytes with the most significant byte first: 0x40D becomes 00
    // 00 04 0D. That makes 36 bytes, the 24 hex in the update's header.
    record.insert(record.end(), {0x00, 0x00, 0x04, 0x0D});
    const std::string update = "00D6000024" + velkatest::toHex(record);

    CParvisBench bench;
    // Without a credential the record is written straight away, with no VERIFY of the PUK before
    // it.
    EXPECT_EQ(profileOf(bench).writeTokenInfo(&info, nullptr, 0), 0u);
    EXPECT_TRUE(bench.sentWith("00200011").empty());
    EXPECT_EQ(bench.sentWith("00D6").back(), update);

    PinHolder wrong("87654321");
    bench.reader.clearExchanges();
    EXPECT_EQ(profileOf(bench).writeTokenInfo(&info, &wrong, 8), kWrongPin);
    // A wrong PUK ends the call before the update, so the record on the card stays as it was.
    EXPECT_TRUE(bench.sentWith("00D6").empty());
    PinHolder puk("12345678");
    bench.reader.clearExchanges();
    EXPECT_EQ(profileOf(bench).writeTokenInfo(&info, &puk, 8), 0u);
    ASSERT_EQ(bench.sentWith("00200011").size(), 1u);
    EXPECT_EQ(bench.sentWith("00D6").back(), update);
}

TEST(ParvisClassicUnblock, TheCleaningProvesThePukFirstAndEndsOnTheDefaultPin)
{
    CParvisBench bench;
    PinHolder wrongPuk("87654321");
    // The PUK is proved before anything is deleted, so a wrong one costs a single command and
    // leaves the card's content alone.
    EXPECT_EQ(bench.module.cleanToken(&wrongPuk, 8), kWrongPin);
    EXPECT_EQ(bench.commands().size(), 1u);
    EXPECT_EQ(bench.commands()[0].substr(0, 8), "00200011");
    EXPECT_EQ(bench.card.getTriesLeft(CParvisClassicCard::USER_PIN), 3);
    EXPECT_EQ(bench.module.cleanToken(nullptr, 0), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // Still the one command from the wrong PUK: a missing credential is refused without asking the
    // card.
    EXPECT_EQ(bench.commands().size(), 1u);

    PinHolder puk("12345678");
    bench.reader.clearExchanges();
    EXPECT_EQ(bench.module.cleanToken(&puk, 8), 0u);
    EXPECT_EQ(bench.card.getPinValue(CParvisClassicCard::USER_PIN), "8426");
    EXPECT_EQ(bench.card.getTriesLeft(CParvisClassicCard::USER_PIN), 3);
    // The cleaning leaves the user logged in.
    EXPECT_EQ(bench.module.isAuthenticate(), 1);
    // After the lists, every slot's three security objects and eight files.
    const std::vector<std::string> bsos = bench.sentWith("80E4016E");
    const std::vector<std::string> files = bench.sentWith("00E40000");
    // Thirty slots, numbered 00 to 1D: 30 times 3 security objects make 90, and 30 times 8 files
    // make 240.
    ASSERT_EQ(bsos.size(), 90u);
    ASSERT_EQ(files.size(), 240u);
    EXPECT_EQ(bsos[0], "80E4016E02200C");
    EXPECT_EQ(bsos[1], "80E4016E022000");
    EXPECT_EQ(bsos[2], "80E4016E022100");
    // The last slot's third object: 21 with the slot number 1D (29) in the low byte, as 2100 is
    // for slot 0.
    EXPECT_EQ(bsos[89], "80E4016E02211D");
    const std::vector<std::string> firstSlot(files.begin(), files.begin() + 8);
    EXPECT_EQ(firstSlot, (std::vector<std::string>{"00E40000025000", "00E40000025100", "00E40000021000",
                                                   "00E40000021100", "00E40000024000", "00E40000024100",
                                                   "00E4000002A10C", "00E40000023100"}));
    // Slot 29's eighth file, the counterpart of 3100 in the first slot.
    EXPECT_EQ(files.back(), "00E4000002311D");
}

} // namespace
