/*
 * Exports the PKCS#11 object calls: creating, copying, destroying, measuring, reading, changing
 * and searching. Each traces its arguments, forwards them to the shared cryptoki object inside
 * exportGuard and returns that object's code unchanged. Input templates are traced with their
 * values before the call, whereas output is read only after return codes that say it was filled. A
 * search spans three exports, in the order C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal;
 * nothing about it is kept here, so the session handle alone ties the steps together.
 */
#include "CCryptoki.h"
#include "ExportTrace.h"

// The template must hold ulCount entries, because an active trace walks them before cryptoki sees
// the call.
CK_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                               CK_OBJECT_HANDLE_PTR phObject)
{
    return exportGuard(
        "C_CreateObject",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_CreateObject(0x%.8X, 0x%.8lX, 0x%.8X, 0x%.8lX)\r\n",
                         static_cast<unsigned int>(hSession), exportNumber(pTemplate),
                         static_cast<unsigned int>(ulCount), exportNumber(phObject));
            // Traced ahead of the call so that a rejected template can still be seen next to its
            // error code. A null template leaves out the header as well.
            exportTraceTemplate("Object template = \r\n", pTemplate, ulCount, true);
            CK_RV rv = cryptoki.createObject(hSession, pTemplate, ulCount, phObject);
            // The new handle is read only after success; on failure the variable may still hold
            // whatever the caller left there.
            if (rv == CKR_OK)
                exportTraceText(SEV_CONTINUATION, "\tObject created successfully. Handle = 0x%.8X\r\n",
                                static_cast<unsigned int>(*phObject));
            EXPORT_TRACE_END("END   C_CreateObject ", rv);
            return rv;
        });
}

// The template lists only the attributes that are to differ from the source object, so the trace
// shows the changes and not the full copy. The new handle is not traced; the BEGIN line gives just
// the address where it will be stored.
CK_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                             CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject)
{
    return exportGuard("C_CopyObject",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO,
                                        "BEGIN C_CopyObject(0x%.8X, 0x%.8X, 0x%.8lX, 0x%.8X, 0x%.8lX)\r\n",
                                        static_cast<unsigned int>(hSession),
                                        static_cast<unsigned int>(hObject), exportNumber(pTemplate),
                                        static_cast<unsigned int>(ulCount), exportNumber(phNewObject));
                           exportTraceTemplate("Template for new object = \r\n", pTemplate, ulCount, true);
                           CK_RV rv = cryptoki.copyObject(hSession, hObject, pTemplate, ulCount, phNewObject);
                           EXPORT_TRACE_END("END   C_CopyObject ", rv);
                           return rv;
                       });
}

CK_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject)
{
    return exportGuard("C_DestroyObject",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_DestroyObject(0x%.8X, 0x%.8X)\r\n",
                                        static_cast<unsigned int>(hSession),
                                        static_cast<unsigned int>(hObject));
                           // The handle is passed by value, so the caller's own variable keeps the
                           // old number after the object is gone.
                           CK_RV rv = cryptoki.destroyObject(hSession, hObject);
                           EXPORT_TRACE_END("END   C_DestroyObject ", rv);
                           return rv;
                       });
}

CK_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize)
{
    return exportGuard(
        "C_GetObjectSize",
        [&]() -> CK_RV
        {
            // A null pointer is spelled out as NULL in the trace, but the call is still forwarded
            // and cryptoki decides the result. EXPORT_TRACE expands to a single expression without
            // its own semicolon, which lets it stand in this unbraced if and else.
            if (pulSize != nullptr)
                EXPORT_TRACE(SEV_INFO, "BEGIN C_GetObjectSize(0x%.8X, 0x%.8X, 0x%.8lX)\r\n",
                             static_cast<unsigned int>(hSession), static_cast<unsigned int>(hObject),
                             exportNumber(pulSize));
            else
                EXPORT_TRACE(SEV_INFO, "BEGIN C_GetObjectSize(0x%.8X, 0x%.8X, NULL)\r\n",
                             static_cast<unsigned int>(hSession), static_cast<unsigned int>(hObject));
            CK_RV rv = cryptoki.getObjectSize(hSession, hObject, pulSize);
            // The pointer is tested again because the null case also reaches this point. A size of
            // 300 is traced as 0x0000012C, at debug severity, unlike the other results, which are
            // continuation lines.
            if (rv == CKR_OK && pulSize != nullptr)
                exportTraceText(SEV_DEBUG, " object size = 0x%.8X\r\n", static_cast<unsigned int>(*pulSize));
            EXPORT_TRACE_END("END   C_GetObjectSize ", rv);
            return rv;
        });
}

