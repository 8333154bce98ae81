#ifndef VELKA_CSORVANV3ECPUBLICKEY_H
#define VELKA_CSORVANV3ECPUBLICKEY_H

#include "CSorvanV3PublicKeyObject.h"
#include "Toolbox/CBuffer.h"

// The public half of a Sorvan V3 EC key pair, kept in its PuKDF entry; it
// verifies only.
class CSorvanV3ECPublicKey : public CSorvanV3PublicKeyObject<CSorvanV3ECPublicKey, CSorvanV3ECPublicKeyTraits>
{
public:
    explicit CSorvanV3ECPublicKey(ICardModuleBase* module);
    ~CSorvanV3ECPublicKey() override;

    // The application's AID, 01 and the key reference.
    void manageGetId(CBuffer& id) override;
};

#endif
