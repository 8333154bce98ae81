#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CLogFile.h"
#include "CLogger.h"
#include "ServicesTestUtil.h"
#include "WinSystem.h"

using services_test::readFile;
using services_test::TempDir;
using services_test::writeFile;

namespace {

const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \(TID=0x[0-9A-F]{8}\) )";

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

std::string tid()
{
    char text[16];
    snprintf(text, sizeof(text), "%.8X", static_cast<unsigned int>(GetCurrentThreadId()));
    return text;
}

class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CLogger::close();
        path = dir / "trace.log";
    }
    void TearDown() override { CLogger::close(); }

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

TEST_F(LoggerTest, LineFormatAtEachLevel)
{
    struct Case
    {
        Severity level;
        Severity severity;
        int line;
        const char* header;
        const char* text;
        std::string expected;  // after the time and thread part
    };
    const std::vector<Case> cases = {
        {SEV_DEBUG, SEV_INFO, 83, nullptr, "hello", R"( \[Foo\.cpp:83\]\t hello)"},
        {SEV_INFO, SEV_INFO, 83, nullptr, "hello", "\thello"},
        {SEV_DEBUG, SEV_ERROR, 7, nullptr, "bad", R"(ERROR   \[Foo\.cpp:7\]\t bad)"},
        {SEV_WARNING, SEV_WARNING, 7, nullptr, "careful", "WARN  \tcareful"},
        {SEV_WARNING, SEV_CRITICAL, 7, nullptr, "down", "CRITICAL  \tdown"},
        {SEV_DEBUG, SEV_DEBUG, 9, nullptr, "detail", R"(DEBUG   \[Foo\.cpp:9\]\t detail)"},
        {SEV_DEBUG, SEV_INFO, 9, "APDU :", "x", R"( \[Foo\.cpp:9\]\t APDU :x)"},
        {SEV_INFO, SEV_INFO, 9, "APDU :", "x", "APDU :\tx"},
        {SEV_DEBUG, SEV_INFO, 0, nullptr, "no source", "no source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CLogger::close();
        unlink(path.c_str());
        CLogger* log = open(c.level);
        CLogger::getInstance("/src/lib/Foo.cpp", c.line);
        if (c.header != nullptr)
            EXPECT_EQ(log->writeHeadedLogs(c.severity, c.header, "%s", c.text), 1);
        else
            EXPECT_EQ(log->writeLogs(c.severity, "%s", c.text), 1);
        std::string text = contents();
        EXPECT_TRUE(std::regex_match(text, std::regex(kStamp + c.expected + "\n"))) << text;
        EXPECT_NE(text.find("(TID=0x" + tid() + ")"), std::string::npos);
    }
}

TEST_F(LoggerTest, ContinuationHeaderWidthAndDump)
{
    CLogger* log = open(SEV_DEBUG);
    CLogger::getInstance("/src/Foo.cpp", 5);
    log->writeLogs(SEV_CONTINUATION, "%s", "");
    log->writeLogs(SEV_INFO, "ends in a break\r\n");
    std::string header(50, 'h');
    log->writeHeadedLogs(SEV_INFO, header.c_str(), "t");
    unsigned char apdu[] = {0x00, 0xA4, 0x04, 0x00};
    log->writeHeadedBufferLogs(SEV_INFO, "APDU :", apdu, sizeof(apdu));
    EXPECT_EQ(log->writeHeadedBufferLogs(SEV_INFO, "APDU :", apdu, 0), 0);

    std::vector<std::string> got = lines(contents());
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "\t");
    EXPECT_TRUE(std::regex_match(got[1], std::regex(kStamp + R"( \[Foo\.cpp:5\]\t ends in a break\r)")));
    EXPECT_EQ(got[2], "");  // the text's own line break, then the logger's
    EXPECT_NE(got[3].find("\t " + std::string(39, 'h') + "t"), std::string::npos) << got[3];
    EXPECT_TRUE(std::regex_search(got[4], std::regex(R"(\t APDU :00 A4 04 00$)"))) << got[4];
}

