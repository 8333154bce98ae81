/*
 * Exposes the Cryptoki slot, token and mechanism calls as C entry points over the shared cryptoki
 * object and traces each one. Every function hands exportGuard its name and a lambda: a BEGIN line
 * records the arguments, the engine does the work, results are traced where there are some, and an
 * END line records the code the lambda returns. Nothing is kept here between calls. Output buffers
 * belong to the caller and are read for the trace only after the engine has run.
 */
#include "CCryptoki.h"
#include "CP11Utils.h"
#include "ExportTrace.h"

// Follows the usual two-call pattern: a null pSlotList asks only for the count, and a second call
// with an array of that size fetches the IDs. On input *pulCount is the room in the array, on
// output the number of slots.
CK_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    return exportGuard("C_GetSlotList",
                       [&]() -> CK_RV
                       {
                           // Traced before the engine call because that call overwrites *pulCount;
                           // here it still shows the caller's room. The pointer goes to
                           // exportValue as it is, since nothing has checked it yet.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_GetSlotList(%s,0x%.8lX,0x%.8X)\r\n",
                                        tokenPresent != 0 ? "TRUE" : "FALSE", exportNumber(pSlotList),
                                        static_cast<unsigned int>(exportValue(pulCount)));
                           CK_RV rv = cryptoki.getSlotList(tokenPresent, pSlotList, pulCount);
                           if (rv == CKR_OK)
                           {
                               exportTraceText(SEV_CONTINUATION, "Slots count = %d",
                                               static_cast<int>(*pulCount));
                               // A count-only query also succeeds, with no array to read, so the
                               // IDs are listed only when the caller supplied one.
                               if (pSlotList != nullptr)
                               {
                                   exportTraceText(SEV_CONTINUATION, "Returned slots list:");
                                   for (CK_ULONG i = 0; i < *pulCount; ++i)
                                       exportTraceText(SEV_CONTINUATION, "\t0x%.8X",
                                                       static_cast<unsigned int>(pSlotList[i]));
                                   exportTraceText(SEV_CONTINUATION, "\r\n");
                               }
                           }
                           // Success and failure both reach this line. An early return above it
                           // would leave a BEGIN without its END in the trace.
                           EXPORT_TRACE_END("END   C_GetSlotList ", rv);
                           return rv;
                       });
}

CK_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    return exportGuard(
        "C_GetSlotInfo",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_GetSlotInfo(0x%.8X,0x%.8lX)\r\n",
                         static_cast<unsigned int>(slotID), exportNumber(pInfo));
            CK_RV rv = cryptoki.getSlotInfo(slotID, pInfo);
            if (rv == CKR_OK)
            {
                // Cryptoki text fields are blank-padded to a fixed width and carry no terminating
                // zero, so the size must travel with the pointer. Handing the raw field to a
                // string format could read on into the next member.
                CString description = exportField(pInfo->slotDescription, sizeof(pInfo->slotDescription));
                CString manufacturer = exportField(pInfo->manufacturerID, sizeof(pInfo->manufacturerID));
                // The version bytes are promoted to int when passed as variable arguments, which
                // suits %02d: major 2 and minor 5 print as 02.05. The precisions 64 and 32 match
                // the widths of the two fields.
                exportTraceText(
                    SEV_CONTINUATION,
                    "Returned slot info:\r\n\tDescription : %.64s\r\n\tManufacturer: %.32s\r\n\tFlags       "
                    ": "
                    "0x%08X\r\n\tHardware version: %02d.%02d\r\n\tFirmware version: %02d.%02d\r\n",
                    static_cast<const char*>(description), static_cast<const char*>(manufacturer),
                    static_cast<unsigned int>(pInfo->flags), pInfo->hardwareVersion.major,
                    pInfo->hardwareVersion.minor, pInfo->firmwareVersion.major, pInfo->firmwareVersion.minor);
            }
            EXPORT_TRACE_END("END   C_GetSlotInfo ", rv);
            return rv;
        });
}

