#ifndef VELKA_SORVANV3KEYTEMPLATES_H
#define VELKA_SORVANV3KEYTEMPLATES_H

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

class CSorvanV3Module;
class ICardModuleBase;

// The key templates of the Sorvan V3 key store, built in bytes (wiped) and
// handed to PUT KEY as hexadecimal text.
namespace SorvanV3KeyTemplates
{

typedef std::vector<unsigned char> Bytes;

// Wiped when it goes.
struct SecretBytes
{
    Bytes bytes;
    SecretBytes() = default;
    SecretBytes(std::initializer_list<unsigned char> start) : bytes(start) {}
    ~SecretBytes();
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
};

// Tag, BER length (one byte, 81 xx or 82 xx xx) and value.
void appendTlv(Bytes& out, std::initializer_list<unsigned char> tag, const Bytes& value);
// The value left-padded with 00 to size bytes (a longer one as it is).
void appendPadded(Bytes& out, std::initializer_list<unsigned char> tag, const CBuffer& value, size_t size);
// The Sorvan V3 module with the application (DF 5015) entered; null, status
// set, when that fails.
CSorvanV3Module* enterApplication(ICardModuleBase* module, unsigned int& status);
// PUT KEY of the value template A1 {80 01 type, 83 01 ref, A5 value}.
unsigned int putValue(ICardModuleBase* module, unsigned char type, unsigned char reference,
                      const Bytes& value);
// The template as PUT KEY takes it.
CString hex(const Bytes& bytes);
void wipe(CString& text);
void wipe(CBuffer& buffer);

} // namespace SorvanV3KeyTemplates

#endif
