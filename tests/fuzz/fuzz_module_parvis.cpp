// The Parvis Classic module on a fuzzed card: token information with the
// switch-on of secure messaging, the key file, protected status VERIFYs and
// the file operations, as the engine drives a token.
#include <cstdint>

#include "CParvisClassicCardModule.h"
#include "driver/ModuleScripts.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CModuleDriver::prepare(fuzzscripts::parvisSettings());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CModuleDriver::Script script = fuzzscripts::parvis();
    return CModuleDriver::fuzz([] { return new CParvisClassicCardModule(); }, script, data, size);
}
