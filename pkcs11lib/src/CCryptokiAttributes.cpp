// The engine's attribute reading: the values of one object the session may
// see, attribute by attribute.
#include "CCryptoki.h"
#include "CP11Utils.h"
#include "CSession.h"
#include "Objects/CCryptoObject.h"
#include "Toolbox/Win32Status.h"

namespace
{

// The object answers in Win32 codes for these two refusals; the loop below also accepts the
// PKCS#11 codes of the same meaning.
const unsigned int kNoSuchAttribute = ERROR_INVALID_DATA;
const unsigned int kSensitiveAttribute = ERROR_INVALID_ACCESS;
// CK_UNAVAILABLE_INFORMATION is all ones at the width of CK_ULONG. Where that is 64 bits the two
// values differ, so the loop has to translate between them.
const unsigned int kUnavailable32 = 0xFFFFFFFFu;

} // namespace

CK_RV CCryptoki::getAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                                   CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    CCryptokiLock guard(m_mutex);
    if (!m_bInitialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (attributes == nullptr && count != 0)
        return CKR_ARGUMENTS_BAD;
    CSession* session = nullptr;
    CK_RV rv = findSession(handle, session);
    if (rv != CKR_OK)
        return rv;
    CCryptoObject* found = nullptr;
    rv = findVisibleObject(session, object, found);
    if (rv != CKR_OK)
        return rv;
    const unsigned int refreshed = session->refreshObject(found);
    if (refreshed != 0)
        return sessionStatus(refreshed);

    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i)
    {
        CK_ATTRIBUTE& attribute = attributes[i];
        // Clamped, not just cast: with a 64-bit CK_ULONG a length of 0x100000010 would otherwise
        // shrink to 0x10.
        unsigned int length = attribute.ulValueLen > kUnavailable32
                                  ? kUnavailable32
                                  : static_cast<unsigned int>(attribute.ulValueLen);
        const unsigned int status =
            found->getAttributeValue(static_cast<unsigned int>(attribute.type), attribute.pValue, &length);
        if (status == 0)
        {
            // Without this widening, a caller with 64-bit lengths would take 4294967295 for a real
            // size.
            attribute.ulValueLen = length == kUnavailable32 ? CK_UNAVAILABLE_INFORMATION : length;
            continue;
        }
        // Every attribute is answered; the first refusal of a kind decides.
        CK_RV refusal = CKR_OK;
        // The three refusals handled here concern one attribute and let the loop go on. Any other
        // status ends the call at once and leaves the later entries untouched.
        if (status == kNoSuchAttribute || status == CKR_ATTRIBUTE_TYPE_INVALID)
            refusal = CKR_ATTRIBUTE_TYPE_INVALID;
        else if (status == kSensitiveAttribute || status == CKR_ATTRIBUTE_SENSITIVE)
            refusal = CKR_ATTRIBUTE_SENSITIVE;
        else if (status == ERROR_NOT_ENOUGH_MEMORY)
            refusal = CKR_BUFFER_TOO_SMALL;
        else
            return sessionStatus(status);
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        // With a sensitive attribute first and an unknown type second, the call returns
        // CKR_ATTRIBUTE_SENSITIVE, and readable entries after them are still filled.
        if (result == CKR_OK)
            result = refusal;
    }
    return result;
}
