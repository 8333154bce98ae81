// The write side of the IAS-ECC profile: key containers generated on the
// card or imported, the object directory files kept in step with the
// objects, and token cleaning that keeps the minidriver files.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASCertificate.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

const char* const EMPTY_FILE_SYSTEM = "300430003000";
const char* const FRESH_CARD_CF = "30080406000000000000";
const unsigned int DESCRIPTION_BUFFER_SIZE = 65536;
const unsigned int DEFAULT_AODF_EFID = 0x7001;
const unsigned char FIRST_SDO = 1;
const unsigned char LAST_SDO = 31;
// Files of the application that token initialisation removes: 65 ids from each.
const unsigned int FILE_RANGES[] = {0x0000, 0x3400, 0xF000, 0xCC00, 0xFD00, 0xFC00};
const unsigned int FILE_RANGE_LENGTH = 0x41;

unsigned int hexNumber(const CString& text)
{
    return text.GetLength() == 0 ? 0 : static_cast<unsigned int>(std::strtoul(text, nullptr, 16));
}

} // namespace

CCertificate* CIASPersonalisationDesc::createCertificate()
{
    return new CIASCertificate(m_cardModule);
}

unsigned int CIASPersonalisationDesc::selectFile(unsigned int fileId, CBuffer& fcp)
{
    IP15CardModule* module = dynamic_cast<IP15CardModule*>(m_cardModule);
    return module != nullptr ? module->selectFile(fileId, fcp)
                             : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned int CIASPersonalisationDesc::_resizeFile(unsigned int fileId, unsigned short size)
{
    CIASCardModule* module = getIasModule();
    return module != nullptr ? module->_resizeFile(fileId, size)
                             : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned int CIASPersonalisationDesc::UpdateP15ObjectFileDesc(CCryptoObject* object, bool added)
{
    CIASCardModule* module = getIasModule();
    if (module == nullptr || object == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const unsigned long objectClass = object->getObjectClass();
    CBuffer content(0);
    unsigned int result = NewGetEFListContent(content, objectClass, object, added ? 1 : 0);
    if (result != 0)
        return result;
    result = module->_selectDF(getAdfAid(object->getAdfType()));
    if (result != 0)
        return result;
    const CString directory = getP15ObjectFileEfid(objectClass);
    if (directory.GetLength() == 0)
        return static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
    result = module->_selectFile(directory);
    if (result != 0)
        return result;
    unsigned int size = module->getSizeOfCurrentFile();
    const unsigned int length = static_cast<unsigned int>(content.GetLength());
    if (size < length)
    {
        if (length > 0xFFFF)
            return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
        const unsigned short grown = CIASCardModule::computeNewFileSize(length);
        result = module->_resizeCurrentFile(grown);
        if (result != 0)
            return result;
        size = grown;
    }
    if (size == 0)
        return 0;
    // The records, then FF up to the end of the file.
    std::vector<unsigned char> image(size, 0xFF);
    if (length > 0)
        std::memcpy(image.data(), content.GetLPBYTE(), length);
    unsigned char* bytes = image.data();
    // Already grown: a second resize from the write would go out in the
    // framework's proprietary class, which the card refuses.
    return module->_updateFile(hexNumber(directory), 0, &bytes, size, 0,
                               object->getAdfType() == ADF_QUALIFIED ? 1 : 0);
}

unsigned int CIASPersonalisationDesc::initToken()
{
    CIASCardModule* module = getIasModule();
    if (module == nullptr)
        return 0;
    unsigned int result = goFromMFToDefaultDF();
    if (result != 0)
        return result;
    // Whatever the card holds: every key number, both halves, both kinds.
    for (unsigned char reference = FIRST_SDO; reference <= LAST_SDO; ++reference)
    {
        module->deleteKeySDO(CIASCardModule::IAS_RSA_PRIVATE_PORTION, reference);
        module->deleteKeySDO(CIASCardModule::IAS_RSA_PUBLIC_PORTION, reference);
        module->deleteKeySDO(CIASCardModule::IAS_EC_PRIVATE_PORTION, reference);
        module->deleteKeySDO(CIASCardModule::IAS_EC_PUBLIC_PORTION, reference);
    }
    for (unsigned int first : FILE_RANGES)
    {
        for (unsigned int fid = first; fid < first + FILE_RANGE_LENGTH; ++fid)
        {
            CString text;
            text.Format("%04X", fid);
            if (module->_deleteFile(text) == 0)
                module->deleteFileinStorage(fid);
        }
    }
    return module->selectMF();
}

unsigned int CIASPersonalisationDesc::cleanToken(PinHolder*, unsigned int)
{
    CIASCardModule* module = getIasModule();
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int result = module->selectMF();
    if (result == 0)
        result = goFromMFToDefaultDF();
    if (result != 0)
        return result;

    // The minidriver's files survive: their contents and control parameters
    // are taken before the application is emptied.
    bool described = false;
    CBuffer cardId(0);
    CBuffer cardApps(0);
    CBuffer cardIdFcp(0);
    CBuffer cardCfFcp(0);
    CBuffer cardAppsFcp(0);
    unsigned int size = 0;
    if (module->_selectFile(KSP_EFID, size) == 0)
    {
        CharArray buffer(DESCRIPTION_BUFFER_SIZE);
        unsigned char* bytes = buffer.data();
        unsigned int length = DESCRIPTION_BUFFER_SIZE;
        CBuffer description(0);
        if (module->_readFile(KSP_EFID, &bytes, length, 0) != 0)
        {
            description.SetBuffer(CString(EMPTY_FILE_SYSTEM), true);
        }
        else
        {
            if (length > DESCRIPTION_BUFFER_SIZE)
                length = DESCRIPTION_BUFFER_SIZE;
            description.SetBuffer(buffer.data(), static_cast<int>(length));
            short built = 0;
            if (getMinidriverContent(description, cardId, cardApps, cardIdFcp, cardCfFcp, cardAppsFcp,
                                     built) != 0 ||
                !built)
            {
                description.SetBuffer(CString(EMPTY_FILE_SYSTEM), true);
                cardId = CBuffer(0);
                cardApps = CBuffer(0);
                cardIdFcp = CBuffer(0);
                cardCfFcp = CBuffer(0);
                cardAppsFcp = CBuffer(0);
            }
            result = module->_selectFile(KSP_EFID, size);
            if (result == 0)
            {
                unsigned char* data = description.GetLPBYTE();
                result = module->_updateFile(KSP_EFID, 0, &data,
                                             static_cast<unsigned int>(description.GetLength()), 0, 0);
            }
            if (result != 0)
                return result;
        }
        described = true;
    }

    result = initToken();
    if (result != 0)
        return result;

    result = goFromMFToDefaultDF();
    if (result != 0)
        return result;
    const CString directories[] = {getDCODEfid(), getCDEfid(), getPrKDEfid(), getPuKDEfid()};
    for (const CString& directory : directories)
    {
        const unsigned int fid = hexNumber(directory);
        if (fid == 0 || module->_selectFile(fid, size) != 0 || size == 0)
            continue;
        std::vector<unsigned char> wiped(size, 0xFF);
        unsigned char* data = wiped.data();
        result = module->_updateFile(fid, 0, &data, size, 0, 0);
        if (result != 0)
            return result;
    }

    if (described)
    {
        struct Kept
        {
            CBuffer& fcp;
            CBuffer content;
        };
        Kept kept[] = {
            {cardIdFcp, cardId}, {cardAppsFcp, cardApps}, {cardCfFcp, CBuffer(CString(FRESH_CARD_CF))}};
        for (Kept& file : kept)
        {
            if (file.fcp.GetLength() == 0)
                continue;
            result = module->createFile(file.fcp);
            if (result == 0 && file.content.GetLength() > 0)
                result = module->_updateBinary(0u, file.content.GetLPBYTE(),
                                               static_cast<unsigned int>(file.content.GetLength()), 0);
            if (result != 0)
                return result;
        }
    }

    // The PINs stay on the card: the view holds them again, once each.
    const unsigned int aodf = getAODEfid().GetLength() > 0 ? _getAODID() : DEFAULT_AODF_EFID;
    CharArray buffer(kDirectoryBufferSize);
    unsigned char* bytes = buffer.data();
    unsigned int length = kDirectoryBufferSize;
    result = module->_readFile(aodf, &bytes, length, 0);
    if (result != 0)
        return result;
    if (length > kDirectoryBufferSize)
        length = kDirectoryBufferSize;
    if (CLogicalCardView* view = getLogicalCardView())
        view->removeAllCredential();
    return parseAndStoreAuthenticationObjectChoice(buffer.data(), recordsLength(buffer.data(), length));
}

CKeyContainer* CIASPersonalisationDesc::createContainer(unsigned int index, unsigned int keySize)
{
    return IP15PersonalisationDesc::createContainer(index, keySize);
}

unsigned int CIASPersonalisationDesc::createContainerKeyGen(CKeyContainer*, short, CKeyPair*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CIASPersonalisationDesc::createContainerKeyImport(unsigned int, CKeyContainer*, short)
{
    return ERROR_NOT_SUPPORTED;
}
