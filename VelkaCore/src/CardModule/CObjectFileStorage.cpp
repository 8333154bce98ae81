/*
 * Creates and fills, or reads back, one card file through the module's own operations, passing on
 * the module's status, where 0 is success.
 */
#include "CardModule/CObjectFileStorage.h"

#include <vector>

#include "ICardModuleBase.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

namespace
{
// The largest EF a two-byte size describes.
const unsigned int kLargestEF = 0xFFFF;
} // namespace

unsigned int CObjectFileStorage::createAndWrite(ICardModuleBase* module, FILETYPE type, unsigned int fid,
                                                unsigned int size, const CString& access, const CBuffer& data)
{
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = module->_createFile(type, fid, size, access);
    // A failed creation returns before the deletion below, since the file under fid may then be an
    // older one.
    if (status != 0 || data.GetLength() <= 0)
        return status;
    status = module->_selectFile(fid);
    if (status == 0)
        status = module->_updateBinary(0u, data.GetLPBYTE(), static_cast<unsigned int>(data.GetLength()), 0);
    // The caller gets the status of the failed step; the deletion's result is dropped.
    if (status != 0)
        module->_deleteFile(fid);
    return status;
}

unsigned int CObjectFileStorage::readWhole(ICardModuleBase* module, unsigned int fid, CBuffer& out)
{
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    std::vector<unsigned char> room(kLargestEF);
    unsigned char* p = room.data();
    unsigned int length = kLargestEF;
    // length goes in as the capacity of room and is used afterwards as the number of bytes read.
    const unsigned int status = module->_readFile(fid, &p, length, 0);
    if (status == 0)
        out.SetBuffer(room.data(), static_cast<int>(length));
    // The whole buffer is wiped on failure too, as a broken read may have left part of the
    // content.
    CUtils::SecureZeroMemory(room.data(), static_cast<unsigned long>(room.size()));
    return status;
}
