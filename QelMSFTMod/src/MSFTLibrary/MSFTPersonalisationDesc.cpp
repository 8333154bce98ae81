/*
 * Answers the generic profile interface for the minidriver card, mostly through the card module
 * that it shares with the other objects. PIN state and unblocking build commands with the module's
 * builder, send them through its reader and have analyseSW turn the status word into a result.
 * Objects create and remove themselves, and the container list comes from the module's discovery.
 * Operations without a counterpart here either report success and do nothing or return
 * SCARD_E_UNEXPECTED. readTagBase replaces the default tag base when the card supplies one.
 */
#include "MSFTLibrary/MSFTPersonalisationDesc.h"

#include "CardModule/CPinEntryCalls.h"
#include "CardModule/ModuleHelpers.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "MSFTLibrary/MSFTCardModule.h"
#include "MSFTLibrary/MSFTCertificate.h"
#include "MSFTLibrary/MSFTKeyContainer.h"
#include "Objects/CCryptoObject.h"
#include "PersoDef/CPinPolicy.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

#include <cstring>
#include <cwchar>

namespace
{

const unsigned int kBlockLength = 8;
// The PKCS#11 value CKR_PIN_LEN_RANGE, returned among PC/SC codes, so callers must expect both
// families.
const unsigned int kPinLenRange = 0xA2;
const unsigned int kTagBaseObject = 0xFE0000;

} // namespace

// The default tag base holds until readTagBase finds another.
MSFTPersonalisationDesc::MSFTPersonalisationDesc(MSFTCardModule* module)
    : IPersonalisationDesc(module), m_module(module), m_tagBase(DEFAULT_TAG_BASE), m_cmapRecordsInUse(0)
{
}

MSFTPersonalisationDesc::~MSFTPersonalisationDesc() {}

unsigned int MSFTPersonalisationDesc::getPINID()
{
    // The reference byte that unlockPin sends as the PIN to reset.
    return 0x80;
}

unsigned int MSFTPersonalisationDesc::isPinVerified(const wchar_t* pinName, unsigned int* triesLeft)
{
    IReader* reader = m_module->getReader();
    if (reader == nullptr)
        return SCARD_E_UNEXPECTED;
    // Names other than user, and a null name, return 0 without asking the card. For admin the
    // counter is set to 0xFFFFFFFF, so no real count is given.
    if (pinName == nullptr || std::wcscmp(pinName, L"user") != 0)
    {
        if (pinName != nullptr && std::wcscmp(pinName, L"admin") == 0 && triesLeft != nullptr)
            *triesLeft = 0xFFFFFFFF;
        return 0;
    }
    MSFTCmdBuilder& builder = m_module->getBuilder();
    // The builder belongs to the module and keeps its default class between calls, so it is set
    // before each use.
    builder.SetDefaultClassId(0x00);
    // The empty VERIFY asks for the state of the PIN the card makes the user's.
    CAPDUCommand query = builder.VerifyPIN(m_module->useLocalPIN() ? 0x80 : 0x00, CString(""));
    CAPDUResponse response;
    CAPDUResponse status;
    const unsigned int rc = reader->transmitSecureAPDU(m_module, query, response, status, 0, 0, 0);
    // A transport failure leaves triesLeft untouched, since there is no status word to read.
    if (rc != 0)
        return rc;
    const unsigned int result = m_module->analyseSW(status);
    const unsigned int sw = static_cast<unsigned int>(status.GetStatus());
    if (triesLeft != nullptr)
    {
        // The low four bits carry the count: 63C2 gives 0x63 in the high byte and 2 tries left.
        // Other status words, 9000 included, say nothing about it, so the module's count for its
        // default PIN is used.
        if (sw != 0x9000 && ((sw >> 8) == 0x6C || (sw >> 8) == 0x63))
            *triesLeft = sw & 0x0F;
        else
            *triesLeft = m_module->getPinTryLeft(static_cast<SPECIFIC_PIN_TYPE>(m_module->getDefaultPin()));
    }
    return result;
}

