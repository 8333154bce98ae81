// Parvis Classic PINs and the administrator key on the virtual card: VERIFY
// in clear and under secure messaging, PIN and key changes, logouts, the
// administrator's challenge, the card's random and the re-verification
// after a reset.
#include <gtest/gtest.h>

#include <algorithm>

#include "CardModule/CPinObject.h"
#include "ParvisTestSupport.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "cards/common/SmCardCrypto.h"
#include "objects/CFakeReader.h"

namespace
{

using namespace parvistest;
using parviscard::CParvisClassicCard;
using velkatest::fromHex;

// The cast gives the Windows status the unsigned type that the module's methods return, so both
// sides of each comparison have the same type.
const unsigned int kWrongPin = static_cast<unsigned int>(SCARD_W_WRONG_CHV);

// Builds the expected VERIFY data in hex: the PIN's characters, then FF up to 64 bytes. "1234"
// becomes 31323334 and 60 bytes of FF, which matches the length byte 40 in the commands below.
std::string block(const std::string& pin)
{
    Bytes bytes(pin.begin(), pin.end());
    bytes.resize(64, 0xFF);
    return velkatest::toHex(bytes);
}

// Gives an empty result both for a missing entry and for an empty one, so a test proves that a PIN
// is cached only by comparing with its bytes.
Bytes cachedPin(CParvisClassicCardModule& module, const char* name)
{
    CPinObject* cached = module.getPinCache()->getPIN(CString(name));
    if (cached == nullptr)
        return Bytes();
    CBuffer value;
    cached->getValue(value);
    return bytesOf(value);
}

// The length goes to the module separately from the holder, so the tests of the length limits
// depend on strlen here. The try count is optional and may stay null.
unsigned int login(CParvisBench& bench, const wchar_t* name, const char* pin, unsigned int* tries = nullptr)
{
    PinHolder holder(pin);
    return bench.module.authenticatePin(name, &holder, static_cast<unsigned int>(strlen(pin)), tries);
}

TEST(ParvisClassicPin, VerifyGoesInClearOrProtectedAndCountsTries)
{
    CParvisBench plain;
    unsigned int tries = 0;
    EXPECT_EQ(login(plain, L"user", "1234", &tries), 0u);
    // The reference 10 in the last header byte before the length is the user PIN; the
    // administrator's PIN goes out under 11.
    EXPECT_EQ(plain.commands().back(), "0020001040" + block("1234"));
    EXPECT_EQ(plain.module.isAuthenticate(), 1);
    EXPECT_EQ(plain.module.isAuthenticateAdmin(), 0);
    EXPECT_EQ(cachedPin(plain.module, "user"), fromHex("31323334"));
    // One wrong PIN takes the count from 3 to 2. The module's report and the card's own counter
    // are both checked, since either could be wrong alone.
    EXPECT_EQ(login(plain, L"user", "9999", &tries), kWrongPin);
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(plain.card.getTriesLeft(CParvisClassicCard::USER_PIN), 2);
    EXPECT_EQ(login(plain, L"admin", "12345678"), 0u);
    EXPECT_EQ(plain.commands().back().substr(0, 10), "0020001140");
    EXPECT_EQ(plain.module.isAuthenticateAdmin(), 1);

    // Refused before anything is sent.
    plain.reader.clearExchanges();
    // 65 characters are one more than the padded block holds. This gives a parameter error, as an
    // unknown name does, while three characters give the PKCS 11 length error.
    EXPECT_EQ(login(plain, L"user", std::string(65, '1').c_str()),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(login(plain, L"user", "123"), static_cast<unsigned int>(CKR_PIN_LEN_RANGE));
    EXPECT_EQ(login(plain, L"nobody", "1234"), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // An empty record matters here because a VERIFY that reached the card with a bad PIN would use
    // up a try.
    EXPECT_TRUE(plain.reader.sent.empty());

    CParvisBench secured(ParvisClassicCardDescription::secureMessaging());
    CK_TOKEN_INFO info{};
    // Reading the token information makes the module load its secure messaging keys, so it has to
    // come before the first protected login. Its exchanges are then cleared.
    secured.module.getTokenInfo(&info, 0);
    secured.reader.clearExchanges();
    EXPECT_EQ(login(secured, L"user", "1234", &tries), 0u);
    // 64 bytes pad to 72: a protected field of 85 bytes.
    EXPECT_EQ(secured.commands().back().substr(0, 16), "0C20001055874901");
    // The strings are hex, two characters a byte: a header of 5 bytes, then 3 + 72 + 10 = 85 bytes
    // for the cryptogram object and the MAC object.
    EXPECT_EQ(secured.commands().back().size(), 2 * (5 + 85u));
    EXPECT_EQ(secured.card.getTriesLeft(CParvisClassicCard::USER_PIN), 3);
    EXPECT_EQ(login(secured, L"user", "0000", &tries), kWrongPin);
    EXPECT_EQ(tries, 2u);
}

TEST(ParvisClassicPin, APinChangeVerifiesChangesAndVerifiesTheNewPin)
{
    CParvisBench bench;
    PinHolder old("1234");
    PinHolder fresh("4321");
    bench.reader.clearExchanges();
    // The 2 before the last argument takes the PIN route, also for the administrator's name; the
    // key change in the next test passes 1 there.
    EXPECT_EQ(bench.module.changeAuthenticator(L"user", &old, 4, &fresh, 4, 0, 2, nullptr), 0u);
    ASSERT_EQ(bench.commands().size(), 3u);
    EXPECT_EQ(bench.commands()[0], "0020001040" + block("1234"));
    // The change carries only the new PIN's block, because the VERIFY before it has already
    // presented the current one.
    EXPECT_EQ(bench.commands()[1], "0024011040" + block("4321"));
    EXPECT_EQ(bench.commands()[2], "0020001040" + block("4321"));
    EXPECT_EQ(bench.card.getPinValue(CParvisClassicCard::USER_PIN), "4321");
    // The cache must follow the change. With the old PIN left in it, a later re-verification would
    // present a wrong PIN and cost a try.
    EXPECT_EQ(cachedPin(bench.module, "user"), fromHex("34333231"));

    // The PUK: no final VERIFY. A wrong current PIN stops before the change.
    PinHolder puk("12345678");
    PinHolder newPuk("87654321");
    bench.reader.clearExchanges();
    EXPECT_EQ(bench.module.changeAuthenticator(L"admin", &puk, 8, &newPuk, 8, 0, 2, nullptr), 0u);
    ASSERT_EQ(bench.commands().size(), 2u);
    EXPECT_EQ(bench.commands()[1].substr(0, 10), "0024011140");
    EXPECT_EQ(bench.card.getPinValue(CParvisClassicCard::PUK_PIN), "87654321");
    unsigned int tries = 0;
    bench.reader.clearExchanges();
    // The card's PIN is 4321 by now, so the old holder with 1234 is the wrong current PIN. A
    // single command shows that the change was not sent after the failed VERIFY.
    EXPECT_EQ(bench.module.changeAuthenticator(L"user", &old, 4, &fresh, 4, 0, 2, &tries), kWrongPin);
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(bench.commands().size(), 1u);
    // With 1 in place of 0 as the sixth argument the call ends in a parameter error, not in the
    // wrong-PIN status that the same PINs gave just before.
    EXPECT_EQ(bench.module.changeAuthenticator(L"user", &old, 4, &fresh, 4, 1, 2, nullptr),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
}

TEST(ParvisClassicPin, TheAdministratorKeyChangeProvesTheNewKey)
{
    CParvisBench bench;
    const Bytes oldKey = ParvisClassicCardDescription().adminKey;
    const Bytes newKey = fromHex("00112233445566778899AABBCCDDEEFF");
    PinHolder challenge;
    unsigned int length = 8;
    ASSERT_EQ(bench.module.getChallenge(&challenge, &length), 0u);
    CharArray bytes;
    challenge.GetPin(bytes);
    // The administrator proves the key by enciphering the card's challenge with it. The holders
    // below take explicit lengths, since binary bytes may contain a zero.
    const Bytes answer = smcard::desEcb(oldKey, Bytes(bytes.begin(), bytes.end()));
    PinHolder cryptogram(const_cast<unsigned char*>(answer.data()), 8);
    PinHolder key(const_cast<unsigned char*>(newKey.data()), 16);
    // Clearing here removes the GET CHALLENGE made above, so the search further down finds the one
    // that the key change itself sends.
    bench.reader.clearExchanges();
    EXPECT_EQ(bench.module.changeAuthenticator(L"admin", &cryptogram, 8, &key, 16, 0, 1, nullptr), 0u);
    const std::vector<std::string> sent = bench.commands();
    ASSERT_EQ(sent.size(), 4u);
    // The first exchange answers the earlier challenge under the old key, which gives the right to
    // replace it. The second carries the new key's 16 bytes, and the last two prove it.
    EXPECT_EQ(sent[0], "0082000508" + velkatest::toHex(answer));
    EXPECT_EQ(sent[1], "8024000510" + velkatest::toHex(newKey));
    EXPECT_EQ(sent[2], "0084000008");
    // Two-key triple DES ECB of the card's challenge under the new key.
    const size_t at =
        static_cast<size_t>(std::find(bench.reader.sent.begin(), bench.reader.sent.end(), "0084000008") -
                            bench.reader.sent.begin());
    // The answers stand at the same index as the commands sent. The last two bytes are the status
    // word and are cut off to leave the 8-byte challenge.
    const Bytes cardChallenge(bench.reader.answers[at].begin(), bench.reader.answers[at].end() - 2);
    EXPECT_EQ(sent[3], "0082000508" + velkatest::toHex(smcard::desEcb(newKey, cardChallenge)));
    EXPECT_EQ(bench.card.getAdminKey(), newKey);
    EXPECT_EQ(bench.module.isAuthenticateAdmin(), 1);

    // Only the new key's answers pass now.
    for (const Bytes& candidate : {oldKey, newKey})
    {
        // Each candidate needs its own challenge, because the answer is computed from it. The old
        // key goes first, so its refusal is seen before the new key passes.
        ASSERT_EQ(bench.module.getChallenge(&challenge, &length), 0u);
        challenge.GetPin(bytes);
        const Bytes proof = smcard::desEcb(candidate, Bytes(bytes.begin(), bytes.end()));
        PinHolder holder(const_cast<unsigned char*>(proof.data()), 8);
        unsigned int tries = 0;
        EXPECT_EQ(bench.module.authenticateChallenge(&holder, 8, &tries),
                  candidate == newKey ? 0u : kWrongPin);
        // The count starts at 0 in each round, so 3 after a right answer and 5 after a wrong one
        // were both written by the call.
        EXPECT_EQ(tries, candidate == newKey ? 3u : 5u);
    }

    // Lengths are bytes: an 8-byte cryptogram and a key of 8, 16 or 24.
    bench.reader.clearExchanges();
    PinHolder shortCryptogram(const_cast<unsigned char*>(answer.data()), 7);
    PinHolder oddKey(const_cast<unsigned char*>(newKey.data()), 12);
    // Each of the two calls has one bad length and one good one, so neither check can hide behind
    // the other.
    EXPECT_EQ(bench.module.changeAuthenticator(L"admin", &shortCryptogram, 7, &key, 16, 0, 1, nullptr),
              static_cast<unsigned int>(CKR_PIN_LEN_RANGE));
    EXPECT_EQ(bench.module.changeAuthenticator(L"admin", &cryptogram, 8, &oddKey, 12, 0, 1, nullptr),
              static_cast<unsigned int>(CKR_PIN_LEN_RANGE));
    EXPECT_TRUE(bench.reader.sent.empty());
}

TEST(ParvisClassicPin, LogoutsRandomAndReVerification)
{
    CParvisBench bench;
    ASSERT_EQ(login(bench, L"user", "1234"), 0u);
    bench.reader.clearExchanges();
    EXPECT_EQ(bench.module.deauthenticate(L"user", 0), 0u);
    EXPECT_EQ(bench.reader.sent, std::vector<std::string>{"802E001000"});
    EXPECT_EQ(bench.module.isAuthenticate(), 0);
    unsigned int tries = 0;
    // The module asks the card for the PIN state here, so this shows that the card dropped it too
    // and not only the module's flag.
    EXPECT_EQ(bench.module.isPinVerified(L"user", &tries), kWrongPin);

    // The administrator's state is dropped by a wrong answer, sent only while it is set.
    bench.reader.clearExchanges();
    EXPECT_EQ(bench.module.deauthenticate(L"admin", 0), 0u);
    EXPECT_TRUE(bench.reader.sent.empty());
    ASSERT_EQ(login(bench, L"admin", "12345678"), 0u);
    bench.reader.clearExchanges();
    EXPECT_EQ(bench.module.deauthenticate(L"admin", 0), 0u);
    ASSERT_EQ(bench.commands().size(), 2u);
    EXPECT_EQ(bench.commands()[0], "0084000008");
    // Eight zero bytes stand in for the cryptogram. The logout succeeds through the card's refusal
    // of them, after which the module's own flag is clear.
    EXPECT_EQ(bench.commands()[1], "00820005080000000000000000");
    EXPECT_EQ(bench.module.isAuthenticateAdmin(), 0);

    // A refused logout still answers 0.
    CParvisClassicCardModule module;
    CFakeReader refusing;
    CAPDUResponse refusal(0x6D00);
    refusing.queueResponse(refusal);
    module.setReader(&refusing);
    EXPECT_EQ(module.deauthenticate(L"user", 0), 0u);
    // The fake reader is declared after the module and so is destroyed first; the module must let
    // go of it before the scope ends.
    module.setReader(nullptr);

    bench.reader.clearExchanges();
    unsigned char random[300];
    EXPECT_EQ(bench.module._generateRandom(random, 16), 0u);
    EXPECT_EQ(bench.reader.sent, std::vector<std::string>{"0084000010"});
    bench.reader.clearExchanges();
    // 300 bytes do not fit the one length byte of a short command. The call returns 0 without any
    // exchange.
    EXPECT_EQ(bench.module._generateRandom(random, 300), 0u);
    EXPECT_TRUE(bench.reader.sent.empty());

    // After a reset the cached user PIN is presented again.
    ASSERT_EQ(login(bench, L"user", "1234"), 0u);
    Bytes reply;
    // The reset clears the verified state on the card but leaves the module's PIN cache as it was,
    // which is what the re-verification needs.
    bench.card.handleMessage({pcsctest::CVirtualCard::CTRL_RESET}, reply, nullptr, "parvis");
    EXPECT_EQ(bench.module.isPinVerified(L"user", &tries), kWrongPin);
    EXPECT_EQ(bench.module._reAuthenticate(true, 0), 0u);
    EXPECT_EQ(bench.module.isPinVerified(L"user", &tries), 0u);
    bench.module.getPinCache()->remove(CString("user"));
    // The card still counts the PIN as verified from the step before, so this error comes from the
    // emptied cache and not from the card's state.
    EXPECT_EQ(bench.module._reAuthenticate(true, 0), 0x80090022u);
}

} // namespace
