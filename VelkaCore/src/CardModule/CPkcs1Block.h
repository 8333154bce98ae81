#ifndef VELKA_CPKCS1BLOCK_H
#define VELKA_CPKCS1BLOCK_H

#include <cstddef>

// PKCS#1 v1.5 blocks for cards that only run raw RSA: the type 1 block of
// a signature built on the host, and the message of a deciphered type 2
// block found without early exits.
class CPkcs1Block
{
public:
    // 00 01 FF .. FF 00 data into out (length bytes); false when the data
    // leaves fewer than 8 padding bytes.
    static bool type1(const unsigned char* data, size_t dataLength, unsigned char* out, size_t length);
    // The message's offset in 00 02, eight or more non-zero bytes, 00,
    // message; 0 when the block is not of that form.
    static size_t type2MessageOffset(const unsigned char* block, size_t length);
};

#endif
