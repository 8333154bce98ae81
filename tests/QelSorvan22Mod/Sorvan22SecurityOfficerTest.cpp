// The security officer's tasks on the virtual Sorvan 2.2 card, without
// pcscd: the user PIN reset with the card's reset code (typed or on the
// pad), the administrator key replaced, the token information written, and
// token cleaning and first PIN values behind the security officer's proof.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "CHex.h"
#include "CSorvan22CardModule.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Sorvan22TestReader.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "cards/sorvan22/CSorvan22Card.h"

using pcsctest::Bytes;
using pcsctest::CHex;
using sorvan22card::CSorvan22Card;
using sorvan22card::Sorvan22CardDescription;

namespace
{

// The casts give the PC/SC and PKCS#11 codes the unsigned type that the module's methods return,
// so the assertions below compare values of one type.
const unsigned int kWrongPin = static_cast<unsigned int>(SCARD_W_WRONG_CHV);
const unsigned int kBlocked = static_cast<unsigned int>(SCARD_W_CHV_BLOCKED);
const unsigned int kSecurity = static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);
const unsigned int kLengthRange = static_cast<unsigned int>(CKR_PIN_LEN_RANGE);
const std::string kAdminPin = "87654321";

// A card that answers 6985 to RESET RETRY COUNTER, having set nothing.
class CSorvan22Refusing6985Card : public CSorvan22Card
{
public:
    using CSorvan22Card::CSorvan22Card;

protected:
    // Just instruction 2C is taken over, whatever its class and parameters. VERIFY and file reads
    // still reach the base card, so a test can log in and block the PIN as usual before it meets
    // the refusal.
    bool processSpecific(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response) override
    {
        if (command.ins == 0x2C)
        {
            response = pcsctest::CCardResponse(pcsctest::sw::CONDITIONS_NOT_SATISFIED);
            return true;
        }
        return CSorvan22Card::processSpecific(command, response);
    }
};

// Each test gets its own card, reader and module, wired by make(). The reader holds on to the card
// and the module gets a bare pointer to the reader, so the module has to go first and the card
// last.
class Sorvan22SecurityOfficerTest : public ::testing::Test
{
protected:
    void SetUp() override { make(std::make_unique<CSorvan22Card>(Sorvan22CardDescription())); }
    // The module goes while its reader still exists. Unsetting the variable here, not in the pad
    // test, keeps the typed PIN out of later tests even when that test stops at a failed
    // assertion.
    void TearDown() override
    {
        m_module.reset();
        unsetenv("VELKA_READER_SCRIPT");
    }

    // Also called from test bodies to swap in another card. The old module and reader are ended
    // before m_card is replaced, because the reader was built on a reference to the old card.
    void make(std::unique_ptr<CSorvan22Card> card)
    {
        m_module.reset();
        m_reader.reset();
        m_card = std::move(card);
        m_reader = std::make_unique<CSorvan22TestReader>(*m_card);
        // The fixture never gives this reference back: the unique_ptr ends the reader's life, not
        // its count.
        m_reader->AddRef();
        m_module = std::make_unique<CSorvan22CardModule>();
        m_module->setReader(m_reader.get());
        ASSERT_EQ(m_module->initialize(1), 0u);
        ASSERT_NE(m_module->getPersoDesc(), nullptr);
        // Initialization has already exchanged commands with the card. Clearing the record lets
        // tests count commands and index sent[0] from their own first call.
        m_reader->sent.clear();
    }

    unsigned int login(const wchar_t* name, const std::string& pin)
    {
        PinHolder holder(pin.c_str(), static_cast<unsigned int>(pin.size()));
        return m_module->authenticatePin(name, &holder, static_cast<unsigned int>(pin.size()), nullptr);
    }

    // unlockPin of the profile, as the framework calls it.
    unsigned int unlock(const std::string& so, const std::string& pin)
    {
        PinHolder soHolder(so.c_str(), static_cast<unsigned int>(so.size()));
        PinHolder pinHolder(pin.c_str(), static_cast<unsigned int>(pin.size()));
        // An empty string becomes a null pointer with length 0. For the officer that means no
        // credential is given, and for the PIN it means the value is left to the reader's pad.
        return m_module->getPersoDesc()->unlockPin(
            so.empty() ? nullptr : &soHolder, static_cast<unsigned int>(so.size()),
            pin.empty() ? nullptr : &pinHolder, static_cast<unsigned int>(pin.size()), 0);
    }

