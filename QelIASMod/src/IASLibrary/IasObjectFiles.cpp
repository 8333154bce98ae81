/*
 * Creates, rewrites and deletes the card files behind certificates and data objects, and supplies
 * the access rules for their directory entries. The file operations check the module, select the
 * object's application and then act on its EFID, ending at the first nonzero status. removeFile
 * also updates the PKCS#15 directory, whereas writeNewFile and rewriteFile leave it alone, so that
 * update has to be made separately.
 */
#include "IASLibrary/IasObjectFiles.h"

#include <cstring>

#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "ICardModuleBase.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "P15Objects/P15KeySupport.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CString.h"
#include "Toolbox/PcscStatus.h"

namespace IasObjectFiles
{

CIASPersonalisationDesc* profileOf(ICardModuleBase* module)
{
    return module != nullptr ? dynamic_cast<CIASPersonalisationDesc*>(module->getPersoDesc()) : nullptr;
}

unsigned int selectApplication(CCryptoObject* object)
{
    ICardModuleBase* module = object->getICardModule();
    CIASPersonalisationDesc* profile = profileOf(module);
    if (profile == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return module->_selectDF(profile->getAdfAid(object->getAdfType()));
}

unsigned int selectDefaultApplication(ICardModuleBase* module)
{
    CIASPersonalisationDesc* profile = profileOf(module);
    if (profile == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return module->_selectDF(profile->getAdfAid(ADF_DEFAULT));
}

unsigned int applicationIndex(CCryptoObject* object)
{
    return object->getAdfType() == ADF_QUALIFIED ? 1 : 0;
}

CString fileId(unsigned int efid)
{
    CString text;
    // The mask keeps the result at four digits: 0x12 gives 0012 and 0x1D001 gives D001.
    text.Format("%04X", efid & 0xFFFF);
    return text;
}

unsigned int writeNewFile(CCryptoObject* object, CBuffer& value, CString& access)
{
    CIASCardModule* module = dynamic_cast<CIASCardModule*>(object->getICardModule());
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int result = selectApplication(object);
    if (result != 0)
        return result;
    const unsigned int efid = object->getEFID();
    // The file is created with exactly the value's length, so the write below fills it completely.
    result = module->_createFile(static_cast<unsigned int>(value.GetLength()), efid, access);
    if (result == 0)
    {
        unsigned char* bytes = value.GetLPBYTE();
        result = module->_updateFile(efid, 0, &bytes, static_cast<unsigned int>(value.GetLength()), 0,
                                     applicationIndex(object));
    }
    // The clean-up's own status is ignored, so the caller gets the error that caused it.
    if (result != 0)
        module->_deleteFile(fileId(efid));
    return result;
}

bool userAuthId(CCryptoObject* object, unsigned char& authId)
{
    char octet = 0;
    if (!P15KeySupport::userAuthId(object->getICardModule(), octet))
        return false;
    // Written only on success. The cast restores the octet where char is signed: -127 becomes
    // 0x81.
    authId = static_cast<unsigned char>(octet);
    return true;
}

void fillRules(AccessControlRuleWrapperList& rules, CCryptoObject* object, bool userPin)
{
    // Zeroing first means that an object without a profile gets an all-zero list rather than
    // leftover memory. It also requires the list to remain a plain structure without constructors
    // or virtual functions.
    std::memset(&rules, 0, sizeof(rules));
    if (CIASPersonalisationDesc* profile = profileOf(object->getICardModule()))
        profile->fillFileObjectRules(rules, userPin);
}

unsigned int removeFile(CCryptoObject* object)
{
    ICardModuleBase* module = object->getICardModule();
    if (module == nullptr)
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "removeObject() => cardmodule null");
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    }
    unsigned int result = selectApplication(object);
    if (result != 0)
        return result;
    // The directory entry is dropped only after the file is gone, so a failed deletion leaves both
    // in place.
    result = module->_deleteFile(fileId(object->getEFID()));
    if (result != 0)
        return result;
    CIASPersonalisationDesc* profile = profileOf(module);
    // selectApplication has already refused a module without a profile, so the null branch is only
    // a guard.
    return profile != nullptr ? profile->UpdateP15ObjectFileDesc(object, false)
                              : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned int rewriteFile(CCryptoObject* object, CBuffer& value)
{
    CIASCardModule* module = dynamic_cast<CIASCardModule*>(object->getICardModule());
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int result = selectApplication(object);
    if (result != 0)
        return result;
    // The resize call takes a 16-bit size; without this limit 0x10000 would be cast to 0. By this
    // point the application has already been selected.
    if (value.GetLength() > 0xFFFF)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    CString fid;
    fid.Format("%04x", object->getEFID() & 0xFFFF);
    // Resizing comes before writing so that a longer value has room and a shorter one leaves no
    // old tail. Unlike in writeNewFile, nothing is undone if the write then fails.
    result = module->_resizeFile(fid, static_cast<unsigned short>(value.GetLength()));
    if (result != 0)
        return result;
    unsigned char* bytes = value.GetLPBYTE();
    return module->_updateFile(object->getEFID(), 0, &bytes, static_cast<unsigned int>(value.GetLength()), 0,
                               applicationIndex(object));
}

} // namespace IasObjectFiles
