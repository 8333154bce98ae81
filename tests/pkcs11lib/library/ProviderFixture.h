#ifndef VELKA_TEST_PROVIDERFIXTURE_H
#define VELKA_TEST_PROVIDERFIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "Cryptoki/CryptokiTypes.h"

// Loads a provider image for one test and unloads it afterwards, so the
// next test meets a freshly loaded library (its lock mode included).
class ProviderFixture : public ::testing::Test
{
protected:
    virtual const char* libraryPath() const { return VELKA_QELCRYPTOKI_PATH; }

    void SetUp() override
    {
        m_library = dlopen(libraryPath(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        auto getList =
            reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(m_library, "C_GetFunctionList"));
        ASSERT_NE(getList, nullptr);
        ASSERT_EQ(getList(&f), CKR_OK);
    }

    void TearDown() override
    {
        if (m_library == nullptr)
            return;
        f->C_Finalize(nullptr);
        ASSERT_EQ(dlclose(m_library), 0);
        // Really gone: nothing of this test's state reaches the next one.
        EXPECT_EQ(dlopen(libraryPath(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    }

    void* symbol(const char* name) { return dlsym(m_library, name); }

    void* m_library = nullptr;
    CK_FUNCTION_LIST* f = nullptr;
};

#endif
