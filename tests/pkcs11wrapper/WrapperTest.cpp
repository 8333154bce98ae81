// The forwarding wrapper over the fake PKCS#11 module: the filtered slot
// list and its races, every other function passed through unchanged, and
// what it answers when the core or one of its names is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Cryptoki/CryptokiTypes.h"
#include "ImageSymbols.h"
#include "pkcs11fake/IFakePkcs11.h"

using p11fake::Call;
using p11fake::IFakePkcs11;
using p11fake::Slot;
using p11fake::word;

namespace
{

// These two are called by hand in the tests, since they need real storage behind their pointers;
// the other functions take their type from CK_FUNCTION_LIST in passEveryFunction.
typedef CK_RV (*GetSlotList)(CK_BBOOL, CK_SLOT_ID_PTR, CK_ULONG_PTR);
typedef CK_RV (*GetFunctionList)(CK_FUNCTION_LIST_PTR_PTR);

// Expands the entry macro with a body that keeps the name as text and drops the parameters, so the
// result follows the order of the table and keeps a name that occurs twice.
std::vector<std::string> functionNames()
{
    std::vector<std::string> names;
#define NAME_OF(name, parameters) names.push_back(#name);
    CK_FUNCTION_LIST_ENTRIES(NAME_OF)
#undef NAME_OF
    return names;
}

// A wrapper build and the fake it opens.
class Loaded
{
public:
    // Opens the wrapper first, because the fake is looked up as something the wrapper has already
    // brought into the process. A null fake skips that lookup and leaves fake() null. Nothing is
    // reported here: the tests check wrapper() and fake() themselves.
    Loaded(const char* wrapper, const char* fake)
    {
        m_wrapper = dlopen(wrapper, RTLD_NOW | RTLD_LOCAL);
        // RTLD_NOLOAD gives a handle only for an image that is already loaded, so a non-null
        // result shows that the wrapper opened this very fake. It also adds a reference, which the
        // destructor has to give back.
        if (fake != nullptr)
            m_fake = dlopen(fake, RTLD_NOW | RTLD_NOLOAD);
        if (m_fake != nullptr)
        {
            // The control is taken from the loaded image itself, so the test scripts the same
            // state that the wrapper's calls will meet.
            auto control = reinterpret_cast<FakePkcs11Control>(dlsym(m_fake, FAKE_PKCS11_CONTROL));
            m_control = control != nullptr ? control() : nullptr;
        }
    }
    // Gives back both references. The pointer from fake() must not be used afterwards, because
    // closing the wrapper can unload the code behind it.
    ~Loaded()
    {
        if (m_fake != nullptr)
            dlclose(m_fake);
        if (m_wrapper != nullptr)
            dlclose(m_wrapper);
    }
    // A copy would close both handles a second time.
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    void* wrapper() const { return m_wrapper; }
    IFakePkcs11* fake() const { return m_control; }
    // Gives null for a name the wrapper does not export. The type is not checked, so F has to
    // match the real signature. Check wrapper() first: on Linux a null handle makes dlsym search
    // the whole process instead of failing.
    template <typename F> F get(const char* name) const
    {
        return reinterpret_cast<F>(dlsym(m_wrapper, name));
    }

private:
    void* m_wrapper = nullptr;
    void* m_fake = nullptr;
    IFakePkcs11* m_control = nullptr;
};

class WrapperOverFake : public ::testing::Test
{
protected:
    // A failed assertion here skips the test body but not TearDown, which is why TearDown checks
    // the control for null again.
    void SetUp() override
    {
        ASSERT_NE(m_loaded.wrapper(), nullptr) << dlerror();
        ASSERT_NE(m_loaded.fake(), nullptr) << "the wrapper did not open the fake";
        m_loaded.fake()->reset();
    }
    void TearDown() override
    {
        if (m_loaded.fake() != nullptr)
            m_loaded.fake()->reset();
    }

