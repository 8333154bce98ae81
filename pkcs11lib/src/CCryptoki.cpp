/*
 * Starts and stops the Cryptoki engine and answers the calls on slots and tokens. A typical call
 * holds a CEntry for its whole length, checks its arguments, lets findToken turn the slot id into
 * a token and converts the token's status to a CKR value. initialize builds the mutex, the event
 * queue, the reader context and the slot manager in that order, and sets the initialised flag
 * last. finalize clears the flag first and releases the mutex last. waitForSlotEvent shares only
 * the flag, the queue and their guard with the rest, so a blocked waiter holds up no other call.
 */
#include "CCryptoki.h"

#include <string.h>

#include <new>

#include "CContextManager.h"
#include "CP11Utils.h"
#include "CSlotEventQueue.h"
#include "CToken.h"
#include "QelCryptolibP11.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/CVelkaSettingsKRV.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/WinSystem.h"

namespace
{

// Text after the prefix is ignored, so "VirtualModeOn;x" matches "VirtualModeOn" too.
bool startsWith(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// PKCS#11 text fields have a fixed width, are filled with blanks and carry no terminating zero.
// "VORMAX" in the 32-byte manufacturerID becomes 6 letters and 26 blanks; a text longer than the
// field is cut.
void padded(CK_UTF8CHAR* field, size_t size, const char* text)
{
    memset(field, ' ', size);
    size_t length = strlen(text);
    memcpy(field, text, length < size ? length : size);
}

} // namespace

CCryptoki::CCryptoki()
    : m_bInitialized(0), m_pSlotEvents(nullptr), m_hStringLibrary(nullptr), m_bAllObjectsVisible(false),
      m_nVirtualSlotMode(0)
{
    // The settings must be loaded before LoadSatelliteDll, which is given them to find the string
    // library.
    VelkaSettings.load();
    VelkaSettingsKRV.load();
    DllInit();
    CUtils::LoadSatelliteDll(VelkaSettings, "QelCryptoki", m_hStringLibrary);
}

CCryptoki::~CCryptoki()
{
    if (m_hStringLibrary != nullptr)
    {
        FreeLibrary(m_hStringLibrary);
        m_hStringLibrary = nullptr;
    }
    DllExit();
}

// Takes no engine lock and tests neither the initialised flag nor the slot range, so these are up
// to the caller. The token pointer is returned whatever the status says, and status may be null.
CToken* CCryptoki::getToken(CK_SLOT_ID slotId, unsigned int* status)
{
    unsigned int found = 0;
    CToken* token = m_slotManager.getToken(slotId, &found);
    if (status != nullptr)
        *status = found != CKR_OK ? CP11Utils::convertCryptokiError(found) : CKR_OK;
    return token;
}

// Callers hold the engine lock through their CEntry. The last slot id is itself valid: with a last
// id of 3, slot 3 is looked up and slot 4 is refused. On an error the token may still be set, so
// callers must test the return value and not the pointer.
CK_RV CCryptoki::findToken(CK_SLOT_ID slotId, CToken*& token)
{
    token = nullptr;
    // Slot ids count from the first slot index: every id the slot list
    // gives is accepted.
    if (slotId > m_slotManager.getLastSlotId())
        return CKR_SLOT_ID_INVALID;
    unsigned int status = 0;
    token = m_slotManager.getToken(slotId, &status);
    if (status != CKR_OK)
    {
        // With a token at hand its own error is passed on. Without one, the errors shrink to two
        // answers: card not recognised, or no token present.
        if (token != nullptr)
            return CP11Utils::convertCryptokiError(status);
        // A card that no module serves is there all the same: saying "not
        // present" would contradict the slot's token-present flag.
        if (CP11Utils::convertCryptokiError(status) == CKR_TOKEN_NOT_RECOGNIZED)
            return CKR_TOKEN_NOT_RECOGNIZED;
        return CKR_TOKEN_NOT_PRESENT;
    }
    return token != nullptr ? CKR_OK : CKR_TOKEN_NOT_PRESENT;
}

CK_RV CCryptoki::tokenAnswer(CK_SLOT_ID slotId)
{
    CToken* token = nullptr;
    const CK_RV rv = findToken(slotId, token);
    if (rv != CKR_OK)
        return rv;
    // A token answers through its card module; none is loaded yet.
    return CKR_TOKEN_NOT_RECOGNIZED;
}

CK_RV CCryptoki::findSession(CK_SESSION_HANDLE handle, CSession*& session)
{
    // Handles are 32-bit: the high bits of a CK_ULONG name nothing.
    session = m_sessions.getSession(static_cast<unsigned int>(handle));
    return session != nullptr ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

CK_RV CCryptoki::sessionAnswer(CK_SESSION_HANDLE handle)
{
    CEntry entry(*this);
    CSession* session = nullptr;
    const CK_RV rv = entry.session(handle, session);
    // Never a success for a call that did nothing.
    return rv != CKR_OK ? rv : CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV CCryptoki::slotAnswer(CK_SLOT_ID slotId)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    CToken* token = nullptr;
    return findToken(slotId, token);
}

// The match is made at the start of the text, so one option is read per C_Initialize.
// "VirtualModeOn" gives mode 1 and "VirtualModeOff" mode 2; "ForceAllObjectsVisibility" makes all
// objects visible and leaves the mode at 0.
void CCryptoki::readOptionText(const char* text)
{
    if (startsWith(text, "ForceAllObjectsVisibility") ||
        startsWith(text, "PrivateObjectsVisibleWithoutLogin"))
        m_bAllObjectsVisible = true;
    if (startsWith(text, "VirtualModeOff"))
        m_nVirtualSlotMode = 2;
    else if (startsWith(text, "VirtualModeOn"))
        m_nVirtualSlotMode = 1;
    else
        m_nVirtualSlotMode = 0;
}

void CCryptoki::releaseSlotEvent()
{
    // The pointer is taken away under the guard, so no new waiter can enter the queue. The delete
    // comes after the guard is released, because it may wait, and a new waitForSlotEvent call must
    // meanwhile be able to get the guard and be refused.
    CSlotEventQueue* events = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_slotEventGuard);
        events = m_pSlotEvents;
        m_pSlotEvents = nullptr;
    }
    // Waits until the last waiter has left.
    delete events;
}

