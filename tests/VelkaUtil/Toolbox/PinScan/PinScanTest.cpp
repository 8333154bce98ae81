// After a PIN has passed through the holders, the text conversions and the
// dialog client and every object is gone, no run of its digits is left in
// the process's readable memory, in UTF-8 or as wide characters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <thread>

#include "../Services/ServicesTestUtil.h"
#include "Toolbox/CGuiChannel.h"
#include "Toolbox/CSecureString.h"
#include "Toolbox/GuiCommand.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/TextConversion.h"

using services_test::EnvGuard;
using services_test::TempDir;

namespace
{

const size_t kDigits = 24;
// A shorter run of the PIN's digits is already a finding; random memory
// matching this many digits in a row is unlikely enough.
const size_t kRun = 10;
// The PIN is kept only masked, so the search itself leaves no copy.
const unsigned char kMask = 0x5A;

void wipe(void* p, size_t n)
{
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = 0;
}

bool isDigitAt(const unsigned char* p, size_t stride)
{
    if (p[0] < '0' || p[0] > '9')
        return false;
    for (size_t k = 1; k < stride; ++k)
    {
        if (p[k] != 0)
            return false;
    }
    return true;
}

// Whether a run of kRun digits, each stride bytes wide, at p equals some
// run of the masked PIN.
bool matchesPin(const unsigned char* p, size_t stride, const unsigned char* masked)
{
    for (size_t start = 0; start + kRun <= kDigits; ++start)
    {
        size_t j = 0;
        while (j < kRun && (p[j * stride] ^ kMask) == masked[start + j])
            ++j;
        if (j == kRun)
            return true;
    }
    return false;
}

// Counts the places holding a PIN run in [data, data + size).
int scanChunk(const unsigned char* data, size_t size, const unsigned char* masked)
{
    int found = 0;
    for (size_t stride : {size_t(1), sizeof(wchar_t)})
    {
        size_t run = 0;
        for (size_t i = 0; i + stride <= size; i += (run == 0 ? 1 : stride))
        {
            if (!isDigitAt(data + i, stride))
            {
                run = 0;
                continue;
            }
            if (++run >= kRun && matchesPin(data + i - (kRun - 1) * stride, stride, masked))
                ++found;
        }
    }
    return found;
}

// Reads every readable mapping through /proc/self/mem (a page that cannot
// be read is skipped, nothing faults) into a buffer mapped for the scan.
int scanProcess(const unsigned char* masked)
{
    const size_t kChunk = 1 << 20;
    unsigned char* buffer = static_cast<unsigned char*>(
        mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (buffer == MAP_FAILED)
        return -1;
    int mem = open("/proc/self/mem", O_RDONLY);
    std::ifstream maps("/proc/self/maps");
    int found = 0;
    std::string line;
    while (mem != -1 && std::getline(maps, line))
    {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        if (sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) != 3 || perms[0] != 'r')
            continue;
        // Sanitizer shadow and reserved spaces are huge and hold no data.
        if (to - from > (1ul << 30) || line.find("[vvar]") != std::string::npos ||
            line.find("[vsyscall]") != std::string::npos)
            continue;
        if (from == reinterpret_cast<unsigned long>(buffer))
            continue;
        // Overlapping chunks, so a run across a chunk border is seen.
        for (unsigned long at = from; at < to; at += kChunk - 256)
        {
            size_t want = std::min<unsigned long>(kChunk, to - at);
            ssize_t n = pread(mem, buffer, want, static_cast<off_t>(at));
            if (n <= 0)
                continue;
            found += scanChunk(buffer, static_cast<size_t>(n), masked);
            if (at + want >= to)
                break;
        }
    }
    if (mem != -1)
        close(mem);
    wipe(buffer, kChunk);
    munmap(buffer, kChunk);
    return found;
}

int listenAt(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

bool readable(int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Base64 of the PIN, written straight into the reply (no library copy).
size_t appendBase64(const char* bytes, size_t n, char* out)
{
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3)
    {
        unsigned long g = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < n)
            g |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < n)
            g |= static_cast<unsigned char>(bytes[i + 2]);
        out[o++] = abc[(g >> 18) & 63];
        out[o++] = abc[(g >> 12) & 63];
        out[o++] = i + 1 < n ? abc[(g >> 6) & 63] : '=';
        out[o++] = i + 2 < n ? abc[g & 63] : '=';
    }
    return o;
}

