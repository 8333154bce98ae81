/*
 * Drives the layout of an IAS-ECC card through the card module: it takes the locations of the
 * default and the qualified application from directory records, selects them, runs the PIN
 * commands and reads the main data files and the cache identifier. The selected application is
 * state on the card that all these methods share. unlockPin and readTokenInfoQualified therefore
 * select the default application again after a switch, while isPinVerified can stay in the
 * qualified one and notes that in a flag. Results are 0 or a PC/SC or Win32 style error code.
 */
#include "IASLibrary/CIASPersonalisationDesc.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "IASLibrary/CIASCardModule.h"
#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/ObjectTypes.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "PinDescription.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

const char* const CIASPersonalisationDesc::AID_ADF_VELKA = "E828BD080FF25057512056656C6B61";
const char* const CIASPersonalisationDesc::DCOD2_EFID = "7106";

namespace
{

// Stands for a count that the card didn't give; it can't be mistaken for a real one, as triesOf
// otherwise returns 0 to 15.
const unsigned int TRIES_UNKNOWN = 0xFFFFFFFF;
const unsigned int DEVALIDATION_LENGTH = 129;

bool isName(const wchar_t* name, const wchar_t* expected)
{
    // A null name matches nothing; wcscmp must not be given one.
    return name != nullptr && std::wcscmp(name, expected) == 0;
}

void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

// Takes the tries left from the low four bits of the status word, when its high byte is one that
// carries a count. 0x63C2 gives 0x63 and so 2 tries; 0x9000 gives 0x90 and so TRIES_UNKNOWN.
unsigned int triesOf(unsigned long sw)
{
    const unsigned long sw1 = sw >> 8;
    if (sw1 == 0x6C || sw1 == 0x63)
        return static_cast<unsigned int>(sw & 0x0F);
    return TRIES_UNKNOWN;
}

} // namespace

CIASPersonalisationDesc::CIASPersonalisationDesc(ICardModuleBase* module) : IP15PersonalisationDesc(module)
{
    if (m_logicalCardView != nullptr)
        m_logicalCardView->initialize(_getEFDirID(), FIRST_DF_EFID);
    // The built-in AID stands until a directory record or setDefaultLocation replaces it, so the
    // default application can be selected before any record is read.
    m_defaultAdfAid = AID_ADF_VELKA;
}

CIASPersonalisationDesc::~CIASPersonalisationDesc() {}

CIASCardModule* CIASPersonalisationDesc::getIasModule() const
{
    // The cast gives null both for a missing module and for one of another kind, so callers have a
    // single pointer to check.
    return dynamic_cast<CIASCardModule*>(m_cardModule);
}

unsigned int CIASPersonalisationDesc::goFromMFToDefaultDF()
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return m_cardModule->_selectDF(m_defaultAdfAid);
}

CString CIASPersonalisationDesc::getAdfAid(unsigned int adfType)
{
    return adfType == ADF_QUALIFIED ? m_qualifiedAdfAid : m_defaultAdfAid;
}

bool CIASPersonalisationDesc::initDefaultWorkingLocation(QEL_DirRecord_s* record, bool useDdoAid)
{
    if (record == nullptr)
        return false;
    // This route changes only where the application is selected; m_ciaInfoAdfAid keeps the value
    // it had.
    if (useDdoAid && record->ddoAidPresent)
    {
        m_defaultAdfAid = record->ddoAid.GetString(0);
        return true;
    }
    // When the paths of the record contradict each other, both members stay as they were.
    CString location;
    if (!locationOf(*record, location))
        return false;
    // A record with neither a path nor an AID still gives a usable location, the built-in AID.
    if (location.GetLength() == 0)
        location = AID_ADF_VELKA;
    m_defaultAdfAid = location;
    m_ciaInfoAdfAid = location;
    return true;
}

bool CIASPersonalisationDesc::initQualifiedSignatureLocation(QEL_DirRecord_s* record)
{
    if (record == nullptr)
        return false;
    CString location;
    // The DDO AID comes first here without being asked for, whereas the default application uses
    // it only when the caller sets useDdoAid.
    if (record->ddoAidPresent)
        location = record->ddoAid.GetString(0);
    else if (!locationOf(*record, location))
        return false;
    // There is no built-in AID to fall back on: a record without a location changes nothing and
    // returns false, so m_qualifiedAdf is set only together with a location.
    if (location.GetLength() == 0)
        return false;
    m_qualifiedAdfAid = location;
    m_qualifiedAdfAid2 = location;
    m_qualifiedAdf = 1;
    return true;
}

