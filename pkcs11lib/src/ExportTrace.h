#ifndef VELKA_EXPORTTRACE_H
#define VELKA_EXPORTTRACE_H

#include <stdint.h>

#include <exception>
#include <memory>
#include <new>

#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/CLog.h"
#include "Toolbox/CString.h"
#include "Toolbox/PinHolder.h"

// Linkage of the library's entry points; nothing else leaves the image.
#define CK_EXPORT extern "C" __attribute__((visibility("default")))

// Trace lines of the exported functions, in the library's own formats;
// pointers go through exportNumber and "0x%.8lX".

// One line with the export's own source position.
void exportTraceLine(const char* sourcePath, int sourceLine, Severity severity, const char* format, ...);
// A line without source position.
void exportTraceText(Severity severity, const char* format, ...);

#define EXPORT_TRACE(severity, ...) exportTraceLine(__FILE__, __LINE__, severity, __VA_ARGS__)
#define EXPORT_TRACE_END(name, rv)                                                                           \
    exportTraceLine(__FILE__, __LINE__, SEV_INFO, "%s\tReturn value = %s\r\n\r\n", name, exportRvName(rv))

const char* exportRvName(CK_RV rv);

// The one trace line of an export that an exception ended.
void exportTraceException(const char* name, const char* what) noexcept;

// Runs an export's body so that no exception reaches the application,
// which may be C: memory exhaustion is CKR_HOST_MEMORY, anything else
// CKR_GENERAL_ERROR. Locks held by the body are scoped and let go on the way.
template <typename Body> CK_RV exportGuard(const char* name, Body body) noexcept
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        exportTraceException(name, "out of memory");
        return CKR_HOST_MEMORY;
    }
    catch (const std::exception& error)
    {
        exportTraceException(name, error.what());
        return CKR_GENERAL_ERROR;
    }
    catch (...)
    {
        exportTraceException(name, "unknown exception");
        return CKR_GENERAL_ERROR;
    }
}

// A blank-padded PKCS#11 text field without its trailing blanks.
CString exportField(const CK_UTF8CHAR* field, int size);

// "Mechanism used = ..." for a non-null mechanism.
void exportTraceMechanism(CK_MECHANISM_PTR mechanism);
// A header line, one line per attribute and a closing line; the length in
// "%ld" form or, with shortLength, "%d".
void exportTraceTemplate(const char* header, CK_ATTRIBUTE_PTR attributes, CK_ULONG count, bool shortLength);
// The same for a template whose buffers the call is to fill: the attribute
// lines give type and length only, "%d" form.
void exportTraceOutputTemplate(const char* header, CK_ATTRIBUTE_PTR attributes, CK_ULONG count);
// The attribute lines alone.
void exportTraceAttributes(CK_ATTRIBUTE_PTR attributes, CK_ULONG count, bool shortLength);

// Values for the "*" arguments: what an output pointer points to, 0 for none.
inline CK_ULONG exportValue(const CK_ULONG* pointer)
{
    return pointer != nullptr ? *pointer : 0;
}
// A pointer at its full width, for "0x%.8lX".
inline unsigned long exportNumber(const void* pointer)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer));
}

// A PIN argument as the engine takes it: in a holder (wiped when the
// holder goes) or null for a null pointer.
inline std::unique_ptr<PinHolder> exportPin(CK_UTF8CHAR_PTR pin, CK_ULONG length)
{
    if (pin == nullptr)
        return nullptr;
    return std::unique_ptr<PinHolder>(new PinHolder(pin, static_cast<unsigned int>(length)));
}

#endif
