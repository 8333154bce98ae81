/*
 * Checks what the provider answers on a system without readers, and what its image exports. Most
 * tests call through the function list that the fixture obtains after loading the library, and
 * TearDown finalises it, so a test may end while still initialised. The image test reads the
 * symbol table with nm and the client test runs pkcs11-tool on the same file, so neither needs the
 * fixture. The macro that lists the standard functions also yields the expected names, which ties
 * the exports, the list's order and the tests together.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ClientRequirement.h"
#include "Cryptoki/CryptokiVendor.h"
#include "ProviderFixture.h"
#include "client/CClientHost.h"

namespace
{

// These PKCS#11 text fields have a fixed width and no terminator, so the size has to be given; a
// string built from the pointer alone would run on into the next field.
std::string field(const CK_UTF8CHAR* bytes, size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// Blank-fills to the field width: the 6 characters of VORMAX get 26 blanks to make 32. A text
// longer than the field would be cut by the same resize.
std::string padded(const char* text, size_t size)
{
    std::string value(text);
    value.resize(size, ' ');
    return value;
}

std::string run(const std::string& command, int* status)
{
    const velkatest::ClientOutcome outcome = velkatest::runCommand(command);
    *status = outcome.status;
    return outcome.output;
}

} // namespace

using ProviderTest = ProviderFixture;

// The state is checked before the argument: the first call has a valid pointer and fails only
// because nothing is initialised, and a null pointer is reported once it is.
TEST_F(ProviderTest, LibraryInformationIsFixedAndNeedsInitialisation)
{
    CK_INFO info;
    EXPECT_EQ(f->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
    // The filler makes a field the library forgets to write visible, flags included, which would
    // otherwise pass if the memory happened to be zero.
    memset(&info, 0xA5, sizeof(info));
    ASSERT_EQ(f->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 20);
    EXPECT_EQ(field(info.manufacturerID, 32), padded("VORMAX", 32));
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(field(info.libraryDescription, 32), padded("VORMAX PKCS#11 Library", 32));
    EXPECT_EQ(info.libraryVersion.major, 1);
    EXPECT_EQ(info.libraryVersion.minor, 2);
}

TEST_F(ProviderTest, OneFunctionListOfTheLibrarysOwnExports)
{
    CK_FUNCTION_LIST* again = nullptr;
    EXPECT_EQ(f->C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(f->C_GetFunctionList(&again), CKR_OK);
    EXPECT_EQ(again, f);
    // The function list carries version 2.11 although C_GetInfo reports 2.20. The two are checked
    // apart, so neither may be derived from the other.
    EXPECT_EQ(f->version.major, 2);
    EXPECT_EQ(f->version.minor, 11);

    // Each name comes from the same macro as the function list's entries, so index i means the
    // same function in names and in entries.
    const char* names[] = {
#define VELKA_NAME_ENTRY(name, params) #name,
        CK_FUNCTION_LIST_ENTRIES(VELKA_NAME_ENTRY)
#undef VELKA_NAME_ENTRY
    };
    ASSERT_EQ(sizeof(names) / sizeof(names[0]), 68u);
    // Treats the members from C_Initialize on as one array of pointers, which relies on there
    // being 68 of them in a row with nothing between. The assertion above stops the test before
    // the walk if the macro's count changes.
    void* const* entries = reinterpret_cast<void* const*>(&f->C_Initialize);
    for (size_t i = 0; i < 68; ++i)
    {
        EXPECT_NE(entries[i], nullptr) << names[i];
        EXPECT_EQ(entries[i], symbol(names[i])) << names[i];
    }
    // The vendor function is reached by name only.
    void* change = symbol("C_ChangeAuthenticator");
    ASSERT_NE(change, nullptr);
    // The list has no room for a vendor function, so its address must not turn up in place of a
    // standard one.
    for (size_t i = 0; i < 68; ++i)
        EXPECT_NE(entries[i], change);
}

// This answer comes ahead of the other checks: it is the same before initialisation, with a
// session that does not exist and with null pointers.
TEST_F(ProviderTest, OperationStateIsNotSupportedBeforeOrAfterInitialisation)
{
    CK_BYTE state[16];
    CK_ULONG length = sizeof(state);
    EXPECT_EQ(f->C_GetOperationState(1, state, &length), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f->C_SetOperationState(1, state, length, 0, 0), CKR_FUNCTION_NOT_SUPPORTED);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_GetOperationState(0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f->C_SetOperationState(0, nullptr, 0, 0, 0), CKR_FUNCTION_NOT_SUPPORTED);
}

// A C_Finalize refused for its non-null argument leaves the library initialised, which the
// successful call after it proves. The last C_Initialize shows that a full cycle can be repeated
// without reloading.
TEST_F(ProviderTest, InitialiseTwiceThenFinaliseAndAgain)
{
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    int reserved = 0;
    EXPECT_EQ(f->C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
}

// Without readers every operation answers for an empty system: no slot, no
// token, no session; never a success it cannot back.
TEST_F(ProviderTest, WithoutReadersOperationsFindNoSlotTokenOrSession)
{
    struct Row
    {
        const char* call;
        std::function<CK_RV(CK_FUNCTION_LIST*)> invoke;
        CK_RV initialised;
    };
    // Static storage lets the lambdas in the table use these without a capture.
    static CK_BYTE buffer[64];
    static CK_ULONG length;
    static CK_SLOT_ID slot;
    static CK_MECHANISM mechanism = {CKM_SHA256, nullptr, 0};
    static CK_UTF8CHAR label[] = "label";
    // The expected value is the answer after C_Initialize. Slots 0 and 9 are valid numbers without
    // a token, while 10 is out of range; C_GetSlotInfo refuses even 0, since no reader stands
    // behind it. A null argument is reported before the missing slot or token, and the last three
    // groups show that session checks and fixed answers do not depend on a reader.
    const std::vector<Row> rows = {
        {"GetSlotInfo 0",
         [](CK_FUNCTION_LIST* p)
         {
             CK_SLOT_INFO i;
             return p->C_GetSlotInfo(0, &i);
         },
         CKR_SLOT_ID_INVALID},
        {"GetSlotInfo null", [](CK_FUNCTION_LIST* p) { return p->C_GetSlotInfo(0, nullptr); },
         CKR_ARGUMENTS_BAD},
        {"GetTokenInfo 0",
         [](CK_FUNCTION_LIST* p)
         {
             CK_TOKEN_INFO i;
             return p->C_GetTokenInfo(0, &i);
         },
         CKR_TOKEN_NOT_PRESENT},
        {"GetTokenInfo 10",
         [](CK_FUNCTION_LIST* p)
         {
             CK_TOKEN_INFO i;
             return p->C_GetTokenInfo(10, &i);
         },
         CKR_SLOT_ID_INVALID},
        {"GetMechanismList", [](CK_FUNCTION_LIST* p) { return p->C_GetMechanismList(0, nullptr, &length); },
         CKR_TOKEN_NOT_PRESENT},
        {"GetMechanismList no count",
         [](CK_FUNCTION_LIST* p) { return p->C_GetMechanismList(0, nullptr, nullptr); }, CKR_ARGUMENTS_BAD},
        {"GetMechanismInfo",
         [](CK_FUNCTION_LIST* p)
         {
             CK_MECHANISM_INFO i;
             return p->C_GetMechanismInfo(9, 1, &i);
         },
         CKR_TOKEN_NOT_PRESENT},
        {"InitToken", [](CK_FUNCTION_LIST* p) { return p->C_InitToken(0, buffer, 4, label); },
         CKR_TOKEN_NOT_PRESENT},
        {"InitToken no label", [](CK_FUNCTION_LIST* p) { return p->C_InitToken(0, buffer, 4, nullptr); },
         CKR_ARGUMENTS_BAD},
        {"OpenSession",
         [](CK_FUNCTION_LIST* p)
         {
             CK_SESSION_HANDLE h;
             return p->C_OpenSession(0, 4, nullptr, nullptr, &h);
         },
         CKR_TOKEN_NOT_PRESENT},
        {"OpenSession 10",
         [](CK_FUNCTION_LIST* p)
         {
             CK_SESSION_HANDLE h;
             return p->C_OpenSession(10, 4, nullptr, nullptr, &h);
         },
         CKR_SLOT_ID_INVALID},
        {"CloseAllSessions", [](CK_FUNCTION_LIST* p) { return p->C_CloseAllSessions(0); },
         CKR_TOKEN_NOT_PRESENT},
        {"CloseSession", [](CK_FUNCTION_LIST* p) { return p->C_CloseSession(1); },
         CKR_SESSION_HANDLE_INVALID},
        {"Login", [](CK_FUNCTION_LIST* p) { return p->C_Login(1, CKU_USER, buffer, 4); },
         CKR_SESSION_HANDLE_INVALID},
        {"FindObjectsInit", [](CK_FUNCTION_LIST* p) { return p->C_FindObjectsInit(1, nullptr, 0); },
         CKR_SESSION_HANDLE_INVALID},
        {"DigestInit", [](CK_FUNCTION_LIST* p) { return p->C_DigestInit(1, &mechanism); },
         CKR_SESSION_HANDLE_INVALID},
        {"Sign", [](CK_FUNCTION_LIST* p) { return p->C_Sign(1, buffer, 4, buffer, &length); },
         CKR_SESSION_HANDLE_INVALID},
        {"GenerateRandom", [](CK_FUNCTION_LIST* p) { return p->C_GenerateRandom(1, buffer, 8); },
         CKR_SESSION_HANDLE_INVALID},
        {"GetFunctionStatus", [](CK_FUNCTION_LIST* p) { return p->C_GetFunctionStatus(1); },
         CKR_FUNCTION_NOT_PARALLEL},
        {"CancelFunction", [](CK_FUNCTION_LIST* p) { return p->C_CancelFunction(1); },
         CKR_FUNCTION_NOT_PARALLEL},
        {"WaitForSlotEvent",
         [](CK_FUNCTION_LIST* p) { return p->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr); },
         CKR_NO_EVENT},
    };
    // The same rows first run uninitialised: that error must win over every other, including a
    // null argument or an invalid slot.
    for (const Row& row : rows)
        EXPECT_EQ(row.invoke(f), CKR_CRYPTOKI_NOT_INITIALIZED) << row.call;
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    for (const Row& row : rows)
        EXPECT_EQ(row.invoke(f), row.initialised) << row.call;

    CK_SLOT_ID slots[10];
    // Goes in as the capacity of the array and comes back as the number of slots, so 10 has to
    // turn into 0.
    CK_ULONG count = 10;
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(ProviderTest, BuiltInStrings)
{
    // This export is not part of the function list either, so it is looked up by name. Only 1 and
    // 2 have a text; the numbers on both sides, 0 and 3, give null.
    auto load = reinterpret_cast<const char* (*)(int)>(symbol("WQ_LoadStringFromId"));
    ASSERT_NE(load, nullptr);
    EXPECT_STREQ(load(1), "Your password has expired. You must change it");
    EXPECT_STREQ(load(2), "Warning");
    EXPECT_EQ(load(0), nullptr);
    EXPECT_EQ(load(3), nullptr);
}

TEST(ProviderImage, ExportsOnlyItsEntryPoints)
{
    std::set<std::string> expected = {
#define VELKA_NAME_ENTRY(name, params) #name,
        CK_FUNCTION_LIST_ENTRIES(VELKA_NAME_ENTRY)
#undef VELKA_NAME_ENTRY
            "C_ChangeAuthenticator",
        "WQ_LoadStringFromId"};
    int status = -1;
    // nm prints address, type and name for each defined dynamic symbol, and awk keeps the third
    // column, the name.
    std::string listing =
        run(std::string("nm -D --defined-only '") + VELKA_QELCRYPTOKI_PATH + "' | awk '{print $3}'", &status);
    ASSERT_EQ(status, 0);
    std::set<std::string> exported;
    size_t start = 0;
    // Takes one line per turn. A last line without a newline ends at the end of the text, and
    // start then goes past the size, which ends the loop.
    while (start < listing.size())
    {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string name = listing.substr(start, end - start);
        if (!name.empty())
            exported.insert(name);
        start = end + 1;
    }
    // Comparing whole sets catches both a missing export and an extra one, such as an internal
    // symbol that became visible.
    EXPECT_EQ(exported, expected);
}

// Looks at the library through an independent client, with stderr merged into the output. The
// final search for "rror" matches both Error and error.
TEST(ProviderClientTest, Pkcs11ToolShowsTheLibraryInformation)
{
    VELKA_REQUIRE_CLIENT(system("command -v pkcs11-tool > /dev/null 2>&1") == 0, "pkcs11-tool (opensc)");
    int status = -1;
    std::string output = run(velkatest::clientPrefix(true) + "pkcs11-tool --module '" VELKA_QELCRYPTOKI_PATH
                                                             "' --show-info 2>&1",
                             &status);
    EXPECT_NE(output.find("Cryptoki version 2.20\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Manufacturer     VORMAX\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Library          VORMAX PKCS#11 Library (ver 1.2)\n"), std::string::npos)
        << output;
    // With no reader it ends with "No slots."; the information came first.
    EXPECT_EQ(output.find("rror"), std::string::npos) << output;
}
