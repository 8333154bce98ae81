// The PIV module's PINs: coding, logins with a PIN, through the dialog
// server and through a PIN-pad reader module, PIN change, unblock after an
// administrator login, retry counters and access conditions. A scripted
// reader plays the card and a scripted dialog server the person.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CTestFolder.h"
#include "CardModule/CPinEntryCalls.h"
#include "Cryptoki/CryptokiTypes.h"
#include "PIVCardModule.h"
#include "TestHex.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CGuiChannel.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"
#include "gui/CScriptedGuiServer.h"
#include "objects/CScriptedPivReader.h"

namespace
{

using velkatest::Bytes;
using velkatest::fromHex;

// The reader the PIN tests name in their settings.
struct CPinReader : CScriptedPivReader
{
    // The name decides how the link is treated: tests of contactless behaviour replace it with one
    // that contains "contactless".
    CPinReader() { name = "Velka Reader"; }
};

// The start of a VERIFY command, used as a prefix both for scripting answers and for finding sent
// commands. Tests that need a different answer for one reference or PIN register this short prefix
// first and the longer one after it.
const char* const VERIFY = "00 20 00";

// Replaces the process-wide VelkaSettings with a file holding the given configuration. Repeated
// calls reuse the same folder, where mkdir then fails harmlessly and the file is overwritten. Call
// it before building the module that is to see the settings.
void loadSettings(const std::string& configuration)
{
    const std::string folder = velkatest::processFolder("piv-pin-settings");
    mkdir(folder.c_str(), 0700);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before load reads it.
    std::ofstream(folder + CVelkaSettings::kFileName)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration>" << configuration
        << "</Configuration></Middleware>\n";
    VelkaSettings.load(folder.c_str());
}

std::string b64(const std::string& bytes)
{
    // toBase64 hands over a malloc'd string; it is copied and then freed here.
    char* text = CUtils::toBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<unsigned int>(bytes.size()));
    std::string out(text);
    free(text);
    return out;
}

// The pieces of a request line after the command word, decoded.
std::vector<std::string> decodedParameters(const std::string& line)
{
    std::vector<std::string> pieces;
    size_t at = line.find(' ');
    // Each turn starts at the space before a piece. The second test ends the loop at a space that
    // closes the line, where no piece follows.
    while (at != std::string::npos && at + 1 < line.size())
    {
        const size_t end = line.find(' ', at + 1);
        const std::string piece =
            line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        // A request may end in a space and a newline; that last piece is no parameter and would
        // add a false entry to the count.
        if (piece != "\n")
        {
            CharArray bytes = CUtils::fromBase64(piece.c_str());
            pieces.emplace_back(bytes.begin(), bytes.end());
        }
        at = end;
    }
    return pieces;
}

// The PIN-pad reader module's entries, scripted: what they were given and
// what they type.
struct PinPadScript
{
    std::string typed;
    // When not 0, the scripted entry returns this value and sends nothing to the card.
    unsigned int result = 0;
    Bytes command;
    _PIN_DESCRIPTION description;
    int calls = 0;
};
// The entries are plain function pointers with no room for a test object, so their script and
// their record live in this global. SetUp resets it before each test.
PinPadScript pinPad;

// Plays a person typing at the PIN pad. It records the command as the module prepared it, sends a
// copy with the PIN filled in, and hands the PIN back through pin and length, which is how the
// module gets a PIN to cache.
unsigned int scriptedAuthenticate(void* description, unsigned char* pin, unsigned int* length,
                                  IReader* reader, CAPDUCommand* command, CAPDUResponse* status)
{
    ++pinPad.calls;
    memcpy(&pinPad.description, description, sizeof(_PIN_DESCRIPTION));
    pinPad.command.assign(command->GetLPBYTE(), command->GetLPBYTE() + command->GetLength());
    if (pinPad.result != 0)
        return pinPad.result;
    // Types the PIN into the prepared block and sends it.
    CAPDUCommand typedCommand(*command);
    // Offset 5 skips CLA, INS, P1, P2 and Lc. Typing 123456 over eight FF bytes leaves 31 32 33 34
    // 35 36 FF FF, so typed must not be longer than the prepared block.
    memcpy(typedCommand.GetLPBYTE() + 5, pinPad.typed.data(), pinPad.typed.size());
    memcpy(pin, pinPad.typed.data(), pinPad.typed.size());
    *length = static_cast<unsigned int>(pinPad.typed.size());
    return reader->transmitAPDU(typedCommand, *status, true, true);
}

// Types nothing: the prepared command goes to the card unchanged. The description kept is the
// second one, as the first argument is ignored.
unsigned int scriptedChange(void*, void* description, unsigned char*, unsigned int*, IReader* reader,
                            CAPDUCommand* command, CAPDUResponse* status)
{
    ++pinPad.calls;
    memcpy(&pinPad.description, description, sizeof(_PIN_DESCRIPTION));
    pinPad.command.assign(command->GetLPBYTE(), command->GetLPBYTE() + command->GetLength());
    return pinPad.result != 0 ? pinPad.result : reader->transmitAPDU(*command, *status, true, true);
}

// Here the command comes before the reader, and the card's answer belongs in the last argument;
// the response before it is left untouched.
unsigned int scriptedUnblock(void* description, void*, CAPDUCommand* command, IReader* reader, CAPDUResponse*,
                             CAPDUResponse* status)
{
    ++pinPad.calls;
    memcpy(&pinPad.description, description, sizeof(_PIN_DESCRIPTION));
    pinPad.command.assign(command->GetLPBYTE(), command->GetLPBYTE() + command->GetLength());
    return pinPad.result != 0 ? pinPad.result : reader->transmitAPDU(*command, *status, true, true);
}

// Builds a 17-byte ATR: 15 fixed bytes, the profile byte at index 15 and a closing 00. Callers
// pass the length 17 to CBuffer as a literal, so a change in size here must be repeated there.
Bytes atrWithProfileByte(unsigned char value)
{
    Bytes atr = fromHex("3B 8C 80 01 56 45 4C 4B 41 2D 50 49 56 00 00");
    atr.push_back(value);
    atr.push_back(0x00);
    return atr;
}

