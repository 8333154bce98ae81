/*
 * Keeps the parts of the logical card view that all Sorvan layouts start from, together with their
 * fixed PIN references. The constructor sets the numbering of the view. initialize then adds the
 * catalogue entries to the default structure and the view before the base class reads the card's
 * lists. The card file and directory operations here refuse with ERROR_NOT_SUPPORTED, while
 * initializePin and deleteVirtualFile report success without touching anything.
 */
#include "CSorvanPersonalisationDesc.h"

#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Toolbox/Win32Status.h"

namespace
{

const FILETYPE kTransparent = 0;
const FILETYPE kRecords = 1;
const unsigned int kCatalogueFileAccess = 0x05000505;
const unsigned int kCardIdAccess = 0x04000404;
const unsigned int kIndexAccess = 0x05000005;
const unsigned int kMscpAccess = 0x00050500;
const unsigned int kIndexSize = 64;

} // namespace

const char* const CSorvanPersonalisationDesc::EF_CARD_ID_NAME = "cardid";
const char* const CSorvanPersonalisationDesc::EF_CARD_CF_NAME = "cardcf";
const char* const CSorvanPersonalisationDesc::_EF_CARD_APPS_NAME = "cardapps";
const char* const CSorvanPersonalisationDesc::EF_CARD_CMAPFILE_NAME = "cmapfile";

CSorvanPersonalisationDesc::CSorvanPersonalisationDesc(ICardModuleBase* module) : IPersonalisationDesc(module)
{
    m_logicalCardView->initialize(FIRST_EF_EFID, FIRST_DF_EFID);
}

CSorvanPersonalisationDesc::~CSorvanPersonalisationDesc()
{
    // Certificates made by createVirtualFile belong to this object until writeVirtualFile has put
    // them on the card and passed them to the view; those still in the list are released here.
    for (CCertificate* certificate : m_pendingCertificates)
        delete certificate;
}

unsigned int CSorvanPersonalisationDesc::getPINID()
{
    return 0x01;
}

unsigned int CSorvanPersonalisationDesc::getPUKID()
{
    return 0x84;
}

unsigned int CSorvanPersonalisationDesc::getAuthenticationKeyIndex()
{
    return 9;
}

unsigned int CSorvanPersonalisationDesc::isSpecificPin()
{
    return 0;
}

unsigned int CSorvanPersonalisationDesc::initialize(ICardModuleBase* module, OBJINITIALIZE mode)
{
    // Every initialisation comes here; the entries are made once.
    CLogicalCardView* catalogue = m_defaultLogicalFileStructure;
    // The card identifier entry is the marker for the whole catalogue, because addCatalogue makes
    // it first. Without this test a second initialisation would add the entries again.
    if (catalogue->getRootFile(CString(EF_CARD_ID_NAME)) == nullptr)
        addCatalogue();
    // Reading the lists is best effort: the view then holds what was read.
    IPersonalisationDesc::initialize(module, mode);
    return 0;
}

void CSorvanPersonalisationDesc::addCatalogue()
{
    CLogicalCardView* catalogue = m_defaultLogicalFileStructure;
    catalogue->createNewFile(EF_CARD_ID_NAME, EF_CARD_ID_EFID, kTransparent, 16, 16, kCardIdAccess, 0, 0);
    catalogue->createNewFile(_EF_CARD_APPS_NAME, EF_CARD_APPS_EFID, kRecords, 64, 64, kCatalogueFileAccess, 0,
                             0);
    catalogue->createNewFile(EF_CARD_CF_NAME, EF_CARD_CF_EFID, kTransparent, 6, 6, kCatalogueFileAccess, 0,
                             0);
    catalogue->createNewFile(EF_CARD_EF_LIST_NAME, EF_CARD_EF_LIST_EFID, kRecords, kIndexSize, kIndexSize,
                             kIndexAccess, 1, 0);
    // The two index files go into the default structure and into the logical card view alike; the
    // other entries are added to the default structure alone.
    m_logicalCardView->createNewFile(EF_CARD_EF_LIST_NAME, EF_CARD_EF_LIST_EFID, kRecords, kIndexSize,
                                     kIndexSize, kIndexAccess, 1, 0);
    catalogue->createNewFile(EF_CARD_DF_LIST_NAME, EF_CARD_DF_LIST_EFID, kRecords, kIndexSize, kIndexSize,
                             kIndexAccess, 1, 0);
    m_logicalCardView->createNewFile(EF_CARD_DF_LIST_NAME, EF_CARD_DF_LIST_EFID, kRecords, kIndexSize,
                                     kIndexSize, kIndexAccess, 1, 0);
    // Without the application its two files are skipped and the root entries stay. The cmapfile
    // may carry EFID 1 although the card identifier does too, since one lies below MSCP and the
    // other in the root.
    if (CApplication* mscp = catalogue->addApplication("MSCP", kMscpAccess, FIRST_DF_EFID))
    {
        mscp->createNewFile(EF_CARD_CMAPFILE_NAME, EF_CARD_CMAPFILE_EFID, kRecords, 64, 64,
                            kCatalogueFileAccess, 0, 0);
        mscp->createNewFile(EF_CARD_EF_LIST_NAME, EF_CARD_EF_LIST_EFID, kRecords, kIndexSize, kIndexSize,
                            kCatalogueFileAccess, 1, 0);
    }
}

unsigned int CSorvanPersonalisationDesc::initializePin(const wchar_t*, PinHolder*, unsigned int)
{
    return 0;
}

unsigned int CSorvanPersonalisationDesc::deleteVirtualFile(CFile*, CApplication*)
{
    return 0;
}

// The card files of the file interface are the layouts' own.

unsigned int CSorvanPersonalisationDesc::createFile(CFile*)
{
    // An error rather than 0 tells the caller that no file was made on the card.
    return ERROR_NOT_SUPPORTED;
}

unsigned int CSorvanPersonalisationDesc::deleteFile(CFile*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CSorvanPersonalisationDesc::resizeFile(CFile*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CSorvanPersonalisationDesc::createDirectory(CApplication*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CSorvanPersonalisationDesc::deleteDirectory(CApplication*)
{
    return ERROR_NOT_SUPPORTED;
}
