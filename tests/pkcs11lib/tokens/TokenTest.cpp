// Cards identified by the provider and served by the test card module: the
// token's identity from the CPLC, what identification sends and in which
// order, and the cards and settings that give no token.
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CHex.h"
#include "CIdentificationCard.h"
#include "ProviderCardFixture.h"
#include "client/CClientHost.h"

using namespace pcsctest;
namespace fs = std::filesystem;

namespace
{

// Used twice: as the aid of the card's application in the inserted description, and as the data of
// the fourth command the identification test expects.
const char kApplication[] = "A000000077010800";

// The settings of the host folder tell the cards apart by the last
// historical byte of the ATR.
enum AtrVariant
{
    // The numbers matter: atrOf adds them to 0x30, so Served becomes the byte 0x31 and Unlisted
    // 0x36. A changed number no longer matches the host settings.
    Served = 1,
    Filtered = 2,
    MissingModule = 3,
    ClimbingName = 4,
    NestedName = 5,
    Unlisted = 6
};

// Needs a default ATR that ends with a historical byte followed by the check byte TCK.
Bytes atrOf(AtrVariant variant)
{
    Bytes atr = CIsoCardDescription::getDefaultAtr();
    const std::uint8_t last = static_cast<std::uint8_t>(0x30 + variant);
    // TCK makes the XOR of the bytes from T0 onwards zero, so it must change by old XOR new. If
    // the old byte were 0x35 and the new one 0x31, TCK would change by 0x04. This has to run
    // before the next line, while the old byte is still there to read.
    atr[atr.size() - 1] ^= static_cast<std::uint8_t>(atr[atr.size() - 2] ^ last); // TCK
    atr[atr.size() - 2] = last;
    return atr;
}

// PKCS#11 text fields are padded with blanks and have no terminating null, so the length must come
// from the caller.
std::string field(const CK_UTF8CHAR* bytes, size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::string hex(const Bytes& bytes)
{
    std::string text;
    // Two digits and the terminating null that snprintf writes.
    char two[3];
    for (std::uint8_t b : bytes)
    {
        snprintf(two, sizeof(two), "%02X", b);
        text += two;
    }
    return text;
}

class TokenTest : public ProviderCardFixture
{
protected:
    // Replaces m_card and thereby destroys the previous card object, so a card still in the reader
    // has to be taken out with remove() first.
    void insert(AtrVariant variant)
    {
        CIsoCardDescription description;
        description.atr = atrOf(variant);
        std::string error;
        ASSERT_TRUE(CIsoCardDescription::parse(std::string("df 3F00/aid:") + kApplication +
                                                   "\n"
                                                   "pin 80 value=\"1234\"\npin 81 value=\"12345678\"\n",
                                               description, &error))
            << error;
        // Set again after parsing, so that the card carries the variant's ATR whatever parse left
        // in the field.
        description.atr = atrOf(variant);
        // The last CPLC argument, 0x012AB3FF, comes back as the first eight digits of the token's
        // serial number. The other bytes are an object with tag DF64, length 2 and value 12 34.
        m_card = std::make_unique<CIdentificationCard>(
            description, makeCplc(0x4790, 0x6B64, 0x8231, 0x6090, 0x009B, 0x012AB3FF),
            CHex::bytes("DF 64 02 12 34"));
        ProviderCardFixture::insert(*m_card);
    }

    void remove() { ASSERT_TRUE(m_sandbox->removeCard(0, m_inserted)); }

    // Reads the log of the current m_card only, so the list starts afresh with each insert.
    std::vector<std::string> commands() const
    {
        std::vector<std::string> out;
        for (const Bytes& command : m_card->getCommands())
            out.push_back(hex(command));
        return out;
    }

    // Owns the card that the fixture is given by reference.
    std::unique_ptr<CIdentificationCard> m_card;
};

TEST_F(TokenTest, AServedCardIsATokenNamedFromItsCplcAfterIdentificationInOrder)
{
    insert(Served);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info;
    ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(field(info.model, 16), "Nimbo v8.1      ");
    // Eight hex digits from the CPLC, filled up with zeros to the 16 characters of the field.
    EXPECT_EQ(field(info.serialNumber, 16), "012AB3FF00000000");
    EXPECT_EQ(field(info.manufacturerID, 32), "VORMAX                          ");

    const std::vector<std::string> sent = commands();
    // An assertion, because the lines below index up to sent[3]; further commands may follow those
    // four.
    ASSERT_GE(sent.size(), 4u);
    // In these strings the data follows the four header bytes directly, with no length byte
    // between them.
    EXPECT_EQ(sent[0], "00A40400A0000000030000");
    EXPECT_EQ(sent[1], "80CA9F7F");
    EXPECT_EQ(sent[2], "80CADF64");
    EXPECT_EQ(sent[3], std::string("00A40400") + kApplication);

    // Asked again, the same token answers: the card is not identified twice.
    ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
    // An unchanged count shows that the second query sent nothing to the card.
    EXPECT_EQ(commands().size(), sent.size());
}

TEST_F(TokenTest, MechanismsAreTheModulesAnswer)
{
    insert(Served);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_GetMechanismList(0, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 13u);
    CK_MECHANISM_TYPE list[13] = {};
    // Room for one entry is too little for 13. The failing call writes the needed number back into
    // count, which the next call then passes as the true size of list.
    count = 1;
    EXPECT_EQ(f->C_GetMechanismList(0, list, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 13u);
    ASSERT_EQ(f->C_GetMechanismList(0, list, &count), CKR_OK);
    EXPECT_EQ(list[0], CKM_RSA_PKCS);
    EXPECT_EQ(list[1], CKM_SHA256_RSA_PKCS);
    EXPECT_EQ(list[2], CKM_RSA_PKCS_KEY_PAIR_GEN);

    CK_MECHANISM_INFO info = {};
    ASSERT_EQ(f->C_GetMechanismInfo(0, CKM_RSA_PKCS, &info), CKR_OK);
    EXPECT_EQ(info.ulMinKeySize, 1024u);
    EXPECT_EQ(info.ulMaxKeySize, 2048u);
    EXPECT_EQ(info.flags, CKF_HW | CKF_SIGN | CKF_DECRYPT);
    EXPECT_EQ(f->C_GetMechanismInfo(0, CKM_RC4, &info), CKR_MECHANISM_INVALID);
}

TEST_F(TokenTest, AFilteredCardIsSentNothing)
{
    insert(Filtered);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info;
    EXPECT_NE(f->C_GetTokenInfo(0, &info), CKR_OK);
    // The error code is left open above; what counts is that the card received no command at all.
    EXPECT_TRUE(commands().empty());
}

// Each gives a present but unrecognised token, leaves the slot usable, and
// a served card inserted next in the same reader becomes a token.
TEST_F(TokenTest, ModulesThatCannotBeLoadedGiveNoTokenAndTheSlotStaysUsable)
{
    for (AtrVariant variant : {MissingModule, ClimbingName, NestedName, Unlisted})
    {
        SCOPED_TRACE(variant);
        insert(variant);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        CK_TOKEN_INFO info;
        EXPECT_EQ(f->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_RECOGNIZED);
        CK_SLOT_INFO slot;
        ASSERT_EQ(f->C_GetSlotInfo(0, &slot), CKR_OK);
        // The slot still reports a card, which separates an unrecognised token from an empty
        // reader.
        EXPECT_NE(slot.flags & CKF_TOKEN_PRESENT, 0u);
        // Each round initialises again, which needs a finalised library, and the card must be out
        // before the next insert replaces it.
        ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
        remove();
    }
    insert(Served);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info;
    EXPECT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
}

TEST_F(TokenTest, RemovingTheCardDropsItsToken)
{
    insert(Served);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info;
    ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
    remove();
    CK_RV rv = CKR_OK;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Removal may be noticed with a delay, so this polls every 20 ms for up to 5 seconds and stops
    // at the first result other than CKR_OK. If the token never goes, rv stays CKR_OK and the
    // check below fails.
    while ((rv = f->C_GetTokenInfo(0, &info)) == CKR_OK && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rv, CKR_TOKEN_NOT_PRESENT);
    // A new card in the reader is a token of its own.
    insert(Served);
    ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
    // The new card's own log begins with identification, so the answer was not carried over from
    // the removed card. The library was not initialised again in between.
    EXPECT_EQ(commands().front(), "00A40400A0000000030000");
}

// Real clients over the provider; their suite carries the label "clients".
using TokenClientTest = TokenTest;

TEST_F(TokenClientTest, Pkcs11ToolShowsTheToken)
{
    insert(Served);
    velkatest::CClientHost host(VELKA_TOKEN_HOST_DIR);
    ASSERT_TRUE(host.ready());
    const velkatest::ClientOutcome outcome = host.pkcs11Tool("-T", false);
    const std::string& output = outcome.output;
    EXPECT_EQ(outcome.status, 0) << output;
    // The line break directly after the name shows that the client prints the field without its
    // padding blanks.
    EXPECT_NE(output.find("token manufacturer : VORMAX\n"), std::string::npos) << output;
    EXPECT_NE(output.find("token model        : Nimbo v8.1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("serial num         : 012AB3FF00000000\n"), std::string::npos) << output;
}

} // namespace
