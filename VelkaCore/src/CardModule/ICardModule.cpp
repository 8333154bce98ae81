/*
 * Keeps the state of one card in a reader: its identity, login flags, profile, caches and random
 * source. initialize reads the CPLC, derives model and serial number from it, and has the card's
 * profile build the logical view. Container and key lookups then go through that profile and give
 * null or 0 while there is none. Card set-up and token calls run inside a reader transaction they
 * open, while helpers such as _getCPLC open none themselves. refreshInfo repeats the set-up when
 * the CPLC has changed.
 */
#include "ICardModule.h"

#include <string.h>
#include <time.h>

#include "CReaderTransaction.h"
#include "CardModule/CCardInformation.h"
#include "CardModule/CGlobalCache.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

const char* const kDefaultCardManagerAid = "A0000000030000";
const char* const kManufacturer = "VORMAX";
const unsigned char kCplcP1 = 0x9F;
const unsigned char kCplcP2 = 0x7F;
const unsigned short kCplcLe = 0x2D;
// The answer's capacity: a short answer and its status word, with room to spare.
const int kCplcCapacity = 260;
const unsigned char kGetDataClass = 0x80;
const unsigned char kGetResponseOwnClass = 0x60;
// IC serial number: CPLC bytes 15 to 18 as the stored answer counts them.
const int kCplcSerialOffset = 15;
const int kCplcSerialLength = 4;
// Fallback PIN limits: getTokenInfo puts them in the token information when the fields there are
// still 0.
const unsigned int kBasePinMaxLength = 64;
const unsigned int kBasePinMinLength = 4;
// All bits set is the PKCS#11 value for unavailable information, so memory sizes reported with it
// mean "not known" and not a huge amount.
const unsigned long kUnavailable = ~0UL;

// PKCS#11 text fields are padded with spaces and carry no terminating zero. A six-letter text in a
// 32-byte field is followed by 26 spaces, a longer text is cut at the field's size, and null
// leaves the field blank.
void fillSpaces(CK_UTF8CHAR* field, size_t size, const char* text)
{
    memset(field, ' ', size);
    if (text == nullptr)
        return;
    size_t length = strlen(text);
    memcpy(field, text, length < size ? length : size);
}

} // namespace

// The cache storage gets its card data through hooks that capture this, so it must not outlive the
// module. They read the members when called, not now, and so follow a later change of serial
// number or profile.
ICardModule::ICardModule()
    : m_refCount(0), m_dllHandle(nullptr), m_reader(nullptr), m_persoDesc(nullptr), m_cmdBuilder(0x00),
      m_authenticated(0), m_bioAuthenticated(0), m_adminAuthenticated(0), m_qualifiedSignatureAvailable(0),
      m_freeMemory(kUnavailable), m_maxKeyContainers(0), m_tokenInfoRead(0), m_initialized(0),
      m_logicalStructureBuilt(0), m_cplc(0), m_randomMixed(0), m_readerMethods(nullptr), m_features(0),
      m_initMode(0),
      m_cacheStorage(CCardCacheStorage::Hooks{
          [this](unsigned char* cardId)
          { memcpy(cardId, m_tokenInfo.serialNumber, sizeof(m_tokenInfo.serialNumber)); },
          [this](unsigned char* cacheId) -> unsigned int
          {
              // The profile exists only after instanciatePersoDesc or setPersoDesc; until then a
              // cache identifier can be neither read nor updated.
              if (m_persoDesc == nullptr)
                  return SCARD_E_UNEXPECTED;
              return m_persoDesc->readCacheID(&cacheId);
          },
          [this](unsigned char* cacheId) -> unsigned int
          {
              if (m_persoDesc == nullptr)
                  return SCARD_E_UNEXPECTED;
              return m_persoDesc->updateCacheID(cacheId);
          },
          [this](unsigned char* buffer, unsigned int length) { return _generateRandom(buffer, length); }}),
      m_smMacKey(0), m_smEncKey(0), m_moduleKey1(0), m_moduleKey2(0), m_moduleKey3(0), m_kek(0),
      m_smDisabled(0), m_atr(0)
{
    memset(&m_tokenInfo, 0, sizeof(m_tokenInfo));
    memset(m_appletAid, 0, sizeof(m_appletAid));
    m_cardManagerAid = VelkaSettings.getValue(VelkaKeys::CardManagerAid);
    // An absent or empty setting falls back to the built-in AID, so _selectCardManager has one to
    // select.
    if (m_cardManagerAid.GetLength() == 0)
        m_cardManagerAid = kDefaultCardManagerAid;
    m_smDisabled = VelkaSettings.getBool(VelkaKeys::SecureMessagingDisable);
}

