/*
 * Holds a secret key's attributes and IV and runs the operations made with that key: the SSL 3.0
 * MAC, buffered block encryption and decryption, CBC-MAC, key generation and master secret
 * derivation. The block stages collect input in the stage's work buffer, pass whole blocks to the
 * block hooks and keep the remainder for the next call. The hooks work on the cipher stored in the
 * stage, which has to be installed by the init step before data is run and is dropped by the final
 * or abort step. One-call encryption and decryption sit on top of the staged calls and start them
 * on first use.
 */
#include "Objects/CSecretKey.h"

#include <cstring>
#include <vector>

#include "Objects/CHash.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/WinTypes.h"
#include "Toolbox/crypto/cipher/SecretKey.h"
#include "Toolbox/crypto/hash/CHMac.h"
#include "Toolbox/crypto/hash/HashBase.h"
#include "Toolbox/crypto/hash/HashOids.h"

namespace
{

// The largest block of the block-cipher keys (AES).
const unsigned int kMaxBlock = 16;
// Starting ICV for the CBC-MAC chains, long enough for a block of up to 16 bytes.
const unsigned char kZeroBlock[kMaxBlock] = {0};

// Fill byte of the inner SSL 3.0 hash, inserted between the key and the data.
const unsigned char kSslPad1 = 0x36;
// Fill byte of the outer hash, inserted between the key and the inner digest.
const unsigned char kSslPad2 = 0x5C;

// Wipes a scratch vector that held key material or plaintext.
void wipe(std::vector<unsigned char>& bytes)
{
    // An empty vector may return a null data(), so there is nothing to hand on.
    if (!bytes.empty())
        CUtils::SecureZeroMemory(bytes.data(), bytes.size());
}

} // namespace

// Registers the attributes a secret key accepts and gives them their defaults. getBlockLength runs
// here while the object is still being built, so an override in a derived class is not reached;
// ivArea corrects the IV size on a later call.
CSecretKey::CSecretKey(ICardModuleBase* module)
    : CPrivateKey(module), m_iv(nullptr), m_ivLength(0), m_macPadLength(0)
{
    addValidAttribute(CKA_CHECK_VALUE);
    addValidAttribute(CKA_ENCRYPT);
    addValidAttribute(CKA_VERIFY);
    addValidAttribute(CKA_WRAP);
    addValidAttribute(CKA_WRAP_WITH_TRUSTED);
    addValidAttribute(CKA_TRUSTED);
    addValidAttribute(CKA_VALUE_LEN);
    addValidAttribute(CKA_VALUE);
    addValidAttribute(CKA_SENSITIVE);
    addValidAttribute(CKA_DECRYPT);
    addValidAttribute(CKA_SIGN);
    addValidAttribute(CKA_UNWRAP);
    addValidAttribute(CKA_ALWAYS_SENSITIVE);
    addValidAttribute(CKA_NEVER_EXTRACTABLE);
    addValidAttribute(CKA_EXTRACTABLE, false);

    // The defaults go straight into m_attributes and so bypass the read-only rules in
    // setAttribute. The value starts empty, which the other methods treat as a key with no value
    // yet.
    m_attributes.setAttribute(CAttribute(CKA_CHECK_VALUE, nullptr, 0));
    m_attributes.setBool(CKA_ENCRYPT, 1);
    m_attributes.setBool(CKA_VERIFY, 1);
    m_attributes.setBool(CKA_TRUSTED, 1);
    m_attributes.setBool(CKA_SENSITIVE, 1);
    m_attributes.setBool(CKA_ALWAYS_SENSITIVE, 1);
    m_attributes.setBool(CKA_NEVER_EXTRACTABLE, 1);
    m_attributes.setBool(CKA_DECRYPT, 1);
    m_attributes.setBool(CKA_SIGN, 1);
    m_attributes.setBool(CKA_WRAP, 1);
    m_attributes.setBool(CKA_UNWRAP, 1);
    m_attributes.setBool(CKA_WRAP_WITH_TRUSTED, 0);
    m_attributes.setBool(CKA_EXTRACTABLE, 0);
    m_attributes.setInteger(CKA_VALUE_LEN, 0);
    m_attributes.setAttribute(CAttribute(CKA_VALUE, nullptr, 0));
    m_attributes.setInteger(CKA_CLASS, CKO_SECRET_KEY);

    m_saltLength = 0;
    m_padding = 1;   // PKCS#5
    m_cryptMode = 1; // CBC
    // The block length of the generic key is known here only when it has a size.
    if (getBlockLength() != 0)
        ivArea();
}

// The IV is wiped over m_ivLength bytes before it is freed, so that length must always match what
// the area really holds.
CSecretKey::~CSecretKey()
{
    if (m_iv != nullptr)
        CUtils::SecureZeroMemory(m_iv, m_ivLength);
    delete[] m_iv;
}

