// The Sorvan 2.2 module on the virtual Sorvan 2.2 card, without pcscd: the
// builder's proprietary commands and the module's answers in one table,
// then token information, PINs, the administrator's challenge and the
// re-presentation of the cached PIN after a reset.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CHex.h"
#include "CSorvan22CardModule.h"
#include "CSv22CmdBuilder.h"
#include "CardModule/CPinObject.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Sorvan22TestReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"
#include "cards/sorvan22/CSorvan22Card.h"

using pcsctest::Bytes;
using pcsctest::CHex;
using sorvan22card::CSorvan22Card;
using sorvan22card::Sorvan22CardDescription;

namespace
{

// The module returns unsigned int, so the PC/SC codes are cast once here and the comparisons below
// stay free of sign mismatches.
const unsigned int kWrongPin = static_cast<unsigned int>(SCARD_W_WRONG_CHV);
const unsigned int kBlocked = static_cast<unsigned int>(SCARD_W_CHV_BLOCKED);
const unsigned int kInvalid = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);

std::string hexOf(const CBuffer& buffer)
{
    return CHex::toString(buffer.GetLPBYTE(), static_cast<std::size_t>(buffer.GetLength()));
}

std::string hexOf(const Bytes& bytes)
{
    return CHex::toString(bytes);
}

// The block as the card expects it: "1234" becomes 31 32 33 34 and 60 times FF. A PIN longer than
// the block would be cut by the resize.
Bytes padded(const std::string& pin, std::size_t size = 64)
{
    Bytes block(pin.begin(), pin.end());
    block.resize(size, 0xFF);
    return block;
}

// Each test starts with a module on a default card, and make() replaces both when a test needs
// another card or an unblocked one. login() and change() turn plain strings into the module's
// arguments, with an empty string standing for entry on the PIN pad. Results are checked on three
// levels: the module's return value, the commands logged in m_reader->sent, and the card's own
// state.
class Sorvan22ModuleTest : public ::testing::Test
{
protected:
    void SetUp() override { make(Sorvan22CardDescription()); }
    // The order matters after usePinPad(): the module first drops the functions of the loaded
    // library and is destroyed, and just then is the library closed. Otherwise it could hold
    // pointers into unmapped code.
    void TearDown() override
    {
        if (m_module)
            m_module->setSpecificReaderMethod(nullptr);
        m_module.reset();
        if (m_readerModule != nullptr)
            dlclose(m_readerModule);
        // The environment belongs to the whole process, so a script left here would reach the next
        // test.
        unsetenv("VELKA_READER_SCRIPT");
    }

    // PIN entry on the pad through the stand-in reader module, which types
    // the PINs of VELKA_READER_SCRIPT.
    void usePinPad()
    {
        // The handle is kept in a member, because the library has to stay loaded for as long as
        // the module may call into it.
        m_readerModule = dlopen(VELKA_READER_STD, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_readerModule, nullptr) << dlerror();
        m_pad = {
            reinterpret_cast<PFN_AUTHENTICATE_PIN>(dlsym(m_readerModule, "authenticatePIN")),
            reinterpret_cast<PFN_CHANGE_PIN>(dlsym(m_readerModule, "changePIN")),
            reinterpret_cast<PFN_UNBLOCK_PIN>(dlsym(m_readerModule, "unblockPIN")),
        };
        // The module gets the address of m_pad, which is why the table is a member and not a local
        // variable.
        m_module->setSpecificReaderMethod(&m_pad);
        m_reader->pinPad = 1;
    }

    // Builds a new card, so PINs and try counters start again from the description. The old module
    // and reader go first, as they use the old card.
    void make(const Sorvan22CardDescription& description)
    {
        m_module.reset();
        m_reader.reset();
        m_card = std::make_unique<CSorvan22Card>(description);
        m_reader = std::make_unique<CSorvan22TestReader>(*m_card);
        m_reader->AddRef();
        m_module = std::make_unique<CSorvan22CardModule>();
        m_module->setReader(m_reader.get());
        ASSERT_EQ(m_module->initialize(1), 0u);
        ASSERT_NE(m_module->getPersoDesc(), nullptr);
        // Drops the commands of the initialisation, so that tests which count commands start from
        // zero.
        m_reader->sent.clear();
    }