TEST_F(LoggerTest, LevelRules)
{
    struct
    {
        const char* text;
        Severity level;
    } names[] = {{"Debug", SEV_DEBUG}, {"Verbose", SEV_DEBUG}, {"", SEV_DEBUG}, {"warning", SEV_WARNING},
                 {"Info", SEV_INFO},   {"Error", SEV_ERROR},   {"critical", SEV_CRITICAL}};
    for (auto& n : names)
        EXPECT_EQ(CLogger::getLogLevelFromString(n.text), n.level) << n.text;
    EXPECT_EQ(CLogger::getLogLevelFromString(nullptr), SEV_DEBUG);

    CLogger* log = open(SEV_CRITICAL);  // refused: stays at 2
    log->setLogLevel(static_cast<Severity>(6));
    EXPECT_EQ(log->writeLogs(SEV_INFO, "info"), 0);
    EXPECT_EQ(log->writeLogs(SEV_WARNING, "warn"), 1);
    EXPECT_EQ(log->writeLogs(SEV_ERROR, "error"), 1);
    EXPECT_EQ(lines(contents()).size(), 2u);

    log->setLogLevel(SEV_ERROR);
    EXPECT_EQ(log->writeLogs(SEV_WARNING, "warn"), 0);
    log->setLogLevel(SEV_DEBUG);
    EXPECT_EQ(log->writeLogs(SEV_CONTINUATION, "more"), 1);
    EXPECT_EQ(log->writeLogs(SEV_DEBUG, "debug"), 1);
}

TEST_F(LoggerTest, NothingWithoutAFile)
{
    CLogger* log = CLogger::getInstance(__FILE__, __LINE__);
    EXPECT_EQ(log->openLogs(""), 0);
    EXPECT_EQ(log->openLogs(nullptr), 0);
    EXPECT_EQ(log->writeLogs(SEV_CRITICAL, "x"), 0);
    unsigned char b = 1;
    EXPECT_EQ(log->writeHeadedBufferLogs(SEV_CRITICAL, "h", &b, 1), 0);

    open(SEV_DEBUG);
    CLogger::close();
    EXPECT_EQ(CLogger::m_pLogger, nullptr);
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
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64];
        char target[4096];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof(target) - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (path == target) {
            found = true;
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
    }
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

TEST_F(LoggerTest, LinesOfConcurrentThreadsKeepTheirOwnSource)
{
    open(SEV_DEBUG);
    const int threads = 4;
    const int perThread = 300;
    std::vector<std::string> tids(threads);
    std::vector<std::thread> workers;
    for (int k = 0; k < threads; ++k) {
        workers.emplace_back([k, &tids] {
            tids[k] = tid();
            std::string source = "/src/T" + std::to_string(k) + ".cpp";
            for (int i = 0; i < perThread; ++i) {
                CLogger::getInstance(source.c_str(), 100 + k)
                    ->writeHeadedLogs(SEV_INFO, ("H" + std::to_string(k)).c_str(), "thread %d line %d", k, i);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    std::vector<std::string> got = lines(contents());
    ASSERT_EQ(got.size(), static_cast<size_t>(threads * perThread));
    std::regex shape(R"(.{23} \(TID=0x([0-9A-F]{8})\)  \[T(\d)\.cpp:10(\d)\]\t H(\d)thread (\d) line \d+)");
    for (const std::string& line : got) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        EXPECT_EQ(m[2], m[3]);
        EXPECT_EQ(m[2], m[4]);
        EXPECT_EQ(m[2], m[5]);
        EXPECT_EQ(m[1], tids[std::stoi(m[5])]);
    }
}

TEST(TraceFileName, CarriesTheProgramOnlyAfterASlash)
{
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
        {"/app", "/QelCryptoki-1a2b-010203.log"},  // its only '/' is the first character
        {"./dir/app", "/QelCryptoki-app-1a2b-010203.log"},
        {"", "/QelCryptoki-1a2b-010203.log"},
    };
    for (auto& c : cases)
        EXPECT_STREQ(CLogFile::makeFileName(c.program, 0x1a2b, t), c.expected) << c.program;

    char pid[16];
    snprintf(pid, sizeof(pid), "-%x-", static_cast<unsigned int>(getpid()));
    std::string own(CLogFile::makeFileName());
    EXPECT_TRUE(std::regex_match(own, std::regex("/QelCryptoki-test_VelkaUtil_Toolbox_Services" + std::string(pid) +
                                                 R"(\d{6}\.log)")))
        << own;
}

}  // namespace
