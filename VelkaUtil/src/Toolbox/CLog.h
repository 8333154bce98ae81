#ifndef VELKA_CLOG_H
#define VELKA_CLOG_H

#include <stdarg.h>

// Trace severities, most severe first. A line of severity s reaches a sink
// whose level is at least s.
enum Severity : unsigned int
{
    SEV_CRITICAL = 0,
    SEV_ERROR = 1,
    SEV_WARNING = 2,
    SEV_INFO = 3,
    SEV_CONTINUATION = 4, // a tab and the text, no time header or source
    SEV_DEBUG = 5
};

// A trace sink.
class CLog
{
public:
    static const unsigned int kPathSize = 4096;

    CLog();
    virtual ~CLog();

    virtual int writeLog(unsigned int severity, const char* format, va_list args) = 0;
    virtual int writeLog(unsigned int severity, const char* text) = 0;
    virtual int setLogLevel(Severity level) = 0;
    virtual void setLogHeader(const char* header, unsigned int width) = 0;
    virtual int openLog(const char* path) = 0;

    // Source file and line of the line about to be written.
    void setInfo(const char* sourcePath, int line);

protected:
    char m_szSourcePath[kPathSize];
    int m_nSourceLine;
};

#endif