// Uses no CEntry, since the engine mutex is made only in here. Each failure after that point
// undoes the steps already taken, in reverse order, and leaves the flag at 0.
CK_RV CCryptoki::initialize(void* initArgs)
{
    if (m_bInitialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    m_nVirtualSlotMode = 0;
    if (initArgs != nullptr)
    {
        CK_C_INITIALIZE_ARGS* args = static_cast<CK_C_INITIALIZE_ARGS*>(initArgs);
        if (args->pReserved != nullptr)
            readOptionText(static_cast<const char*>(args->pReserved));
        // The application's locking arguments go to the mutex class before init makes the engine's
        // mutex. A null initArgs skips this and the option text.
        CK_RV rv = CCryptokiMutex::initialize(*args);
        if (rv != CKR_OK)
            return rv;
    }
    try
    {
        if (m_mutex.init() != CKR_OK)
        {
            m_mutex.release();
            return CKR_CANT_LOCK;
        }
    }
    catch (...)
    {
        m_mutex.release();
        return CKR_CANT_LOCK;
    }

    CSlotEventQueue* events = new (std::nothrow) CSlotEventQueue();
    if (events == nullptr)
    {
        m_mutex.release();
        return CKR_NO_EVENT;
    }
    {
        // The queue is published while the flag is still 0, so waitForSlotEvent keeps refusing. It
        // has to exist before the context, whose watcher posts into it.
        std::lock_guard<std::mutex> guard(m_slotEventGuard);
        m_pSlotEvents = events;
    }

    m_sessions.removeAllSession();
    CContextManager* context = CContextManager::getInstance(events, &m_mutex);
    unsigned int status =
        context != nullptr ? context->initialize() : static_cast<unsigned int>(CKR_HOST_MEMORY);
    if (status != CKR_OK)
    {
        // Without its readers the library is not usable: undo what was made
        // and stay uninitialised, so that a later C_Initialize can retry.
        if (context != nullptr)
            context->finalize(false);
        // finalize has already deleted the context, so this does nothing more unless there was
        // none to finalize. The queue goes after it, once the watcher that posts into it has
        // stopped.
        CContextManager::releaseInstance();
        releaseSlotEvent();
        m_mutex.release();
        return CKR_GENERAL_ERROR;
    }
    // Runs after the context is up, so the readers are known before the slots are set up over
    // them.
    m_slotManager.initialize(&m_sessions, m_nVirtualSlotMode);
    {
        std::lock_guard<std::mutex> guard(m_slotEventGuard);
        m_bInitialized = 1;
    }
    return CKR_OK;
}

// Works in two phases: the inner block shuts the engine to callers under its lock, and the rest
// takes down the watcher with the lock released. A non-null reserved pointer is refused before
// anything changes.
CK_RV CCryptoki::finalize(void* reserved, bool internalCall)
{
    {
        CEntry entry(*this);
        if (entry.ready() != CKR_OK)
            return entry.ready();
        if (reserved != nullptr)
            return CKR_ARGUMENTS_BAD;
        {
            // Every waiter wakes with CKR_CRYPTOKI_NOT_INITIALIZED.
            std::lock_guard<std::mutex> events(m_slotEventGuard);
            // An entry that was waiting for the engine lock finds the flag at 0 when it gets its
            // turn, so it touches no session or slot during the second phase.
            m_bInitialized = 0;
            if (m_pSlotEvents != nullptr)
                m_pSlotEvents->close();
        }
        m_sessions.removeAllSession();
        m_slotManager.removeAll();
    }
    // The watcher takes the engine lock on card removal: stop it unlocked,
    // and only then drop the events it posts.
    CContextManager* context = CContextManager::getInstance(m_pSlotEvents, &m_mutex);
    if (context != nullptr)
        context->finalize(internalCall);
    CContextManager::releaseInstance();
    releaseSlotEvent();
    // Last: the watcher, which takes the lock, is gone now.
    m_mutex.release();
    return CKR_OK;
}

CK_RV CCryptoki::getInfo(CK_INFO* info)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (info == nullptr)
        return CKR_ARGUMENTS_BAD;
    memset(info, 0, sizeof(*info));
    // 2.20 is the PKCS#11 level of the interface; libraryVersion below is the library's own
    // number, 1.2.
    info->cryptokiVersion.major = 2;
    info->cryptokiVersion.minor = 20;
    padded(info->manufacturerID, sizeof(info->manufacturerID), "VORMAX");
    info->flags = 0;
    padded(info->libraryDescription, sizeof(info->libraryDescription), "VORMAX PKCS#11 Library");
    info->libraryVersion.major = 1;
    info->libraryVersion.minor = 2;
    return CKR_OK;
}

