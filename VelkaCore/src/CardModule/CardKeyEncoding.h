#ifndef VELKA_CARDKEYENCODING_H
#define VELKA_CARDKEYENCODING_H

#include "Objects/ObjectTypes.h"
#include "Toolbox/CBuffer.h"

#include <cstdint>

class CCryptoObject;
class CRSAPrivateKey;

// Encodings card modules share for their card-slot EC keys.
namespace CardKeyEncoding
{

// One BER element at data[at] within end bytes: its tag and value, at moved
// past it; false when it does not fit.
bool element(const unsigned char* data, uint32_t end, uint32_t& at, uint32_t& tag,
             const unsigned char*& value, uint32_t& length);

// What a card-slot EC key's sign hook answers for the mechanism: 0 for
// ECDSA and its SHA-1, SHA-256 and SHA-384 forms (the object layer hashes),
// else CKR_MECHANISM_INVALID; a parameter gives CKR_MECHANISM_PARAM_INVALID.
unsigned int ecdsaHookStatus(const _MECHANISM_PARAM& mechanism);

// A card's DER ECDSA signature, a SEQUENCE of exactly two INTEGERs, as the
// PKCS#11 r || s, each keyBytes long (a leading 00 dropped, zeros added in
// front); false, with target empty, when the signature is not of that form
// or r or s is too long.
bool ecdsaRawSignature(const unsigned char* der, unsigned int length, unsigned int keyBytes, CBuffer& target);

// The key's CKA_EC_POINT without its OCTET STRING (04 X Y); empty when the
// key has none.
void ecPointOf(CCryptoObject& key, CBuffer& point);

// A ciphertext for a card-slot RSA key: not empty and at least the
// modulus's length (traced when it is not).
bool fillsModulus(CRSAPrivateKey& key, unsigned int inputLength);

} // namespace CardKeyEncoding

#endif