    // An empty pin is passed as a null holder with length 0, which asks the module to take the PIN
    // from the pad. tries may be left out.
    unsigned int login(const char* name, const std::string& pin, unsigned int* tries = nullptr)
    {
        // Widens character by character, which is enough for the ASCII role names used here.
        const std::wstring wide(name, name + strlen(name));
        PinHolder holder(pin.c_str(), static_cast<unsigned int>(pin.size()));
        return m_module->authenticatePin(wide.c_str(), pin.empty() ? nullptr : &holder,
                                         static_cast<unsigned int>(pin.size()), tries);
    }

    // An empty current or new PIN becomes a null holder, as in login(). The 2 near the end marks a
    // change from PIN to PIN; the change of the administrator's key passes 1.
    unsigned int change(const char* name, const std::string& current, const std::string& replacement,
                        unsigned int* tries = nullptr)
    {
        const std::wstring wide(name, name + strlen(name));
        PinHolder oldPin(current.c_str(), static_cast<unsigned int>(current.size()));
        PinHolder newPin(replacement.c_str(), static_cast<unsigned int>(replacement.size()));
        return m_module->changeAuthenticator(wide.c_str(), current.empty() ? nullptr : &oldPin,
                                             static_cast<unsigned int>(current.size()),
                                             replacement.empty() ? nullptr : &newPin,
                                             static_cast<unsigned int>(replacement.size()), 0, 2, tries);
    }

    // Reads the counter from the card itself and sends no command, so the number the module
    // reports can be checked against it.
    unsigned int triesLeft(std::uint8_t reference)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return static_cast<unsigned int>(m_card->getTriesLeft(reference));
    }

    // The cache is looked up by role name; nullptr means that no PIN is held for that role.
    bool cached(const char* name) { return m_module->getPinCache()->getPIN(CString(name)) != nullptr; }

    // The card's challenge as the module fetched it, answered with the key.
    Bytes answerChallenge(const Bytes& key)
    {
        PinHolder challenge;
        unsigned int length = 8;
        EXPECT_EQ(m_module->getChallenge(&challenge, &length), 0u);
        CharArray bytes;
        challenge.GetPin(bytes);
        // The challenge is binary and may contain zero bytes, so it is copied by its range and not
        // as a string.
        return CSorvan22Card::cryptogram(key, Bytes(bytes.begin(), bytes.end()));
    }

    // Destroyed in reverse order, the module goes before the reader and the reader before the
    // card.
    std::unique_ptr<CSorvan22Card> m_card;
    std::unique_ptr<CSorvan22TestReader> m_reader;
    std::unique_ptr<CSorvan22CardModule> m_module;
    void* m_readerModule = nullptr;
    _SPECIFICREADERMETHOD m_pad = {};
};

// The actual value is a function, so a row does its work when the loop reaches it and not while
// the table is being built. Rows may therefore use what an earlier row left behind.
struct Case
{
    const char* what;
    std::function<std::string()> actual;
    std::string expected;
};

