/*
 * Carries out the file work behind the card objects: entering a DF, creating, reading, rewriting
 * or deleting EFs, and returning to the parent. The object-level functions take DF and EFIDs from
 * the object's visibility and identifiers, then use the lower-level steps, which expect the right
 * DF to be current already. No state is kept here; what persists is the card's current DF, so a
 * function that enters one for its own work also leaves it.
 */
#include "CSorvanObjectStorage.h"

#include <algorithm>

#include "CSorvan22CardModule.h"
#include "CardModule/CObjectFileStorage.h"
#include "Objects/CCryptoObject.h"
#include "Toolbox/PcscStatus.h"

namespace
{
// Passed by rewrite in place of an offset when the whole content is written.
const unsigned int kNoOffset = 0xFFFFFFFF;
} // namespace

// A null module gives null as well, so callers need just one test.
CSorvan22CardModule* CSorvanObjectStorage::sorvan(ICardModuleBase* module)
{
    return dynamic_cast<CSorvan22CardModule*>(module);
}

// Only SCARD_E_FILE_NOT_FOUND leads to a second try; success and other errors return at once. The
// second selection is final, and a failed _restoreContext is reported instead of it.
unsigned int CSorvanObjectStorage::enterDF(ICardModuleBase* module, unsigned int df)
{
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = module->_selectDF(df);
    if (status != static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
        return status;
    status = module->_restoreContext();
    return status != 0 ? status : module->_selectDF(df);
}

unsigned int CSorvanObjectStorage::enterObjectDF(ICardModuleBase* module, bool isPrivate)
{
    return enterDF(module, isPrivate ? DF_PRIVATE : DF_PUBLIC);
}

unsigned int CSorvanObjectStorage::createAndWrite(ICardModuleBase* module, FILETYPE type, unsigned int fid,
                                                  unsigned int size, const CString& access,
                                                  const CBuffer& data)
{
    return CObjectFileStorage::createAndWrite(module, type, fid, size, access, data);
}

unsigned int CSorvanObjectStorage::readEF(ICardModuleBase* module, unsigned int df, unsigned int fid,
                                          CBuffer& out)
{
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The cache is asked by EFID alone, without the DF. An EFID therefore must not be used in both
    // object DFs, which is why the public and private ranges differ.
    const bool entered = module->isFileinStorage(fid) == 0;
    if (entered)
    {
        const unsigned int status = enterDF(module, df);
        if (status != 0)
            return status;
    }
    const unsigned int status = CObjectFileStorage::readWhole(module, fid, out);
    // Left only if entered above: after a cached read the current DF is still the caller's, and
    // stepping to the parent would move it.
    if (entered)
        module->_selectParent();
    return status;
}

// The caller must have entered the DF and has to leave it; nothing is restored here, even on
// failure.
unsigned int CSorvanObjectStorage::rewrite(ICardModuleBase* module, unsigned int fid, const CBuffer& data)
{
    unsigned int status = module->_selectFile(fid);
    if (status != 0)
        return status;
    unsigned char* p = data.GetLPBYTE();
    // The clamp stops a negative length from turning into a huge unsigned size.
    return module->_updateFile(fid, kNoOffset, &p, static_cast<unsigned int>(std::max(data.GetLength(), 0)),
                               1, 0);
}

unsigned int CSorvanObjectStorage::removePair(ICardModuleBase* module, unsigned int valueFid,
                                              unsigned int attributeFid)
{
    // The value EF alone decides the result, so an object whose attribute EF is already missing
    // can still be removed.
    module->_deleteFile(attributeFid);
    const unsigned int status = module->_deleteFile(valueFid);
    return status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND) ? 0 : status;
}

unsigned int CSorvanObjectStorage::createRecord(ICardModuleBase* module, unsigned int df,
                                                CCryptoObject& object, const CBuffer& record,
                                                const CString& access)
{
    unsigned int status = enterDF(module, df);
    if (status != 0)
        return status;
    // The EF is made exactly as long as the record.
    status = createAndWrite(module, TRANSPARENT_FILE, object.getAttributeEFID(),
                            static_cast<unsigned int>(std::max(record.GetLength(), 0)), access, record);
    module->_selectParent();
    return status;
}

