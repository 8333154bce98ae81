/*
 * Supplies the generic personalisation layer with this card's references, list identifiers and
 * file catalogue, and sends the commands for PIN state and the administrator key. initialize
 * stores the module that the card commands use, enters the default DF and then lets the base class
 * read the lists. Commands go out through transmitSecured; a transport error is returned as it is,
 * and otherwise analyseSW turns the status word into the result. Token information is read as a
 * plain file and decoded by a helper.
 */
#include "CParvisClassicPersonalisationDesc.h"

#include <wchar.h>

#include "CParvisClassicCardModule.h"
#include "CParvisClassicCertificate.h"
#include "CardModule/ModuleHelpers.h"
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CISOCmdBuilder.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const FILETYPE kTransparent = 0;
const unsigned int kCardIdAccess = 0x04000404;
const unsigned int kCardCfAccess = 0x05000505;
const unsigned int kIndexAccess = 0x04000004;
const unsigned int kMscpAccess = 0x00050500;
// Room for ten eflist records of 20 bytes, 200 bytes in all; the dflist below has room for sixteen
// records of 14 bytes, 224 bytes.
const unsigned int kEfListSize = CParvisClassicPersonalisationDesc::EF_ENTRYSIZE * 10;
const unsigned int kDfListSize = CParvisClassicPersonalisationDesc::DF_ENTRYSIZE * 16;
// Given as the try count when the card answers 9000, a status word that carries no counter.
const unsigned int kTriesVerified = 0xFF;
const unsigned int kFileBuffer = 4096;
// The profile's files are cached under their bare identifiers.
const unsigned int kCacheDirectory = 0;

} // namespace

const char* const CParvisClassicPersonalisationDesc::EF_CARD_ID_NAME = "cardid";
const char* const CParvisClassicPersonalisationDesc::EF_CARD_CF_NAME = "cardcf";
const char* const CParvisClassicPersonalisationDesc::EF_CARD_CMAPFILE_NAME = "cmapfile";

CParvisClassicPersonalisationDesc::CParvisClassicPersonalisationDesc(ICardModuleBase* module)
    : IPersonalisationDesc(module)
{
    m_logicalCardView->initialize(FIRST_EF_EFID, FIRST_DF_EFID);
}

CParvisClassicPersonalisationDesc::~CParvisClassicPersonalisationDesc()
{
    // A certificate leaves this list when the view takes it over or deleteVirtualFile deletes it,
    // so those still here belong to this object.
    for (CCertificate* certificate : m_pendingCertificates)
        delete certificate;
}

unsigned int CParvisClassicPersonalisationDesc::getPINID()
{
    return BSO_PIN_ID;
}

unsigned int CParvisClassicPersonalisationDesc::getPUKID()
{
    return BSO_PUK_ID;
}

unsigned int CParvisClassicPersonalisationDesc::getContainerListEFID()
{
    return EF_CONTAINER_LIST_EFID;
}

unsigned int CParvisClassicPersonalisationDesc::getPublicObjectListEFID()
{
    return EF_PUBLIC_OBJECT_LIST_EFID;
}

unsigned int CParvisClassicPersonalisationDesc::getPrivateObjectListEFID()
{
    return EF_PRIVATE_OBJECT_LIST_EFID;
}

unsigned int CParvisClassicPersonalisationDesc::goFromMFToDefaultDF()
{
    // The status of the selection is not passed on; a DF that could not be selected shows up in
    // later card accesses.
    if (m_cardModule != nullptr)
        m_cardModule->_selectDF(DF_VELKA_EFID);
    return 0;
}

// DF 5011 is both the default DF and the product DF: no move.
unsigned int CParvisClassicPersonalisationDesc::goFromDefaultDFToVELKADF()
{
    return 0;
}

unsigned int CParvisClassicPersonalisationDesc::goFromVELKADFToDefaultDF()
{
    return 0;
}

unsigned int CParvisClassicPersonalisationDesc::initialize(ICardModuleBase* module, OBJINITIALIZE mode)
{
    // Every initialisation comes here; the entries are made once.
    if (m_defaultLogicalFileStructure->getRootFile(CString(EF_CARD_ID_NAME)) == nullptr)
        addCatalogue();
    // The index files are read relative to the current DF, which after the
    // applet's selection is not yet the default DF.
    m_cardModule = module;
    goFromMFToDefaultDF();
    // Reading the lists is best effort: the view then holds what was read.
    IPersonalisationDesc::initialize(module, mode);
    return 0;
}

