#ifndef VELKA_GUIBASE64_H
#define VELKA_GUIBASE64_H

#include <vector>

// Base64 without line breaks, as the dialog protocol carries its values.
// toBase64 returns a malloc'ed NUL-terminated text the caller frees (and
// wipes when it held a secret); null only when memory runs out.
char* toBase64(unsigned char const* bytes, unsigned int length);
// Empty when the text does not decode.
std::vector<unsigned char> fromBase64(char const* text);

#endif
