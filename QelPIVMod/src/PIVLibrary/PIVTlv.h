#ifndef VELKA_PIV_PIVTLV_H
#define VELKA_PIV_PIVTLV_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Toolbox/CString.h"

// The BER-TLV pieces the PIV commands are made of: lengths in the short,
// 81 and 82 forms, hexadecimal text for the command builder, and the value
// of one element inside the template a card answers with.
namespace PIVTlv
{

typedef std::vector<unsigned char> Bytes;

// Appends the BER length of n (n < 65536).
void appendLength(Bytes& out, size_t n);
// Appends tag (one or two bytes, as given), the BER length and the value.
void appendElement(Bytes& out, unsigned int tag, const unsigned char* value, size_t length);
Bytes element(unsigned int tag, const unsigned char* value, size_t length);

// Upper-case hexadecimal text of the bytes.
CString hexText(const unsigned char* bytes, size_t length);
CString hexText(const Bytes& bytes);
// Overwrites the text's storage (hex copies of keys).
void wipe(CString& text);
void wipe(Bytes& bytes);

// The value of the element tagged inner directly inside the element tagged
// outer that starts data; false when the answer is not of that form.
bool findValue(unsigned int outer, unsigned int inner, const unsigned char* data, uint32_t length,
               const unsigned char*& value, uint32_t& valueLength);

} // namespace PIVTlv

#endif
