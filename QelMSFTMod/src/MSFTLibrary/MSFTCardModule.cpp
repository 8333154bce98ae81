/*
 * Sets up the card module, carries its commands to the reader and reports the token's properties.
 * The reader has to be set before instanciatePersoDesc, which creates the profile, starts
 * biometrics with the reader's name and reads the PIN data from the card. Commands come from
 * m_builder and pass through exchange, which returns either the transport error or the analyseSW
 * status. getTokenInfo collects its answer once and afterwards serves the copy in m_tokenInfo. The
 * directory and file functions at the end are stubs with fixed answers.
 */
#include "MSFTLibrary/MSFTCardModule.h"

#include "CReaderTransaction.h"
#include "IReader.h"
#include "Toolbox/PcscStatus.h"

#include "BioApi/BioAPI.h"
#include "CardModule/COpacityReaderAdapter.h"
#include "CardModule/ModuleHelpers.h"
#include "MSFTLibrary/MSFTPersonalisationDesc.h"
#include "PersoDef/CPinPolicy.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/Win32Status.h"

#include <cstring>
#include <mutex>

const char* const MSFTCardModule::DEFAULT_APPLET_AID = "A000000308000010000100";
const char* const MSFTCardModule::MODULE_NAME = "QelMSFTMod";

namespace
{

// The ATR of the customer profile whose tokens get their own label; its
// last byte is not compared.
const unsigned char kMerroAtr[18] = {0x3B, 0xF9, 0x18, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45,
                                     0x4A, 0x43, 0x4F, 0x50, 0x34, 0x31, 0x56, 0x32, 0x32};

void fillLabel(CK_UTF8CHAR* field, size_t size, const char* text, size_t textLength)
{
    // PKCS#11 text fields are padded with blanks and have no terminating zero, so the field is
    // blanked first and a longer text is cut to its size.
    std::memset(field, ' ', size);
    std::memcpy(field, text, textLength < size ? textLength : size);
}

} // namespace

// m_verified starts as never, the state that logout restores, so no PIN counts as verified on a
// new module.
MSFTCardModule::MSFTCardModule()
    : m_msftPersoDesc(nullptr),
      m_protectedPathWithBiometry(VelkaSettings.getBool(VelkaKeys::Pkcs11ProtectedPathWithBiometryEnabled) !=
                                  0),
      m_bioSupported(false), m_bioStatus(-1), m_discoveryRead(false), m_pinUsage(0),
      m_verified(AccessCondition::never), m_keyCondition(0), m_gaAlgorithm(0), m_gaKeyReference(0),
      m_userPinPolicy(0), m_soPinPolicy(0), m_msftPinPolicy(nullptr)
{
    m_maxKeyContainers = 20;
    std::memset(&m_tokenInfo, 0, sizeof(m_tokenInfo));
    setAid(DEFAULT_APPLET_AID);
    // The card keeps a cache identifier: the engine's modification check applies.
    m_cacheStorage.setModificationCheckAllowed(1);
}

MSFTCardModule::~MSFTCardModule()
{
    {
        std::lock_guard<cMutex> guard(m_mutex);
        // The inherited pointer refers to the same object. It is cleared before the delete so that
        // the base destructor does not meet a dangling pointer.
        if (m_persoDesc == m_msftPersoDesc)
            m_persoDesc = nullptr;
        delete m_msftPersoDesc;
        m_msftPersoDesc = nullptr;
        delete m_msftPinPolicy;
        m_msftPinPolicy = nullptr;
    }
    // Counterpart of initializeBio in instanciatePersoDesc, called after the lock has been
    // released.
    BioAPI::unInitialize();
}

const char* MSFTCardModule::getDLLModuleName()
{
    return MODULE_NAME;
}

const char* MSFTCardModule::getCardName()
{
    return "MSFT";
}

void MSFTCardModule::setReader(IReader* reader)
{
    COpacityReaderAdapter::Options options;
    options.clearOnly = true;
    options.exactReplyBuffer = true;
    COpacityReaderAdapter::rebind(m_reader, reader, options);
}

unsigned int MSFTCardModule::instanciatePersoDesc()
{
    // The profile is created once and shared with the inherited pointer; later calls keep it but
    // read the card data again.
    if (m_msftPersoDesc == nullptr)
    {
        m_msftPersoDesc = new MSFTPersonalisationDesc(this);
        m_persoDesc = m_msftPersoDesc;
    }
    BioAPI::initializeBio(CString(m_reader != nullptr ? m_reader->getName() : ""));
    m_bioSupported = isBioSupported() != 0;
    // Only this status is returned. The results of the two reads after it are dropped, so their
    // failure does not fail the set-up.
    const unsigned int status = readDiscoverObject();
    readCHVManagement();
    readPINPolicy();
    return status;
}

