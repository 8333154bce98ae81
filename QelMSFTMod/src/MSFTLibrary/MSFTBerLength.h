#ifndef VELKA_MSFTBERLENGTH_H
#define VELKA_MSFTBERLENGTH_H

// BER sizes of the minidriver module's data objects. Both read only the
// available bytes from the pointer on; they throw the unsigned integer
// MSFT_BER_ERROR for a tag number of more than 25 bits before its last
// byte, a long-form length of more than 32 bits, or an element that runs
// past the available bytes.

const unsigned int MSFT_BER_ERROR = 534;

// The whole size of the element at p: tag, length field and value (an
// element of indefinite length with its two end-of-contents bytes).
unsigned int Asn1Length(const unsigned char* p, unsigned int available);

// Decodes the length field at p: its size is the answer, the value's
// length goes to value. The indefinite form (80) has size 1 and the length
// of the contents up to the end-of-contents bytes; indefinite is set for it.
unsigned int ExtractLength(const unsigned char* p, unsigned int available, unsigned int* value,
                           short* indefinite);

#endif
