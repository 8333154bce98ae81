#include "SlotListFilter.h"

#include <string.h>

#include <algorithm>
#include <vector>

namespace
{

const char kSecondPinLabel[] = "PIN2 (";
// A reader may appear between counting and filling; the count is taken
// again this many times before giving up.
const int kFillRetries = 3;

bool keepSlot(const CK_FUNCTION_LIST& core, CK_BBOOL tokenPresent, CK_SLOT_ID slot)
{
    CK_TOKEN_INFO info;
    memset(&info, 0, sizeof(info));
    const CK_RV rv = core.C_GetTokenInfo(slot, &info);
    if (rv == CKR_OK)
        return memcmp(info.label, kSecondPinLabel, sizeof(kSecondPinLabel) - 1) != 0;
    // An empty reader stays in the list of all slots.
    return rv == CKR_TOKEN_NOT_PRESENT && !tokenPresent;
}

} // namespace

CK_RV filterSlotList(const CK_FUNCTION_LIST& core, CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                     CK_ULONG_PTR pulCount)
{
    if (pulCount == nullptr)
        return CKR_ARGUMENTS_BAD;

    std::vector<CK_SLOT_ID> slots;
    for (int attempt = 0;; ++attempt)
    {
        CK_ULONG count = 0;
        CK_RV rv = core.C_GetSlotList(tokenPresent, nullptr, &count);
        if (rv != CKR_OK)
        {
            *pulCount = 0;
            return rv;
        }
        slots.assign(count, 0);
        if (count == 0)
            break;
        CK_ULONG filled = count;
        rv = core.C_GetSlotList(tokenPresent, slots.data(), &filled);
        if (rv == CKR_BUFFER_TOO_SMALL && attempt < kFillRetries)
            continue;
        if (rv != CKR_OK)
        {
            *pulCount = 0;
            return rv;
        }
        // Only what the core filled is read.
        slots.resize(std::min(filled, count));
        break;
    }

    std::vector<CK_SLOT_ID> kept;
    for (CK_SLOT_ID slot : slots)
    {
        if (keepSlot(core, tokenPresent, slot))
            kept.push_back(slot);
    }
    const CK_ULONG room = *pulCount;
    *pulCount = kept.size();
    if (pSlotList == nullptr)
        return CKR_OK;
    if (room < kept.size())
        return CKR_BUFFER_TOO_SMALL;
    std::copy(kept.begin(), kept.end(), pSlotList);
    return CKR_OK;
}
