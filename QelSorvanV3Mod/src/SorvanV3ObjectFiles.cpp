/*
 * Creates, rewrites, reads and deletes the value EF of a card object and maintains its directory
 * entry. The card operations find the module or the personalisation profile through the object and
 * yield SCARD_E_UNEXPECTED when one they need is absent or of another class. create, rewrite and
 * remove enter the application DF before they touch the EF, while read does so only after a first
 * miss. create and rewrite leave the directory alone, so writeEntry is a separate step; remove
 * handles both.
 */
#include "SorvanV3ObjectFiles.h"

#include <cstring>
#include <vector>

#include "CSorvanV3Module.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/P15KeySupport.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

namespace SorvanV3ObjectFiles
{

namespace
{

// Equals the largest size RESIZE can state, so a file resized by rewrite fits whole.
const unsigned int kReadBufferSize = 65535;
// RESIZE carries the size in two bytes.
const unsigned int kMaxFileSize = 0xFFFF;

// Null when the object has no module or one of another class; the object itself must not be null.
CSorvanV3Module* moduleOf(CCryptoObject* object)
{
    return dynamic_cast<CSorvanV3Module*>(object->getICardModule());
}

unsigned int enterApplication(CCryptoObject* object)
{
    CSorvanV3PersonalisationDesc* profile = profileOf(object->getICardModule());
    return profile != nullptr ? profile->goFromMFToDefaultDF()
                              : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

} // namespace

CSorvanV3PersonalisationDesc* profileOf(ICardModuleBase* module)
{
    return module != nullptr ? dynamic_cast<CSorvanV3PersonalisationDesc*>(module->getPersoDesc()) : nullptr;
}

unsigned int create(CCryptoObject* object, CBuffer& value, unsigned int offset)
{
    CSorvanV3Module* module = moduleOf(object);
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = enterApplication(object);
    if (status != 0)
        return status;
    const unsigned int fid = object->getEFID();
    CString access(object->isPrivate() ? CSorvanV3PersonalisationDesc::ACCESS_PRIVATE_EF
                                       : CSorvanV3PersonalisationDesc::ACCESS_PUBLIC_EF);
    status = module->_createFile(static_cast<unsigned int>(value.GetLength()), fid, access);
    if (status == 0)
    {
        unsigned char* bytes = value.GetLPBYTE();
        status = module->_updateFile(fid, offset, &bytes, static_cast<unsigned int>(value.GetLength()), 0, 0);
    }
    // No EF is left behind, also when the creation itself failed.
    if (status != 0)
        module->_deleteFile(fid);
    // The status is that of the creation or the write; the result of the deletion is dropped.
    return status;
}

unsigned int rewrite(CCryptoObject* object, CBuffer& value, unsigned int offset)
{
    CSorvanV3Module* module = moduleOf(object);
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // A size RESIZE cannot say would leave a file shorter than its value.
    if (static_cast<unsigned int>(value.GetLength()) > kMaxFileSize)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int status = enterApplication(object);
    if (status != 0)
        return status;
    const unsigned int fid = object->getEFID();
    unsigned int size = 0;
    // The reported size is not used; a selection that fails ends the call before the EF is
    // changed.
    status = module->_selectFile(fid, size);
    if (status != 0)
        return status;
    // The check above keeps this cast exact: 0xFFFF passes, whereas 0x10000 would turn into 0.
    // Unlike in create, a write that fails after this point is not undone, and the EF keeps its
    // new size.
    status = module->_resizeFile(fid, static_cast<unsigned short>(value.GetLength()));
    if (status != 0)
        return status;
    unsigned char* bytes = value.GetLPBYTE();
    return module->_updateFile(fid, offset, &bytes, static_cast<unsigned int>(value.GetLength()), 0, 0);
}

unsigned int read(CCryptoObject* object, CBuffer& value, bool certificate)
{
    ICardModuleBase* module = object->getICardModule();
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const unsigned int fid = object->getEFID();
    std::vector<unsigned char> buffer(kReadBufferSize);
    unsigned char* bytes = buffer.data();
    unsigned int length = kReadBufferSize;
    // The module is used through its base class here, so only the retry below needs the Sorvan V3
    // profile.
    unsigned int status = module->_readFile(fid, &bytes, length, 0);
    if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
    {
        // Known to the cache but not on the card: gone.
        if (module->isFileinStorage(fid))
            return status;
        // Perhaps not in the application DF: once more from there.
        status = enterApplication(object);
        if (status != 0)
            return status;
        // The first attempt could change both the pointer and the length, so they are set again to
        // the whole buffer.
        bytes = buffer.data();
        length = kReadBufferSize;
        status = module->_readFile(fid, &bytes, length, 0);
    }
    if (status != 0)
        return status;
    // Keeps the copy below inside the buffer, whatever length the module reports.
    if (length > kReadBufferSize)
        length = kReadBufferSize;
    // The EF may be larger than the certificate it holds.
    if (certificate && length > 0 && buffer[0] == 0x30)
        CUtils::CorrectLengthFromTLV(buffer.data(), length, 0x30);
    // Reached only on success, so a failed read leaves value as it was. For a certificate, a
    // 1000-byte EF that begins 30 82 02 00 gives 516 bytes, 4 of header and 512 of content;
    // content with another first byte is handed over uncut.
    value.SetBuffer(buffer.data(), static_cast<int>(length));
    return 0;
}

unsigned int remove(CCryptoObject* object)
{
    ICardModuleBase* module = object->getICardModule();
    CSorvanV3PersonalisationDesc* profile = profileOf(module);
    if (profile == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = profile->goFromMFToDefaultDF();
    if (status != 0)
        return status;
    // The EF goes first: if this fails, the entry is kept and the object stays listed. If only the
    // entry update fails, the EF is already gone.
    status = module->_deleteFile(object->getEFID());
    if (status != 0)
        return status;
    return profile->UpdateP15ObjectFileDesc(object, false);
}

unsigned int writeEntry(CCryptoObject* object)
{
    CSorvanV3PersonalisationDesc* profile = profileOf(object->getICardModule());
    // true writes the entry, where remove passes false to drop it.
    return profile != nullptr ? profile->UpdateP15ObjectFileDesc(object, true)
                              : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

void fillRules(AccessControlRuleWrapperList& rules, CCryptoObject* object, bool guarded)
{
    // Without a Sorvan V3 profile nothing is filled in and the list stays all zero.
    std::memset(&rules, 0, sizeof(rules));
    if (CSorvanV3PersonalisationDesc* profile = profileOf(object->getICardModule()))
        profile->fillFileObjectRules(rules, guarded);
}

bool userAuthId(CCryptoObject* object, char& authId)
{
    return P15KeySupport::userAuthId(object->getICardModule(), authId);
}

} // namespace SorvanV3ObjectFiles
