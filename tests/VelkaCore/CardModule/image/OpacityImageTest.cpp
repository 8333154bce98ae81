/*
 * Loads a shared image, runs its probe twice, unloads it and then calls OpenSSL from the host
 * process, so that damage to the shared libcrypto state shows up as a failed digest, key
 * generation or MAC fetch.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

namespace
{

TEST(OpacityImageTest, HostLibcryptoStillWorksAfterTheImageIsUnloaded)
{
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of the probe.
    void* image = dlopen(VELKA_OPACITY_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(image, nullptr) << dlerror();
    auto probe = reinterpret_cast<int (*)()>(dlsym(image, "velkaOpacityProbe"));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe(), 0);
    EXPECT_EQ(probe(), 0);
    ASSERT_EQ(dlclose(image), 0);

    // Digests, EC keys and CMAC from the host's own calls.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest("abc", 3, digest, &n, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(digest[0], 0xBA); // SHA-256("abc") starts BA 78 16 BF
    EXPECT_EQ(digest[1], 0x78);
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EXPECT_NE(key, nullptr);
    EVP_PKEY_free(key);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EXPECT_NE(mac, nullptr);
    EVP_MAC_free(mac);
}

} // namespace
