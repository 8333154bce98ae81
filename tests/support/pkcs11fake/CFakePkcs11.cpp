/*
 * Plays a PKCS#11 token from state that a test sets up: slots, objects and results go in, the
 * token operations run against them, and the calls, PINs, mechanisms and data they were given are
 * kept to be read back. A scripted answer is looked up when a call is recorded, while a scripted
 * outcome replaces the result of an operation that succeeded. Objects belong to a slot, sessions
 * are opened on one, and a search lives inside its session. The state sits behind one
 * non-recursive mutex that the methods lock themselves, so none of them may call another while
 * holding it.
 */
#include "pkcs11fake/CFakePkcs11.h"

#include <string.h>

#include <algorithm>
#include <chrono>

namespace p11fake
{

CFakePkcs11& CFakePkcs11::instance()
{
    // Constructed on first use and shared by the whole process, so state carries over from one
    // test to the next until reset() is called.
    static CFakePkcs11 fake;
    return fake;
}

void CFakePkcs11::reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_slots.clear();
    m_answers.clear();
    m_calls.clear();
    m_appearing = 0;
    m_vanishing = 0;
    // Slots that appear during a fill are numbered from here, so a test's own slots should keep to
    // other ids.
    m_nextId = 100;
    m_fillFailure = CKR_OK;
    m_outcomes.clear();
    m_objects.clear();
    m_sessions.clear();
    m_nextSession = 1;
    m_signature = Bytes(64, 0x5A);
    m_pins.clear();
    m_signed.clear();
    m_mechanisms.clear();
    // Lets go of any login still being held. The count of waiting logins is not cleared, because
    // each one takes itself off the count as it wakes.
    m_loginHeld = false;
    m_loginChange.notify_all();
}

void CFakePkcs11::addSlot(const Slot& slot)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_slots.push_back(slot);
}

void CFakePkcs11::setAnswer(const std::string& function, CK_RV rv)
{
    // The answer stays in force for every later call of that name until it is replaced or reset()
    // clears it.
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers[function] = rv;
}

void CFakePkcs11::appearOnFill(int count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_appearing = count;
}

void CFakePkcs11::vanishOnFill(int count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_vanishing = count;
}

void CFakePkcs11::failFill(CK_RV rv)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_fillFailure = rv;
}

std::vector<Call> CFakePkcs11::calls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

// Logs the call even when its answer is scripted. True means rv now holds that answer; on false rv
// is left untouched.
bool CFakePkcs11::record(const char* function, std::vector<std::uintptr_t> arguments, CK_RV& rv)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(Call{function, std::move(arguments)});
    auto scripted = m_answers.find(function);
    if (scripted == m_answers.end())
        return false;
    rv = scripted->second;
    return true;
}

// Follows the two-call pattern: a null list asks for the count, a non-null list is a fill. The
// scripted changes happen only on a fill, which imitates readers coming and going between the two
// calls.
CK_RV CFakePkcs11::getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (pulCount == nullptr)
        return CKR_ARGUMENTS_BAD;
    if (pSlotList != nullptr)
    {
        // One slot per fill while the count lasts. With 2 slots counted and one appearing, the
        // fill finds 3, exceeds the caller's 2 and returns CKR_BUFFER_TOO_SMALL with the count set
        // to 3.
        if (m_appearing > 0)
        {
            --m_appearing;
            m_slots.push_back(Slot{m_nextId++, "appeared", true, CKR_OK});
        }
        // Runs after the appearing step and takes the last slot, so with both armed the slot that
        // has just appeared is the one removed.
        if (m_vanishing > 0 && !m_slots.empty())
        {
            --m_vanishing;
            m_slots.pop_back();
        }
        // Used up by a single fill, so a retry succeeds. Slot changes made above stay in place,
        // and the caller's count is not written.
        if (m_fillFailure != CKR_OK)
        {
            const CK_RV rv = m_fillFailure;
            m_fillFailure = CKR_OK;
            return rv;
        }
    }
    std::vector<CK_SLOT_ID> listed;
    for (const Slot& slot : m_slots)
    {
        if (!tokenPresent || slot.tokenPresent)
            listed.push_back(slot.id);
    }
    if (pSlotList != nullptr && *pulCount < listed.size())
    {
        *pulCount = listed.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    if (pSlotList != nullptr)
    {
        for (size_t i = 0; i < listed.size(); ++i)
            pSlotList[i] = listed[i];
    }
    *pulCount = listed.size();
    return CKR_OK;
}

