#ifndef VELKA_CARDMODULETYPES_H
#define VELKA_CARDMODULETYPES_H

#include <stdint.h>

#include "LogicalCardView/CardFileTypes.h"

class IReader;
class CAPDUCommand;
class CAPDUResponse;

// 0 plain slot, 1 primary slot, 2 second-PIN slot.
typedef int VirtualSlotMode;

// How much a module reads when it initialises: 0 everything, 2 key
// containers only, any other value objects and key containers.
typedef int OBJINITIALIZE;

// Entry points of the PIN-entry reader module bound to a token, in the
// order the token lays them out. Each returns 0 when the reader module ran
// the command; the card's status word is then in the status response.
typedef unsigned int (*PFN_AUTHENTICATE_PIN)(void* pinDescription, unsigned char* pin,
                                             unsigned int* pinLength, IReader* reader, CAPDUCommand* command,
                                             CAPDUResponse* status);
typedef unsigned int (*PFN_CHANGE_PIN)(void* oldPinDescription, void* newPinDescription, unsigned char* pin,
                                       unsigned int* pinLength, IReader* reader, CAPDUCommand* command,
                                       CAPDUResponse* status);
typedef unsigned int (*PFN_UNBLOCK_PIN)(void* pinDescription, void* reserved, CAPDUCommand* command,
                                        IReader* reader, CAPDUResponse* response, CAPDUResponse* status);

typedef struct _SPECIFICREADERMETHOD
{
    PFN_AUTHENTICATE_PIN authenticatePIN;
    PFN_CHANGE_PIN changePIN;
    PFN_UNBLOCK_PIN unblockPIN;
} _SPECIFICREADERMETHOD;

typedef struct QEL_CARD_CAPABILITIES
{
    uint32_t dwVersion;
    int16_t fCertificateCompression;
    int16_t fKeyGen;
} QEL_CARD_CAPABILITIES;

// Filled by the module that reports a file; the base writes none of it.
typedef struct QEL_CARD_FILE_INFO
{
    uint32_t dwVersion;
    uint32_t cbFileSize;
    uint32_t AccessCondition;
} QEL_CARD_FILE_INFO;

// Key sizes in bits; modules leave the version as the caller set it.
typedef struct QEL_CARD_KEY_SIZES
{
    uint32_t dwVersion;
    uint32_t dwMinimumBitlen;
    uint32_t dwDefaultBitlen;
    uint32_t dwMaximumBitlen;
    uint32_t dwIncrementalBitlen;
} QEL_CARD_KEY_SIZES;

// The public keys of a key container; moduli most significant byte first.
typedef struct QEL_CONTAINER_INFO
{
    uint32_t dwVersion;
    uint32_t dwReserved;
    uint32_t cbSigPublicKey;
    unsigned char pbSigPublicKey[4096];
    uint32_t dwSigExponent;
    uint32_t cbKeyExPublicKey;
    unsigned char pbKeyExPublicKey[4096];
    uint32_t dwKeyExExponent;
} QEL_CONTAINER_INFO;

#endif
