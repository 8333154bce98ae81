/*
 * Chooses a language code and loads the string library that belongs to it. load gets the code from
 * chooseCode, which tries LANG, then the stored setting, and drops what isKnownCode refuses;
 * libraryPath turns the rest into a file name. An empty code means that no library is loaded.
 */
#include "Toolbox/CLanguageLibrary.h"

#include <stdlib.h>
#include <string.h>

#include "Toolbox/CSettingKey.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/VelkaPlatform.h"
#include "Toolbox/WinSystem.h"

namespace
{

// A code added to kLocales is needed here too, or chooseCode discards it.
const char* const kKnownCodes[] = {"EST", "FRA", "RUS", "ESP", "ITA", "POL", "PTB", "PTG"};

struct LocaleCode
{
    const char* fragment;
    const char* code;
};

// First match wins; en_US stops the search with no code.
const LocaleCode kLocales[] = {
    {"et_EE", "EST"}, {"en_US", ""}, {"fr_FR", "FRA"}, {"ru_RU", "RUS"}, {"es_ES", "ESP"},
    {"it_IT", "ITA"}, {"pl", "POL"}, {"pt_BR", "PTB"}, {"pt_PT", "PTG"},
};

} // namespace

bool CLanguageLibrary::isKnownCode(const CString& code)
{
    for (const char* known : kKnownCodes)
    {
        if (code == known)
            return true;
    }
    return false;
}

CString CLanguageLibrary::codeFromLocale(const char* lang)
{
    if (lang == nullptr || lang[0] == '\0')
        return CString();
    for (const LocaleCode& entry : kLocales)
    {
        // Matches anywhere in the value, so "fr_FR.UTF-8" gives FRA, but "fr_CA" gives nothing.
        if (strstr(lang, entry.fragment) != nullptr)
            return CString(entry.code);
    }
    return CString();
}

CString CLanguageLibrary::chooseCode(CVelkaSettings& settings)
{
    CString code = codeFromLocale(getenv("LANG"));
    // en_US also yields an empty code, so the setting can still choose a language then.
    if (code.GetLength() == 0)
        code = settings.getValue(VelkaKeys::GuiLanguage);
    // The setting ends up in a library path: nothing but a known code.
    return isKnownCode(code) ? code : CString();
}

CString CLanguageLibrary::libraryPath(const char* folder, const char* baseName, const CString& code)
{
    CString path;
    path.Format("%s/lib%s%s%s", folder != nullptr ? folder : "", baseName != nullptr ? baseName : "",
                static_cast<const char*>(code), VELKA_LIB_SUFFIX);
    return path;
}

void CLanguageLibrary::load(CVelkaSettings& settings, const char* folder, const char* baseName, void*& handle)
{
    // An earlier handle is overwritten, not unloaded.
    handle = nullptr;
    if (baseName == nullptr || baseName[0] == '\0')
        return;
    CString code = chooseCode(settings);
    if (code.GetLength() == 0)
        return;
    handle = LoadLibrary(libraryPath(folder, baseName, code));
}
