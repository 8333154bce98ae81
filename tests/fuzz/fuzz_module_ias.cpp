// The IAS-ECC module on a fuzzed card: the PKCS#15 profile, device
// authentication and secure messaging under the transport key the
// recorded card was made with, SDO key reads, PIN, keys and objects.
#include <cstdint>

#include "IASLibrary/CIASCardModule.h"
#include "driver/CModuleDriver.h"

namespace
{
CModuleDriver::Script script()
{
    CModuleDriver::Script s;
    s.aid = "E828BD080FF25057512056656C6B61";
    s.userPin = "1234";
    s.unblockPin = "12345678";
    s.newPin = "5678";
    return s;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CModuleDriver::prepare("<IAS TransportKey=\"0123456789ABCDEFFEDCBA9876543210\"/>");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const CModuleDriver::Script s = script();
    return CModuleDriver::fuzz([] { return new CIASCardModule(); }, s, data, size);
}
