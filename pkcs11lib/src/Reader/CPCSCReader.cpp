/*
 * Drives one card reader through the PC/SC service. open gets a context, powerOn connects to the
 * card and reads its ATR, transmitData exchanges APDUs, and powerOff and close undo the first two
 * in reverse. These share the context, the card handle, m_state and a count of nested
 * transactions, and they call one another to recover when the service has restarted or the card
 * was reset. With m_owner clear the handles are borrowed: powerOn, powerOff, reset, close and the
 * destructor then neither connect nor release anything.
 */
#include "Reader/CPCSCReader.h"

#include <cstring>

#include "Reader/CApduTracer.h"
#include "Reader/CPcscApi.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/WinTypes.h"

namespace
{

const DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
const DWORD kReaderNameSize = 256;
const DWORD kAtrBufferSize = 100;

inline unsigned int code(LONG result)
{
    return CPcscApi::code(result);
}

// Both sides go through code() so that they are compared as the same unsigned type, whatever the
// width or sign of LONG.
inline bool is(LONG result, LONG expected)
{
    return code(result) == code(expected);
}

} // namespace

// Starts without handles and owns those it later obtains. The dump setting is read once here, so
// changing it affects readers built afterwards.
CPCSCReader::CPCSCReader()
    : m_hContext(0), m_hCard(0), m_owner(1),
      m_traceApduData(VelkaSettings.getBool(VelkaKeys::LogApduData) != 0)
{
}

// Adopts handles that already exist. A nonzero owner hands over their release as well, to close or
// the destructor.
CPCSCReader::CPCSCReader(SCARDCONTEXT context, SCARDHANDLE card, short owner)
    : m_hContext(context), m_hCard(card), m_owner(owner),
      m_traceApduData(VelkaSettings.getBool(VelkaKeys::LogApduData) != 0)
{
}

CPCSCReader::~CPCSCReader()
{
    const CPcscApi& api = CPcscApi::get();
    if (m_owner)
    {
        if (m_hCard != 0)
        {
            VELKA_LOGGER->writeLogs(SEV_DEBUG, "SCardDisconnect");
            // The card is disconnected before its context is released, and is left as it is,
            // without a reset or power-down.
            api.Disconnect(m_hCard, SCARD_LEAVE_CARD);
        }
        if (m_hContext != 0)
            api.ReleaseContext(m_hContext);
    }
    m_hCard = 0;
    m_hContext = 0;
    m_state = READER_CLOSED;
}

// After either code the context is of no more use, and callers answer with renewContext.
bool CPCSCReader::isServiceGone(unsigned int status)
{
    return status == code(SCARD_E_SERVICE_STOPPED) || status == code(SCARD_E_NO_SERVICE);
}

// The result of the release is just logged, since the old context may already be dead. m_hCard is
// left alone although it came from the old context, so callers must reconnect or clear it.
unsigned int CPCSCReader::renewContext(const char* prefix)
{
    const CPcscApi& api = CPcscApi::get();
    LONG rv = api.ReleaseContext(m_hContext);
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "%sSCardReleaseContext (%04X)\n", prefix, code(rv));
    m_hContext = 0;
    rv = api.EstablishContext(g_dwScardScope, nullptr, nullptr, &m_hContext);
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "%sSCardEstablishContext (%04X)\n", prefix, code(rv));
    if (rv != SCARD_S_SUCCESS)
        m_hContext = 0;
    return code(rv);
}

// Gets a context without touching the card. Call it with no context held, as m_hContext is
// overwritten without a release.
unsigned int CPCSCReader::open(DWORD shareMode)
{
    if (shareMode < SCARD_SHARE_EXCLUSIVE || shareMode > SCARD_SHARE_DIRECT)
        return SCARD_E_INVALID_PARAMETER;
    // Kept for the later Connect and Reconnect calls, which all use this mode.
    m_shareMode = shareMode;
    const LONG rv = CPcscApi::get().EstablishContext(g_dwScardScope, nullptr, nullptr, &m_hContext);
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "SCardEstablishContext (%04X)", code(rv));
    if (rv != SCARD_S_SUCCESS)
    {
        m_hContext = 0;
        return code(rv);
    }
    m_state = READER_OPENED;
    return 0;
}