// Skips the initialised test, because PKCS#11 lets an application fetch the function list before
// C_Initialize.
CK_RV CCryptoki::getFunctionList(CK_FUNCTION_LIST** list)
{
    CCryptokiLock guard(m_mutex);
    if (list == nullptr)
        return CKR_ARGUMENTS_BAD;
    *list = GetFunctionList();
    return CKR_OK;
}

CK_RV CCryptoki::getSlotList(unsigned char tokenPresent, CK_SLOT_ID* list, CK_ULONG* count)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (count == nullptr)
        return CKR_ARGUMENTS_BAD;
    // The array has a fixed size, so getSlots must never list more than kMaxSlots ids.
    unsigned long ids[kMaxSlots] = {};
    int listed = 0;
    m_slotManager.getSlots(tokenPresent == CK_TRUE, listed, ids);
    const CK_ULONG found = static_cast<CK_ULONG>(listed);
    // A null list asks for the number of slots alone. With 3 slots and room for 2, the count is
    // set to 3, the list stays untouched and the answer is CKR_BUFFER_TOO_SMALL, so the caller can
    // retry with enough room.
    if (list != nullptr)
    {
        if (*count < found)
        {
            *count = found;
            return CKR_BUFFER_TOO_SMALL;
        }
        for (CK_ULONG i = 0; i < found; ++i)
            list[i] = ids[i];
    }
    *count = found;
    return CKR_OK;
}