// Each builder row is compared as one string made of the command bytes, the APDU case and the
// name, so a wrong length byte or case shows up at once. The later rows ask the module itself.
TEST_F(Sorvan22ModuleTest, CommandsAndModuleAnswersInOneTable)
{
    CSv22CmdBuilder builder;
    // The class byte is a state of the shared builder. It is set right before each build, so that
    // a row cannot inherit the class of the row before.
    auto command = [&](unsigned char cla, std::function<CAPDUCommand()> build)
    {
        return [&builder, cla, build]
        {
            builder.SetDefaultClassId(cla);
            CAPDUCommand built = build();
            return hexOf(built) + " case " + std::to_string(built.GetCase()) + " " + built.GetCmdName();
        };
    };
    // One less than the module has to report, which provokes the answer for a list that is too
    // short.
    unsigned int count = 48;
    // Has room for the full 49 entries, as the second call fills it completely.
    unsigned long mechanisms[49] = {};
    CK_MECHANISM_INFO info = {};
    // Start values that differ from the expected 5 and 7, so an answer that was not written would
    // be noticed.
    unsigned char major = 9;
    unsigned char minor = 9;
    const Case cases[] = {
        {"RESIZE BINARY through the base",
         command(0x00, [&] { return static_cast<CISOCmdBuilder&>(builder).ResizeBinary(0x1234); }),
         "00 D4 12 34 00 case 1 RESIZE BINARY"},
        {"DELETE RECORD 5", command(0x80, [&] { return builder.DeleteRecord(5); }),
         "80 32 05 04 00 case 1 DELETE RECORD"},
        {"the base's DELETE RECORD stays", command(0x00, [&] { return builder.DeleteRecord(5, 4); }),
         "00 32 05 04 00 case 2 DELETE RECORD"},
        {"UPDATE COMPONENT: Le, no data", command(0x80, [&] { return builder.UpdateComponent(1, 2, 0x10); }),
         "80 D8 01 02 10 case 2 UPDATE COMPONENT"},
        {"READ COMPONENT ignores its text",
         command(0x00, [&] { return builder.ReadComponent(1, 2, CString("AB"), 0x80); }),
         "00 B4 01 02 80 case 2 READ COMPONENT"},
        {"the base's READ COMPONENT stays", command(0x00, [&] { return builder.ReadComponent(1, 2, 0x80); }),
         "00 B4 01 02 80 case 2 READ COMPONENT"},
        {"MSE from empty text",
         command(0x00, [&] { return builder.ManageSecurityEnvironment(0x41, 0xB6, CString("")); }),
         "00 22 41 B6 00 case 3 MANAGE SECURITY ENVIRONMENT"},
        {"PSO with data",
         command(0x10, [&] { return builder.PerformSecurityOperation(0x9E, 0x9A, CString("0102")); }),
         "10 2A 9E 9A 02 01 02 case 3 PERFORM SECURITY OPERATION"},
        {"INVALIDATE PIN", command(0x00, [&] { return builder.InvalidatePin(0x81); }),
         "00 2E 00 81 00 case 1 INVALIDATE PIN"},
        {"GET FILE LIST", command(0x80, [&] { return builder.GetFileList(0x40); }),
         "80 34 00 00 40 case 2 GET FILE LIST"},
        {"CHANGE REFERENCE DATA from text",
         command(0x00, [&] { return builder.ChangeReferenceData(0, 1, CString("3132")); }),
         "00 24 00 01 02 31 32 case 3 CHANGE REFERENCE DATA"},
        {"CHANGE REFERENCE DATA from bytes",
         command(0x04,
                 [&]
                 {
                     unsigned char block[] = {0x31, 0x32, 0xFF};
                     return builder.ChangeReferenceData(0, 4, block, 3);
                 }),
         "04 24 00 04 03 31 32 FF case 3 CHANGE REFERENCE DATA"},
        {"a list of 48 is too short",
         [&]
         {
             // The call fails, but count now holds the needed 49, so a caller can allocate the
             // list and ask again.
             const unsigned int result = m_module->_getSupportedMechanisms(mechanisms, &count);
             return std::to_string(result) + " " + std::to_string(count);
         },
         "14 49"},
        {"49 types, first and last",
         [&]
         {
             count = 49;
             const unsigned int result = m_module->_getSupportedMechanisms(mechanisms, &count);
             return std::to_string(result) + " " + std::to_string(mechanisms[0]) + " " +
                    std::to_string(mechanisms[48]);
         },
         "0 " + std::to_string(CKM_RSA_PKCS_KEY_PAIR_GEN) + " " + std::to_string(CKM_SHA512)},
        {"SHA384-RSA info",
         [&]
         {
             // The flags 0x2800 are CKF_SIGN (0x800) and CKF_VERIFY (0x2000) together.
             const unsigned int result = m_module->_getMechanismInfo(CKM_SHA384_RSA_PKCS, &info);
             return std::to_string(result) + " " + std::to_string(info.ulMinKeySize) + " " +
                    std::to_string(info.ulMaxKeySize) + " " + std::to_string(info.flags);
         },
         "0 512 2048 " + std::to_string(0x2800)},
        {"an absent type",
         [&] { return std::to_string(m_module->_getMechanismInfo(CKM_EC_KEY_PAIR_GEN, &info)); },
         std::to_string(CKR_MECHANISM_INVALID)},
        {"GET DATA DF65 bytes 52 07",
         [&]
         {
             // The last command in the log has to be the GET DATA, so the version was read from
             // the card by this very call.
             const unsigned int result = m_module->_getVersion(major, minor);
             return std::to_string(result) + " " + std::to_string(major) + "." + std::to_string(minor) + " " +
                    hexOf(m_reader->sent.back());
         },
         "0 5.7 80 CA DF 65 05"},
        {"key sizes",
         [&]
         {
             // The version is preset to 7 and must come back as 7: the call fills in the sizes and
             // leaves the caller's version alone.
             QEL_CARD_KEY_SIZES sizes = {7, 0, 0, 0, 0};
             m_module->queryKeySizes(0, &sizes);
             return std::to_string(sizes.dwVersion) + " " + std::to_string(sizes.dwMinimumBitlen) + " " +
                    std::to_string(sizes.dwDefaultBitlen) + " " + std::to_string(sizes.dwMaximumBitlen) +
                    " " + std::to_string(sizes.dwIncrementalBitlen);
         },
         "7 512 1024 2048 64"},
    };
    // The rows run in table order, which the mechanism rows need because they share count and
    // mechanisms.
    for (const Case& one : cases)
        EXPECT_EQ(one.actual(), one.expected) << one.what;
}