ICardModule::~ICardModule()
{
    // The profile is owned and therefore deleted, while the reader is shared and only loses this
    // module's reference.
    m_cacheStorage.setCache(nullptr);
    delete m_persoDesc;
    m_persoDesc = nullptr;
    if (m_reader != nullptr)
        m_reader->Release();
    m_reader = nullptr;
}

unsigned int ICardModule::AddRef()
{
    return ++m_refCount;
}

unsigned int ICardModule::Release()
{
    // Only counts: reaching 0 does not delete the module, so whoever created it must watch the
    // returned value and destroy it.
    return --m_refCount;
}

void ICardModule::setDllHandle(void* handle)
{
    m_dllHandle = handle;
}

void* ICardModule::getDllHandle()
{
    return m_dllHandle;
}

void ICardModule::setAid(CString aid)
{
    m_aid = aid;
}

CString ICardModule::getAid()
{
    return m_aid;
}

char* ICardModule::getAppletAid()
{
    // Returns the module's own buffer, which the next call overwrites. Clearing it and copying at
    // most size - 1 characters keeps it zero-terminated; a longer AID is cut.
    memset(m_appletAid, 0, sizeof(m_appletAid));
    strncpy(m_appletAid, static_cast<const char*>(m_aid), sizeof(m_appletAid) - 1);
    return m_appletAid;
}

CString ICardModule::getCardManagerAid()
{
    return m_cardManagerAid;
}

void ICardModule::setReader(IReader* reader)
{
    // Without this test, setting the same reader again would release it first and could drop its
    // last reference before AddRef.
    if (reader == m_reader)
        return;
    if (m_reader != nullptr)
        m_reader->Release();
    m_reader = reader;
    if (m_reader != nullptr)
        m_reader->AddRef();
}

void ICardModule::setPersoDesc(IPersonalisationDesc* profile)
{
    // The module takes ownership: the destructor and refreshInfo delete the profile held here.
    m_persoDesc = profile;
}

void ICardModule::setSpecificReaderMethod(_SPECIFICREADERMETHOD* methods)
{
    m_readerMethods = methods;
}

void ICardModule::setCPLC(unsigned char* cplc, unsigned int length)
{
    // Null or length 0 empties the CPLC, which makes initialize read it from the card. Supplied
    // bytes must have the form _getCPLC stores, because the serial number is taken at a fixed
    // offset from the start.
    if (cplc == nullptr || length == 0)
        m_cplc.Empty();
    else
        m_cplc.SetBuffer(cplc, static_cast<int>(length));
}

short ICardModule::isInitialized()
{
    return m_initialized;
}

short ICardModule::isCacheActived()
{
    return m_cacheStorage.isCacheActived();
}

short ICardModule::isAuthenticate()
{
    return m_authenticated;
}

short ICardModule::isBioAuthenticate()
{
    return m_bioAuthenticated;
}

short ICardModule::isAuthenticateAdmin()
{
    return m_adminAuthenticated;
}

short ICardModule::isQualifiedSignatureAvailable()
{
    return m_qualifiedSignatureAvailable;
}

// Goes from cheap to costly: without a recorded login it fails at once, a biometric login is
// accepted by its flag alone, and otherwise isPinVerified checks whether the user PIN still holds.
// Only when it does not is _reAuthenticate tried, and its status becomes the result.
unsigned int ICardModule::checkAndRetoreAuthentication(bool silent)
{
    if (!m_authenticated)
        return SCARD_W_SECURITY_VIOLATION;
    if (m_bioAuthenticated)
        return 0;
    unsigned int tries = 0;
    if (isPinVerified(L"user", &tries) == 0)
        return 0;
    return _reAuthenticate(silent, 0);
}

void ICardModule::setAuthenticated(short authenticated)
{
    m_authenticated = authenticated;
    // Ending the user login also ends the biometric one, which checkAndRetoreAuthentication would
    // otherwise still consider; setting the login leaves the biometric flag alone.
    if (!authenticated)
        m_bioAuthenticated = 0;
}

