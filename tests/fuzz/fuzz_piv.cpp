// The PIV module's readers of card objects on arbitrary bytes: the
// key-container, data-container and key-history objects, the certificate
// object (plain, DER or compressed), and the web server's reply of
// off-card certificates.
#include <cstdint>
#include <string>
#include <vector>

#include "PIVLibrary/PIVCertificate.h"
#include "PIVLibrary/PIVDiscovery.h"
#include "PIVLibrary/PIVOnlineCertMgr.h"
#include "Toolbox/CBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // A copy of its own, so any read past the bytes is seen.
    std::vector<unsigned char> object(data + 1, data + size);
    const unsigned char* p = object.empty() ? nullptr : object.data();
    switch (data[0] % 5)
    {
    case 0:
    {
        std::vector<KeyContainerInfo> keys;
        PIVDiscovery::parseKeyContainers(p, object.size(), keys);
        break;
    }
    case 1:
    {
        std::vector<DataContainerInfo> containers;
        PIVDiscovery::parseDataContainers(p, object.size(), containers);
        break;
    }
    case 2:
    {
        int onCard = 0;
        int offCard = 0;
        std::string url;
        PIVDiscovery::parseKeyHistory(p, object.size(), onCard, offCard, url);
        break;
    }
    case 4:
    {
        PIVOnlineCertMgr manager;
        CBuffer reply(object.empty() ? nullptr : object.data(), static_cast<int>(object.size()));
        manager.initialize(reply);
        CBuffer out(0);
        for (unsigned int reference = 0; reference < 0x100; ++reference)
            if (PIVOnlineCert* found = manager.findOnlineCerts(static_cast<unsigned char>(reference)))
                found->getCertificate(out);
        break;
    }
    default:
    {
        PIVCertificate certificate(nullptr);
        CBuffer content(object.empty() ? nullptr : object.data(), static_cast<int>(object.size()));
        certificate.setInfo(content);
        CBuffer out(0);
        certificate.getECPointDerEncoding(out);
        certificate.getECParams(out);
        certificate.getEcCurveName();
        break;
    }
    }
    return 0;
}
