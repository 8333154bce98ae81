#ifndef VELKA_KEYUSAGERULES_H
#define VELKA_KEYUSAGERULES_H

#include "Objects/CCertificate.h"

#include <vector>

class CKey;

// The permitted operations and dates a card key pair takes from its
// container's usage bits or, when it has one naming usages, its certificate.
class KeyUsageRules
{
public:
    static constexpr unsigned int USAGE_ENCRYPT = 0x10;
    static constexpr unsigned int USAGE_SIGN = 0x20;
    static constexpr unsigned int USAGE_SIGN_RECOVER = 0x80;
    static constexpr unsigned int USAGE_WRAP = 0x400;
    static constexpr unsigned int USAGE_DERIVE = 0x800;

    // CKA_ENCRYPT ... CKA_DERIVE of both keys: from the certificate's key
    // usages when there are any, else from the usage bits.
    static void setOperations(CKey* privateKey, CKey* publicKey, unsigned int usageBits,
                              const std::vector<CCertificate::KeyUsage>& usages);
    // Start and end dates of both keys from the certificate's validity.
    static void setKeyDates(CCertificate* certificate, CKey* privateKey, CKey* publicKey);
};

#endif
