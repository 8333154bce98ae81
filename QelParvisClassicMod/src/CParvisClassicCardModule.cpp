/*
 * Drives the Parvis Classic card: selects its applet, answers mechanism and key size queries from
 * fixed data, and keeps the token information with its PIN states. Card details come from the
 * description that instanciatePersoDesc creates. The first getTokenInfo reads everything and sets
 * m_tokenInfoRead; later calls refresh just the PIN flags in m_tokenInfo. isPinVerified triggers
 * that first read itself when needed, so the two call each other and depend on the flag to stop.
 */
#include "CParvisClassicCardModule.h"

#include <string.h>

#include "CParvisClassicPersonalisationDesc.h"
#include "CReaderTransaction.h"
#include "CardModule/ModuleHelpers.h"
#include "CardModule/UnreadableTokenLabel.h"
#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

const unsigned char kOwnClass = 0x60;
// The PIN flags that getTokenInfo clears before each refresh; CKF_USER_PIN_TO_BE_CHANGED is not
// among them.
const CK_FLAGS kUserStates = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
const CK_FLAGS kSoStates = CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED;

} // namespace

const char* const CParvisClassicCardModule::DEFAULT_APPLET_AID = "A0000000770103000610000000000002";

// The first column is the mechanism. Sizes use each mechanism's own unit: AES runs from 16 to 32,
// DES3 from 128 to 192. SUPPORTED_MECHANISM_COUNT must equal the number of rows, since missing
// rows would be filled with zeros and 0 is the value of CKM_RSA_PKCS_KEY_PAIR_GEN.
const unsigned int CParvisClassicCardModule::cSupportedMechanisms[SUPPORTED_MECHANISM_COUNT][5] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, 0x10001, 0x20},
    {CKM_RSA_PKCS, 1024, 2048, 0x7b01, 0x20},
    {CKM_RSA_X_509, 1024, 2048, 0xb01, 0x20},
    {CKM_MD2_RSA_PKCS, 1024, 2048, 0x2801, 0x20},
    {CKM_MD5_RSA_PKCS, 1024, 2048, 0x2801, 0x20},
    {CKM_SHA1_RSA_PKCS, 1024, 2048, 0x2801, 0x20},
    {CKM_RIPEMD128_RSA_PKCS, 1024, 2048, 0x2801, 0x20},
    {CKM_RIPEMD160_RSA_PKCS, 1024, 2048, 0x2801, 0x20},
    {CKM_SHA256_RSA_PKCS, 1024, 2048, 0x2801, 0x20},
    {CKM_SHA384_RSA_PKCS, 1024, 2048, 0x2801, 0x20},
    {CKM_SHA512_RSA_PKCS, 1024, 2048, 0x2801, 0x20},
    {CKM_SSL3_MD5_MAC, 0, 0, 0x2800, 0x20},
    {CKM_SSL3_SHA1_MAC, 0, 0, 0x2800, 0x20},
    {CKM_GENERIC_SECRET_KEY_GEN, 8, 1024, 0, 0x8},
    {CKM_DES_KEY_GEN, 64, 64, 0x8000, 0x40},
    {CKM_DES_ECB, 64, 64, 0x300, 0},
    {CKM_DES_CBC, 64, 64, 0x300, 0},
    {CKM_DES_CBC_PAD, 64, 64, 0x300, 0},
    {CKM_DES_MAC_GENERAL, 64, 64, 0x2800, 0},
    {CKM_DES_MAC, 64, 64, 0x2800, 0},
    {CKM_DES2_KEY_GEN, 128, 128, 0x8000, 0},
    {CKM_DES3_KEY_GEN, 128, 192, 0x8001, 0},
    {CKM_DES3_ECB, 128, 192, 0x300, 0},
    {CKM_DES3_CBC, 128, 192, 0x300, 0},
    {CKM_DES3_CBC_PAD, 128, 192, 0x300, 0},
    {CKM_DES3_MAC_GENERAL, 128, 192, 0x2801, 0},
    {CKM_DES3_MAC, 128, 192, 0x2801, 0},
    {CKM_AES_KEY_GEN, 16, 32, 0x8000, 0x8},
    {CKM_AES_ECB, 16, 32, 0x300, 0x8},
    {CKM_AES_CBC, 16, 32, 0x300, 0x8},
    {CKM_AES_CBC_PAD, 16, 32, 0x300, 0x8},
    {CKM_AES_MAC_GENERAL, 16, 32, 0x2800, 0x8},
    {CKM_AES_MAC, 16, 32, 0x2800, 0x8},
    {CKM_RC2_KEY_GEN, 40, 128, 0x8000, 0x8},
    {CKM_RC2_ECB, 40, 128, 0x300, 0x8},
    {CKM_RC2_CBC, 40, 128, 0x300, 0x8},
    {CKM_RC2_CBC_PAD, 40, 128, 0x300, 0x8},
    {CKM_RC2_MAC_GENERAL, 40, 128, 0x2800, 0x8},
    {CKM_RC2_MAC, 40, 128, 0x2800, 0x8},
    {CKM_RC4, 40, 128, 0x300, 0},
    {CKM_RC4_KEY_GEN, 8, 1024, 0x8000, 0x8},
    {CKM_MD2, 0, 0, 0x400, 0},
    {CKM_MD5, 0, 0, 0x400, 0},
    {CKM_SHA_1, 0, 0, 0x400, 0},
    {CKM_SHA256, 0, 0, 0x400, 0},
    {CKM_SHA384, 0, 0, 0x400, 0},
    {CKM_SHA512, 0, 0, 0x400, 0},
};

