#ifndef VELKA_OBJECTTYPES_H
#define VELKA_OBJECTTYPES_H

#include "Cryptoki/CryptokiTypes.h"

// Plain records shared by the card object model, the engine and the modules.

// A CK_DATE: four year, two month and two day ASCII digits. The empty date
// is eight ASCII '0'.
typedef CK_DATE _CRYPTO_DATE;

// A mechanism as the key operations receive it. Whoever stores one with
// setMechanism hands over the parameter array (array new).
struct _MECHANISM_PARAM
{
    unsigned int mechanism;
    unsigned int ulParameterLen;
    unsigned char* pParameter;
};

// Application that holds an object on a PKCS#15 card.
enum AdfType
{
    ADF_DEFAULT = 1,
    ADF_QUALIFIED = 2
};

#endif