TEST(PinScan, NoCopyOfThePinIsLeftInMemory)
{
    unsigned char masked[kDigits];
    char pin[kDigits + 1] = {};
    {
        unsigned char random[kDigits];
        int fd = open("/dev/urandom", O_RDONLY);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(read(fd, random, sizeof(random)), static_cast<ssize_t>(sizeof(random)));
        close(fd);
        for (size_t i = 0; i < kDigits; ++i)
        {
            pin[i] = static_cast<char>('0' + random[i] % 10);
            masked[i] = static_cast<unsigned char>(pin[i] ^ kMask);
        }
        wipe(random, sizeof(random));
    }

    {
        PinHolder holder(pin, static_cast<unsigned int>(kDigits));
        CSecureString fromHolder(holder);
        ASSERT_EQ(fromHolder.m_nLength, static_cast<int>(kDigits));
        wipe(fromHolder.m_pwszValue, sizeof(wchar_t) * kDigits);
    }

    {
        // Both directions, through our UTF-8 codec and through the C locale.
        wchar_t wide[kDigits + 1] = {};
        char narrow[kDigits + 1] = {};
        for (UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)})
        {
            SCOPED_TRACE(codePage);
            EXPECT_EQ(MultiByteToWideChar(codePage, 0, pin, static_cast<int>(kDigits), wide, kDigits + 1),
                      static_cast<int>(kDigits));
            EXPECT_EQ(WideCharToMultiByte(codePage, 0, wide, -1, narrow, kDigits + 1, nullptr, nullptr),
                      static_cast<int>(kDigits) + 1);
            // Too small a destination: nothing is written, nothing is left.
            EXPECT_EQ(WideCharToMultiByte(codePage, 0, wide, -1, narrow, 4, nullptr, nullptr), 0);
            wipe(wide, sizeof(wide));
            wipe(narrow, sizeof(narrow));
        }
    }

    {
        // The dialog client's reply carrying the PIN.
        TempDir dir;
        EnvGuard env("XDG_RUNTIME_DIR", dir.path().c_str());
        int listener = listenAt(dir / CGuiChannel::kSocketName);
        ASSERT_NE(listener, -1);
        std::thread server(
            [listener, &pin]
            {
                if (!readable(listener, 5000))
                    return;
                int fd = accept(listener, nullptr, nullptr);
                send(fd, "WQCRYPTOKIGUI OK", 16, MSG_NOSIGNAL);
                char buffer[4096];
                if (readable(fd, 5000) && recv(fd, buffer, sizeof(buffer), 0) > 0)
                {
                    char reply[128] = "O ";
                    size_t n = 2 + appendBase64(pin, kDigits, reply + 2);
                    send(fd, reply, n, MSG_NOSIGNAL);
                    wipe(reply, sizeof(reply));
                }
                readable(fd, 5000);
                close(fd);
            });
        std::list<tCallParam> params = {tCallParam::fromText("PIN"), tCallParam::fromInteger(1)};
        std::list<CSecureString> results;
        EXPECT_EQ(ExecuteGuiCommand("GETPINVALUE", params, results, false, nullptr), 0);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results.front().m_nLength, static_cast<int>(kDigits));
        bool same = true;
        for (size_t i = 0; i < kDigits; ++i)
            same = same && results.front().m_pwszValue[i] == static_cast<wchar_t>(masked[i] ^ kMask);
        EXPECT_TRUE(same);
        results.clear();
        server.join();
        close(listener);
    }

    wipe(pin, sizeof(pin));
    EXPECT_EQ(scanProcess(masked), 0) << "runs of the PIN's digits left in memory";
}

} // namespace
