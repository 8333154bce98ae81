/*
 * Brackets each card file operation on an object between enter and leave, so that the EF
 * identifiers used in between refer to the object's own DF. When enter fails, its status is
 * returned at once and leave is not called. After a successful enter, leave runs whatever the
 * operation answered, and since leave reports nothing, the caller gets the operation's status.
 */
#include "CParvisClassicObjectFiles.h"

#include <algorithm>

#include "CardModule/CObjectFileStorage.h"
#include "ICardModuleBase.h"
#include "Objects/CCryptoObject.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/PcscStatus.h"

const char* const CParvisClassicObjectFiles::PRIVATE_ACCESS = "030303FFFF03FFFFFF";
const char* const CParvisClassicObjectFiles::PUBLIC_ACCESS = "000000FFFF00FFFFFF";

CString CParvisClassicObjectFiles::access(bool isPrivate)
{
    return CString(isPrivate ? PRIVATE_ACCESS : PUBLIC_ACCESS);
}

unsigned int CParvisClassicObjectFiles::enter(ICardModuleBase* module, CCryptoObject& object)
{
    // A null module and a module without a profile give the same error, so after a successful
    // enter the methods below use the module without testing it again.
    IPersonalisationDesc* profile = module != nullptr ? module->getPersoDesc() : nullptr;
    if (profile == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return profile->changeDF(&object);
}

void CParvisClassicObjectFiles::leave(ICardModuleBase* module, CCryptoObject& object)
{
    // The module is not tested for null here: leave belongs after an enter that succeeded.
    if (IPersonalisationDesc* profile = module->getPersoDesc())
        profile->goParentObjectDF(&object);
}

unsigned int CParvisClassicObjectFiles::createEF(ICardModuleBase* module, CCryptoObject& object,
                                                 unsigned int fid, const CBuffer& data, const CString& access)
{
    unsigned int status = enter(module, object);
    if (status != 0)
        return status;
    // The length is signed; the clamp keeps a negative one from turning into a huge unsigned size.
    const unsigned int length = static_cast<unsigned int>(std::max(data.GetLength(), 0));
    // The EF gets the size that getCompressDataSize answers for these bytes, which need not be
    // their raw length.
    const unsigned int size = module->getCompressDataSize(data.GetLPBYTE(), length);
    status = CObjectFileStorage::createAndWrite(module, CObjectFileStorage::TRANSPARENT_FILE, fid, size,
                                                access, data);
    leave(module, object);
    return status;
}

unsigned int CParvisClassicObjectFiles::createValue(ICardModuleBase* module, CCryptoObject& object,
                                                    const CBuffer& value, unsigned int size)
{
    unsigned int status = enter(module, object);
    if (status != 0)
        return status;
    // Unlike createEF, this takes the EF size from the caller as it is, and ignores it when there
    // is no value.
    const CString conditions = access(object.isPrivate());
    if (value.GetLength() > 0)
        status = CObjectFileStorage::createAndWrite(module, CObjectFileStorage::TRANSPARENT_FILE,
                                                    object.getEFID(), size, conditions, value);
    else
        status = module->_createFile(CObjectFileStorage::TRANSPARENT_FILE, object.getEFID(), 1, conditions);
    leave(module, object);
    return status;
}

unsigned int CParvisClassicObjectFiles::readEF(ICardModuleBase* module, CCryptoObject& object,
                                               unsigned int fid, CBuffer& out)
{
    unsigned int status = enter(module, object);
    if (status != 0)
        return status;
    status = CObjectFileStorage::readWhole(module, fid, out);
    leave(module, object);
    return status;
}

unsigned int CParvisClassicObjectFiles::readRecord(ICardModuleBase* module, CCryptoObject& object)
{
    // The record is read into a local buffer, so a failed read leaves the object's attributes as
    // they were. readEF enters and leaves the DF itself.
    CBuffer record(0);
    const unsigned int status = readEF(module, object, object.getAttributeEFID(), record);
    if (status == 0)
    {
        object.setAttributSize(static_cast<unsigned int>(record.GetLength()));
        object.setObjectAttribut(record);
    }
    return status;
}

unsigned int CParvisClassicObjectFiles::recreate(ICardModuleBase* module, CCryptoObject& object,
                                                 unsigned int fid,
                                                 const std::function<unsigned int()>& create)
{
    unsigned int status = enter(module, object);
    if (status != 0)
        return status;
    // A missing EF counts as deleted. After another error the old EF may still be there, so create
    // is not called. The create step runs with the object's DF entered; if it fails, the old
    // content is already gone.
    status = module->_deleteFile(fid);
    if (status == 0 || status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
        status = create();
    leave(module, object);
    return status;
}

unsigned int CParvisClassicObjectFiles::removePair(ICardModuleBase* module, CCryptoObject& object)
{
    // Both sizes are cleared before the card is reached, so they are zero even when entering the
    // DF or a deletion fails.
    object.setAttributSize(0);
    object.setValueSize(0);
    unsigned int status = enter(module, object);
    if (status != 0)
        return status;
    // A failure here must not keep the value EF, whose deletion decides the result, from being
    // tried.
    module->_deleteFile(object.getAttributeEFID());
    status = module->_deleteFile(object.getEFID());
    leave(module, object);
    return status;
}
