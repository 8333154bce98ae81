#ifndef PENNON_TEST_TESTLOGDIR_H
#define PENNON_TEST_TESTLOGDIR_H

#include <string>
#include <vector>

// The program's TMPDIR, set before the first log line fixes the log path,
// and the log file there.
const std::string& testLogDir();
std::string testLogPath();
// Starts the log as an empty file, or removes it.
void startLog();
void removeLog();
std::vector<std::string> logLines();

#endif