CK_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    return exportGuard(
        "C_GetTokenInfo",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_GetTokenInfo(0x%.8X,0x%.8lX)\r\n",
                         static_cast<unsigned int>(slotID), exportNumber(pInfo));
            CK_RV rv = cryptoki.getTokenInfo(slotID, pInfo);
            // The structure is read only on CKR_OK; after a failure its contents are whatever the
            // caller left there.
            if (rv == CKR_OK)
            {
                CString label = exportField(pInfo->label, sizeof(pInfo->label));
                CString manufacturer = exportField(pInfo->manufacturerID, sizeof(pInfo->manufacturerID));
                CString model = exportField(pInfo->model, sizeof(pInfo->model));
                CString serial = exportField(pInfo->serialNumber, sizeof(pInfo->serialNumber));
                // One byte longer than utcTime and zeroed first, so the 16 copied characters are
                // always followed by a terminator. The field itself has none.
                char date[sizeof(pInfo->utcTime) + 1] = {};
                for (size_t i = 0; i < sizeof(pInfo->utcTime); ++i)
                    date[i] = static_cast<char>(pInfo->utcTime[i]);
                // Arguments must keep the order of the conversions, as nothing pairs them by name.
                // The CK_ULONG values are cast because %x takes an unsigned int, while CK_ULONG
                // can be 64 bits wide; only the trace loses the upper half. A value of all ones,
                // Cryptoki's mark for unavailable information, prints as ffffffff. The .4 is a
                // minimum, so larger numbers are not cut.
                exportTraceText(
                    SEV_CONTINUATION,
                    "Returned token info:\r\n\tlabel       : %.32s\r\n\tmanufacturer: %.32s\r\n\tmodel       "
                    ": "
                    "%.16s\r\n\tserial nmbr : %.16s\r\n\tflags       : %.4x\r\n\tmax session : %.4x\r\n\tcnt "
                    "session "
                    ": "
                    "%.4x\r\n\tmax rw sess.: %.4x\r\n\tcnt rw sess.: %.4x\r\n\tmax pin len : %.4x\r\n\tmin "
                    "pin len : "
                    "%.4x\r\n\tpubl. mem   : %.4x\r\n\tfree pub mem: %.4x\r\n\tpriv. mem   : %.4x\r\n\tfree "
                    "pri mem: "
                    "%.4x\r\n\thardwareVers: %hi.%hi\r\n\tfirmwareVers: %hi.%hi\r\n\tdate        : %.16s\r\n",
                    static_cast<const char*>(label), static_cast<const char*>(manufacturer),
                    static_cast<const char*>(model), static_cast<const char*>(serial),
                    static_cast<unsigned int>(pInfo->flags),
                    static_cast<unsigned int>(pInfo->ulMaxSessionCount),
                    static_cast<unsigned int>(pInfo->ulSessionCount),
                    static_cast<unsigned int>(pInfo->ulMaxRwSessionCount),
                    static_cast<unsigned int>(pInfo->ulRwSessionCount),
                    static_cast<unsigned int>(pInfo->ulMaxPinLen),
                    static_cast<unsigned int>(pInfo->ulMinPinLen),
                    static_cast<unsigned int>(pInfo->ulTotalPublicMemory),
                    static_cast<unsigned int>(pInfo->ulFreePublicMemory),
                    static_cast<unsigned int>(pInfo->ulTotalPrivateMemory),
                    static_cast<unsigned int>(pInfo->ulFreePrivateMemory),
                    static_cast<short>(pInfo->hardwareVersion.major),
                    static_cast<short>(pInfo->hardwareVersion.minor),
                    static_cast<short>(pInfo->firmwareVersion.major),
                    static_cast<short>(pInfo->firmwareVersion.minor), date);
            }
            EXPORT_TRACE_END("END   C_GetTokenInfo ", rv);
            return rv;
        });
}

