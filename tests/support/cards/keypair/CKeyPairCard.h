// The test card module's card: the identification card with RSA key pairs
// and object records in slots 01..0F behind the user PIN (reference 0x80);
// the key given at construction is in slot 01. Its own commands:
//   80 CA 00 80                GET DATA of the slot list: per used slot its
//                              number and flags (01 key, 02 record);
//   80 CA ss 81 / 80 CA ss 82  GET DATA of slot ss's modulus / public exponent;
//   80 CA ss 84                GET DATA of slot ss's record (6A88 without one);
//   80 DA ss 84 <record>       PUT DATA of slot ss's record (chaining allowed);
//   80 46 ss 00 <bits, 2 bytes> generates an RSA pair with exponent 65537 in
//                              slot ss (6A89 when the slot holds a key);
//   80 E4 ss 00                deletes slot ss, key and record;
//   00 22 41 B6 03 83 01 ss    MSE SET: the key of the PSO commands, slot 01
//                              after each reset;
//   00 2A 9E 9A <block>        the raw private-key operation for a signature;
//   00 2A 80 86 <block>        the same for a decipherment (answer secret);
//   80 CA 01 83                whether the user PIN must be changed (01) or not (00).
// A record is the module's own bytes; the card only keeps them. A block is
// exactly the modulus long; the module pads and unpads. Without the PIN
// verified since the last reset the PSO, PUT DATA, key generation and
// delete commands answer 6982.
#pragma once

#include <openssl/evp.h>

#include <map>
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

    void setPinMustChange(bool mustChange) { m_pinMustChange = mustChange; }
    // The used slots, for tests (takes the card's mutex).
    std::vector<std::uint8_t> getSlots() const;

protected:
    bool processSpecific(const CCommandApdu& command, CCardResponse& response) override;
    bool isSecretResponse(const Bytes& command) const override;
    void clearVolatileState() override;

private:
    struct Slot
    {
        EVP_PKEY* key = nullptr;
        Bytes modulus;
        Bytes exponent;
        Bytes record;
    };

    bool privateOperation(const Slot& slot, const Bytes& block, Bytes& out) const;
    bool processSlotCommand(const CCommandApdu& command, CCardResponse& response);
    static void setKey(Slot& slot, EVP_PKEY* key);

    std::map<std::uint8_t, Slot> m_slots;
    std::uint8_t m_selected = 1;
    bool m_pinMustChange = false;
};

} // namespace pcsctest
