#ifndef ALGOS_WORDMATH_H
#define ALGOS_WORDMATH_H

// Multi-precision kernels on arrays of 32-bit words, least significant word
// first. They never allocate and never throw; the caller supplies results and
// workspace. Lengths that reach the multi-word kernels are even (the big
// integer allocates powers of two of at least 2 words).

#include <cstdint>

namespace Algos
{

namespace math
{

typedef std::uint32_t word;
typedef std::uint64_t dword;

unsigned RoundupSize(unsigned n);
unsigned BytePrecision(word v);
unsigned BitPrecision(word v);
word Crop(word v, unsigned n);
unsigned Parity(word v);

void xorbuf(unsigned char* buf, const unsigned char* mask, unsigned n);
void xorbuf(unsigned char* buf, const unsigned char* a, const unsigned char* b, unsigned n);

// Big-endian unsigned bytes <-> words.
void Decode(word* words, unsigned nwords, const unsigned char* bytes, unsigned nbytes);
void Encode(unsigned char* bytes, unsigned nbytes, const word* words, unsigned nwords);

word Increment(word* A, unsigned N, word b = 1);
word Decrement(word* A, unsigned N, word b = 1);
int Compare(const word* A, const word* B, unsigned N);
void TwosComplement(word* A, unsigned N);

// N even.
word Add(word* C, const word* A, const word* B, unsigned N);
word Subtract(word* C, const word* A, const word* B, unsigned N);

// R[0 .. NA+NB) = A * B; T is workspace of NA + NB words. R must not overlap
// A or B; A == B squares.
void Multiply(word* R, word* T, const word* A, unsigned NA, const word* B, unsigned NB);

// Q[0 .. NA-NB+2) = A / B, R[0 .. NB) = A mod B. NA, NB even, NB <= NA,
// B[NB-1] or B[NB-2] non-zero; T is workspace of NA + 2 NB + 4 words.
void Divide(word* R, word* Q, word* T, const word* A, unsigned NA, const word* B, unsigned NB);

// R = A^-1 * 2^k mod M for odd M, returns k; returns 0 with R = 0 when A has
// no inverse. NA <= N, N even; T is workspace of 4 N words.
unsigned AlmostInverse(word* R, word* T, const word* A, unsigned NA, const word* M, unsigned N);

// R = A / 2^k mod M, M odd, N words.
void DivideByPower2Mod(word* R, const word* A, unsigned k, const word* M, unsigned N);
// R = A * 2^k mod M, A < M, N words.
void MultiplyByPower2Mod(word* R, const word* A, unsigned k, const word* M, unsigned N);

} // namespace math

// The recursion steps behind math::Multiply.
extern const unsigned RoundupSizeTable[9];
math::word LinearMultiply(math::word* C, const math::word* A, math::word B, unsigned N);
void RecursiveMultiply(math::word* R, math::word* T, const math::word* A, const math::word* B, unsigned N);
void RecursiveSquare(math::word* R, math::word* T, const math::word* A, unsigned N);
void CombaMultiply4(math::word* R, const math::word* A, const math::word* B);
void CombaMultiply8(math::word* R, const math::word* A, const math::word* B);
void CombaSquare4(math::word* R, const math::word* A);

} // namespace Algos

#endif
