// Stand-in for the outside biometric helper library: the seven entry points
// with their arguments, and no biometric device, so every caller keeps
// working without biometry.
//
// Built with VELKA_BIO_TEST_DEVICE (tests only) it reports one device and a
// card template, and a match succeeds unless VELKA_BIO_MATCH is "fail";
// velkaBioVerifyCount tells how many matches were asked for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#define BIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
// The helper's answer for "nothing to do it with".
const uint32_t kNoDevice = 0x80004005;
} // namespace

BIO_EXPORT uint32_t getMinutiae(unsigned char* /*buffer*/, uint32_t* length, void* /*pointer*/,
                                uint32_t /*one*/, uint32_t /*count*/)
{
    if (length != nullptr)
    {
        *length = 0;
    }
    return kNoDevice;
}

#ifdef VELKA_BIO_TEST_DEVICE
namespace
{
uint32_t verifyCount = 0;
} // namespace

BIO_EXPORT uint32_t velkaBioVerifyCount()
{
    return verifyCount;
}
#endif

BIO_EXPORT uint32_t getDevicesCount(uint32_t* count)
{
#ifdef VELKA_BIO_TEST_DEVICE
    if (count != nullptr)
    {
        *count = 1;
    }
    return 0;
#else
    if (count != nullptr)
    {
        *count = 0;
    }
    return kNoDevice;
#endif
}

BIO_EXPORT uint32_t isBioBuiltin(uint32_t /*first*/, uint32_t /*second*/)
{
    return 0;
}

BIO_EXPORT uint32_t SCardVerify(uint32_t /*context*/, uint32_t /*card*/, const char* /*aid*/,
                                const char* /*second*/, void* /*data*/, bool /*flag*/)
{
#ifdef VELKA_BIO_TEST_DEVICE
    ++verifyCount;
    const char* script = std::getenv("VELKA_BIO_MATCH");
    return script != nullptr && std::strcmp(script, "fail") == 0 ? kNoDevice : 0;
#else
    return kNoDevice;
#endif
}

BIO_EXPORT uint32_t GetBioTemplate(uint32_t /*context*/, uint32_t /*card*/, const char* /*aid*/,
                                   const char* /*application*/, unsigned char* /*fifth*/,
                                   unsigned char* sixth, unsigned char* seventh, unsigned char* eighth,
                                   unsigned char* ninth)
{
#ifdef VELKA_BIO_TEST_DEVICE
    for (unsigned char* out : {sixth, seventh, eighth, ninth})
    {
        if (out != nullptr)
        {
            *out = 1;
        }
    }
    return 0;
#else
    (void)sixth;
    (void)seventh;
    (void)eighth;
    (void)ninth;
    return kNoDevice;
#endif
}

BIO_EXPORT void initialize() {}

BIO_EXPORT void finalize() {}
