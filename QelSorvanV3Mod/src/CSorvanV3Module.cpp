/*
 * Selects the card's applet, reads its version and reports key sizes and token state. Commands go
 * through exchange or exchangeStatus, which send them and map the status word to a result.
 * instanciatePersoDesc must run before PIN states or token information can be read, as both come
 * from the profile it creates. getTokenInfo keeps its result in m_tokenInfo: one full read fills
 * it, and later calls refresh only the protected-path and PIN flags.
 */
#include "CSorvanV3Module.h"

#include <algorithm>
#include <cstring>

#include "BioApi/BioAPI.h"
#include "CReaderTransaction.h"
#include "CardModule/UnreadableTokenLabel.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/Win32Status.h"

const char* const CSorvanV3Module::DEFAULT_APPLET_AID = "A0000000770100700A1000F100000100";
const char* const CSorvanV3Module::MODULE_NAME = "QelSORVANV3Mod";
const char* const CSorvanV3Module::CARD_NAME = "SORVANV3";
const char* const CSorvanV3Module::FALLBACK_LABEL = UNREADABLE_TOKEN_LABEL;

namespace
{

const unsigned char kGetResponseOwnClass = 0x60;
// Room for a full short answer and its status word.
const int kShortAnswerCapacity = 258;
// CKF_RNG and CKF_LOGIN_REQUIRED: what a token without readable token
// information still offers.
const CK_FLAGS kFallbackFlags = CKF_RNG | CKF_LOGIN_REQUIRED;
// Cleared before each refresh, so that a PIN warning goes away once its cause has.
const CK_FLAGS kPinStateFlags = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED |
                                CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED;
// Matches none of the counts tested in addPinStateFlags, so a query that reports no count raises
// neither the final-try nor the low-count flag.
const unsigned int kTriesUnknown = 0xFFFFFFFF;

// PKCS#11 pads these fields with blanks and wants no closing zero. A 17-character text in a
// 32-byte label leaves 15 blanks; a longer text is cut at the field size.
void blankFill(CK_UTF8CHAR* field, size_t size, const char* text)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}

bool isRsaMechanism(unsigned int mechanism)
{
    return mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN || mechanism == CKM_RSA_PKCS ||
           mechanism == CKM_RSA_X_509 ||
           (mechanism >= CKM_MD2_RSA_PKCS && mechanism <= CKM_RIPEMD160_RSA_PKCS) ||
           mechanism == CKM_RSA_PKCS_PSS ||
           (mechanism >= CKM_SHA256_RSA_PKCS && mechanism <= CKM_SHA512_RSA_PKCS);
}

// One range covers key generation and ECDSA because PKCS#11 numbers them in a row; ECDH derivation
// lies outside it.
bool isEcMechanism(unsigned int mechanism)
{
    return (mechanism >= CKM_EC_KEY_PAIR_GEN && mechanism <= CKM_ECDSA_SHA512) ||
           mechanism == CKM_ECDH1_DERIVE;
}

} // namespace

CSorvanV3Module::CSorvanV3Module() : m_macChaining(8), m_smKeysLoaded(0), m_ecSupported(0), m_bioSupported(0)
{
    // The card keeps a cache identifier, so the engine's modification check applies.
    m_cacheStorage.setModificationCheckAllowed(1);
}

CSorvanV3Module::~CSorvanV3Module()
{
    wipeSecureMessagingKeys();
}

const char* CSorvanV3Module::getDLLModuleName()
{
    return MODULE_NAME;
}

const char* CSorvanV3Module::getCardName()
{
    return CARD_NAME;
}

// Deletes the old profile, so pointers to it must not be used afterwards. The biometric layer is
// initialised with the reader's name before support is asked.
unsigned int CSorvanV3Module::instanciatePersoDesc()
{
    delete m_persoDesc;
    m_persoDesc = new CSorvanV3PersonalisationDesc(this);
    m_bioSupported = 0;
    if (m_reader != nullptr)
        BioAPI::initializeBio(CString(m_reader->getName()));
    m_bioSupported = isBioSupported();
    return 0;
}

CObjectFactory* CSorvanV3Module::getObjectFactory()
{
    // The same member serves as both factories; it lives as long as the module, and callers must
    // not delete it.
    return &m_objectFactory;
}

CP15ObjectFactory* CSorvanV3Module::getP15ObjectFactory()
{
    return &m_objectFactory;
}

CISOCmdBuilder* CSorvanV3Module::getApduBuilder()
{
    return &m_sorvanBuilder;
}