// Holds one module wired to a scripted reader and a private runtime folder for the dialog socket.
// A test first calls bind, which sets up the card, and then scripts further answers. The module
// keeps its login state and PIN cache across repeated binds, so tests that loop over rows clear
// these themselves.
class PIVPinTest : public ::testing::Test
{
protected:
    PIVPinTest()
    {
        char pattern[] = "/tmp/velka-piv-pin-XXXXXX";
        // mkdtemp fills in the pattern in place, so made points into the local array and m_dir has
        // to take a copy.
        const char* made = mkdtemp(pattern);
        m_dir = made != nullptr ? made : "/tmp";
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    }
    ~PIVPinTest() override
    {
        // Detaches the module from the scripted reader before the members are destroyed.
        module.setReader(nullptr);
        unsetenv("XDG_RUNTIME_DIR");
        // rmdir removes only an empty folder, so this works once the dialog server has taken its
        // socket away.
        rmdir(m_dir.c_str());
    }
    void SetUp() override
    {
        // These answers have to stand before bind, which attaches the reader and lets the module
        // examine the card.
        reader.answer("00 A4 04 00", "90 00");
        reader.answer("00 CB 3F FF 04 5C 02 3F F0", "53 02 02 35 90 00");
        pinPad = PinPadScript();
        methods = {scriptedAuthenticate, scriptedChange, scriptedUnblock};
    }

    // The card as the module sees it: the ATR's profile byte (08 NPIVP, 01
    // a plain card), the discovery object's PIN usage policy (none: no
    // discovery object) and the application and global PIN policies.
    void bind(unsigned char profileByte, const std::string& usagePolicy = "", PinPolicy applicationPin = 0x16,
              PinPolicy globalPin = 0x16)
    {
        // The lengths in the object are fixed: 0x12 is 18 bytes, made of 13 for the application
        // identifier with its header and 5 for the policy with its header. usagePolicy must
        // therefore be exactly two bytes.
        if (!usagePolicy.empty())
            reader.answer("00 CB 3F FF 03 5C 01 7E",
                          "7E 12 4F 0B A0 00 00 03 08 00 00 10 00 01 00 5F 2F 02 " + usagePolicy + " 90 00");
        module.setAtr(CBuffer(atrWithProfileByte(profileByte).data(), 17));
        module.setReader(&reader);
        module.instanciatePersoDesc();
        // Set after instanciatePersoDesc, so that the policies given to bind are the ones in force
        // during the test.
        ChvManagementInfo chv = {};
        chv.policies[ChvManagementInfo::kApplicationPin] = applicationPin;
        chv.policies[ChvManagementInfo::kGlobalPin] = globalPin;
        chv.policies[ChvManagementInfo::kApplicationPuk] = 0x18;
        chv.policies[ChvManagementInfo::kGlobalPuk] = 0x18;
        module.setChvInfo(chv);
        module.setSpecificReaderMethod(&methods);
        // Drops the commands sent while binding, so a test counts just those it caused itself.
        reader.sent.clear();
    }
    std::string socketPath() const { return m_dir + "/" + CGuiChannel::kSocketName; }
    // An empty pin is passed as a null holder, which makes the module get the PIN itself from the
    // dialog or the PIN pad. The name is widened character by character, which is enough for the
    // ASCII names used here.
    unsigned int login(const char* name, const std::string& pin, unsigned int* tries = nullptr)
    {
        PinHolder holder(pin.c_str(), static_cast<unsigned int>(pin.size()));
        std::wstring wide(name, name + strlen(name));
        return module.authenticatePin(wide.c_str(), pin.empty() ? nullptr : &holder,
                                      static_cast<unsigned int>(pin.size()), tries);
    }
    // Tells whether a PIN is cached under the name, not which PIN it is.
    bool cached(const char* name) { return module.getPinCache()->findObject(CString(name)) != nullptr; }

    // The module reads its settings when it is built: no secure messaging,
    // so the scripted reader sees the plain commands.
    struct Settings
    {
        Settings() { loadSettings("<PIV DisableSM=\"1\"/>"); }
    } settings;
    CPinReader reader;
    // Must stay below settings: members are built in order of declaration, and the module has to
    // find the settings already loaded.
    PIVCardModule module;
    // bind gives the module the address of this table, and SetUp fills it before any test runs.
    _SPECIFICREADERMETHOD methods;
    std::string m_dir;
};

const unsigned char PLAIN_CARD = 0x01;
const unsigned char NPIVP_CARD = 0x08;

} // namespace

// Checks how policies turn a PIN into the 8-byte block. 0x16 and 0x06 give one ASCII byte for each
// character. 0x24 packs two digits into a byte, so 12345 becomes 12 34 5F with the odd half filled
// by F. 0x34 yields padding alone and still reports success.
TEST_F(PIVPinTest, PinCoding)
{
    bind(PLAIN_CARD);
    struct
    {
        std::string pin;
        PinPolicy policy;
        const char* block;
    } rows[] = {
        {"123456", 0x16, "31 32 33 34 35 36 FF FF"},
        {"123456", 0x06, "31 32 33 34 35 36 FF FF"},
        {"1234", 0x24, "12 34 FF FF FF FF FF FF"},
        {"12345", 0x24, "12 34 5F FF FF FF FF FF"},
        {"1234", 0x34, "FF FF FF FF FF FF FF FF"},
        {"123456789", 0x16, "31 32 33 34 35 36 37 38"}, // never past the block
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.pin);
        CBuffer out;
        EXPECT_EQ(module.encodePin(reinterpret_cast<const unsigned char*>(r.pin.data()),
                                   static_cast<unsigned int>(r.pin.size()), 8, out, r.policy),
                  1);
        EXPECT_EQ(Bytes(out.GetLPBYTE(), out.GetLPBYTE() + out.GetLength()), fromHex(r.block));
    }
    // A null PIN is reported with 0, yet the output is still sized to the full 8 bytes.
    CBuffer none;
    EXPECT_EQ(module.encodePin(nullptr, 4, 8, none, 0x16), 0);
    EXPECT_EQ(none.GetLength(), 8);
}

TEST_F(PIVPinTest, NpivpCardsTakeThePinAsGiven)
{
    bind(NPIVP_CARD);
    CBuffer out;
    // On a plain card policy 0x24 would pack these digits into 12 34. Under the NPIVP profile the
    // policy is passed over and each character stays one ASCII byte.
    module.encodePin(reinterpret_cast<const unsigned char*>("1234"), 4, 8, out, 0x24);
    EXPECT_EQ(Bytes(out.GetLPBYTE(), out.GetLPBYTE() + 8), fromHex("31 32 33 34 FF FF FF FF"));
}

