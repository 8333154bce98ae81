/*
 * Exercises the static BioAPI calls against a library that loads and finds no device, a path that
 * does not exist, and a library that lacks entry points. All calls share the one instance in
 * BioAPI::pInstance, and initialize does not replace an instance that is already there. The
 * fixture therefore releases it after each test, so that the next one can load a different
 * library.
 */
#include "BioApi/BioAPI.h"
#include "Toolbox/VelkaPlatform.h"
#include "Toolbox/Win32Status.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

class BioAPITest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        BioAPI::unInitialize();
        EXPECT_EQ(BioAPI::pInstance, nullptr);
    }
};

TEST_F(BioAPITest, StandInLoadsAndReportsNoDevice)
{
    ASSERT_TRUE(BioAPI::initialize(VELKA_BIO_STANDIN));
    ASSERT_NE(BioAPI::pInstance, nullptr);
    ASSERT_NE(BioAPI::getPath(), nullptr);
    EXPECT_STREQ(BioAPI::getPath(), VELKA_LIB_DIR);
    // A second initialise keeps the one instance.
    BioAPI* first = BioAPI::pInstance;
    EXPECT_TRUE(BioAPI::initialize(VELKA_BIO_STANDIN));
    EXPECT_EQ(BioAPI::pInstance, first);

    // The nonzero start value shows that the call itself writes 0, even though it also returns an
    // error.
    uint32_t count = 7;
    EXPECT_NE(BioAPI::getDevicesCount(&count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(BioAPI::isBioBuiltin(0, 0));
    unsigned char out[4] = {1, 1, 1, 1};
    EXPECT_NE(BioAPI::getBioTemplate(0, 0, "A0", "ADF", nullptr, &out[0], &out[1], &out[2], &out[3]), 0u);
    EXPECT_NE(BioAPI::verify(0, 0, "A0", nullptr, nullptr, false), 0u);
}

TEST_F(BioAPITest, WithoutTheLibraryEveryCallFails)
{
    EXPECT_FALSE(BioAPI::initialize("/nonexistent/libBioUtilities.so"));
    EXPECT_EQ(BioAPI::pInstance, nullptr);
    uint32_t count = 7;
    EXPECT_EQ(BioAPI::getDevicesCount(&count), static_cast<uint32_t>(E_FAIL));
    EXPECT_EQ(BioAPI::verify(0, 0, "A0", nullptr, nullptr, false), static_cast<uint32_t>(E_FAIL));
    EXPECT_EQ(BioAPI::getBioTemplate(0, 0, "A0", "ADF", nullptr, nullptr, nullptr, nullptr, nullptr),
              static_cast<uint32_t>(E_FAIL));
    EXPECT_FALSE(BioAPI::isBioBuiltin(1, 1));
    // getMinutiae returns nothing here, so the length set to 0 is the sign of failure.
    uint32_t length = 10;
    BioAPI::getMinutiae(nullptr, &length, nullptr, 2);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(BioAPI::getPath(), nullptr);
    // Nothing to undo.
    BioAPI::unInitialize();
}

TEST_F(BioAPITest, APartialLibraryIsNotUsedAtAll)
{
    // It would report three devices, but without the other entry points
    // none of them is used.
    EXPECT_TRUE(BioAPI::initialize(VELKA_BIO_PARTIAL));
    // A true result and an instance do not mean the library is usable; the null path shows that it
    // was not kept.
    ASSERT_NE(BioAPI::pInstance, nullptr);
    EXPECT_EQ(BioAPI::getPath(), nullptr);
    uint32_t count = 0;
    // The library's own function would return 0 and store 3, so E_FAIL with an untouched count
    // shows it is not called.
    EXPECT_EQ(BioAPI::getDevicesCount(&count), static_cast<uint32_t>(E_FAIL));
    EXPECT_EQ(count, 0u);
    // Initialising again changes nothing.
    EXPECT_TRUE(BioAPI::initialize(VELKA_BIO_STANDIN));
    EXPECT_EQ(BioAPI::getDevicesCount(&count), static_cast<uint32_t>(E_FAIL));
}

TEST_F(BioAPITest, DefaultPathIsInTheInstallFolder)
{
    const std::string expected = std::string(VELKA_LIB_DIR) + "/libBioUtilities" + VELKA_LIB_SUFFIX;
    EXPECT_EQ(expected, BioAPI::getDefaultLibraryPath());
}

} // namespace
