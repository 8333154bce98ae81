// The host's log file: written only into an existing regular file of our
// own, one whole line per call, never created, never blocking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <set>
#include <thread>

#include "TestLogDir.h"
#include "common/Logger.h"

namespace
{

// lstat looks at the path itself, so a symbolic link counts as existing even when its target does
// not.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// What follows "Y-MM-DD hh:mm:ss [pid] " when the line starts so, else
// nothing.
bool afterHead(const std::string& line, std::string& rest)
{
    // A 'd' stands for one digit and every other character for itself, so "2001-02-03 04:05:06 ["
    // fits. The size check that follows keeps line[i] in range inside the loop.
    const std::string shape = "dddd-dd-dd dd:dd:dd [";
    if (line.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
    {
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // above 0x7F can have.
        if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
            return false;
    }
    // The pid must be that of the calling process, so a line written by a forked child would not
    // pass.
    const std::string pid = std::to_string(getpid()) + "] ";
    if (line.compare(shape.size(), pid.size(), pid) != 0)
        return false;
    // Set only on success; after a false return the caller's string is unchanged.
    rest = line.substr(shape.size() + pid.size());
    return true;
}

std::string today()
{
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%d", &local);
    return text;
}

} // namespace

// First a write with no file there, which must not create one, then two writes into an empty file,
// which must append in order with the path cut from the source name.
TEST(LogFile, WritesOnlyIntoAnExistingFile)
{
    removeLog();
    writeLogLine("tokens", "/src/PKCS11CardManager.cpp", 1, "nothing");
    EXPECT_FALSE(exists(testLogPath()));

    startLog();
    writeLogLine("tokens", "/src/PKCS11CardManager.cpp", 157, "slotCount = %i", 2);
    writeLogLine("sign", "/src/PKCS11CardManager.cpp", 158, "second");
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 10), today());
    std::string rest;
    ASSERT_TRUE(afterHead(lines[0], rest)) << lines[0];
    EXPECT_EQ(rest, "tokens() [PKCS11CardManager.cpp:157] slotCount = 2");
    ASSERT_TRUE(afterHead(lines[1], rest)) << lines[1];
    EXPECT_EQ(rest, "sign() [PKCS11CardManager.cpp:158] second");
}

TEST(LogFile, PrintsTheSourceFileNameAfterTheLastSeparator)
{
    struct Case
    {
        const char* source;
        const char* printed;
    };
    // Both kinds of slash count as separators, even mixed in one path, and the last of either
    // wins: "/a\b/c\PINDialog.mm" prints as PINDialog.mm. A name without a separator is printed
    // whole.
    const Case cases[] = {
        {"/a/b/PINDialog", "[PINDialog:7]"},
        {"C:\\x\\PINDialog", "[PINDialog:7]"},
        {"PINDialog", "[PINDialog:7]"},
        {"/a\\b/c\\PINDialog.mm", "[PINDialog.mm:7]"},
    };
    for (const Case& c : cases)
    {
        startLog();
        writeLogLine("operator()", c.source, 7, "x");
        const std::vector<std::string> lines = logLines();
        ASSERT_EQ(lines.size(), 1u) << c.source;
        // The logger adds "()" to the function name it is given, so "operator()" appears as
        // "operator()()".
        EXPECT_NE(lines[0].find(std::string("operator()() ") + c.printed + " x"), std::string::npos)
            << lines[0];
    }
}