bool CIASPersonalisationDesc::locationOf(const QEL_DirRecord_s& record, CString& location)
{
    if (!ddoLocation(record, location))
        return false;
    // The AID serves only when no path was found. The location can still be empty on return with
    // true, and each caller decides what that means.
    if (location.GetLength() == 0 && record.aidPresent)
        location = record.aid.GetString(0);
    return true;
}

CP15ObjectFactory* CIASPersonalisationDesc::getP15ObjectFactory()
{
    // The PKCS#15 interface is reached by a cast at run time, since the module is held by its
    // general base; a null module also ends up as null here.
    IP15CardModule* module = dynamic_cast<IP15CardModule*>(m_cardModule);
    return module != nullptr ? module->getP15ObjectFactory() : nullptr;
}

void CIASPersonalisationDesc::manageSpecificSerialNumber()
{
    if (IP15CardModule* module = dynamic_cast<IP15CardModule*>(m_cardModule))
        module->manageSpecificSerialNumber();
}

unsigned int CIASPersonalisationDesc::_resizeFile(unsigned int fileId, unsigned short size)
{
    IP15CardModule* module = dynamic_cast<IP15CardModule*>(m_cardModule);
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return module->_resizeFile(fileId, size);
}

unsigned int CIASPersonalisationDesc::selectFile(unsigned int fileId, CBuffer& fcp)
{
    IP15CardModule* module = dynamic_cast<IP15CardModule*>(m_cardModule);
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return module->selectFile(fileId, fcp);
}