void ICardModule::setBioAuthenticated(short authenticated)
{
    m_bioAuthenticated = authenticated;
}

void ICardModule::setAuthenticatedAdmin(short authenticated)
{
    m_adminAuthenticated = authenticated;
}

void ICardModule::setQualifiedSignatureAvailable(short available)
{
    m_qualifiedSignatureAvailable = available;
}

void ICardModule::fillIdentityFromCPLC()
{
    // Defaults come first, so a missing or short CPLC still leaves valid fields: a blank model and
    // a serial number of sixteen '0' characters.
    memset(m_tokenInfo.model, ' ', sizeof(m_tokenInfo.model));
    memset(m_tokenInfo.serialNumber, '0', sizeof(m_tokenInfo.serialNumber));
    if (m_cplc.GetLength() == 0)
        return;
    CCardInformation information;
    CString model = information.getCardType(m_cplc);
    fillSpaces(m_tokenInfo.model, sizeof(m_tokenInfo.model), model);
    // Bytes 15 to 18 are needed, so at least 19 must be present; a shorter CPLC gives the model
    // only.
    if (m_cplc.GetLength() < kCplcSerialOffset + kCplcSerialLength)
        return;
    const CBuffer& cplc = m_cplc;
    char serial[2 * kCplcSerialLength + 1];
    snprintf(serial, sizeof(serial), "%02X%02X%02X%02X", cplc[kCplcSerialOffset], cplc[kCplcSerialOffset + 1],
             cplc[kCplcSerialOffset + 2], cplc[kCplcSerialOffset + 3]);
    // Eight hex digits replace the first half of the field and the rest stays '0': bytes 12 34 AB
    // CD give 1234ABCD00000000. The terminator in serial is not copied.
    memcpy(m_tokenInfo.serialNumber, serial, 2 * kCplcSerialLength);
}

// Order matters here: the CPLC gives the identity, the profile is made next, and only then can it
// initialise itself on the card. m_initialized is set at the very end, so an early return never
// marks the module as ready.
unsigned int ICardModule::initialize(OBJINITIALIZE mode)
{
    // The settings switched the shared card cache on and nobody handed one
    // in: the module opens it.
    if (m_cacheStorage.getCache() == nullptr && m_cacheStorage.isCacheActived())
        m_cacheStorage.setCache(new CGlobalCache());
    m_cacheStorage.initializeCache();
    // Without a reader the call succeeds with just the cache prepared; no profile is made and
    // m_initialized keeps its value.
    if (m_reader == nullptr)
        return 0;
    CReaderTransaction transaction(m_reader);
    unsigned int status = transaction.begin();
    if (status != 0)
        return status;
    // The CPLC is asked of the current application first and of the card manager only if that
    // fails. If the card manager cannot be selected either, the condition is false and set-up goes
    // on without a CPLC, with the default identity.
    if (m_cplc.GetLength() == 0 && _getCPLC() != 0 && _selectCardManager() == 0)
    {
        // The card manager answered, so its CPLC must come too.
        status = _getCPLC();
        if (status != 0)
            return status;
    }
    // Must precede the profile's initialisation: the serial number filled in here is the card
    // identifier that the cache hook hands out.
    fillIdentityFromCPLC();
    instanciatePersoDesc();
    loadSMKeys();
    if (m_persoDesc == nullptr)
        return SCARD_E_UNKNOWN_CARD;
    status = m_persoDesc->initialize(this, mode);
    if (status != 0)
        return status;
    m_initMode = mode;
    m_logicalStructureBuilt = 1;
    m_persoDesc->goFromMFToDefaultDF();
    transaction.end();
    m_initialized = 1;
    return 0;
}

unsigned int ICardModule::getMaxKeyContainers()
{
    return m_maxKeyContainers;
}

unsigned int ICardModule::getKeyContainersAvailable()
{
    CLogicalCardView* view = getLogicalCardView();
    const unsigned int used = view != nullptr ? static_cast<unsigned int>(view->countContainer()) : 0;
    // Both numbers are unsigned, so the comparison prevents a wrap-around: with a maximum of 10
    // and 12 in use the result is 0. Without a view nothing counts as used and the full maximum is
    // returned.
    return used < m_maxKeyContainers ? m_maxKeyContainers - used : 0;
}

unsigned int ICardModule::verifyCardContext()
{
    return 0;
}

IReader* ICardModule::getReader()
{
    return m_reader;
}

