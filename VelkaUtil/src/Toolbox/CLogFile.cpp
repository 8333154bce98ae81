/*
 * Appends trace lines to a single file, decorated with time, thread, severity and, at debug level,
 * the source position. Nothing is written until openLog has succeeded, and severities above
 * m_nLevel are dropped. The va_list form of writeLog formats the text and passes it to the text
 * form, which assembles the complete line and writes it in one call. setInfo has to come before
 * the write it describes. No lock is taken here, so threads sharing an object must take turns.
 */
#include "Toolbox/CLogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "Toolbox/CUtils.h"
#include "Toolbox/WinSystem.h"

namespace
{

// SEV_INFO gets no tag. SEV_CONTINUATION does not come here, because writeLog handles it before
// asking for one.
const char* severityTag(unsigned int severity)
{
    switch (severity)
    {
    case SEV_CRITICAL:
        return "CRITICAL  ";
    case SEV_ERROR:
        return "ERROR  ";
    case SEV_WARNING:
        return "WARN  ";
    case SEV_INFO:
        return "";
    default:
        return "DEBUG  ";
    }
}

const char* platformProgramName()
{
#ifdef __APPLE__
    return getprogname();
#else
    return program_invocation_name;
#endif
}

} // namespace

// Level 1 lets critical and error lines through until setLogLevel changes it.
CLogFile::CLogFile() : m_nLevel(1), m_tCreation(time(nullptr)), m_pFile(nullptr)
{
    m_szHeader[0] = '\0';
    m_szFilePath[0] = '\0';
}

CLogFile::~CLogFile()
{
    closeFile();
}

void CLogFile::closeFile()
{
    if (m_pFile != nullptr)
    {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
}

int CLogFile::openLog(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    size_t length = strlen(path);
    if (length >= sizeof(m_szFilePath))
        return 0;
    memcpy(m_szFilePath, path, length + 1);
    // A refused path above leaves the current file open; from here on a failure leaves no file at
    // all.
    closeFile();
    // Never waits on a FIFO or device, and traces only into a regular file
    // of this user: anything else planted at the path gets no trace.
    int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd == -1)
        return 0;
    struct stat st;
    // Checks the opened descriptor and not the path, so the file examined is the one written to.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    {
        close(fd);
        return 0;
    }
    // Non-blocking mode was needed only for the open; writes use the normal mode.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_pFile = fdopen(fd, "a+");
    // After success the stream owns the descriptor, and closing it is left to fclose.
    if (m_pFile == nullptr)
    {
        close(fd);
        return 0;
    }
    return 1;
}

int CLogFile::setLogLevel(Severity level)
{
    // Level 0 is refused, so error lines cannot be switched off.
    if (level < 1 || level > 5)
        return 0;
    m_nLevel = static_cast<int>(level);
    return 1;
}

void CLogFile::setLogHeader(const char* header, unsigned int width)
{
    memset(m_szHeader, 0, sizeof(m_szHeader));
    if (header == nullptr || width == 0)
        return;
    if (width > kHeaderSize)
        width = kHeaderSize;
    // width counts the terminator, so 5 keeps at most four characters; the memset above supplies
    // the zero.
    strncpy(m_szHeader, header, width - 1);
}

int CLogFile::writeLog(unsigned int severity, const char* format, va_list args)
{
    if (format == nullptr || m_pFile == nullptr || severity > static_cast<unsigned int>(m_nLevel))
        return 0;
    va_list measure;
    // A va_list can be walked only once: the copy measures the length, and args does the
    // formatting.
    va_copy(measure, args);
    int needed = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0)
        return 0;
    size_t size = static_cast<size_t>(needed) + 1;
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr)
        return 0;
    vsnprintf(text, size, format, args);
    writeLog(severity, text);
    CUtils::SecureZeroMemory(text, size);
    free(text);
    return 1;
}

int CLogFile::writeLog(unsigned int severity, const char* text)
{
    if (text == nullptr || m_pFile == nullptr || severity > static_cast<unsigned int>(m_nLevel))
        return 0;

    // Decoration: time, thread, tag and source; at most the source path plus
    // a few dozen characters.
    const size_t decorSize = kPathSize + kHeaderSize + 128;
    char* decor = static_cast<char*>(calloc(decorSize, 1));
    if (decor == nullptr)
        return 0;
    size_t used = 0;
    if (severity == SEV_CONTINUATION)
    {
        decor[used++] = '\t';
    }
    else
    {
        struct timeval now;
        gettimeofday(&now, nullptr);
        time_t seconds = now.tv_sec;
        struct tm local;
        localtime_r(&seconds, &local);
        used += strftime(decor, decorSize, "%Y-%m-%d %H:%M:%S", &local);
        // Microseconds become milliseconds: 123456 prints as .123.
        used += snprintf(decor + used, decorSize - used, ".%03d (TID=0x%.8X) %s",
                         static_cast<int>(now.tv_usec / 1000),
                         static_cast<unsigned int>(GetCurrentThreadId()), severityTag(severity));
        const char* slash = strrchr(m_szSourcePath, '/');
        const char* base = slash != nullptr ? slash + 1 : m_szSourcePath;
        // Without a source position the header is left out as well.
        if (base[0] != '\0' && m_nSourceLine != 0)
        {
            if (m_nLevel == SEV_DEBUG)
                snprintf(decor + used, decorSize - used, " [%s:%d]\t %s", base, m_nSourceLine, m_szHeader);
            else
                snprintf(decor + used, decorSize - used, "%s\t", m_szHeader);
            // Counts what is really in the buffer; snprintf returns the length it wanted, even
            // when it had to cut.
            used = strlen(decor);
        }
    }

    size_t textLength = strlen(text);
    size_t lineSize = used + textLength + 1;
    char* line = static_cast<char*>(malloc(lineSize));
    int written = 0;
    if (line != nullptr)
    {
        memcpy(line, decor, used);
        memcpy(line + used, text, textLength);
        // The newline takes the last byte; the line is written by length and needs no terminator.
        line[lineSize - 1] = '\n';
        fseek(m_pFile, 0, SEEK_END);
        written = fwrite(line, 1, lineSize, m_pFile) == lineSize ? 1 : 0;
        // Flushing each line hands it to the system at once, so it outlives a crash of the
        // process.
        fflush(m_pFile);
        CUtils::SecureZeroMemory(line, lineSize);
        free(line);
    }
    CUtils::SecureZeroMemory(decor, decorSize);
    free(decor);
    return written;
}

// "/usr/bin/foo" with process 255 at 14:03:09 gives "/QelCryptoki-foo-ff-140309.log". The leading
// slash lets the result be put straight behind a folder.
CString CLogFile::makeFileName(const char* programName, unsigned int processId, const struct tm& localTime)
{
    char stamp[16] = {};
    strftime(stamp, sizeof(stamp), "%H%M%S", &localTime);
    const char* program = nullptr;
    if (programName != nullptr)
    {
        size_t length = strlen(programName);
        // Stops before the first character, so "/foo", like a plain "foo", gives a name without
        // the program part.
        for (size_t i = length; i > 1; --i)
        {
            if (programName[i - 1] == '/')
            {
                program = programName + i;
                break;
            }
        }
    }
    CString name;
    if (program != nullptr)
        name.Format("/QelCryptoki-%s-%x-%s.log", program, processId, stamp);
    else
        name.Format("/QelCryptoki-%x-%s.log", processId, stamp);
    return name;
}

CString CLogFile::makeFileName()
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return makeFileName(platformProgramName(), GetCurrentProcessId(), local);
}
