/*
 * Tests the trace logger: the layout of its lines, its level threshold, the kinds of file it
 * agrees to write to, its behaviour under threads and the naming of trace files. The logger is
 * shared by the whole process, so the fixture closes it around each test and gives each one a path
 * in its own temporary directory. A trace starts with getInstance, which also notes the calling
 * source position, then openLogs and setLogLevel; the tests then read the file back and take the
 * lines apart with splitStamp.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServicesTestUtil.h"
#include "Toolbox/CLogFile.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/WinSystem.h"

using services_test::readFile;
using services_test::TempDir;
using services_test::writeFile;

namespace
{

// Splits "YYYY-MM-DD HH:MM:SS.mmm (TID=0xXXXXXXXX) rest" into the thread id
// and the rest; false when the line does not start that way.
bool splitStamp(const std::string& line, std::string& tid, std::string& rest)
{
    // In this pattern d stands for a digit and h for an uppercase hex digit; other characters must
    // match exactly, so the literal parts may not contain a lowercase d or h.
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd (TID=0xhhhhhhhh) ";
    if (line.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
    {
        char c = line[i];
        // The cast matters because isdigit is undefined for negative char values, which bytes
        // above 0x7F can be.
        bool ok = shape[i] == 'd'   ? isdigit(static_cast<unsigned char>(c)) != 0
                  : shape[i] == 'h' ? isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')
                                    : c == shape[i];
        if (!ok)
            return false;
    }
    // The time takes 23 characters and " (TID=0x" another 8, so the eight id digits start at index
    // 31.
    tid = line.substr(31, 8);
    rest = line.substr(shape.size());
    return true;
}

// Splits at line feeds only: a carriage return stays in its line, and the final line feed adds no
// empty entry.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

// Gives the calling thread's id in the eight-digit uppercase form found in the trace, so it has to
// be called on the thread that does the writing.
std::string tid()
{
    char text[16];
    snprintf(text, sizeof(text), "%.8X", static_cast<unsigned int>(GetCurrentThreadId()));
    return text;
}

// Closing before and after each test keeps an open file or a level from carrying over through the
// shared logger. TearDown runs before the members are destroyed, so the log is closed while its
// directory object still exists.
class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CLogger::close();
        path = dir / "trace.log";
    }
    void TearDown() override { CLogger::close(); }

    // Notes this helper's own file and line as the source position, so a test that checks the
    // position must call getInstance again before it writes. EXPECT is used because ASSERT cannot
    // appear in a function that returns a value.
    CLogger* open(Severity level)
    {
        CLogger* log = CLogger::getInstance(__FILE__, __LINE__);
        EXPECT_EQ(log->openLogs(path.c_str()), 1);
        log->setLogLevel(level);
        return log;
    }
    std::string contents() { return readFile(path); }

    TempDir dir;
    std::string path;
};

// At debug level a line carries the source's base name and line number in brackets; at the other
// levels tried here the position is left out and a tab follows the severity or header. Info has no
// severity word, and a line number of 0 drops both the brackets and the tab.
TEST_F(LoggerTest, LineFormatAtEachLevel)
{
    struct Case
    {
        Severity level;
        Severity severity;
        int line;
        const char* header;
        const char* text;
        std::string expected; // after the time and thread part
    };
    const std::vector<Case> cases = {
        {SEV_DEBUG, SEV_INFO, 83, nullptr, "hello", " [Foo.cpp:83]\t hello"},
        {SEV_INFO, SEV_INFO, 83, nullptr, "hello", "\thello"},
        {SEV_DEBUG, SEV_ERROR, 7, nullptr, "bad", "ERROR   [Foo.cpp:7]\t bad"},
        {SEV_WARNING, SEV_WARNING, 7, nullptr, "careful", "WARN  \tcareful"},
        {SEV_WARNING, SEV_CRITICAL, 7, nullptr, "down", "CRITICAL  \tdown"},
        {SEV_DEBUG, SEV_DEBUG, 9, nullptr, "detail", "DEBUG   [Foo.cpp:9]\t detail"},
        {SEV_DEBUG, SEV_INFO, 9, "APDU :", "x", " [Foo.cpp:9]\t APDU :x"},
        {SEV_INFO, SEV_INFO, 9, "APDU :", "x", "APDU :\tx"},
        {SEV_DEBUG, SEV_INFO, 0, nullptr, "no source", "no source"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        // Closes and deletes the file so that contents() holds just the one line of this case.
        CLogger::close();
        unlink(path.c_str());
        CLogger* log = open(c.level);
        // The result is dropped on purpose: the call sets the source position that the next write
        // through log will print.
        CLogger::getInstance("/src/lib/Foo.cpp", c.line);
        if (c.header != nullptr)
            EXPECT_EQ(log->writeHeadedLogs(c.severity, c.header, "%s", c.text), 1);
        else
            EXPECT_EQ(log->writeLogs(c.severity, "%s", c.text), 1);
        std::string text = contents();
        std::string threadId;
        std::string rest;
        ASSERT_TRUE(splitStamp(text, threadId, rest)) << text;
        // splitStamp was given the whole file, so this also proves that one line feed ends it and
        // nothing follows.
        EXPECT_EQ(rest, c.expected + "\n");
        EXPECT_EQ(threadId, tid());
    }
}

TEST_F(LoggerTest, ContinuationHeaderWidthAndDump)
{
    CLogger* log = open(SEV_DEBUG);
    CLogger::getInstance("/src/Foo.cpp", 5);
    // A continuation gets no time, thread id or source, so an empty one leaves a lone tab.
    log->writeLogs(SEV_CONTINUATION, "%s", "");
    log->writeLogs(SEV_INFO, "ends in a break\r\n");
    // Longer than the header field: only 39 of the 50 characters come through before the text.
    std::string header(50, 'h');
    log->writeHeadedLogs(SEV_INFO, header.c_str(), "t");
    unsigned char apdu[] = {0x00, 0xA4, 0x04, 0x00};
    log->writeHeadedBufferLogs(SEV_INFO, "APDU :", apdu, sizeof(apdu));
    // An empty buffer writes no line. The count of five below is one continuation, two for the
    // text with its own break, one long header and one dump.
    EXPECT_EQ(log->writeHeadedBufferLogs(SEV_INFO, "APDU :", apdu, 0), 0);

    std::vector<std::string> got = lines(contents());
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "\t");
    std::string threadId;
    std::string rest;
    ASSERT_TRUE(splitStamp(got[1], threadId, rest));
    EXPECT_EQ(rest, " [Foo.cpp:5]\t ends in a break\r");
    EXPECT_EQ(got[2], ""); // the text's own line break, then the logger's
    EXPECT_NE(got[3].find("\t " + std::string(39, 'h') + "t"), std::string::npos) << got[3];
    ASSERT_TRUE(splitStamp(got[4], threadId, rest));
    EXPECT_EQ(rest, " [Foo.cpp:5]\t APDU :00 A4 04 00");
}

// Covers the mapping from names to levels, where empty and null text mean debug, and then the
// threshold. A refused level leaves the earlier one in force, which the return values show: 0 for
// a dropped line and 1 for a written one.
TEST_F(LoggerTest, LevelRules)
{
    struct
    {
        const char* text;
        Severity level;
    } names[] = {{"Debug", SEV_DEBUG},      {"Verbose", SEV_DEBUG}, {"", SEV_DEBUG},
                 {"warning", SEV_WARNING},  {"Info", SEV_INFO},     {"Error", SEV_ERROR},
                 {"critical", SEV_CRITICAL}};
    for (auto& n : names)
        EXPECT_EQ(CLogger::getLogLevelFromString(n.text), n.level) << n.text;
    EXPECT_EQ(CLogger::getLogLevelFromString(nullptr), SEV_DEBUG);

    CLogger* log = open(SEV_CRITICAL); // refused: stays at 2
    // Out of range and refused as well; the info line is still dropped and the warning still
    // written.
    log->setLogLevel(static_cast<Severity>(6));
    EXPECT_EQ(log->writeLogs(SEV_INFO, "info"), 0);
    EXPECT_EQ(log->writeLogs(SEV_WARNING, "warn"), 1);
    EXPECT_EQ(log->writeLogs(SEV_ERROR, "error"), 1);
    EXPECT_EQ(lines(contents()).size(), 2u);

    log->setLogLevel(SEV_ERROR);
    EXPECT_EQ(log->writeLogs(SEV_WARNING, "warn"), 0);
    log->setLogLevel(SEV_DEBUG);
    // A continuation passes once the level is debug.
    EXPECT_EQ(log->writeLogs(SEV_CONTINUATION, "more"), 1);
    EXPECT_EQ(log->writeLogs(SEV_DEBUG, "debug"), 1);
}

TEST_F(LoggerTest, NothingWithoutAFile)
{
    CLogger* log = CLogger::getInstance(__FILE__, __LINE__);
    EXPECT_EQ(log->openLogs(""), 0);
    EXPECT_EQ(log->openLogs(nullptr), 0);
    EXPECT_FALSE(log->isWriting());
    EXPECT_EQ(log->writeLogs(SEV_CRITICAL, "x"), 0);
    unsigned char b = 1;
    EXPECT_EQ(log->writeHeadedBufferLogs(SEV_CRITICAL, "h", &b, 1), 0);

    EXPECT_TRUE(open(SEV_DEBUG)->isWriting());
    CLogger::close();
    // The pointer was taken before close() and is used after it, so the object must outlive the
    // reset of m_pLogger.
    EXPECT_FALSE(log->isWriting());
    EXPECT_EQ(CLogger::m_pLogger, nullptr);
    // getInstance works again after a close, but nothing is written until openLogs has been called
    // anew.
    EXPECT_EQ(CLogger::getInstance(__FILE__, __LINE__)->writeLogs(SEV_CRITICAL, "after close"), 0);
    EXPECT_EQ(contents(), "");
}

TEST_F(LoggerTest, NewFileIsPrivateAndNotInherited)
{
    open(SEV_DEBUG)->writeLogs(SEV_ERROR, "x");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    bool found = false;
    // Looks through this process's descriptors in /proc for the one whose target is the log path,
    // since the logger's own descriptor is not at hand here. Numbers that are not open make
    // readlink fail and are skipped.
    for (int fd = 0; fd < 1024; ++fd)
    {
        char link[64];
        char target[4096];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof(target) - 1);
        if (n <= 0)
            continue;
        // readlink adds no terminator; the size passed to it leaves room for this one.
        target[n] = '\0';
        if (path == target)
        {
            found = true;
            // With this flag the descriptor closes on exec, so a started program does not inherit
            // the trace.
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
    }
    // Without this the flag check could pass simply by finding no descriptor.
    EXPECT_TRUE(found);
}

TEST_F(LoggerTest, SymlinkAtTheLogPathIsNotFollowed)
{
    std::string victim = dir / "victim";
    writeFile(victim, "untouched");
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    CLogger* log = CLogger::getInstance(__FILE__, __LINE__);
    log->openLogs(path.c_str());
    log->setLogLevel(SEV_DEBUG);
    // The result of openLogs is not looked at; what counts is that no line is written and the
    // link's target keeps its text.
    EXPECT_EQ(log->writeLogs(SEV_CRITICAL, "leak"), 0);
    EXPECT_EQ(readFile(victim), "untouched");

    // A dangling link is not followed either: nothing is created behind it.
    std::string other = dir / "other.log";
    std::string missing = dir / "created-through-link";
    ASSERT_EQ(symlink(missing.c_str(), other.c_str()), 0);
    CLogFile file;
    EXPECT_EQ(file.openLog(other.c_str()), 0);
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

TEST_F(LoggerTest, OnlyARegularFileOfThisUserIsTracedInto)
{
    // A FIFO nobody reads: opening must not wait, and nothing is traced
    // into it (a full pipe would stall every tracing thread).
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    CLogFile fifo;
    EXPECT_EQ(fifo.openLog(path.c_str()), 0);
    EXPECT_FALSE(fifo.isOpen());
    CLogFile folder;
    EXPECT_EQ(folder.openLog(dir.path().c_str()), 0);

    // Giving a file to another user needs root, so the last check runs only then. Root could open
    // that file despite its owner, which means the refusal has to come from an ownership check.
    if (geteuid() != 0)
        return;
    std::string foreign = dir / "foreign.log";
    writeFile(foreign, "");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    CLogFile file;
    EXPECT_EQ(file.openLog(foreign.c_str()), 0);
}

TEST_F(LoggerTest, CloseWhileOtherThreadsTrace)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> tracers;
    for (int t = 0; t < 4; ++t)
    {
        tracers.emplace_back(
            [&]
            {
                // Fetches the instance afresh for each line, so calls land before, during and
                // after a close on the main thread.
                while (!stop.load())
                    CLogger::getInstance(__FILE__, __LINE__)->writeLogs(SEV_ERROR, "busy %d", 1);
            });
    }
    // For 300 ms the trace is opened and closed as fast as possible; getting through this without
    // a crash or a hang is part of the test.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end)
    {
        open(SEV_DEBUG);
        CLogger::close();
    }
    // Tracing goes on once the trace is open again; on a loaded machine the
    // tracers may not have run inside the short windows above.
    open(SEV_DEBUG);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (contents().find("busy 1") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Must be set before the joins, or the tracers would loop forever.
    stop = true;
    for (std::thread& t : tracers)
        t.join();
    EXPECT_NE(contents().find("busy 1"), std::string::npos);
}

TEST_F(LoggerTest, LinesOfConcurrentThreadsKeepTheirOwnSource)
{
    open(SEV_DEBUG);
    const int threads = 4;
    const int perThread = 300;
    // Sized before the threads start, so each worker writes its own element and no lock is needed.
    std::vector<std::string> tids(threads);
    std::vector<std::thread> workers;
    for (int k = 0; k < threads; ++k)
    {
        // k is captured by value because the loop changes it while the workers run.
        workers.emplace_back(
            [k, &tids]
            {
                tids[k] = tid();
                std::string source = "/src/T" + std::to_string(k) + ".cpp";
                for (int i = 0; i < perThread; ++i)
                {
                    // Source, line number, header and text all depend on k, so a position taken
                    // from another thread shows up as a mismatch within the line.
                    CLogger::getInstance(source.c_str(), 100 + k)
                        ->writeHeadedLogs(SEV_INFO, ("H" + std::to_string(k)).c_str(), "thread %d line %d", k,
                                          i);
                }
            });
    }
    for (auto& w : workers)
        w.join();
    std::vector<std::string> got = lines(contents());
    // 4 threads with 300 lines each make 1200; lost or torn lines would change the count or fail
    // the parsing below.
    ASSERT_EQ(got.size(), static_cast<size_t>(threads * perThread));
    for (const std::string& line : got)
    {
        std::string threadId;
        std::string rest;
        ASSERT_TRUE(splitStamp(line, threadId, rest)) << line;
        int k = -1;
        int i = -1;
        // Threads interleave freely, so each line is judged by the numbers it carries: "
        // [T2.cpp:102]" gives k = 2, from which the rest of the line is rebuilt.
        ASSERT_EQ(sscanf(rest.c_str(), " [T%d.cpp", &k), 1) << line;
        ASSERT_TRUE(k >= 0 && k < threads) << line;
        ASSERT_EQ(sscanf(rest.c_str() + rest.find(" line "), " line %d", &i), 1) << line;
        std::string expected = " [T" + std::to_string(k) + ".cpp:" + std::to_string(100 + k) + "]\t H" +
                               std::to_string(k) + "thread " + std::to_string(k) + " line " +
                               std::to_string(i);
        EXPECT_EQ(rest, expected);
        EXPECT_EQ(threadId, tids[k]);
    }
}

TEST(TraceFileName, CarriesTheProgramOnlyAfterASlash)
{
    // Zeroed first, then set to 01:02:03, which appears as 010203; the process id appears in
    // lowercase hex.
    struct tm t = {};
    t.tm_hour = 1;
    t.tm_min = 2;
    t.tm_sec = 3;
    struct
    {
        const char* program;
        const char* expected;
    } cases[] = {
        {"app", "/QelCryptoki-1a2b-010203.log"},
        {"/usr/bin/app", "/QelCryptoki-app-1a2b-010203.log"},
        {"/app", "/QelCryptoki-1a2b-010203.log"}, // its only '/' is the first character
        {"./dir/app", "/QelCryptoki-app-1a2b-010203.log"},
        {"", "/QelCryptoki-1a2b-010203.log"},
    };
    for (auto& c : cases)
        EXPECT_STREQ(CLogFile::makeFileName(c.program, 0x1a2b, t), c.expected) << c.program;

    char expected[128];
    // The form without arguments uses the running program and process, so this expectation is tied
    // to the test binary's name.
    snprintf(expected, sizeof(expected), "/QelCryptoki-test_VelkaUtil_Toolbox_Services-%x-",
             static_cast<unsigned int>(getpid()));
    std::string own(CLogFile::makeFileName());
    // The ten characters after the prefix are six digits of time and ".log".
    ASSERT_EQ(own.size(), strlen(expected) + 10) << own;
    EXPECT_EQ(own.substr(0, strlen(expected)), expected);
    EXPECT_EQ(own.substr(own.size() - 4), ".log");
    for (size_t i = strlen(expected); i < own.size() - 4; ++i)
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(own[i]))) << own;
}

} // namespace