CPinCache* ICardModule::getPinCache()
{
    return &m_pinCache;
}

IPersonalisationDesc* ICardModule::getPersoDesc()
{
    return m_persoDesc;
}

_SPECIFICREADERMETHOD* ICardModule::getSpecificReaderMethod()
{
    return m_readerMethods;
}

CLogicalCardView* ICardModule::getLogicalCardView()
{
    return m_persoDesc != nullptr ? m_persoDesc->getLogicalCardView() : nullptr;
}

CLogicalCardView* ICardModule::getDefaultFileStructure()
{
    return m_persoDesc != nullptr ? m_persoDesc->getDefaultLogicalFileStructure() : nullptr;
}

CPrivateKey* ICardModule::getPrivateKey(unsigned char index, unsigned int keySpec)
{
    CLogicalCardView* view = getLogicalCardView();
    CKeyContainer* container =
        view != nullptr ? view->getContainer(static_cast<unsigned int>(index)) : nullptr;
    return container != nullptr ? container->getPrivateKey(keySpec) : nullptr;
}

CISOCmdBuilder* ICardModule::getApduBuilder()
{
    return &m_cmdBuilder;
}

void ICardModule::setTokenInfo(CK_TOKEN_INFO info)
{
    m_tokenInfo = info;
}

// Begins the transaction and, when the card was reset meanwhile, repeats the login silently, since
// a reset loses the card's verified state. The return value tells only whether the transaction
// began; the outcome of the repeated login is not passed on.
unsigned int ICardModule::beginResetAwareTransaction(CReaderTransaction& transaction, VirtualSlotMode mode)
{
    bool reset = false;
    unsigned int status = transaction.begin(reset);
    if (status != 0)
        return status;
    if (reset)
        _reAuthenticate(true, mode);
    return 0;
}

unsigned int ICardModule::getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode)
{
    if (m_tokenInfoRead)
        return 0;
    if (info == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    m_tokenInfo.hardwareVersion.major = 0;
    m_tokenInfo.hardwareVersion.minor = 0;
    // For the two maximum counts, PKCS#11 reads 0 as "no limit".
    m_tokenInfo.ulMaxSessionCount = 0;
    m_tokenInfo.ulSessionCount = 0;
    m_tokenInfo.ulMaxRwSessionCount = 0;
    m_tokenInfo.ulRwSessionCount = 0;
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char stamp[80];
    // Fourteen digits of UTC date and time plus two zeros give the 16 characters of the PKCS#11
    // utcTime field. gmtime_r counts years from 1900 and months from 0, hence the corrections; the
    // terminator is not copied.
    snprintf(stamp, sizeof(stamp), "%.4d%.2d%.2d%.2d%.2d%.2d00", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    memcpy(m_tokenInfo.utcTime, stamp, sizeof(m_tokenInfo.utcTime));
    fillSpaces(m_tokenInfo.label, sizeof(m_tokenInfo.label), nullptr);
    fillSpaces(m_tokenInfo.manufacturerID, sizeof(m_tokenInfo.manufacturerID), kManufacturer);
    // A limit or size already set, for example through setTokenInfo, is kept; only zero fields get
    // the defaults.
    if (m_tokenInfo.ulMaxPinLen == 0)
        m_tokenInfo.ulMaxPinLen = getPinMaxLength();
    if (m_tokenInfo.ulMinPinLen == 0)
        m_tokenInfo.ulMinPinLen = getPinMinLength();
    if (m_tokenInfo.ulTotalPublicMemory == 0)
        m_tokenInfo.ulTotalPublicMemory = getTotalPublicMemory();
    if (m_tokenInfo.ulTotalPrivateMemory == 0)
        m_tokenInfo.ulTotalPrivateMemory = getTotalPrivateMemory();
    // Without a reader the call fails, yet the fields filled so far stay in m_tokenInfo, where
    // getTokenInformation can return them.
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, mode);
    if (status != 0)
        return status;
    unsigned char major = 0;
    unsigned char minor = 0;
    status = _getVersion(major, minor);
    // The transaction ends before the status is checked, so a failed version read does not keep
    // the card locked. In that case the caller's structure is left untouched.
    transaction.end();
    if (status != 0)
        return status;
    m_tokenInfo.firmwareVersion.major = major;
    m_tokenInfo.firmwareVersion.minor = minor;
    m_tokenInfo.ulFreePublicMemory = m_freeMemory;
    m_tokenInfo.ulFreePrivateMemory = m_freeMemory;
    *info = m_tokenInfo;
    return 0;
}

CK_TOKEN_INFO ICardModule::getTokenInformation()
{
    return m_tokenInfo;
}

short ICardModule::isTokenInformationRead()
{
    return m_tokenInfoRead;
}

unsigned int ICardModule::writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* pin, unsigned int pinLength)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    if (m_persoDesc == nullptr)
        return SCARD_E_UNKNOWN_CARD;
    // Both null checks come before this, and from here on there is a single way out, so a begun
    // transaction is ended whether or not the write succeeds.
    unsigned int status = m_reader->beginTransaction();
    if (status != 0)
        return status;
    status = m_persoDesc->writeTokenInfo(info, pin, pinLength);
    m_reader->endTransaction();
    return status;
}

