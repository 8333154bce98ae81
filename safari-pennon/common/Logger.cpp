/*
 * Appends one formatted line to a log file in the temporary folder. The path is worked out once
 * per process, but the file is opened, checked and closed again for each line, so a log created or
 * removed while the process runs counts from the next call. A path or file that fails the checks
 * ends the call silently, so callers have no error to handle.
 */
#include "common/Logger.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace
{

// Empty when TMPDIR is unset or relative: then nothing is written.
const std::string& logPath()
{
    // Set on the first call and kept, so a later change of TMPDIR has no effect.
    static const std::string path = []
    {
        const char* dir = getenv("TMPDIR");
        if (dir == nullptr || dir[0] != '/')
            return std::string();
        return std::string(dir) + "/safari-pennon.log";
    }();
    return path;
}

const char* baseName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
    {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    return name;
}

// The folder may be shared: follow no link, never block on a FIFO, write
// only into a regular file of our own.
int openLog(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    // Tested on the open descriptor, not on the path, so the file checked is the file written to.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void writeLogLine(const char* functionName, const char* sourcePath, int line, const char* format, ...)
{
    const std::string& path = logPath();
    if (path.empty())
        return;
    const int fd = openLog(path);
    if (fd < 0)
        return;

    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char head[512];
    int headLength =
        snprintf(head, sizeof(head), "%i-%.2i-%.2i %.2i:%.2i:%.2i [%i] %s() [%s:%i] ", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(getpid()), functionName, baseName(sourcePath), line);
    if (headLength < 0)
        headLength = 0;
    // snprintf returns the length it wanted, not what fitted: for a head of 600 characters it
    // returns 600, and the 511 in the buffer are kept.
    std::string text(head, std::min<size_t>(static_cast<size_t>(headLength), sizeof(head) - 1));

    va_list arguments;
    va_start(arguments, format);
    // Formatting uses up an argument list, so the measuring pass gets its own copy.
    va_list measure;
    va_copy(measure, arguments);
    const int messageLength = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (messageLength > 0)
    {
        const size_t start = text.size();
        // vsnprintf also writes a final zero: a message of 3 characters needs room for 4, and the
        // extra one is cut off again below.
        text.resize(start + static_cast<size_t>(messageLength) + 1);
        vsnprintf(&text[start], static_cast<size_t>(messageLength) + 1, format, arguments);
        text.resize(start + static_cast<size_t>(messageLength));
    }
    va_end(arguments);
    text.push_back('\n');

    // One write per line, so lines of two threads never mix.
    const ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}
