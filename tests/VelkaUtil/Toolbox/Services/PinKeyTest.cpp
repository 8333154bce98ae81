// The PIN key is drawn once per image, so a failing random source can only
// be shown in a fresh process: the test runs its child part in a new copy of
// this program.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Toolbox/PinHolder.h"

namespace
{

const char* const kChildFlag = "VELKA_PIN_KEY_CHILD";

int failingBytes(unsigned char*, int)
{
    return 0;
}

class RawPin : public PinHolder
{
public:
    using PinHolder::PinHolder;
    bool rawHas(const char* text) const
    {
        return std::string(reinterpret_cast<const char*>(m_pbBuffer), kBufferSize).find(text) !=
               std::string::npos;
    }
};

TEST(PinKeyChild, RefusesToStoreWithoutAKey)
{
    if (getenv(kChildFlag) == nullptr)
        GTEST_SKIP() << "runs inside PinKey.RandomFailureIsNotIgnored";
    RAND_METHOD failing = *RAND_OpenSSL();
    failing.bytes = failingBytes;
    failing.pseudorand = failingBytes;
    ASSERT_EQ(RAND_set_rand_method(&failing), 1);

    RawPin pin("4711");
    EXPECT_FALSE(pin.isOK());
    EXPECT_EQ(pin.GetLength(), 0u);
    EXPECT_FALSE(pin.rawHas("4711"));
    unsigned char block[16] = {1, 2, 3};
    EXPECT_EQ(AesProtectMemory(block, sizeof(block), 0), 0);
    EXPECT_EQ(block[0], 1);

    // Once the source works again the key is drawn and holders work.
    RAND_set_rand_method(nullptr);
    RawPin later("4711");
    EXPECT_TRUE(later.isOK());
    EXPECT_EQ(later.GetLength(), 4u);
    EXPECT_FALSE(later.rawHas("4711"));
    // Tells the parent the checks ran and passed.
    if (!HasFailure())
        _exit(42);
}

TEST(PinKey, RandomFailureIsNotIgnored)
{
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        setenv(kChildFlag, "1", 1);
        execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=PinKeyChild.*",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

} // namespace
