// The PIV module on a fuzzed card: discovery, the profile's object reads,
// Opacity secure messaging (card certificate check, session keys, unwrap),
// PIN, keys and objects, as the engine drives a token.
#include <cstdint>

#include "PIVCardModule.h"
#include "driver/ModuleScripts.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CModuleDriver::prepare(fuzzscripts::pivSettings());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CModuleDriver::Script script = fuzzscripts::piv();
    return CModuleDriver::fuzz([] { return new PIVCardModule(); }, script, data, size);
}
