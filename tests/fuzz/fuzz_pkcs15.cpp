// Generated PKCS#15 decoders and the key container record reader.
#include <cstdint>
#include <vector>

#include "LogicalCardView/CP15KeyContainer.h"
#include "Toolbox/CBuffer.h"
#include "asn1/CSPKeyContainerIds.h"
#include "asn1/CSPKeyContainerIdsExtended.h"
#include "asn1/FileSystem.h"

namespace
{
void decodeAndReencode(asn_TYPE_descriptor_t& type, const std::vector<unsigned char>& bytes)
{
    void* value = nullptr;
    asn_dec_rval_t rv = ber_decode(nullptr, &type, &value, bytes.data(), bytes.size());
    if (rv.code == RC_OK && value != nullptr)
    {
        std::vector<unsigned char> out(bytes.size() * 2 + 64);
        der_encode_to_buffer(&type, value, out.data(), out.size());
    }
    ASN_STRUCT_FREE(type, value);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<unsigned char> in(data + 1, data + size);
    switch (data[0] % 4)
    {
    case 0:
        decodeAndReencode(asn_DEF_CSPKeyContainerIdsExtended, in);
        break;
    case 1:
        decodeAndReencode(asn_DEF_CSPKeyContainerIds, in);
        break;
    case 2:
        decodeAndReencode(asn_DEF_FileSystem, in);
        break;
    default:
    {
        CP15KeyContainer container(nullptr);
        if (container.setValue(CBuffer(in.empty() ? nullptr : in.data(), static_cast<int>(in.size()))) == 0)
        {
            CBuffer id(container.getExchangeKeyId());
            container.isMachingWithOneOfKeyIds(id);
            CBuffer record(0);
            container.getValue(record);
            container.setUniqueContainerName();
        }
        break;
    }
    }
    return 0;
}
