#ifndef VELKA_CLOGFILE_H
#define VELKA_CLOGFILE_H

#include <stdio.h>
#include <time.h>

#include "Toolbox/CLog.h"
#include "Toolbox/CString.h"

// The trace file sink.
class CLogFile : public CLog
{
public:
    static const unsigned int kHeaderSize = 64;
    static const unsigned int kFilePathSize = 255;

    CLogFile();
    ~CLogFile() override;

    int writeLog(unsigned int severity, const char* format, va_list args) override;
    int writeLog(unsigned int severity, const char* text) override;
    int setLogLevel(Severity level) override;
    void setLogHeader(const char* header, unsigned int width) override;
    // Appends to the file; never follows a symbolic link at the path, and a
    // new file is readable by its owner only.
    int openLog(const char* path) override;

    int getLogLevel() const { return m_nLevel; }
    bool isOpen() const { return m_pFile != nullptr; }

    // The trace file name the engine puts in the log folder:
    // "/QelCryptoki-<program>-<pid hex>-<HHMMSS>.log" when the program name
    // holds a '/' after its first character, else without the program part.
    static CString makeFileName(const char* programName, unsigned int processId, const struct tm& localTime);
    // The same for this process now.
    static CString makeFileName();

private:
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    void closeFile();

    int m_nLevel;
    char m_szHeader[kHeaderSize];
    time_t m_tCreation;
    FILE* m_pFile;
    char m_szFilePath[kFilePathSize];
};

#endif