unsigned int CPCSCReader::readCardStatus()
{
    // Cleared first, so that a failed status call leaves no ATR of an earlier card behind.
    m_atrLength = 0;
    char names[kReaderNameSize];
    DWORD namesLength = kReaderNameSize;
    DWORD state = 0;
    DWORD protocol = 0;
    BYTE atr[kAtrBufferSize];
    DWORD atrLength = kAtrBufferSize;
    const LONG rv = CPcscApi::get().Status(m_hCard, names, &namesLength, &state, &protocol, atr, &atrLength);
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "SCardStatus (%04X)", code(rv));
    if (rv != SCARD_S_SUCCESS)
        return code(rv);
    m_state = READER_CONNECTED;
    // transmitData picks its protocol header by this value. For borrowed handles this is where it
    // gets filled, as no Connect or Reconnect reports it.
    m_cardProtocol = protocol;
    // The service reports at most 33 bytes; anything beyond the field is cut.
    const DWORD kept = atrLength < sizeof(m_atr) ? atrLength : sizeof(m_atr);
    memcpy(m_atr, atr, kept);
    m_atrLength = static_cast<unsigned int>(kept);
    return 0;
}

unsigned int CPCSCReader::powerOn()
{
    const CPcscApi& api = CPcscApi::get();
    CLogger* logger = VELKA_LOGGER;
    logger->writeLogs(SEV_DEBUG, "POWER_ON");
    if (m_owner && m_hCard != 0)
    {
        // Leaving the card alone is tried first because it keeps the card's state, such as a
        // verified PIN.
        LONG rv = api.Reconnect(m_hCard, m_shareMode, kProtocols, SCARD_LEAVE_CARD, &m_cardProtocol);
        logger->writeLogs(SEV_DEBUG, "SCardReconnect SCARD_LEAVE_CARD (%04X)", code(rv));
        if (isServiceGone(code(rv)))
        {
            renewContext("");
            rv = api.Reconnect(m_hCard, m_shareMode, kProtocols, SCARD_LEAVE_CARD, &m_cardProtocol);
            logger->writeLogs(SEV_DEBUG, "SCardReconnect SCARD_LEAVE_CARD on reader %s (%04X)", m_szName,
                              code(rv));
        }
        if (rv != SCARD_S_SUCCESS)
        {
            // The harder second try cuts the card's power, which loses whatever state it held.
            rv = api.Reconnect(m_hCard, m_shareMode, kProtocols, SCARD_UNPOWER_CARD, &m_cardProtocol);
            logger->writeLogs(SEV_DEBUG, "SCardReconnect SCARD_UNPOWER_CARD (%04X)", code(rv));
        }
        if (rv != SCARD_S_SUCCESS)
        {
            m_hCard = 0;
            // With m_hCard at 0 the nested call takes the Connect branch below, so the recursion
            // goes one level deep.
            return powerOn();
        }
        m_state = READER_CONNECTED;
    }
    else if (m_owner)
    {
        // A context may be missing because the reader was closed, for instance after a failed
        // transmit; it is reopened in the last share mode.
        if (m_hContext == 0)
        {
            const unsigned int opened = open(m_shareMode);
            if (opened != 0)
                return opened;
        }
        LONG rv = api.Connect(m_hContext, m_szName, m_shareMode, kProtocols, &m_hCard, &m_cardProtocol);
        logger->writeLogs(SEV_DEBUG, "SCardConnect on reader %s %04X (%04X)", m_szName,
                          static_cast<unsigned int>(m_cardProtocol), code(rv));
        // These codes point to a stale context or reader list, so one more try is made with a new
        // context. Other failures are returned at once.
        if (is(rv, SCARD_E_INVALID_HANDLE) || is(rv, SCARD_E_UNKNOWN_READER) || isServiceGone(code(rv)))
        {
            renewContext("");
            rv = api.Connect(m_hContext, m_szName, m_shareMode, kProtocols, &m_hCard, &m_cardProtocol);
            logger->writeLogs(SEV_DEBUG, "SCardConnect on reader %s (%04X)", m_szName, code(rv));
        }
        // Callers get one code for an absent card, SCARD_E_NO_SMARTCARD, in place of the warning.
        if (is(rv, SCARD_W_REMOVED_CARD))
        {
            m_hCard = 0;
            return SCARD_E_NO_SMARTCARD;
        }
        if (rv != SCARD_S_SUCCESS)
        {
            m_hCard = 0;
            return code(rv);
        }
        m_state = READER_CONNECTED;
    }
    return readCardStatus();
}

