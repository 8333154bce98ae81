#ifndef PENNON_TEST_FAKEMODULETEST_H
#define PENNON_TEST_FAKEMODULETEST_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "TestLogDir.h"
#include "pkcs11fake/IFakePkcs11.h"

// A test of the host over the fake PKCS#11 module (VELKA_FAKE_PKCS11): the
// module's script starts empty and the log file exists for each test.
class FakeModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Held open so that the script outlives each manager's dlclose.
        m_image = dlopen(VELKA_FAKE_PKCS11, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_image, nullptr) << dlerror();
        auto control = reinterpret_cast<FakePkcs11Control>(dlsym(m_image, FAKE_PKCS11_CONTROL));
        ASSERT_NE(control, nullptr);
        m_fake = control();
        m_fake->reset();
        startLog();
    }
    void TearDown() override
    {
        removeLog();
        if (m_image != nullptr)
            dlclose(m_image);
    }

    void* m_image = nullptr;
    p11fake::IFakePkcs11* m_fake = nullptr;
};

#endif