// Asks for the state of a PIN with a VERIFY that carries no data, which under ISO 7816-4 presents
// no PIN and so uses up no try. The status word then tells whether the PIN is verified and, if
// not, often how many tries are left. triesLeft is written only once the card has answered.
unsigned int CIASPersonalisationDesc::isPinVerified(const wchar_t* pinName, unsigned int* triesLeft)
{
    CP15AuthenticationPwdObject* pin = getAuthenticationPwdObject(pinName);
    if (pin == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    CIASCardModule* module = getIasModule();
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // A local PIN reference is looked up in the selected application, so the signature PINs need
    // the qualified one first. The flag spares a second selection when it is already current.
    const bool local = pin->isLocal();
    if (local && (isName(pinName, L"signature") || isName(pinName, L"signature_puk")) &&
        !isAdfQualifiedSelected() && m_qualifiedAdfAid.GetLength() > 0)
    {
        module->_selectDF(m_qualifiedAdfAid);
        setAdfQualifiedSelected(true);
    }
    CISOCmdBuilder* builder = module->getApduBuilder();
    IReader* reader = module->getReader();
    if (builder == nullptr || reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    builder->SetDefaultClassId(0x00);
    const unsigned char reference = static_cast<unsigned char>(pin->GetP15PinReference());
    CAPDUCommand query = builder->Verify(local, reference, nullptr, 0);
    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result = reader->transmitAPDU(query, response, status, 0x60, false, false);
    if (result != 0)
        return result;
    result = module->analyseSW(status);
    // 0x6A88 means that the referenced data was not found, so the same query is sent once more
    // from the qualified application. If that second exchange fails, the first answer and its
    // result stand.
    if (status.GetStatus() == SW_6A88)
    {
        if (m_qualifiedAdfAid.GetLength() > 0)
            module->_selectDF(m_qualifiedAdfAid);
        setAdfQualifiedSelected(true);
        CAPDUResponse again;
        if (reader->transmitAPDU(query, response, again, 0x60, false, false) == 0)
        {
            status = again;
            result = module->analyseSW(status);
        }
    }
    else if (status.GetStatus() == SW_6404)
    {
        // The count comes from getPinTryCounter on this path, not from the status word. For a PIN
        // that isn't local the selection is changed for the query, so the default application is
        // selected again afterwards and the flag cleared.
        if (!local)
            module->_selectApplication();
        result = module->getPinTryCounter(reference, triesLeft);
        if (!local)
        {
            module->_selectDF(m_defaultAdfAid);
            setAdfQualifiedSelected(false);
        }
        return result;
    }
    // A verified PIN answers 0x9000, which holds no count, so the caller then gets TRIES_UNKNOWN
    // along with a good result.
    if (triesLeft != nullptr)
        *triesLeft = triesOf(status.GetStatus());
    return result;
}

// Sends RESET RETRY COUNTER in the form whose data is the new PIN alone. A PIN passed in goes to
// the card through the secure transmit; without one, the module's own unblockPIN method gets the
// prepared command together with a description of the PIN. Once the PIN object is found, errors
// are gathered in result instead of returned, so that the clean-up at the end is reached.
unsigned int CIASPersonalisationDesc::unlockPin(PinHolder*, unsigned int, PinHolder* newPin,
                                                unsigned int newLength, unsigned int kind)
{
    CIASCardModule* module = getIasModule();
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CISOCmdBuilder* builder = module->getApduBuilder();
    CP15AuthenticationPwdObject* pin = getAuthenticationPwdObject(kind == 1 ? L"signature" : L"user");
    if (pin == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);

    _PIN_DESCRIPTION record;
    std::memset(&record, 0, sizeof(record));
    std::wcsncpy(record.name, L"user", 255);
    // A padded PIN is described by the length of its block, not by the longest PIN a user may
    // type.
    record.maxLength = pin->needsPadding() ? pin->getPinPaddedLength() : pin->getMaxLength();
    record.minLength = pin->getMinLength();
    unsigned int coding = 0;
    CUtils::SetPinCoding(coding, pin->getPwdType());
    record.coding = coding;
    record.triesLeft = TRIES_UNKNOWN;
    // The pointer travels as an integer, so it is first brought to ICardModuleBase; whoever turns
    // it back must use that same type, as the address can differ between the bases of an object.
    record.module = reinterpret_cast<uint64_t>(static_cast<ICardModuleBase*>(module));
    record.padChar = pin->getPadChar();
    record.noPadding = pin->needsPadding() ? 0 : 1;
    record.caseSensitive = pin->isCaseSenstive() ? 1 : 0;

    // Remembers that the qualified application was selected here, so that only then the default
    // one is selected at the end.
    bool backToDefault = false;
    if (kind == 1 && pin->isLocal())
    {
        if (m_qualifiedAdfAid.GetLength() > 0)
        {
            module->_selectDF(m_qualifiedAdfAid);
            backToDefault = true;
        }
    }
    else
    {
        module->setPinDescActive(pin);
    }

    unsigned int result = 0;
    IReader* reader = module->getReader();
    // No return here, because the qualified application may already be selected and has to be left
    // again.
    if (builder == nullptr || reader == nullptr)
        result = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CBuffer block(0);
    // A pointer with length 0 counts as no PIN and takes the way of the reader method.
    const bool given = newPin != nullptr && newLength != 0;
    if (result == 0)
    {
        // Without a PIN the block is made of pad characters, so that the command already has its
        // data field when the reader method gets it.
        builder->SetDefaultClassId(0x00);
        if (given)
            result = formatPinBlock(newPin, newLength, block, pin);
        else
            block.SetBuffer(static_cast<int>(pin->getLength()), pin->getPadChar());
    }
    if (result == 0)
    {
        CString text = block.GetString(0);
        CAPDUCommand command =
            builder->ResetRetryCounter(0x02, static_cast<unsigned char>(pin->GetP15PinReference()), text);
        // The text holds the PIN too and is no longer needed once the command is built. The
        // command is cleared after sending and the block at the end.
        if (text.GetLength() > 0)
            CUtils::SecureZeroMemory(text.GetBuffer(), static_cast<unsigned long>(text.GetLength()));
        CAPDUResponse response;
        CAPDUResponse status;
        unsigned int sent = 0;
        if (given)
        {
            sent = reader->transmitSecureAPDU(module, command, response, status, 0x60, 0, 0);
        }
        else
        {
            // The result is ignored, as only the count for the description is wanted; if the query
            // ends before the card answers, triesLeft stays TRIES_UNKNOWN.
            isPinVerified(L"admin", &record.triesLeft);
            // Both the table and its entry may be missing; the error then goes the same way as a
            // failed transmission.
            _SPECIFICREADERMETHOD* methods = module->getSpecificReaderMethod();
            if (methods == nullptr || methods->unblockPIN == nullptr)
                sent = ERROR_NOT_SUPPORTED;
            else
                sent = methods->unblockPIN(&record, nullptr, &command, reader, &response, &status);
        }
        CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));
        // A transmission error comes first, since the status word means nothing when no answer
        // arrived.
        if (sent != 0)
            result = sent;
        else if (status.GetStatus() == SW_6985)
            result = 0;
        else
            result = module->analyseSW(status);
    }
    wipe(block);
    if (backToDefault)
        module->_selectDF(m_defaultAdfAid);
    return result;
}

