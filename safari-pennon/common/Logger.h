#ifndef PENNON_LOGGER_H
#define PENNON_LOGGER_H

// One line of the host's diagnostic log, "$TMPDIR/safari-pennon.log". The
// log is on only while that file exists: it is never created here.
void writeLogLine(const char* functionName, const char* sourcePath, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define PENNON_LOG(...) writeLogLine(__func__, __FILE__, __LINE__, __VA_ARGS__)

#endif