unsigned int CPCSCReader::powerOff(DWORD disposition)
{
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "POWER_OFF\n");
    if (m_owner)
    {
        // Leave, unpower and eject are accepted. Resetting is refused here; reset() does that and
        // keeps the connection.
        if (disposition == SCARD_RESET_CARD || disposition > SCARD_EJECT_CARD)
            return SCARD_E_INVALID_PARAMETER;
        const CPcscApi& api = CPcscApi::get();
        LONG rv = SCARD_S_SUCCESS;
        if (m_hCard != 0)
        {
            // The service knows one transaction however deep the count is, so a count of 3 is also
            // ended by a single call.
            if (m_transactionCount > 0)
            {
                api.EndTransaction(m_hCard, SCARD_LEAVE_CARD);
                m_transactionCount = 0;
            }
            rv = api.Disconnect(m_hCard, disposition);
            // The handle is dropped even when the disconnect fails. The context stays, so powerOn
            // can connect again without open.
            m_hCard = 0;
        }
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "SCardDisconnect (%04X)", code(rv));
        if (rv != SCARD_S_SUCCESS)
            return code(rv);
    }
    m_state = READER_OPENED;
    return 0;
}

unsigned int CPCSCReader::reset()
{
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "RESET\n");
    if (!m_owner)
        return readCardStatus();
    if (m_hCard != 0)
    {
        // The reset makes the card forget its security state, and the protocol is negotiated anew,
        // hence the update of m_cardProtocol.
        const LONG rv =
            CPcscApi::get().Reconnect(m_hCard, m_shareMode, kProtocols, SCARD_RESET_CARD, &m_cardProtocol);
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "SCardReconnect (%04X)", code(rv));
        if (rv != SCARD_S_SUCCESS)
            return code(rv);
    }
    m_state = READER_CONNECTED;
    return 0;
}

// The card goes before the context it was connected through. If either step fails the method
// returns early, with m_hContext kept and the state not yet READER_CLOSED.
unsigned int CPCSCReader::close(DWORD disposition)
{
    if (m_owner)
    {
        if (isConnect())
        {
            const unsigned int off = powerOff(disposition);
            if (off != 0)
                return off;
        }
        if (m_hContext != 0)
        {
            const LONG rv = CPcscApi::get().ReleaseContext(m_hContext);
            VELKA_LOGGER->writeLogs(SEV_DEBUG, "SCardReleaseContext");
            if (rv != SCARD_S_SUCCESS)
                return code(rv);
        }
    }
    // Borrowed handles are forgotten here without being released; they remain their owner's.
    m_hContext = 0;
    m_hCard = 0;
    m_state = READER_CLOSED;
    return 0;
}

unsigned int CPCSCReader::transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                                       LPDWORD responseLength)
{
    // The four header bytes are the shortest possible APDU.
    if (commandLength < 4)
        return SCARD_E_INVALID_PARAMETER;
    if (command == nullptr || response == nullptr || responseLength == nullptr)
        return SCARD_E_INSUFFICIENT_BUFFER;
    if (!isConnect())
        return SCARD_E_NO_SMARTCARD;

    CApduTracer::traceCommand(command, commandLength, m_traceApduData && !isSecretDataExchange());
    // Worked out from the command, since the answer alone cannot show that it holds a deciphered
    // block or shared secret.
    const bool secretAnswer =
        CApduTracer::hasSecretAnswer(command, commandLength) || isSecretAnswerExchange();
    const CPcscApi& api = CPcscApi::get();
    // The header must match the protocol in use; any value but T1 is sent as T0.
    const SCARD_IO_REQUEST* pci = m_cardProtocol == SCARD_PROTOCOL_T1 ? api.t1Pci : api.t0Pci;
    // On input *responseLength is the buffer's size, and Transmit replaces it with the received
    // count. The size is kept for the retry and the clamp below.
    const DWORD capacity = *responseLength;
    LONG rv = api.Transmit(m_hCard, pci, command, commandLength, nullptr, response, responseLength);
    // These two codes get one resend, with the buffer size restored because the first call may
    // have changed it.
    if (code(rv) == RPC_X_BAD_STUB_DATA || code(rv) == ERROR_BAD_COMMAND)
    {
        *responseLength = capacity;
        rv = api.Transmit(m_hCard, pci, command, commandLength, nullptr, response, responseLength);
    }
    CLogger* logger = VELKA_LOGGER;
    if (rv != SCARD_S_SUCCESS)
    {
        logger->writeLogs(SEV_DEBUG, "Error SCardTransmit %08X (%04X)",
                          static_cast<unsigned int>(m_cardProtocol), code(rv));
        // A failed exchange gives up the card and the context, so the caller must power on again
        // before the next command.
        close(SCARD_LEAVE_CARD);
    }
    else
    {
        // Keeps the trace, which reads the last two bytes of the answer, inside the caller's
        // buffer.
        if (*responseLength > capacity)
            *responseLength = capacity;
        CApduTracer::traceResponse(response, *responseLength, m_traceApduData, secretAnswer);
    }
    logger->writeLogs(SEV_CONTINUATION, "%s", "");
    return code(rv);
}