unsigned int ICardModule::reInitCardStatus()
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    unsigned int status = m_reader->beginTransaction();
    if (status != 0)
        return status;
    status = _selectRootFile();
    // The profile starts from the root just selected, so it is skipped when that selection failed;
    // without a profile the card stays at the root.
    if (status == 0 && m_persoDesc != nullptr)
        status = m_persoDesc->goFromMFToDefaultDF();
    m_reader->endTransaction();
    return status;
}

unsigned int ICardModule::refreshInfo()
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    // _getCPLC overwrites m_cplc when it succeeds, so the old value has to be saved for the
    // comparison below.
    CBuffer previous(m_cplc);
    unsigned int status = m_reader->beginTransaction();
    if (status != 0)
        return status;
    status = _getCPLC();
    if (status != 0)
    {
        status = _selectCardManager();
        if (status == 0)
            status = _getCPLC();
    }
    // Reading the CPLC may have left the card manager selected, so the module's own application is
    // selected again before the transaction ends.
    if (status == 0)
        status = _selectRootFile();
    m_reader->endTransaction();
    if (status != 0)
        return status;
    // An equal CPLC means the same card, and the existing profile and state are kept. The lengths
    // are compared first so that memcmp stays within both buffers.
    if (previous.GetLength() == m_cplc.GetLength() &&
        memcmp(previous.GetLPBYTE(), m_cplc.GetLPBYTE(), static_cast<size_t>(m_cplc.GetLength())) == 0)
        return 0;

    // Another card is in the reader: start again on it.
    m_initialized = 0;
    // The pointer is cleared at once because the steps below can return early; the destructor
    // would otherwise delete the profile a second time. On such a return m_initialized stays 0.
    delete m_persoDesc;
    m_persoDesc = nullptr;
    status = m_reader->beginTransaction();
    if (status != 0)
        return status;
    status = instanciatePersoDesc();
    if (status != 0)
    {
        m_reader->endTransaction();
        return status;
    }
    if (m_persoDesc == nullptr)
    {
        m_reader->endTransaction();
        return SCARD_E_UNKNOWN_CARD;
    }
    m_persoDesc->initialize(this, m_initMode);
    m_logicalStructureBuilt = 1;
    m_persoDesc->goFromMFToDefaultDF();
    m_reader->endTransaction();
    fillIdentityFromCPLC();
    m_initialized = 1;
    return 0;
}

unsigned int ICardModule::logout()
{
    // Succeeds without changing the login flags; deauthenticate is the method that clears them.
    return 0;
}