TEST(LogFile, LeavesLinksFifosAndOtherUsersFilesAlone)
{
    removeLog();
    const std::string target = testLogDir() + "/target";
    std::ofstream(target).flush();
    // The target is an existing regular file of our own, so the link is the only reason left for
    // the line to be refused.
    ASSERT_EQ(symlink(target.c_str(), testLogPath().c_str()), 0);
    writeLogLine("tokens", "f", 1, "through a link");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    // A FIFO with a reader waiting: no block, nothing sent.
    removeLog();
    ASSERT_EQ(mkfifo(testLogPath().c_str(), 0600), 0);
    // O_NONBLOCK lets this open return although no writer is there. With a reader in place a
    // writer's open would succeed too, so only a check of the file type keeps the line out.
    const int reader = open(testLogPath().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    writeLogLine("tokens", "f", 1, "into a fifo");
    char byte;
    // Without data read gives 0 when no writer has the FIFO open, or -1 when it would have to
    // wait; a byte that got through would give 1.
    EXPECT_LE(read(reader, &byte, 1), 0);
    // From here on a plain blocking open for writing would wait for a reader, and the next call
    // would hang the test.
    close(reader);
    // And none waiting.
    writeLogLine("tokens", "f", 1, "into a fifo");

    startLog();
    // Giving a file to another user takes root, so this part is passed over for ordinary users.
    if (geteuid() == 0)
    {
        ASSERT_EQ(chown(testLogPath().c_str(), 65534, 65534), 0);
        chmod(testLogPath().c_str(), 0666);
        writeLogLine("tokens", "f", 1, "into another's file");
        EXPECT_TRUE(logLines().empty());
    }
    removeLog();
}

TEST(LogFile, WritesNothingWithoutAnAbsoluteTmpdir)
{
    // The path is fixed at the first line of a process: check in new ones.
    for (const char* value : {"relative", ""})
    {
        // The folder really holds relative/safari-pennon.log, so a logger that accepted the
        // relative TMPDIR would find a file to write into after the chdir.
        const std::string folder = testLogDir() + "/cwd";
        mkdir(folder.c_str(), 0700);
        mkdir((folder + "/relative").c_str(), 0700);
        const std::string relativeLog = folder + "/relative/safari-pennon.log";
        std::ofstream(relativeLog).flush();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // _exit skips the exit handlers and static destructors inherited from the parent,
            // among them the one that removes the log folder the parent still uses.
            if (chdir(folder.c_str()) != 0)
                _exit(2);
            // The empty value in the list stands for a TMPDIR that is not set at all.
            if (value[0] == '\0')
                unsetenv("TMPDIR");
            else
                setenv("TMPDIR", value, 1);
            writeLogLine("tokens", "f", 1, "relative");
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // Zero means a normal exit with code 0; a failed chdir (code 2) or death by a signal gives
        // another value.
        EXPECT_EQ(status, 0);
        struct stat st;
        ASSERT_EQ(stat(relativeLog.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0) << value;
    }
}

TEST(LogFile, LinesOfTwoThreadsStayWhole)
{
    startLog();
    const std::string padding(200, 'p');
    // The thread number is also passed as the source line, and i runs through 0 to 999, so all
    // 2000 texts differ.
    auto writer = [&padding](int thread)
    {
        for (int i = 0; i < 1000; ++i)
            writeLogLine("operator()", "/x/PINDialog", thread, "line %d of %d %s end", i, thread,
                         padding.c_str());
    };
    std::thread first(writer, 1);
    std::thread second(writer, 2);
    first.join();
    second.join();
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 2000u);
    std::set<std::string> seen;
    for (const std::string& line : lines)
    {
        std::string rest;
        ASSERT_TRUE(afterHead(line, rest)) << line;
        // Only the part after the head is kept, since the time differs from run to run. With 2000
        // lines in all and 2000 distinct texts found below, no line can be doubled, lost or mixed
        // with another.
        seen.insert(rest);
    }
    // Every line once, whole.
    for (int thread = 1; thread <= 2; ++thread)
    {
        for (int i = 0; i < 1000; ++i)
        {
            const std::string expected = "operator()() [PINDialog:" + std::to_string(thread) + "] line " +
                                         std::to_string(i) + " of " + std::to_string(thread) + " " + padding +
                                         " end";
            ASSERT_EQ(seen.count(expected), 1u) << expected;
        }
    }
    removeLog();
}
