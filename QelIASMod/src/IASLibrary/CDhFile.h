#ifndef VELKA_IAS_CDHFILE_H
#define VELKA_IAS_CDHFILE_H

#include "Toolbox/CBuffer.h"
#include "Toolbox/crypto/bigint/BigInteger.h"

#include <vector>

// EF.DH: the card's Diffie-Hellman domains, three integers each in the
// order g, p, q.
class CDhFile
{
public:
    // Parses; throws an int on bad content.
    explicit CDhFile(CBuffer& content);
    virtual ~CDhFile();

    // A new file owned by the caller, or null when the content does not parse.
    static CDhFile* fromBytes(CBuffer& content);

    // The three objects 81 (p), 82 (q), 83 (g) of one domain's value.
    void addDhDomain(const unsigned char* value, unsigned int length);

    size_t getDomainCount() const { return m_values.size() / 3; }
    const std::vector<Algos::BigInteger>& getValues() const { return m_values; }

private:
    std::vector<Algos::BigInteger> m_values;
};

#endif