unsigned int MSFTCardModule::getKeyContainersAvailable()
{
    return 0;
}

CObjectFactory* MSFTCardModule::getObjectFactory()
{
    return &m_objectFactory;
}

CISOCmdBuilder* MSFTCardModule::getApduBuilder()
{
    return &m_builder;
}

unsigned int MSFTCardModule::exchange(CAPDUCommand command, CAPDUResponse& response, CAPDUResponse& status)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    // A transport error is returned as it is; the card's status word is analysed only when the
    // exchange itself worked.
    const unsigned int rc = m_reader->transmitAPDU(command, response, status, 0, false, true);
    if (rc != 0)
        return rc;
    return analyseSW(status);
}

unsigned int MSFTCardModule::exchange(CAPDUCommand command, CBuffer* data)
{
    CAPDUResponse response;
    CAPDUResponse status;
    const unsigned int rc = exchange(command, response, status);
    if (data != nullptr)
    {
        // On failure the buffer is emptied, so a caller cannot take bytes from an earlier command
        // for this answer.
        if (rc == 0)
            *data = CBuffer(response.GetLPBYTE(), response.GetLength());
        else
            data->SetLength(0);
    }
    return rc;
}

unsigned int MSFTCardModule::_selectApplication()
{
    m_builder.SetDefaultClassId(0x00);
    return exchange(m_builder.SelectCommand(0x04, 0x00, getAid(), 0), nullptr);
}

unsigned int MSFTCardModule::_getVersion(unsigned char& major, unsigned char& minor)
{
    major = 0;
    minor = 0;
    m_builder.SetDefaultClassId(0x00);
    CBuffer data;
    // The data field is a tag list, 5C 02 3F F0, which asks for object 3FF0. A failed or short
    // answer leaves the version at 0.0, and the function still returns 0.
    if (exchange(m_builder.GetDataCommand(0x3F, 0xFF, CString("5C023FF0"), 0), &data) == 0 &&
        data.GetLength() >= 4)
    {
        const unsigned char* bytes = data.GetLPBYTE();
        major = bytes[2];
        // The minor version is packed decimal: 0x12 gives 1 * 10 + 2 = 12.
        minor = static_cast<unsigned char>((bytes[3] >> 4) * 10 + (bytes[3] & 0x0F));
    }
    return 0;
}

bool MSFTCardModule::isMerro()
{
    if (m_reader == nullptr)
        return false;
    T_ATR atr;
    std::memset(&atr, 0, sizeof(atr));
    // The length is 18 compared bytes plus the one left out, so a longer ATR with the same
    // beginning does not match.
    if (m_reader->getATR(atr) != 0 || atr.dwAtrLen != 19)
        return false;
    return std::memcmp(atr.bAtr, kMerroAtr, sizeof(kMerroAtr)) == 0;
}

short MSFTCardModule::isContactLess()
{
    if (m_reader == nullptr)
        return 0;
    // The reader's name is tried first, and the reader is asked only if the name does not settle
    // it.
    if (isContactlessReaderName(m_reader->getName()))
        return 1;
    return m_reader->isContactLess() != 0 ? 1 : 0;
}

