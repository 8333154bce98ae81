/*
 * Selects the card's PKCS#15 directory and creates the module's containers and certificates. The
 * directory name starts as 5015, may be replaced from a directory record by
 * initDefaultWorkingLocation, and is what goFromMFToDefaultDF selects once the application is
 * selected. The file, directory, PIN and administrator-key operations send nothing to the card and
 * return 0.
 */
#include "Perso/CSorvanV3PersonalisationDesc.h"

#include "CSorvanV3Certificate.h"
#include "CSorvanV3KeyContainer.h"
#include "CSorvanV3Module.h"
#include "P15Objects/CDirRecordList.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

const char* const kPkcs15Df = "5015";

} // namespace

CSorvanV3PersonalisationDesc::CSorvanV3PersonalisationDesc(CSorvanV3Module* module)
    : IP15PersonalisationDesc(module), m_module(module)
{
    m_defaultAdfAid = kPkcs15Df;
    m_ciaInfoAdfAid = kPkcs15Df;
}

unsigned int CSorvanV3PersonalisationDesc::goFromMFToDefaultDF()
{
    if (m_module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The DF selection below recovers from 6A86 by coming back here; a card
    // that keeps answering 6A86 must not make that an endless descent.
    if (m_enteringDefaultDf)
        return static_cast<unsigned int>(SCARD_E_DIR_NOT_FOUND);
    // The flag covers both selections and is cleared on success and failure alike; left set, it
    // would make every later call fail with SCARD_E_DIR_NOT_FOUND.
    m_enteringDefaultDf = true;
    unsigned int status = m_module->_selectApplication();
    if (status == 0)
        status = m_module->_selectDF(m_defaultAdfAid);
    m_enteringDefaultDf = false;
    return status;
}

bool CSorvanV3PersonalisationDesc::initDefaultWorkingLocation(QEL_DirRecord_s* record, bool)
{
    CString location;
    // Both names keep their earlier values when the record is null or its location can't be read.
    if (record == nullptr || !ddoLocation(*record, location))
        return false;
    // A record that is readable but names no location falls back to 5015.
    if (location.GetLength() == 0)
        location = kPkcs15Df;
    m_defaultAdfAid = location;
    m_ciaInfoAdfAid = location;
    return true;
}

bool CSorvanV3PersonalisationDesc::initQualifiedSignatureLocation(QEL_DirRecord_s*)
{
    // Any record is accepted unread, null included.
    return true;
}

CString CSorvanV3PersonalisationDesc::getDefaultAdfName()
{
    return CString("WQ Velka");
}

CSorvanV3PersonalisationDesc::~CSorvanV3PersonalisationDesc() {}

CKeyContainer* CSorvanV3PersonalisationDesc::createContainer(unsigned int index, unsigned int keySize)
{
    return new CSorvanV3KeyContainer(m_module, index, keySize);
}

CCertificate* CSorvanV3PersonalisationDesc::createCertificate()
{
    return new CSorvanV3Certificate(m_module);
}

unsigned int CSorvanV3PersonalisationDesc::changeAdministratorKey(unsigned char*, unsigned int)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::readVirtualFile(CFile*, unsigned char*, unsigned int*)
{
    // Neither the buffer nor the length is written, so the caller's values stay as they were.
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::writeVirtualFile(CFile*, unsigned char*, unsigned int)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::createVirtualFile(CFile*, CApplication*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::deleteVirtualFile(CFile*, CApplication*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::createFile(CFile*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::deleteFile(CFile*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::resizeFile(CFile*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::createDirectory(CApplication*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::deleteDirectory(CApplication*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::initializePin(const wchar_t*, PinHolder*, unsigned int)
{
    // No PIN is set by this call, and its arguments are not read.
    return 0;
}
