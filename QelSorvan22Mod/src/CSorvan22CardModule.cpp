/*
 * Gives the module its identity, its mechanism table and its card layout profile.
 * instanciatePersoDesc probes the card for the Velka DF and, once that is selected, stores a V4
 * profile in m_persoDesc; the PIN and file methods reach it through profile() and have to expect
 * null before that. Card commands are made with the one builder m_sv22Builder, sent with exchange,
 * and their status words judged by analyseSW. The mechanism queries need no card: they are
 * answered from the static table.
 */
#include "CSorvan22CardModule.h"

#include "CSorvanV4PersonalisationDesc.h"
#include "CardModule/ModuleHelpers.h"
#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

const unsigned int kVelkaDf = IPersonalisationDesc::DF_VELKA_EFID;

} // namespace

const char* const CSorvan22CardModule::DEFAULT_APPLET_AID = "A000000077010303";

// The rows must number SUPPORTED_MECHANISM_COUNT: a missing one would be filled with zeros, and
// type 0 is CKM_RSA_PKCS_KEY_PAIR_GEN. Flags are PKCS #11 bits, for example 0x2801 = CKF_VERIFY
// 0x2000 + CKF_SIGN 0x800 + CKF_HW 0x1.
const unsigned int CSorvan22CardModule::cSupportedMechanisms[SUPPORTED_MECHANISM_COUNT][5] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, 0x10001, 0x20},
    {CKM_RSA_PKCS, 512, 2048, 0x7b01, 0x20},
    {CKM_RSA_X_509, 512, 2048, 0xb01, 0x20},
    {CKM_MD2_RSA_PKCS, 512, 2048, 0x2801, 0x20},
    {CKM_MD5_RSA_PKCS, 512, 2048, 0x2801, 0x20},
    {CKM_SHA1_RSA_PKCS, 512, 2048, 0x2801, 0x20},
    {CKM_RIPEMD128_RSA_PKCS, 512, 2048, 0x2801, 0x20},
    {CKM_RIPEMD160_RSA_PKCS, 512, 2048, 0x2801, 0x20},
    {CKM_SHA256_RSA_PKCS, 512, 2048, 0x2801, 0x20},
    {CKM_SHA384_RSA_PKCS, 512, 2048, 0x2800, 0x20},
    {CKM_SHA512_RSA_PKCS, 512, 2048, 0x2800, 0x20},
    {CKM_SSL3_MD5_MAC, 0, 0, 0x2800, 0x20},
    {CKM_SSL3_SHA1_MAC, 0, 0, 0x2800, 0x20},
    {CKM_GENERIC_SECRET_KEY_GEN, 8, 1024, 0, 0x8},
    {CKM_SSL3_PRE_MASTER_KEY_GEN, 8, 1024, 0, 0x8},
    {CKM_TLS_PRE_MASTER_KEY_GEN, 8, 1024, 0, 0x8},
    {CKM_DES_KEY_GEN, 64, 64, 0x8001, 0},
    {CKM_DES_ECB, 64, 64, 0x301, 0},
    {CKM_DES_CBC, 64, 64, 0x301, 0},
    {CKM_DES_CBC_PAD, 64, 64, 0x301, 0},
    {CKM_DES_MAC_GENERAL, 64, 64, 0x2801, 0},
    {CKM_DES_MAC, 64, 64, 0x2801, 0},
    {CKM_DES2_KEY_GEN, 128, 128, 0x8001, 0},
    {CKM_DES3_KEY_GEN, 128, 192, 0x8001, 0},
    {CKM_DES3_ECB, 192, 192, 0x301, 0},
    {CKM_DES3_CBC, 192, 192, 0x301, 0},
    {CKM_DES3_CBC_PAD, 192, 192, 0x301, 0},
    {CKM_DES3_MAC_GENERAL, 192, 192, 0x2801, 0},
    {CKM_DES3_MAC, 192, 192, 0x2801, 0},
    {CKM_AES_KEY_GEN, 16, 24, 0x8000, 0x8},
    {CKM_AES_ECB, 16, 32, 0x300, 0x8},
    {CKM_AES_CBC, 16, 32, 0x300, 0x8},
    {CKM_AES_CBC_PAD, 16, 32, 0x300, 0x8},
    {CKM_AES_MAC_GENERAL, 16, 32, 0x2800, 0x8},
    {CKM_AES_MAC, 16, 32, 0x2800, 0x8},
    {CKM_RC2_KEY_GEN, 8, 1024, 0x8000, 0x8},
    {CKM_RC2_ECB, 40, 128, 0x300, 0x8},
    {CKM_RC2_CBC, 40, 128, 0x300, 0x8},
    {CKM_RC2_CBC_PAD, 40, 128, 0x300, 0x8},
    {CKM_RC2_MAC_GENERAL, 40, 128, 0x2800, 0x8},
    {CKM_RC2_MAC, 40, 128, 0x2800, 0x8},
    {CKM_RC4, 40, 128, 0x300, 0},
    {CKM_RC4_KEY_GEN, 40, 128, 0x8000, 0x8},
    {CKM_MD2, 0, 0, 0x400, 0},
    {CKM_MD5, 0, 0, 0x400, 0},
    {CKM_SHA_1, 0, 0, 0x400, 0},
    {CKM_SHA256, 0, 0, 0x400, 0},
    {CKM_SHA384, 0, 0, 0x400, 0},
    {CKM_SHA512, 0, 0, 0x400, 0},
};

