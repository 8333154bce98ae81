#ifndef ALGOS_NUMBERTHEORY_H
#define ALGOS_NUMBERTHEORY_H

#include "Toolbox/crypto/bigint/BigInteger.h"

namespace Algos
{

class Random;

void BuildPrimeTable();
bool IsSmallPrime(const BigInteger& n);
// True when a table prime below bound divides n, or bound is itself the
// next table prime and divides n.
bool TrialDivision(const BigInteger& n, unsigned int bound);
// True when no table prime divides n.
bool SmallDivisorsTest(const BigInteger& n);

bool IsFermatProbablePrime(const BigInteger& n, const BigInteger& b);
bool IsStrongProbablePrime(const BigInteger& n, const BigInteger& b);
bool IsLucasProbablePrime(const BigInteger& n);
bool IsStrongLucasProbablePrime(const BigInteger& n);
// Trial division, then strong probable-prime tests to base 3 and Lucas.
bool IsPrime(const BigInteger& n);
bool RabinMillerTest(Random& rng, const BigInteger& n, unsigned int rounds);
bool VerifyPrime(Random& rng, const BigInteger& n);

// (a/b) for odd positive b.
int Jacobi(const BigInteger& a, const BigInteger& b);
// V_e(p, 1) mod n.
BigInteger Lucas(const BigInteger& e, const BigInteger& p, const BigInteger& n);
BigInteger InverseLucas(const BigInteger& e, const BigInteger& m, const BigInteger& p, const BigInteger& q,
                        const BigInteger& u);
BigInteger InverseLucas(const BigInteger& e, const BigInteger& m, const BigInteger& p, const BigInteger& q);

unsigned int PrimeSearchInterval(const BigInteger& max);
// Smallest prime >= p congruent to equiv modulo mod, up to max.
bool FirstPrime(BigInteger& p, const BigInteger& max, const BigInteger& equiv, const BigInteger& mod);

// p ((u (xq - xp)) mod q) + xp, u the inverse of p modulo q.
BigInteger CRT(const BigInteger& xp, const BigInteger& p, const BigInteger& xq, const BigInteger& q,
               const BigInteger& u);
BigInteger CRT(const BigInteger& xp, const BigInteger& p, const BigInteger& xq, const BigInteger& q);

BigInteger ModularSquareRoot(const BigInteger& a, const BigInteger& p);
bool SolveModularQuadraticEquation(BigInteger& r1, BigInteger& r2, const BigInteger& a, const BigInteger& b,
                                   const BigInteger& c, const BigInteger& p);
BigInteger ModularRoot(const BigInteger& a, const BigInteger& dp, const BigInteger& dq, const BigInteger& p,
                       const BigInteger& q, const BigInteger& u);
BigInteger ModularRoot(const BigInteger& a, const BigInteger& e, const BigInteger& p, const BigInteger& q);

// Primes of exactly bits bits with a Pocklington proof, built on a proven
// prime of about half the size: Maurer draws each candidate afresh,
// Mihailescu walks an arithmetic progression. Zero for bits below 2.
BigInteger MaurerProvablePrime(Random& rng, unsigned int bits);
BigInteger MihailescuProvablePrime(Random& rng, unsigned int bits);

unsigned int FactoringWorkFactor(unsigned int n);
unsigned int DiscreteLogWorkFactor(unsigned int n);

} // namespace Algos

#endif
