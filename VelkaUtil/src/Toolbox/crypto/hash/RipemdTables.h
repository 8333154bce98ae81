/*
 * Constant tables and a round function for the RIPEMD compressions, with no state of its own. A
 * compression runs two lines over the same sixteen-word block: step j takes its message word and
 * rotation from R and S on one line, from RP and SP on the other, and mixes with f.
 */
#ifndef ALGOS_RIPEMDTABLES_H
#define ALGOS_RIPEMDTABLES_H

namespace Algos
{

// Word selection and rotation amounts of the two RIPEMD lines
// (RIPEMD-128 uses the first 64 entries).
class RipemdTables
{
public:
    // Each run of 16 entries is a permutation of 0..15, so a round reads every block word exactly
    // once; step 16, the first of round 1, reads word 7.
    static constexpr unsigned char R[80] = {
        0,  1, 2,  3,  4, 5,  6,  7,  8, 9, 10, 11, 12, 13, 14, 15, 7, 4,  13, 1, 10, 6, 15, 3,  12, 0, 9,
        5,  2, 14, 11, 8, 3,  10, 14, 4, 9, 15, 8,  1,  2,  7,  0,  6, 13, 11, 5, 12, 1, 9,  11, 10, 0, 8,
        12, 4, 13, 3,  7, 15, 14, 5,  6, 2, 4,  0,  5,  9,  7,  12, 2, 10, 14, 1, 3,  8, 11, 6,  15, 13};
    static constexpr unsigned char RP[80] = {
        5,  14, 7, 0,  9, 2,  11, 4, 13, 6,  15, 8,  1,  10, 3, 12, 6, 11, 3, 7, 0,  13, 5, 10, 14, 15, 8,
        12, 4,  9, 1,  2, 15, 5,  1, 3,  7,  14, 6,  9,  11, 8, 12, 2, 10, 0, 4, 13, 8,  6, 4,  1,  3,  11,
        15, 0,  5, 12, 2, 13, 9,  7, 10, 14, 12, 15, 10, 4,  1, 5,  8, 7,  6, 2, 13, 14, 0, 3,  9,  11};
    // Indexed by step like R, not by message word. All amounts lie in 5..15, so a rotation built
    // from shifts by s and 32 - s stays defined.
    static constexpr unsigned char S[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                            7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                            11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                            11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                                            9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
    static constexpr unsigned char SP[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                                             9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                                             9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                                             15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                                             8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

    // The five boolean functions, by round number 0..4.
    static unsigned int f(int round, unsigned int x, unsigned int y, unsigned int z)
    {
        // In RIPEMD the second line takes these functions in reverse order, starting from 4 for
        // RIPEMD-160 and 3 for RIPEMD-128.
        switch (round)
        {
        case 0:
            return x ^ y ^ z;
        case 1:
            // Bits of x choose between y and z: x=1100, y=1010, z=0110 gives 1010.
            return (x & y) | (~x & z);
        case 2:
            return (x | ~y) ^ z;
        case 3:
            // Here z chooses between x and y; the same inputs give 1100.
            return (x & z) | (y & ~z);
        // Takes round 4, and also any value outside 0..3 without an error.
        default:
            return x ^ (y | ~z);
        }
    }
};

} // namespace Algos

#endif
