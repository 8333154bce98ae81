#ifndef VELKA_ISORVANV3ONCARDKEY_H
#define VELKA_ISORVANV3ONCARDKEY_H

// A private key of the card's key store that the card generates: the
// profile creates its key slot, then has the card fill it. The module's RSA
// and EC private keys carry it.
class ISorvanV3OnCardKey
{
public:
    virtual ~ISorvanV3OnCardKey() = default;
    // The key slot with its access conditions (PUT KEY of the creation template).
    virtual unsigned int createKey() = 0;
    // GENERATE ASYMMETRIC KEY into the slot; the public part comes back into the key.
    virtual unsigned int generate() = 0;
};

#endif
