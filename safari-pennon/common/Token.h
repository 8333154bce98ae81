#ifndef PENNON_TOKEN_H
#define PENNON_TOKEN_H

#include <vector>

#include "Cryptoki/CryptokiTypes.h"

// One certificate of a present token, with what the PIN prompt needs.
struct Token
{
    CK_SLOT_ID slotID = 0;
    std::vector<unsigned char> cert;
    std::vector<unsigned char> certID;
    int retry = 3;
    bool pinpad = false;
    CK_ULONG minPinLen = 0;
};

#endif
