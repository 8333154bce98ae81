// Access conditions, PIN and biometric verification and the PIN state.
#include "MSFTLibrary/MSFTCardModule.h"

#include "BioApi/BioAPI.h"
#include "CReaderTransaction.h"
#include "CardModule/CPinEntryCalls.h"
#include "CardModule/ModuleHelpers.h"
#include "IReader.h"
#include "MSFTLibrary/MSFTPersonalisationDesc.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"

#include <cstring>
#include <cwchar>
#include <mutex>

namespace
{

const unsigned int kBlockLength = 8;
const unsigned int kUserMin = 4;
const unsigned int kUserMax = 8;
const unsigned int kSoLength = 8;
// The reference used when no card profile supplies one, and the one authenticatePin sends its
// VERIFY to.
const unsigned char kApplicationPin = 0x80;

// The comparison is exact, case included, and a null name is not the user.
bool isUser(const wchar_t* name)
{
    return name != nullptr && std::wcscmp(name, L"user") == 0;
}

// The tries an answer gives: none left when blocked, the counter of a wrong
// PIN, unknown otherwise.
unsigned int triesOf(unsigned int status, const CAPDUResponse& sw)
{
    if (status == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
        return 0;
    // The card reports a wrong PIN as 63Cx with the counter in the low four bits, so 63C2 gives 2.
    if (status == static_cast<unsigned int>(SCARD_W_WRONG_CHV))
        return static_cast<unsigned int>(sw.GetStatus()) & 0x0F;
    return 0xFFFFFFFF;
}

} // namespace

// The profile knows the PIN state. A missing profile gives SCARD_E_UNEXPECTED, which
// authenticatePin takes as a reason to reset the card status and ask once more.
unsigned int MSFTCardModule::isPinVerified(const wchar_t* name, unsigned int* tries)
{
    if (m_msftPersoDesc == nullptr)
        return SCARD_E_UNEXPECTED;
    return m_msftPersoDesc->isPinVerified(name, tries);
}

short MSFTCardModule::isAuthAdminUseExternalAuth()
{
    return 1;
}

unsigned int MSFTCardModule::getSoPinMaxLength()
{
    return kSoLength;
}

unsigned int MSFTCardModule::getSoPinMinLength()
{
    return kSoLength;
}

unsigned char MSFTCardModule::getMSFTPinPolicy()
{
    return m_userPinPolicy;
}

unsigned char MSFTCardModule::getSoPinPolicy()
{
    return m_soPinPolicy;
}

// Bits 4 and 5 of the policy byte hold the coding: a policy of 0x10 gives 1 there and so returns
// 2, while any other value returns 1.
unsigned int MSFTCardModule::getPinCoding()
{
    return ((m_userPinPolicy >> 4) & 0x03) == 0x01 ? 2 : 1;
}

// Not the same rule as getPinCoding: here the value 2 in bits 4 and 5 (policy 0x20) returns 1 and
// everything else returns 2, so the two cannot share one body.
unsigned int MSFTCardModule::getSoPinCoding()
{
    return ((m_soPinPolicy >> 4) & 0x03) == 0x02 ? 1 : 2;
}

// Pads the PIN with FF to the block length: four bytes in a block of 8 are followed by four FF.
// Bytes beyond the block are dropped. Returns 1 when out is ready and 0 for a null PIN, in which
// case out has been resized but not filled.
int MSFTCardModule::encodePin(const unsigned char* pin, unsigned int length, unsigned int blockLength,
                              CBuffer& out, unsigned int)
{
    out.SetLength(static_cast<int>(blockLength));
    if (pin == nullptr)
        return 0;
    if (blockLength == 0)
        return 1;
    std::memset(out.GetLPBYTE(), 0xFF, blockLength);
    std::memcpy(out.GetLPBYTE(), pin, length < blockLength ? length : blockLength);
    return 1;
}

AccessCondition MSFTCardModule::getCurACVerified()
{
    return m_verified;
}

void MSFTCardModule::setCurAccessCondition(AccessCondition condition)
{
    // A PIN and a biometric match, in either order, make both.
    if ((condition == 1 && m_verified == 2) || (condition == 2 && m_verified == 1))
        m_verified = AccessCondition(3);
    else
        m_verified = condition;
}

unsigned int MSFTCardModule::popPin(AUTH_TYPE)
{
    // No prompt from inside a key operation: the card refuses the key when
    // its PIN is not verified.
    std::lock_guard<cMutex> guard(m_mutex);
    return 0;
}

// Runs a biometric match if the card supports it and has it switched on. Success sets only the
// biometric flag; raising m_verified is left to the caller, as checkAC does.
unsigned int MSFTCardModule::popBio()
{
    if (m_bioStatus == -1)
        getBiometricStatus();
    if (!m_bioSupported || !isBioActivated())
        return SCARD_W_CARD_NOT_AUTHENTICATED;
    const unsigned int status = BioAPI::verify(static_cast<uint32_t>(m_reader->getCardContext()),
                                               static_cast<uint32_t>(m_reader->getCardHandle()),
                                               static_cast<const char*>(getAid()), nullptr, nullptr, false);
    if (status == 0)
        setBioAuthenticated(1);
    return status;
}

// Compares the condition a key demands with what has been verified so far: 1 is the PIN, 2 a
// biometric match, 3 both. A result of 0 does not prove that the condition is met, because popPin
// returns 0 without a prompt and leaves the refusal to the card.
unsigned int MSFTCardModule::checkAC(AccessCondition required)
{
    const unsigned char v = m_verified;
    switch (static_cast<unsigned char>(required))
    {
    // Condition 0 refuses whatever has been verified, and 0xFF asks for nothing.
    case 0x00:
        return SCARD_W_SECURITY_VIOLATION;
    case 0xFF:
        return 0;
    case 1:
        return v == 1 || v == 3 ? 0 : popPin(AUTH_PIN);
    case 2:
        // Either proof is enough here, so a verified PIN also satisfies condition 2.
        return v == 1 || v == 2 || v == 3 ? 0 : popPin(AUTH_PIN_AND_BIO);
    case 3:
        if (v == 2)
            return popPin(AUTH_PIN);
        // With the PIN verified, the match is asked for only while biometrics are switched on;
        // otherwise the PIN alone is accepted.
        if (v == 1 && isBioActivated())
        {
            const unsigned int status = popBio();
            if (status != 0)
                return status;
            // Setting 2 on top of the verified PIN makes 3, so the next check passes without
            // another match.
            setCurAccessCondition(AccessCondition(2));
        }
        return 0;
    case 4:
        // Conditions 4 and 5 ignore m_verified: an earlier verification does not count for them.
        return popPin(AUTH_PIN);
    case 5:
        return popPin(AUTH_PIN_AND_BIO);
    case 8:
        return v == 1 || v == 2 || v == 3 || v == 6 ? 0 : popPin(AUTH_PIN_AND_BIO);
    default:
        return 0;
    }
}

unsigned int MSFTCardModule::getPINReferenceID(bool)
{
    return m_msftPersoDesc != nullptr ? m_msftPersoDesc->getPINID() : kApplicationPin;
}

// An explicit type maps straight to a reference: 00 and 02 for global, 80 and 82 for application,
// the second of each pair being for the non-user PIN. Any other type falls back to the profile's
// reference, where the user flag has no effect.
unsigned int MSFTCardModule::getPINReferenceID(bool user, SPECIFIC_PIN_TYPE type)
{
    if (type == PIN_TYPE_GLOBAL)
        return user ? 0x00 : 0x02;
    if (type == PIN_TYPE_APPLICATION)
        return user ? 0x80 : 0x82;
    return getPINReferenceID(user);
}

// Reads the counter from a data object, so asking costs no try. 0xFFFFFFFF stands for unknown, as
// in triesOf, and must not be taken for a large count.
unsigned int MSFTCardModule::getPinTryLeft(SPECIFIC_PIN_TYPE type)
{
    const bool global = type == PIN_TYPE_GLOBAL || (type == PIN_TYPE_DEFAULT && getDefaultPin() == 1);
    m_builder.SetDefaultClassId(0x00);
    CBuffer data;
    if (exchange(m_builder.GetDataCommand(0x3F, 0xFF, CString(global ? "5C027F71" : "5C027F72"), 0), &data) !=
        0)
        return 0xFFFFFFFF;
    // The counter is the byte at index 10, so an answer needs at least 11 bytes.
    if (data.GetLength() <= 10)
        return 0xFFFFFFFF;
    return data.GetLPBYTE()[10];
}

int MSFTCardModule::getBiometricStatus()
{
    m_builder.SetDefaultClassId(0x00);
    CBuffer data;
    const unsigned int status = exchange(m_builder.GetDataCommand(0x3F, 0xFF, CString("5C023FF2"), 0), &data);
    const CString hex =
        CUtils::HexToString(data.GetLPBYTE(), static_cast<unsigned int>(data.GetLength()), false);
    VELKA_LOGGER->writeLogs(SEV_DEBUG, " Response :%s\r\n", static_cast<const char*>(hex));
    // The answer 530101 is tag 53, length 1, value 1, and only this exact answer means on. After a
    // failed read the old value stays; if that was -1, the next caller asks the card again.
    if (status == 0)
        m_bioStatus = hex == CString("530101") ? 1 : 0;
    VELKA_LOGGER->writeLogs(SEV_DEBUG, " END: GetBiometricStatus :%s\r\n", m_bioStatus > 0 ? "ON" : "OFF");
    return m_bioStatus;
}

// Asks the card only while the status is still -1; after that the stored value answers, so a
// change on the card shows only once getBiometricStatus is called directly.
bool MSFTCardModule::isBioActivated()
{
    if (m_bioStatus == -1)
        getBiometricStatus();
    return m_bioStatus == 1;
}

// Verifies a PIN in one of three ways: the bytes passed in, a biometric match for the user, or
// entry through the reader method. A length of 0 means that no PIN is passed. The mutex is held
// throughout, and tries is written only once the early checks have passed.
unsigned int MSFTCardModule::authenticatePin(const wchar_t* name, PinHolder* holder, unsigned int length,
                                             unsigned int* tries)
{
    std::lock_guard<cMutex> guard(m_mutex);
    // A PIN of impossible length is refused here, so it does not use up one of the card's tries.
    if (length != 0 && (length < kUserMin || length > kUserMax))
        return SCARD_W_WRONG_CHV;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    _PIN_DESCRIPTION request;
    CPinEntryCalls::describe(request, name, kUserMax, kUserMin, 2, this, 0xFF);
    CReaderTransaction transaction(m_reader);
    // The transaction keeps other applications from getting between the status query and the
    // VERIFY.
    transaction.begin();
    CharArray pin = pinBytes(holder, length);
    const bool withPin = !pin.empty();
    unsigned char block[kBlockLength];
    // FF is the padding, so a PIN shorter than 8 bytes is already padded once it is copied over
    // the start of the block.
    std::memset(block, 0xFF, sizeof(block));
    unsigned char typed[kBlockLength];
    std::memset(typed, 0xFF, sizeof(typed));
    unsigned int typedLength = 0;
    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result = 0;
    bool settled = false;
    if (withPin)
    {
        std::memcpy(block, pin.data(), pin.size());
    }
    else
    {
        result = isPinVerified(name, nullptr);
        if (result == static_cast<unsigned int>(SCARD_E_UNEXPECTED))
        {
            // The transaction is given up around the reset and taken again for the second query.
            transaction.end();
            reInitCardStatus();
            transaction.begin();
            result = isPinVerified(name, nullptr);
        }
        // A blocked PIN, or a status still unknown after the reset, ends the attempt without a
        // prompt. A result of 0 does not: a PIN that is verified already is still asked for again.
        settled = result == static_cast<unsigned int>(SCARD_E_UNEXPECTED) ||
                  result == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED);
    }
    if (!settled)
    {
        setBioAuthenticated(0);
        m_builder.SetDefaultClassId(0x00);
        CAPDUCommand verify = m_builder.Verify(true, kApplicationPin, block, kBlockLength);
        if (withPin)
        {
            // The stored PIN goes before the new one is tried, so a refused PIN leaves no entry
            // behind. It is added again only after success.
            m_pinCache.remove(CString(name));
            result = m_reader->transmitSecureAPDU(this, verify, response, status, 0, 0, 0);
            if (result == 0)
                result = analyseSW(status);
            // Only this result earns a second attempt after a reset. Repeating a wrong PIN would
            // cost another try.
            if (result == static_cast<unsigned int>(SCARD_E_UNEXPECTED))
            {
                reInitCardStatus();
                result = m_reader->transmitSecureAPDU(this, verify, response, status, 0, 0, 0);
                if (result == 0)
                    result = analyseSW(status);
            }
            if (result == 0)
                setCurAccessCondition(AccessCondition(1));
        }
        else if (isUser(name) && m_bioSupported)
        {
            result = BioAPI::verify(static_cast<uint32_t>(m_reader->getCardContext()),
                                    static_cast<uint32_t>(m_reader->getCardHandle()),
                                    static_cast<const char*>(getAid()), nullptr, nullptr, false);
            if (result == 0)
            {
                setBioAuthenticated(1);
                setCurAccessCondition(AccessCondition(2));
            }
        }
        else
        {
            // Goes in as the capacity of typed. Further down, only a length of 1 to 8 is accepted
            // for the cache.
            typedLength = sizeof(typed);
            result = CPinEntryCalls::authenticatePIN(getSpecificReaderMethod(), request, typed, typedLength,
                                                     m_reader, verify, status);
            if (result == 0)
                result = analyseSW(status);
            if (result == 0)
                setCurAccessCondition(AccessCondition(1));
        }
    }
    if (tries != nullptr)
        *tries = triesOf(result, status);
    // Only the user's success marks the module authenticated and fills the cache. After a
    // biometric match typedLength is still 0, so nothing is cached.
    if (isUser(name) && result == 0)
    {
        setAuthenticated(1);
        if (withPin)
            m_pinCache.add(CString(name), pin.data(), static_cast<unsigned int>(pin.size()));
        else if (typedLength != 0 && typedLength <= sizeof(typed))
            m_pinCache.add(CString(name), typed, typedLength);
    }
    transaction.end();
    // Both local copies are wiped whatever the result was.
    CUtils::SecureZeroMemory(block, sizeof(block));
    CUtils::SecureZeroMemory(typed, sizeof(typed));
    return result;
}