unsigned int CIASPersonalisationDesc::devalidatePin(const wchar_t* pinName)
{
    CIASCardModule* module = getIasModule();
    CISOCmdBuilder* builder = module != nullptr ? module->getApduBuilder() : nullptr;
    // The builder is null whenever the module is, so the test of the reader runs only with a
    // module present.
    if (builder == nullptr || module->getReader() == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    builder->SetDefaultClassId(0x00);
    CP15AuthenticationPwdObject* pin = getAuthenticationPwdObject(pinName);
    if (pin == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The VERIFY carries a block of zeros in place of a PIN, and the caller gets what analyseSW
    // makes of the card's answer to it.
    std::vector<unsigned char> zeros(DEVALIDATION_LENGTH, 0x00);
    CAPDUCommand command =
        builder->Verify(pin->isLocal(), static_cast<unsigned char>(pin->GetP15PinReference()), zeros.data(),
                        static_cast<unsigned short>(zeros.size()));
    CAPDUResponse status;
    unsigned int result = module->getReader()->transmitAPDU(command, status, false, false);
    return result != 0 ? result : module->analyseSW(status);
}

unsigned int CIASPersonalisationDesc::readTokenInfoQualified(CK_TOKEN_INFO* info)
{
    if (m_cardModule == nullptr || info == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // If the qualified application can't be selected, info stays untouched and that error isn't
    // reported.
    if (m_cardModule->_selectDF(m_qualifiedAdfAid) == 0)
    {
        // Without readable CIA information the framework's defaults stand.
        _readCIAInfo(info);
        manageSpecificSerialNumber();
        // The PIN state shown for this token is that of the signature PIN; the flag is only ever
        // added, so other flags in info survive.
        if (CP15AuthenticationPwdObject* pin = getAuthenticationPwdObject(L"signature"))
        {
            if (pin->isInitialized())
                info->flags |= CKF_USER_PIN_INITIALIZED;
            setPinAttribute(pin, info);
        }
    }
    // The result tells only whether the default application is selected again, not whether the
    // information was read.
    return m_cardModule->_selectDF(m_defaultAdfAid);
}

unsigned int CIASPersonalisationDesc::_readAdditionalMainData()
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The serial number file is read only after the ATR file was read without error.
    unsigned int status = _readMainEfATRContent();
    if (status != 0)
        return status;
    return _readMainEfSNContent();
}

unsigned int CIASPersonalisationDesc::readMainFile(unsigned int fileId, CharArray& content)
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    content = CharArray(kMainDataBufferSize);
    unsigned char* bytes = content.data();
    // Goes in as the room in the buffer and comes back as the length of the content.
    unsigned int length = kMainDataBufferSize;
    unsigned int status = m_cardModule->_readFile(fileId, &bytes, length, 0);
    if (status != 0)
        return status;
    // The length is capped because it may come back larger than the buffer: 300 leaves 300 bytes,
    // 5000 leaves 4096.
    content.resize(length < kMainDataBufferSize ? length : kMainDataBufferSize);
    return 0;
}

unsigned int CIASPersonalisationDesc::_readMainEfATRContent()
{
    CharArray content;
    // The content is dropped on return, so the caller learns only whether the file could be read.
    return readMainFile(EF_ATR_EFID, content);
}

unsigned int CIASPersonalisationDesc::_readMainEfSNContent()
{
    CIASCardModule* module = getIasModule();
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // Selecting the file first makes its size known, so that exactly that many bytes are asked
    // for. A file of 5000 bytes is refused below, where readMainFile would cut it to 4096.
    unsigned int status = module->_selectFile(EF_SN_ICC_EFID);
    if (status != 0)
        return status;
    const unsigned int size = module->getSizeOfCurrentFile();
    // Never more than the buffer holds.
    if (size > kMainDataBufferSize)
        return static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    CharArray content(kMainDataBufferSize);
    unsigned char* bytes = content.data();
    unsigned int length = size;
    // An empty file isn't an error: the read is skipped and the module gets a length of 0.
    if (size > 0)
    {
        status = module->_readBinary(&bytes, &length);
        if (status != 0)
            return status;
    }
    else
        length = 0;
    module->setRawEfSNContent(content.data(), length);
    return 0;
}

unsigned int CIASPersonalisationDesc::_readMainEfIdContent()
{
    CharArray content;
    return readMainFile(EF_ID_EFID, content);
}

unsigned int CIASPersonalisationDesc::_readMainEfAdContent()
{
    CharArray content;
    return readMainFile(EF_AD_EFID, content);
}

unsigned int CIASPersonalisationDesc::readCacheID(unsigned char** cacheId)
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The caller brings the buffer; it is written in place and not allocated here.
    if (cacheId == nullptr || *cacheId == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // The identifier is kept in the default application, so that one has to be selected before
    // either way of reading it.
    unsigned int status = goFromMFToDefaultDF();
    if (status != 0)
        return status;
    // readCacheCF is tried first, and the module's cache file is read only when it returns false.
    if (readCacheCF(cacheId))
        return 0;
    CIASCardModule* module = getIasModule();
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CString access("43000000");
    return module->readCacheIdFile(*cacheId, access);
}

unsigned int CIASPersonalisationDesc::updateCacheID(unsigned char* cacheId)
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (cacheId == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int status = goFromMFToDefaultDF();
    if (status != 0)
        return status;
    // Same order as in readCacheID, so that a value is written to the place from which it will be
    // read first.
    if (updateCacheCF(cacheId))
        return 0;
    CIASCardModule* module = getIasModule();
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return module->updateCacheIdFile(cacheId);
}

unsigned int CIASPersonalisationDesc::specificStatusWordManagement(unsigned int status)
{
    // A file that the card refuses to give counts as handled, while any other status passes
    // through unchanged.
    return status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION) ? 0 : status;
}