// The global PIN is chosen only when the first policy byte allows it (0x20) and the second makes
// it primary (0x20). 60 20 meets both and gives reference 00; 40 20 lacks the permission and falls
// back to the application PIN at 80.
TEST_F(PIVPinTest, UsagePolicyChoosesThePinAndItsReference)
{
    struct
    {
        std::string usagePolicy;
        short local;
        const char* verify;
    } rows[] = {
        {"", 1, "00 20 00 80 08"},      // no discovery object
        {"60 20", 0, "00 20 00 00 08"}, // global PIN allowed and primary
        {"60 10", 1, "00 20 00 80 08"},
        {"40 20", 1, "00 20 00 80 08"}, // primary, but not allowed
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.usagePolicy);
        CPinReader fresh;
        // Copies the answers from SetUp, so each row starts from the same card with its own
        // policy, and no policy is carried over from an earlier row.
        fresh.answers = reader.answers;
        if (!r.usagePolicy.empty())
            fresh.answer("00 CB 3F FF 03 5C 01 7E",
                         "7E 12 4F 0B A0 00 00 03 08 00 00 10 00 01 00 5F 2F 02 " + r.usagePolicy + " 90 00");
        fresh.answer(VERIFY, "90 00");
        PIVCardModule one;
        one.setAtr(CBuffer(atrWithProfileByte(PLAIN_CARD).data(), 17));
        one.setReader(&fresh);
        one.instanciatePersoDesc();
        EXPECT_EQ(one.useLocalPIN(), r.local);
        // The default PIN is the reverse of the local flag: 0 stands for the application PIN and 1
        // for the global one.
        EXPECT_EQ(one.getDefaultPin(), r.local ? 0 : 1);
        PinHolder holder("123456");
        fresh.sent.clear();
        EXPECT_EQ(one.authenticatePin(L"user", &holder, 6, nullptr), 0u);
        const std::vector<Bytes> verifies = fresh.sentWith(VERIFY);
        ASSERT_EQ(verifies.size(), 1u);
        // Compares just the five header bytes, since the reference is what differs between the
        // rows.
        EXPECT_EQ(Bytes(verifies[0].begin(), verifies[0].begin() + 5), fromHex(r.verify));
        one.setReader(nullptr);
    }
    bind(PLAIN_CARD);
    const struct
    {
        bool user;
        SPECIFIC_PIN_TYPE type;
        unsigned char reference;
    } references[] = {{true, 1, 0x00},  {true, 0, 0x80},  {true, 2, 0x80},
                      {false, 1, 0x02}, {false, 0, 0x82}, {false, -1, 0x82}};
    // Type 1, the global PIN, leaves bit 0x80 of the reference clear; the other types here set it,
    // -1 included. The user's references end in 0 and the administrator's in 2, so a global PUK is
    // 02 and a local one 82.
    for (const auto& r : references)
        EXPECT_EQ(module.getPINReferenceID(r.user, r.type), r.reference) << r.user << " " << r.type;
}

TEST_F(PIVPinTest, LoginWithAPin)
{
    struct
    {
        const char* sw;
        unsigned int result;
        unsigned int tries;
        bool loggedIn;
    } rows[] = {
        {"90 00", 0, 0xFFFFFFFFu, true},
        {"63 C2", static_cast<unsigned int>(SCARD_W_WRONG_CHV), 2, false},
        {"69 83", static_cast<unsigned int>(SCARD_W_CHV_BLOCKED), 0, false},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.sw);
        bind(PLAIN_CARD);
        // One module serves all rows, so the login of the first row has to be undone before the
        // next is judged.
        module.setAuthenticated(0);
        module.logout();
        unsigned char previous[] = "654321";
        // A different PIN is cached beforehand. Without it, a failed login that forgot to clear
        // the cache would go unnoticed.
        module.getPinCache()->add(CString("user"), previous, 6);
        reader.answer(VERIFY, r.sw);
        // 77 is a marker that no answer produces, so the check shows that tries was really
        // written. 63 C2 gives 2 from its last digit, 69 83 gives 0, and success gives all ones
        // because no count is known.
        unsigned int tries = 77;
        EXPECT_EQ(login("user", "123456", &tries), r.result);
        EXPECT_EQ(tries, r.tries);
        EXPECT_EQ(module.isUserAuthenticated() != 0, r.loggedIn);
        EXPECT_EQ(static_cast<unsigned char>(module.getCurACVerified()), r.loggedIn ? 1 : 0);
        // A failed VERIFY leaves no PIN cached; a good one caches it.
        EXPECT_EQ(cached("user"), r.loggedIn);
        const std::vector<Bytes> verifies = reader.sentWith(VERIFY);
        ASSERT_EQ(verifies.size(), 1u);
        EXPECT_EQ(verifies[0], fromHex("00 20 00 80 08 31 32 33 34 35 36 FF FF"));
        module.setReader(nullptr);
    }
}

