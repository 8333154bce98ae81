#ifndef VELKA_CHARARRAY_H
#define VELKA_CHARARRAY_H

#include <cstddef>
#include <vector>

// Byte vector for secrets: every storage it gives up is wiped first.
class CharArray : public std::vector<unsigned char>
{
public:
    CharArray() = default;
    explicit CharArray(size_t count) : std::vector<unsigned char>(count) {}
    CharArray(const CharArray&) = default;
    CharArray(CharArray&&) = default;
    CharArray& operator=(const CharArray& other);
    CharArray& operator=(CharArray&& other);
    ~CharArray();

    void resize(unsigned long count);
    void clear();

private:
    void wipe();
};

#endif