short CIASPersonalisationDesc::contentMustBeSkipped(CString fid)
{
    // The file identifier is hex text, so upper and lower case must compare as equal; 1 tells the
    // caller to leave the file out.
    if (fid.CompareNoCase(DCOD2_EFID) != 0)
        return 0;
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "file %s skipped\r\n", static_cast<const char*>(fid));
    return 1;
}

CString CIASPersonalisationDesc::getDefaultAdfName()
{
    return CString("WQ Velka");
}

CString CIASPersonalisationDesc::getQualifiedAdfName()
{
    return CString("SSCD Application");
}

unsigned int CIASPersonalisationDesc::changeAdministratorKey(unsigned char*, unsigned int)
{
    return 0;
}

// Neither the buffer nor the length is written, so a caller can't take the 0 as a sign that there
// is data.
unsigned int CIASPersonalisationDesc::readVirtualFile(CFile*, unsigned char*, unsigned int*)
{
    return 0;
}

unsigned int CIASPersonalisationDesc::writeVirtualFile(CFile*, unsigned char*, unsigned int)
{
    return 0;
}

unsigned int CIASPersonalisationDesc::createVirtualFile(CFile*, CApplication*)
{
    return 0;
}

unsigned int CIASPersonalisationDesc::deleteVirtualFile(CFile*, CApplication*)
{
    return 0;
}

unsigned int CIASPersonalisationDesc::createFile(CFile*)
{
    return 0;
}

unsigned int CIASPersonalisationDesc::deleteFile(CFile*)
{
    return 0;
}

unsigned int CIASPersonalisationDesc::resizeFile(CFile*)
{
    return 0;
}

unsigned int CIASPersonalisationDesc::createDirectory(CApplication*)
{
    return 0;
}

unsigned int CIASPersonalisationDesc::deleteDirectory(CApplication*)
{
    return 0;
}

unsigned int CIASPersonalisationDesc::initializePin(const wchar_t*, PinHolder*, unsigned int)
{
    return 0;
}

unsigned int CIASPersonalisationDesc::readContainerIndex(short)
{
    return 0;
}

unsigned int CIASPersonalisationDesc::readObjectsIndex()
{
    return 0;
}
