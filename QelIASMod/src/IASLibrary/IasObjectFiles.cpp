#include "IASLibrary/IasObjectFiles.h"

#include <cstring>

#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "ICardModuleBase.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CString.h"
#include "Toolbox/PcscStatus.h"

namespace IasObjectFiles
{

namespace
{

const unsigned int CONDITION_ALWAYS = 1;
const unsigned int CONDITION_AUTH_ID = 2;

// Access-mode bit strings of one bit: read (bit 0), update (1), delete (3).
struct Mode
{
    unsigned char bits;
    unsigned char unused;
};
const Mode MODES[] = {{0x80, 7}, {0x40, 6}, {0x10, 4}};

} // namespace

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
    result = module->_createFile(static_cast<unsigned int>(value.GetLength()), efid, access);
    if (result == 0)
    {
        unsigned char* bytes = value.GetLPBYTE();
        result = module->_updateFile(efid, 0, &bytes, static_cast<unsigned int>(value.GetLength()), 0,
                                     applicationIndex(object));
    }
    if (result != 0)
        module->_deleteFile(fileId(efid));
    return result;
}

bool userAuthId(CCryptoObject* object, unsigned char& authId)
{
    CIASPersonalisationDesc* profile = profileOf(object->getICardModule());
    CP15AuthenticationPwdObject* pin =
        profile != nullptr ? profile->getAuthenticationPwdObject(L"user") : nullptr;
    if (pin == nullptr)
        return false;
    authId = pin->getAuthIdOctet();
    return true;
}

void fillRules(AccessControlRuleWrapperList& rules, CCryptoObject* object, bool userPin)
{
    unsigned char authId = 0;
    std::memset(&rules, 0, sizeof(rules));
    // A private object never gets rules weaker than its PIN.
    if (userPin && !userAuthId(object, authId))
        return;
    const bool guarded = userPin;
    for (const Mode& mode : MODES)
    {
        AccessControlRuleWrapper& rule = rules.rules[rules.count++];
        rule.accessMode[0] = mode.bits;
        rule.accessModeLength = 1;
        rule.unusedBits = mode.unused;
        rule.condition.kind = guarded ? CONDITION_AUTH_ID : CONDITION_ALWAYS;
        rule.condition.authId = authId;
    }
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
    result = module->_deleteFile(fileId(object->getEFID()));
    if (result != 0)
        return result;
    CIASPersonalisationDesc* profile = profileOf(module);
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
    if (value.GetLength() > 0xFFFF)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    CString fid;
    fid.Format("%04x", object->getEFID() & 0xFFFF);
    result = module->_resizeFile(fid, static_cast<unsigned short>(value.GetLength()));
    if (result != 0)
        return result;
    unsigned char* bytes = value.GetLPBYTE();
    return module->_updateFile(object->getEFID(), 0, &bytes, static_cast<unsigned int>(value.GetLength()), 0,
                               applicationIndex(object));
}

} // namespace IasObjectFiles
