// Hostile and careless settings files: odd file kinds at the path, a text
// the parser over-reads, and sizes and shapes that cost it stack or time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <string>

#include "../Services/ServicesTestUtil.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/CVelkaSettingsKRV.h"

using services_test::TempDir;
using services_test::writeFile;

// While armed, every operator new of a size in [g_guardMin, g_guardMax] ends
// flush against a page that cannot be read, so a read past the block
// faults at once.
namespace
{

std::atomic<size_t> g_guardMin{0};
std::atomic<size_t> g_guardMax{0};

struct GuardedBlock
{
    void* base;
    size_t mapped;
    void* user;
};
GuardedBlock g_blocks[64];
std::mutex g_blocksLock;

void* guardedAlloc(size_t size)
{
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t data = (size + page - 1) / page * page;
    void* base = mmap(nullptr, data + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    char* guard = static_cast<char*>(base) + data;
    mprotect(guard, page, PROT_NONE);
    void* user = guard - size;
    std::lock_guard<std::mutex> lock(g_blocksLock);
    for (GuardedBlock& b : g_blocks)
    {
        if (b.user == nullptr)
        {
            b = {base, data + page, user};
            return user;
        }
    }
    munmap(base, data + page);
    return nullptr;
}

bool guardedFree(void* p)
{
    std::lock_guard<std::mutex> lock(g_blocksLock);
    for (GuardedBlock& b : g_blocks)
    {
        if (b.user == p && p != nullptr)
        {
            munmap(b.base, b.mapped);
            b = {nullptr, 0, nullptr};
            return true;
        }
    }
    return false;
}

void* allocate(size_t size)
{
    if (size >= g_guardMin.load() && size <= g_guardMax.load())
    {
        if (void* p = guardedAlloc(size))
            return p;
    }
    void* p = malloc(size > 0 ? size : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void release(void* p)
{
    if (!guardedFree(p))
        free(p);
}

} // namespace

void* operator new(size_t size)
{
    return allocate(size);
}
void* operator new[](size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    release(p);
}

namespace
{

const char kName[] = "QELMiddlewareConf.xml";
const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string nested(int depth)
{
    std::string open, close;
    for (int i = 0; i < depth; ++i)
    {
        open += "<N>";
        close += "</N>";
    }
    return std::string(kHead) + "<Middleware><Configuration><Log Path=\"/tmp\"/></Configuration><Deep>" +
           open + close + "</Deep></Middleware>";
}

// The load in a child process: its exit status, or 128 + the signal.
int loadInChild(const std::string& folder)
{
    pid_t child = fork();
    if (child == 0)
    {
        CVelkaSettings s;
        _exit(s.load(folder.c_str()));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SettingsInput, TextEndingInsideACharacterIsNotReadPastItsBuffer)
{
    TempDir dir;
    const std::string tails[] = {"<Middleware a=\"\xE2", "<Middleware>\xE2",
                                 "<Middleware><Configuration>\xF0\x9F", "<Middleware a='\xF4\x8F\xBF"};
    for (const std::string& tail : tails)
    {
        SCOPED_TRACE(tail);
        std::string text = kHead + tail;
        writeFile(dir / kName, text);
        g_guardMin = text.size() + 1;
        g_guardMax = text.size() + 64;
        int status = loadInChild(dir.path());
        g_guardMin = 0;
        g_guardMax = 0;
        EXPECT_EQ(status, 0); // loads nothing and does not fault
    }
}

TEST(SettingsInput, OnlyARegularFileIsRead)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / kName).c_str(), 0700), 0);
    CVelkaSettings s;
    EXPECT_EQ(s.load(dir.path().c_str()), 0);
    EXPECT_STREQ(s.getAttributeValue("Log", "Path", "default"), "default");

    // A FIFO nobody writes to: the load must not wait for a writer.
    for (int krv = 0; krv < 2; ++krv)
    {
        SCOPED_TRACE(krv);
        TempDir fifoDir;
        const std::string fifo = fifoDir / (krv != 0 ? CVelkaSettingsKRV::kFileName : kName);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        auto done =
            std::async(std::launch::async,
                       [&]
                       {
                           CVelkaSettingsKRV k;
                           CVelkaSettings m;
                           return krv != 0 ? k.load(fifoDir.path().c_str()) : m.load(fifoDir.path().c_str());
                       });
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the load waits on a FIFO";
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); // the stuck reader's end of file
            if (fd != -1)
                close(fd);
        }
        EXPECT_EQ(done.get(), 0);
    }
}

