/*
 * Formats the trace text of the exported functions and hands it to CLogger. Every message ends in
 * writeFormatted, reached through exportTraceLine with a source position or through
 * exportTraceText without one; the template and attribute helpers build on the latter. No message
 * is formatted while the logger is not writing, though callers' arguments are still evaluated.
 */
#include "ExportTrace.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "CP11Utils.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CString.h"
#include "Toolbox/CUtils.h"

namespace
{

// Measures first and then allocates to fit, so a long attribute value is not cut. A line that
// cannot be measured or allocated is dropped and the export carries on.
void writeFormatted(CLogger* logger, Severity severity, const char* format, va_list args)
{
    if (!logger->isWriting())
        return;
    va_list measure;
    // The measuring call uses up its list, so it gets a copy and args stays fresh for the second
    // vsnprintf.
    va_copy(measure, args);
    int needed = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0)
        return;
    // vsnprintf does not count the terminating zero: "abc" gives 3 and needs 4 bytes.
    size_t size = static_cast<size_t>(needed) + 1;
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr)
        return;
    vsnprintf(text, size, format, args);
    // Passed as an argument, not as the format, so a percent sign in a traced value stays plain
    // text.
    logger->writeLogs(severity, "%s", text);
    free(text);
}

// A length with all bits set, which PKCS#11 uses for an unavailable value, prints as -1 in both
// forms.
void attributeLine(const CK_ATTRIBUTE& attribute, bool shortLength)
{
    CString name = CP11Utils::getAttributeName(attribute.type);
    CString value = CP11Utils::printAttributeValue(attribute);
    if (shortLength)
        exportTraceText(SEV_CONTINUATION, "\t%s\tlength = %d, value = %s", static_cast<const char*>(name),
                        static_cast<int>(attribute.ulValueLen), static_cast<const char*>(value));
    else
        exportTraceText(SEV_CONTINUATION, "\t%s\tlength = %ld, value = %s", static_cast<const char*>(name),
                        static_cast<long>(attribute.ulValueLen), static_cast<const char*>(value));
}

} // namespace

void exportTraceLine(const char* sourcePath, int sourceLine, Severity severity, const char* format, ...)
{
    CLogger* logger = CLogger::getInstance(sourcePath, sourceLine);
    va_list args;
    va_start(args, format);
    writeFormatted(logger, severity, format, args);
    va_end(args);
}

void exportTraceText(Severity severity, const char* format, ...)
{
    CLogger* logger = CLogger::getInstance(nullptr, 0);
    va_list args;
    va_start(args, format);
    writeFormatted(logger, severity, format, args);
    va_end(args);
}

void exportTraceException(const char* name, const char* what) noexcept
{
    // exportGuard calls this from its handlers and is noexcept too, so an exception leaving here
    // would terminate the process.
    try
    {
        exportTraceLine(__FILE__, __LINE__, SEV_ERROR, "%s ended by an exception: %s\r\n", name,
                        what != nullptr ? what : "");
    }
    catch (...)
    {
        // Nothing more can be said without memory.
    }
}

const char* exportRvName(CK_RV rv)
{
    return CP11Utils::convertCryptokiErrorName(rv);
}

void exportTraceMechanism(CK_MECHANISM_PTR mechanism)
{
    if (mechanism != nullptr)
        exportTraceText(SEV_CONTINUATION, "Mechanism used = %s\r\n",
                        CP11Utils::getMechanismName(mechanism->mechanism));
}

// Ends without a closing line; a caller that needs one writes it, as exportTraceTemplate does.
void exportTraceAttributes(CK_ATTRIBUTE_PTR attributes, CK_ULONG count, bool shortLength)
{
    // Values are read only for a trace that is written.
    if (attributes == nullptr || !CLogger::getInstance(nullptr, 0)->isWriting())
        return;
    for (CK_ULONG i = 0; i < count; ++i)
        attributeLine(attributes[i], shortLength);
}

void exportTraceTemplate(const char* header, CK_ATTRIBUTE_PTR attributes, CK_ULONG count, bool shortLength)
{
    if (attributes == nullptr)
        return;
    exportTraceText(SEV_CONTINUATION, "%s", header);
    exportTraceAttributes(attributes, count, shortLength);
    exportTraceText(SEV_CONTINUATION, "\r\n");
}

void exportTraceOutputTemplate(const char* header, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    if (attributes == nullptr)
        return;
    exportTraceText(SEV_CONTINUATION, "%s", header);
    // The buffers are still to be filled: type and length only.
    for (CK_ULONG i = 0; i < count; ++i)
        exportTraceText(SEV_CONTINUATION, "\t%s\tlength = %d",
                        static_cast<const char*>(CP11Utils::getAttributeName(attributes[i].type)),
                        static_cast<int>(attributes[i].ulValueLen));
    exportTraceText(SEV_CONTINUATION, "\r\n");
}

CString exportField(const CK_UTF8CHAR* field, int size)
{
    // The field carries no terminating zero, so its length must be passed along: three letters
    // padded to 32 give 3.
    int length = CUtils::CryptokiStringLength(field, size);
    return CString(reinterpret_cast<const char*>(field), length);
}
