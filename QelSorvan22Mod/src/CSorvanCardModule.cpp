/*
 * Asks the card for its firmware version, file sizes and token information and interprets the
 * answers. Commands come from the builder of getApduBuilder, with the class set before each one,
 * and go through exchange; analyseSW then judges the status word. getTokenInfo fills m_tokenInfo
 * through the layout profile m_persoDesc and afterwards serves that copy, renewing the PIN-state
 * flags inside a reader transaction.
 */
#include "CSorvanCardModule.h"

#include <string.h>

#include "CReaderTransaction.h"
#include "CardModule/CFCIData.h"
#include "CardModule/CFCIParser.h"
#include "CardModule/ModuleHelpers.h"
#include "CardModule/UnreadableTokenLabel.h"
#include "IReader.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const unsigned char kOwnClass = 0x60;
const CK_FLAGS kUserStates = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
const CK_FLAGS kSoStates = CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED;

// Reads a big-endian number from the first two bytes: 01 F4 gives 500. A missing or shorter
// element gives fallback, which lets _selectFile keep the size it was given.
unsigned int twoBytes(const CFCIData* element, unsigned int fallback)
{
    if (element == nullptr || element->getLength() < 2)
        return fallback;
    CBuffer value;
    element->getData(value);
    return static_cast<unsigned int>(value.GetLPBYTE()[0] << 8 | value.GetLPBYTE()[1]);
}

} // namespace

CSorvanCardModule::CSorvanCardModule() {}

CSorvanCardModule::~CSorvanCardModule() {}

CISOCmdBuilder* CSorvanCardModule::getApduBuilder()
{
    return &m_cmdBuilder;
}

// Accepts every PIN without looking at it; a derived module can override this to set limits.
bool CSorvanCardModule::isValidPinLength(PinHolder*)
{
    return true;
}

// A result of 0 means that the card answered, not that it agreed, so the caller still has to pass
// status to analyseSW.
unsigned int CSorvanCardModule::exchange(CAPDUCommand& command, CAPDUResponse& data, CAPDUResponse& status)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    return m_reader->transmitAPDU(command, data, status, kOwnClass, false, true);
}

unsigned int CSorvanCardModule::isPinVerified(const wchar_t* name, unsigned int* tries)
{
    if (m_persoDesc == nullptr)
        return SCARD_E_UNEXPECTED;
    return m_persoDesc->isPinVerified(name, tries);
}

// The upper half of byte 3 is the major number and byte 4 the minor: 0x25 and 0x03 give 2 and 3.
// An answer under five bytes with a good status still returns 0, with both numbers left at 0.
unsigned int CSorvanCardModule::_getVersion(unsigned char& major, unsigned char& minor)
{
    major = 0;
    minor = 0;
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    builder->SetDefaultClassId(0x80);
    CAPDUCommand command = builder->GetData(0xDF, 0x65, 5);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = exchange(command, data, status);
    if (result != 0)
        return result;
    result = analyseSW(status);
    if (result == 0 && data.GetLength() >= 5)
    {
        major = static_cast<unsigned char>(data.GetLPBYTE()[3] >> 4);
        minor = data.GetLPBYTE()[4];
    }
    return result;
}

