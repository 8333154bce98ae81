#ifndef VELKA_CSORVANV3RSAPUBLICKEY_H
#define VELKA_CSORVANV3RSAPUBLICKEY_H

#include "CSorvanV3PublicKeyObject.h"
#include "Toolbox/CBuffer.h"

// The public half of a Sorvan V3 RSA key pair, kept in its PuKDF entry.
class CSorvanV3RSAPublicKey
    : public CSorvanV3PublicKeyObject<CSorvanV3RSAPublicKey, CSorvanV3RSAPublicKeyTraits>
{
public:
    explicit CSorvanV3RSAPublicKey(ICardModuleBase* module);
    ~CSorvanV3RSAPublicKey() override;

    // The SHA-1 of the modulus, as the private half proposes.
    void manageGetId(CBuffer& id) override;
};

#endif
