// Stand-in for the outside biometric helper library: the seven entry points
// with their arguments, and no biometric device, so every caller keeps
// working without biometry.
#include <cstdint>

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

BIO_EXPORT uint32_t getDevicesCount(uint32_t* count)
{
    if (count != nullptr)
    {
        *count = 0;
    }
    return kNoDevice;
}

BIO_EXPORT uint32_t isBioBuiltin(uint32_t /*first*/, uint32_t /*second*/)
{
    return 0;
}

BIO_EXPORT uint32_t SCardVerify(uint32_t /*context*/, uint32_t /*card*/, const char* /*aid*/,
                                const char* /*second*/, void* /*data*/, bool /*flag*/)
{
    return kNoDevice;
}

BIO_EXPORT uint32_t GetBioTemplate(uint32_t /*context*/, uint32_t /*card*/, const char* /*aid*/,
                                   const char* /*application*/, unsigned char* /*fifth*/,
                                   unsigned char* /*sixth*/, unsigned char* /*seventh*/,
                                   unsigned char* /*eighth*/, unsigned char* /*ninth*/)
{
    return kNoDevice;
}

BIO_EXPORT void initialize() {}

BIO_EXPORT void finalize() {}