unsigned int CPCSCReader::getReaderAttrib(DWORD attributeId, LPBYTE buffer, LPDWORD length)
{
    const CPcscApi& api = CPcscApi::get();
    if (buffer != nullptr)
    {
        DWORD needed = 0;
        api.GetAttrib(m_hCard, attributeId, nullptr, &needed);
    }
    LONG rv = api.IsValidContext(m_hContext);
    // The old context and card handle went with the service, so both are renewed before the
    // attribute is read.
    if (isServiceGone(code(rv)))
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "getReaderAttrib SCardIsValidContext (%04X)", code(rv));
        renewContext("getReaderAttrib ");
        powerOn();
    }
    rv = api.GetAttrib(m_hCard, attributeId, buffer, length);
    if (is(rv, SCARD_E_INVALID_HANDLE) && m_hCard != 0)
    {
        const unsigned int renewed = renewContext("");
        // The handle belonged to the context just released; at 0 it makes the next powerOn connect
        // afresh.
        m_hCard = 0;
        return renewed;
    }
    return code(rv);
}

unsigned int CPCSCReader::setReaderAttrib(DWORD, LPCBYTE, DWORD, void*, void*)
{
    return 0;
}

void CPCSCReader::getErrorMsg(unsigned int, char*, unsigned int, void*) {}

// For callers that do not need to know of a reset. Those that rely on a verified PIN should use
// the overload.
unsigned int CPCSCReader::beginTransaction()
{
    bool cardReset = false;
    return beginTransaction(cardReset);
}

unsigned int CPCSCReader::beginTransaction(bool& cardReset)
{
    cardReset = false;
    CLogger* logger = VELKA_LOGGER;
    // Nested calls are counted: of begin, begin, end, end, the first and the last reach the
    // service. A nested begin leaves cardReset false.
    if (m_transactionCount > 0)
    {
        ++m_transactionCount;
        logger->writeLogs(SEV_DEBUG, "beginTransaction (transaction already open, count = %d)",
                          m_transactionCount);
        return 0;
    }
    logger->writeLogs(SEV_DEBUG, "begin Transaction");
    const CPcscApi& api = CPcscApi::get();
    if (m_hContext != 0)
    {
        LONG rv = api.IsValidContext(m_hContext);
        // SCARD_F_INTERNAL_ERROR is taken as a usable context, as isValidContext does too.
        if (rv != SCARD_S_SUCCESS && !is(rv, SCARD_F_INTERNAL_ERROR))
        {
            logger->writeLogs(SEV_DEBUG, "SCardIsValidContext (%04X)", code(rv));
            // close drops the handles tied to the dead context; powerOn below then connects the
            // card under the new one.
            close(SCARD_LEAVE_CARD);
            m_hContext = 0;
            rv = api.EstablishContext(g_dwScardScope, nullptr, nullptr, &m_hContext);
            if (rv != SCARD_S_SUCCESS)
            {
                m_hContext = 0;
                logger->writeLogs(SEV_DEBUG, "Error SCardBeginTransaction (%08X)", code(rv));
                return code(rv);
            }
            rv = api.IsValidContext(m_hContext);
            logger->writeLogs(SEV_DEBUG, "SCardIsValidContext (%04X)", code(rv));
            powerOn();
            if (rv != SCARD_S_SUCCESS)
            {
                logger->writeLogs(SEV_DEBUG, "Error SCardBeginTransaction (%08X)", code(rv));
                return code(rv);
            }
        }
    }
    LONG rv = api.BeginTransaction(m_hCard);
    // Another program has reset the card. The service refuses the handle until a Reconnect
    // acknowledges this, after which the transaction is tried once more. cardReset tells the
    // caller that state such as a verified PIN is gone, and it stays true even if the retry fails.
    if (is(rv, SCARD_W_RESET_CARD))
    {
        cardReset = true;
        const LONG reconnected =
            api.Reconnect(m_hCard, m_shareMode, kProtocols, SCARD_LEAVE_CARD, &m_cardProtocol);
        rv = reconnected != SCARD_S_SUCCESS ? SCARD_W_RESET_CARD : api.BeginTransaction(m_hCard);
    }
    if (rv != SCARD_S_SUCCESS)
    {
        logger->writeLogs(SEV_DEBUG, "Error SCardBeginTransaction (%08X)", code(rv));
        return code(rv);
    }
    // Set after success alone, so a failed begin needs no matching end.
    m_transactionCount = 1;
    return 0;
}

