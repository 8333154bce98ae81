// The PC/SC sandbox of a GoogleTest program: started on first use, shared
// by every test of the process (restarted when a test asks for more readers
// than it has), stopped when the program ends, and kept (folder, pcscd log,
// APDU trace) when a test failed.
//
//   void SetUp() override { VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 2); }
//
// Acquire it before anything of the process calls SCard*: libpcsclite takes
// its socket path from the environment at its first call (a fixture member
// that establishes a context in its constructor is too early).
//
// With gtest_discover_tests every test runs in a process of its own, so each
// gets a fresh pcscd; cards must still be removed by the test that inserted
// them (the connection objects do it when destroyed).
#pragma once

#include <cstdlib>
#include <string>

#include "CPcscSandbox.h"

namespace pcsctest
{

class CPcscTestEnvironment
{
public:
    // The process's sandbox with at least `readers` readers, or nullptr with
    // the reason in `why`; `unavailable` tells a skip from a failure.
    static CPcscSandbox* acquire(unsigned readers, std::string& why, bool& unavailable);
    // Stops the sandbox; called by the test listener at the program's end.
    static void release(bool keepFiles);
};

} // namespace pcsctest

// Sets `var` (a CPcscSandbox*) or ends the calling void function: skipped
// where namespaces are not permitted and the run is by hand, failed under
// the test command (VELKA_REQUIRE_CLIENTS) and on any other fault.
#define VELKA_PCSC_SANDBOX_OR_SKIP(var, readers)                                                             \
    do                                                                                                       \
    {                                                                                                        \
        std::string velkaWhy_;                                                                               \
        bool velkaUnavailable_ = false;                                                                      \
        (var) = ::pcsctest::CPcscTestEnvironment::acquire((readers), velkaWhy_, velkaUnavailable_);          \
        if (!(var))                                                                                          \
        {                                                                                                    \
            if (velkaUnavailable_ && std::getenv("VELKA_REQUIRE_CLIENTS") == nullptr)                        \
                GTEST_SKIP() << velkaWhy_;                                                                   \
            FAIL() << velkaWhy_;                                                                             \
        }                                                                                                    \
    } while (0)