    // The user PIN allows three tries. The loop uses them up with a value other than the card's
    // "1234", and the fourth login has to report the block, which proves the counter really
    // reached zero.
    void blockUserPin()
    {
        for (int i = 0; i < 3; ++i)
            login(L"user", "0000");
        ASSERT_EQ(login(L"user", "0000"), kBlocked);
    }

    // Members are destroyed in reverse order, so this sequence takes down the module before the
    // reader and the reader before the card, as make() and TearDown() do by hand.
    std::unique_ptr<CSorvan22Card> m_card;
    std::unique_ptr<CSorvan22TestReader> m_reader;
    std::unique_ptr<CSorvan22CardModule> m_module;
};

TEST_F(Sorvan22SecurityOfficerTest, UnblockSendsResetCodeAndPinInEightyBytesAfterTheOfficersVerify)
{
    blockUserPin();
    m_reader->sent.clear();
    ASSERT_EQ(unlock(kAdminPin, "5678"), 0u);

    // The expected data field is 16 bytes of reset code, 4 PIN digits and 60 bytes of FF filler,
    // 80 in all, which is the 50 hexadecimal in the command's length byte.
    Bytes block(16, 0x5A);
    for (char c : std::string("5678"))
        block.push_back(static_cast<std::uint8_t>(c));
    block.resize(80, 0xFF);
    Bytes expected = CHex::bytes("00 2C 00 01 50");
    expected.insert(expected.end(), block.begin(), block.end());
    ASSERT_EQ(m_reader->sentWith(CHex::bytes("00 2C")).size(), 1u);
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 2C"))[0], expected);
    // The officer's VERIFY comes first, then the reset code is read, marked secret.
    ASSERT_GE(m_reader->sent.size(), 3u);
    // Only the header and the length byte are compared: reference 84 is the officer's, and 40
    // hexadecimal announces 64 data bytes.
    EXPECT_EQ(Bytes(m_reader->sent[0].begin(), m_reader->sent[0].begin() + 5), CHex::bytes("00 20 00 84 40"));
    ASSERT_EQ(m_reader->sentWith(CHex::bytes("00 B0")).size(), 1u);
    // Both sides are lists of commands, so equality says two things: the read of the reset code
    // was marked secret, and no other command was.
    EXPECT_EQ(m_reader->secretAnswers, m_reader->sentWith(CHex::bytes("00 B0")));
    EXPECT_EQ(m_card->getPinValue(CSorvan22Card::USER_PIN), "5678");
    EXPECT_EQ(login(L"user", "5678"), 0u);
}

TEST_F(Sorvan22SecurityOfficerTest, UnblockWithoutProofOrWithAWrongOneReadsNothing)
{
    // No credential and no administrator state: refused before the card.
    EXPECT_EQ(unlock("", "5678"), kSecurity);
    EXPECT_TRUE(m_reader->sent.empty());

    // A wrong credential does cost a VERIFY, unlike the missing one above, but the sequence ends
    // there: the reset code is not read and the user PIN keeps its first value.
    EXPECT_EQ(unlock("11111111", "5678"), kWrongPin);
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("00 B0")).empty());
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("00 2C")).empty());
    EXPECT_EQ(m_card->getPinValue(CSorvan22Card::USER_PIN), "1234");

    // A failed officer VERIFY also ends the administrator state.
    ASSERT_EQ(login(L"admin", kAdminPin), 0u);
    EXPECT_EQ(m_module->isAuthenticateAdmin(), 1);
    EXPECT_EQ(login(L"admin", "11111111"), kWrongPin);
    EXPECT_EQ(m_module->isAuthenticateAdmin(), 0);
    // With the state lost, an unlock without a credential has to fail as it did at the start,
    // again without a single command.
    m_reader->sent.clear();
    EXPECT_EQ(unlock("", "5678"), kSecurity);
    EXPECT_TRUE(m_reader->sent.empty());

    // The administrator state stands in for the credential.
    ASSERT_EQ(login(L"admin", kAdminPin), 0u);
    m_reader->sent.clear();
    EXPECT_EQ(unlock("", "5678"), 0u);
    // The absence of an officer VERIFY shows that the earlier login carried the reset, not a
    // second presentation of the PIN.
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("00 20 00 84")).empty());
    EXPECT_EQ(m_card->getPinValue(CSorvan22Card::USER_PIN), "5678");
}

