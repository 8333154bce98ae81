// The test card module's card: the identification card with one RSA key
// pair behind the user PIN (reference 0x80). Its own commands:
//   80 CA 01 81 / 80 CA 01 82  GET DATA of the modulus / public exponent;
//   00 2A 9E 9A <block>        the raw private-key operation for a signature;
//   00 2A 80 86 <block>        the same for a decipherment (answer secret).
// A block is exactly the modulus long; the module pads and unpads. Without
// the PIN verified since the last reset both answer 6982.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "CIdentificationCard.h"

namespace pcsctest
{

class CKeyPairCard : public CIdentificationCard
{
public:
    // Takes a reference on the key.
    CKeyPairCard(const CIsoCardDescription& description, Bytes cplcData, Bytes freeMemoryAnswer,
                 EVP_PKEY* key);
    ~CKeyPairCard() override;

    // An RSA key from a PEM file (private key), or null.
    static EVP_PKEY* loadKey(const std::string& path);

    static const std::uint8_t kUserPin = 0x80;

protected:
    bool processSpecific(const CCommandApdu& command, CCardResponse& response) override;
    bool isSecretResponse(const Bytes& command) const override;

private:
    bool privateOperation(const Bytes& block, Bytes& out) const;

    EVP_PKEY* m_key;
    Bytes m_modulus;
    Bytes m_exponent;
};

} // namespace pcsctest
