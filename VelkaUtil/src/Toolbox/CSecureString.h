#ifndef VELKA_CSECURESTRING_H
#define VELKA_CSECURESTRING_H

#include <wchar.h>

#include "Toolbox/CharArray.h"

class PinHolder;

// Wide text (at most 1024 characters) for entered secrets; wiped when
// released. Users read the two fields directly.
class CSecureString
{
public:
    static const int kMaxLength = 1024;

    CSecureString();
    explicit CSecureString(const PinHolder& pin);
    explicit CSecureString(CharArray& utf8);
    explicit CSecureString(wchar_t* text);
    CSecureString(const CSecureString& other);
    CSecureString& operator=(const CSecureString& other);
    ~CSecureString();

    CSecureString& operator+=(wchar_t ch);

    // kMaxLength + 1 characters, zero behind the text.
    wchar_t* m_pwszValue;
    int m_nLength;

private:
    void allocate();
    void setFromUtf8(const unsigned char* bytes, size_t size);
};

#endif
