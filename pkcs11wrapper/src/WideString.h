#ifndef VELKA_WIDESTRING_H
#define VELKA_WIDESTRING_H

#include <string>

// The text widened byte by byte, each byte one wide character.
std::wstring string2wstring(const std::string& text);

#endif
