#ifndef VELKA_CLANGUAGELIBRARY_H
#define VELKA_CLANGUAGELIBRARY_H

#include "Toolbox/CString.h"

class CVelkaSettings;

// Choice of the user's language and loading of the per-language string
// library "<folder>/lib<base><code><suffix>". Only the known three-letter
// codes ever reach the library path.
class CLanguageLibrary
{
public:
    static bool isKnownCode(const CString& code);
    // The code a LANG value names; empty for none.
    static CString codeFromLocale(const char* lang);
    // LANG first, else the GUI/Language setting; empty unless known.
    static CString chooseCode(CVelkaSettings& settings);
    static CString libraryPath(const char* folder, const char* baseName, const CString& code);
    // Handle null when nothing fits or the library is missing.
    static void load(CVelkaSettings& settings, const char* folder, const char* baseName, void*& handle);
};

#endif