TEST_F(Sorvan22ModuleTest, IdentityAndProfile)
{
    EXPECT_STREQ(m_module->getDLLModuleName(), "QelSorvan22Mod");
    EXPECT_STREQ(m_module->getCardName(), "Sorvan 2.2");
    EXPECT_EQ(std::string(m_module->getAid()), "A000000077010303");
    EXPECT_EQ(m_module->getMaxKeyContainers(), 10u);
    EXPECT_NE(m_module->getObjectFactory(), nullptr);

    // The catalogue of minidriver files, made once however often the
    // module is initialised.
    ASSERT_EQ(m_module->initialize(1), 0u);
    // SetUp() has initialised the module once already. A second filling of the catalogue would
    // show as more than five root files.
    CLogicalCardView* catalogue = m_module->getDefaultFileStructure();
    CLogicalCardView* view = m_module->getLogicalCardView();
    ASSERT_NE(catalogue, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(catalogue->countRootFile(), 5);
    // The card's own view holds fewer root files than the catalogue, which lists five.
    EXPECT_EQ(view->countRootFile(), 2);
    for (const char* name : {"cardid", "cardapps", "cardcf", "eflist", "dflist"})
        EXPECT_NE(catalogue->getRootFile(CString(name)), nullptr) << name;
    EXPECT_NE(catalogue->getFile(CString("MSCP"), CString("cmapfile")), nullptr);
    EXPECT_NE(view->getRootFile(CString("dflist")), nullptr);
    // A card without the product DF leaves the module without a profile.
    Sorvan22CardDescription description;
    description.hasProductDf = false;
    // Locals are destroyed in reverse order, so the module goes before its reader and the reader
    // before the card.
    CSorvan22Card plain(description);
    CSorvan22TestReader reader(plain);
    // The reader is a local object, so its count must not fall to zero while the module releases
    // it.
    reader.AddRef();
    CSorvan22CardModule bare;
    bare.setReader(&reader);
    // Called directly, without initialize(), to see the profile step's own error code.
    EXPECT_EQ(bare.instanciatePersoDesc(), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    EXPECT_EQ(bare.getPersoDesc(), nullptr);
    // The application is selected by the full identifier that getAid() reports, and a failure is
    // not tried again.
    EXPECT_EQ(reader.sentWith(CHex::bytes("00 A4 04 00 08 A0 00 00 00 77 01 03 03 00")).size(), 1u);
}

TEST_F(Sorvan22ModuleTest, TokenInformationFirstAndLaterCalls)
{
    CK_TOKEN_INFO info = {};
    ASSERT_EQ(m_module->getTokenInfo(&info, 0), 0u);
    // The label has a fixed width of 32 with blanks and no terminator, so the length is given
    // explicitly.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32), "Sorvan Test Token               ");
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(0x40D));
    EXPECT_EQ(info.firmwareVersion.major, 5);
    EXPECT_EQ(info.firmwareVersion.minor, 7);

    // The PIN-state bits follow the card at every later call.
    const struct
    {
        const char* pin;
        int wrongTries;
        CK_FLAGS state;
    } states[] = {{"1111", 1, CKF_USER_PIN_COUNT_LOW},
                  {"1111", 1, CKF_USER_PIN_FINAL_TRY},
                  {"1111", 1, CKF_USER_PIN_LOCKED}};
    const CK_FLAGS all = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
    for (const auto& state : states)
    {
        EXPECT_NE(login("user", state.pin), 0u);
        ASSERT_EQ(m_module->getTokenInfo(&info, 0), 0u);
        // Exactly one of the three bits may be set. A bit left over from the state before would
        // make this fail.
        EXPECT_EQ(info.flags & all, state.state);
        // Leaves out the user and administrator PIN-state bits. The rest has to remain 0x40D, as
        // on the first call.
        EXPECT_EQ(info.flags & ~static_cast<CK_FLAGS>(all | CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY |
                                                      CKF_SO_PIN_LOCKED),
                  static_cast<CK_FLAGS>(0x40D));
    }
}

TEST_F(Sorvan22ModuleTest, AMissingTokenInformationFileShowsTheFallbackAndIsReadAgain)
{
    Sorvan22CardDescription description;
    description.hasTokenInfo = false;
    make(description);
    CK_TOKEN_INFO info = {};
    ASSERT_EQ(m_module->getTokenInfo(&info, 0), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32), "Sorvan Smart Card               ");
    // The fallback flags 5 are CKF_RNG (1) and CKF_LOGIN_REQUIRED (4).
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(5));
    // The fallback does not count as information read from the card, so the next call must look
    // for file 1000 again.
    EXPECT_EQ(m_module->isTokenInformationRead(), 0);
    m_reader->sent.clear();
    ASSERT_EQ(m_module->getTokenInfo(&info, 0), 0u);
    EXPECT_FALSE(m_reader->sentWith(CHex::bytes("00 A4 02 00 02 10 00")).empty());
}