// The range is 6 to 8 characters, so nine and five both fail. They are reported as a wrong PIN,
// but tries keeps its 77 because the card was never asked.
TEST_F(PIVPinTest, PinLengthsOutsideTheRangeSendNothing)
{
    bind(PLAIN_CARD);
    reader.answer(VERIFY, "90 00");
    for (const char* pin : {"123456789", "12345"})
    {
        unsigned int tries = 77;
        EXPECT_EQ(login("user", pin, &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV)) << pin;
        EXPECT_EQ(tries, 77u);
        EXPECT_EQ(login("signature", pin), static_cast<unsigned int>(SCARD_W_WRONG_CHV)) << pin;
    }
    // The prefix also matches a VERIFY without data, so an empty result means that not even a
    // status query was sent.
    EXPECT_TRUE(reader.sentWith(VERIFY).empty());
    // A PUK longer than its 8-byte block.
    EXPECT_EQ(login("admin", "123456789"), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_TRUE(reader.sentWith(VERIFY).empty());
}

TEST_F(PIVPinTest, LoginThroughTheDialog)
{
    // Policy 60 10 allows the global PIN and makes the application PIN primary, so the dialog has
    // a choice to offer.
    bind(PLAIN_CARD, "60 10");
    reader.answer(VERIFY, "63 C3");
    reader.answer("00 20 00 00 08", "90 00");
    // The last byte of this counter object is 02, while the status query answers 63 C3. The dialog
    // is later seen to get 2, which shows that the object wins over the status word.
    reader.answer("00 CB 3F FF 04 5C 02 7F 72", "53 09 00 00 00 00 00 00 00 00 02 90 00");
    // In an accepting reply the first field is the PIN chosen, 1 for global, and the second is the
    // PIN itself. "E 1" is a cancel.
    velkatest::CScriptedGuiServer server(socketPath(), {"O " + b64("1") + " " + b64("12345678"), "E 1"});
    ASSERT_TRUE(server.isListening());

    unsigned int tries = 77;
    EXPECT_EQ(login("user", "", &tries), 0u);
    EXPECT_TRUE(module.isUserAuthenticated());
    EXPECT_TRUE(cached("user"));
    // The person chose the global PIN: VERIFY goes to its reference.
    std::vector<Bytes> verifies = reader.sentWith("00 20 00 00 08");
    ASSERT_EQ(verifies.size(), 1u);
    EXPECT_EQ(verifies[0], fromHex("00 20 00 00 08 31 32 33 34 35 36 37 38"));

    reader.sent.clear();
    tries = 77;
    EXPECT_EQ(login("user", "", &tries), static_cast<unsigned int>(ERROR_CANCELLED));
    EXPECT_EQ(tries, 77u);
    // The prefix includes Lc 08, so it finds a VERIFY that carries a PIN; a cancelled dialog must
    // send none.
    EXPECT_TRUE(reader.sentWith("00 20 00 00 08").empty());
    // The server is stopped before its record of requests is read.
    server.stop();

    const auto served = server.served();
    ASSERT_EQ(served.size(), 2u);
    for (const auto& one : served)
    {
        // rfind with position 0 matches only at the start, so this is a test for the command word.
        EXPECT_EQ(one.request.rfind("GETPINCOMBOVALUE ", 0), 0u);
        EXPECT_TRUE(one.clientClosed);
    }
    const std::vector<std::string> params = decodedParameters(served[0].request);
    ASSERT_EQ(params.size(), 11u);
    // Tries from the card's counter, 6 to 8 characters, the global PIN
    // allowed but not the default.
    EXPECT_EQ(params[4], "I:2");
    EXPECT_EQ(params[5], "I:6");
    EXPECT_EQ(params[6], "I:8");
    EXPECT_EQ(params[9], "I:1");
    EXPECT_EQ(params[10], "I:0");
    // The remaining parameters are texts; their type is checked and their wording left open.
    for (int text : {0, 1, 2, 3, 7, 8})
        EXPECT_EQ(params[static_cast<size_t>(text)].rfind("S:", 0), 0u) << text;
}

TEST_F(PIVPinTest, LoginWithoutADialogServerIsACancel)
{
    bind(PLAIN_CARD);
    reader.answer(VERIFY, "63 C3");
    EXPECT_EQ(login("user", ""), static_cast<unsigned int>(ERROR_CANCELLED));
    // Only the status query went out.
    const std::vector<Bytes> verifies = reader.sentWith(VERIFY);
    ASSERT_EQ(verifies.size(), 1u);
    // Four bytes, with neither length nor data: this form asks for the state of the PIN and uses
    // up no try.
    EXPECT_EQ(verifies[0], fromHex("00 20 00 80"));
}

TEST_F(PIVPinTest, LoginOnAPinPad)
{
    bind(PLAIN_CARD);
    reader.pinPad = 1;
    reader.answer(VERIFY, "63 C3");
    // Leaves out the padding, so it matches any VERIFY of the application PIN that begins with
    // 123456. The plain status query still gets 63 C3.
    reader.answer("00 20 00 80 08 31 32 33 34 35 36", "90 00");
    pinPad.typed = "123456";
    EXPECT_EQ(login("user", ""), 0u);
    EXPECT_EQ(pinPad.calls, 1);
    // The block is given to the PIN pad filled with FF; the digits are put in by the reader
    // module.
    EXPECT_EQ(pinPad.command, fromHex("00 20 00 80 08 FF FF FF FF FF FF FF FF"));
    EXPECT_EQ(std::wstring(pinPad.description.name), L"user");
    EXPECT_EQ(pinPad.description.maxLength, 8u);
    EXPECT_EQ(pinPad.description.minLength, 6u);
    EXPECT_EQ(pinPad.description.coding, 2u);
    EXPECT_EQ(pinPad.description.padChar, 0xFF);
    EXPECT_EQ(pinPad.description.module, reinterpret_cast<uint64_t>(&module));
    EXPECT_TRUE(cached("user"));

    // A token without a reader module: nothing is called, the login is
    // cancelled.
    module.setSpecificReaderMethod(nullptr);
    // The first login already counted one call. From zero, the final check covers both kinds of
    // missing entry: no table at all, and a table of null pointers.
    pinPad.calls = 0;
    EXPECT_EQ(login("user", ""), static_cast<unsigned int>(ERROR_CANCELLED));
    _SPECIFICREADERMETHOD empty = {nullptr, nullptr, nullptr};
    module.setSpecificReaderMethod(&empty);
    EXPECT_EQ(login("user", ""), static_cast<unsigned int>(ERROR_CANCELLED));
    EXPECT_EQ(pinPad.calls, 0);
}

// A null table and a table of null entries must behave alike: a cancel, with no entry called. That
// is why a null reader can be passed here, and why any pointer will do as the module in the
// description.
TEST_F(PIVPinTest, ReaderModuleCallsWithoutEntries)
{
    _PIN_DESCRIPTION description;
    CPinEntryCalls::describe(description, L"user", 8, 4, 2, this, 0xFF);
    CAPDUCommand command;
    CAPDUResponse status;
    CAPDUResponse response;
    unsigned char buffer[16];
    unsigned int length = sizeof(buffer);
    _SPECIFICREADERMETHOD none = {nullptr, nullptr, nullptr};
    const _SPECIFICREADERMETHOD* tables[] = {nullptr, &none};
    for (const _SPECIFICREADERMETHOD* table : tables)
    {
        EXPECT_EQ(
            CPinEntryCalls::authenticatePIN(table, description, buffer, length, nullptr, command, status),
            static_cast<unsigned int>(ERROR_CANCELLED));
        // length starts as the size of the buffer. It is set to 0, so a caller cannot take the 16
        // for the length of a PIN.
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(CPinEntryCalls::changePIN(table, description, description, buffer, length, nullptr, command,
                                            status),
                  static_cast<unsigned int>(ERROR_CANCELLED));
        EXPECT_EQ(CPinEntryCalls::unblockPIN(table, description, command, nullptr, response, status),
                  static_cast<unsigned int>(ERROR_CANCELLED));
    }
}

// Each row asks for one access condition while another value is already verified. Condition 1 is
// met by 1 or 3 and prompts at 2 or 0. 0x00 is refused whatever was verified, and 0xFF is granted
// with nothing verified.
TEST_F(PIVPinTest, AccessConditions)
{
    // Without a dialog server a prompt is a cancel, so 1223 shows a prompt.
    const unsigned int PROMPTED = ERROR_CANCELLED;
    struct
    {
        unsigned char ac;
        unsigned char current;
        unsigned int result;
    } rows[] = {
        {0x00, 3, static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION)},
        {0xFF, 0, 0},
        {1, 1, 0},
        {1, 3, 0},
        {1, 2, PROMPTED},
        {1, 0, PROMPTED},
        {2, 2, 0},
        {2, 0, PROMPTED},
        {3, 0, 0}, // nothing verified: granted without a prompt
        {3, 3, 0},
        {3, 6, 0},
        {3, 1, 0}, // no biometrics on this card
        {3, 2, PROMPTED},
        {4, 3, PROMPTED},
        {5, 3, PROMPTED},
        {6, 0, 0},
        {7, 0, 0},
        {8, 6, 0},
        {8, 0, PROMPTED},
        {9, 0, 0},
        {0xFE, 0, 0},
    };
    bind(PLAIN_CARD);
    for (const auto& r : rows)
    {
        // Verified values add up, as the end of the test shows with 1 and 2 giving 3. The logout
        // clears them, so that each row starts from its own value alone.
        module.logout();
        module.setCurAccessCondition(AccessCondition(r.current));
        EXPECT_EQ(module.checkAC(AccessCondition(r.ac)), r.result)
            << "ac " << int(r.ac) << " current " << int(r.current);
    }
    module.setCurAccessCondition(AccessCondition(1));
    module.setCurAccessCondition(AccessCondition(2));
    EXPECT_EQ(static_cast<unsigned char>(module.getCurACVerified()), 3);
    module.logout();
    EXPECT_EQ(static_cast<unsigned char>(module.getCurACVerified()), 0);
}

