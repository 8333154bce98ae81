// PKCS#15 card files and records through the codec wrapper, and the key
// container record reader.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Codec/CAsn1Codec.h"
#include "P15Objects/CP15KeyContainer.h"
#include "Toolbox/CBuffer.h"
#include "asn1/AuthenticationObjectsList.h"
#include "asn1/CIAInfo.h"
#include "asn1/CSPKeyContainerIds.h"
#include "asn1/CSPKeyContainerIdsExtended.h"
#include "asn1/CertificatesList.h"
#include "asn1/DIRRecord.h"
#include "asn1/DataContainerObjectsList.h"
#include "asn1/FileSystem.h"
#include "asn1/ODContent.h"
#include "asn1/PrivateKeysList.h"
#include "asn1/PublicKeysList.h"
#include "asn1/SecretKeysList.h"

namespace
{
typedef std::vector<unsigned char> Bytes;

struct Root
{
    asn_TYPE_descriptor_t* type;
    bool fileContent; // a directory file: entries without an outer header
};

const Root kRoots[] = {
    {&asn_DEF_CSPKeyContainerIdsExtended, false},
    {&asn_DEF_CSPKeyContainerIds, false},
    {&asn_DEF_FileSystem, false},
    {&asn_DEF_DIRRecord, false},
    {&asn_DEF_CIAInfo, false},
    {&asn_DEF_ODContent, true},
    {&asn_DEF_PrivateKeysList, true},
    {&asn_DEF_PublicKeysList, true},
    {&asn_DEF_SecretKeysList, true},
    {&asn_DEF_CertificatesList, true},
    {&asn_DEF_DataContainerObjectsList, true},
    {&asn_DEF_AuthenticationObjectsList, true},
};
const size_t kRootCount = sizeof(kRoots) / sizeof(kRoots[0]);

// A decoded value that encodes gives a stable encoding.
void decodeAndReencode(const Root& root, const Bytes& in)
{
    CAsn1Value<void> value(*root.type);
    bool decoded = root.fileContent ? CAsn1Codec::decodeFileContent(in.data(), in.size(), value)
                                    : CAsn1Codec::decode(in, value);
    if (!decoded)
        return;
    Bytes first;
    if (!CAsn1Codec::encode(value, first))
        return; // an open choice left empty cannot be written
    // asn1c takes a primitive [0] for an explicitly tagged ANY and writes it
    // back constructed, whose content then need not decode: only a value
    // that decodes again must give the same octets.
    CAsn1Value<void> again(*root.type);
    if (!CAsn1Codec::decode(first, again))
        return;
    Bytes second;
    if (!CAsn1Codec::encode(again, second) || first != second)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Bytes in(data + 1, data + size);
    size_t pick = data[0] % (kRootCount + 1);
    if (pick < kRootCount)
    {
        decodeAndReencode(kRoots[pick], in);
        return 0;
    }
    CP15KeyContainer container(nullptr);
    if (container.setValue(CBuffer(in.empty() ? nullptr : in.data(), static_cast<int>(in.size()))) == 0)
    {
        CBuffer id(container.getExchangeKeyId());
        container.isMachingWithOneOfKeyIds(id);
        CBuffer record(0);
        container.getValue(record);
        container.setUniqueContainerName();
    }
    return 0;
}
