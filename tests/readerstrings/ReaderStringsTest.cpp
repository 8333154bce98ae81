// The twelve reader message libraries as their users see them: opened by
// path, asked through their one export, and found by the language rule.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ImageSymbols.h"
#include "Toolbox/CLanguageLibrary.h"
#include "Toolbox/CString.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/VelkaPlatform.h"

namespace
{

// Gives null for an unknown id. The text belongs to the library, so it must not be used after the
// library is closed.
typedef const char* (*LoadStringFromId)(int);

// Decides which ids a library answers and which base name the language rule starts from.
enum Family
{
    STANDARD,
    PIN_PAD
};

struct Library
{
    const char* name;
    Family family;
    const char* locale;
    // Id -1 of the standard family, id 30 of the pin-pad family.
    const char* boundaryText;
};

// The order matters: the fixture keeps its lookups in the same order, and the tests pick libraries
// by number, such as 0 for standard French or 9 for pin-pad Russian. A row put in between would
// move them all.
const Library kLibraries[] = {
    {"QelReaderStdFRA", STANDARD, "fr_FR.UTF-8", "Annuler"},
    {"QelReaderStdRUS", STANDARD, "ru_RU.UTF-8", "Отмена"},
    {"QelReaderStdIT", STANDARD, "it_IT.UTF-8", "Cancelar"},
    {"QelReaderStdESP", STANDARD, "es_ES.UTF-8", "Cancelar"},
    {"QelReaderStdEST", STANDARD, "et_EE.UTF-8", "Tühista"},
    {"QelReaderStdPTG", STANDARD, "pt_PT.UTF-8", "Cancelar"},
    {"QelReaderPCSC2ESP", PIN_PAD, "es_ES.UTF-8", "Codificación de pin no soportada"},
    {"QelReaderPCSC2PTG", PIN_PAD, "pt_PT.UTF-8", "Codificação do PIN não suportado"},
    {"QelReaderPCSC2EST", PIN_PAD, "et_EE.UTF-8", "Mitte toetatud PIN koodi formaat"},
    {"QelReaderPCSC2RUS", PIN_PAD, "ru_RU.UTF-8", " Неподдерживаемый формат PIN-кода"},
    {"QelReaderPCSC2FRA", PIN_PAD, "fr_FR.UTF-8", "Format de mot de passe non supporté"},
    {"QelReaderPCSC2IT", PIN_PAD, "it_IT.UTF-8", "Codifica PIN non supportata"},
};

// Pin-pad libraries have 29 ids, 1 to 30 without 10. Standard ones have 31: ten from 1000,
// seventeen from 9000 to 9017 without 9003, and the four single ids.
std::set<int> familyIds(Family family)
{
    std::set<int> ids;
    if (family == PIN_PAD)
    {
        for (int id = 1; id <= 30; ++id)
        {
            if (id != 10)
                ids.insert(id);
        }
        return ids;
    }
    for (int id = 1000; id <= 1009; ++id)
        ids.insert(id);
    for (int id = 9000; id <= 9017; ++id)
    {
        if (id != 9003)
            ids.insert(id);
    }
    ids.insert({1250, 1251, -2, -1});
    return ids;
}

std::string pathOf(const char* name)
{
    return std::string(VELKA_BUILD_DIR) + "/lib" + name + VELKA_LIB_SUFFIX;
}

// Reads the lead byte to learn how many continuation bytes must follow. C3 A8, for example, needs
// one, and A8 has the top bits 10 that mark it. The leads C0 and C1 are refused because they could
// only encode ASCII in two bytes, and those above F4 because they lie beyond the last Unicode
// character.
bool validUtf8(const unsigned char* text)
{
    while (*text != 0)
    {
        const unsigned char lead = *text++;
        int more;
        if (lead < 0x80)
            more = 0;
        else if (lead >= 0xC2 && lead <= 0xDF)
            more = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            more = 2;
        else if (lead >= 0xF0 && lead <= 0xF4)
            more = 3;
        else
            return false;
        for (int i = 0; i < more; ++i)
        {
            // A text cut off inside a character fails here too, since the terminating zero is no
            // continuation byte. The loop therefore stops before reading past the end.
            if ((*text++ & 0xC0) != 0x80)
                return false;
        }
    }
    return true;
}

class ReaderStrings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both vectors grow in step with kLibraries, so the same index means the same library in
        // all three.
        for (const Library& library : kLibraries)
        {
            void* handle = dlopen(pathOf(library.name).c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(handle, nullptr) << dlerror();
            // Stored before the export is looked up, so that TearDown closes the library even when
            // that assertion fails.
            m_handles.push_back(handle);
            auto lookup = reinterpret_cast<LoadStringFromId>(dlsym(handle, "WQ_LoadStringFromId"));
            ASSERT_NE(lookup, nullptr) << library.name;
            m_lookups.push_back(lookup);
        }
    }
    void TearDown() override
    {
        for (void* handle : m_handles)
            dlclose(handle);
    }

