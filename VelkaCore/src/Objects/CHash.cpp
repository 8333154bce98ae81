/*
 * Computes message digests, keeps or accepts finished hash values, and builds from them the input
 * for signing and verification. createHash fixes mechanism, length and prefix; digestInit creates
 * the software hasher, updates feed it, and digestFinal stores the result in m_value. getHashValue
 * finishes a digest marked as in progress, and signHash and verifySignature both reach it through
 * signatureInput. m_value has several roles: raw data still to be hashed, a finished digest, or a
 * digest with its prefix in front. While m_value is null, m_valueLength can already give the
 * expected digest size.
 */
#include "Objects/CHash.h"

#include <cstring>
#include <vector>

#include "ICardModuleBase.h"
#include "IReader.h"
#include "Objects/CKey.h"
#include "Toolbox/WinTypes.h"
#include "Toolbox/crypto/hash/HashBase.h"
#include "Toolbox/crypto/hash/HashOids.h"

namespace
{

// DER DigestInfo headers that precede the digest in a PKCS#1 v1.5 signature.
const unsigned char OID_MD2[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                   0x86, 0xF7, 0x0D, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
const unsigned char OID_MD5[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                   0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
const unsigned char OID_SHA1[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                    0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const unsigned char OID_SHA256[19] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const unsigned char OID_SHA384[19] = {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
const unsigned char OID_SHA512[19] = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
// RIPEMD-128 (1.3.36.3.2.2) and RIPEMD-160 (1.3.36.3.2.1): a verifier
// expects their DigestInfo as much as any other hash's.
const unsigned char OID_RIPEMD128[15] = {0x30, 0x1D, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x24,
                                         0x03, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
const unsigned char OID_RIPEMD160[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x24,
                                         0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14};

const unsigned int CALG_MD2 = 0x8001;
const unsigned int CALG_MD5 = 0x8003;
const unsigned int CALG_SHA1 = 0x8004;
const unsigned int CALG_SSL3_SHAMD5 = 0x8008;
const unsigned int CALG_SHA_256 = 0x800C;
const unsigned int CALG_SHA_384 = 0x800D;
const unsigned int CALG_SHA_512 = 0x800E;

// The hash value parameter of SetHashParam.
const unsigned int HP_HASHVAL = 2;

} // namespace

// Builds an object without module, hasher or value, but with the digest size already in
// m_valueLength, so getHashLength and the size query of getHashValue work before any data arrives.
// An unknown id gives nullptr, which the caller must check; otherwise the caller owns the object.
CHash* CHash::createHash(unsigned int algId)
{
    switch (algId)
    {
    case CALG_MD2:
        return new CHash(nullptr, algId, nullptr, 16, CKM_MD2, OID_MD2, sizeof(OID_MD2));
    case CALG_MD5:
        return new CHash(nullptr, algId, nullptr, 16, CKM_MD5, OID_MD5, sizeof(OID_MD5));
    case CALG_SHA1:
        return new CHash(nullptr, algId, nullptr, 20, CKM_SHA_1, OID_SHA1, sizeof(OID_SHA1));
    // The mechanism 0xFFFFFFFF matches no case in digestInit, so no hasher is created. The 36
    // bytes come in through SetHashValue, and with a null prefix they are signed as they stand.
    case CALG_SSL3_SHAMD5:
        // Set by the caller, never computed here.
        return new CHash(nullptr, algId, nullptr, 36, 0xFFFFFFFF, nullptr, 0);
    case CALG_SHA_256:
        return new CHash(nullptr, algId, nullptr, 32, CKM_SHA256, OID_SHA256, sizeof(OID_SHA256));
    case CALG_SHA_384:
        return new CHash(nullptr, algId, nullptr, 48, CKM_SHA384, OID_SHA384, sizeof(OID_SHA384));
    case CALG_SHA_512:
        return new CHash(nullptr, algId, nullptr, 64, CKM_SHA512, OID_SHA512, sizeof(OID_SHA512));
    case CKM_RIPEMD128:
        return new CHash(nullptr, algId, nullptr, 16, CKM_RIPEMD128, OID_RIPEMD128, sizeof(OID_RIPEMD128));
    case CKM_RIPEMD160:
        return new CHash(nullptr, algId, nullptr, 20, CKM_RIPEMD160, OID_RIPEMD160, sizeof(OID_RIPEMD160));
    default:
        return nullptr;
    }
}

unsigned int CHash::convertHashMechanism(unsigned int mechanism)
{
    switch (mechanism)
    {
    case CKM_SHA_1:
    case CKG_MGF1_SHA1:
        return CALG_SHA1;
    case CKM_SHA256:
    case CKG_MGF1_SHA256:
        return CALG_SHA_256;
    case CKM_SHA384:
    case CKG_MGF1_SHA384:
        return CALG_SHA_384;
    case CKM_SHA512:
    case CKG_MGF1_SHA512:
        return CALG_SHA_512;
    case CKM_MD2:
        return CALG_MD2;
    case CKM_MD5:
        return CALG_MD5;
    // The RIPEMD mechanisms pass through here, and createHash has cases for those same values, so
    // the result can go straight to it.
    default:
        return mechanism;
    }
}

CHash::CHash(ICardModuleBase* module)
    : CCryptoObject(module), m_hasher(nullptr), m_value(nullptr), m_valueLength(0), m_prefix(nullptr),
      m_prefixLength(0), m_algId(0), m_flags(0), m_inProgress(0), m_finished(0), m_signMechanism(CKM_RSA_PKCS)
{
    m_mechanism.mechanism = 0;
    m_mechanism.ulParameterLen = 0;
    m_mechanism.pParameter = nullptr;
}

// The digest size comes from the hasher here, since m_valueLength stays 0 until a value is stored.
// m_prefix stays null, so signatureInput adds no header; getOIDHeader can still supply one from
// the hasher's OID.
CHash::CHash(ICardModuleBase* module, Algos::CHash* hasher, _MECHANISM_PARAM mechanism) : CHash(module)
{
    m_hasher = hasher;
    m_mechanism = mechanism;
}

CHash::CHash(ICardModuleBase* module, unsigned int algId, unsigned char* value, unsigned int valueLength,
             unsigned int mechanism, const unsigned char* prefix, unsigned int prefixLength)
    : CHash(module)
{
    m_algId = algId;
    m_value = value;
    m_valueLength = valueLength;
    m_mechanism.mechanism = mechanism;
    m_prefix = prefix;
    // Keeps pointer and length consistent: without a prefix the length is 0, whatever was passed.
    m_prefixLength = prefix != nullptr ? prefixLength : 0;
}

// The object owns the hasher and the value. The prefix points to a static table and must not be
// freed.
CHash::~CHash()
{
    delete m_hasher;
    delete[] m_value;
}

// The value is copied because both objects free their own. The length is passed even without a
// value, as it then holds the digest size. The copy has no hasher and is not marked in progress,
// so data already fed to this object's hasher does not carry over.
CCardObject* CHash::clone()
{
    unsigned char* value = nullptr;
    if (m_value != nullptr && m_valueLength != 0)
    {
        value = new unsigned char[m_valueLength];
        std::memcpy(value, m_value, m_valueLength);
    }
    CHash* copy = new CHash(m_cardModule, m_algId, value, m_valueLength, m_mechanism.mechanism, m_prefix,
                            m_prefixLength);
    copy->copyObject(this);
    return copy;
}

void CHash::storeValue(const unsigned char* bytes, unsigned int length)
{
    // The new copy is made before the old value is freed, so bytes may point into m_value itself.
    // A length of 0 leaves a null value and also clears the digest size kept in m_valueLength.
    unsigned char* value = nullptr;
    if (length != 0)
    {
        value = new unsigned char[length];
        std::memcpy(value, bytes, length);
    }
    delete[] m_value;
    m_value = value;
    m_valueLength = length;
}

// Starts a new digest for the mechanism in m_mechanism and drops any earlier hasher with the data
// it had taken in. m_value is left alone, so a value set or stored before stays available to
// digestFinal and signatureInput.
unsigned int CHash::digestInit(unsigned int flags)
{
    m_flags = flags;
    delete m_hasher;
    // Must be cleared here: the default case returns without creating a hasher, and the destructor
    // would otherwise free the old one a second time.
    m_hasher = nullptr;

    const char* oid = nullptr;
    unsigned int signMechanism = 0;
    switch (m_mechanism.mechanism)
    {
    case CKM_MD2:
        oid = Algos::pkiMD2;
        signMechanism = CKM_MD2_RSA_PKCS;
        break;
    case CKM_MD5:
        oid = Algos::pkiMD5;
        signMechanism = CKM_MD5_RSA_PKCS;
        break;
    case CKM_SHA_1:
        oid = Algos::oiwsec_sha1;
        signMechanism = CKM_SHA1_RSA_PKCS;
        break;
    case CKM_RIPEMD128:
        oid = Algos::RIPEMD_128;
        signMechanism = CKM_RIPEMD128_RSA_PKCS;
        break;
    case CKM_RIPEMD160:
        oid = Algos::RIPEMD_160;
        signMechanism = CKM_RIPEMD160_RSA_PKCS;
        break;
    case CKM_SHA256:
        oid = Algos::SHA_256;
        signMechanism = CKM_SHA256_RSA_PKCS;
        break;
    case CKM_SHA384:
        oid = Algos::SHA_384;
        signMechanism = CKM_SHA384_RSA_PKCS;
        break;
    case CKM_SHA512:
        oid = Algos::SHA_512;
        signMechanism = CKM_SHA512_RSA_PKCS;
        break;
    default:
        return 0;
    }
    m_hasher = Algos::CHash::getInstance(oid);
    // Flags 1: the key signs the prepared input without hashing it again.
    m_signMechanism = flags == 1 ? CKM_RSA_PKCS : signMechanism;
    return 0;
}

// Without a hasher the data is ignored and the call still succeeds; digestFinal then falls back on
// the stored value.
unsigned int CHash::digestUpdate(unsigned char* data, unsigned int length)
{
    if (length != 0 && m_hasher != nullptr)
        m_hasher->insert(data, static_cast<long>(length));
    return 0;
}

// Takes a last piece of data and writes the digest. A null out only asks for the size. For SHA-1
// with room for 16 bytes, outLength becomes 20 and ERROR_NOT_ENOUGH_MEMORY is returned.
unsigned int CHash::digestFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                unsigned int* outLength)
{
    if (outLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    unsigned int hashLength = getHashLength();
    if (out == nullptr || *outLength < hashLength)
    {
        *outLength = hashLength;
        return out != nullptr ? ERROR_NOT_ENOUGH_MEMORY : 0;
    }
    // Comes after the size checks, so a call refused for lack of room has hashed nothing and can
    // be repeated with the same data. It also comes before storeValue, which may free the buffer
    // that data points to.
    digestUpdate(data, length);
    *outLength = getHashLength();
    if (*outLength == 0)
        return 0;
    if (m_hasher != nullptr)
    {
        m_hasher->compute(reinterpret_cast<char*>(out));
        // Keeps the digest for getHashValue, replacing any raw input that m_value held.
        storeValue(out, *outLength);
    }
    else if (m_value != nullptr)
    {
        // Nothing to compute: the stored value is the digest.
        std::memmove(out, m_value, *outLength);
    }
    return 0;
}

unsigned int CHash::digestUpdate()
{
    return digestUpdate(m_value, m_value != nullptr ? m_valueLength : 0);
}

// Hashes the stored value and finishes, completing the hashData overload that only stores its
// input. It feeds the value itself, so no digestUpdate() is needed before it.
unsigned int CHash::digestFinal(unsigned char* out, unsigned int* outLength)
{
    return digestFinal(m_value, m_value != nullptr ? m_valueLength : 0, out, outLength);
}

unsigned int CHash::digestAbort()
{
    return 0;
}

unsigned int CHash::getDataLength()
{
    return m_valueLength;
}

// The hasher's size takes precedence because m_valueLength may count raw input. With 100 bytes
// stored for SHA-256 and a hasher present, this gives 32 while getDataLength gives 100.
unsigned int CHash::getHashLength()
{
    return m_hasher != nullptr ? static_cast<unsigned int>(m_hasher->size()) : m_valueLength;
}

unsigned char* CHash::getData()
{
    return m_value;
}

// Chooses the header by the hasher's OID, not by m_prefix, so it also serves objects built around
// a ready hasher. Without a hasher, or with an OID not listed, the buffer is emptied.
void CHash::getOIDHeader(CBuffer& prefix)
{
    const char* oid = m_hasher != nullptr ? m_hasher->getOID() : nullptr;
    const unsigned char* header = nullptr;
    int length = 0;
    if (oid == nullptr)
    {
    }
    else if (std::strcmp(oid, Algos::pkiMD2) == 0)
    {
        header = OID_MD2;
        length = sizeof(OID_MD2);
    }
    else if (std::strcmp(oid, Algos::pkiMD5) == 0)
    {
        header = OID_MD5;
        length = sizeof(OID_MD5);
    }
    else if (std::strcmp(oid, Algos::oiwsec_sha1) == 0)
    {
        header = OID_SHA1;
        length = sizeof(OID_SHA1);
    }
    else if (std::strcmp(oid, Algos::SHA_256) == 0)
    {
        header = OID_SHA256;
        length = sizeof(OID_SHA256);
    }
    else if (std::strcmp(oid, Algos::SHA_384) == 0)
    {
        header = OID_SHA384;
        length = sizeof(OID_SHA384);
    }
    else if (std::strcmp(oid, Algos::SHA_512) == 0)
    {
        header = OID_SHA512;
        length = sizeof(OID_SHA512);
    }
    else if (std::strcmp(oid, Algos::RIPEMD_128) == 0)
    {
        header = OID_RIPEMD128;
        length = sizeof(OID_RIPEMD128);
    }
    else if (std::strcmp(oid, Algos::RIPEMD_160) == 0)
    {
        header = OID_RIPEMD160;
        length = sizeof(OID_RIPEMD160);
    }
    if (header == nullptr)
        prefix.Empty();
    else
        prefix.SetBuffer(const_cast<unsigned char*>(header), length);
}

// Only stores the data, replacing any earlier value; the hashing is left to digestUpdate() or
// digestFinal(out, outLength). Null data counts as empty whatever its length.
unsigned int CHash::hashData(unsigned char* data, unsigned int length, unsigned char*, unsigned int*,
                             unsigned int flags)
{
    digestInit(flags);
    storeValue(data, data != nullptr ? length : 0);
    return 0;
}

unsigned int CHash::hashData(unsigned char* data, unsigned int length, unsigned char*, unsigned int flags)
{
    // A stored value means the digest is complete or was set from outside, so more data cannot be
    // added.
    if (m_value != nullptr || m_finished)
        return kBadHashState;
    // Only the first piece starts the hasher; flags on later calls have no effect.
    if (!m_inProgress)
    {
        digestInit(flags);
        m_inProgress = 1;
    }
    return digestUpdate(data, length);
}

// Streams data like the overload above, but looks only at m_value and not at m_finished.
unsigned int CHash::hashData(unsigned char* data, unsigned int length, unsigned int flags)
{
    if (m_value != nullptr)
        return kBadHashState;
    if (!m_inProgress)
    {
        digestInit(flags);
        m_inProgress = 1;
    }
    return digestUpdate(data, length);
}

// Replaces the stored digest by prefix plus digest, unless bit 0 of flags is set. For SHA-256 the
// 32 bytes become 19 + 32 = 51. Each such call adds another prefix, and signatureInput adds its
// own when its flags are 0, so the prefix should be requested in one place only.
unsigned int CHash::computeSignedData(unsigned int flags)
{
    if (m_value == nullptr || m_valueLength == 0)
        return 0;
    m_flags = flags;
    if ((flags & 1) == 0 && m_prefix != nullptr && m_prefixLength != 0)
    {
        unsigned int length = m_prefixLength + m_valueLength;
        unsigned char* value = new unsigned char[length];
        std::memcpy(value, m_prefix, m_prefixLength);
        std::memcpy(value + m_prefixLength, m_value, m_valueLength);
        delete[] m_value;
        m_value = value;
        m_valueLength = length;
    }
    return 0;
}

unsigned int CHash::getAlgID()
{
    return m_algId;
}

// Returns the hash value and ends a digest in progress. Size queries and calls with too small a
// buffer return earlier, so they leave the digest open for more data.
unsigned int CHash::getHashValue(unsigned char* out, unsigned int* length)
{
    if (length == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (out == nullptr)
    {
        *length = m_valueLength;
        return 0;
    }
    if (*length < m_valueLength)
    {
        *length = m_valueLength;
        return ERROR_MORE_DATA;
    }
    if (m_inProgress)
    {
        // digestFinal overwrites the size it is given, so it gets a copy. It also stores the
        // digest in m_value, from which later calls are answered once m_inProgress is cleared.
        unsigned int capacity = *length;
        digestFinal(nullptr, 0, out, &capacity);
        m_inProgress = 0;
    }
    if (m_value != nullptr)
        std::memmove(out, m_value, m_valueLength);
    else
        std::memset(out, 0, m_valueLength);
    *length = m_valueLength;
    m_finished = 1;
    return 0;
}

// Reads m_valueLength bytes from hash, so the caller must supply that many; null sets zeros. Once
// a value is set, the streaming hashData overloads refuse data.
unsigned int CHash::SetHashValue(const unsigned char* hash)
{
    if (m_inProgress)
        return kBadHashState;
    if (m_valueLength == 0)
        return 0;
    if (m_value == nullptr)
        m_value = new unsigned char[m_valueLength];
    if (hash != nullptr)
        std::memmove(m_value, hash, m_valueLength);
    else
        std::memset(m_value, 0, m_valueLength);
    return 0;
}

unsigned int CHash::SetHashParam(unsigned int parameter, const unsigned char* data, unsigned int flags)
{
    m_flags = flags;
    if (parameter != HP_HASHVAL)
        return CKey::kBadType;
    SetHashValue(data);
    return 0;
}

// Goes through getHashValue, so building the input also closes a digest in progress. Here flags is
// the caller's argument, not m_flags: 0 puts the prefix in front, which for SHA-1 gives 15 + 20 =
// 35 bytes.
void CHash::signatureInput(short flags, CBuffer& input)
{
    // Room for the stored value too: it can be longer than the digest once
    // computeSignedData has put the prefix in front.
    unsigned int capacity = getHashLength();
    if (m_valueLength > capacity)
        capacity = m_valueLength;
    // At least one byte, so that data() is not null; getHashValue would take a null pointer for a
    // size query.
    std::vector<unsigned char> hash(capacity != 0 ? capacity : 1);
    unsigned int hashLength = capacity;
    if (getHashValue(hash.data(), &hashLength) != 0)
        hashLength = 0;
    input.Empty();
    if (flags == 0 && m_prefix != nullptr && m_prefixLength != 0)
        input.SetBuffer(const_cast<unsigned char*>(m_prefix), static_cast<int>(m_prefixLength));
    if (hashLength != 0)
        input += CBuffer(hash.data(), static_cast<int>(hashLength));
}

unsigned int CHash::verifySignature(CKey* key, const unsigned char* signature, unsigned int length,
                                    short flags)
{
    if (key == nullptr)
        return ERROR_INVALID_PARAMETER;
    CBuffer input(0);
    signatureInput(flags, input);
    // The signature arrives least significant byte first, while the key expects the opposite
    // order. Reversing into a copy leaves the caller's buffer unchanged.
    std::vector<unsigned char> reversed(length != 0 ? length : 1);
    if (signature != nullptr && length != 0)
        ReverseBuffer(reversed.data(), signature, length);

    unsigned int status = CKey::kNotPermitted;
    if (key->canVerify())
    {
        // Plain CKM_RSA_PKCS, because the input is already hashed and carries its prefix where one
        // is wanted.
        _MECHANISM_PARAM mechanism = {CKM_RSA_PKCS, 0, nullptr};
        status = key->verifyInit(mechanism);
        if (status == 0)
            status = key->verifyFinal(input.GetLPBYTE(), static_cast<unsigned int>(input.GetLength()),
                                      reversed.data(), length);
    }
    return status;
}

void CHash::ReverseBuffer(unsigned char* buffer, unsigned int length)
{
    // Also protects the loop: with length 0, length - 1 would wrap to the largest unsigned value.
    if (buffer == nullptr || length < 2)
        return;
    for (unsigned int i = 0, j = length - 1; i < j; ++i, --j)
    {
        unsigned char b = buffer[i];
        buffer[i] = buffer[j];
        buffer[j] = b;
    }
}

// The buffers must not overlap, since bytes would be overwritten before they are read.
void CHash::ReverseBuffer(unsigned char* dst, const unsigned char* src, unsigned int length)
{
    if (dst == nullptr || src == nullptr)
        return;
    for (unsigned int i = 0; i < length; ++i)
        dst[i] = src[length - 1 - i];
}

// Signs the hash value and returns the signature in CryptoAPI byte order. A null out yields the
// key's block length; this and the room check come before the digest is closed or the reader is
// used.
unsigned int CHash::signHash(CKey* key, unsigned char* out, unsigned int* outLength, short flags)
{
    if (key == nullptr || outLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    unsigned int blockLength = key->getBlockLength();
    if (out == nullptr)
    {
        *outLength = blockLength;
        return 0;
    }
    if (*outLength < blockLength)
    {
        *outLength = blockLength;
        return ERROR_MORE_DATA;
    }
    // A value set by SetHashValue may not have passed through digestInit, which chooses
    // m_signMechanism. This must run before the mechanism is read below, and it keeps the stored
    // value.
    if (m_hasher == nullptr)
        digestInit(m_flags);

    CBuffer input(0);
    signatureInput(flags, input);
    _MECHANISM_PARAM mechanism = {m_signMechanism, 0, nullptr};

    ICardModuleBase* module = key->getICardModule();
    IReader* reader = module != nullptr ? module->getReader() : nullptr;
    if (reader != nullptr)
    {
        // The transaction encloses both signInit and signFinal. If beginTransaction reports a
        // reset, the module authenticates again before the key is used.
        bool reset = false;
        if (reader->beginTransaction(reset) == 0 && reset)
            module->_reAuthenticate(true, 0);
    }

    // A refusal or failure is kept in status instead of returned at once, so that endTransaction
    // is still reached.
    unsigned int status = CKey::kNotPermitted;
    if (key->canSign() || key->canPsoCds())
    {
        status = key->signInit(mechanism);
        if (status == 0)
            status = key->signFinal(input.GetLPBYTE(), static_cast<unsigned int>(input.GetLength()), out,
                                    outLength, 1);
    }

    if (reader != nullptr)
        reader->endTransaction();

    // CryptoAPI order: least significant byte first.
    ReverseBuffer(out, *outLength);
    return status;
}

void CHash::setProgress(short inProgress)
{
    m_inProgress = inProgress;
}

short CHash::getProgress()
{
    return m_inProgress;
}

// Adds a key's value to the digest, starting it if needed with the flags stored earlier; the flags
// argument only selects the byte order in hashKeyUpdate. Token keys are refused with kBadAlgId.
unsigned int CHash::hashSessionKey(CKey* key, short flags)
{
    if (key == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (key->isToken())
        return kBadAlgId;
    if (m_value != nullptr || m_finished)
        return kBadHashState;
    if (!m_inProgress)
    {
        digestInit(m_flags);
        m_inProgress = 1;
    }
    return hashKeyUpdate(key, flags);
}

unsigned int CHash::hashKeyUpdate(CKey* key, short flags)
{
    if (key == nullptr)
        return ERROR_INVALID_PARAMETER;
    CBuffer value(0);
    key->getValue(value);
    // The key size is divided by 8 to get bytes: 128 gives 16, so only the first 16 bytes of a
    // longer value are hashed.
    unsigned int length = key->getSize() / 8;
    // Never past the key's value.
    if (length > static_cast<unsigned int>(value.GetLength()))
        length = static_cast<unsigned int>(value.GetLength());
    if (length == 0)
        return 0;
    // Works on a copy, so the reversal for flags 0 does not touch the buffer that getValue filled.
    std::vector<unsigned char> bytes(value.GetLPBYTE(), value.GetLPBYTE() + length);
    if (flags == 0)
        ReverseBuffer(bytes.data(), length);
    digestUpdate(bytes.data(), length);
    return 0;
}

short CHash::getFinished()
{
    return m_finished;
}

bool CHash::isWithHashOID()
{
    return (m_flags & 1) != 0;
}