TEST_F(Sorvan22SecurityOfficerTest, ResetCodeAndPinOverTheBlockAndBadPinLengthsSendNoReset)
{
    Sorvan22CardDescription description;
    // One byte more than the default card's code puts the limit between two PIN lengths: 17 + 64 =
    // 81 exceeds the 80-byte block, while 17 + 63 = 80 fills it exactly, with no filler.
    description.resetCode = Bytes(17, 0x5A);
    make(std::make_unique<CSorvan22Card>(description));
    EXPECT_EQ(unlock(kAdminPin, std::string(64, '7')), kLengthRange);
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("00 2C")).empty());
    // Within the block it goes.
    EXPECT_EQ(unlock(kAdminPin, std::string(63, '7')), 0u);

    m_reader->sent.clear();
    // A PIN that is too short by itself is refused before the officer's VERIFY, so nothing at all
    // is sent. The overlong case above only promises that no reset goes out.
    EXPECT_EQ(unlock(kAdminPin, "12"), kLengthRange);
    EXPECT_TRUE(m_reader->sent.empty());
}

TEST_F(Sorvan22SecurityOfficerTest, AnAnswer6985CountsOnlyWhenThePinIsNoLongerBlocked)
{
    make(std::make_unique<CSorvan22Refusing6985Card>(Sorvan22CardDescription()));
    // The user PIN still has its tries here, so the refusal is taken as success although the card
    // stored nothing. The same answer after blockUserPin() has to come back as blocked.
    EXPECT_EQ(unlock(kAdminPin, "5678"), 0u);
    blockUserPin();
    EXPECT_EQ(unlock(kAdminPin, "5678"), kBlocked);
}

TEST_F(Sorvan22SecurityOfficerTest, TriesOfThePinStateQuery)
{
    unsigned int tries = 0;
    login(L"user", "0000");
    EXPECT_EQ(m_module->getPersoDesc()->isPinVerified(L"user", &tries), kWrongPin);
    // One wrong login out of three leaves 2. After a good login the query gives FF in place of a
    // count, so callers must not read that value as 255 tries.
    EXPECT_EQ(tries, 2u);
    ASSERT_EQ(login(L"user", "1234"), 0u);
    EXPECT_EQ(m_module->getPersoDesc()->isPinVerified(L"user", &tries), 0u);
    EXPECT_EQ(tries, 0xFFu);
}

