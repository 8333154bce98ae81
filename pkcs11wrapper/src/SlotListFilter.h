#ifndef VELKA_SLOTLISTFILTER_H
#define VELKA_SLOTLISTFILTER_H

#include "Cryptoki/CryptokiTypes.h"

// The core's slot list without the second-PIN slots, whose token label
// begins with "PIN2 (". Both core functions must be bound.
CK_RV filterSlotList(const CK_FUNCTION_LIST& core, CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                     CK_ULONG_PTR pulCount);

#endif