unsigned int ICardModule::getCardCapabilities(QEL_CARD_CAPABILITIES* capabilities)
{
    if (capabilities == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    capabilities->dwVersion = 0x00010001;
    capabilities->fCertificateCompression = 1;
    return 0;
}

unsigned int ICardModule::deauthenticate(const wchar_t* name, unsigned int)
{
    // Whatever the name, the user and biometric logins end; the administrator's ends only for
    // exactly "admin", in lower case. Only the flags change, no command is sent to the card.
    m_authenticated = 0;
    m_bioAuthenticated = 0;
    if (name != nullptr && wcscmp(name, L"admin") == 0)
        m_adminAuthenticated = 0;
    return 0;
}

short ICardModule::isAuthAdminUseExternalAuth()
{
    // m_features starts at 0, so this and the other feature queries answer no until the bits are
    // set.
    return (m_features & FEATURE_ADMIN_EXTERNAL_AUTH) ? 1 : 0;
}

unsigned int ICardModule::getCompressDataSize(unsigned char*, unsigned int length)
{
    return length;
}

unsigned int ICardModule::getEFIDFromLogicalName(char* name)
{
    return m_persoDesc != nullptr ? m_persoDesc->getEFIDFromLogicalName(name) : 0;
}

// Maps the card's status word to a PC/SC or system error, with 0 for success. The success group
// also takes in 6282 and every 61xx, which announces more data. A word matched by none of the
// tests becomes SCARD_E_UNEXPECTED.
unsigned int ICardModule::analyseSW(CAPDUResponse response)
{
    const unsigned long sw = response.GetStatus();
    if (sw == SW_9000 || sw == SW_6282 || (sw & 0xFF00) == SW_6100)
        return 0;
    if (sw == SW_6A82)
        return SCARD_E_FILE_NOT_FOUND;
    if (sw == SW_6982 || sw == SW_6404)
        return SCARD_W_SECURITY_VIOLATION;
    // 63Cx carries the remaining PIN tries in x: 63C2 is a wrong PIN with two tries left, while
    // 63C0 has none left and falls through to the blocked case below.
    if (sw == SW_6988 || (sw > SW_63C0 && sw <= (SW_63C0 | 0x0F)))
        return SCARD_W_WRONG_CHV;
    if (sw == SW_63C0 || sw == SW_6983 || sw == SW_6300 || sw == SW_6283)
        return SCARD_W_CHV_BLOCKED;
    // Passed on as the raw status word, so callers must be ready for a value that is not a PC/SC
    // code.
    if (sw == SW_6984)
        return static_cast<unsigned int>(SW_6984);
    if (sw == SW_6700)
        return SCARD_E_INVALID_PARAMETER;
    if (sw == SW_6A84)
        return SCARD_E_NO_MEMORY;
    if (sw == SW_6310)
        return 0;
    if (sw == SW_6B00)
        return SCARD_E_WRITE_TOO_MANY;
    if (sw == SW_6A89)
        return ERROR_FILE_EXISTS;
    if (sw == SW_6A88)
        return SCARD_E_FILE_NOT_FOUND;
    return SCARD_E_UNEXPECTED;
}

unsigned int ICardModule::_selectCardManager()
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    // The builder is shared and _getCPLC leaves its own class in it, so the class is set anew
    // before the command is built.
    builder->SetDefaultClassId(0x00);
    // P1 04 selects by application identifier.
    CAPDUCommand select = builder->SelectFile(0x04, 0x00, m_cardManagerAid, 0);
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(select, status, false, true);
    if (result != 0)
        return result;
    return analyseSW(status);
}

unsigned int ICardModule::_selectRootFile()
{
    return _selectApplication();
}

unsigned int ICardModule::_reAuthenticate(bool, VirtualSlotMode)
{
    // Reports success without contacting the card, so checkAndRetoreAuthentication also succeeds
    // when it ends here.
    return 0;
}

unsigned int ICardModule::_restoreContext()
{
    return 0;
}

unsigned int ICardModule::_getFreeMemory(unsigned long& freeMemory)
{
    freeMemory = m_freeMemory;
    return 0;
}

void ICardModule::_setFreeMemory(unsigned long& freeMemory)
{
    m_freeMemory = freeMemory;
}

unsigned int ICardModule::_getCPLC()
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    builder->SetDefaultClassId(kGetDataClass);
    CAPDUCommand getData = builder->GetData(kCplcP1, kCplcP2, kCplcLe);
    CAPDUResponse response;
    // The length set here is the room offered for the answer, so it has to be set before the
    // transmit call.
    response.SetLength(kCplcCapacity);
    CAPDUResponse status;
    unsigned int result =
        m_reader->transmitAPDU(getData, response, status, kGetResponseOwnClass, false, true);
    if (result != 0)
        return result;
    result = analyseSW(status);
    // Stored only after a good status word; a failed read keeps the earlier CPLC.
    if (result == 0)
        m_cplc.SetBuffer(response);
    return result;
}

unsigned int ICardModule::_checkCounters(unsigned short&, unsigned short&, unsigned short&)
{
    return 0;
}

unsigned int ICardModule::_checkPINHistory()
{
    return 0;
}

unsigned int ICardModule::_checkComplexityLevel(unsigned char&, unsigned char&, unsigned char&,
                                                unsigned char&)
{
    return 0;
}

