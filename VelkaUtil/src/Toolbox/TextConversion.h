#ifndef VELKA_TEXTCONVERSION_H
#define VELKA_TEXTCONVERSION_H

#include <cstdarg>
#include <cstddef>

#include "Toolbox/WinTypes.h"

// utf8_to_wchar / wchar_to_utf8 flags.
#define UTF8_IGNORE_ERROR 0x01
#define UTF8_SKIP_BOM 0x02

// UTF-8 to 32-bit code points; returns the count produced, 0 on error.
size_t utf8_to_wchar(const char* in, size_t insize, wchar_t* out, size_t outsize, int flags);
// 32-bit code points to UTF-8; returns the bytes produced, 0 on error.
size_t wchar_to_utf8(const wchar_t* in, size_t insize, char* out, size_t outsize, int flags);

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int length, wchar_t* dst, int dstSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* src, int length, char* dst, int dstSize,
                        const char* defaultChar, BOOL* usedDefault);

int _vscprintf(const char* format, va_list args);

#endif