TEST_F(PIVPinTest, PromptOverContactless)
{
    // The name has to be set before bind hands the reader to the module.
    reader.name = "Velka contactless Reader";
    bind(PLAIN_CARD);
    reader.answer(VERIFY, "90 00");
    // Field 0 chooses the application PIN. The four digits are accepted although login refuses
    // fewer than six, so this prompt does not apply the same minimum length.
    velkatest::CScriptedGuiServer server(
        socketPath(), {"O " + b64("0") + " " + b64("1234"), "O " + b64("0") + " " + b64("123456789")});
    EXPECT_EQ(module.checkAC(AccessCondition(4)), 0u);
    // No status query first; the PIN is FF-padded to the 8-byte block.
    const std::vector<Bytes> verifies = reader.sentWith(VERIFY);
    ASSERT_EQ(verifies.size(), 1u);
    EXPECT_EQ(verifies[0], fromHex("00 20 00 80 08 31 32 33 34 FF FF FF FF"));
    EXPECT_FALSE(cached("user"));
    // A PIN longer than the block is refused before anything is sent.
    reader.sent.clear();
    EXPECT_EQ(module.checkAC(AccessCondition(4)), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_TRUE(reader.sentWith(VERIFY).empty());
}

// On an NPIVP card the administrator login sends nothing. The PUK is only stored, and it is proved
// when initializePin sends it together with the new PIN. The administrator therefore counts as
// authenticated after that command succeeds, not after the login.
TEST_F(PIVPinTest, NpivpAdministratorLoginThenUnblock)
{
    const struct
    {
        const char* sw;
        unsigned int result;
        bool admin;
    } rows[] = {{"90 00", 0, true}, {"63 C1", static_cast<unsigned int>(SCARD_W_WRONG_CHV), false}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.sw);
        bind(NPIVP_CARD);
        CK_TOKEN_INFO info = {};
        info.flags = CKF_USER_PIN_INITIALIZED;
        module.setTokenInfo(info);
        reader.answer("00 2C", r.sw);
        module.setAuthenticatedAdmin(0);
        unsigned int tries = 77;
        EXPECT_EQ(login("admin", "12345678", &tries), 0u);
        // All ones means no count: the card was not asked, so how many tries the PUK has left is
        // not known.
        EXPECT_EQ(tries, 0xFFFFFFFFu);
        EXPECT_TRUE(reader.sentWith(VERIFY).empty());
        EXPECT_FALSE(module.isAdminAuthenticated());
        ASSERT_NE(module.getStoredAdminPin(), nullptr);

        PinHolder newPin("123456");
        EXPECT_EQ(module.initializePin(L"user", &newPin, 6), r.result);
        const std::vector<Bytes> resets = reader.sentWith("00 2C");
        ASSERT_EQ(resets.size(), 1u);
        // Length 0x10 is 16 bytes: the PUK 12345678 fills the first eight, and the new PIN 123456
        // with two FF bytes fills the rest.
        EXPECT_EQ(resets[0], fromHex("00 2C 00 80 10 31 32 33 34 35 36 37 38 31 32 33 34 35 36 FF FF"));
        EXPECT_EQ(module.isAdminAuthenticated() != 0, r.admin);
        // The stored PUK is dropped whether or not the card took it, so another attempt needs a
        // new administrator login.
        EXPECT_EQ(module.getStoredAdminPin(), nullptr);
        module.setReader(nullptr);
    }
    // Without an administrator login there is no PUK to unblock with.
    bind(NPIVP_CARD);
    CK_TOKEN_INFO info = {};
    info.flags = CKF_USER_PIN_INITIALIZED;
    module.setTokenInfo(info);
    PinHolder newPin("123456");
    EXPECT_EQ(module.initializePin(L"user", &newPin, 6),
              static_cast<unsigned int>(SCARD_W_CARD_NOT_AUTHENTICATED));
    // An administrator login without a PUK also returns 0 but stores nothing, so the unblock after
    // it is refused just as before.
    EXPECT_EQ(login("admin", ""), 0u);
    EXPECT_EQ(module.initializePin(L"user", &newPin, 6),
              static_cast<unsigned int>(SCARD_W_CARD_NOT_AUTHENTICATED));
    // No PUK is stored at this point either, yet the answer is the length error: the new PIN's
    // length is checked before the PUK is looked for.
    EXPECT_EQ(module.initializePin(L"user", &newPin, 9), CKR_PIN_LEN_RANGE);
    EXPECT_TRUE(reader.sentWith("00 2C").empty());
}

