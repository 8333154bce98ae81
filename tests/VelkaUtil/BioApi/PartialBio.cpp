// A helper library with a device but without most entry points.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) uint32_t getDevicesCount(uint32_t* count)
{
    *count = 3;
    return 0;
}

extern "C" __attribute__((visibility("default"))) void initialize() {}