void CParvisClassicPersonalisationDesc::addCatalogue()
{
    // The two index files are entered in both views, the catalogue and the logical card view;
    // cardid, cardcf and the mscp directory go into the catalogue alone.
    CLogicalCardView* catalogue = m_defaultLogicalFileStructure;
    catalogue->createNewFile(EF_CARD_ID_NAME, EF_CARD_ID_EFID, kTransparent, 16, 16, kCardIdAccess, 0, 0);
    catalogue->createNewFile(EF_CARD_CF_NAME, EF_CARD_CF_EFID, kTransparent, 6, 6, kCardCfAccess, 0, 0);
    catalogue->createNewFile(EF_CARD_EF_LIST_NAME, EF_CARD_EF_LIST_EFID, kTransparent, kEfListSize,
                             kEfListSize, kIndexAccess, 1, 0);
    m_logicalCardView->createNewFile(EF_CARD_EF_LIST_NAME, EF_CARD_EF_LIST_EFID, kTransparent, kEfListSize,
                                     kEfListSize, kIndexAccess, 1, 0);
    catalogue->createNewFile(EF_CARD_DF_LIST_NAME, EF_CARD_DF_LIST_EFID, kTransparent, kDfListSize,
                             kDfListSize, kIndexAccess, 1, 0);
    m_logicalCardView->createNewFile(EF_CARD_DF_LIST_NAME, EF_CARD_DF_LIST_EFID, kTransparent, kDfListSize,
                                     kDfListSize, kIndexAccess, 1, 0);
    // If the directory cannot be added, the catalogue simply has no cmapfile.
    if (CApplication* mscp = catalogue->addApplication("mscp", kMscpAccess, FIRST_DF_EFID))
        mscp->createNewFile(EF_CARD_CMAPFILE_NAME, EFID_EF_SMKEY, kTransparent, 64, 64, kIndexAccess, 0, 1);
}

unsigned int CParvisClassicPersonalisationDesc::isPinVerified(const wchar_t* pinName, unsigned int* triesLeft)
{
    // The cast is unchecked: this profile must be used with a CParvisClassicCardModule.
    CParvisClassicCardModule* module = static_cast<CParvisClassicCardModule*>(m_cardModule);
    CISOCmdBuilder* builder = module != nullptr ? module->getApduBuilder() : nullptr;
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    unsigned char reference;
    // The names are matched exactly, case included. A null or unknown name is refused before a
    // command is built.
    if (pinName != nullptr && wcscmp(pinName, L"user") == 0)
        reference = BSO_PIN_ID;
    else if (pinName != nullptr && wcscmp(pinName, L"admin") == 0)
        reference = BSO_PUK_ID;
    else
        return SCARD_E_INVALID_PARAMETER;
    builder->SetDefaultClassId(0x00);
    // Without data VERIFY only asks for the state; it spends no try.
    CAPDUCommand command = builder->Verify(false, reference, CString());
    CAPDUResponse data;
    CAPDUResponse status;
    // When the transmission itself fails, triesLeft is not written and keeps the caller's value.
    const unsigned int result = module->transmitSecured(command, data, status, false);
    if (result != 0)
        return result;
    if (triesLeft != nullptr)
    {
        // The low digit of a 63xx word is the counter: 63C2 gives 2 tries left, while a word such
        // as 6983 gives 0. The count is stored before the word is judged, so the caller has it
        // along with an error status too.
        const unsigned long word = status.GetStatus();
        if (word == SW_9000)
            *triesLeft = kTriesVerified;
        else if ((word & 0xFF00) == 0x6300)
            *triesLeft = static_cast<unsigned int>(word & 0x0F);
        else
            *triesLeft = 0;
    }
    return module->analyseSW(status);
}

unsigned int CParvisClassicPersonalisationDesc::changeAdministratorKey(unsigned char* key,
                                                                       unsigned int length)
{
    CParvisClassicCardModule* module = static_cast<CParvisClassicCardModule*>(m_cardModule);
    CParvisClassicCmdBuilder* builder =
        module != nullptr ? static_cast<CParvisClassicCmdBuilder*>(module->getApduBuilder()) : nullptr;
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    // Key lengths of one, two or three 8-byte blocks pass. The test comes before the key is turned
    // into text.
    if (key == nullptr || (length != 8 && length != 16 && length != 24))
        return CKR_PIN_LEN_RANGE;
    // The class is a setting of the module's shared builder, and isPinVerified sets it to 0x00, so
    // it has to be set again before this command is built.
    builder->SetDefaultClassId(0x80);
    CString text = CUtils::HexToString(key, length, false);
    CAPDUCommand command = builder->ChangeReferenceData(0x00, BSO_KEYADMIN_ID, text);
    // The hex text can go once the command is built from it. Wiping it before sending means that
    // no return below can skip it; the caller's key buffer is left untouched.
    wipeText(text);
    // The new key is protected like a PIN when the card has secure messaging.
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int result = module->transmitSecured(command, data, status, false);
    return result != 0 ? result : module->analyseSW(status);
}

unsigned int CParvisClassicPersonalisationDesc::readTokenInfo(CK_TOKEN_INFO* info)
{
    if (info == nullptr || m_cardModule == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    unsigned char buffer[kFileBuffer];
    unsigned char* content = buffer;
    // The length goes in as the room in the buffer and is then used as the number of bytes to
    // decode. The content pointer is passed by address, so the record is decoded from content, not
    // from buffer.
    unsigned int length = sizeof(buffer);
    const unsigned int status =
        m_cardModule->_readFile(EFID_EF_TOKEN_INFO, &content, length, kCacheDirectory);
    if (status != 0)
        return status;
    // A record that was read but cannot be decoded gives SCARD_E_UNEXPECTED; read errors keep
    // their own status.
    return readTokenInfoRecord(content, length, info) ? 0 : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

CCertificate* CParvisClassicPersonalisationDesc::createCertificate()
{
    // The caller has to find an owner for the new object; createVirtualFile puts it into
    // m_pendingCertificates.
    return new CParvisClassicCertificate(m_cardModule);
}
