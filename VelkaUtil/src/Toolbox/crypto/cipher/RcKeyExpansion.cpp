/*
 * Spreads a key over t subkey words by stirring two arrays into each other, and manages the heap
 * array that holds the result.
 */
#include "Toolbox/crypto/cipher/RcKeyExpansion.h"

#include "Toolbox/crypto/CMemoryWipe.h"

namespace Algos
{

namespace
{

const unsigned int P32 = 0xB7E15163u;
const unsigned int Q32 = 0x9E3779B9u;

} // namespace

void RcKeyExpansion::expand(unsigned int* s, int t, const unsigned char* key, long n)
{
    unsigned int l[64] = {};
    long c = n > 0 ? (n + 3) / 4 : 1;
    // Going from the last byte down loads the words little-endian: 5 bytes give c = 2, with key[4]
    // alone in l[1].
    for (long i = n - 1; i >= 0; --i)
        l[i / 4] = (l[i / 4] << 8) + key[i];
    s[0] = P32;
    for (int i = 1; i < t; ++i)
        s[i] = s[i - 1] + Q32;
    unsigned int a = 0, b = 0;
    long i = 0, j = 0;
    // Three passes over the longer array: 26 subkeys and 4 key words take 78 steps.
    long steps = 3 * (t > c ? t : c);
    for (long k = 0; k < steps; ++k)
    {
        a = s[i] = rotl(s[i] + a + b, 3);
        b = l[j] = rotl(l[j] + a + b, a + b);
        i = (i + 1) % t;
        j = (j + 1) % c;
    }
    CMemoryWipe::wipe(l, sizeof(l));
}

bool RcKeyExpansion::schedule(unsigned int*& subkeys, int t, const unsigned char* key, long n)
{
    if (key == nullptr || n < 1 || n > 256)
        return false;
    // The new array first: should it fail, the old key stays whole.
    unsigned int* fresh = new unsigned int[t];
    expand(fresh, t, key, n);
    release(subkeys, t);
    subkeys = fresh;
    return true;
}

void RcKeyExpansion::release(unsigned int*& subkeys, int t)
{
    if (subkeys == nullptr)
        return;
    CMemoryWipe::wipe(subkeys, sizeof(unsigned int) * static_cast<unsigned>(t));
    delete[] subkeys;
    // A null pointer makes a second release harmless.
    subkeys = nullptr;
}

} // namespace Algos