CK_RV CCryptoki::getSlotInfo(CK_SLOT_ID slotId, CK_SLOT_INFO* info)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (info == nullptr)
        return CKR_ARGUMENTS_BAD;
    // The range is tested here because this call goes to the slot manager directly: findToken
    // would refuse a slot that has no token, and such a slot must still be described.
    if (slotId > m_slotManager.getLastSlotId())
        return CKR_SLOT_ID_INVALID;
    const CK_RV rv = m_slotManager.getSlotInfo(slotId, info);
    // An empty slot is no error here.
    if (rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_TOKEN_NOT_RECOGNIZED)
        return CKR_OK;
    return rv;
}

CK_RV CCryptoki::getTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO* info)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (info == nullptr)
        return CKR_ARGUMENTS_BAD;
    CToken* token = nullptr;
    const CK_RV rv = findToken(slotId, token);
    if (rv != CKR_OK)
        return rv;
    const unsigned int status = token->getTokenInfo(info);
    if (status != 0)
        return CP11Utils::convertCryptokiError(status);
    // The session counts are kept by the engine and not by the token, so they are written over
    // whatever getTokenInfo left there.
    info->ulSessionCount = m_sessions.countSession(token);
    info->ulRwSessionCount = m_sessions.countSessionRW(token);
    return CKR_OK;
}

CK_RV CCryptoki::getMechanismList(CK_SLOT_ID slotId, CK_MECHANISM_TYPE* list, CK_ULONG* count)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (count == nullptr)
        return CKR_ARGUMENTS_BAD;
    CToken* token = nullptr;
    const CK_RV rv = findToken(slotId, token);
    if (rv != CKR_OK)
        return rv;
    // The module counts in 32 bits.
    unsigned int room = *count > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<unsigned int>(*count);
    // The room is capped rather than cut to 32 bits: a count of 0x100000002 would otherwise shrink
    // to 2. The count is written back even when the status is an error, so the caller sees the
    // number the token gave.
    const unsigned int status = token->getSupportedMechanisms(list, &room);
    *count = room;
    return status != 0 ? CP11Utils::convertCryptokiError(status) : CKR_OK;
}

CK_RV CCryptoki::getMechanismInfo(CK_SLOT_ID slotId, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (info == nullptr)
        return CKR_ARGUMENTS_BAD;
    CToken* token = nullptr;
    const CK_RV rv = findToken(slotId, token);
    if (rv != CKR_OK)
        return rv;
    // The result is returned without conversion, so the token has to answer in CKR values here.
    return token->getMechanismInfo(type, info);
}

CK_RV CCryptoki::waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID* slot, void* reserved)
{
    // No CEntry is made, because sleeping with the engine lock held would block every other call,
    // C_Finalize included. This first test is a quick way out; the one under the guard decides.
    if (!m_bInitialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot == nullptr || reserved != nullptr)
        return CKR_ARGUMENTS_BAD;
    CSlotEventQueue* events = nullptr;
    {
        // Entered under the guard, so that C_Finalize either sees this
        // waiter and wakes it, or this call sees the library finalised.
        std::lock_guard<std::mutex> guard(m_slotEventGuard);
        if (!m_bInitialized || m_pSlotEvents == nullptr)
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        events = m_pSlotEvents;
        events->enter();
    }
    // Events wait in the queue until a call takes them, so one that comes
    // between two calls is not lost, and a call without CKF_DONT_BLOCK
    // returns at once when one is pending.
    CK_SLOT_ID event = 0;
    // Runs outside the guard, which C_Finalize needs to close the queue and wake this call. The
    // queue must not be touched after take returns, since it may be deleted once its last waiter
    // has gone.
    const CK_RV rv = events->take((flags & CKF_DONT_BLOCK) == 0, &event);
    if (rv == CKR_OK)
        *slot = event;
    return rv;
}

