// The PIV module on a fuzzed card: discovery, the profile's object reads,
// Opacity secure messaging (the recorded card's signer is trusted), PIN,
// keys and objects, as the engine drives a token.
#include <cstdint>

#include "PIVCardModule.h"
#include "driver/CModuleDriver.h"

namespace
{
CModuleDriver::Script script()
{
    CModuleDriver::Script s;
    s.userPin = "123456";
    s.unblockPin = "12345678";
    s.newPin = "654321";
    return s;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CModuleDriver::prepare("<SecureMessaging TrustStore=\"" VELKA_FUZZ_DATA_DIR "/piv-signer.pem\"/>");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CModuleDriver::Script s = script();
    return CModuleDriver::fuzz([] { return new PIVCardModule(); }, s, data, size);
}