TEST_F(Sorvan22ModuleTest, VerifySendsThePaddedBlockAndReportsTries)
{
    ASSERT_EQ(login("user", "1234"), 0u);
    // 81 is the reference of the user PIN and 0x40 the length of the block, 64 bytes, whatever the
    // length of the PIN.
    ASSERT_EQ(m_reader->sentWith(CHex::bytes("00 20 00 81 40")).size(), 1u);
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 20 00 81 40")).back(),
              []
              {
                  Bytes expected = CHex::bytes("00 20 00 81 40");
                  const Bytes block = padded("1234");
                  expected.insert(expected.end(), block.begin(), block.end());
                  return expected;
              }());
    EXPECT_TRUE(cached("user"));
    EXPECT_EQ(m_module->isAuthenticate(), 1);

    // Refused before anything is sent.
    m_reader->sent.clear();
    // Two limits with different codes: 65 characters do not fit the 64-byte block, while three
    // characters are fewer than a PIN may have.
    EXPECT_EQ(login("user", std::string(65, '1')), kInvalid);
    EXPECT_EQ(login("user", "123"), static_cast<unsigned int>(CKR_PIN_LEN_RANGE));
    EXPECT_TRUE(m_reader->sent.empty());

    // 77 is no possible count, so it shows whether the module has written the number at all.
    unsigned int tries = 77;
    EXPECT_EQ(login("user", "9999", &tries), kWrongPin);
    EXPECT_EQ(tries, 2u);
    // A wrong PIN also removes the good one cached before, so it cannot be presented again later.
    EXPECT_FALSE(cached("user"));
    EXPECT_EQ(triesLeft(CSorvan22Card::USER_PIN), 2u);
    EXPECT_EQ(login("user", "9999", &tries), kWrongPin);
    EXPECT_EQ(tries, 1u);
    // The third wrong try already reports the PIN as blocked and not as wrong, with no tries left.
    EXPECT_EQ(login("user", "9999", &tries), kBlocked);
    EXPECT_EQ(tries, 0u);

    // The administrator's PIN marks the module authenticated as well.
    Sorvan22CardDescription description;
    // The user PIN of the old card is blocked by now, so the administrator's part starts on a new
    // one.
    make(description);
    EXPECT_EQ(login("admin", "87654321"), 0u);
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 20 00 84 40")).size(), 1u);
    EXPECT_EQ(m_module->isAuthenticate(), 1);
}

