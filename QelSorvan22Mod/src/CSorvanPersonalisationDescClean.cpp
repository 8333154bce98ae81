// Token cleaning of the Sorvan layouts: the container list emptied, both
// object lists zeroed and every object EF of both object DFs deleted. The
// token information, reset code, administrator key, cache identifier and
// card cmapfile stay.
#include "CSorvanPersonalisationDesc.h"

#include <vector>

#include "Toolbox/PcscStatus.h"

namespace
{

const unsigned int kSlots = 25;
// Whole-file writes start at this offset.
const unsigned int kFromStart = 0xFFFFFFFF;
const short kResizeFirst = 1;
const unsigned int kNoCacheDirectory = 0;
const unsigned int kLastRecord = 254;

// Value and attribute bases in the order they are deleted.
const unsigned int kPublicBases[] = {0x1000, 0x1100, 0x8100, 0x8000, 0x5000,
                                     0x5100, 0x2000, 0x2100, 0x7000, 0x7100};
const unsigned int kPrivateBases[] = {0xA000, 0xA100, 0x3000, 0x3100, 0x6000,
                                      0x6100, 0x9000, 0x9100, 0x4000, 0x4100};

} // namespace

unsigned int CSorvanPersonalisationDesc::cleanToken(PinHolder*, unsigned int)
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    ICardModuleBase* card = m_cardModule;
    if (card->_selectFile(EF_CONTAINER_LIST_EFID) == 0)
    {
        // Later records move down: record 1 until the card refuses.
        for (unsigned int i = 0; i < kLastRecord && card->_deleteRecord(1) == 0; ++i)
        {
        }
    }
    for (unsigned int list : {EF_PRIVATE_OBJECT_LIST_EFID, EF_PUBLIC_OBJECT_LIST_EFID})
    {
        unsigned int size = 0;
        if (card->_selectFile(list, size) != 0 || size == 0)
            continue;
        std::vector<unsigned char> zeros(size, 0x00);
        unsigned char* data = zeros.data();
        card->_updateFile(list, kFromStart, &data, size, kResizeFirst, kNoCacheDirectory);
    }
    if (card->_selectDF(DF_PUBLIC_OBJECT_EFID) == 0)
    {
        for (unsigned int i = 0; i < kSlots; ++i)
            for (unsigned int base : kPublicBases)
                card->_deleteFile(base + i);
        card->_selectParent();
    }
    const unsigned int result = card->_selectDF(DF_PRIVATE_OBJECT_EFID);
    if (result != 0)
        return result;
    for (unsigned int i = 0; i < kSlots; ++i)
        for (unsigned int base : kPrivateBases)
            card->_deleteFile(base + i);
    card->_selectParent();
    return 0;
}