CK_RV CFakePkcs11::getTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (pInfo == nullptr)
        return CKR_ARGUMENTS_BAD;
    for (const Slot& slot : m_slots)
    {
        if (slot.id != slotID)
            continue;
        if (!slot.tokenPresent)
            return CKR_TOKEN_NOT_PRESENT;
        if (slot.tokenInfoAnswer != CKR_OK)
            return slot.tokenInfoAnswer;
        memset(pInfo, 0, sizeof(*pInfo));
        // The label is a fixed-width field padded with blanks and without a terminating zero; a
        // longer label is cut to the field's size.
        memset(pInfo->label, ' ', sizeof(pInfo->label));
        memcpy(pInfo->label, slot.label.data(), std::min(slot.label.size(), sizeof(pInfo->label)));
        pInfo->flags = slot.flags;
        pInfo->ulMinPinLen = slot.minPinLen;
        return CKR_OK;
    }
    return CKR_SLOT_ID_INVALID;
}

CK_OBJECT_HANDLE CFakePkcs11::addObject(const Object& object)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_objects.push_back(object);
    // Handles are the position plus one, so the first object gets 1 and 0 stays free as the
    // invalid handle.
    return m_objects.size();
}

void CFakePkcs11::setOutcome(const std::string& function, CK_RV rv)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_outcomes[function] = rv;
}

void CFakePkcs11::setSignature(const Bytes& signature)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_signature = signature;
}

std::vector<Bytes> CFakePkcs11::pinsGiven() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pins;
}

std::vector<Bytes> CFakePkcs11::dataSigned() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_signed;
}

std::vector<CK_MECHANISM_TYPE> CFakePkcs11::mechanismsGiven() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mechanisms;
}

void CFakePkcs11::holdLogin()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_loginHeld = true;
}

void CFakePkcs11::releaseLogin()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_loginHeld = false;
    m_loginChange.notify_all();
}

// Waits until a login is actually blocked, so a test can act while it is in progress. Returns at
// once if one is already waiting, and false when the time runs out.
bool CFakePkcs11::awaitHeldLogin(int milliseconds)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_loginChange.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                  [this] { return m_loginsWaiting > 0; });
}

// Replaces only a success: an error found by the operation itself wins over the scripted one.
CK_RV CFakePkcs11::outcome(const char* function, CK_RV rv) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto scripted = m_outcomes.find(function);
    if (rv != CKR_OK || scripted == m_outcomes.end())
        return rv;
    return scripted->second;
}

CK_RV CFakePkcs11::openSession(CK_SLOT_ID slotID, CK_SESSION_HANDLE_PTR phSession)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (phSession == nullptr)
        return CKR_ARGUMENTS_BAD;
    auto slot =
        std::find_if(m_slots.begin(), m_slots.end(), [slotID](const Slot& s) { return s.id == slotID; });
    if (slot == m_slots.end())
        return CKR_SLOT_ID_INVALID;
    if (!slot->tokenPresent)
        return CKR_TOKEN_NOT_PRESENT;
    *phSession = m_nextSession++;
    // Starts with no search results; the slot kept here decides which objects the session can
    // find.
    m_sessions[*phSession] = Session{slotID, {}};
    return CKR_OK;
}

CK_RV CFakePkcs11::findObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto session = m_sessions.find(hSession);
    if (session == m_sessions.end())
        return CKR_SESSION_HANDLE_INVALID;
    if (pTemplate == nullptr && ulCount > 0)
        return CKR_ARGUMENTS_BAD;
    // A new search drops whatever the previous one had left. Matches are collected now, so objects
    // added later do not show up in this search.
    session->second.found.clear();
    for (size_t i = 0; i < m_objects.size(); ++i)
    {
        const Object& object = m_objects[i];
        if (object.slot != session->second.slot)
            continue;
        bool matches = true;
        // Each attribute must be present with the same length and bytes. An empty template matches
        // every object in the session's slot.
        for (CK_ULONG a = 0; a < ulCount && matches; ++a)
        {
            auto held = object.attributes.find(pTemplate[a].type);
            const unsigned char* wanted = static_cast<const unsigned char*>(pTemplate[a].pValue);
            matches = held != object.attributes.end() && held->second.size() == pTemplate[a].ulValueLen &&
                      std::equal(held->second.begin(), held->second.end(), wanted);
        }
        if (matches)
            session->second.found.push_back(i + 1);
    }
    return CKR_OK;
}