TEST_F(Sorvan22ModuleTest, PinPadEntryGoesThroughTheReaderModuleUnlessBlocked)
{
    usePinPad();

    setenv("VELKA_READER_SCRIPT", "type:1234", 1);
    unsigned int tries = 77;
    EXPECT_EQ(login("user", "", &tries), 0u);
    // After a successful entry the count is set to all ones and not left at 77.
    EXPECT_EQ(tries, 0xFFFFFFFFu);
    EXPECT_TRUE(cached("user"));

    // A change typed on the pad: the current PIN at 0, the new one at 64.
    setenv("VELKA_READER_SCRIPT", "type:1234,5678", 1);
    // With both PINs empty the pad supplies them. The script separates them with a comma, the
    // current one first.
    EXPECT_EQ(change("user", "", ""), 0u);
    EXPECT_EQ(m_card->getPinValue(CSorvan22Card::USER_PIN), "5678");
    // The cached PIN is no longer valid after the change and has to be gone.
    EXPECT_FALSE(cached("user"));

    // Three wrong entries use up the tries. The correct PIN scripted next must then be refused
    // without reaching the card.
    setenv("VELKA_READER_SCRIPT", "type:0000", 1);
    for (int i = 0; i < 3; ++i)
        login("user", "");
    EXPECT_EQ(triesLeft(CSorvan22Card::USER_PIN), 0u);
    m_reader->sent.clear();
    setenv("VELKA_READER_SCRIPT", "type:5678", 1);
    EXPECT_EQ(login("user", "", &tries), kBlocked);
    // Only the state was asked: the blocked PIN was not offered to the pad.
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 20 00 81 40")).size(), 0u);
    // The prefix without a length byte matches any VERIFY for the user PIN. As none with a 64-byte
    // block was found, the one counted here is the query for the state.
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 20 00 81")).size(), 1u);
}

TEST_F(Sorvan22ModuleTest, APinPadUnblockPutsTheTypedPinAfterTheSixteenByteResetCode)
{
    // The PIN is blocked with ordinary logins before the pad is set up; after usePinPad() the
    // module would have the pad functions.
    for (int i = 0; i < 3; ++i)
        login("user", "0000");
    ASSERT_EQ(triesLeft(CSorvan22Card::USER_PIN), 0u);
    usePinPad();
    m_reader->sent.clear();
    setenv("VELKA_READER_SCRIPT", "type:4321", 1);
    PinHolder admin("87654321");
    // The administrator's PIN is given, while the new user PIN is null with length 0 and so comes
    // from the pad.
    EXPECT_EQ(m_module->getPersoDesc()->unlockPin(&admin, 8, nullptr, 0, 0), 0u);

    const std::vector<Bytes> reset = m_reader->sentWith(CHex::bytes("00 2C 00 01 50"));
    ASSERT_EQ(reset.size(), 1u);
    // The default card's reset code, 16 bytes of 5A. The typed digits follow from offset 16, and
    // FF fills the block up to 80 bytes.
    Bytes expected(16, 0x5A);
    for (char digit : std::string("4321"))
        expected.push_back(static_cast<std::uint8_t>(digit));
    expected.resize(80, 0xFF);
    EXPECT_EQ(hexOf(Bytes(reset[0].begin() + 5, reset[0].end())), hexOf(expected));
    EXPECT_EQ(m_card->getPinValue(CSorvan22Card::USER_PIN), "4321");
    // The reset gives back the full number of tries as well as the new PIN.
    EXPECT_EQ(triesLeft(CSorvan22Card::USER_PIN), 3u);
}

