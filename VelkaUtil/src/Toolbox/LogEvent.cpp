/*
 * Sends printf-style messages to syslog under one identity. The constructor opens the log and the
 * destructor closes it; the connection belongs to the process, so all instances share it. The
 * three formatted methods differ only in priority and go through sendFormatted, while Write passes
 * its text on unformatted.
 */
#include "Toolbox/LogEvent.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>

#include "Toolbox/CUtils.h"

// openlog may keep this pointer instead of copying the string, so it must stay valid while the log
// is open.
const char* const LogEvent::kIdentity = "VORMAX Velka";

namespace
{

int sendFormatted(int priority, const char* format, va_list args)
{
    if (format == nullptr)
        return 1;
    va_list measure;
    // Measuring consumes a va_list, so it runs on a copy and args stays fresh for the real
    // formatting.
    va_copy(measure, args);
    int needed = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0)
        return 1;
    size_t size = static_cast<size_t>(needed) + 1;
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr)
        return 1;
    vsnprintf(text, size, format, args);
    // The message goes in as an argument, so a percent sign inside it is not formatted again.
    syslog(priority, "%s", text);
    CUtils::SecureZeroMemory(text, size);
    free(text);
    return 1;
}

} // namespace

LogEvent::LogEvent()
{
    Open();
}

LogEvent::~LogEvent()
{
    Close();
}

void LogEvent::Open()
{
    openlog(kIdentity, LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL1);
}

void LogEvent::Close()
{
    closelog();
}

int LogEvent::WriteErrorEvent(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = sendFormatted(LOG_ERR, format, args);
    va_end(args);
    return rc;
}

int LogEvent::WriteWarningEvent(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = sendFormatted(LOG_WARNING, format, args);
    va_end(args);
    return rc;
}

int LogEvent::WriteInformationEvent(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = sendFormatted(LOG_NOTICE, format, args);
    va_end(args);
    return rc;
}

void LogEvent::Write(Type type, const char* text)
{
    int priority = LOG_NOTICE;
    if (type == Error)
        priority = LOG_ERR;
    else if (type == Warning)
        priority = LOG_WARNING;
    syslog(priority, "%s", text != nullptr ? text : "");
}
