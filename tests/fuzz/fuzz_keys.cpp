// Key objects filled from DER a card or an unwrap hands over: PKCS#8 RSA
// and EC private keys, EC parameters and points set as attributes.
#include <cstdint>
#include <vector>

#include "Objects/CAttribute.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/ObjectTypes.h"
#include "Toolbox/CBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0] % 3;
    std::vector<unsigned char> in(data + 1, data + size);
    CBuffer value(in.empty() ? nullptr : in.data(), static_cast<int>(in.size()));
    switch (mode)
    {
    case 0:
    {
        CRSAPrivateKey key(nullptr);
        key.setValue(value);
        key.getSize();
        break;
    }
    case 1:
    {
        CECCPrivateKey key(nullptr);
        key.setValue(value);
        break;
    }
    default:
    {
        // Parameters and point split at a length byte, as two attributes.
        if (in.empty())
            break;
        const size_t cut = in[0] < in.size() ? in[0] : in.size() - 1;
        CECCPublicKey key(nullptr);
        key.setAttribute(CAttribute(CKA_EC_PARAMS, in.data() + 1, static_cast<int>(cut)));
        key.setAttribute(
            CAttribute(CKA_EC_POINT, in.data() + 1 + cut, static_cast<int>(in.size() - 1 - cut)));
        CBuffer raw(0);
        key.getECPointRawEncoding(raw);
        break;
    }
    }
    return 0;
}