TEST_F(Sorvan22ModuleTest, PinChangeUsesItsReferencesAndSpendsOneTryWhenWrong)
{
    unsigned int tries = 77;
    EXPECT_EQ(change("user", "1234", "4321", &tries), 0u);
    // 0x80 is 128 data bytes, one 64-byte block for the current PIN and one for the new. The
    // user's reference here is 01, where VERIFY uses 81.
    ASSERT_EQ(m_reader->sentWith(CHex::bytes("00 24 00 01 80")).size(), 1u);
    EXPECT_EQ(m_card->getPinValue(CSorvan22Card::USER_PIN), "4321");
    EXPECT_EQ(login("user", "1234"), kWrongPin);
    // The login before cost a try. This correct one restores the counter, which is why the wrong
    // change further down leaves 2.
    EXPECT_EQ(login("user", "4321"), 0u);

    EXPECT_EQ(change("admin", "87654321", "11112222"), 0u);
    // The administrator's reference is 04 for a change and 84 for VERIFY.
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 24 00 04 80")).size(), 1u);

    // A wrong current PIN is the card's verdict: not sent a second time.
    m_reader->sent.clear();
    EXPECT_EQ(change("user", "0000", "5555", &tries), kWrongPin);
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(triesLeft(CSorvan22Card::USER_PIN), 2u);
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 24")).size(), 1u);

    // 64 two-byte characters are 128 bytes: too long for the block.
    std::string wide;
    // The two bytes are one accented letter in UTF-8. Counting characters would give an acceptable
    // 64, so the check has to count bytes.
    for (int i = 0; i < 64; ++i)
        wide += "\xC3\xA9";
    EXPECT_EQ(change("user", "4321", wide), static_cast<unsigned int>(CKR_PIN_LEN_RANGE));
    PinHolder pin("1234");
    // The sixth argument is 0 in the other calls. Any use of the value 1 seen here is turned down
    // as an invalid parameter.
    EXPECT_EQ(m_module->changeAuthenticator(L"user", &pin, 4, &pin, 4, 1, 2, nullptr), kInvalid);
}

TEST_F(Sorvan22ModuleTest, TheAdministratorAnswersTheCardsChallenge)
{
    const Sorvan22CardDescription description;
    // The answer is made with the card's own key, so this first attempt has to succeed.
    Bytes answer = answerChallenge(description.adminKey);
    ASSERT_EQ(answer.size(), 8u);
    PinHolder cryptogram(answer.data(), 8);
    EXPECT_EQ(m_module->authenticateChallenge(&cryptogram, 8, nullptr), 0u);
    EXPECT_TRUE(m_card->isAdminAuthenticated());
    EXPECT_EQ(m_module->isAuthenticate(), 1);
    // EXTERNAL AUTHENTICATE carries the eight bytes of the cryptogram.
    ASSERT_EQ(m_reader->sentWith(CHex::bytes("04 82 01 89 08")).size(), 1u);

    // A challenge serves once; a wrong answer is a wrong PIN.
    EXPECT_EQ(m_module->authenticateChallenge(&cryptogram, 8, nullptr), kWrongPin);
    // A new challenge answered with another key: the length is right and the value wrong, so the
    // refusal comes from the card's comparison.
    answer = answerChallenge(Bytes(16, 0x11));
    PinHolder wrong(answer.data(), 8);
    EXPECT_EQ(m_module->authenticateChallenge(&wrong, 8, nullptr), kWrongPin);
}

