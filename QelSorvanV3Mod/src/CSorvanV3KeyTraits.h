#ifndef VELKA_CSORVANV3KEYTRAITS_H
#define VELKA_CSORVANV3KEYTRAITS_H

class CCryptoObject;

// What the Sorvan V3 key rows share: keys live in DF 5015's key store under
// the low byte of their EFID, their entries are the profile's to rewrite.
struct CSorvanV3KeyTraits
{
    static constexpr unsigned int indexMask = 0xFF;
    static constexpr unsigned int referenceMask = 0xFF;
    static const char* fallbackAdf();
    static unsigned int updateDirectory(CCryptoObject& key, bool added);
};

#endif
