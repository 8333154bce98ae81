/*
 * Exports the PKCS#11 calls for sessions, login and PINs as thin wrappers around the shared
 * cryptoki engine. Apart from the two operation-state calls, each wrapper traces its arguments,
 * calls the matching engine method, traces the result and returns it unchanged, all inside a
 * lambda run through exportGuard(). Arguments aren't checked here, so null pointers and bad
 * handles reach the engine or exportPin() as they came. PINs go through exportPin(), and the trace
 * gets their address and length, not their characters.
 */
#include "CCryptoki.h"
#include "Cryptoki/CryptokiVendor.h"
#include "ExportTrace.h"

// PIN holders below are temporaries of the engine call: each is wiped as
// soon as the engine returns.

CK_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                              CK_SESSION_HANDLE_PTR phSession)
{
    // The lambda captures the parameters by reference, so it is valid only during this call and
    // must not be kept for later. A return inside it leaves the lambda, and exportGuard() passes
    // the code on.
    return exportGuard("C_OpenSession",
                       [&]() -> CK_RV
                       {
                           // The casts match the %X conversions, which read an unsigned int,
                           // whereas CK_ULONG can be 64 bits wide. The trace then shows the low
                           // half: 0x100000002 appears as 0x00000002. The engine still gets the
                           // full value.
                           EXPORT_TRACE(
                               SEV_INFO, "BEGIN C_OpenSession(0x%.8X, 0x%.8X, 0x%.8lX, 0x%.8lX, 0x%.8lX)\r\n",
                               static_cast<unsigned int>(slotID), static_cast<unsigned int>(flags),
                               exportNumber(pApplication), exportNumber(reinterpret_cast<void*>(Notify)),
                               exportNumber(phSession));
                           CK_RV rv = cryptoki.openSession(slotID, flags, pApplication, Notify, phSession);
                           // phSession is read only after success, because on failure it may be
                           // null or hold no handle.
                           if (rv == CKR_OK)
                               exportTraceText(SEV_CONTINUATION, "Session handle = 0x%.8X\r\n",
                                               static_cast<unsigned int>(*phSession));
                           EXPORT_TRACE_END("END   C_OpenSession ", rv);
                           return rv;
                       });
}

// The handle is passed by value, so the caller's own copy keeps its number after the session is
// closed.
CK_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
    return exportGuard("C_CloseSession",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_CloseSession(0x%.8X)\r\n",
                                        static_cast<unsigned int>(hSession));
                           CK_RV rv = cryptoki.closeSession(hSession);
                           EXPORT_TRACE_END("END   C_CloseSession ", rv);
                           return rv;
                       });
}

// Takes a slot, not a session handle; which sessions belong to it is left to the engine.
CK_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
    return exportGuard("C_CloseAllSessions",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_CloseAllSessions(0x%.8X)\r\n",
                                        static_cast<unsigned int>(slotID));
                           CK_RV rv = cryptoki.closeAllSessions(slotID);
                           EXPORT_TRACE_END("END   C_CloseAllSessions ", rv);
                           return rv;
                       });
}

CK_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    return exportGuard(
        "C_GetSessionInfo",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_GetSessionInfo(0x%.8X, 0x%.8lX)\r\n",
                         static_cast<unsigned int>(hSession), exportNumber(pInfo));
            CK_RV rv = cryptoki.getSessionInfo(hSession, pInfo);
            // The fields are read through the caller's pointer for the trace, so a null pInfo has
            // to be kept out here whatever the engine returned.
            if (pInfo != nullptr)
                exportTraceText(
                    SEV_CONTINUATION,
                    "Returned session info:\r\n\t\tSlotID        : %Li\r\n\t\tState         : "
                    "0x%.08X\r\n\t\tFlags         : 0x%.08X\r\n\t\tulDeviceError : 0x%.08X\r\n",
                    static_cast<long long>(pInfo->slotID), static_cast<unsigned int>(pInfo->state),
                    static_cast<unsigned int>(pInfo->flags), static_cast<unsigned int>(pInfo->ulDeviceError));
            EXPORT_TRACE_END("END   C_GetSessionInfo ", rv);
            return rv;
        });
}

