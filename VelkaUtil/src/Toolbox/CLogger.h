#ifndef VELKA_CLOGGER_H
#define VELKA_CLOGGER_H

#include <list>

#include "Toolbox/CLog.h"

// The image's trace logger: a singleton fanning each line out to its sinks.
// Callers name their source first:
//   CLogger::getInstance(__FILE__, __LINE__)->writeLogs(SEV_INFO, "...");
class CLogger
{
public:
    static CLogger* getInstance(const char* sourcePath, int line);
    static void setInfo(const char* sourcePath, int line);
    static void close();
    // The image's teardown frees the logger object, after everything else
    // of the image that may trace; an unloaded image leaves nothing behind.
    static void releaseAtUnload();

    int openLogs(const char* path);
    void setLogLevel(Severity level);
    static Severity getLogLevelFromString(const char* text);
    void addLogger(CLog* sink);
    // Whether any sink takes lines: callers skip building trace text when not.
    bool isWriting() const;

    int writeLogs(Severity severity, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    int writeHeadedLogs(Severity severity, const char* header, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 4, 5)))
#endif
        ;
    int writeHeadedBufferLogs(Severity severity, const char* header, unsigned char* bytes,
                              unsigned int length);

    static CLogger* m_pLogger;

private:
    CLogger();
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    int writeAll(Severity severity, const char* header, const char* format, va_list args);

    unsigned int m_nHeaderWidth;
    std::list<CLog*> m_sinks;
    // Copied from the writing thread's own record while the line is
    // written, so a line never carries another thread's source.
    char m_szSourcePath[CLog::kPathSize];
    int m_nSourceLine;
};

#define VELKA_LOGGER CLogger::getInstance(__FILE__, __LINE__)

#endif