// The new object is bound to the same card module and belongs to the caller.
CCardObject* CSecretKey::clone()
{
    CSecretKey* copy = new CSecretKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

// Clearing the pointer makes a repeated release harmless, which matters because init, final and
// abort paths can each get here.
void CSecretKey::releaseCipher()
{
    delete stage().cipher();
    stage().cipher() = nullptr;
}

// Returns the IV buffer, sized to the current block length. When the length has changed it moves
// to a new zeroed area and keeps the common prefix: going from 8 to 16 bytes keeps the first 8 and
// leaves the last 8 zero. A pointer from an earlier call is dead after such a move.
unsigned char* CSecretKey::ivArea()
{
    unsigned int blockLength = getBlockLength();
    if (m_iv == nullptr || m_ivLength != blockLength)
    {
        // With a block length of 0 one byte is still allocated, so the result is not null and the
        // area is not rebuilt on each call.
        unsigned char* area = new unsigned char[blockLength != 0 ? blockLength : 1];
        std::memset(area, 0, blockLength != 0 ? blockLength : 1);
        if (m_iv != nullptr)
            std::memcpy(area, m_iv, m_ivLength < blockLength ? m_ivLength : blockLength);
        delete[] m_iv;
        m_iv = area;
        m_ivLength = blockLength;
    }
    return m_iv;
}

// A null pointer with a nonzero length still counts as a parameter, so a mechanism that must have
// none is refused in that case too.
bool CSecretKey::hasParameter(const _MECHANISM_PARAM& mechanism)
{
    return mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0;
}

// Copying the bytes avoids an unaligned read; the value is taken in the byte order of the host.
// The caller must have four readable bytes at p.
unsigned int CSecretKey::readUint32(const unsigned char* p)
{
    unsigned int v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Fills the buffer from the card module's random source. Without a module it fails and leaves the
// buffer untouched; after a failed draw the buffer is all zeros, so callers must check the status
// before using it.
unsigned int CSecretKey::drawRandom(unsigned char* buffer, unsigned int length)
{
    ICardModuleBase* module = getICardModule();
    if (module == nullptr)
        return ERROR_GEN_FAILURE;
    // A source that fails must not leave a predictable key behind.
    unsigned int status = module->_generateRandom(buffer, length);
    if (status != 0 && length != 0)
        CUtils::SecureZeroMemory(buffer, length);
    return status;
}

// Returns a new cipher loaded with CKA_VALUE, or null when none exists for the algorithm and size.
// If the key has no value yet, the cipher is returned without init having been called.
Algos::SecretKey* CSecretKey::keyedCipher(const char* algorithm, long bits)
{
    Algos::SecretKey* cipher = Algos::SecretKey::getInstance(algorithm, bits);
    if (cipher == nullptr)
        return nullptr;
    CAttribute* value = getAttribute(CKA_VALUE);
    if (value != nullptr && value->getLength() > 0)
        cipher->init(value->getData(), value->getLength());
    return cipher;
}

// An attribute the key lacks is reported as invalid data first. For CKA_VALUE, being sensitive or
// being non-extractable is each enough to refuse, and since this is decided before dest is looked
// at, asking only for the length is refused as well.
unsigned int CSecretKey::getAttributeValue(unsigned int type, void* dest, unsigned int* length)
{
    CAttribute* a = getAttribute(type);
    if (a == nullptr)
        return ERROR_INVALID_DATA;
    if (type == CKA_VALUE && (isSensitive() || !isExtractable()))
        return kSensitive;
    return CCryptoObject::getAttributeValue(type, dest, length);
}

// Once the key is initialized, the listed attributes are frozen, and the value can change only
// while the key is modifiable. Code inside the class that must write the value regardless uses
// setValue, which does not pass through here.
unsigned int CSecretKey::setAttribute(const CAttribute& attribute)
{
    if (isInitialize())
    {
        switch (attribute.getType())
        {
        case CKA_TRUSTED:
        case CKA_ENCRYPT:
        case CKA_VERIFY:
        case CKA_VALUE_LEN:
        case CKA_WRAP_WITH_TRUSTED:
            return kReadOnly;
        case CKA_VALUE:
            if (!isModifiable())
                return kReadOnly;
            break;
        default:
            break;
        }
    }
    return CPrivateKey::setAttribute(attribute);
}

// Feeds the raw key value into a running digest. A missing digest or an empty value adds nothing
// and still answers 0.
unsigned int CSecretKey::digestKey(CHash* hash)
{
    CAttribute* value = getAttribute(CKA_VALUE);
    if (hash != nullptr && value != nullptr && value->getLength() > 0)
        hash->digestUpdate(const_cast<unsigned char*>(value->getData()),
                           static_cast<unsigned int>(value->getLength()));
    return 0;
}

// The size is in bits and counts every stored byte: a 16-byte value gives 128, a 24-byte one 192.
// A key without a value gives 0.
unsigned int CSecretKey::getLength()
{
    CAttribute* value = getAttribute(CKA_VALUE);
    if (value == nullptr || value->getLength() <= 0)
        return 0;
    return static_cast<unsigned int>(value->getLength()) * 8;
}

// Writes to m_attributes directly, so the checks in setAttribute do not apply; generateKey relies
// on this to store its result.
void CSecretKey::setValue(CBuffer& value)
{
    m_attributes.setBuffer(CKA_VALUE, value);
}

void CSecretKey::getValue(CBuffer& value)
{
    readBuffer(CKA_VALUE, value);
}

// Two-key and three-key DES share one identifier. A key type outside the list leaves oid empty,
// whatever it held before.
void CSecretKey::getOID(CBuffer& oid)
{
    switch (getKeyType())
    {
    case CKK_DES2:
    case CKK_DES3:
        oid = CBuffer(CString("2B24030103"));
        break;
    case CKK_DES:
        oid = CBuffer(CString("2B24030101"));
        break;
    case CKK_AES:
        oid = CBuffer(CString("6086480165030401"));
        break;
    default:
        oid.Empty();
        break;
    }
}

// SSL 3.0 MAC ---------------------------------------------------------------

unsigned int CSecretKey::signInit(const _MECHANISM_PARAM& mechanism)
{
    // A digest left from an unfinished operation is dropped first, so starting again does not leak
    // it. An unsupported mechanism therefore also ends the earlier operation.
    delete stage().macDigest();
    stage().macDigest() = nullptr;
    const char* oid = nullptr;
    switch (mechanism.mechanism)
    {
    case CKM_SSL3_SHA1_MAC:
        oid = Algos::oiwsec_sha1;
        m_macPadLength = 40;
        break;
    case CKM_SSL3_MD5_MAC:
        oid = Algos::pkiMD5;
        m_macPadLength = 48;
        break;
    default:
        return kMechanismParamInvalid;
    }
    stage().macDigest() = Algos::CHash::getInstance(oid);
    if (stage().macDigest() == nullptr)
        return ERROR_GEN_FAILURE;

    // Opens the inner hash with the key followed by the pad, 40 bytes for SHA-1 or 48 for MD5. The
    // data from signUpdate must come after both, so this order cannot change.
    CAttribute* value = getAttribute(CKA_VALUE);
    if (value != nullptr && value->getLength() > 0)
        stage().macDigest()->insert(value->getData(), value->getLength());
    unsigned char pad[48];
    std::memset(pad, kSslPad1, sizeof(pad));
    stage().macDigest()->insert(pad, m_macPadLength);
    return 0;
}

unsigned int CSecretKey::signUpdate(unsigned char* data, unsigned int length)
{
    if (stage().macDigest() == nullptr)
        return ERROR_GEN_FAILURE;
    if (data != nullptr && length != 0)
        stage().macDigest()->insert(data, length);
    return 0;
}

// Completes the two-layer MAC: the inner digest covers key, first pad and data, and the outer one
// covers key, second pad and inner digest. With SHA-1 the outer input is the key, 40 pad bytes and
// 20 digest bytes. The caller must have checked that the digest exists and that out can hold its
// size.
void CSecretKey::sslMacFinal(unsigned char* data, unsigned int length, unsigned char* out,
                             unsigned int* outLength)
{
    if (data != nullptr && length != 0)
        stage().macDigest()->insert(data, length);
    unsigned char inner[64];
    long innerLength = stage().macDigest()->compute(reinterpret_cast<char*>(inner));

    // The same digest object serves for the outer hash, so the inner result has to be taken before
    // this reset.
    stage().macDigest()->reset();
    CAttribute* value = getAttribute(CKA_VALUE);
    if (value != nullptr && value->getLength() > 0)
        stage().macDigest()->insert(value->getData(), value->getLength());
    unsigned char pad[48];
    std::memset(pad, kSslPad2, sizeof(pad));
    stage().macDigest()->insert(pad, m_macPadLength);
    stage().macDigest()->insert(inner, innerLength);
    *outLength = static_cast<unsigned int>(stage().macDigest()->compute(reinterpret_cast<char*>(out)));
    CUtils::SecureZeroMemory(inner, sizeof(inner));
}

unsigned int CSecretKey::signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                   unsigned int* signatureLength, short)
{
    if (signatureLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (stage().macDigest() == nullptr)
        return ERROR_GEN_FAILURE;
    // Asking for the size, or passing too small a buffer, returns before the data is hashed. The
    // digest stays open, and the caller can repeat the call with the same data.
    unsigned int macLength = static_cast<unsigned int>(stage().macDigest()->size());
    if (signature == nullptr)
    {
        *signatureLength = macLength;
        return 0;
    }
    if (*signatureLength < macLength)
    {
        *signatureLength = macLength;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    sslMacFinal(data, length, signature, signatureLength);
    signAbort();
    return 0;
}

unsigned int CSecretKey::signAbort()
{
    delete stage().macDigest();
    stage().macDigest() = nullptr;
    return 0;
}

// The qualified call picks this class's SSL 3.0 setup even if a derived class overrides signInit.
// The other verify methods do the same.
unsigned int CSecretKey::verifyInit(const _MECHANISM_PARAM& mechanism)
{
    return CSecretKey::signInit(mechanism);
}

unsigned int CSecretKey::verifyUpdate(unsigned char* data, unsigned int length)
{
    return CSecretKey::signUpdate(data, length);
}

// Verification recomputes the MAC and compares it. The digest is dropped before the comparison, so
// the operation is over whether or not the signature matches.
unsigned int CSecretKey::verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                     unsigned int signatureLength)
{
    if (stage().macDigest() == nullptr)
        return ERROR_GEN_FAILURE;
    unsigned char mac[64];
    unsigned int macLength = sizeof(mac);
    sslMacFinal(data, length, mac, &macLength);
    CSecretKey::signAbort();
    // The length must match exactly; a shortened signature is refused, and checking it first keeps
    // memcmp within the caller's bytes.
    bool same =
        signature != nullptr && signatureLength == macLength && std::memcmp(mac, signature, macLength) == 0;
    return same ? 0 : kBadSignature;
}

unsigned int CSecretKey::verifyAbort()
{
    return CSecretKey::signAbort();
}

// Staged encryption and decryption frame ----------------------------------

unsigned int CSecretKey::startCrypt(const _MECHANISM_PARAM& mechanism)
{
    // The check works on a copy, so the mechanism later given to the block init is still the
    // caller's. The work buffer is emptied only after the mechanism is accepted.
    _MECHANISM_PARAM copy = mechanism;
    unsigned int status = checkCryptMechanism(copy);
    if (status == 0)
        stage().workBuffer().Empty();
    return status;
}

unsigned int CSecretKey::encryptInit(const _MECHANISM_PARAM& mechanism)
{
    unsigned int status = startCrypt(mechanism);
    return status != 0 ? status : _encryptBlockInit(mechanism);
}

unsigned int CSecretKey::decryptInit(const _MECHANISM_PARAM& mechanism)
{
    unsigned int status = startCrypt(mechanism);
    return status != 0 ? status : _decryptBlockInit(mechanism);
}

// Drops the held input and then lets the final hook release the cipher, so nothing carries over
// into the next operation.
unsigned int CSecretKey::encryptAbort()
{
    stage().workBuffer().Empty();
    _encryptBlockFinal();
    return 0;
}

unsigned int CSecretKey::decryptAbort()
{
    stage().workBuffer().Empty();
    _decryptBlockFinal();
    return 0;
}

// The base hook installs no cipher. Unless an override does so, runCipher answers
// ERROR_GEN_FAILURE.
unsigned int CSecretKey::_encryptBlockInit(const _MECHANISM_PARAM&)
{
    return 0;
}

// Turns any exception from the cipher into a status, so none leaves the staged calls. The length
// should already be whole blocks; this method does not check it.
unsigned int CSecretKey::runCipher(bool encrypt, const unsigned char* input, unsigned int length,
                                   unsigned char* output)
{
    if (stage().cipher() == nullptr)
        return ERROR_GEN_FAILURE;
    try
    {
        if (encrypt)
            stage().cipher()->encrypt(input, static_cast<long>(length), output);
        else
            stage().cipher()->decrypt(input, static_cast<long>(length), output);
    }
    catch (...)
    {
        return ERROR_GEN_FAILURE;
    }
    return 0;
}

unsigned int CSecretKey::_encryptBlock(const unsigned char* input, unsigned char* output, unsigned int length)
{
    return runCipher(true, input, length, output);
}

unsigned int CSecretKey::_encryptBlockFinal()
{
    releaseCipher();
    return 0;
}

unsigned int CSecretKey::_decryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    return _encryptBlockInit(mechanism);
}

// The output argument is really the plain output buffer, despite its double-pointer type: callers
// cast on the way in and this casts back. Passing the address of a pointer would overwrite that
// pointer. The length argument is not written, so callers set the produced size themselves.
unsigned int CSecretKey::_decryptBlock(unsigned char* input, unsigned int inputLength, unsigned char** output,
                                       unsigned int*)
{
    return runCipher(false, input, inputLength, reinterpret_cast<unsigned char*>(output));
}

unsigned int CSecretKey::_decryptBlockFinal()
{
    releaseCipher();
    return 0;
}

unsigned int CSecretKey::_macBlockFinal()
{
    releaseCipher();
    return 0;
}

unsigned int CSecretKey::_signBlockInit(const _MECHANISM_PARAM&)
{
    return 0;
}

unsigned int CSecretKey::_signBlock(unsigned char*, unsigned int, unsigned char**, unsigned int*)
{
    return 0;
}

unsigned int CSecretKey::_signBlockFinal()
{
    return 0;
}

// Generation and derivation ------------------------------------------------

void CSecretKey::TLS_Helper(Algos::CHash* digest, CBuffer* secret, const char* label, CBuffer* seed,
                            CBuffer* output)
{
    // The caller chooses how much is produced by sizing output beforehand; an empty buffer yields
    // nothing.
    const long outputLength = output->GetLength();
    if (outputLength <= 0)
        return;
    Algos::CHMac hmac(*digest);
    const long size = hmac.size();
    const long labelLength = static_cast<long>(std::strlen(label));
    const unsigned char* key = secret->GetLPBYTE();
    const long keyLength = secret->GetLength();

    std::vector<unsigned char> a(static_cast<size_t>(size));
    std::vector<unsigned char> piece(static_cast<size_t>(size));
    // First chaining value: the HMAC of label and seed under the secret.
    hmac.reset(key, keyLength);
    hmac.insert(reinterpret_cast<const unsigned char*>(label), labelLength);
    hmac.insert(seed->GetLPBYTE(), seed->GetLength());
    hmac.compute(reinterpret_cast<char*>(a.data()));

    unsigned char* out = output->GetLPBYTE();
    // Each round outputs the HMAC of the chaining value, label and seed, cutting the last piece to
    // fit. For 48 bytes, MD5 needs three rounds of 16, while SHA-1 gives 20, 20 and 8.
    for (long done = 0; done < outputLength;)
    {
        hmac.reset(key, keyLength);
        hmac.insert(a.data(), size);
        hmac.insert(reinterpret_cast<const unsigned char*>(label), labelLength);
        hmac.insert(seed->GetLPBYTE(), seed->GetLength());
        hmac.compute(reinterpret_cast<char*>(piece.data()));
        long take = outputLength - done < size ? outputLength - done : size;
        std::memcpy(out + done, piece.data(), static_cast<size_t>(take));
        done += take;

        // The next chaining value is the HMAC of the current one alone. It must be computed after
        // the piece above, which still needs the old value.
        hmac.reset(key, keyLength);
        hmac.insert(a.data(), size);
        hmac.compute(reinterpret_cast<char*>(a.data()));
    }
    wipe(a);
    wipe(piece);
}

void CSecretKey::sslMasterSecret(const unsigned char* parameter, CBuffer& out)
{
    // The block is laid out as 32 bytes of client random, 32 of server random and 48 of pre-master
    // secret, so 112 bytes are read. The caller must check the length first.
    const unsigned char* clientRandom = parameter;
    const unsigned char* serverRandom = parameter + 32;
    const unsigned char* preMaster = parameter + 64;
    static const char* const labels[3] = {"A", "BB", "CCC"};

    Algos::CHash* md5 = Algos::CHash::getInstance(Algos::pkiMD5);
    Algos::CHash* sha1 = Algos::CHash::getInstance(Algos::oiwsec_sha1);
    std::vector<unsigned char> master(48);
    unsigned char inner[20];
    // Each round hashes label, pre-master secret and both randoms with SHA-1, then the pre-master
    // secret and that result with MD5. The three 16-byte MD5 results land at offsets 0, 16 and 32
    // and make up the 48-byte master secret.
    for (int i = 0; i < 3; ++i)
    {
        sha1->reset();
        sha1->insert(reinterpret_cast<const unsigned char*>(labels[i]),
                     static_cast<long>(std::strlen(labels[i])));
        sha1->insert(preMaster, 48);
        sha1->insert(clientRandom, 32);
        sha1->insert(serverRandom, 32);
        sha1->compute(reinterpret_cast<char*>(inner));
        md5->reset();
        md5->insert(preMaster, 48);
        md5->insert(inner, sizeof(inner));
        md5->compute(reinterpret_cast<char*>(master.data() + 16 * i));
    }
    out.SetBuffer(master.data(), static_cast<int>(master.size()));
    CUtils::SecureZeroMemory(inner, sizeof(inner));
    wipe(master);
    md5->reset();
    sha1->reset();
    delete md5;
    delete sha1;
}

// Expands the two 24-byte halves of the pre-master secret separately, the first with MD5 and the
// second with SHA-1, and XORs the results. Both randoms together form the seed. The two part
// buffers are created at full length because TLS_Helper takes its output size from them.
void CSecretKey::tlsMasterSecret(const unsigned char* parameter, unsigned int length, CBuffer& out)
{
    CBuffer seed(parameter, 64);
    CBuffer firstHalf(parameter + 64, 24);
    CBuffer secondHalf(parameter + 88, 24);
    CBuffer md5Part(static_cast<int>(length));
    CBuffer sha1Part(static_cast<int>(length));

    Algos::CHash* md5 = Algos::CHash::getInstance(Algos::pkiMD5);
    Algos::CHash* sha1 = Algos::CHash::getInstance(Algos::oiwsec_sha1);
    TLS_Helper(md5, &firstHalf, "master secret", &seed, &md5Part);
    TLS_Helper(sha1, &secondHalf, "master secret", &seed, &sha1Part);
    md5->reset();
    sha1->reset();
    delete md5;
    delete sha1;

    out.SetLength(static_cast<int>(length));
    for (unsigned int i = 0; i < length; ++i)
        out[static_cast<int>(i)] = md5Part[static_cast<int>(i)] ^ sha1Part[static_cast<int>(i)];
}

unsigned int CSecretKey::generateKey(const _MECHANISM_PARAM& mechanism)
{
    const unsigned int type = mechanism.mechanism;
    const bool derivation = type == CKM_SSL3_MASTER_KEY_DERIVE || type == CKM_SSL3_MASTER_KEY_DERIVE_DH ||
                            type == CKM_TLS_MASTER_KEY_DERIVE || type == CKM_TLS_MASTER_KEY_DERIVE_DH;
    // Derivations need their parameter and check it further down; generic secret generation
    // accepts one without using it; every other mechanism must come without.
    if (!derivation && type != CKM_GENERIC_SECRET_KEY_GEN && hasParameter(mechanism))
        return kMechanismParamInvalid;

    // CKA_VALUE_LEN must be set beforehand, since it decides how many bytes are made. A missing or
    // zero length, or one above 128, is refused.
    CAttribute* valueLength = getAttribute(CKA_VALUE_LEN);
    unsigned long n = valueLength != nullptr ? valueLength->asInteger() : 0;
    if (n < 1 || n > 128)
        return kBadArguments;

    CBuffer value;
    if (derivation)
    {
        // The block holds both randoms and the pre-master secret; never read past a short one.
        if (mechanism.pParameter == nullptr || mechanism.ulParameterLen < kDeriveParameterLength)
            return kMechanismParamInvalid;
        if (type == CKM_SSL3_MASTER_KEY_DERIVE || type == CKM_SSL3_MASTER_KEY_DERIVE_DH)
            sslMasterSecret(mechanism.pParameter, value);
        else
            tlsMasterSecret(mechanism.pParameter, static_cast<unsigned int>(n), value);
    }
    else
    {
        std::vector<unsigned char> bytes(n);
        unsigned int status = drawRandom(bytes.data(), static_cast<unsigned int>(n));
        if (status != 0)
            return status;
        value.SetBuffer(bytes.data(), static_cast<int>(n));
        wipe(bytes);
    }
    setValue(value);
    return 0;
}

// One-call operations ------------------------------------------------------

unsigned int CSecretKey::startOneCall(bool encrypt)
{
    // The started flag lets a run of non-final calls share one init, so the later pieces continue
    // the same operation instead of restarting it.
    if (stage().started())
        return 0;
    unsigned int status = encrypt ? encryptInit(getMechanism()) : decryptInit(getMechanism());
    if (status == 0)
        stage().started() = 1;
    return status;
}

// Copies the result over the caller's data only on success. A failure clears the started flag, so
// the next call begins with a fresh init. The scratch output is wiped either way.
unsigned int CSecretKey::endOneCall(unsigned int status, std::vector<unsigned char>& out,
                                    unsigned int produced, unsigned char* data, unsigned int* length)
{
    if (status == 0)
    {
        *length = produced;
        std::memcpy(data, out.data(), produced);
    }
    else
    {
        stage().started() = 0;
    }
    wipe(out);
    return status;
}

// Encrypts in place: length is the input size on entry and the output size on return, while
// capacity is the real size of data. Pieces before the final one must be whole blocks.
unsigned int CSecretKey::encryptData(CHash* hash, unsigned char* data, unsigned int* length,
                                     unsigned int capacity, short final)
{
    if (length == nullptr)
        return ERROR_INVALID_PARAMETER;
    const unsigned int b = getBlockLength();
    const unsigned int l = *length;
    if (!final && b != 0 && l % b != 0)
        return kBadLength;
    unsigned int outSize = l;
    // PKCS#5 always adds between 1 and b bytes. With b at 16, 20 bytes become 32, and 32 become 48
    // because a full block of padding is added.
    if (final && m_padding == 1 && b != 0)
        outSize = l + b - l % b;
    if (data == nullptr)
    {
        *length = outSize;
        return 0;
    }
    if (outSize > capacity)
    {
        *length = outSize;
        return kBadLength;
    }
    unsigned int status = startOneCall(true);
    if (status != 0)
        return status;

    // The cipher writes to a separate buffer, so data still holds the plaintext for the hash
    // below. The extra bytes also keep the buffer from being empty.
    std::vector<unsigned char> out(outSize + b + 1);
    unsigned int produced = static_cast<unsigned int>(out.size());
    if (!final)
    {
        status = encryptUpdate(data, l, out.data(), &produced);
    }
    else
    {
        // The padding goes into the caller's buffer right behind the input; the capacity check
        // above guarantees the room. For 20 bytes at b 16 this writes twelve bytes of value 12.
        if (outSize > l)
            std::memset(data + l, static_cast<int>(outSize - l), outSize - l);
        status = encryptFinal(data, outSize, out.data(), &produced);
        stage().started() = 0;
    }
    // The hash covers the l plaintext bytes without padding, and must run before endOneCall
    // replaces them with ciphertext.
    if (status == 0 && hash != nullptr)
        hash->hashData(data, l, 0u);
    return endOneCall(status, out, produced, data, length);
}

// Decrypts in place, like encryptData in reverse, but every piece must be a nonempty run of whole
// blocks. If decryption or the padding check fails, data keeps its ciphertext and the scratch
// plaintext is wiped.
unsigned int CSecretKey::decryptData(CHash* hash, unsigned char* data, unsigned int* length, short final)
{
    if (length == nullptr || data == nullptr)
        return ERROR_INVALID_PARAMETER;
    const unsigned int b = getBlockLength();
    const unsigned int l = *length;
    if (l == 0 || (b != 0 && l % b != 0))
        return kBadLength;
    unsigned int status = startOneCall(false);
    if (status != 0)
        return status;

    std::vector<unsigned char> out(l + b + 1);
    unsigned int produced = static_cast<unsigned int>(out.size());
    if (final)
    {
        status = decryptFinal(data, l, out.data(), &produced);
        if (status == 0 && m_padding == 1 && b != 0)
        {
            // The last byte gives the padding length, and that many trailing bytes must all repeat
            // it. With 32 bytes ending in four bytes of value 4, 28 remain.
            unsigned int p = produced != 0 ? out[produced - 1] : 0;
            bool good = p >= 1 && p <= b && p <= produced;
            for (unsigned int i = 0; good && i < p; ++i)
                good = out[produced - 1 - i] == p;
            if (good)
                produced -= p;
            else
                status = kBadData;
        }
        stage().started() = 0;
    }
    else
    {
        status = decryptUpdate(data, l, out.data(), &produced);
    }
    if (status == 0 && hash != nullptr)
        hash->hashData(out.data(), produced, 0u);
    return endOneCall(status, out, produced, data, length);
}

// A null iv asks for the size. When the buffer is too small, length still receives the size needed
// and nothing is copied.
unsigned int CSecretKey::getIV(unsigned char* iv, unsigned int* length)
{
    if (length == nullptr)
        return ERROR_INVALID_PARAMETER;
    const unsigned int b = getBlockLength();
    if (iv == nullptr)
    {
        *length = b;
        return 0;
    }
    unsigned int capacity = *length;
    *length = b;
    if (capacity < b)
        return ERROR_MORE_DATA;
    if (b != 0)
        std::memcpy(iv, ivArea(), b);
    return 0;
}

// The caller must supply a full block. A null iv, or a key without a block length, changes nothing
// and still answers 0.
unsigned int CSecretKey::setIV(const unsigned char* iv)
{
    const unsigned int b = getBlockLength();
    if (iv != nullptr && b != 0)
        std::memcpy(ivArea(), iv, b);
    return 0;
}

// Staged block-cipher stages ----------------------------------------------

void CSecretKey::hold(const unsigned char* data, unsigned int length)
{
    if (data != nullptr && length != 0)
        stage().workBuffer() += CBuffer(data, static_cast<int>(length));
}

// Removes the first n held bytes, after they have been processed. The remainder is copied to its
// own buffer first, because its source lies inside the buffer being replaced.
void CSecretKey::consume(unsigned int n)
{
    const unsigned int held = static_cast<unsigned int>(stage().workBuffer().GetLength());
    if (n >= held)
    {
        stage().workBuffer().Empty();
        return;
    }
    CBuffer rest(stage().workBuffer().GetLPBYTE() + n, static_cast<int>(held - n));
    stage().workBuffer() = rest;
}

void CSecretKey::padHeld(unsigned int b)
{
    // The count is fixed before the loop because each append changes the held length. Holding 20
    // bytes at b 16 adds twelve bytes of 12, and holding whole blocks adds another full block.
    const unsigned char n =
        static_cast<unsigned char>(b - static_cast<unsigned int>(stage().workBuffer().GetLength()) % b);
    for (unsigned char i = 0; i < n; ++i)
        stage().workBuffer() += n;
}

// Encrypts as many whole blocks as held and new input make up, and keeps the rest. With 5 held, 30
// new and b 16, 32 bytes go out and 3 stay. b must not be 0.
unsigned int CSecretKey::blockEncryptUpdate(unsigned int b, bool shortAnswersBlock, unsigned char* data,
                                            unsigned int length, unsigned char* out, unsigned int* outLength)
{
    if (outLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (data == nullptr)
        length = 0;
    const unsigned int total = static_cast<unsigned int>(stage().workBuffer().GetLength()) + length;
    const unsigned int whole = total - total % b;
    // A size query changes no state. When shortAnswersBlock is set, input too short for one block
    // is answered with b instead of 0.
    if (out == nullptr)
    {
        *outLength = shortAnswersBlock && total < b ? b : whole;
        return 0;
    }
    // Room is checked before the input is held, so a caller who comes back with a larger buffer
    // does not add the same data twice.
    const unsigned int capacity = *outLength;
    *outLength = whole;
    if (capacity < whole)
        return ERROR_NOT_ENOUGH_MEMORY;
    hold(data, length);
    if (total < b)
        return 0;
    unsigned int status = _encryptBlock(stage().workBuffer().GetLPBYTE(), out, whole);
    consume(whole);
    return status;
}

// Encrypts what is left, padded if the stage asks for it, and ends the operation. The check
// argument decides when an uneven length is reported: before a size query is answered, or only
// after the capacity test. Padding always makes the total even, so this matters only without it.
unsigned int CSecretKey::blockEncryptFinal(unsigned int b, FinalLengthCheck check, unsigned char* data,
                                           unsigned int length, unsigned char* out, unsigned int* outLength)
{
    if (outLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (data == nullptr)
        length = 0;
    unsigned int total = static_cast<unsigned int>(stage().workBuffer().GetLength()) + length;
    if (stage().paddingFlag())
        total += b - total % b;
    if (check == LENGTH_CHECK_FIRST && total % b != 0)
        return ERROR_BAD_LENGTH;
    if (out == nullptr)
    {
        *outLength = total;
        return 0;
    }
    if (*outLength < total)
    {
        *outLength = total;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    hold(data, length);
    if (stage().paddingFlag())
        padHeld(b);
    if (check == LENGTH_CHECK_AFTER_CAPACITY && total % b != 0)
        return ERROR_BAD_LENGTH;
    unsigned int status = 0;
    // Without input or padding there is nothing to encrypt, and the hook is not called.
    if (total != 0)
        status = _encryptBlock(stage().workBuffer().GetLPBYTE(), out, total);
    *outLength = total;
    // The held input and the cipher are dropped even when the encryption failed, so a new init is
    // needed either way.
    stage().workBuffer().Empty();
    _encryptBlockFinal();
    return status;
}

unsigned int CSecretKey::blockDecryptUpdate(unsigned int b, unsigned char* data, unsigned int length,
                                            unsigned char* out, unsigned int* outLength)
{
    if (outLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (data == nullptr)
        length = 0;
    const unsigned int total = static_cast<unsigned int>(stage().workBuffer().GetLength()) + length;
    // With padding at b 16, 32 available bytes release only 16, while 35 release 32, since the 3
    // left over show that more input is to come.
    unsigned int whole = total - total % b;
    // The last block waits for the final stage, which checks the padding.
    if (stage().paddingFlag() && total != 0 && total % b == 0)
        whole = total - b;
    if (out == nullptr)
    {
        *outLength = whole;
        return 0;
    }
    const unsigned int capacity = *outLength;
    *outLength = whole;
    if (capacity < whole)
        return ERROR_NOT_ENOUGH_MEMORY;
    hold(data, length);
    if (whole == 0)
        return 0;
    unsigned int status = _decryptBlock(stage().workBuffer().GetLPBYTE(), whole,
                                        reinterpret_cast<unsigned char**>(out), outLength);
    consume(whole);
    return status;
}

// Decrypts the remaining whole blocks and strips the padding. refuseEmptyPadded decides whether a
// padded operation that has nothing left to decrypt is an error or simply gives no output.
unsigned int CSecretKey::blockDecryptFinal(unsigned int b, bool refuseEmptyPadded, unsigned char* data,
                                           unsigned int length, unsigned char* out, unsigned int* outLength)
{
    if (outLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (data == nullptr)
        length = 0;
    const unsigned int total = static_cast<unsigned int>(stage().workBuffer().GetLength()) + length;
    if (total % b != 0 || (refuseEmptyPadded && stage().paddingFlag() && total == 0))
        return ERROR_BAD_LENGTH;
    // The answer is an upper bound, because the padding length is unknown until the last block is
    // decrypted. The same full size is demanded from the real output buffer.
    if (out == nullptr)
    {
        *outLength = total;
        return 0;
    }
    if (*outLength < total)
    {
        *outLength = total;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    hold(data, length);
    if (total != 0)
    {
        unsigned int status = _decryptBlock(stage().workBuffer().GetLPBYTE(), total,
                                            reinterpret_cast<unsigned char**>(out), outLength);
        if (status != 0)
            return status;
    }
    stage().workBuffer().Empty();
    unsigned int produced = total;
    if (stage().paddingFlag() && total != 0)
    {
        // Accepts a count from 1 to b whose bytes all repeat it. The total is at least one block
        // here, so looking back n bytes stays inside out.
        const unsigned int n = out[total - 1];
        bool good = n >= 1 && n <= b;
        for (unsigned int i = 0; good && i < n; ++i)
            good = out[total - 1 - i] == n;
        if (!good)
        {
            // The plaintext is already in the caller's buffer, so it is wiped before the error is
            // returned.
            CUtils::SecureZeroMemory(out, total);
            return kDataInvalid;
        }
        produced = total - n;
    }
    *outLength = produced;
    _decryptBlockFinal();
    return 0;
}

// CBC-MAC stages ---------------------------------------------------------

unsigned int CSecretKey::macInit(const _MECHANISM_PARAM& mechanism,
                                 const std::function<unsigned int(const _MECHANISM_PARAM&)>& prepare)
{
    // checkAuthMechanism is given a copy, and prepare receives that copy as the check left it.
    // Held input from an earlier MAC is cleared before prepare runs.
    _MECHANISM_PARAM copy = mechanism;
    unsigned int status = checkAuthMechanism(copy);
    if (status != 0)
        return status;
    stage().workBuffer().Empty();
    prepare(copy);
    return 0;
}

// Passes whole blocks to the callback and keeps the remainder for the last step. At b 8, 3 held
// bytes and 10 new ones send 8 and keep 5.
unsigned int CSecretKey::macUpdate(unsigned int b, unsigned char* data, unsigned int length,
                                   const MacBlocks& blocks)
{
    hold(data, length);
    const unsigned int whole = static_cast<unsigned int>(stage().workBuffer().GetLength()) / b * b;
    if (whole == 0)
        return 0;
    unsigned int status = blocks(stage().workBuffer().GetLPBYTE(), whole);
    consume(whole);
    return status;
}

// Signs with the leading macLength bytes of the last MAC block. A size query or a short buffer
// returns before lastBlock runs, so the call can be repeated.
unsigned int CSecretKey::macSignFinal(const MacLastBlock& lastBlock, unsigned char* signature,
                                      unsigned int* signatureLength)
{
    if (signatureLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (signature == nullptr)
    {
        *signatureLength = stage().macLength();
        return 0;
    }
    if (*signatureLength < stage().macLength())
    {
        *signatureLength = stage().macLength();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    unsigned char mac[kMaxBlock];
    unsigned int status = lastBlock(mac);
    if (status != 0)
        return status;
    std::memcpy(signature, mac, stage().macLength());
    *signatureLength = stage().macLength();
    macAbort();
    return 0;
}

unsigned int CSecretKey::macVerifyFinal(const MacLastBlock& lastBlock, const unsigned char* signature,
                                        unsigned int signatureLength)
{
    // The signature must have exactly the MAC length set for this operation, which also bounds the
    // comparison below.
    if (signatureLength != stage().macLength() || signature == nullptr)
        return kBadSignature;
    unsigned char mac[kMaxBlock];
    unsigned int status = lastBlock(mac);
    if (status != 0)
        return status;
    // The MAC length is read again after this call, so the abort step must leave it intact.
    macAbort();
    return std::memcmp(mac, signature, stage().macLength()) == 0 ? 0 : kBadSignature;
}

unsigned int CSecretKey::macAbort()
{
    stage().workBuffer().Empty();
    _macBlockFinal();
    return 0;
}

// Replaces the stage's cipher with the one make returns, which the stage then owns, and sets it to
// CBC with a zero ICV. If make or the setup throws, the cipher is released and a status is
// returned.
unsigned int CSecretKey::macCipherInit(const std::function<Algos::SecretKey*()>& make)
{
    releaseCipher();
    try
    {
        stage().cipher() = make();
        if (stage().cipher() == nullptr)
            return ERROR_GEN_FAILURE;
        stage().cipher()->setMode(Algos::SecretKey::CBC);
        stage().cipher()->setICV(kZeroBlock);
    }
    catch (...)
    {
        releaseCipher();
        return ERROR_GEN_FAILURE;
    }
    return 0;
}

// Runs whole blocks through the CBC cipher and gives back the last ciphertext block, which is the
// MAC so far. freshChain restarts from a zero ICV; otherwise the cipher's ICV is left alone. A
// null out only runs the blocks.
unsigned int CSecretKey::macChain(unsigned int b, bool freshChain, const unsigned char* input,
                                  unsigned int length, unsigned char* out)
{
    if (stage().cipher() == nullptr)
        return ERROR_GEN_FAILURE;
    // Bytes beyond the last whole block are ignored, so the caller must pad or hold them.
    length -= length % b;
    if (length == 0)
    {
        // With no blocks, a fresh chain still answers with its zero starting block, while a
        // continued one leaves out untouched.
        if (freshChain && out != nullptr)
            std::memset(out, 0, b);
        return 0;
    }
    std::vector<unsigned char> chain(length);
    try
    {
        if (freshChain)
            stage().cipher()->setICV(kZeroBlock);
        stage().cipher()->encrypt(input, static_cast<long>(length), chain.data());
    }
    catch (...)
    {
        return ERROR_GEN_FAILURE;
    }
    // For 48 bytes at b 16 this copies bytes 32 to 47.
    if (out != nullptr)
        std::memcpy(out, chain.data() + length - b, b);
    return 0;
}