// Data and final status word arrive in separate objects; the status is copied back so that callers
// find both in answer. Callers set the answer's length beforehand as room for the data.
unsigned int CSorvanV3Module::exchange(CAPDUCommand& command, CAPDUResponse& answer)
{
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    CAPDUResponse status;
    const unsigned int result =
        m_reader->transmitAPDU(command, answer, status, kGetResponseOwnClass, false, true);
    if (result != 0)
        return result;
    answer.SetStatus(status.GetStatus());
    return analyseSW(status);
}

unsigned int CSorvanV3Module::exchangeStatus(CAPDUCommand& command, CAPDUResponse& status)
{
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    const unsigned int result = m_reader->transmitAPDU(command, status, false, true);
    if (result != 0)
        return result;
    return analyseSW(status);
}

unsigned int CSorvanV3Module::selectMasterFile()
{
    m_sorvanBuilder.SetDefaultClassId(0x00);
    CAPDUCommand select = m_sorvanBuilder.SelectFileNoResponse(0x00, 0x0C, CString("3F00"));
    CAPDUResponse status;
    return exchangeStatus(select, status);
}

// Either path ends with the MF selected. After a failed first try the applet is selected by its
// AID (P1 04) and the MF is tried again.
unsigned int CSorvanV3Module::_selectApplication()
{
    // The MF is reachable only once the applet is selected; the engine's
    // configured AID plays no part.
    if (selectMasterFile() == 0)
        return 0;
    m_sorvanBuilder.SetDefaultClassId(0x00);
    CAPDUCommand select = m_sorvanBuilder.SelectFile(0x04, 0x00, CString(DEFAULT_APPLET_AID), 0);
    CAPDUResponse answer;
    answer.SetLength(kShortAnswerCapacity);
    if (const unsigned int result = exchange(select, answer); result != 0)
        return result;
    return selectMasterFile();
}

// Returns 0 even when the read fails; the version then stays 0.0.
unsigned int CSorvanV3Module::_getVersion(unsigned char& major, unsigned char& minor)
{
    major = 0;
    minor = 0;
    CAPDUCommand getData = ICmdBuilder::Create(0x00, 0xCA, 0xDF, 0x66, 0);
    CAPDUResponse answer;
    answer.SetLength(kShortAnswerCapacity);
    if (exchange(getData, answer) == 0 && answer.GetLength() >= 13)
    {
        const unsigned char* v = answer.GetLPBYTE();
        // Two layouts: with the letter V at byte 5, or without it.
        if (v[5] == 0x56)
        {
            major = v[6];
            // Two digits make the minor number: bytes 2 and 5 give 10 * 2 + 5 = 25, the lowest
            // that turns on EC support.
            minor = static_cast<unsigned char>(10 * v[7] + v[8]);
        }
        else
        {
            major = v[7];
            minor = static_cast<unsigned char>(10 * v[8] + v[9]);
        }
    }
    // Never cleared: a failed read later keeps what an earlier one found.
    if (major >= 3 && minor >= 25)
        m_ecSupported = 1;
    return 0;
}

// Sizes are in bits. A mechanism in no group gives 0 and 0, as do the EC ones until _getVersion
// has found support. Either pointer may be null.
void CSorvanV3Module::getMinMaxSizeForMechanism(unsigned int mechanism, unsigned int* minimum,
                                                unsigned int* maximum)
{
    unsigned int low = 0;
    unsigned int high = 0;
    if (isRsaMechanism(mechanism))
    {
        low = 1024;
        high = 2048;
    }
    else if (mechanism == CKM_DES_ECB || mechanism == CKM_DES_CBC || mechanism == CKM_DES_CBC_PAD)
    {
        low = 64;
        high = 64;
    }
    else if (mechanism == CKM_DES3_ECB || mechanism == CKM_DES3_CBC || mechanism == CKM_DES3_CBC_PAD)
    {
        low = 128;
        high = 192;
    }
    else if (mechanism == CKM_AES_ECB || mechanism == CKM_AES_CBC)
    {
        low = 128;
        high = 256;
    }
    else if (isEcMechanism(mechanism) && m_ecSupported)
    {
        low = 256;
        high = 384;
    }
    if (minimum != nullptr)
        *minimum = low;
    if (maximum != nullptr)
        *maximum = high;
}

