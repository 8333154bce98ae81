/*
 * Exports the general-purpose PKCS#11 calls and forwards each to the shared cryptoki object, whose
 * return code goes back unchanged. The work runs inside exportGuard, which turns an exception into
 * a return code. Except in C_Finalize, a BEGIN line with the arguments comes before the call and
 * an END line with the result after it.
 */
#include "CCryptoki.h"
#include "ExportTrace.h"

// If cryptoki throws, the END line is skipped and the guard's exception line stands in its place.
// The lambda may capture by reference because exportGuard runs it before returning.
CK_EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs)
{
    return exportGuard("C_Initialize",
                       [&]() -> CK_RV
                       {
                           // Eight digits are a minimum, not a limit: null shows as 0x00000000,
                           // while a longer address keeps all its digits.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_Initialize(0x%.8lX)\r\n", exportNumber(pInitArgs));
                           CK_RV rv = cryptoki.initialize(pInitArgs);
                           EXPORT_TRACE_END("END   C_Initialize ", rv);
                           return rv;
                       });
}

CK_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved)
{
    // Writes no BEGIN or END line here; only an exception is traced, by the guard.
    return exportGuard("C_Finalize", [&]() -> CK_RV { return cryptoki.finalize(pReserved, false); });
}

CK_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo)
{
    return exportGuard(
        "C_GetInfo",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_GetInfo(0x%.8lX)\r\n", exportNumber(pInfo));
            CK_RV rv = cryptoki.getInfo(pInfo);
            // pInfo is read only after success, since a failed call need not have filled it.
            if (rv == CKR_OK)
            {
                // Kept in named locals so that the character pointers taken below stay valid
                // during the trace call.
                CString manufacturer = exportField(pInfo->manufacturerID, sizeof(pInfo->manufacturerID));
                CString description =
                    exportField(pInfo->libraryDescription, sizeof(pInfo->libraryDescription));
                // The version bytes are widened to short so they print as numbers. The formats
                // differ in the minor part: 2 and 5 show as 2.5 for Cryptoki but as 2.05 for the
                // library.
                exportTraceText(
                    SEV_CONTINUATION,
                    "returned info:\r\n\tCryptoki version: %hi.%hi\r\n\tManufacturer: %.32s\r\n\tFlags       "
                    ": "
                    "%.8x\r\n\tDescription : %.32s\r\n\tLibrary version: %hi.%.2hi\r\n",
                    static_cast<short>(pInfo->cryptokiVersion.major),
                    static_cast<short>(pInfo->cryptokiVersion.minor), static_cast<const char*>(manufacturer),
                    static_cast<unsigned int>(pInfo->flags), static_cast<const char*>(description),
                    static_cast<short>(pInfo->libraryVersion.major),
                    static_cast<short>(pInfo->libraryVersion.minor));
            }
            EXPORT_TRACE_END("END   C_GetInfo ", rv);
            return rv;
        });
}

CK_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
    return exportGuard("C_GetFunctionList",
                       [&]() -> CK_RV
                       {
                           // Traces the address of the caller's variable, not that of the function
                           // list stored in it.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_GetFunctionList(0x%.8lX)\r\n",
                                        exportNumber(ppFunctionList));
                           CK_RV rv = cryptoki.getFunctionList(ppFunctionList);
                           EXPORT_TRACE_END("END   C_GetFunctionList ", rv);
                           return rv;
                       });
}

CK_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE hSession)
{
    return exportGuard("C_GetFunctionStatus",
                       [&]() -> CK_RV
                       {
                           // The trace shows the low 32 bits of the handle, while cryptoki
                           // receives it whole: 0x100000002 would appear as 0x00000002.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_GetFunctionStatus(0x%.8X)\r\n",
                                        static_cast<unsigned int>(hSession));
                           CK_RV rv = cryptoki.getFunctionStatus(hSession);
                           EXPORT_TRACE_END("END   C_GetFunctionStatus ", rv);
                           return rv;
                       });
}

CK_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE hSession)
{
    return exportGuard("C_CancelFunction",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_CancelFunction(0x%.8X)\r\n",
                                        static_cast<unsigned int>(hSession));
                           // A legacy PKCS#11 call; the answer is left entirely to cryptoki.
                           CK_RV rv = cryptoki.cancelFunction(hSession);
                           EXPORT_TRACE_END("END   C_CancelFunction ", rv);
                           return rv;
                       });
}