// size changes if the answer holds element 80 or 85 with at least two bytes, so the caller has to
// set it to a sensible value beforehand.
unsigned int CSorvanCardModule::_selectFile(unsigned int fid, unsigned int& size)
{
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    builder->SetDefaultClassId(0x00);
    CAPDUCommand command = builder->SelectFile(0x02, 0x00, fid & 0xFFFF, 0);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = exchange(command, data, status);
    // 6A86 is taken as a sign of standing in the wrong DF: go to the root, on to the profile's
    // default DF, and select once more. The results of these moves are not looked at; the second
    // SELECT decides.
    if (result == 0 && status.GetStatus() == SW_6A86)
    {
        _selectRootFile();
        if (m_persoDesc != nullptr)
            m_persoDesc->goFromMFToDefaultDF();
        // The moves in between may have set another class in the builder.
        builder->SetDefaultClassId(0x00);
        CAPDUCommand again = builder->SelectFile(0x02, 0x00, fid & 0xFFFF, 0);
        data = CAPDUResponse();
        status = CAPDUResponse();
        result = exchange(again, data, status);
    }
    if (result != 0)
        return result;
    result = analyseSW(status);
    if (result != 0)
        return result;
    CFCIParser parser;
    parser.parse(data);
    // Element 80 counts bytes, while 85 is read as bits: 04 00 gives 1024 / 8 = 128. The fallback
    // size * 8 cancels out against the division and leaves size as it was.
    if (const CFCIData* bytes = parser.getElement(0x80))
        size = twoBytes(bytes, size);
    else if (const CFCIData* bits = parser.getElement(0x85))
        size = twoBytes(bits, size * 8) / 8;
    return 0;
}

// Adds bits and clears none, so flags of an earlier query have to be removed first, as
// getTokenInfo does on its later calls.
void CSorvanCardModule::applyPinState(const wchar_t* name, CK_FLAGS countLow, CK_FLAGS finalTry,
                                      CK_FLAGS locked)
{
    unsigned int tries = 0;
    const unsigned int answer = isPinVerified(name, &tries);
    m_tokenInfo.flags |= pinStateFlag(answer, tries, countLow, finalTry, locked);
}

unsigned int CSorvanCardModule::getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode)
{
    if (info == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    if (!m_tokenInfoRead)
    {
        unsigned int status = ICardModule::getTokenInfo(info, mode);
        if (status != 0)
        {
            *info = m_tokenInfo;
            return status;
        }
        CReaderTransaction transaction(m_reader);
        status = transaction.begin();
        if (status != 0)
        {
            *info = m_tokenInfo;
            return status;
        }
        const unsigned int read =
            m_persoDesc != nullptr ? m_persoDesc->readTokenInfo(&m_tokenInfo) : SCARD_E_UNEXPECTED;
        if (m_reader->useProtectedAuthenticationPath())
            m_tokenInfo.flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
        else
            m_tokenInfo.flags &= ~static_cast<CK_FLAGS>(CKF_PROTECTED_AUTHENTICATION_PATH);
        // This branch also ends in return 0, so the caller gets a token to show instead of an
        // error.
        if (read != 0)
        {
            // Shown as a plain token; the next call reads the card again.
            memset(m_tokenInfo.label, ' ', sizeof(m_tokenInfo.label));
            memcpy(m_tokenInfo.label, UNREADABLE_TOKEN_LABEL, sizeof(UNREADABLE_TOKEN_LABEL) - 1);
            m_tokenInfo.flags = CKF_RNG | CKF_LOGIN_REQUIRED;
        }
        else
        {
            applyPinState(L"user", CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED);
            unsigned short first = 0;
            unsigned short second = 0;
            unsigned short third = 0;
            // The PIN is due for a change once first reaches third: 5 and 5 set the flag, 4 and 5
            // do not. Later calls keep the flag, since kUserStates does not include it.
            if (_checkCounters(first, second, third) && first >= third)
                m_tokenInfo.flags |= CKF_USER_PIN_TO_BE_CHANGED;
            applyPinState(L"admin", CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED);
            m_tokenInfoRead = 1;
        }
        transaction.end();
        *info = m_tokenInfo;
        return 0;
    }
    CReaderTransaction transaction(m_reader);
    bool reset = false;
    unsigned int status = transaction.begin(reset);
    if (status != 0)
        return status;
    // A reset makes the card forget verified PINs, so the login is restored before the PIN states
    // are queried.
    if (reset)
        _reAuthenticate(true, 0);
    // Without this a LOCKED or COUNT_LOW bit from an earlier call would outlast the unblocking of
    // the PIN.
    m_tokenInfo.flags &= ~(kUserStates | kSoStates);
    applyPinState(L"user", CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED);
    applyPinState(L"admin", CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED);
    transaction.end();
    *info = m_tokenInfo;
    return 0;
}