unsigned int CSorvanV3Module::queryKeySizes(unsigned int, QEL_CARD_KEY_SIZES* sizes)
{
    if (sizes == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    sizes->dwMinimumBitlen = 1024;
    sizes->dwDefaultBitlen = 1024;
    sizes->dwMaximumBitlen = 2048;
    sizes->dwIncrementalBitlen = 256;
    return 0;
}

bool CSorvanV3Module::isKeySizeValid(unsigned int bits, short rsa) const
{
    // 1536 passes as 6 * 256, while 1600 leaves a remainder of 64 and is refused.
    if (rsa)
        return bits >= 1024 && bits <= 2048 && bits % 256 == 0;
    return bits >= 256 && bits <= 384;
}

unsigned int CSorvanV3Module::getTagForLengthOfFile()
{
    return FCP_TAG_LENGTH;
}

unsigned int CSorvanV3Module::getFCPTag()
{
    return FCP_TAG;
}

short CSorvanV3Module::isRSAPSSSupported()
{
    return 1;
}

// Without a profile addPinStateFlags gets this error for each PIN and sets no flag.
unsigned int CSorvanV3Module::isPinVerified(const wchar_t* name, unsigned int* tries)
{
    if (m_persoDesc == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return m_persoDesc->isPinVerified(name, tries);
}

// Sets or clears the bit on each call, so a changed reader setting shows up at the next query.
void CSorvanV3Module::applyProtectedPathFlag()
{
    const bool protectedPath = (m_reader != nullptr && m_reader->useProtectedAuthenticationPath()) ||
                               (m_bioSupported && m_bioProtectedPath);
    if (protectedPath)
        m_tokenInfo.flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    else
        m_tokenInfo.flags &= ~static_cast<CK_FLAGS>(CKF_PROTECTED_AUTHENTICATION_PATH);
}

// Only adds bits, so a refresh must clear old ones first. With a wrong-PIN status, one try left
// gives the final-try flag, two the low-count flag and three none; a blocked PIN is flagged
// whatever the count.
void CSorvanV3Module::addPinStateFlags()
{
    struct PinFlags
    {
        const wchar_t* name;
        CK_FLAGS locked;
        CK_FLAGS finalTry;
        CK_FLAGS countLow;
    };
    const PinFlags pins[] = {
        {L"user", CKF_USER_PIN_LOCKED, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_COUNT_LOW},
        {L"admin", CKF_SO_PIN_LOCKED, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_COUNT_LOW},
    };
    for (const PinFlags& pin : pins)
    {
        // Starts afresh for each PIN, so the user's count cannot pass for the administrator's.
        unsigned int tries = kTriesUnknown;
        const unsigned int status = isPinVerified(pin.name, &tries);
        if (status == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
            m_tokenInfo.flags |= pin.locked;
        else if (status == static_cast<unsigned int>(SCARD_W_WRONG_CHV) && tries == 1)
            m_tokenInfo.flags |= pin.finalTry;
        else if (status == static_cast<unsigned int>(SCARD_W_WRONG_CHV) && (tries == 0 || tries == 2))
            m_tokenInfo.flags |= pin.countLow;
    }
}

// After a failed profile read the call still returns 0, with the fallback label and flags, and
// m_tokenInfoRead stays 0 so that the next call reads again.
unsigned int CSorvanV3Module::getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode)
{
    if (info == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    if (!m_tokenInfoRead)
    {
        CK_TOKEN_INFO scratch;
        std::memset(&scratch, 0, sizeof(scratch));
        if (const unsigned int result = ICardModule::getTokenInfo(&scratch, mode); result != 0)
        {
            *info = m_tokenInfo;
            return result;
        }
        CReaderTransaction transaction(m_reader);
        unsigned int read = transaction.begin();
        if (read == 0)
            read = m_persoDesc != nullptr ? m_persoDesc->readTokenInfo(&m_tokenInfo)
                                          : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
        applyProtectedPathFlag();
        if (read != 0)
        {
            // Asked again from the start next time.
            blankFill(m_tokenInfo.label, sizeof(m_tokenInfo.label), FALLBACK_LABEL);
            m_tokenInfo.flags = kFallbackFlags;
            m_tokenInfoRead = 0;
        }
        else
        {
            addPinStateFlags();
            m_tokenInfoRead = 1;
        }
    }
    else
    {
        CReaderTransaction transaction(m_reader);
        bool reset = false;
        // A reset loses the card's verified PINs, so re-authentication comes before the PIN states
        // are asked. If the transaction does not start, info is left untouched.
        if (const unsigned int begun = transaction.begin(reset); begun != 0)
            return begun;
        if (reset)
            _reAuthenticate(true, 0);
        applyProtectedPathFlag();
        m_tokenInfo.flags &= ~kPinStateFlags;
        addPinStateFlags();
    }
    *info = m_tokenInfo;
    return 0;
}

// The on-card security operations come with the key objects.
