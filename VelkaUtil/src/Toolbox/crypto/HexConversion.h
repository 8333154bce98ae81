#ifndef ALGOS_HEXCONVERSION_H
#define ALGOS_HEXCONVERSION_H

// Byte <-> hexadecimal text helpers of the crypto library. Decoding is
// lenient (a non-digit counts as 0, an odd last character is dropped);
// encoding always gives upper-case digits.
namespace Algos
{

unsigned char char2digit(char c);
char digit2char(unsigned char d);

long ascii2byte(const char* s, long n, unsigned char* out);
unsigned char* ascii2byte(const char* s, long n);
unsigned char* ascii2byte(const char* s);

long byte2ascii(const unsigned char* p, long n, char* out);
char* byte2ascii(const unsigned char* p, long n);

void toWideChar(const char* s, long n, unsigned char* out);
void toWideChar(const unsigned char* s, long n, unsigned char* out);

long ascii2asciiCode(const char* s, char* out, long outSize);

} // namespace Algos

#endif
