// The key store of the virtual Sorvan V3 card: key slots 1 to 31 and the
// security operations on them, computed with OpenSSL.
//
//   - PUT KEY 00 DB 3F FF (chains joined by the card) with the templates
//     A1 L {80 01 type, 83 01 ref, ...}:
//       86 L ac         creates the slot with 12 (key pairs) or 14 (secret
//                       keys) access bytes (6A89 when it is taken);
//       A5 L {...}      fills it: 7F48 {92 p, 93 q, 94 qInv, 95 dP, 96 dQ}
//                       7F49 {81 n, 82 e} for RSA (types 08 to 0C),
//                       7F48 {92 d} 7F49 {86 Q} for EC (0D P-256, 0E P-384),
//                       87 value 88 kcv for DES/AES (02 to 07);
//       nothing else    deletes the slot (6A88 when there is none);
//     a template that does not parse, or keys that do not fit, give 6A80;
//   - GENERATE ASYMMETRIC KEY 00 47 00 00 AC L {80 01 type, 83 01 ref,
//     [81 L e]} into a created slot: 7F49 {81 n, 82 e} or 7F49 {86 Q};
//   - MSE SET 41 B6 (signing), 41 B8 (deciphering) and 81 B8 (enciphering)
//     with 80 01 algorithm, 83 01 ref and an optional 87 vector;
//   - PSO COMPUTE DIGITAL SIGNATURE (2A 9E 9A): algorithm 17 adds the
//     PKCS#1 type 1 padding to the data (a DigestInfo), 22 signs the data
//     as a hash and answers DER r, s;
//   - PSO DECIPHER (2A 80 86): 17 PKCS#1 v1.5, 18 raw RSA, 19 OAEP with
//     SHA-1 (invented), 21 ECDH with the other party's point, raw or as a
//     DER OCTET STRING, answering the x-coordinate (invented);
//   - PSO ENCIPHER (2A 86 80) and DECIPHER with algorithm 1 (ECB) or 2
//     (CBC) for DES (a single key as triple DES K K K), two- and three-key
//     triple DES and AES: every piece of a chain answered as it comes, whole
//     blocks only (6700 otherwise).
//
// Access (invented): the slot's access bytes are pairs; a key with any
// non-zero pair is used only once the user PIN is verified (6982).
#pragma once

#include <array>
#include <map>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "CCardResponse.h"
#include "CCommandApdu.h"

namespace sorvancard
{

using pcsctest::Bytes;

class CSorvanV3CardKeyStore
{
public:
    CSorvanV3CardKeyStore();
    ~CSorvanV3CardKeyStore();

    // The answer to a key-store command; false for any other command.
    bool process(const pcsctest::CCommandApdu& command, bool userVerified, pcsctest::CCardResponse& response);
    // A PSO ENCIPHER (2A 86 80) or DECIPHER (2A 80 86) piece under a DES or
    // AES environment, chained or not: each piece is answered on its own,
    // the CBC chain going on from piece to piece until the next MSE. False
    // for any other command.
    bool symmetricPiece(const Bytes& raw, bool userVerified, Bytes& answer);
    // INIT TOKEN: every key goes.
    void clear();

    // Side channel for tests (the card's mutex held).
    // The templates PUT KEY brought, in order.
    const std::vector<Bytes>& templates() const { return m_templates; }
    bool holds(std::uint8_t reference) const { return m_slots.count(reference) != 0; }
    Bytes accessConditions(std::uint8_t reference) const;
    // The public key of a filled asymmetric slot, DER SubjectPublicKeyInfo.
    Bytes publicKey(std::uint8_t reference) const;
    // ECDSA answers whose r is an INTEGER of this many content bytes (0: any).
    void setEcdsaRLength(std::size_t length) { m_rLength = length; }

private:
    struct Slot
    {
        std::uint8_t type = 0;
        Bytes access;
        std::shared_ptr<EVP_PKEY> key;
        Bytes secret;
    };
    struct Environment
    {
        std::uint8_t p1 = 0;
        std::uint8_t p2 = 0;
        std::uint8_t algorithm = 0;
        std::uint8_t reference = 0;
        Bytes iv;
    };

    std::uint16_t putKey(const Bytes& data);
    pcsctest::CCardResponse generate(const Bytes& data);
    std::uint16_t manageEnvironment(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse perform(const pcsctest::CCommandApdu& command, bool userVerified);
    pcsctest::CCardResponse sign(Slot& slot, const Bytes& data);
    pcsctest::CCardResponse decipher(Slot& slot, const Bytes& data);

    std::map<std::uint8_t, Slot> m_slots;
    std::vector<Bytes> m_templates;
    Environment m_environment;
    bool m_hasEnvironment = false;
    std::size_t m_rLength = 0;
    // The CBC chain of the environment: its vector (zeros without 87), then
    // the last cipher block.
    Bytes m_chain;
};

} // namespace sorvancard
