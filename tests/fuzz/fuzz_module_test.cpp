// The test card module on a fuzzed card: the framework base's reads and
// writes, the slot list, key pair reads, signing and deciphering.
#include <cstdint>

#include "driver/CModuleDriver.h"
#include "module/CTestCardModule.h"

namespace
{
CModuleDriver::Script script()
{
    CModuleDriver::Script s;
    s.aid = "A000000077010800";
    s.userPin = "1234";
    s.unblockPin = "12345678";
    s.newPin = "4321";
    s.keyBits = 1024;
    return s;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CModuleDriver::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CModuleDriver::Script s = script();
    return CModuleDriver::fuzz([] { return new CTestCardModule(); }, s, data, size);
}