// The template is both input and output: the caller gives types and buffer lengths, and the call
// fills in values and actual lengths. PKCS#11 callers often call twice, first with null value
// pointers to learn the lengths, then with buffers of that size.
CK_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    return exportGuard(
        "C_GetAttributeValue",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_GetAttributeValue(0x%.8X, 0x%.8X, 0x%.8lX, 0x%.8X)\r\n",
                         static_cast<unsigned int>(hSession), static_cast<unsigned int>(hObject),
                         exportNumber(pTemplate), static_cast<unsigned int>(ulCount));
            // Must come before the call, which overwrites the lengths. Values are left out because
            // the buffers may be uninitialised at this point.
            exportTraceOutputTemplate("Object template to complete = \r\n", pTemplate, ulCount);
            CK_RV rv = cryptoki.getAttributeValue(hSession, hObject, pTemplate, ulCount);
            // PKCS#11 still processes the remaining attributes when one is sensitive or of an
            // unknown type, so these two codes also leave results worth tracing. An attribute that
            // was refused shows length -1. After other codes the list is not traced.
            if (pTemplate != nullptr &&
                (rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID))
            {
                exportTraceText(SEV_CONTINUATION, "Object attribute returned : \r\n");
                exportTraceAttributes(pTemplate, ulCount, true);
            }
            // The leading line break closes the attribute list, since exportTraceAttributes,
            // unlike exportTraceTemplate, does not write one. It is also written when no list was
            // traced.
            EXPORT_TRACE_END("\r\nEND   C_GetAttributeValue ", rv);
            return rv;
        });
}

CK_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    return exportGuard("C_SetAttributeValue",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(
                               SEV_INFO, "BEGIN C_SetAttributeValue(0x%.8X, 0x%.8X, 0x%.8lX, 0x%.8X)\r\n",
                               static_cast<unsigned int>(hSession), static_cast<unsigned int>(hObject),
                               exportNumber(pTemplate), static_cast<unsigned int>(ulCount));
                           // Shows the requested values, not the stored ones: the object is not
                           // read back after the call, so the return code is what tells whether
                           // they were taken.
                           exportTraceTemplate("Object attributes to set  = \r\n", pTemplate, ulCount, true);
                           CK_RV rv = cryptoki.setAttributeValue(hSession, hObject, pTemplate, ulCount);
                           EXPORT_TRACE_END("END   C_SetAttributeValue ", rv);
                           return rv;
                       });
}

// Starts a search on the session. In PKCS#11 a count of 0 matches all objects; the trace then has
// a header and a closing line but no attributes, or neither of them if the template pointer is
// null.
CK_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    return exportGuard("C_FindObjectsInit",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_FindObjectsInit(0x%.8X, 0x%.8lX, 0x%.8X)\r\n",
                                        static_cast<unsigned int>(hSession), exportNumber(pTemplate),
                                        static_cast<unsigned int>(ulCount));
                           exportTraceTemplate("Objects attribute values to match : = \r\n", pTemplate,
                                               ulCount, true);
                           CK_RV rv = cryptoki.findObjectsInit(hSession, pTemplate, ulCount);
                           EXPORT_TRACE_END("END   C_FindObjectsInit ", rv);
                           return rv;
                       });
}

// Returns the next batch of handles, at most ulMaxObjectCount, and can be repeated until the count
// comes back as 0.
CK_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                              CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount)
{
    return exportGuard("C_FindObjects",
                       [&]() -> CK_RV
                       {
                           // The last argument is traced by value, not by address: it is what the
                           // count variable holds on entry, or 0 for a null pointer.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_FindObjects(0x%.8X, 0x%.8lX, 0x%.8X, 0x%.8X)\r\n",
                                        static_cast<unsigned int>(hSession), exportNumber(phObject),
                                        static_cast<unsigned int>(ulMaxObjectCount),
                                        static_cast<unsigned int>(exportValue(pulObjectCount)));
                           CK_RV rv =
                               cryptoki.findObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount);
                           // Now the variable holds the result: with room for 10 handles and 3
                           // matches the line reads "Found 3 objects." The handles themselves are
                           // not traced.
                           if (rv == CKR_OK)
                               exportTraceText(SEV_CONTINUATION, "\tFound %i objects.\r\n",
                                               static_cast<int>(*pulObjectCount));
                           EXPORT_TRACE_END("END   C_FindObjects ", rv);
                           return rv;
                       });
}

// Ends the search, after which PKCS#11 lets the session start another one. It is also the way to
// stop early, before all matches have been fetched.
CK_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    return exportGuard("C_FindObjectsFinal",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_FindObjectsFinal(0x%.8X)\r\n",
                                        static_cast<unsigned int>(hSession));
                           CK_RV rv = cryptoki.findObjectsFinal(hSession);
                           EXPORT_TRACE_END("END   C_FindObjectsFinal ", rv);
                           return rv;
                       });
}
