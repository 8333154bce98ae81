// The PIN key is drawn once per image, so a failing random source can only
// be shown in a fresh process: the death test's "threadsafe" style runs the
// checks in a new copy of this program.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "Toolbox/PinHolder.h"

namespace
{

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

bool check(bool holds, const char* what)
{
    if (!holds)
        fprintf(stderr, "failed: %s\n", what);
    return holds;
}

// Runs in the fresh process; exits 42 when every check holds.
void refuseToStoreWithoutAKey()
{
    RAND_METHOD failing = *RAND_OpenSSL();
    failing.bytes = failingBytes;
    failing.pseudorand = failingBytes;
    bool ok = check(RAND_set_rand_method(&failing) == 1, "the failing source is set");
    {
        RawPin pin("4711");
        ok &= check(!pin.isOK(), "a holder without a key is not OK");
        ok &= check(pin.GetLength() == 0u, "it holds nothing");
        ok &= check(!pin.rawHas("4711"), "the PIN is not kept in clear");
        unsigned char block[16] = {1, 2, 3};
        ok &= check(AesProtectMemory(block, sizeof(block), 0) == 0, "protecting memory fails");
        ok &= check(block[0] == 1, "the block is left alone");
    }
    // Once the source works again the key is drawn and holders work.
    RAND_set_rand_method(nullptr);
    RawPin later("4711");
    ok &= check(later.isOK(), "a later holder is OK");
    ok &= check(later.GetLength() == 4u, "it holds the PIN");
    ok &= check(!later.rawHas("4711"), "protected, not in clear");
    _exit(ok ? 42 : 1);
}

TEST(PinKey, RandomFailureIsNotIgnored)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(refuseToStoreWithoutAKey(), ::testing::ExitedWithCode(42), "");
}

} // namespace
