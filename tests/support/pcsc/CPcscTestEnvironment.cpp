/*
 * Keeps one sandbox for the whole process behind a mutex. The first acquire() creates and starts
 * it, and later calls share it or restart it with more readers. A listener passes the overall test
 * result to release(), which stops the sandbox and keeps its files if a test failed.
 */
#include "CPcscTestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace pcsctest
{

namespace
{

std::mutex g_mutex;
std::unique_ptr<CPcscSandbox> g_sandbox;
bool g_listening = false;

class CSandboxListener : public ::testing::EmptyTestEventListener
{
    void OnTestProgramEnd(const ::testing::UnitTest& unitTest) override
    {
        CPcscTestEnvironment::release(unitTest.Failed());
    }
};

} // namespace

CPcscSandbox* CPcscTestEnvironment::acquire(unsigned readers, std::string& why, bool& unavailable)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    unavailable = false;
    if (!g_sandbox)
    {
        CPcscSandbox::Options options;
        options.readers = readers;
        g_sandbox = std::make_unique<CPcscSandbox>(options);
        // The result is read from the sandbox's state below. A sandbox that failed to start stays
        // in g_sandbox, so later calls report the same error without trying again.
        g_sandbox->start();
        if (!g_listening)
        {
            // Appended outside any listener callback: the test body runs here.
            ::testing::UnitTest::GetInstance()->listeners().Append(new CSandboxListener);
            g_listening = true;
        }
    }
    if (!g_sandbox->isRunning())
    {
        unavailable = g_sandbox->isUnavailable();
        why = g_sandbox->getError();
        return nullptr;
    }
    // A test that needs more readers than the ones before it gets a new pcscd.
    if (g_sandbox->getReaderCount() < readers && !g_sandbox->restart(readers))
    {
        // unavailable is still false here, so a failed restart fails the test instead of skipping
        // it.
        why = g_sandbox->getError();
        return nullptr;
    }
    return g_sandbox.get();
}

void CPcscTestEnvironment::release(bool keepFiles)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sandbox)
    {
        g_sandbox->stop(keepFiles);
        g_sandbox.reset();
    }
}

} // namespace pcsctest