    // Built before SetUp and destroyed after TearDown, so the fake is still open at the last
    // reset. Each test gets its own fixture object and so opens the wrapper anew.
    Loaded m_loaded{VELKA_WRAPPER_OVER_FAKE, VELKA_FAKE_PKCS11};
};

// The last value is what the token information answers for the slot. This label must survive the
// filter although it shares its shape with the hidden one: "PIN1 (" differs from "PIN2 (" in a
// single byte.
const Slot kPrimary{1, "PIN1 (Alice", true, CKR_OK};
const Slot kSecondPin{2, "PIN2 (x)", true, CKR_OK};
const Slot kOther{3, "Other token", true, CKR_OK};
// Listed with a token, whose information then says there is none.
const Slot kTokenGone{4, "", true, CKR_TOKEN_NOT_PRESENT};
// Unlike an absent token, this error drops the slot whether or not the caller asked for present
// tokens only.
const Slot kFailing{5, "Broken", true, CKR_DEVICE_ERROR};

// What the fake does around the two core calls of one listing, the count and the fill. The switch
// in the test turns each value into calls on the control.
enum Script
{
    NONE,
    APPEAR_ONCE,
    APPEAR_ALWAYS,
    VANISH_ONCE,
    FILL_FAILS,
    COUNT_FAILS
};

struct SlotListCase
{
    const char* name;
    std::vector<Slot> slots;
    Script script;
    CK_BBOOL tokenPresent;
    bool withList;
    bool withCount;
    // The value of the count variable before the call. The buffer behind it has eight entries, so
    // a larger room would let the wrapper write past its end.
    CK_ULONG room;
    bool throughFunctionList;
    CK_RV rv;
    // The value of the count variable after the call, compared only when withCount is set.
    CK_ULONG count;
    // At most seven ids, because the test also reads the entry that follows them in the
    // eight-entry buffer.
    std::vector<CK_SLOT_ID> ids; // copied ids; none when nothing may be copied
};

TEST_F(WrapperOverFake, SlotListsLeaveOutTheSecondPinSlots)
{
    const std::vector<Slot> three{kPrimary, kSecondPin, kOther};
    // Each label misses part of "PIN2 (": the first lacks the space and the bracket, the second
    // the space, the third the bracket. All three slots must therefore stay.
    const std::vector<Slot> prefixes{
        {1, "PIN2", true, CKR_OK}, {2, "PIN2(x)", true, CKR_OK}, {3, "PIN2 ", true, CKR_OK}};
    // The ids run 4, 5, 3, so the expected {4, 3} also shows that the wrapper keeps the core's
    // order and does not sort.
    const std::vector<Slot> unreadable{kTokenGone, kFailing, kOther};
    // With slots 1, 2 and 3, slot 2 is hidden, which leaves a count of 2 and the ids 1 and 3. With
    // room for one, the count still says 2 but nothing is copied. A reader appearing before the
    // fill brings id 100, so three ids are kept; one vanishing takes slot 3 away and leaves id 1.
    // Where the core fails or readers never stop appearing, the count comes back as 0, not as the
    // 8 passed in.
    const SlotListCase cases[] = {
        {"second of three hidden", three, NONE, CK_TRUE, true, true, 8, false, CKR_OK, 2, {1, 3}},
        {"through the function list", three, NONE, CK_TRUE, true, true, 8, true, CKR_OK, 2, {1, 3}},
        {"only the six-byte prefix hides",
         prefixes,
         NONE,
         CK_TRUE,
         true,
         true,
         8,
         false,
         CKR_OK,
         3,
         {1, 2, 3}},
        {"all slots keep an empty reader, drop a failure",
         unreadable,
         NONE,
         CK_FALSE,
         true,
         true,
         8,
         false,
         CKR_OK,
         2,
         {4, 3}},
        {"present tokens drop both", unreadable, NONE, CK_TRUE, true, true, 8, false, CKR_OK, 1, {3}},
        {"no list gives the filtered count", three, NONE, CK_TRUE, false, true, 0, false, CKR_OK, 2, {}},
        {"one entry for two kept slots",
         three,
         NONE,
         CK_TRUE,
         true,
         true,
         1,
         false,
         CKR_BUFFER_TOO_SMALL,
         2,
         {}},
        {"no count", three, NONE, CK_TRUE, true, false, 0, false, CKR_ARGUMENTS_BAD, 0, {}},
        {"no slots at all", {}, NONE, CK_TRUE, true, true, 8, false, CKR_OK, 0, {}},
        {"a reader appears between count and fill",
         three,
         APPEAR_ONCE,
         CK_TRUE,
         true,
         true,
         8,
         false,
         CKR_OK,
         3,
         {1, 3, 100}},
        {"readers keep appearing",
         three,
         APPEAR_ALWAYS,
         CK_TRUE,
         true,
         true,
         8,
         false,
         CKR_BUFFER_TOO_SMALL,
         0,
         {}},
        {"a reader vanishes before the fill",
         three,
         VANISH_ONCE,
         CK_TRUE,
         true,
         true,
         8,
         false,
         CKR_OK,
         1,
         {1}},
        {"the fill fails", three, FILL_FAILS, CK_TRUE, true, true, 8, false, CKR_DEVICE_REMOVED, 0, {}},
        {"the count fails",
         three,
         COUNT_FAILS,
         CK_TRUE,
         true,
         true,
         8,
         false,
         CKR_CRYPTOKI_NOT_INITIALIZED,
         0,
         {}},
    };
    auto exported = m_loaded.get<GetSlotList>("C_GetSlotList");
    auto functionList = m_loaded.get<GetFunctionList>("C_GetFunctionList");
    ASSERT_NE(exported, nullptr);
    ASSERT_NE(functionList, nullptr);
    IFakePkcs11* fake = m_loaded.fake();
    for (const SlotListCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All rows share one fake, so the slots, scripts and recorded calls of the row before have
        // to go first.
        fake->reset();
        for (const Slot& slot : c.slots)
            fake->addSlot(slot);
        switch (c.script)
        {
        case APPEAR_ONCE:
            fake->appearOnFill(1);
            break;
        case APPEAR_ALWAYS:
            // A number large enough that the wrapper is expected to give up with
            // CKR_BUFFER_TOO_SMALL before the fake stops adding readers.
            fake->appearOnFill(100);
            break;
        case VANISH_ONCE:
            fake->vanishOnFill(1);
            break;
        case FILL_FAILS:
            // Lets the count succeed and fails the call that fetches the ids, whereas setAnswer
            // below makes the count itself fail.
            fake->failFill(CKR_DEVICE_REMOVED);
            break;
        case COUNT_FAILS:
            fake->setAnswer("C_GetSlotList", CKR_CRYPTOKI_NOT_INITIALIZED);
            break;
        case NONE:
            break;
        }
        GetSlotList call = exported;
        if (c.throughFunctionList)
        {
            CK_FUNCTION_LIST_PTR list = nullptr;
            ASSERT_EQ(functionList(&list), CKR_OK);
            ASSERT_NE(list, nullptr);
            // The table handed out must hold the wrapper's own function here; the core's pointer
            // would show callers the hidden slots.
            EXPECT_EQ(list->C_GetSlotList, exported);
            // The fake's table itself now leads to the wrapper's list.
            call = list->C_GetSlotList;
        }
        // A value that is no slot's id, so any entry the wrapper writes can be told from one it
        // left alone.
        const CK_SLOT_ID untouched = 0xDEAD;
        std::vector<CK_SLOT_ID> slots(8, untouched);
        CK_ULONG count = c.room;
        const CK_RV rv =
            call(c.tokenPresent, c.withList ? slots.data() : nullptr, c.withCount ? &count : nullptr);
        EXPECT_EQ(rv, c.rv);
        if (c.withCount)
        {
            EXPECT_EQ(count, c.count);
        }
        // Takes as many entries as the row expects. When it expects none, this compares two empty
        // lists, and the next check does the work: slots[0] must still be 0xDEAD. For {1, 3} it is
        // slots[2] that must be untouched.
        std::vector<CK_SLOT_ID> copied(slots.begin(),
                                       slots.begin() + static_cast<std::ptrdiff_t>(c.ids.size()));
        EXPECT_EQ(copied, c.ids);
        EXPECT_EQ(slots[c.ids.size()], untouched);

        // The token information is asked only of slots the core listed.
        std::set<CK_SLOT_ID> listed;
        for (const Slot& slot : c.slots)
            listed.insert(slot.id);
        for (const Call& made : fake->calls())
        {
            // Ids from 100 up belong to readers the fake adds by itself; they are not among the
            // row's slots and are left out of this check.
            if (made.name == "C_GetTokenInfo" && made.arguments[0] < 100)
            {
                EXPECT_EQ(listed.count(made.arguments[0]), 1u) << made.arguments[0];
            }
            // The caller's flag has to reach the core in the count and in the fill alike, or the
            // two would describe different lists.
            if (made.name == "C_GetSlotList")
            {
                EXPECT_EQ(made.arguments[0], c.tokenPresent);
            }
        }
    }
    // The vanished slot was never asked about.
    fake->reset();
    // The check in the loop compares with the slots that were added, and these still include the
    // vanished 3. This second run therefore collects the exact ids asked about: 1, and 2, which is
    // asked and then hidden.
    for (const Slot& slot : three)
        fake->addSlot(slot);
    fake->vanishOnFill(1);
    CK_ULONG count = 8;
    CK_SLOT_ID slots[8];
    ASSERT_EQ(exported(CK_TRUE, slots, &count), CKR_OK);
    std::vector<CK_SLOT_ID> asked;
    for (const Call& made : fake->calls())
    {
        if (made.name == "C_GetTokenInfo")
            asked.push_back(made.arguments[0]);
    }
    EXPECT_EQ(asked, (std::vector<CK_SLOT_ID>{1, 2}));
}

// A made-up value that differs by position: index 2 gives the pointer 0x10200 or the number 0x23.
// The numbers are small enough for a one-byte parameter, and the pointers lead nowhere, so the
// called function may record but not follow them. The branch is chosen at compile time because
// neither cast would compile for the other kind of type.
template <typename T> T argument(std::size_t index)
{
    if constexpr (std::is_pointer<T>::value)
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(0x10000 + 0x100 * index));
    else
        return static_cast<T>(0x21 + index);
}

