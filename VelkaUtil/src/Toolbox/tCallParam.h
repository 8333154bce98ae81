#ifndef VELKA_TCALLPARAM_H
#define VELKA_TCALLPARAM_H

#include <cstdint>

// One parameter of a PIN dialog request: an integer (its low 32 bits are
// sent) or a NUL-terminated UTF-8 text.
struct tCallParam
{
    enum Kind
    {
        Text = 0,
        Integer = 1
    };

    int32_t type;
    union
    {
        int64_t integer;
        const char* text;
    } value;

    static tCallParam fromText(const char* text)
    {
        tCallParam p;
        p.type = Text;
        p.value.text = text;
        return p;
    }
    static tCallParam fromInteger(int64_t integer)
    {
        tCallParam p;
        p.type = Integer;
        p.value.integer = integer;
        return p;
    }
};

#endif