TEST_F(PIVPinTest, UnblockBlocks)
{
    bind(PLAIN_CARD);
    reader.answer("00 2C", "90 00");
    PinHolder puk("12345678");
    PinHolder pin("123456");
    PinHolder longPuk("123456789");
    // With a PUK the command carries both blocks, P1 00 and length 10. Without one it carries the
    // new PIN alone, P1 02 and length 08.
    EXPECT_EQ(module.unlockUserPin(&puk, 8, &pin, 6, 2), 0u);
    EXPECT_EQ(module.unlockUserPin(nullptr, 0, &pin, 6, 2), 0u);
    EXPECT_EQ(module.unlockUserPin(&longPuk, 9, &pin, 6, 2), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(module.unlockUserPin(&puk, 8, &pin, 6, 1), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    // Mode 0 returns success but sends nothing, and mode 1 is refused. That is why these five
    // calls leave just two commands.
    EXPECT_EQ(module.unlockUserPin(&puk, 8, &pin, 6, 0), 0u);
    const std::vector<Bytes> resets = reader.sentWith("00 2C");
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[0], fromHex("00 2C 00 80 10 31 32 33 34 35 36 37 38 31 32 33 34 35 36 FF FF"));
    EXPECT_EQ(resets[1], fromHex("00 2C 02 80 08 31 32 33 34 35 36 FF FF"));
    // Without a new PIN the PIN pad collects it.
    EXPECT_EQ(module.unlockUserPin(nullptr, 0, nullptr, 0, 2), 0u);
    EXPECT_EQ(pinPad.calls, 1);
    EXPECT_EQ(pinPad.command, fromHex("00 2C 02 80 08 FF FF FF FF FF FF FF FF"));
    // The tries left are not known for an unblock, so the description carries all ones.
    EXPECT_EQ(pinPad.description.triesLeft, 0xFFFFFFFFu);
}

// A change sends the old and the new value in one command, each padded to 8 bytes, so 654321 goes
// out as 36 35 34 33 32 31 FF FF. A bad length of the new PIN is a range error, but a bad length
// of the old one is reported as a wrong PIN. Flags other than 0 are refused.
TEST_F(PIVPinTest, ChangeAuthenticator)
{
    struct
    {
        unsigned char card;
        const wchar_t* name;
        std::string oldPin;
        std::string newPin;
        unsigned int flags;
        unsigned int mode;
        unsigned int result;
        const char* command; // null: nothing sent
        bool loggedIn;
    } rows[] = {
        {PLAIN_CARD, L"user", "123456", "654321", 0, 2, 0,
         "00 24 00 80 10 31 32 33 34 35 36 FF FF 36 35 34 33 32 31 FF FF", true},
        {PLAIN_CARD, L"user", "123456", "654321", 1, 2, static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER),
         nullptr, false},
        {NPIVP_CARD, L"admin", "12345678", "87654321", 0, 2, CKR_TOKEN_WRITE_PROTECTED, nullptr, false},
        {PLAIN_CARD, L"user", "123456", "65432", 0, 2, CKR_PIN_LEN_RANGE, nullptr, false},
        {PLAIN_CARD, L"user", "123456", "654321987", 0, 2, CKR_PIN_LEN_RANGE, nullptr, false},
        {NPIVP_CARD, L"user", "123456", "65432", 0, 2, CKR_PIN_LEN_RANGE, nullptr, false},
        {PLAIN_CARD, L"user", "12345", "654321", 0, 2, static_cast<unsigned int>(SCARD_W_WRONG_CHV), nullptr,
         false},
        // Known to the card only under mode 2 and the two names.
        {PLAIN_CARD, L"signature", "123456", "654321", 0, 2, 0, nullptr, false},
        {PLAIN_CARD, L"user", "123456", "654321", 0, 0, 0, nullptr, false},
        {PLAIN_CARD, L"admin", "12345678", "87654321", 0, 2, 0,
         "00 24 00 82 10 31 32 33 34 35 36 37 38 38 37 36 35 34 33 32 31", true},
    };
    for (const auto& r : rows)
    {
        // The distance from the start of the array is the row's index, which names the row in a
        // failure.
        SCOPED_TRACE(std::to_string(&r - rows));
        bind(r.card);
        reader.answer("00 24", "90 00");
        // bind leaves the logins and the cache alone, so whatever an earlier successful row set
        // would otherwise show up in this one.
        module.setAuthenticated(0);
        module.setAuthenticatedAdmin(0);
        module.getPinCache()->removeAllObject();
        PinHolder oldPin(r.oldPin.c_str());
        PinHolder newPin(r.newPin.c_str());
        EXPECT_EQ(module.changeAuthenticator(r.name, &oldPin, static_cast<unsigned int>(r.oldPin.size()),
                                             &newPin, static_cast<unsigned int>(r.newPin.size()), r.flags,
                                             r.mode, nullptr),
                  r.result);
        const std::vector<Bytes> changes = reader.sentWith("00 24");
        if (r.command == nullptr)
        {
            EXPECT_TRUE(changes.empty());
        }
        else
        {
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(changes[0], fromHex(r.command));
        }
        // A successful change also logs in. The administrator row expects the user flag as well as
        // the administrator flag to be set.
        EXPECT_EQ(module.isUserAuthenticated() != 0, r.loggedIn);
        const bool admin = wcscmp(r.name, L"admin") == 0;
        EXPECT_EQ(module.isAdminAuthenticated() != 0, r.loggedIn && admin);
        // After a PUK change the new PUK is kept as the stored administrator PIN and not in the
        // cache under the user's name; after a PIN change it is the other way round.
        EXPECT_EQ(module.getStoredAdminPin() != nullptr, r.loggedIn && admin);
        EXPECT_EQ(cached("user"), r.loggedIn && !admin);
        module.setReader(nullptr);
    }
}