    std::vector<void*> m_handles;
    std::vector<LoadStringFromId> m_lookups;
};

TEST_F(ReaderStrings, EachLibraryAnswersExactlyItsFamilysIds)
{
    for (size_t i = 0; i < m_lookups.size(); ++i)
    {
        const Library& library = kLibraries[i];
        SCOPED_TRACE(library.name);
        LoadStringFromId lookup = m_lookups[i];
        // The ids just inside and outside each family's ranges, with the gaps 9003 and 10 and the
        // smallest int. A null text means the lookup must give null, not an empty string.
        struct
        {
            int id;
            const char* text;
        } standard[] = {{9003, nullptr}, {1010, nullptr},     {9018, nullptr},
                        {0, nullptr},    {-3, nullptr},       {-1, library.boundaryText},
                        {999, nullptr},  {INT32_MIN, nullptr}},
          pinPad[] = {
              {10, nullptr},       {0, nullptr}, {31, nullptr}, {-1, nullptr}, {30, library.boundaryText},
              {INT32_MIN, nullptr}};
        if (library.family == STANDARD)
        {
            for (const auto& c : standard)
            {
                if (c.text == nullptr)
                    EXPECT_EQ(lookup(c.id), nullptr) << c.id;
                else
                    EXPECT_STREQ(lookup(c.id), c.text) << c.id;
            }
        }
        else
        {
            for (const auto& c : pinPad)
            {
                if (c.text == nullptr)
                    EXPECT_EQ(lookup(c.id), nullptr) << c.id;
                else
                    EXPECT_STREQ(lookup(c.id), c.text) << c.id;
            }
        }

        std::set<int> answered;
        // The range covers all ids of both families with a margin around them, so the final
        // comparison catches an id too many as well as one missing.
        for (int id = -10; id <= 10000; ++id)
        {
            const char* text = lookup(id);
            if (text == nullptr)
                continue;
            answered.insert(id);
            EXPECT_TRUE(validUtf8(reinterpret_cast<const unsigned char*>(text))) << id;
            // Only the policy and length lines take an argument, and only one %d.
            const bool formatted =
                library.family == STANDARD && ((id >= 9005 && id <= 9008) || id == 9010 || id == 9011);
            // Texts with an argument are used as printf formats. A second or different conversion
            // would read an argument that is not there, and a percent sign elsewhere could be
            // taken for one.
            const char* percent = strchr(text, '%');
            if (!formatted)
            {
                EXPECT_EQ(percent, nullptr) << id << ": " << text;
                continue;
            }
            ASSERT_NE(percent, nullptr) << id;
            EXPECT_EQ(percent[1], 'd') << id;
            EXPECT_EQ(strchr(percent + 1, '%'), nullptr) << id;
        }
        EXPECT_EQ(answered, familyIds(library.family));
    }
}

TEST_F(ReaderStrings, TextsKeepTheirExactBytes)
{
    LoadStringFromId french = m_lookups[0];
    // These lines carry an apostrophe in front and tabs at the end. They are part of the text, and
    // trimming them would change what users of the library get.
    for (int id = 9005; id <= 9008; ++id)
    {
        const std::string text = french(id);
        EXPECT_EQ(text.front(), '\'') << id;
        EXPECT_EQ(text.back(), '\t') << id;
    }
    EXPECT_STREQ(french(9007), "'- %d chiffre(s) \t\t\t\t\t");
    // The literal is split after \xA9 because the next letter, c, is a hex digit and would be read
    // as part of the escape. No split is needed before the r of "re(s)".
    EXPECT_STREQ(french(9008), "'- %d caract\xC3\xA8re(s) sp\xC3\xA9"
                               "cial(ux)\t\t\t\t");
    // The English leftovers and the other-language words stay.
    EXPECT_STREQ(m_lookups[1](9006), "- %d uppercase letter(s)\t\t\t\t");
    EXPECT_STREQ(m_lookups[2](-2), "Tentativas restantes:");
    EXPECT_STREQ(m_lookups[4](9015), "Palun sisestage uus PIN2 ");
    EXPECT_STREQ(m_lookups[9](1), "Cardholder verification");

    // The leading space belongs to the text, just as it does in the table above.
    EXPECT_EQ(m_lookups[9](30)[0], ' ');
    // French pin-pad 16 ends with the ellipsis character, Spanish with three dots.
    EXPECT_STREQ(m_lookups[10](16), "Op\xC3\xA9ration r\xC3\xA9ussie\xE2\x80\xA6");
    EXPECT_STREQ(m_lookups[6](16), "Operaci\xC3\xB3n correcta ...");
    EXPECT_STREQ(m_lookups[8](6), "Palun sisestage PIN1  kasutades koodis\xC3\xB5rmistikku");
}