unsigned int MSFTPersonalisationDesc::unlockPin(PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                                                unsigned int newPinLength, unsigned int pinId)
{
    IReader* reader = m_module->getReader();
    // An identifier of 1 is refused like a missing reader. Of the rest, only 2 goes on to the
    // card; others return 0 with nothing sent.
    if (reader == nullptr || pinId == 1)
        return SCARD_E_UNEXPECTED;
    if (pinId != 2)
        return 0;
    // Both values must fit their 8-byte blocks.
    if (pukLength > kBlockLength || (newPinLength != 0 && (newPinLength < m_module->getPinMinLength() ||
                                                           newPinLength > m_module->getPinMaxLength())))
        return kPinLenRange;
    CharArray fresh = pinBytes(newPin, newPinLength);
    // The policy is applied only to a PIN value present here, and a refusal returns before any
    // command is built.
    CPinPolicy* policy = m_module->getMSFTPinPolicyObject();
    if (policy != nullptr && !fresh.empty() &&
        !policy->validatePin(fresh.data(), static_cast<unsigned int>(fresh.size())))
        return SCARD_W_WRONG_CHV;
    CharArray code = pinBytes(puk, pukLength);
    unsigned char block[2 * kBlockLength];
    // Filling with FF first pads both values. PUK 12345678 with new PIN 1234 gives 31 to 38, then
    // 31 32 33 34 FF FF FF FF: 16 bytes with P1 00.
    std::memset(block, 0xFF, sizeof(block));
    // These defaults serve the case without a PUK: P1 02 and one 8-byte block that holds the new
    // PIN alone.
    unsigned int blockLength = kBlockLength;
    unsigned char p1 = 0x02;
    if (pukLength != 0)
    {
        if (!code.empty())
            std::memcpy(block, code.data(), code.size());
        if (!fresh.empty())
            std::memcpy(block + kBlockLength, fresh.data(), fresh.size());
        blockLength = 2 * kBlockLength;
        p1 = 0x00;
    }
    else if (!fresh.empty())
    {
        std::memcpy(block, fresh.data(), fresh.size());
    }
    MSFTCmdBuilder& builder = m_module->getBuilder();
    builder.SetDefaultClassId(0x00);
    CAPDUCommand reset = builder.ResetRetryCounter(p1, static_cast<unsigned char>(getPINID()),
                                                   static_cast<unsigned short>(blockLength), block);
    // The block has done its work once the command is built, so it is cleared before the exchange,
    // whichever branch follows.
    CUtils::SecureZeroMemory(block, sizeof(block));
    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result = 0;
    // With a new PIN value the command goes out as built. Without one, the PIN entry path receives
    // the same command as well as the length limits and coding from the module.
    if (!fresh.empty())
    {
        result = reader->transmitSecureAPDU(m_module, reset, response, status, 0, 0, 0);
    }
    else
    {
        _PIN_DESCRIPTION request;
        CPinEntryCalls::describe(request, L"user", m_module->getPinMaxLength(), m_module->getPinMinLength(),
                                 m_module->getPinCoding(), m_module, 0xFF);
        request.triesLeft = 0xFFFFFFFF;
        result = CPinEntryCalls::unblockPIN(m_module->getSpecificReaderMethod(), request, reset, reader,
                                            response, status);
    }
    // The status word counts only if the exchange itself succeeded; otherwise the transport error
    // is returned.
    if (result == 0)
        result = m_module->analyseSW(status);
    return result;
}

unsigned int MSFTPersonalisationDesc::initializePin(const wchar_t*, PinHolder*, unsigned int)
{
    return 0;
}

CKeyContainer* MSFTPersonalisationDesc::createContainer(unsigned int index, unsigned int keySize)
{
    // Returned as a fresh allocation; the profile keeps no pointer to it.
    return new MSFTKeyContainer(m_module, index, keySize);
}

CCertificate* MSFTPersonalisationDesc::createCertificate()
{
    return new MSFTCertificate(m_module);
}

unsigned int MSFTPersonalisationDesc::changeAdministratorKey(unsigned char*, unsigned int)
{
    return 0;
}

unsigned int MSFTPersonalisationDesc::readVirtualFile(CFile*, unsigned char*, unsigned int* length)
{
    // The card keeps no virtual files.
    if (length != nullptr)
        *length = 0;
    return 0;
}

unsigned int MSFTPersonalisationDesc::writeVirtualFile(CFile*, unsigned char*, unsigned int)
{
    return 0;
}

unsigned int MSFTPersonalisationDesc::createVirtualFile(CFile*, CApplication*)
{
    return 0;
}