unsigned int CSorvanObjectStorage::readRecord(ICardModuleBase* module, unsigned int df, CCryptoObject& object)
{
    CBuffer record(0);
    const unsigned int status = readEF(module, df, object.getAttributeEFID(), record);
    if (status == 0)
    {
        // The object is touched only after a successful read, and its attribute size is the number
        // of bytes really read.
        object.setAttributSize(static_cast<unsigned int>(record.GetLength()));
        object.setObjectAttribut(record);
    }
    return status;
}

unsigned int CSorvanObjectStorage::updateRecord(ICardModuleBase* module, unsigned int df,
                                                CCryptoObject& object, const CBuffer& record)
{
    unsigned int status = enterDF(module, df);
    if (status != 0)
        return status;
    status = rewrite(module, object.getAttributeEFID(), record);
    module->_selectParent();
    return status;
}

unsigned int CSorvanObjectStorage::removeObject(ICardModuleBase* module, unsigned int df,
                                                CCryptoObject& object)
{
    unsigned int status = enterDF(module, df);
    if (status != 0)
        return status;
    // The sizes are cleared once the DF is entered and before the deletions, so they are 0
    // whatever those return.
    object.setAttributSize(0);
    object.setValueSize(0);
    status = removePair(module, object.getEFID(), object.getAttributeEFID());
    module->_selectParent();
    return status;
}

// Visibility must be set before this call. Changing it later leaves EFIDs of the old range, while
// dfOf would already name the other DF.
void CSorvanObjectStorage::placeObject(CCryptoObject& object, unsigned int index, unsigned int publicValueFid,
                                       unsigned int publicAttributeFid, unsigned int privateValueFid,
                                       unsigned int privateAttributeFid)
{
    const bool hidden = object.isPrivate();
    object.setEFID((hidden ? privateValueFid : publicValueFid) + index);
    object.setAttributeEFID((hidden ? privateAttributeFid : publicAttributeFid) + index);
}

// Gives an empty string when the module is not a Sorvan 2.2 one.
CString CSorvanObjectStorage::accessOf(ICardModuleBase* module, bool isPrivate)
{
    CSorvan22CardModule* card = sorvan(module);
    if (card == nullptr)
        return CString();
    return isPrivate ? card->getFileACPin() : card->getFileACAlw();
}

unsigned int CSorvanObjectStorage::createValue(ICardModuleBase* module, CCryptoObject& object,
                                               unsigned int size, CBuffer value, bool clearLeftovers)
{
    const unsigned int entered = enterObjectDF(module, object.isPrivate());
    const CString conditions = accessOf(module, object.isPrivate());
    if (entered != 0)
        return entered;
    const unsigned int fid = object.getEFID();
    unsigned int status = 0;
    if (size != 0)
    {
        // The parameter is passed by value, so the resizing is done on this function's own buffer.
        // With size 1000, a 1200-byte value is cut and a 900-byte one extended, so data and EF
        // lengths agree.
        value.SetLength(static_cast<int>(size));
        status = createAndWrite(module, TRANSPARENT_FILE, fid, size, conditions, value);
        // The attribute EF goes too, since it would describe the old object. Both deletion results
        // are ignored because the second creation shows whether the slot is free. Callers passing
        // false get kFileExists back and handle it themselves.
        if (status == CCardObject::kFileExists && clearLeftovers)
        {
            module->_deleteFile(fid);
            module->_deleteFile(object.getAttributeEFID());
            status = createAndWrite(module, TRANSPARENT_FILE, fid, size, conditions, value);
        }
    }
    else
    {
        // The EF is created but nothing is written to it.
        status = module->_createFile(TRANSPARENT_FILE, fid, 1, conditions);
    }
    module->_selectParent();
    return status;
}

unsigned int CSorvanObjectStorage::updateValue(ICardModuleBase* module, CCryptoObject& object,
                                               unsigned int size, CBuffer value)
{
    const unsigned int entered = enterObjectDF(module, object.isPrivate());
    if (entered != 0)
        return entered;
    unsigned int status = 0;
    // With size 0 the DF is entered and left again, the EF keeps its content and the result is 0.
    if (size != 0)
    {
        value.SetLength(static_cast<int>(size));
        status = rewrite(module, object.getEFID(), value);
    }
    module->_selectParent();
    return status;
}

// DF and EFID both come from the object, so its visibility must match the range its EFID was taken
// from.
unsigned int CSorvanObjectStorage::readValue(ICardModuleBase* module, CCryptoObject& object, CBuffer& out)
{
    return readEF(module, dfOf(object.isPrivate()), object.getEFID(), out);
}