unsigned int ICardModule::_seedRandom(unsigned char*, unsigned int)
{
    // The caller's seed is ignored: the generator mixes itself, and the flag spares
    // _generateRandom its own first mix.
    m_random.mix();
    m_randomMixed = 1;
    return 0;
}

unsigned int ICardModule::_generateRandom(unsigned char* buffer, unsigned int length)
{
    // A null buffer is accepted only together with length 0.
    if (buffer == nullptr && length > 0)
        return SCARD_E_INVALID_PARAMETER;
    try
    {
        if (!m_randomMixed)
        {
            m_random.mix();
            // Set after mix has returned, so if mix throws, the next call mixes again before it
            // hands out any bytes.
            m_randomMixed = 1;
        }
        m_random.getBlock(buffer, length);
    }
    catch (...)
    {
        // Never bytes that may be predictable.
        return NTE_FAIL;
    }
    return 0;
}

void ICardModule::initLogicalFileStruture()
{
    // Does nothing once the structure is built, whether here or by initialize. The flag is set
    // only on success, so a failed attempt is repeated at the next call; the caller is not told of
    // the failure.
    if (m_persoDesc == nullptr || m_logicalStructureBuilt || m_reader == nullptr)
        return;
    if (m_reader->beginTransaction() != 0)
        return;
    unsigned int status = m_persoDesc->initialize(this, 0);
    m_reader->endTransaction();
    if (status == 0)
        m_logicalStructureBuilt = 1;
}

CKeyContainer* ICardModule::createContainer(unsigned char index)
{
    CLogicalCardView* view = getLogicalCardView();
    if (view == nullptr)
        return nullptr;
    CKeyContainer* container = view->getContainer(static_cast<unsigned int>(index));
    // An existing container at this index is returned as it is, so calling twice does not make a
    // second one.
    if (container != nullptr || m_persoDesc == nullptr)
        return container;
    container = m_persoDesc->createContainer(static_cast<unsigned int>(index), 0);
    // Only a container that was really made is added to the view, where getContainer finds it next
    // time.
    if (container != nullptr)
        view->addKeyContainer(container);
    return container;
}

CKeyContainer* ICardModule::getFirstContainer()
{
    CLogicalCardView* view = getLogicalCardView();
    return view != nullptr ? view->getFirstContainer() : nullptr;
}

CKeyContainer* ICardModule::getNextContainer()
{
    CLogicalCardView* view = getLogicalCardView();
    return view != nullptr ? view->getNextContainer() : nullptr;
}

void ICardModule::deleteContainer(char* name)
{
    CLogicalCardView* view = getLogicalCardView();
    if (view != nullptr && name != nullptr)
        view->removeContainer(CString(name));
}

CKeyContainer* ICardModule::getContainer(char* name)
{
    CLogicalCardView* view = getLogicalCardView();
    return view != nullptr && name != nullptr ? view->getContainer(CString(name)) : nullptr;
}

unsigned int ICardModule::_initializeSecureSession(CBuffer&)
{
    return 0;
}

unsigned int ICardModule::_closeSecureSession()
{
    return 0;
}

// Leaves its buffers as they were, as does computeSecureMessagingEncMac.
void ICardModule::decryptMessagingEnc(CBuffer&, CBuffer&, CBuffer&) {}

void ICardModule::computeSecureMessagingEncMac(CBuffer*, CBuffer*, CBuffer*, CBuffer&, CBuffer&, CBuffer*) {}

unsigned int ICardModule::getSMEncKey(CBuffer& key)
{
    // Returns 0 even when no key has been loaded, and the buffer is then empty, so callers should
    // check its length; getSMMacKey and getKek behave alike.
    key.SetBuffer(m_smEncKey);
    return 0;
}

unsigned int ICardModule::getSMMacKey(CBuffer& key)
{
    key.SetBuffer(m_smMacKey);
    return 0;
}

unsigned int ICardModule::getKek(CBuffer& key)
{
    key.SetBuffer(m_kek);
    return 0;
}

short ICardModule::isSMActivated()
{
    return (m_features & FEATURE_SECURE_MESSAGING) ? 1 : 0;
}

short ICardModule::isSSCDActivated()
{
    return (m_features & FEATURE_SSCD) ? 1 : 0;
}

