#ifndef VELKA_CP11UTILS_H
#define VELKA_CP11UTILS_H

#include <string>

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/ObjectTypes.h"
#include "Toolbox/CString.h"

// Conversions between the core's statuses and PKCS#11, and the texts the
// trace uses for return values, mechanisms and attributes.
class CP11Utils
{
public:
    static const unsigned int kMechanismCount = 188;
    static const CK_MECHANISM_TYPE mechanismTypes[kMechanismCount];
    static const char* const mechanismsName[kMechanismCount];

    virtual ~CP11Utils();

    // An internal status (PKCS#11, PC/SC, CryptoAPI or Win32) as the return
    // value an application gets; CKR_GENERAL_ERROR for anything unknown.
    static unsigned int convertCryptokiError(unsigned int status);
    static const char* convertCryptokiErrorName(unsigned long rv);
    // Whether the mechanism table names the value.
    static bool isKnownMechanism(unsigned long mechanism);
    static const char* getMechanismName(unsigned long mechanism);
    static CString getAttributeName(unsigned long type);
    static CString printAttributeValue(CK_ATTRIBUTE attribute);
    // Whether an input template gives a value length the core cannot take
    // (above INT_MAX); output templates are not limited.
    static bool hasOverlongValue(const CK_ATTRIBUTE* attributes, CK_ULONG count);
    static _MECHANISM_PARAM copyMechanism(CK_MECHANISM* mechanism);
    // A digest mechanism as the core's algorithm identifier; any other
    // value unchanged.
    static unsigned int convertMechanism(unsigned int mechanism);
    static const wchar_t* convertCredentialName(unsigned int credential);
    static CString displayData(unsigned char* bytes, unsigned int length);
    static std::string charBufferToString(unsigned char* bytes, unsigned long count);
};

#endif
