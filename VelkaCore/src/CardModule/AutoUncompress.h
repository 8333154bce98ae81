#ifndef VELKA_AUTOUNCOMPRESS_H
#define VELKA_AUTOUNCOMPRESS_H

#include <cstddef>

// Inflates zlib- or gzip-wrapped data into a buffer that is never grown.
// Answers a zlib status: 0 with outLength set to the bytes produced.
int auto_uncompress(unsigned char* out, size_t* outLength, const unsigned char* in, size_t inLength);

#endif