CK_RV CCryptoki::initToken(CK_SLOT_ID slotId, PinHolder* pin, CK_ULONG pinLength, CK_UTF8CHAR* label)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    // A null PIN is accepted only with length 0. The label is needed in either case.
    if ((pin == nullptr && pinLength != 0) || label == nullptr)
        return CKR_ARGUMENTS_BAD;
    CToken* token = nullptr;
    const CK_RV rv = findToken(slotId, token);
    if (rv != CKR_OK)
        return rv;
    // PKCS#11 forbids C_InitToken while any session is open on the token.
    if (m_sessions.isSessionExist(token))
        return CKR_SESSION_EXISTS;
    return initTokenOn(token, pin, pinLength, label);
}

CK_RV CCryptoki::initTokenOn(CToken* token, PinHolder* pin, CK_ULONG pinLength, CK_UTF8CHAR* label)
{
    if (token->getICardModule() == nullptr)
        return CKR_TOKEN_NOT_PRESENT;

    // The size comes from the label field of CK_TOKEN_INFO, 32 bytes; sizeof does not evaluate its
    // operand, so the null pointer is never read. The loop stops at a zero byte or at 32: "CARD"
    // and a zero gives 4 letters and 28 blanks, and a full label needs no terminator.
    CK_UTF8CHAR newLabel[sizeof(((CK_TOKEN_INFO*)nullptr)->label)];
    memset(newLabel, ' ', sizeof(newLabel));
    for (size_t i = 0; i < sizeof(newLabel) && label[i] != 0; ++i)
        newLabel[i] = label[i];

    // The current information is read first, so that the write below changes the label, and on a
    // new token the two flags, but keeps the other fields.
    CK_TOKEN_INFO info = CK_TOKEN_INFO();
    unsigned int status = token->getTokenInfo(&info);
    if (status != 0)
        return CP11Utils::convertCryptokiError(status);
    memcpy(info.label, newLabel, sizeof(newLabel));
    const unsigned int length = static_cast<unsigned int>(pinLength);
    // A token not yet initialised gets its flags and label in one write and is not cleaned.
    if ((info.flags & CKF_TOKEN_INITIALIZED) == 0)
    {
        info.flags |= CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
        status = token->writeTokenInfo(&info, pin, length);
    }
    else
    {
        // The write proves the security officer's PIN: a refused one cleans
        // nothing.
        status = token->writeTokenInfo(&info, pin, length);
        if (status != 0)
            return CP11Utils::convertCryptokiError(status);
        status = token->cleanToken(pin, length);
    }
    // The token object takes the new information only after every step has succeeded; after a
    // failure it keeps what it had.
    if (status == 0)
        token->setTokenInfo(info);
    return CP11Utils::convertCryptokiError(status);
}

// A leftover of parallel functions in PKCS#11, which prescribes this fixed answer. The session
// handle is not looked up, so an invalid one gets the same reply.
CK_RV CCryptoki::getFunctionStatus(CK_SESSION_HANDLE session)
{
    CEntry entry(*this);
    return entry.ready() != CKR_OK ? entry.ready() : CKR_FUNCTION_NOT_PARALLEL;
}

CK_RV CCryptoki::cancelFunction(CK_SESSION_HANDLE session)
{
    CEntry entry(*this);
    return entry.ready() != CKR_OK ? entry.ready() : CKR_FUNCTION_NOT_PARALLEL;
}