CK_RV CFakePkcs11::findObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                               CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto session = m_sessions.find(hSession);
    if (session == m_sessions.end())
        return CKR_SESSION_HANDLE_INVALID;
    if (phObject == nullptr || pulObjectCount == nullptr)
        return CKR_ARGUMENTS_BAD;
    std::vector<CK_OBJECT_HANDLE>& found = session->second.found;
    // Hands out matches from the front and removes them. With 5 matches and a maximum of 2,
    // successive calls give 2, 2, 1 and then 0, which marks the end.
    const CK_ULONG count = std::min<CK_ULONG>(ulMaxObjectCount, found.size());
    std::copy(found.begin(), found.begin() + count, phObject);
    found.erase(found.begin(), found.begin() + count);
    *pulObjectCount = count;
    return CKR_OK;
}

CK_RV CFakePkcs11::getAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_sessions.find(hSession) == m_sessions.end())
        return CKR_SESSION_HANDLE_INVALID;
    if (hObject == 0 || hObject > m_objects.size())
        return CKR_OBJECT_HANDLE_INVALID;
    if (pTemplate == nullptr)
        return CKR_ARGUMENTS_BAD;
    const Object& object = m_objects[hObject - 1];
    CK_RV rv = CKR_OK;
    // An attribute that fails does not stop the loop, so the others are still filled in. The
    // return value is the last error met, and a later success does not clear it.
    for (CK_ULONG a = 0; a < ulCount; ++a)
    {
        auto held = object.attributes.find(pTemplate[a].type);
        if (held == object.attributes.end())
        {
            pTemplate[a].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        }
        else if (pTemplate[a].pValue == nullptr)
            pTemplate[a].ulValueLen = held->second.size();
        else if (pTemplate[a].ulValueLen < held->second.size())
        {
            pTemplate[a].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        }
        else
        {
            std::copy(held->second.begin(), held->second.end(),
                      static_cast<unsigned char*>(pTemplate[a].pValue));
            pTemplate[a].ulValueLen = held->second.size();
        }
    }
    return rv;
}

CK_RV CFakePkcs11::login(CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Noted before any waiting, so the PIN can be read while the login is still held. It is not
    // checked; a refusal has to be scripted.
    m_pins.push_back(pPin != nullptr ? Bytes(pPin, pPin + ulPinLen) : Bytes());
    if (m_loginHeld)
    {
        ++m_loginsWaiting;
        // Wakes awaitHeldLogin(). Both directions share one condition variable, so notify_all is
        // needed for the right waiter to see its change.
        m_loginChange.notify_all();
        // Waiting gives up the mutex, which lets other calls, including releaseLogin(), go on
        // meanwhile.
        m_loginChange.wait(guard, [this] { return !m_loginHeld; });
        --m_loginsWaiting;
    }
    return CKR_OK;
}

CK_RV CFakePkcs11::signInit(CK_MECHANISM_PTR pMechanism)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (pMechanism == nullptr)
        return CKR_ARGUMENTS_BAD;
    m_mechanisms.push_back(pMechanism->mechanism);
    return CKR_OK;
}

CK_RV CFakePkcs11::sign(CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                        CK_ULONG_PTR pulSignatureLen)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if ((pData == nullptr && ulDataLen > 0) || pulSignatureLen == nullptr)
        return CKR_ARGUMENTS_BAD;
    // Recorded on each call that passes the argument check, so a length query followed by the real
    // call leaves two entries.
    m_signed.push_back(Bytes(pData, pData + ulDataLen));
    // A null buffer only asks for the length. With the default 64-byte signature, a 32-byte buffer
    // gets CKR_BUFFER_TOO_SMALL and the length 64.
    if (pSignature != nullptr)
    {
        if (*pulSignatureLen < m_signature.size())
        {
            *pulSignatureLen = m_signature.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        std::copy(m_signature.begin(), m_signature.end(), pSignature);
    }
    *pulSignatureLen = m_signature.size();
    return CKR_OK;
}

} // namespace p11fake
