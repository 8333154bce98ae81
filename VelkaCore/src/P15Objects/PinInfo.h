#ifndef VELKA_PININFO_H
#define VELKA_PININFO_H

// PIN description records of the smart card minidriver interface, as the
// credentials render themselves. Every field is 32 bits wide, as on the
// platforms that define the interface.

typedef enum
{
    AlphaNumericPinType = 0,
    ExternalPinType = 1,
    ChallengeResponsePinType = 2,
    EmptyPinType = 3
} SECRET_TYPE;

typedef enum
{
    AuthenticationPin = 0,
    DigitalSignaturePin = 1,
    EncryptionPin = 2,
    NonRepudiationPin = 3,
    AdministratorPin = 4,
    PrimaryCardPin = 5,
    UnblockOnlyPin = 6
} SECRET_PURPOSE;

typedef enum
{
    PinCacheNormal = 0,
    PinCacheTimed = 1,
    PinCacheNone = 2,
    PinCacheAlwaysPrompt = 3
} PIN_CACHE_POLICY_TYPE;

#define PIN_INFO_CURRENT_VERSION 6
#define PIN_CACHE_POLICY_CURRENT_VERSION 6

typedef unsigned int PIN_SET;

typedef struct _PIN_CACHE_POLICY
{
    unsigned int dwVersion;
    PIN_CACHE_POLICY_TYPE PinCachePolicyType;
    unsigned int dwPinCachePolicyInfo;
} PIN_CACHE_POLICY;

typedef struct _PIN_INFO
{
    unsigned int dwVersion;
    SECRET_TYPE PinType;
    SECRET_PURPOSE PinPurpose;
    PIN_SET dwChangePermission;
    PIN_SET dwUnblockPermission;
    PIN_CACHE_POLICY PinCachePolicy;
    unsigned int dwFlags;
} PIN_INFO;

#endif
