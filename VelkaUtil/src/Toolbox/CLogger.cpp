#include "Toolbox/CLogger.h"

#include <atomic>
#include <new>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "Toolbox/CLogFile.h"
#include "Toolbox/CUtils.h"

CLogger* CLogger::m_pLogger = nullptr;

namespace
{

// Constant-initialised and never destroyed, so tracing from static
// constructors and destructors of other files is safe.
pthread_mutex_t g_loggerLock = PTHREAD_MUTEX_INITIALIZER;
// The one logger object of the image, made on first use in static storage
// and never destroyed: a pointer handed out stays valid even after close(),
// and an unloaded image leaves nothing on the heap.
CLogger* g_instance = nullptr;
alignas(CLogger) unsigned char g_instanceStorage[sizeof(CLogger)];

struct SourceRecord
{
    char path[CLog::kPathSize];
    int line;
};
thread_local SourceRecord t_source;

// Sinks of the logger, kept beside the list (changed under the lock) so a
// line nobody writes costs neither the lock nor its formatting.
std::atomic<size_t> g_sinkCount{0};

void storeSource(const char* sourcePath, int line)
{
    if (sourcePath != nullptr)
    {
        memset(t_source.path, 0, sizeof(t_source.path));
        strncpy(t_source.path, sourcePath, sizeof(t_source.path) - 1);
    }
    t_source.line = line;
}

class Guard
{
public:
    Guard() { pthread_mutex_lock(&g_loggerLock); }
    ~Guard() { pthread_mutex_unlock(&g_loggerLock); }
};

} // namespace

CLogger::CLogger() : m_nHeaderWidth(40), m_nSourceLine(0)
{
    m_szSourcePath[0] = '\0';
}

CLogger::~CLogger()
{
    for (CLog* sink : m_sinks)
        delete sink;
    m_sinks.clear();
}

CLogger* CLogger::getInstance(const char* sourcePath, int line)
{
    storeSource(sourcePath, line);
    Guard guard;
    if (m_pLogger == nullptr)
    {
        if (g_instance == nullptr)
            g_instance = new (g_instanceStorage) CLogger();
        m_pLogger = g_instance;
    }
    return m_pLogger;
}

void CLogger::setInfo(const char* sourcePath, int line)
{
    storeSource(sourcePath, line);
}

void CLogger::close()
{
    Guard guard;
    if (m_pLogger == nullptr)
        return;
    // Callers may still hold the pointer getInstance gave them (another
    // thread tracing while the image unloads): the object stays, only its
    // sinks and state go, so those calls find nothing to write to.
    for (CLog* sink : m_pLogger->m_sinks)
        delete sink;
    m_pLogger->m_sinks.clear();
    g_sinkCount = 0;
    m_pLogger->m_nHeaderWidth = 40;
    m_pLogger->m_szSourcePath[0] = '\0';
    m_pLogger->m_nSourceLine = 0;
    m_pLogger = nullptr;
}

// The object itself lives in static storage and stays; closing frees its
// sinks, the only heap it holds.
void CLogger::releaseAtUnload()
{
    // The object itself is in the image's static storage; closing frees
    // every sink it holds, so nothing of the logger stays on the heap.
    close();
}

namespace
{

// Destructors of a lower priority run later: after the image's static
// objects and its other unload handlers.
__attribute__((destructor(101))) void releaseLoggerAtUnload()
{
    CLogger::releaseAtUnload();
}

} // namespace

int CLogger::openLogs(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    Guard guard;
    CLogFile* file = new CLogFile();
    file->setLogLevel(SEV_WARNING);
    m_sinks.push_back(file);
    g_sinkCount = m_sinks.size();
    for (CLog* sink : m_sinks)
        sink->openLog(path);
    return 1;
}

void CLogger::setLogLevel(Severity level)
{
    Guard guard;
    for (CLog* sink : m_sinks)
        sink->setLogLevel(level);
}

Severity CLogger::getLogLevelFromString(const char* text)
{
    char first = text != nullptr ? text[0] : '\0';
    switch (first)
    {
    case 'C':
    case 'c':
        return SEV_CRITICAL;
    case 'E':
    case 'e':
        return SEV_ERROR;
    case 'W':
    case 'w':
        return SEV_WARNING;
    case 'I':
    case 'i':
        return SEV_INFO;
    default:
        return SEV_DEBUG;
    }
}

void CLogger::addLogger(CLog* sink)
{
    if (sink == nullptr)
        return;
    Guard guard;
    m_sinks.push_back(sink);
    g_sinkCount = m_sinks.size();
}

bool CLogger::isWriting() const
{
    return g_sinkCount != 0;
}

int CLogger::writeAll(Severity severity, const char* header, const char* format, va_list args)
{
    if (!isWriting())
        return 0;
    Guard guard;
    memcpy(m_szSourcePath, t_source.path, sizeof(m_szSourcePath));
    m_nSourceLine = t_source.line;
    int written = 0;
    for (CLog* sink : m_sinks)
    {
        sink->setLogHeader(header, m_nHeaderWidth);
        sink->setInfo(m_szSourcePath, m_nSourceLine);
        va_list copy;
        va_copy(copy, args);
        if (sink->writeLog(severity, format, copy) != 0)
            written = 1;
        va_end(copy);
    }
    return written;
}

int CLogger::writeLogs(Severity severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int written = writeAll(severity, "", format, args);
    va_end(args);
    return written;
}

int CLogger::writeHeadedLogs(Severity severity, const char* header, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int written = writeAll(severity, header != nullptr ? header : "", format, args);
    va_end(args);
    return written;
}

int CLogger::writeHeadedBufferLogs(Severity severity, const char* header, unsigned char* bytes,
                                   unsigned int length)
{
    if (bytes == nullptr || length == 0 || !isWriting())
        return 0;
    size_t size = static_cast<size_t>(length) * 3;
    char* dump = static_cast<char*>(malloc(size));
    if (dump == nullptr)
        return 0;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < length; ++i)
    {
        dump[3 * i] = digits[bytes[i] >> 4];
        dump[3 * i + 1] = digits[bytes[i] & 0x0F];
        dump[3 * i + 2] = ' ';
    }
    dump[size - 1] = '\0';

    int written = 0;
    {
        Guard guard;
        memcpy(m_szSourcePath, t_source.path, sizeof(m_szSourcePath));
        m_nSourceLine = t_source.line;
        for (CLog* sink : m_sinks)
        {
            sink->setLogHeader(header != nullptr ? header : "", m_nHeaderWidth);
            sink->setInfo(m_szSourcePath, m_nSourceLine);
            if (sink->writeLog(severity, dump) != 0)
                written = 1;
        }
    }
    CUtils::SecureZeroMemory(dump, size);
    free(dump);
    return written;
}
