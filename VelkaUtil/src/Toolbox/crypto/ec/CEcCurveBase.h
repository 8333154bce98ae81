#ifndef ALGOS_CECCURVEBASE_H
#define ALGOS_CECCURVEBASE_H

#include "Toolbox/crypto/ByteArray.h"

namespace Algos
{

class CEcPoint;
class CEcPrivateKey;

// Elliptic-curve domain parameters over a prime field or, with the
// characteristic-two flag, over GF(2^m) (then p is the reduction polynomial).
// Values are big-endian and minimal; G is the uncompressed point encoding.
class CEcCurveBase
{
public:
    CEcCurveBase(const unsigned char* p, long pLength, const unsigned char* a, long aLength,
                 const unsigned char* b, long bLength, const unsigned char* g, long gLength,
                 const unsigned char* n, long nLength, const unsigned char* h, long hLength,
                 bool characteristicTwo);
    CEcCurveBase(const ByteArray& p, const ByteArray& a, const ByteArray& b, const ByteArray& g,
                 const ByteArray& n, const ByteArray& h, bool characteristicTwo);
    CEcCurveBase(const char* pHex, const char* aHex, const char* bHex, const char* gHex, const char* nHex,
                 int cofactor, bool characteristicTwo);
    CEcCurveBase(const CEcCurveBase& other);
    CEcCurveBase& operator=(const CEcCurveBase& other);
    virtual ~CEcCurveBase();

    virtual CEcCurveBase* clone() const;
    // Bit length of p: for GF(2^m) the degree plus one.
    virtual int getBitSize() const;
    virtual bool isEqual(const CEcCurveBase& other) const;
    virtual const ByteArray& getP() const;
    virtual const ByteArray& getA() const;
    virtual const ByteArray& getB() const;
    virtual const ByteArray& getG() const;
    virtual const ByteArray& getN() const;
    virtual const ByteArray& getH() const;
    // A new key with a random scalar (libcrypto's generator), or null.
    virtual CEcPrivateKey* generateKey() const;

    // A new curve from DER ECParameters (named-curve OID or explicit), or null.
    static CEcCurveBase* getInstance(const unsigned char* der, long length);

    // A new point decoded from a CKA_EC_POINT value (DER OCTET STRING) or
    // from raw point octets (compressed, uncompressed or hybrid), or null.
    CEcPoint* getPointFromEncoding(const unsigned char* bytes, long length) const;
    // The new point scalar * G, or null.
    CEcPoint* multiplyGenerator(const unsigned char* scalar, long length) const;

    bool isCharacteristicTwo() const { return m_characteristicTwo; }
    // Length in bytes of a coordinate and of each ECDSA half: the length of
    // a field element. Over GF(2^m) the bit size counts one bit more than
    // an element has, which only matters when m is a multiple of 8.
    int getFieldLength() const { return ((m_characteristicTwo ? m_bitSize - 1 : m_bitSize) + 7) / 8; }

private:
    CEcCurveBase();
    void assign(const CEcCurveBase& other);
    void release();
    void deriveBitSize();

    ByteArray* m_p;
    ByteArray* m_a;
    ByteArray* m_b;
    ByteArray* m_g;
    ByteArray* m_n;
    ByteArray* m_h;
    int m_bitSize;
    bool m_characteristicTwo;
};

} // namespace Algos

#endif