CParvisClassicCardModule::CParvisClassicCardModule()
{
    // Needed before _selectApplication, which selects whatever getAid returns.
    setAid(CString(DEFAULT_APPLET_AID));
    m_maxKeyContainers = 10;
    m_cacheStorage.setModificationCheckAllowed(1);
}

CParvisClassicCardModule::~CParvisClassicCardModule()
{
    // Held until the end of the body, so the description is not deleted while another thread works
    // under the same mutex.
    cMutex lock(&m_mutex);
    delete m_persoDesc;
    m_persoDesc = nullptr;
    clearSMKeys();
}

const char* CParvisClassicCardModule::getDLLModuleName()
{
    return "QelParvisClassicMod";
}

const char* CParvisClassicCardModule::getCardName()
{
    return "Parvis Classic";
}

CObjectFactory* CParvisClassicCardModule::getObjectFactory()
{
    // The factory is a member: it stays owned by the module and must not outlive it. The same
    // holds for the builder below.
    return &m_objectFactory;
}

CISOCmdBuilder* CParvisClassicCardModule::getApduBuilder()
{
    return &m_parvisBuilder;
}

CParvisClassicPersonalisationDesc* CParvisClassicCardModule::profile() const
{
    // An unchecked cast, valid because instanciatePersoDesc stores this type; null stays null.
    return static_cast<CParvisClassicPersonalisationDesc*>(m_persoDesc);
}

unsigned int CParvisClassicCardModule::instanciatePersoDesc()
{
    // Replaces an earlier description, so pointers taken from profile() before this call must not
    // be used afterwards.
    delete m_persoDesc;
    m_persoDesc = new CParvisClassicPersonalisationDesc(this);
    return 0;
}

unsigned int CParvisClassicCardModule::exchange(CAPDUCommand& command, CAPDUResponse& data,
                                                CAPDUResponse& status)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    // Returns the transport result alone; the card's status word is left in status for the caller
    // to judge.
    return m_reader->transmitAPDU(command, data, status, kOwnClass, false, true);
}

unsigned int CParvisClassicCardModule::_selectApplication()
{
    // The builder is shared through getApduBuilder and may still hold another class, so it is set
    // before the command is built.
    m_parvisBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_parvisBuilder.SelectFile(0x04, 0x00, getAid(), 0);
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int result = exchange(command, data, status);
    // The status word means something only when the exchange itself worked, so a transport error
    // goes first.
    return result != 0 ? result : analyseSW(status);
}

unsigned int CParvisClassicCardModule::_getVersion(unsigned char& major, unsigned char& minor)
{
    // Reports version 0.0 as a success without asking the card.
    major = 0;
    minor = 0;
    return 0;
}

unsigned int CParvisClassicCardModule::queryKeySizes(unsigned int, QEL_CARD_KEY_SIZES* sizes)
{
    // The same sizes are given whatever key type is asked for.
    return answerKeySizes(sizes, 1024, 1024, 2048, 64);
}

unsigned int CParvisClassicCardModule::_getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count)
{
    return answerMechanismList(
        cSupportedMechanisms, [](const unsigned int(&row)[5]) { return static_cast<unsigned long>(row[0]); },
        mechanisms, count);
}

unsigned int CParvisClassicCardModule::_getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info)
{
    return answerMechanismInfo(cSupportedMechanisms, mechanism, info);
}

void CParvisClassicCardModule::applyPinState(const wchar_t* name, CK_FLAGS countLow, CK_FLAGS finalTry,
                                             CK_FLAGS locked)
{
    unsigned int tries = 0;
    const unsigned int answer = isPinVerified(name, &tries);
    // Flags are added, not replaced, so old PIN states must be cleared beforehand, as getTokenInfo
    // does.
    m_tokenInfo.flags |= pinStateFlag(answer, tries, countLow, finalTry, locked);
}