unsigned int MSFTCardModule::getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode)
{
    if (info == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // Once the flag is set the stored copy is returned without card traffic, PIN flags included.
    if (m_tokenInfoRead)
    {
        *info = m_tokenInfo;
        return 0;
    }
    ICardModule::getTokenInfo(info, mode);
    // Without a reader the caller keeps what the base class supplied. m_tokenInfoRead stays unset,
    // so a later call can still collect the card's data.
    if (m_reader == nullptr)
        return 0;
    // One transaction spans the biometric and PIN queries below.
    CReaderTransaction transaction(m_reader);
    transaction.begin();
    getBiometricStatus();
    CK_FLAGS flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    // The protected path is reported either when the reader offers it, or when biometrics are
    // activated on the card, enabled in the settings and supported.
    if (m_reader->useProtectedAuthenticationPath() != 0 ||
        (isBioActivated() && m_protectedPathWithBiometry && m_bioSupported))
        flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    static const char kMerroLabel[] = "Merro Smart Card";
    static const char kLabel[] = "Parvis MSFT Smart Card";
    if (isMerro())
        fillLabel(m_tokenInfo.label, sizeof(m_tokenInfo.label), kMerroLabel, sizeof(kMerroLabel) - 1);
    else
        fillLabel(m_tokenInfo.label, sizeof(m_tokenInfo.label), kLabel, sizeof(kLabel) - 1);
    std::memcpy(m_tokenInfo.manufacturerID, "VORMAX", 6);
    m_tokenInfo.ulMaxPinLen = getPinMaxLength();
    m_tokenInfo.ulMinPinLen = getPinMinLength();
    unsigned int tries = 0;
    unsigned int status = isPinVerified(L"user", &tries);
    // The order of the tests gives at most one flag: a wrong-PIN status with 1 try left sets only
    // the final-try flag, 2 or 0 sets count-low, and 3 sets none.
    if (status == SCARD_W_CHV_BLOCKED)
        flags |= CKF_USER_PIN_LOCKED;
    else if (status == SCARD_W_WRONG_CHV && tries == 1)
        flags |= CKF_USER_PIN_FINAL_TRY;
    else if (status == SCARD_W_WRONG_CHV && tries <= 2)
        flags |= CKF_USER_PIN_COUNT_LOW;
    // Reset so that the user PIN's count cannot be taken for the administrator's if the next call
    // does not write one.
    tries = 0;
    status = isPinVerified(L"admin", &tries);
    if (status == SCARD_W_CHV_BLOCKED)
        flags |= CKF_SO_PIN_LOCKED;
    else if (status == SCARD_W_WRONG_CHV && tries == 1)
        flags |= CKF_SO_PIN_FINAL_TRY;
    else if (status == SCARD_W_WRONG_CHV && tries <= 2)
        flags |= CKF_SO_PIN_COUNT_LOW;
    m_tokenInfo.flags = flags;
    transaction.end();
    *info = m_tokenInfo;
    // Set last, after m_tokenInfo is complete.
    m_tokenInfoRead = 1;
    return 0;
}

unsigned int MSFTCardModule::writeTokenInfo(CK_TOKEN_INFO*, PinHolder*, unsigned int)
{
    // Reports success without writing anything to the card.
    return 0;
}

unsigned int MSFTCardModule::logout()
{
    // Only the module's own record is cleared; no command goes to the card.
    m_verified = AccessCondition::never;
    return 0;
}

unsigned int MSFTCardModule::queryKeySizes(unsigned int, QEL_CARD_KEY_SIZES* sizes)
{
    return answerKeySizes(sizes, 1024, 1024, 2048, 64);
}

unsigned int MSFTCardModule::getPinMaxLength()
{
    // Equals the 8-byte block over which encodePin lays the PIN.
    return 8;
}

unsigned int MSFTCardModule::getPinMinLength()
{
    return 4;
}

unsigned int MSFTCardModule::_selectDF(CString)
{
    // Answers success without a command, so code that selects a directory first can carry on.
    return 0;
}

unsigned int MSFTCardModule::_selectFile(unsigned int, unsigned int&)
{
    // The size argument is left unwritten.
    return SCARD_E_FILE_NOT_FOUND;
}

bool MSFTCardModule::cleanWinscardCache()
{
    return false;
}

CString MSFTCardModule::buildCreateDFParameter(CString, unsigned int, QEL_CARD_DIRECTORY_ACCESS_CONDITION)
{
    return CString("");
}

CString MSFTCardModule::buildCreateDFParameter(unsigned int, unsigned int, CString)
{
    return CString("");
}

CString MSFTCardModule::buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                               QEL_CARD_FILE_ACCESS_CONDITION access)
{
    // Converts the generic condition and hands over to the text overload. Both are virtual, so a
    // derived class can replace either step; here they yield empty strings.
    return buildCreateEFParameter(type, fid, size, _convertGenericFileAcToSpecificAc(access));
}

CString MSFTCardModule::buildCreateEFParameter(FILETYPE, unsigned int, unsigned int, CString)
{
    return CString("");
}

CString MSFTCardModule::_convertGenericFileAcToSpecificAc(QEL_CARD_FILE_ACCESS_CONDITION)
{
    return CString("");
}

CString MSFTCardModule::_convertGenericDirAcToSpecificAc(QEL_CARD_DIRECTORY_ACCESS_CONDITION)
{
    return CString("");
}

CString MSFTCardModule::_convertGenericAcToSpecificAc(unsigned int)
{
    return CString("");
}