TEST_F(PIVPinTest, RefusedChangeKeepsTheCachedPin)
{
    bind(PLAIN_CARD);
    reader.answer("00 24", "63 C1");
    PinHolder oldPin("123456");
    PinHolder newPin("654321");
    // 63 C1 becomes the wrong-PIN error. The null last argument shows that a caller may leave out
    // the count of tries.
    EXPECT_EQ(module.changeAuthenticator(L"user", &oldPin, 6, &newPin, 6, 0, 2, nullptr),
              static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_FALSE(module.isUserAuthenticated());
    // Nothing was cached before the call, and a refused change must add neither the old nor the
    // new PIN.
    EXPECT_FALSE(cached("user"));
}

// A contactless link reports the counter less an offset: 5 minus 2 gives 3, and 5 minus 7 stops at
// 0. A contact link ignores the offset and reports 5. With no counter object the count comes from
// the status word: 63 C2 gives 2 with no offset taken off, while 90 00 and 69 83 leave it unknown.
TEST_F(PIVPinTest, PinStatusAndTries)
{
    struct
    {
        std::string readerName;
        int offset;
        const char* sw;
        const char* counter; // GET DATA 7F72 answer, null: none
        unsigned int result;
        unsigned int tries;
    } rows[] = {
        {"Velka Reader", 2, "90 00", "53 09 00 00 00 00 00 00 00 00 05 90 00", 0, 5},
        {"Velka contactless Reader", 2, "90 00", "53 09 00 00 00 00 00 00 00 00 05 90 00", 0, 3},
        {"Velka contactless Reader", 7, "90 00", "53 09 00 00 00 00 00 00 00 00 05 90 00", 0, 0},
        {"Velka contactless Reader", 2, "90 00", nullptr, 0, 0xFFFFFFFFu},
        {"Velka contactless Reader", 2, "63 C2", nullptr, static_cast<unsigned int>(SCARD_W_WRONG_CHV), 2},
        {"Velka Reader", 0, "69 83", nullptr, static_cast<unsigned int>(SCARD_W_CHV_BLOCKED), 0xFFFFFFFFu},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.readerName + " " + r.sw);
        CPinReader fresh;
        fresh.answers = reader.answers;
        fresh.name = r.readerName;
        fresh.answer(VERIFY, r.sw);
        if (r.counter != nullptr)
            fresh.answer("00 CB 3F FF 04 5C 02 7F 72", r.counter);
        PIVCardModule one;
        one.setAtr(CBuffer(atrWithProfileByte(PLAIN_CARD).data(), 17));
        one.setReader(&fresh);
        ChvManagementInfo chv = {};
        chv.contactlessTryOffset = r.offset;
        one.setChvInfo(chv);
        unsigned int tries = 77;
        EXPECT_EQ(one.isPinVerified(L"user", &tries), r.result);
        EXPECT_EQ(tries, r.tries);
        // The state is read with the VERIFY that has no data, so asking costs no try.
        EXPECT_EQ(fresh.sentWith(VERIFY).back(), fromHex("00 20 00 80"));
        one.setReader(nullptr);
    }
}

TEST_F(PIVPinTest, PairingCodeDialog)
{
    velkatest::CScriptedGuiServer server(socketPath(), {"E 1", "O " + b64("12345678")});
    ASSERT_TRUE(server.isListening());
    CDialogGetOnePin cancelled(nullptr);
    // The module is not bound in this test: the dialog class talks to the server itself. After a
    // cancel it holds a PIN of length 0.
    EXPECT_EQ(cancelled.doModal(nullptr, CDialogGetOnePin::kPairingCode), CDialogGetOnePin::kNotEntered);
    EXPECT_EQ(cancelled.GetPinLength(), 0);
    CDialogGetOnePin entered(nullptr);
    EXPECT_EQ(entered.doModal(nullptr, CDialogGetOnePin::kPairingCode), CDialogGetOnePin::kEntered);
    EXPECT_EQ(entered.GetPinLength(), 8);
    // The value is stored with a terminator, so it can be read as a C string.
    EXPECT_STREQ(reinterpret_cast<const char*>(entered.GetPin()), "12345678");
    server.stop();
    const auto served = server.served();
    ASSERT_EQ(served.size(), 2u);
    for (const auto& one : served)
    {
        EXPECT_EQ(one.request.rfind("GETPAIRINGCODEVALUE ", 0), 0u);
        EXPECT_TRUE(one.clientClosed);
        const std::vector<std::string> params = decodedParameters(one.request);
        // The pairing request has eight parameters against eleven for the PIN dialog, so the
        // numbers sit at other positions: tries at 3, then the shortest and longest length.
        ASSERT_EQ(params.size(), 8u);
        // No tries row, exactly 8 characters.
        EXPECT_EQ(params[3], "I:-1");
        EXPECT_EQ(params[4], "I:8");
        EXPECT_EQ(params[5], "I:8");
    }

    // A stored value keeps at most 127 bytes and its terminator.
    std::vector<unsigned char> longPin(300, '7');
    // 300 bytes are cut to 127, and index 127 holds the terminator.
    entered.SetPin(longPin.data(), 300);
    EXPECT_EQ(entered.GetPinLength(), 127);
    EXPECT_EQ(entered.GetPin()[127], 0);
}

