// The engine's object search: argument checks around the session's search.
#include <limits.h>

#include "CCryptoki.h"
#include "CP11Utils.h"
#include "CSession.h"
#include "Objects/CTemplate.h"

CK_RV CCryptoki::findObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    // The entry is asked first, so an engine that is not ready answers with its own status
    // whatever the arguments are.
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (attributes == nullptr && count != 0)
        return CKR_ARGUMENTS_BAD;
    // setTemplate() takes an int, so a larger count is refused here and both narrowing casts below
    // keep the value. A null array with count 0 passes and gives an empty template.
    if (count > INT_MAX)
        return CKR_ARGUMENTS_BAD;
    if (CP11Utils::hasOverlongValue(attributes, count))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    CSession* session = nullptr;
    const CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    if (session->getToken() == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    CTemplate wanted;
    if (attributes != nullptr && count != 0)
        wanted.setTemplate(attributes, static_cast<int>(count));
    return sessionStatus(session->findObjectsInit(wanted, static_cast<unsigned int>(count)));
}

CK_RV CCryptoki::findObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount,
                             CK_ULONG* count)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if ((objects == nullptr && maxCount != 0) || count == nullptr)
        return CKR_ARGUMENTS_BAD;
    CSession* session = nullptr;
    const CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    // The session counts in unsigned int. Where CK_ULONG has 64 bits, a request for 0x100000005
    // handles is clamped to 0xFFFFFFFF; a plain cast would leave 5.
    const unsigned int max = maxCount > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(maxCount);
    // Starts at 0 because it is copied to the caller before the status is converted, so the count
    // is defined after a failed search too.
    unsigned int found = 0;
    const unsigned int status = session->findObjects(objects, max, &found);
    *count = found;
    return sessionStatus(status);
}

CK_RV CCryptoki::findObjectsFinal(CK_SESSION_HANDLE handle)
{
    CEntry entry(*this);
    CSession* session = nullptr;
    const CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    return sessionStatus(session->findObjectsFinal());
}