CSorvan22CardModule::CSorvan22CardModule()
{
    setAid(CString(DEFAULT_APPLET_AID));
    m_maxKeyContainers = 10;
    m_cacheStorage.setModificationCheckAllowed(1);
}

CSorvan22CardModule::~CSorvan22CardModule()
{
    // The profile goes under the same mutex that authenticatePin holds. The pointer is cleared
    // because the base class destructors still run after this body.
    cMutex lock(&m_mutex);
    delete m_persoDesc;
    m_persoDesc = nullptr;
}

const char* CSorvan22CardModule::getDLLModuleName()
{
    return "QelSorvan22Mod";
}

const char* CSorvan22CardModule::getCardName()
{
    return "Sorvan 2.2";
}

CObjectFactory* CSorvan22CardModule::getObjectFactory()
{
    return &m_objectFactory;
}

// Callers share the module's own builder. A class byte set in it stays until the next
// SetDefaultClassId, so each command sets its own first.
CISOCmdBuilder* CSorvan22CardModule::getApduBuilder()
{
    return &m_sv22Builder;
}

// The cast is unchecked: m_persoDesc must be null or hold a CSorvanPersonalisationDesc.
CSorvanPersonalisationDesc* CSorvan22CardModule::profile() const
{
    return static_cast<CSorvanPersonalisationDesc*>(m_persoDesc);
}

unsigned int CSorvan22CardModule::instanciatePersoDesc()
{
    unsigned int status = _selectDF(kVelkaDf);
    // Only "not found" earns a second try, since the application may not be the selected one yet.
    // The result of selecting it is ignored: the second _selectDF decides.
    if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
    {
        _selectApplication();
        status = _selectDF(kVelkaDf);
    }
    if (status == 0)
    {
        delete m_persoDesc;
        m_persoDesc = new CSorvanV4PersonalisationDesc(this);
    }
    // Judged by the pointer and not by status, so a profile from an earlier call survives a failed
    // probe and still gives 0.
    return m_persoDesc == nullptr ? SCARD_E_UNEXPECTED : 0;
}

unsigned int CSorvan22CardModule::_selectApplication()
{
    m_sv22Builder.SetDefaultClassId(0x00);
    // P1 0x04 selects by name, here the AID set in the constructor.
    CAPDUCommand command = m_sv22Builder.SelectFile(0x04, 0x00, getAid(), 0);
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int result = exchange(command, data, status);
    return result != 0 ? result : analyseSW(status);
}

unsigned int CSorvan22CardModule::queryKeySizes(unsigned int, QEL_CARD_KEY_SIZES* sizes)
{
    return answerKeySizes(sizes, 512, 1024, 2048, 64);
}

unsigned int CSorvan22CardModule::_getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count)
{
    // The lambda picks column 0, the mechanism type, out of each row.
    return answerMechanismList(
        cSupportedMechanisms, [](const unsigned int(&row)[5]) { return static_cast<unsigned long>(row[0]); },
        mechanisms, count);
}

unsigned int CSorvan22CardModule::_getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info)
{
    return answerMechanismInfo(cSupportedMechanisms, mechanism, info);
}
