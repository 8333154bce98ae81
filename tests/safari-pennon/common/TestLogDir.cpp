// The program's log folder and the log file in it.
#include "TestLogDir.h"

#include "CTestFolder.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace
{

std::string makeLogDir()
{
    // Removed at the program's exit with the logs in it.
    static velkatest::CTestFolder folder("pennon-log");
    const std::string dir = folder.path().empty() ? "/nonexistent" : folder.path();
    setenv("TMPDIR", dir.c_str(), 1);
    return dir;
}

} // namespace

const std::string& testLogDir()
{
    static const std::string dir = makeLogDir();
    return dir;
}
// Set at load, before any test writes.
static const std::string& gLogDir = testLogDir();

std::string testLogPath()
{
    return testLogDir() + "/safari-pennon.log";
}

void removeLog()
{
    unlink(testLogPath().c_str());
}

void startLog()
{
    removeLog();
    std::ofstream(testLogPath()).flush();
}

std::vector<std::string> logLines()
{
    std::ifstream in(testLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
