#ifndef VELKA_FUZZ_CFIXEDRANDOM_H
#define VELKA_FUZZ_CFIXEDRANDOM_H

// Under fuzzing the host's random bytes (OpenSSL's, hence also the
// toolbox's) come from a fixed stream that restarts with each input, so a
// recorded card answer still fits the host's challenge or ephemeral key.
// A virtual card answering while recording draws from a stream of its own,
// so recording and replay hand the host the same bytes.
class CFixedRandom
{
public:
    // Puts the fixed streams in place of OpenSSL's generator, for the process.
    static void install();
    // Both streams back to their start.
    static void restart();

    // While one lives, random bytes are the card side's.
    class CardSide
    {
    public:
        CardSide();
        ~CardSide();
        CardSide(const CardSide&) = delete;
        CardSide& operator=(const CardSide&) = delete;
    };
};

#endif