CK_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                   CK_ULONG_PTR pulCount)
{
    return exportGuard("C_GetMechanismList",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_GetMechanismList(0x%.8X,0x%.8lX,0x%.8X)\r\n",
                                        static_cast<unsigned int>(slotID), exportNumber(pMechanismList),
                                        static_cast<unsigned int>(exportValue(pulCount)));
                           CK_RV rv = cryptoki.getMechanismList(slotID, pMechanismList, pulCount);
                           // The count is traced whatever the result, because with
                           // CKR_BUFFER_TOO_SMALL it tells the caller how much room is needed.
                           if (pulCount != nullptr)
                           {
                               exportTraceText(SEV_CONTINUATION, "%i mechanism(s) to be retreived\r\n",
                                               static_cast<int>(*pulCount));
                               // Success is required before the array is walked. With room for 2
                               // entries and 5 mechanisms, a too-small answer sets the count to 5,
                               // and looping on it would read past the caller's array.
                               if (rv == CKR_OK && pMechanismList != nullptr)
                               {
                                   exportTraceText(SEV_CONTINUATION, "\tReturned mechanism list:\r\n");
                                   for (CK_ULONG i = 0; i < *pulCount; ++i)
                                       exportTraceText(SEV_CONTINUATION, "\t    %s",
                                                       CP11Utils::getMechanismName(pMechanismList[i]));
                               }
                           }
                           EXPORT_TRACE_END("END   C_GetMechanismList ", rv);
                           return rv;
                       });
}

CK_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo)
{
    return exportGuard("C_GetMechanismInfo",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_GetMechanismInfo(0x%.8X,%s,0x%.8lX)\r\n",
                                        static_cast<unsigned int>(slotID), CP11Utils::getMechanismName(type),
                                        exportNumber(pInfo));
                           CK_RV rv = cryptoki.getMechanismInfo(slotID, type, pInfo);
                           // Whether key sizes are in bits or bytes depends on the mechanism, so
                           // the trace gives no unit. They print in hexadecimal: 2048 appears as
                           // 00000800.
                           if (rv == CKR_OK)
                               exportTraceText(SEV_CONTINUATION,
                                               "Returned mechanism info:\r\n\tMin key size : %.8x\r\n\tMax "
                                               "key size : %.8x\r\n\tFlags        "
                                               ": %04x\r\n",
                                               static_cast<unsigned int>(pInfo->ulMinKeySize),
                                               static_cast<unsigned int>(pInfo->ulMaxKeySize),
                                               static_cast<unsigned int>(pInfo->flags));
                           EXPORT_TRACE_END("END   C_GetMechanismInfo ", rv);
                           return rv;
                       });
}

// The result of exportPin lives until the end of the full expression, so the pointer from get()
// holds for the whole engine call. Keep the conversion inside the argument list: a pointer saved
// in an earlier statement would outlive its holder.
CK_EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                            CK_UTF8CHAR_PTR pLabel)
{
    return exportGuard("C_InitToken",
                       [&]() -> CK_RV
                       {
                           // PIN and label appear as addresses, plus the PIN's length; the PIN's
                           // characters must stay out of the trace.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_InitToken(0x%.8X,0x%.8lX,0x%.8X,0x%.8lX)\r\n",
                                        static_cast<unsigned int>(slotID), exportNumber(pPin),
                                        static_cast<unsigned int>(ulPinLen), exportNumber(pLabel));
                           // The holder is a temporary: wiped as soon as the engine returns.
                           CK_RV rv =
                               cryptoki.initToken(slotID, exportPin(pPin, ulPinLen).get(), ulPinLen, pLabel);
                           EXPORT_TRACE_END("END   C_InitToken ", rv);
                           return rv;
                       });
}

CK_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved)
{
    return exportGuard("C_WaitForSlotEvent",
                       [&]() -> CK_RV
                       {
                           // Written before the engine call, which may block until an event
                           // arrives unless flags holds CKF_DONT_BLOCK. A BEGIN with no END yet
                           // can therefore mean a caller still waiting.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_WaitForSlotEvent(0x%.8X,0x%.8lX,0x%.8lX).\r\n\r\n",
                                        static_cast<unsigned int>(flags), exportNumber(pSlot),
                                        exportNumber(pReserved));
                           CK_RV rv = cryptoki.waitForSlotEvent(flags, pSlot, pReserved);
                           // A non-blocking call with nothing to report answers CKR_NO_EVENT and
                           // gives no slot, so *pSlot is read only on CKR_OK.
                           if (rv == CKR_OK)
                               exportTraceText(SEV_CONTINUATION, "\tEvent Detected. Slot = 0x%.8X\r\n",
                                               static_cast<unsigned int>(*pSlot));
                           EXPORT_TRACE_END("END   C_WaitForSlotEvent ", rv);
                           return rv;
                       });
}