// Calls the function with distinct arguments and gives the words sent.
template <typename... Arguments, std::size_t... Index>
CK_RV callWithDistinctArguments(CK_RV (*function)(Arguments...), std::index_sequence<Index...>,
                                std::vector<std::uintptr_t>& sent)
{
    // The values are made twice, once to record and once to call. That works because argument()
    // depends on nothing but the type and the index.
    sent = {word(argument<Arguments>(Index))...};
    return function(argument<Arguments>(Index)...);
}

// Deduces the parameter types from the function pointer and numbers them, so that the overload
// above can pair each type with its position.
template <typename... Arguments>
CK_RV callWithDistinctArguments(CK_RV (*function)(Arguments...), std::vector<std::uintptr_t>& sent)
{
    return callWithDistinctArguments(function, std::index_sequence_for<Arguments...>(), sent);
}

// Every function in turn through the wrapper: what each answers, and the
// fake's record of the call when one reached it.
struct Passage
{
    std::string name;
    bool exported;
    // Stays 0, with sent empty, for the two functions that are looked up but not called.
    CK_RV rv;
    std::vector<std::uintptr_t> sent;
    std::vector<Call> reached;
};

// Gives each function an answer of its own, 0x1001 for the first and one more for each next, so a
// fixed or swapped return value shows up. Callers that check the answers count along in the same
// order.
std::vector<Passage> passEveryFunction(const Loaded& loaded)
{
    std::vector<Passage> passages;
    CK_RV answer = 0x1000;
// The answer is set after the reset, which would otherwise clear it, and the record is read
// straight after the call. The slot list and the function list are not called, because the wrapper
// works on their pointers itself and made-up addresses would crash it.
#define PASS(name, parameters)                                                                               \
    {                                                                                                        \
        Passage passage{#name, false, 0, {}, {}};                                                            \
        if (loaded.fake() != nullptr)                                                                        \
        {                                                                                                    \
            loaded.fake()->reset();                                                                          \
            loaded.fake()->setAnswer(#name, ++answer);                                                       \
        }                                                                                                    \
        auto function = loaded.get<decltype(CK_FUNCTION_LIST::name)>(#name);                                 \
        passage.exported = function != nullptr;                                                              \
        if (function != nullptr && std::string(#name) != "C_GetSlotList" &&                                  \
            std::string(#name) != "C_GetFunctionList")                                                       \
            passage.rv = callWithDistinctArguments(function, passage.sent);                                  \
        if (loaded.fake() != nullptr)                                                                        \
            passage.reached = loaded.fake()->calls();                                                        \
        passages.push_back(passage);                                                                         \
    }
    CK_FUNCTION_LIST_ENTRIES(PASS)
#undef PASS
    return passages;
}

TEST_F(WrapperOverFake, EveryOtherFunctionReachesTheCoresOfTheSameNameUnchanged)
{
    CK_RV answer = 0x1000;
    for (const Passage& passage : passEveryFunction(m_loaded))
    {
        SCOPED_TRACE(passage.name);
        // Counts before the skip below, because passEveryFunction uses up an answer for the two
        // skipped functions as well.
        ++answer;
        ASSERT_TRUE(passage.exported);
        if (passage.name == "C_GetSlotList" || passage.name == "C_GetFunctionList")
            continue;
        EXPECT_EQ(passage.rv, answer);
        // Exactly one call: the wrapper must not add calls of its own to a forwarded function. The
        // assertion also guards the indexing that follows.
        ASSERT_EQ(passage.reached.size(), 1u);
        EXPECT_EQ(passage.reached[0].name, passage.name);
        EXPECT_EQ(passage.reached[0].arguments, passage.sent);
    }
}

TEST(WrapperWithoutCore, EveryFunctionAnswersGeneralError)
{
    // There is no fake to open, so the passages carry no record of calls and only the return
    // values can be checked. The wrapper itself must still load and export all its names.
    Loaded loaded(VELKA_WRAPPER_NO_CORE, nullptr);
    ASSERT_NE(loaded.wrapper(), nullptr) << dlerror();
    for (const Passage& passage : passEveryFunction(loaded))
    {
        SCOPED_TRACE(passage.name);
        ASSERT_TRUE(passage.exported);
        if (passage.name != "C_GetSlotList" && passage.name != "C_GetFunctionList")
        {
            EXPECT_EQ(passage.rv, CKR_GENERAL_ERROR);
        }
    }
    // The two functions passEveryFunction leaves out are called here with real storage, so that
    // they too are seen to fail.
    CK_ULONG count = 4;
    CK_SLOT_ID slots[4];
    EXPECT_EQ(loaded.get<GetSlotList>("C_GetSlotList")(CK_TRUE, slots, &count), CKR_GENERAL_ERROR);
    CK_FUNCTION_LIST_PTR list = nullptr;
    EXPECT_EQ(loaded.get<GetFunctionList>("C_GetFunctionList")(&list), CKR_GENERAL_ERROR);
    EXPECT_EQ(list, nullptr);
}

TEST(WrapperOverPartialCore, AMissingNameIsNotSupportedTheRestForwarded)
{
    Loaded loaded(VELKA_WRAPPER_OVER_PARTIAL_FAKE, VELKA_FAKE_PKCS11_PARTIAL);
    ASSERT_NE(loaded.wrapper(), nullptr) << dlerror();
    ASSERT_NE(loaded.fake(), nullptr);
    // The names this fake does not export. Any other function must still reach it, so one missing
    // name may not disable the whole wrapper.
    const std::set<std::string> missing{"C_SeedRandom", "C_GetTokenInfo"};
    for (const Passage& passage : passEveryFunction(loaded))
    {
        SCOPED_TRACE(passage.name);
        if (passage.name == "C_GetSlotList" || passage.name == "C_GetFunctionList")
            continue;
        if (missing.count(passage.name) != 0)
        {
            EXPECT_EQ(passage.rv, CKR_FUNCTION_NOT_SUPPORTED);
            EXPECT_TRUE(passage.reached.empty());
        }
        else
        {
            EXPECT_EQ(passage.reached.size(), 1u);
        }
    }
    // Without the token information no list can be filtered.
    loaded.fake()->reset();
    loaded.fake()->addSlot(kPrimary);
    CK_ULONG count = 4;
    CK_SLOT_ID slots[4];
    EXPECT_EQ(loaded.get<GetSlotList>("C_GetSlotList")(CK_TRUE, slots, &count), CKR_FUNCTION_NOT_SUPPORTED);
    loaded.fake()->reset();
}

TEST(WrapperImage, ExportsExactlyTheStandardFunctions)
{
    const std::vector<std::string> names = functionNames();
    // Fixes the length of the table itself. A name lost from the macro would otherwise shrink the
    // expected set unnoticed if the wrapper is built from the same macro.
    ASSERT_EQ(names.size(), 68u);
    const std::set<std::string> expected(names.begin(), names.end());
    for (const char* image : {VELKA_WRAPPER, VELKA_WRAPPER_OVER_FAKE})
    {
        std::set<std::string> symbols;
        ASSERT_TRUE(velkatest::exportedSymbols(image, symbols)) << image;
        EXPECT_EQ(symbols, expected) << image;
    }
}

TEST(WrapperImage, UnloadingTheWrapperClosesTheCore)
{
    // Opened by hand and not through Loaded, because the test must decide when each reference is
    // given back.
    void* wrapper = dlopen(VELKA_WRAPPER_OVER_FAKE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(wrapper, nullptr) << dlerror();
    void* fake = dlopen(VELKA_FAKE_PKCS11, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(fake, nullptr);
    // This reference has to go before the wrapper does; otherwise the test itself would keep the
    // fake loaded and the last check would fail. For the same reason no other holder of the fake
    // may be alive here.
    dlclose(fake);
    dlclose(wrapper);
    EXPECT_EQ(dlopen(VELKA_FAKE_PKCS11, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

} // namespace
