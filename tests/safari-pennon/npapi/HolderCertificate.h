#ifndef PENNON_TEST_HOLDERCERTIFICATE_H
#define PENNON_TEST_HOLDERCERTIFICATE_H

#include <string>
#include <vector>

#include "objects/CSelfSignedCertificate.h"

// A P-256 certificate of the holder, for signing (digital signature and
// non-repudiation) or for authentication (digital signature only), DER.
inline std::vector<unsigned char> holderCertificate(const std::string& commonName, bool signing)
{
    CSelfSignedCertificate::Options options;
    options.commonName = commonName;
    options.keyUsage = signing ? 1 | 2 : 1;
    return CSelfSignedCertificate(options).der();
}

#endif