TEST_F(ReaderStrings, TheSameConstantsFromEightThreads)
{
    // Taken on the main thread before the others start. The pointers are kept, not copies of the
    // texts, so a library that built its answer in a buffer per call or per thread would be
    // noticed.
    std::vector<std::vector<const char*>> expected;
    for (LoadStringFromId lookup : m_lookups)
    {
        std::vector<const char*> texts;
        for (int id = -3; id <= 9020; ++id)
            texts.push_back(lookup(id));
        expected.push_back(texts);
    }
    // One counter per thread, so the threads need no lock; the vector is not resized while they
    // run.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because all threads are joined before those variables
        // go away.
        threads.emplace_back(
            [&, t]
            {
                for (int round = 0; round < 20; ++round)
                {
                    for (size_t i = 0; i < m_lookups.size(); ++i)
                    {
                        for (int id = -3; id <= 9020; ++id)
                        {
                            // Ids start at -3, so adding 3 gives the index: -3 is entry 0 and 9020
                            // is entry 9023.
                            if (m_lookups[i](id) != expected[i][static_cast<size_t>(id + 3)])
                                ++mismatches[static_cast<size_t>(t)];
                        }
                    }
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

// Compares the whole set, so a helper function that leaks out of a library fails the test as
// surely as a missing lookup.
TEST(ReaderStringExports, OnlyTheLookupLeavesEachLibrary)
{
    for (const Library& library : kLibraries)
    {
        std::set<std::string> symbols;
        ASSERT_TRUE(velkatest::exportedSymbols(pathOf(library.name), symbols)) << library.name;
        EXPECT_EQ(symbols, std::set<std::string>{"WQ_LoadStringFromId"}) << library.name;
    }
}

// LANG for a test, put back afterwards.
class LangGuard
{
public:
    // Copies the old value before setting the new one, because setenv may invalidate the pointer
    // that getenv gave. The environment belongs to the whole process, so no other thread should be
    // reading it meanwhile.
    explicit LangGuard(const char* value)
    {
        const char* old = getenv("LANG");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("LANG", value, 1);
    }
    ~LangGuard()
    {
        if (m_had)
            setenv("LANG", m_old.c_str(), 1);
        else
            unsetenv("LANG");
    }

private:
    // Tells a LANG that was not set from one that was set to an empty text; the first is removed
    // again, the second restored.
    bool m_had;
    std::string m_old;
};

TEST(ReaderStringLanguage, TheLanguageRuleOpensEachLibraryFromTheBuildFolder)
{
    CVelkaSettings settings;
    for (const Library& library : kLibraries)
    {
        SCOPED_TRACE(library.name);
        // Has to stand before the load, which takes no locale argument, and lasts for this one
        // pass of the loop.
        LangGuard lang(library.locale);
        const char* base = library.family == STANDARD ? "QelReaderStd" : "QelReaderPCSC2";
        void* handle = nullptr;
        CLanguageLibrary::load(settings, VELKA_BUILD_DIR, base, handle);
        ASSERT_NE(handle, nullptr);

        // The handle is the library of that name (Italian through its link).
        void* direct = dlopen(pathOf(library.name).c_str(), RTLD_NOW | RTLD_NOLOAD);
        // dlopen gives the same handle for the same image, so equal handles prove that the right
        // file was chosen. The extra reference is closed at once.
        EXPECT_EQ(direct, handle);
        if (direct != nullptr)
            dlclose(direct);

        CString text;
        // LoadString takes an unsigned id, and 0xFFFFFFFF is how -1 looks there; it has to arrive
        // at the library as -1 again.
        text.LoadString(handle, library.family == STANDARD ? 0xFFFFFFFFu : 30u);
        EXPECT_STREQ(text, library.boundaryText);
        // The object still holds the text from before, so this also shows that an unknown id
        // empties it and does not leave the old text standing.
        text.LoadString(handle, library.family == STANDARD ? 9003u : 10u);
        EXPECT_STREQ(text, "");
        // The handle from load belongs to the caller, who closes it once the texts have been read.
        dlclose(handle);
    }
}

} // namespace
