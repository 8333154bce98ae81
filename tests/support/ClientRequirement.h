#ifndef VELKA_TEST_CLIENTREQUIREMENT_H
#define VELKA_TEST_CLIENTREQUIREMENT_H

// A Debian client that tools/debian-packages.txt installs. Where it is
// missing the test skips, except under the test command (run-tests.sh sets
// VELKA_REQUIRE_CLIENTS), where a broken install must fail.
#include <gtest/gtest.h>
#include <stdlib.h>

#define VELKA_REQUIRE_CLIENT(present, what)                                                                  \
    do                                                                                                       \
    {                                                                                                        \
        if (!(present))                                                                                      \
        {                                                                                                    \
            if (getenv("VELKA_REQUIRE_CLIENTS") != nullptr)                                                  \
                FAIL() << (what) << " is missing";                                                           \
            GTEST_SKIP() << (what) << " is not installed";                                                   \
        }                                                                                                    \
    } while (0)

#endif
