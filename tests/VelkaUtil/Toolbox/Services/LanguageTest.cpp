/*
 * Checks how a language code is chosen and how the matching string library is found and loaded.
 * The code comes from LANG or, when that yields nothing, from the Language attribute in the
 * settings, and it becomes part of the library's file name. The tests fix LANG, load settings from
 * a temporary directory where needed, and then look at the handle, which must be null when no code
 * is found.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ServicesTestUtil.h"
#include "Toolbox/CLanguageLibrary.h"
#include "Toolbox/CString.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/VelkaPlatform.h"
#include "Toolbox/WinSystem.h"

using services_test::EnvGuard;
using services_test::TempDir;
using services_test::writeFile;

namespace
{

// Settings whose GUI element carries the given Language attribute.
void loadWithLanguage(CVelkaSettings& settings, const TempDir& dir, const char* language)
{
    std::string gui = language != nullptr ? std::string("<GUI Language=\"") + language + "\"/>" : "<GUI/>";
    writeFile(dir / CVelkaSettings::kFileName,
              "<Middleware><Configuration>" + gui + "</Configuration></Middleware>");
    // A failed ASSERT returns only from this helper; the calling test goes on.
    ASSERT_EQ(settings.load(dir.path().c_str()), 1);
}

// The region matters for Portuguese, where pt_BR gives PTB and pt_PT gives PTG; English and German
// give no code.
TEST(Language, CodeFromLang)
{
    struct
    {
        const char* lang;
        const char* code;
    } cases[] = {
        {"fr_FR.UTF-8", "FRA"},
        {"en_US.UTF-8", ""},
        {"de_DE.UTF-8", ""},
        {"et_EE.UTF-8", "EST"},
        {"ru_RU", "RUS"},
        {"es_ES", "ESP"},
        {"it_IT", "ITA"},
        {"pl_PL.UTF-8", "POL"},
        {"pt_BR", "PTB"},
        {"pt_PT", "PTG"},
        {"", ""},
    };
    for (auto& c : cases)
    {
        EnvGuard lang("LANG", c.lang);
        EXPECT_STREQ(CUtils::getEnvironnementLanguage(), c.code) << c.lang;
    }
    EnvGuard unset("LANG", nullptr);
    EXPECT_STREQ(CUtils::getEnvironnementLanguage(), "");
}

TEST(Language, FrenchLibraryLoadedAndAsked)
{
    EnvGuard lang("LANG", "fr_FR.UTF-8");
    CVelkaSettings settings;
    // A non-null junk value, which load has to replace before LoadString can use the handle.
    void* handle = reinterpret_cast<void*>(1);
    CLanguageLibrary::load(settings, VELKA_TEST_STRINGS_DIR, "QelTest", handle);
    ASSERT_NE(handle, nullptr);
    CString text;
    text.LoadString(handle, 1);
    EXPECT_STREQ(text, "Votre mot de passe a expir\xC3\xA9");
    text.LoadString(handle, 2);
    EXPECT_STREQ(text, "Avertissement");
    // Id 3 gives an empty text, so the "Avertissement" read before must not remain.
    text.LoadString(handle, 3);
    EXPECT_STREQ(text, "");
    FreeLibrary(handle);

    // The engine's form looks in the install tree.
    EXPECT_STREQ(CLanguageLibrary::libraryPath(VELKA_LIB_DIR, "QelCryptoki", "FRA"),
                 VELKA_LIB_DIR "/libQelCryptokiFRA" VELKA_LIB_SUFFIX);
    // The handle still holds the value of the freed library, so null shows that the call resets
    // it.
    CUtils::LoadSatelliteDll(settings, "", handle);
    EXPECT_EQ(handle, nullptr);
}

TEST(Language, SettingDecidesWhenLangGivesNothing)
{
    EnvGuard lang("LANG", "en_US.UTF-8");
    TempDir dir;
    CVelkaSettings settings;
    loadWithLanguage(settings, dir, "FRA");
    void* handle = nullptr;
    CLanguageLibrary::load(settings, VELKA_TEST_STRINGS_DIR, "QelTest", handle);
    ASSERT_NE(handle, nullptr);
    FreeLibrary(handle);

    // The settings file is written again without the attribute, so neither source gives a code.
    CVelkaSettings without;
    loadWithLanguage(without, dir, nullptr);
    CLanguageLibrary::load(without, VELKA_TEST_STRINGS_DIR, "QelTest", handle);
    EXPECT_EQ(handle, nullptr);
    EnvGuard unset("LANG", nullptr);
    CUtils::LoadSatelliteDll(without, "QelCryptoki", handle);
    EXPECT_EQ(handle, nullptr);
}

TEST(Language, OnlyKnownCodesReachThePath)
{
    EnvGuard lang("LANG", nullptr);
    // A library where "../x" would lead: <dir>/libQelTest../x.so.
    TempDir dir;
    // The two dots are part of a plain directory name: libQelTest, the code ../x and the suffix
    // together spell a path to the link inside it.
    std::string trap = dir / "libQelTest..";
    ASSERT_EQ(mkdir(trap.c_str(), 0700), 0);
    ASSERT_EQ(symlink(VELKA_TEST_STRINGS_DIR "/libQelTestFRA.so", (trap + "/x" VELKA_LIB_SUFFIX).c_str()), 0);
    void* direct = LoadLibrary((trap + "/x" VELKA_LIB_SUFFIX).c_str());
    ASSERT_NE(direct, nullptr); // the trap would work
    FreeLibrary(direct);

    // A code must match whole and in case, so "fra" and "FRA " are refused just like the paths and
    // the unknown XYZ.
    for (const char* code : {"../x", "fra", "FRA/../FRA", "XYZ", "FRA "})
    {
        SCOPED_TRACE(code);
        TempDir conf;
        CVelkaSettings settings;
        loadWithLanguage(settings, conf, code);
        EXPECT_STREQ(CLanguageLibrary::chooseCode(settings), "");
        void* handle = reinterpret_cast<void*>(1);
        CLanguageLibrary::load(settings, dir.path().c_str(), "QelTest", handle);
        EXPECT_EQ(handle, nullptr);
    }
}

} // namespace