TEST_F(Sorvan22SecurityOfficerTest, APinPadUnblockLeavesThePinToTheReaderAtOffsetSixteen)
{
    void* library = dlopen(VELKA_READER_STD, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The three entry points come from the test reader library. The module is handed the address
    // of this local structure, so the structure and the library both have to outlive the unlock
    // call.
    _SPECIFICREADERMETHOD standIn = {
        reinterpret_cast<PFN_AUTHENTICATE_PIN>(dlsym(library, "authenticatePIN")),
        reinterpret_cast<PFN_CHANGE_PIN>(dlsym(library, "changePIN")),
        reinterpret_cast<PFN_UNBLOCK_PIN>(dlsym(library, "unblockPIN")),
    };
    m_module->setSpecificReaderMethod(&standIn);
    // The pad has to be announced and its typed digits scripted before the unlock, because the
    // empty PIN makes the module turn to the reader for the value.
    m_reader->pinPad = 1;
    setenv("VELKA_READER_SCRIPT", "type:4321", 1);
    EXPECT_EQ(unlock(kAdminPin, ""), 0u);
    const auto reset = m_reader->sentWith(CHex::bytes("00 2C 00 01 50"));
    ASSERT_EQ(reset.size(), 1u);
    // Five bytes of header and length, then 16 bytes of reset code, put the first typed digit at
    // index 21 of the command.
    EXPECT_EQ(Bytes(reset[0].begin() + 5 + 16, reset[0].begin() + 5 + 20), Bytes({'4', '3', '2', '1'}));
    EXPECT_EQ(m_card->getPinValue(CSorvan22Card::USER_PIN), "4321");
    // The module lets go of the function table before dlclose() unmaps the code it points to. The
    // other order would leave it with dangling pointers.
    m_module->setSpecificReaderMethod(nullptr);
    dlclose(library);
}

TEST_F(Sorvan22SecurityOfficerTest, ANewAdministratorKeyIsCreatedPutAndAnswersTheNextChallenge)
{
    const Sorvan22CardDescription description;
    // The bytes run 10, 13, 16 up to 3D hexadecimal, all different, so a shifted or swapped byte
    // in the PUT KEY data would show.
    Bytes newKey(16);
    for (std::size_t i = 0; i < newKey.size(); ++i)
        newKey[i] = static_cast<std::uint8_t>(0x10 + 3 * i);
    // Fetches a fresh 8-byte challenge and computes the answer under the given key. The answer
    // belongs to that challenge, so each proof needs its own call, made just before the answer is
    // used.
    auto answer = [&](const Bytes& key)
    {
        PinHolder challenge;
        unsigned int length = 8;
        EXPECT_EQ(m_module->getChallenge(&challenge, &length), 0u);
        CharArray bytes;
        challenge.GetPin(bytes);
        return CSorvan22Card::cryptogram(key, Bytes(bytes.begin(), bytes.end()));
    };
    Bytes cryptogram = answer(description.adminKey);
    PinHolder response(cryptogram.data(), 8);
    PinHolder key(newKey.data(), 16);
    // The response proves the old key, and the 16-byte value is the one to store. Both travel in
    // the same call, so the challenge has to be fetched beforehand.
    ASSERT_EQ(m_module->changeAuthenticator(L"admin", &response, 8, &key, 16, 0, 1, nullptr), 0u);

    const auto create = m_reader->sentWith(CHex::bytes("00 E0 00 00 1B"));
    ASSERT_EQ(create.size(), 1u);
    // The template holds 25 bytes (19 hexadecimal) and its own two-byte header makes 27, or 1B. It
    // names file 0009, and its size field 0080 is 128, the key length in bits.
    EXPECT_EQ(CHex::toString(create[0]),
              CHex::toString(CHex::bytes("00 E0 00 00 1B 62 19 82 02 11 00 83 02 00 09 85 02 00 80 "
                                         "86 08 00 00 00 00 00 00 00 FF 88 01 09")));
    const auto put = m_reader->sentWith(CHex::bytes("80 D8 00 48"));
    ASSERT_EQ(put.size(), 1u);
    // Five bytes of header, the pair 80 10, the 16-byte key, then 03 and a three-byte check value:
    // 27 bytes in all.
    ASSERT_EQ(put[0].size(), 5u + 2 + 16 + 4);
    EXPECT_EQ(Bytes(put[0].begin() + 5, put[0].begin() + 7), CHex::bytes("80 10"));
    EXPECT_EQ(Bytes(put[0].begin() + 7, put[0].begin() + 23), newKey);
    EXPECT_EQ(put[0][23], 0x03);
    // The check value is the start of eight zero bytes encrypted under the new key, so the card
    // can detect a damaged key without the key being echoed.
    const Bytes check = CSorvan22Card::des(newKey, Bytes(8, 0x00), true, nullptr);
    EXPECT_EQ(Bytes(put[0].begin() + 24, put[0].end()), Bytes(check.begin(), check.begin() + 3));
    EXPECT_EQ(m_card->getAdminKey(), newKey);

    // The first cryptogram was made for an earlier challenge with the old key. A new round trip is
    // what proves that the card now works with the new key.
    cryptogram = answer(newKey);
    PinHolder next(cryptogram.data(), 8);
    EXPECT_EQ(m_module->authenticateChallenge(&next, 8, nullptr), 0u);

    // A key of another length leaves the file where it is.
    m_reader->sent.clear();
    unsigned char odd[12] = {};
    EXPECT_EQ(m_module->getPersoDesc()->changeAdministratorKey(odd, 12), kLengthRange);
    EXPECT_TRUE(m_reader->sent.empty());
}

TEST_F(Sorvan22SecurityOfficerTest, TokenInformationIsWrittenAfterTheOfficersLogin)
{
    CK_TOKEN_INFO info = {};
    // PKCS#11 labels are padded with blanks and have no terminating zero, so the whole field is
    // filled first and the name laid over its start.
    memset(info.label, ' ', sizeof(info.label));
    memcpy(info.label, "Renamed", 7);
    info.flags = 0x0000040D;
    const std::string wrong = "11111111";
    PinHolder wrongPin(wrong.c_str(), 8);
    EXPECT_EQ(m_module->getPersoDesc()->writeTokenInfo(&info, &wrongPin, 8), kWrongPin);
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("00 D6")).empty());

    PinHolder adminPin(kAdminPin.c_str(), 8);
    ASSERT_EQ(m_module->getPersoDesc()->writeTokenInfo(&info, &adminPin, 8), 0u);
    // The lock is held for as long as the file pointer is used, since the card's own code may
    // change the file tree.
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    const pcsctest::CCardFile* file = m_card->findFile("5011/1000");
    ASSERT_NE(file, nullptr);
    // The file holds the 32 label bytes followed by the flags with the high byte first, 36 bytes
    // with nothing after them.
    Bytes expected(info.label, info.label + 32);
    for (Bytes::value_type b : CHex::bytes("00 00 04 0D"))
        expected.push_back(b);
    EXPECT_EQ(file->content, expected);
}