unsigned int MSFTPersonalisationDesc::deleteVirtualFile(CFile*, CApplication*)
{
    return 0;
}

// Unlike the virtual file calls above, which succeed without effect, real file and directory
// operations are reported as failures.
unsigned int MSFTPersonalisationDesc::createFile(CFile*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int MSFTPersonalisationDesc::deleteFile(CFile*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int MSFTPersonalisationDesc::resizeFile(CFile*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int MSFTPersonalisationDesc::createDirectory(CApplication*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int MSFTPersonalisationDesc::deleteDirectory(CApplication*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int MSFTPersonalisationDesc::createObject(CCardObject* object)
{
    // The work is left to the object's own class. The cast gives both branches the same unsigned
    // type.
    return object != nullptr ? object->createObject() : static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
}

unsigned int MSFTPersonalisationDesc::removeObject(CCardObject* object)
{
    return object != nullptr ? object->removeObject() : static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
}

unsigned int MSFTPersonalisationDesc::readTokenInfo(CK_TOKEN_INFO* info)
{
    // The module's token information carries the label; the profile adds none.
    if (info != nullptr)
    {
        // Only the label and flags are written; the structure's other fields stay as the caller
        // left them.
        std::memset(info->label, 0, sizeof(info->label));
        info->flags = 0;
    }
    return 0;
}

unsigned int MSFTPersonalisationDesc::writeTokenInfo(CK_TOKEN_INFO*, PinHolder*, unsigned int)
{
    return SCARD_E_UNEXPECTED;
}

// The three list updates succeed without writing, so callers can run their usual sequence after a
// change.
unsigned int MSFTPersonalisationDesc::updateObjectPrivateList(CCardObject*, short)
{
    return 0;
}

unsigned int MSFTPersonalisationDesc::updateObjectPublicList(CCardObject*, short)
{
    return 0;
}

unsigned int MSFTPersonalisationDesc::updateObjectContainerList(CKeyContainer*, short, short)
{
    return 0;
}

// No directory is selected in either direction; both calls just report success.
unsigned int MSFTPersonalisationDesc::goFromDefaultDFToVELKADF()
{
    return 0;
}

unsigned int MSFTPersonalisationDesc::goFromVELKADFToDefaultDF()
{
    return 0;
}

unsigned int MSFTPersonalisationDesc::readDirectoryIndex()
{
    return 0;
}

unsigned int MSFTPersonalisationDesc::readFileIndex(const char*)
{
    return 0;
}

unsigned int MSFTPersonalisationDesc::readObjectsIndex()
{
    return m_module->readContainerDiscovery();
}

unsigned int MSFTPersonalisationDesc::readTagBase()
{
    CBuffer answer;
    const unsigned int status = m_module->readDataObject(kTagBaseObject, answer);
    // An answer under 13 bytes returns the status, which is 0 if the read worked, and leaves the
    // tag base unchanged.
    if (status != 0 || answer.GetLength() < 13)
        return status;
    const unsigned char* bytes = answer.GetLPBYTE();
    // Bytes 10 to 12 form the base, high byte first: 5F C1 00 gives 0x5FC100.
    m_tagBase =
        (static_cast<uint32_t>(bytes[10]) << 16) | (static_cast<uint32_t>(bytes[11]) << 8) | bytes[12];
    return 0;
}

CCryptoObject* MSFTPersonalisationDesc::findPrivateKey(CBuffer id)
{
    // The view holds the position of the walk, as getNextObject takes no argument, so code in this
    // loop must not start another walk over it.
    for (CCryptoObject* object = m_logicalCardView->getAllObject(); object != nullptr;
         object = m_logicalCardView->getNextObject())
    {
        if (object->getObjectClass() != CKO_PRIVATE_KEY)
            continue;
        CBuffer objectId(0);
        object->getID(objectId);
        // Lengths are compared first, so memcmp never reads past the shorter identifier. The first
        // match wins, and an empty id matches a private key whose own identifier is empty. The
        // result is the view's own object, not a copy.
        if (objectId.GetLength() == id.GetLength() &&
            std::memcmp(objectId.GetLPBYTE(), id.GetLPBYTE(), static_cast<std::size_t>(id.GetLength())) == 0)
            return object;
    }
    return nullptr;
}