TEST(SettingsInput, SizeNestingAndAttributesAreBounded)
{
    TempDir dir;
    CVelkaSettings s;
    writeFile(dir / kName, nested(200));
    EXPECT_EQ(s.load(dir.path().c_str()), 1);
    EXPECT_STREQ(s.getAttributeValue("Log", "Path", "default"), "/tmp");

    // Deep enough to overflow the stack of a recursive parser.
    writeFile(dir / kName, nested(40000));
    EXPECT_EQ(s.load(dir.path().c_str()), 0);
    EXPECT_STREQ(s.getAttributeValue("Log", "Path", "default"), "default");

    std::string many = std::string(kHead) + "<Middleware><Configuration><Log Path=\"/tmp\" ";
    for (int i = 0; i < 30000; ++i)
        many += "a" + std::to_string(i) + "=\"\" ";
    many += "/></Configuration></Middleware>";
    auto start = std::chrono::steady_clock::now();
    writeFile(dir / kName, many);
    EXPECT_EQ(s.load(dir.path().c_str()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // Comment padding to just over the cap.
    std::string big = nested(1);
    big.insert(big.size() - std::string("</Middleware>").size(),
               "<!--" + std::string(4 * 1024 * 1024, 'x') + "-->");
    writeFile(dir / kName, big);
    EXPECT_EQ(s.load(dir.path().c_str()), 0);

    // The declaration must be plain and first: one the parser could read
    // apart from the nesting check is refused.
    for (const char* head :
         {"<?xml version=\"1>\"?>", "<!-- c --><?xml version=\"1.0\"?>", "<?xml version=\"1.0\" x?>",
          "<?xml a=\"x version='\" ?>", "<?xml a=\"x version =\" ?>"})
    {
        SCOPED_TRACE(head);
        writeFile(dir / kName, head + nested(1).substr(strlen(kHead)));
        EXPECT_EQ(s.load(dir.path().c_str()), 0);
    }
    writeFile(dir / kName, "<?xml vers"); // ends inside the declaration
    EXPECT_EQ(s.load(dir.path().c_str()), 0);
    writeFile(dir / kName,
              "\xEF\xBB\xBF <?XML version='1.0' standalone = 'yes' ?>" + nested(1).substr(strlen(kHead)));
    EXPECT_EQ(s.load(dir.path().c_str()), 1);

    // Text in another encoding in a file read as UTF-8: a lead byte whose
    // followers are plain ASCII would swallow them, quote and '<' included.
    writeFile(dir / kName, std::string(kHead) +
                               "<Middleware><Configuration><Log Path=\"Lecteur \xE0\" Level=\"\xC3\xA9\"/>"
                               "</Configuration></Middleware>");
    ASSERT_EQ(s.load(dir.path().c_str()), 1);
    EXPECT_STREQ(s.getAttributeValue("Log", "Path", ""), "Lecteur ?");
    EXPECT_STREQ(s.getAttributeValue("Log", "Level", ""), "\xC3\xA9");

    // Line ends are still read as the parser's own file reading makes them.
    writeFile(dir / kName,
              std::string(kHead) +
                  "<Middleware>\r\n<Configuration>\r<Log Path=\"a\r\nb\"/></Configuration></Middleware>");
    ASSERT_EQ(s.load(dir.path().c_str()), 1);
    EXPECT_STREQ(s.getAttributeValue("Log", "Path", ""), "a\nb");
}

} // namespace