unsigned int CParvisClassicCardModule::readTokenInfoFirst(CK_TOKEN_INFO* info, VirtualSlotMode mode)
{
    // Names the base class explicitly: a virtual call would reach this class's getTokenInfo and,
    // with m_tokenInfoRead still 0, come back here.
    unsigned int status = ICardModule::getTokenInfo(info, mode);
    if (status != 0)
    {
        *info = m_tokenInfo;
        return status;
    }
    // Spans the read and the PIN queries, so other applications cannot change the card between
    // them.
    CReaderTransaction transaction(m_reader);
    status = transaction.begin();
    if (status != 0)
    {
        *info = m_tokenInfo;
        return status;
    }
    // A missing description is handled like a failed card read.
    const unsigned int read =
        m_persoDesc != nullptr ? m_persoDesc->readTokenInfo(&m_tokenInfo) : SCARD_E_UNEXPECTED;
    if (read != 0)
    {
        // Shown as a plain token; the next call reads the card again.
        memset(m_tokenInfo.label, ' ', sizeof(m_tokenInfo.label));
        // The label is a fixed field padded with spaces, so the text's closing zero is left out.
        memcpy(m_tokenInfo.label, UNREADABLE_TOKEN_LABEL, sizeof(UNREADABLE_TOKEN_LABEL) - 1);
        m_tokenInfo.flags = CKF_RNG | CKF_LOGIN_REQUIRED;
    }
    else
    {
        // Set first, so that the PIN queries below do not read again.
        m_tokenInfoRead = 1;
        // Features are added when the flag is set; a clear flag does not take one away.
        if (m_tokenInfo.flags & TOKEN_FLAG_SECURE_MESSAGING)
            m_features |= FEATURE_SECURE_MESSAGING;
        if (m_tokenInfo.flags & TOKEN_FLAG_SECURE_STATE)
            m_features |= FEATURE_ADMIN_EXTERNAL_AUTH;
        if (m_tokenInfo.flags & TOKEN_FLAG_SSCD)
            m_features |= FEATURE_SSCD;
        // This flag depends on the reader, so it overrides whatever the token information held.
        if (m_reader->useProtectedAuthenticationPath())
            m_tokenInfo.flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
        else
            m_tokenInfo.flags &= ~static_cast<CK_FLAGS>(CKF_PROTECTED_AUTHENTICATION_PATH);
        // Comes before the PIN queries, so that the keys are already there for them.
        if (isSMActivated())
            loadSMKeys();
        applyPinState(L"user", CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED);
        unsigned short first = 0;
        unsigned short second = 0;
        unsigned short third = 0;
        // Equality counts: 5 against 5 sets the flag, 4 against 5 does not. The second counter is
        // not used. Later refreshes leave the flag alone, as it is outside the masks they clear.
        if (_checkCounters(first, second, third) && first >= third)
            m_tokenInfo.flags |= CKF_USER_PIN_TO_BE_CHANGED;
        applyPinState(L"admin", CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED);
    }
    transaction.end();
    *info = m_tokenInfo;
    // Also 0 when the description could not be read; the caller then sees the placeholder label.
    return 0;
}

unsigned int CParvisClassicCardModule::getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode)
{
    if (info == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    if (!m_tokenInfoRead)
        return readTokenInfoFirst(info, mode);
    CReaderTransaction transaction(m_reader);
    bool reset = false;
    // Once the information has been read, a transaction that cannot start is no error: the caller
    // gets the last known state.
    if (transaction.begin(reset) != 0)
    {
        *info = m_tokenInfo;
        return 0;
    }
    // A card reset drops verified PINs, so authentication is restored before the PIN states are
    // queried.
    if (reset)
        _reAuthenticate(true, 0);
    // Without this a PIN that was once low on tries would stay marked so after a correct entry.
    m_tokenInfo.flags &= ~(kUserStates | kSoStates);
    applyPinState(L"user", CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED);
    applyPinState(L"admin", CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED);
    transaction.end();
    *info = m_tokenInfo;
    return 0;
}

unsigned int CParvisClassicCardModule::isPinVerified(const wchar_t* name, unsigned int* tries)
{
    if (!m_tokenInfoRead && m_reader != nullptr)
    {
        // Switches secure messaging on and loads its keys when the card has it.
        CK_TOKEN_INFO info;
        // The result is ignored and info thrown away; what counts is the effect on the module.
        // After a failed read the flag stays 0, so the next query tries again.
        getTokenInfo(&info, 0);
    }
    // Checked after the read above, so a query without a description still ends in an error code.
    if (m_persoDesc == nullptr)
        return SCARD_E_UNEXPECTED;
    return m_persoDesc->isPinVerified(name, tries);
}