unsigned int CPCSCReader::endTransaction()
{
    CLogger* logger = VELKA_LOGGER;
    // An end without a begin is logged and reported as success, and the count cannot go negative.
    if (m_transactionCount <= 0)
    {
        m_transactionCount = 0;
        logger->writeLogs(SEV_DEBUG, "Error endTransaction (transaction not opened)");
        return 0;
    }
    --m_transactionCount;
    if (m_transactionCount > 0)
    {
        logger->writeLogs(SEV_DEBUG, "end Transaction (decrement counter, counter = %d)", m_transactionCount);
        return 0;
    }
    logger->writeLogs(SEV_DEBUG, "end Transaction");
    const LONG rv = CPcscApi::get().EndTransaction(m_hCard, SCARD_LEAVE_CARD);
    // SCARD_E_NOT_TRANSACTED means the transaction is already over, which is what the caller
    // wanted.
    if (rv == SCARD_S_SUCCESS || is(rv, SCARD_E_NOT_TRANSACTED))
        return 0;
    logger->writeLogs(SEV_DEBUG, "Error SCardEndTransaction (%08X)", code(rv));
    // The count is already 0, so powerOff disconnects without ending the transaction a second
    // time.
    powerOff(SCARD_LEAVE_CARD);
    if (isServiceGone(code(rv)))
    {
        logger->writeLogs(SEV_DEBUG, "SCARD_E_SERVICE_STOPPED");
        close(SCARD_LEAVE_CARD);
    }
    // The caller gets the error of the failed end, not the outcome of the clean-up.
    return code(rv);
}

SCARDHANDLE CPCSCReader::getCardHandle()
{
    return m_hCard;
}

SCARDCONTEXT CPCSCReader::getCardContext()
{
    return m_hContext;
}

// Replaces the handles without releasing earlier ones, and takes the card as connected without
// asking the service. The protocol and ATR stay as they were until powerOn reads them.
void CPCSCReader::setCardContext(SCARDCONTEXT context, SCARDHANDLE card)
{
    m_hContext = context;
    m_hCard = card;
    m_state = READER_CONNECTED;
}

DWORD CPCSCReader::queryEventState()
{
    // Lets a reader be polled before anyone opened it; the share mode then becomes shared.
    if (m_hContext == 0)
        open(SCARD_SHARE_SHARED);
    SCARD_READERSTATE state;
    memset(&state, 0, sizeof(state));
    state.szReader = m_szName;
    // An unaware state with a timeout of 0 makes the service report the current state at once
    // instead of waiting for a change.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    // A failed query yields 0, which has neither the present nor the empty bit, so isCardInserted
    // answers no.
    if (CPcscApi::get().GetStatusChange(m_hContext, 0, &state, 1) != SCARD_S_SUCCESS)
        return 0;
    return state.dwEventState;
}

short CPCSCReader::isCardInserted()
{
    return (queryEventState() & SCARD_STATE_PRESENT) != 0 ? 1 : 0;
}

// Compares with the state seen by the previous call, so each change is reported once. Going from
// empty to present and changed returns 1; a second call with the card still in returns 0. After a
// failed query the stored 0 matches neither test, and the next call returns 0.
short CPCSCReader::isStatusChanged()
{
    const DWORD now = queryEventState();
    const DWORD last = m_lastStatus;
    const bool inserted = (now & SCARD_STATE_PRESENT) != 0 && (now & SCARD_STATE_CHANGED) != 0 &&
                          (last & SCARD_STATE_EMPTY) != 0;
    const bool removed = (now & SCARD_STATE_EMPTY) != 0 && (last & SCARD_STATE_PRESENT) != 0;
    m_lastStatus = now;
    return inserted || removed ? 1 : 0;
}

unsigned int CPCSCReader::isValidContext()
{
    const LONG rv = CPcscApi::get().IsValidContext(m_hContext);
    // The internal error is reported as a valid context, so callers do not drop a connection
    // because of it.
    if (is(rv, SCARD_F_INTERNAL_ERROR))
        return 0;
    return code(rv);
}