TEST_F(Sorvan22ModuleTest, KeyChangeChecksByteLengthsAndLeavesTheKeyAloneWhenRefused)
{
    const Sorvan22CardDescription description;
    // Starts with a zero byte, and the bytes not listed are zero as well. The lengths must come
    // from the arguments, as a string length would be 0.
    unsigned char binary[16] = {0x00, 0xFF, 0x80, 0xC3};
    PinHolder newKey(binary, 16);
    // Seven bytes instead of the eight of a cryptogram, and further down a key of 12 bytes instead
    // of 16. Each is wrong alone, so both checks are proved separately.
    PinHolder shortAnswer(binary, 7);
    EXPECT_EQ(m_module->changeAuthenticator(L"admin", &shortAnswer, 7, &newKey, 16, 0, 1, nullptr),
              static_cast<unsigned int>(CKR_PIN_LEN_RANGE));
    PinHolder oddKey(binary, 12);
    PinHolder answer8(binary, 8);
    EXPECT_EQ(m_module->changeAuthenticator(L"admin", &answer8, 8, &oddKey, 12, 0, 1, nullptr),
              static_cast<unsigned int>(CKR_PIN_LEN_RANGE));
    // Neither attempt reached the card, so a length mistake costs no authentication.
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("04 82")).empty());

    // Binary bytes are a valid key; a wrong cryptogram (6985) stops the change.
    answerChallenge(description.adminKey);
    EXPECT_EQ(m_module->changeAuthenticator(L"admin", &answer8, 8, &newKey, 16, 0, 1, nullptr), kWrongPin);
    EXPECT_EQ(m_card->getAdminKey(), description.adminKey);
    // The key is written after a successful authentication, so a refused one must not be followed
    // by the write command.
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("80 D8")).empty());
    // Lengths that were accepted with mode 1 are answered with the length error when the mode is
    // 3.
    EXPECT_EQ(m_module->changeAuthenticator(L"admin", &answer8, 8, &newKey, 16, 0, 3, nullptr),
              static_cast<unsigned int>(CKR_PIN_LEN_RANGE));
}

TEST_F(Sorvan22ModuleTest, ACachedPinIsPresentedAgainAfterAReset)
{
    // Nothing cached: the silent form refuses.
    m_module->setAuthenticated(1);
    // The module believes it is authenticated but holds no PIN. Being silent it cannot ask for
    // one, so it has to report that.
    EXPECT_EQ(m_module->_reAuthenticate(true, 0), static_cast<unsigned int>(NTE_SILENT_CONTEXT));
    m_module->setAuthenticated(0);
    // Without an earlier authentication there is nothing to renew, and the same call succeeds.
    EXPECT_EQ(m_module->_reAuthenticate(true, 0), 0u);

    ASSERT_EQ(login("user", "1234"), 0u);
    CK_TOKEN_INFO info = {};
    ASSERT_EQ(m_module->getTokenInfo(&info, 0), 0u);
    // Already in the default DF: only that selection is sent.
    m_reader->sent.clear();
    EXPECT_EQ(m_module->_restoreContext(), 0u);
    EXPECT_EQ(m_reader->sent.size(), 1u);

    m_reader->resetCard();
    m_reader->sent.clear();
    ASSERT_EQ(m_module->getTokenInfo(&info, 0), 0u);
    // The call notices the reset and presents the cached PIN once; the caller does nothing for it.
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 20 00 81 40")).size(), 1u);
    m_reader->sent.clear();
    ASSERT_EQ(m_module->getTokenInfo(&info, 0), 0u);
    // The second call after the reset finds the state restored and must not send the PIN again.
    EXPECT_TRUE(m_reader->sentWith(CHex::bytes("00 20 00 81 40")).empty());

    // After the reset the card is back at its MF: the application, the
    // default DF and the cached PIN again.
    m_reader->sent.clear();
    EXPECT_EQ(m_module->_restoreContext(), 0u);
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 A4 04 00")).size(), 1u);
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("00 20 00 81 40")).size(), 1u);
}

// Covers the checks the module makes before the profile is asked to unblock.
TEST_F(Sorvan22ModuleTest, UnblockingFrontEnd)
{
    PinHolder shortPuk("12");
    PinHolder newPin("1234");
    EXPECT_EQ(m_module->unblockPin(L"user", &shortPuk, 2, &newPin, 4, 0, 0),
              static_cast<unsigned int>(CKR_PIN_LEN_RANGE));
    // The early return must leave the reader's nesting depth at zero, or later calls would work
    // inside a level that was not closed.
    EXPECT_EQ(m_reader->depth(), 0);
    // The administrator's PIN cannot be unblocked this way and is refused as a parameter, while an
    // unknown role name is answered with 0.
    EXPECT_EQ(m_module->unblockPin(L"admin", nullptr, 0, &newPin, 4, 0, 0), kInvalid);
    EXPECT_EQ(m_module->unblockPin(L"other", nullptr, 0, &newPin, 4, 0, 0), 0u);
}

} // namespace
