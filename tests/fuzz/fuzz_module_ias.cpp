// The IAS-ECC module on a fuzzed card: the PKCS#15 profile, device
// authentication and secure messaging, SDO key reads, PIN, keys and
// objects, as the engine drives a token.
#include <cstdint>

#include "IASLibrary/CIASCardModule.h"
#include "driver/ModuleScripts.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CModuleDriver::prepare(fuzzscripts::iasSettings());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CModuleDriver::Script script = fuzzscripts::ias();
    return CModuleDriver::fuzz([] { return new CIASCardModule(); }, script, data, size);
}