// Runs the module against a real shared library instead of the functions above. The environment
// variable VELKA_READER_SCRIPT tells the library what to type and is set anew before each step
// that needs something else.
TEST_F(PIVPinTest, PinPadReaderModuleTypesOrCancels)
{
    void* library = dlopen(VELKA_READER_STD, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    _SPECIFICREADERMETHOD standIn = {
        reinterpret_cast<PFN_AUTHENTICATE_PIN>(dlsym(library, "authenticatePIN")),
        reinterpret_cast<PFN_CHANGE_PIN>(dlsym(library, "changePIN")),
        reinterpret_cast<PFN_UNBLOCK_PIN>(dlsym(library, "unblockPIN")),
    };
    bind(PLAIN_CARD);
    module.setSpecificReaderMethod(&standIn);
    reader.pinPad = 1;
    reader.answer(VERIFY, "63 C2");
    // The one complete PIN block that is accepted. Any other VERIFY, the status query included,
    // gets 63 C2.
    reader.answer("00 20 00 80 08 31 32 33 34 35 36 FF FF", "90 00");
    reader.answer("00 2C", "90 00");

    setenv("VELKA_READER_SCRIPT", "type:123456", 1);
    unsigned int tries = 77;
    EXPECT_EQ(login("user", "", &tries), 0u);
    EXPECT_TRUE(cached("user"));
    EXPECT_EQ(module.unlockUserPin(nullptr, 0, nullptr, 0, 2), 0u);
    EXPECT_EQ(reader.sentWith("00 2C").back(), fromHex("00 2C 02 80 08 31 32 33 34 35 36 FF FF"));

    setenv("VELKA_READER_SCRIPT", "type:654321", 1);
    EXPECT_EQ(login("user", "", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
    // The first login cached 123456. The wrong PIN typed here must clear it, as a failed VERIFY
    // leaves nothing cached.
    EXPECT_FALSE(cached("user"));

    setenv("VELKA_READER_SCRIPT", "cancel", 1);
    reader.sent.clear();
    EXPECT_EQ(login("user", ""), static_cast<unsigned int>(ERROR_CANCELLED));
    // With length 08 in the prefix the status query is not counted, so this shows that no PIN was
    // sent after the cancel.
    EXPECT_EQ(reader.sentWith("00 20 00 80 08").size(), 0u);
    unsetenv("VELKA_READER_SCRIPT");
    // The module must let go of the table first: standIn is a local, and its entries point into
    // the library that is closed next.
    module.setSpecificReaderMethod(nullptr);
    dlclose(library);
}

namespace
{

// A contactless link whose card asks for the pairing code, secure messaging
// on as the settings leave it; the scripted card never opens a session.
class PIVPairingTest : public ::testing::Test
{
protected:
    PIVPairingTest()
    {
        char pattern[] = "/tmp/velka-piv-pair-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_dir = made != nullptr ? made : "/tmp";
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        // No module is a member of this fixture. The test builds one for each row, after the
        // settings for that row are loaded.
        loadSettings("");
    }
    ~PIVPairingTest() override
    {
        unsetenv("XDG_RUNTIME_DIR");
        rmdir(m_dir.c_str());
    }
    std::string socketPath() const { return m_dir + "/" + CGuiChannel::kSocketName; }
    std::string m_dir;
};

// VERIFY with key reference 98, the pairing code, and its fixed length of 8.
const char* const VERIFY_PAIRING = "00 20 00 98 08";
const char* const GET_PIN_COUNTER = "00 CB 3F FF 04 5C 02 7F 72";
// The start of the command that opens a secure messaging session. The test gives it no answer, so
// each one sent marks an attempt that fails.
const char* const KEY_ESTABLISHMENT = "00 87 27 04";

} // namespace

// Without a session nothing protected leaves in plain: the counter read and
// each VERIFY of the code are refused, so the dialog comes back until the
// person gives up, and secure messaging goes off again.
TEST_F(PIVPairingTest, WithoutASessionTheCodeIsNeverSentAndTheChannelGoesOff)
{
    const struct
    {
        const char* name;
        const char* readerName;
        std::vector<std::string> typed; // "": cancelled
        bool smOnAfter;
    } rows[] = {
        {"cancelled at once", "Velka contactless Reader", {""}, false},
        {"two codes, then cancelled", "Velka contactless Reader", {"11111111", "12345678", ""}, false},
        {"contact reader", "Velka Reader", {}, false},
        {"no pairing on contact, with SM asked for", "Velka Reader", {}, true},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        // Has to come before the module is built further down, since the module takes its settings
        // at that moment.
        loadSettings(r.smOnAfter ? "<PIV EnableSMWithContactCard=\"1\"/>" : "");
        std::vector<std::string> replies;
        // An empty code becomes the cancel reply. The server thus has exactly one reply for each
        // dialog expected in the row.
        for (const std::string& code : r.typed)
            replies.push_back(code.empty() ? "E 1" : "O " + b64(code));
        velkatest::CScriptedGuiServer server(socketPath(), replies);
        ASSERT_TRUE(server.isListening());
        CPinReader reader;
        reader.name = r.readerName;
        reader.answer("00 A4 04 00", "90 00");
        reader.answer("00 CB 3F FF 04 5C 02 3F F0", "53 02 02 35 90 00");
        // Policy 48 10: a virtual contact interface that wants the pairing code.
        reader.answer("00 CB 3F FF 03 5C 01 7E",
                      "7E 12 4F 0B A0 00 00 03 08 00 00 10 00 01 00 5F 2F 02 48 10 90 00");
        // This read and the VERIFY below would succeed if they were sent. When neither turns up
        // among the commands, the module held them back; it was not the card that refused.
        reader.answer(GET_PIN_COUNTER, "53 01 00 90 00");
        reader.answer(VERIFY_PAIRING, "90 00");
        PIVCardModule module;
        module.setAtr(CBuffer(atrWithProfileByte(PLAIN_CARD).data(), 17));
        module.setReader(&reader);
        reader.sent.clear();
        // Pairing takes place inside this call. It returns 0 even when the person gives up, so a
        // failed pairing does not stop the card from being set up.
        EXPECT_EQ(module.instanciatePersoDesc(), 0u);
        EXPECT_TRUE(reader.sentWith(VERIFY_PAIRING).empty());
        EXPECT_TRUE(reader.sentWith(GET_PIN_COUNTER).empty());
        // One key establishment for the counter read and one for each code.
        const unsigned codes = static_cast<unsigned>(
            std::count_if(r.typed.begin(), r.typed.end(), [](const std::string& c) { return !c.empty(); }));
        // Two codes and a cancel give 1 + 2 = 3 attempts. A cancel at once leaves the one for the
        // counter read, and a contact link makes none.
        EXPECT_EQ(reader.sentWith(KEY_ESTABLISHMENT).size(), r.typed.empty() ? 0u : 1u + codes);
        // With secure messaging still on, the next command tries a session first.
        reader.sent.clear();
        CAPDUCommand next(0x00, 0xCB, 0x3F, 0xFF);
        CAPDUResponse status;
        // Sent through the module's own reader, since the scripted one underneath knows nothing of
        // secure messaging. The outcome does not matter, just whether a session is tried first.
        module.getReader()->transmitAPDU(next, status, false, false);
        EXPECT_EQ(reader.sentWith(KEY_ESTABLISHMENT).size(), r.smOnAfter ? 1u : 0u);
        module.setReader(nullptr);
        server.stop();
        const auto served = server.served();
        // The cancelled dialog counts too: two codes and a cancel are three requests.
        ASSERT_EQ(served.size(), r.typed.size());
        for (const auto& one : served)
            EXPECT_EQ(one.request.rfind("GETPAIRINGCODEVALUE ", 0), 0u);
    }
    // The settings are shared by the whole process, so the last row's configuration is replaced
    // with an empty one.
    loadSettings("");
}