// Neither output is written, so the caller must give both a value before the call.
void ICardModule::getMinMaxSizeForMechanism(unsigned int, unsigned int*, unsigned int*) {}

unsigned char ICardModule::getMaxBinaryReadLength()
{
    // The largest value the return type can hold.
    return 255;
}

void ICardModule::setSerialNumberInTokenInfo(unsigned char* serial, unsigned char length)
{
    const size_t size = sizeof(m_tokenInfo.serialNumber);
    // At most 16 bytes are taken: 10 bytes are followed by 6 spaces, and of 20 the first 16 are
    // kept. Null gives an all-blank field. The result also becomes the card identifier used by the
    // cache storage.
    const size_t count = serial == nullptr ? 0 : (length < size ? length : size);
    memset(m_tokenInfo.serialNumber, ' ', size);
    if (count > 0)
        memcpy(m_tokenInfo.serialNumber, serial, count);
}

unsigned int ICardModule::getPinMaxLength()
{
    return kBasePinMaxLength;
}

unsigned int ICardModule::getPinMinLength()
{
    return kBasePinMinLength;
}

unsigned long ICardModule::getTotalPublicMemory()
{
    return kUnavailable;
}

unsigned long ICardModule::getTotalPrivateMemory()
{
    return kUnavailable;
}

unsigned int ICardModule::getTagForLengthOfFile()
{
    return 0;
}

unsigned int ICardModule::getFCPTag()
{
    return 0;
}

unsigned int ICardModule::loadSMKeys()
{
    return 0;
}

short ICardModule::clearCache()
{
    // Empties the PIN cache only; the card files held in m_cacheStorage stay.
    return m_pinCache.removeAllObject();
}

short ICardModule::writeFileinStorage(unsigned int id, unsigned char* data, unsigned int length)
{
    return m_cacheStorage.writeFileinStorage(id, data, length);
}

short ICardModule::readFileinStorage(unsigned int id, unsigned char** buffer, unsigned int& length)
{
    // Despite the double pointer nothing is allocated here: *buffer must already point to the
    // caller's memory, otherwise the answer is 0.
    if (buffer == nullptr || *buffer == nullptr)
        return 0;
    return m_cacheStorage.readFileinStorage(id, *buffer, length);
}

short ICardModule::deleteFileinStorage(unsigned int id)
{
    return m_cacheStorage.deleteFileinStorage(id);
}

short ICardModule::isFileinStorage(unsigned int id)
{
    return m_cacheStorage.isFileinStorage(id);
}

void ICardModule::setActivateSmartCardCache(short active)
{
    m_cacheStorage.setActivateSmartCardCache(active);
}

void ICardModule::setCacheModificationCheck(short check)
{
    m_cacheStorage.setCacheModificationCheck(check);
}

unsigned int ICardModule::_getCacheID()
{
    return m_cacheStorage._getCacheID();
}

unsigned int ICardModule::_updateCacheID()
{
    return m_cacheStorage._updateCacheID();
}

short ICardModule::isCacheUptodate(unsigned char* cardId)
{
    return m_cacheStorage.isCacheUptodate(cardId);
}

short ICardModule::isSpecificSerialNumber()
{
    return 0;
}

// The argument is ignored, so isSpecificSerialNumber keeps answering 0.
void ICardModule::setSpecificSerialNumber(short) {}

unsigned int ICardModule::encryptData(CBuffer&, CBuffer&)
{
    // Neither buffer is touched although 0 is returned; encryptDataNeeded answers 0 to match, and
    // callers should ask it first.
    return 0;
}

short ICardModule::encryptDataNeeded()
{
    return 0;
}

CAPDUResponse ICardModule::getApduResponse()
{
    return m_lastResponse;
}

void ICardModule::setAtr(const CBuffer& atr)
{
    m_atr.SetBuffer(atr);
}

bool ICardModule::cleanWinscardCache()
{
    return true;
}

CPinPolicy* ICardModule::getPinPolicy()
{
    return m_persoDesc != nullptr ? m_persoDesc->getPinPolicy() : nullptr;
}

short ICardModule::isRSAPSSSupported()
{
    return 0;
}

const char* ICardModule::getAdf()
{
    return "";
}

void ICardModule::setCardCache(CGlobalCache* cache)
{
    // A cache handed in before initialize is the one used; initialize opens its own only when none
    // is set and caching is active.
    m_cacheStorage.setCache(cache);
}
