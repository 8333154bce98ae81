#ifndef VELKA_CARDKEYENCODING_H
#define VELKA_CARDKEYENCODING_H

#include "Toolbox/CBuffer.h"

// Encodings card modules share for their card-slot EC keys.
namespace CardKeyEncoding
{

// A card's DER ECDSA signature, a SEQUENCE of exactly two INTEGERs, as the
// PKCS#11 r || s, each keyBytes long (a leading 00 dropped, zeros added in
// front); false, with target empty, when the signature is not of that form
// or r or s is too long.
bool ecdsaRawSignature(const unsigned char* der, unsigned int length, unsigned int keyBytes, CBuffer& target);

// The point of a CKA_EC_POINT value without its OCTET STRING (04 X Y): the
// string's content, else the value itself when its length is odd and it
// starts with 04; empty otherwise.
void ecPointRaw(const CBuffer& ecPoint, CBuffer& point);

} // namespace CardKeyEncoding

#endif