// Reports the call as unsupported without reaching the engine or the trace. Neither the buffer nor
// the length is written, so a caller must not read a size from pulOperationStateLen.
CK_EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                    CK_ULONG_PTR pulOperationStateLen)
{
    return exportGuard("C_GetOperationState", [&]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}

// Refused like C_GetOperationState, so the two agree that a running operation can't be saved and
// restored. The state and both key handles are ignored.
CK_EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                    CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey,
                                    CK_OBJECT_HANDLE hAuthenticationKey)
{
    return exportGuard("C_SetOperationState", [&]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}

CK_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                        CK_ULONG ulPinLen)
{
    return exportGuard(
        "C_Login",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_Login(0x%.8X, 0x%.8X, 0x%.8lX, 0x%.8X)\r\n",
                         static_cast<unsigned int>(hSession), static_cast<unsigned int>(userType),
                         exportNumber(pPin), static_cast<unsigned int>(ulPinLen));
            // The holder from exportPin() lives until the end of this full expression, which
            // covers the whole engine call. Keeping the result of get() in a variable and calling
            // login() in a later statement would pass a dangling pointer. The length travels
            // separately and must be the one given to exportPin().
            CK_RV rv = cryptoki.login(hSession, userType, exportPin(pPin, ulPinLen).get(), ulPinLen);
            EXPORT_TRACE_END("END   C_Login ", rv);
            return rv;
        });
}

// Carries no PIN, so unlike C_Login it needs no holder and hands the engine just the session
// handle.
CK_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
    return exportGuard("C_Logout",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_Logout(0x%.8X)\r\n",
                                        static_cast<unsigned int>(hSession));
                           CK_RV rv = cryptoki.logout(hSession);
                           EXPORT_TRACE_END("END   C_Logout ", rv);
                           return rv;
                       });
}

CK_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    return exportGuard("C_InitPIN",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_InitPIN(0x%.8X,0x%.8lX,0x%.8X)\r\n",
                                        static_cast<unsigned int>(hSession), exportNumber(pPin),
                                        static_cast<unsigned int>(ulPinLen));
                           // Same rule as in C_Login: the holder must stay a temporary inside the
                           // call, so that it outlives initPIN() but not this statement.
                           CK_RV rv = cryptoki.initPIN(hSession, exportPin(pPin, ulPinLen).get(), ulPinLen);
                           EXPORT_TRACE_END("END   C_InitPIN ", rv);
                           return rv;
                       });
}

CK_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                         CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen)
{
    return exportGuard("C_SetPIN",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO,
                                        "BEGIN C_SetPIN(0x%.8X, 0x%.8lX, 0x%.8X, 0x%.8lX, 0x%.8X)\r\n",
                                        static_cast<unsigned int>(hSession), exportNumber(pOldPin),
                                        static_cast<unsigned int>(ulOldLen), exportNumber(pNewPin),
                                        static_cast<unsigned int>(ulNewLen));
                           // Both holders exist until setPIN() has returned and are destroyed at
                           // the end of the statement. C++ doesn't fix which argument is evaluated
                           // first, so neither exportPin() call may depend on the other.
                           CK_RV rv = cryptoki.setPIN(hSession, exportPin(pOldPin, ulOldLen).get(), ulOldLen,
                                                      exportPin(pNewPin, ulNewLen).get(), ulNewLen);
                           EXPORT_TRACE_END("END   C_SetPIN ", rv);
                           return rv;
                       });
}

// A vendor addition to the PKCS#11 functions. The meaning of operation is left to the engine,
// which receives it unread. One user type goes with the current PIN and the other with the new
// one, so the two can name different users.
CK_EXPORT CK_RV C_ChangeAuthenticator(CK_SESSION_HANDLE hSession, CK_ULONG operation, CK_USER_TYPE userType,
                                      CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_USER_TYPE newUserType,
                                      CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen)
{
    return exportGuard(
        "C_ChangeAuthenticator",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO,
                         "BEGIN C_ChangeAuthenticator(0x%.8X, 0x%.8X, 0x%.8X, 0x%.8lX, 0x%.8X, 0x%.8X, "
                         "0x%.8lX, 0x%.8X)\r\n",
                         static_cast<unsigned int>(hSession), static_cast<unsigned int>(operation),
                         static_cast<unsigned int>(userType), exportNumber(pPin),
                         static_cast<unsigned int>(ulPinLen), static_cast<unsigned int>(newUserType),
                         exportNumber(pNewPin), static_cast<unsigned int>(ulNewPinLen));
            // Operation, user types and lengths are all CK_ULONG underneath, so the compiler won't
            // notice two of them swapped; keep the order in step with the engine's method. Each
            // length must stay beside its own PIN, and both holders last until the call returns,
            // as in C_SetPIN.
            CK_RV rv = cryptoki.changeAuthenticator(hSession, operation, userType,
                                                    exportPin(pPin, ulPinLen).get(), ulPinLen, newUserType,
                                                    exportPin(pNewPin, ulNewPinLen).get(), ulNewPinLen);
            EXPORT_TRACE_END("END   C_ChangeAuthenticator ", rv);
            return rv;
        });
}
