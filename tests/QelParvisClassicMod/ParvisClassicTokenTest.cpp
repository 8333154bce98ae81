// The Parvis Classic tokens through the provider and the private pcscd,
// driven by pkcs11-tool: a plain card and a card with secure messaging side
// by side, the protected status VERIFY the second one takes, and a card
// that refuses the MACs.
#include <string>

#include "ParvisClientTest.h"
#include "TestHex.h"

using parviscard::CParvisClassicCard;
using parviscard::ParvisClassicCardDescription;

namespace
{

using ParvisClassicTokenClientTest = parvisclient::ParvisClientTest;

// Both cards sit side by side, the plain one in slot 0 and the secured one in slot 1. A single
// listing has to show both labels, and only the secured card is set to a state that yields "count
// low".
TEST_F(ParvisClassicTokenClientTest, BothImagesAreTokensAndTheSecuredOneTakesAProtectedStatusVerify)
{
    ParvisClassicCardDescription plain;
    plain.label = "Parvis Plain";
    ParvisClassicCardDescription secured = ParvisClassicCardDescription::secureMessaging();
    secured.label = "Parvis Secured";
    // Two tries left: the state the card reports shows as "count low".
    secured.tries = 2;
    insert(0, plain);
    CParvisClassicCard& smCard = insert(1, secured);

    velkatest::ClientOutcome listed = tool("-T");
    EXPECT_EQ(listed.exitCode(), 0) << listed.output;
    EXPECT_NE(listed.output.find("Parvis Plain"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Parvis Secured"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("user PIN count low"), std::string::npos) << listed.output;

    // Read after the tool has ended, so this is the last protected command of the whole listing.
    const std::string verify = velkatest::toHex(smCard.getLastProtectedCommand());
    // 0C 20 00 11 for the PUK came last; the user's went the same way.
    EXPECT_EQ(verify.substr(0, 16), "0C20001115870901") << verify;
    // Two hex digits per byte: 5 header bytes and a body of 0x15 = 21. The 87 object takes 11
    // bytes (tag, length 09, indicator 01, one 8-byte cipher block) and the MAC object 8E the
    // other 10.
    EXPECT_EQ(verify.size(), 2 * (5 + 21u)) << verify;
    // One status query for the user PIN and one for the PUK make the least count; the listing may
    // send more.
    EXPECT_GE(smCard.getProtectedCommands(), 2u);
}

// The tries are set to 2 as in the test above, so a "count low" here would mean the state had been
// taken from an answer whose MAC does not hold.
TEST_F(ParvisClassicTokenClientTest, AWrongMacIsAFailureNotAPinState)
{
    ParvisClassicCardDescription secured = ParvisClassicCardDescription::secureMessaging();
    secured.label = "Parvis Secured";
    secured.tries = 2;
    CParvisClassicCard& card = insert(0, secured);
    {
        // The inner block gives the mutex back before tool() runs, so the test holds no lock while
        // the client talks to the card.
        std::lock_guard<std::recursive_mutex> lock(card.getMutex());
        // Set far above what one listing uses, so that the fault lasts through the whole run.
        card.getSmFaults().wrongMacs = 1000;
    }
    velkatest::ClientOutcome listed = tool("-T");
    // The failed query must not cost the token: the tool still succeeds and the label is still
    // listed.
    EXPECT_EQ(listed.exitCode(), 0) << listed.output;
    EXPECT_NE(listed.output.find("Parvis Secured"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("count low"), std::string::npos) << listed.output;
    // The count stays at zero although the next check finds a protected command on record: a
    // command refused for its MAC is remembered but not counted.
    EXPECT_EQ(card.getProtectedCommands(), 0u);
    EXPECT_EQ(velkatest::toHex(card.getLastProtectedCommand()).substr(0, 8), "0C200011");
}

// Follows the user PIN's counter through a wrong and a right login (3, then 2, then 3 again), and
// then the PUK through a change.
TEST_F(ParvisClassicTokenClientTest, LoginsOnTheSecuredCard)
{
    CParvisClassicCard& card = insertSecured();
    velkatest::ClientOutcome wrong = tool("--login --pin 9999 --list-objects");
    EXPECT_NE(wrong.exitCode(), 0) << wrong.output;
    EXPECT_NE(wrong.output.find("CKR_PIN_INCORRECT"), std::string::npos) << wrong.output;
    {
        std::lock_guard<std::recursive_mutex> lock(card.getMutex());
        EXPECT_EQ(card.getTriesLeft(CParvisClassicCard::USER_PIN), 2);
    }
    // This login's VERIFY has the length byte 55, which is 85: the 64-byte PIN block is padded to
    // 72, the 87 object adds tag, length and indicator (75), and the MAC object adds 10.
    velkatest::ClientOutcome right = tool("--login --pin 1234 --list-objects");
    EXPECT_EQ(right.exitCode(), 0) << right.output;
    {
        std::lock_guard<std::recursive_mutex> lock(card.getMutex());
        EXPECT_EQ(card.getTriesLeft(CParvisClassicCard::USER_PIN), 3);
    }
    // The PIN went protected: 0C 20 00 10 with the 85-byte field.
    EXPECT_EQ(velkatest::toHex(card.getLastProtectedCommand()).substr(0, 16), "0C20001055874901");
    // The security officer logs in with the PUK and changes it.
    velkatest::ClientOutcome so =
        tool("--login --login-type so --so-pin 12345678 --change-pin --pin 12345678 --new-pin 87654321");
    EXPECT_EQ(so.exitCode(), 0) << so.output;
    // The change is checked on the card itself, since the exit code alone would not show which PIN
    // was replaced.
    EXPECT_EQ(card.getPinValue(CParvisClassicCard::PUK_PIN), "87654321");
}

TEST_F(ParvisClassicTokenClientTest, TheSecurityOfficerResetsABlockedUserPin)
{
    ParvisClassicCardDescription secured = ParvisClassicCardDescription::secureMessaging();
    secured.label = "Parvis Secured";
    // With a single try, one wrong login is enough to block the PIN.
    secured.tries = 1;
    CParvisClassicCard& card = insert(0, secured);
    velkatest::ClientOutcome wrong = tool("--login --pin 9999 --list-objects");
    EXPECT_NE(wrong.exitCode(), 0) << wrong.output;
    {
        std::lock_guard<std::recursive_mutex> lock(card.getMutex());
        // An assertion, because the reset below proves nothing unless the PIN is really blocked
        // first.
        ASSERT_EQ(card.getTriesLeft(CParvisClassicCard::USER_PIN), 0);
    }
    velkatest::ClientOutcome reset =
        tool("--login --login-type so --so-pin 12345678 --init-pin --new-pin 5678");
    EXPECT_EQ(reset.exitCode(), 0) << reset.output;
    {
        std::lock_guard<std::recursive_mutex> lock(card.getMutex());
        // The card's counter is back at its maximum, one try.
        EXPECT_EQ(card.getTriesLeft(CParvisClassicCard::USER_PIN), 1);
        EXPECT_EQ(card.getPinValue(CParvisClassicCard::USER_PIN), "5678");
    }
    // A login in a new tool run shows that the reset PIN is usable, not merely stored.
    velkatest::ClientOutcome login = tool("--login --pin 5678 --list-objects");
    EXPECT_EQ(login.exitCode(), 0) << login.output;
}

TEST_F(ParvisClassicTokenClientTest, InitialisingTheTokenNeedsThePukAndEndsOnTheDefaultPin)
{
    CParvisClassicCard& card = insertSecured();
    velkatest::ClientOutcome wrong = tool("--init-token --label Fresh --so-pin 87654321");
    EXPECT_NE(wrong.exitCode(), 0) << wrong.output;
    EXPECT_NE(wrong.output.find("CKR_PIN_INCORRECT"), std::string::npos) << wrong.output;
    // The old user PIN still works, so the refused PUK stopped the initialisation before the PIN
    // was replaced.
    velkatest::ClientOutcome still = tool("--login --pin 1234 --list-objects");
    EXPECT_EQ(still.exitCode(), 0) << still.output;

    velkatest::ClientOutcome right = tool("--init-token --label Fresh --so-pin 12345678");
    EXPECT_EQ(right.exitCode(), 0) << right.output;
    {
        std::lock_guard<std::recursive_mutex> lock(card.getMutex());
        // The initialisation does not bring back 1234: the user PIN is now the default value, with
        // all three tries.
        EXPECT_EQ(card.getPinValue(CParvisClassicCard::USER_PIN), "8426");
        EXPECT_EQ(card.getTriesLeft(CParvisClassicCard::USER_PIN), 3);
    }
    velkatest::ClientOutcome fresh = tool("--login --pin 8426 --list-objects");
    EXPECT_EQ(fresh.exitCode(), 0) << fresh.output;
    velkatest::ClientOutcome listed = tool("-T");
    EXPECT_NE(listed.output.find("Fresh"), std::string::npos) << listed.output;
}

} // namespace