TEST_F(Sorvan22SecurityOfficerTest, CleaningFirstProvesTheOfficerThenLeavesTheDefaultPin)
{
    const std::string wrong = "11111111";
    PinHolder wrongPin(wrong.c_str(), 8);
    EXPECT_EQ(m_module->cleanToken(&wrongPin, 8), kWrongPin);
    // Only the officer's VERIFY went: no blocking PIN was presented.
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 20")).size(),
              m_reader->sentWith(CHex::bytes("00 20 00 84")).size());
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("00 20 00 81")).empty());
    // The old PIN still working is the second proof that the failed cleaning left the user PIN
    // alone.
    EXPECT_EQ(login(L"user", "1234"), 0u);

    PinHolder adminPin(kAdminPin.c_str(), 8);
    EXPECT_EQ(m_module->cleanToken(&adminPin, 8), 0u);
    EXPECT_EQ(m_card->getPinValue(CSorvan22Card::USER_PIN), "8426");
    EXPECT_EQ(login(L"user", "8426"), 0u);
}

TEST_F(Sorvan22SecurityOfficerTest, CleaningEmptiesTheListsAndObjectFilesAndKeepsTheCardsOwnFiles)
{
    Sorvan22CardDescription description;
    description.addContainer("one", 0, 0, 0);
    description.addContainer("two", 0, 0, 0);
    const unsigned int open = description.addData("notes", "tests", {1, 2, 3}, false);
    const unsigned int hidden = description.addData("secret notes", "tests", {4, 5, 6, 7}, true);
    // Builds the card's path for a file, with both identifiers as four hexadecimal digits. A
    // result such as "5011/9001/3001" takes 15 characters with its terminator and fits the buffer.
    auto path = [](unsigned int df, unsigned int fid)
    {
        char text[16];
        snprintf(text, sizeof(text), "5011/%04X/%04X", df, fid);
        return std::string(text);
    };
    // Each data object occupies two files, the second one 100 hexadecimal above the first: public
    // objects under 9001, private ones under 9002.
    const std::vector<std::string> objectFiles = {path(0x9001, open), path(0x9001, open + 0x100),
                                                  path(0x9002, hidden), path(0x9002, hidden + 0x100)};
    make(std::make_unique<CSorvan22Card>(description));
    // Looks the file up afresh at every call. That matters after the cleaning, when a pointer
    // taken earlier could refer to a deleted file.
    auto file = [&](const std::string& path) -> const pcsctest::CCardFile*
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->findFile(path);
    };
    for (const std::string& object : objectFiles)
        ASSERT_NE(file(object), nullptr) << object;
    // Sizes and container map are copied before the cleaning, because the lists are expected to be
    // zeroed at their old length, not shortened, and the map to stay byte for byte.
    const std::size_t publicSize = file("5011/4000")->content.size();
    const std::size_t privateSize = file("5011/5000")->content.size();
    const Bytes cmap = file("5011/7000/0001")->content;

    ASSERT_EQ(login(L"user", "1234"), 0u);
    // Called on the profile directly, with no officer credential: the user's login is enough at
    // this level, whereas the module's own cleanToken() asked for the officer first.
    EXPECT_EQ(m_module->getPersoDesc()->cleanToken(nullptr, 0), 0u);
    EXPECT_TRUE(file("5011/3000")->records.empty());
    EXPECT_EQ(file("5011/4000")->content, Bytes(publicSize, 0x00));
    EXPECT_EQ(file("5011/5000")->content, Bytes(privateSize, 0x00));
    for (const std::string& object : objectFiles)
        EXPECT_EQ(file(object), nullptr) << object;
    for (const char* kept : {"5011/1000", "5011/2000", "5011/0009", "5011/9001", "5011/9002"})
        EXPECT_NE(file(kept), nullptr) << kept;
    EXPECT_EQ(file("5011/7000/0001")->content, cmap);
}

TEST_F(Sorvan22SecurityOfficerTest, AFirstPinValueNeedsTheOfficer)
{
    CK_TOKEN_INFO info = {};
    ASSERT_EQ(m_module->getTokenInfo(&info, 0), 0u);
    // The refusal below concerns a card whose user PIN already counts as initialized, so this
    // precondition is checked first.
    ASSERT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u);
    PinHolder pin("4321");
    m_reader->sent.clear();
    EXPECT_EQ(m_module->initializePin(L"user", &pin, 4), kSecurity);
    EXPECT_TRUE(m_reader->sent.empty());
    ASSERT_EQ(login(L"admin", kAdminPin), 0u);
    EXPECT_EQ(m_module->initializePin(L"user", &pin, 4), 0u);
    EXPECT_EQ(m_card->getPinValue(CSorvan22Card::USER_PIN), "4321");
}

} // namespace
