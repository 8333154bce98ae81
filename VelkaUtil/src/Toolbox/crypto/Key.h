#ifndef ALGOS_KEY_H
#define ALGOS_KEY_H

#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/CryptoString.h"
#include "Toolbox/crypto/exceptions/CCryptoException.h"

namespace Algos
{

// Abstract base of every key of the crypto library.
class Key
{
public:
    // Distinct from the namespace-level classes of the same short name.
    class CInvalidDataSize : public CCryptoException
    {
    public:
        CInvalidDataSize() = default;
        ~CInvalidDataSize() override = default;
    };
    class CKeyNotInitialized : public CCryptoException
    {
    public:
        CKeyNotInitialized() = default;
        ~CKeyNotInitialized() override = default;
    };

    virtual ~Key();
    virtual CryptoString getType() const = 0;
    virtual const char* getAlgorithm() const;
    virtual ByteArray getID() const;

    // size rounded up to the next multiple of unit.
    static long roundSize(long size, unsigned char unit);

    long getSize() const { return m_size; }
    bool isInitialized() const { return m_initialized; }

protected:
    explicit Key(long sizeBits = 0);
    Key(const Key&) = default;
    Key& operator=(const Key&) = default;

    void setSize(long sizeBits) { m_size = sizeBits; }
    void setInitialized(bool initialized) { m_initialized = initialized; }

    long m_size;
    bool m_initialized;
};

} // namespace Algos

#endif
