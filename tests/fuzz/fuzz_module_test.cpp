// The test card module on a fuzzed card: the framework base's reads and
// writes, the slot list, key pair reads, key generation, signing and
// deciphering, as the engine drives a token.
#include <cstdint>

#include "driver/ModuleScripts.h"
#include "module/CTestCardModule.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CModuleDriver::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CModuleDriver::Script script = fuzzscripts::testModule();
    return CModuleDriver::fuzz([] { return new CTestCardModule(); }, script, data, size);
}
