// The language members of CUtils.
#include <stdlib.h>

#include "Toolbox/CLanguageLibrary.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/VelkaPlatform.h"

CString CUtils::getEnvironnementLanguage()
{
    // getenv returns null when LANG is unset, and that null is passed on unchanged.
    return CLanguageLibrary::codeFromLocale(getenv("LANG"));
}

void CUtils::LoadSatelliteDll(CVelkaSettings& settings, const char* baseName, void*& handle)
{
    // The folder is fixed here; callers choose only the base name.
    CLanguageLibrary::load(settings, VELKA_LIB_DIR, baseName, handle);
}
