#ifndef VELKA_PIV_PIVALGORITHM_H
#define VELKA_PIV_PIVALGORITHM_H

// PIV algorithm identifiers, one byte as the card uses them in GENERAL
// AUTHENTICATE (P1), key generation and key import.
typedef unsigned char PIVSignatureAlgorithm;
typedef unsigned int AlgoId;

namespace PIVAlgorithm
{
constexpr AlgoId TDES = 0x01;
constexpr AlgoId RSA_1024 = 0x06;
// RSA of any other size.
constexpr AlgoId RSA = 0x07;
constexpr AlgoId AES = 0x08;
constexpr AlgoId EC_P224 = 0x0E;
constexpr AlgoId EC_P256 = 0x11;
constexpr AlgoId EC_P384 = 0x14;
// Not set yet: the key derives it from its size.
constexpr AlgoId UNSET = 0xFF;

// The key size of an EC identifier; 0 for any other identifier.
constexpr unsigned int ecBits(AlgoId identifier)
{
    return identifier == EC_P224 ? 224 : identifier == EC_P256 ? 256 : identifier == EC_P384 ? 384 : 0;
}

// The EC identifier of a key size; P-224's for a size without one.
constexpr AlgoId ecIdentifier(unsigned int bits)
{
    return bits == 256 ? EC_P256 : bits == 384 ? EC_P384 : EC_P224;
}

// The algorithms of the key pairs a container can hold.
constexpr bool isEC(AlgoId algorithm)
{
    return algorithm == EC_P224 || algorithm == EC_P256 || algorithm == EC_P384;
}
constexpr bool isRSA(AlgoId algorithm)
{
    return algorithm == RSA_1024 || algorithm == RSA;
}
constexpr bool isKeyPair(AlgoId algorithm)
{
    return isEC(algorithm) || isRSA(algorithm);
}
} // namespace PIVAlgorithm

#endif
