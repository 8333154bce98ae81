/*
 * Implements an RC4 key object: it generates key values, vets mechanisms and runs data through a
 * keyed stream cipher. The block init hook puts a fresh cipher into the shared stage, and the four
 * encrypt and decrypt calls funnel into streamUpdate and streamFinal, which differ by a direction
 * flag. An update advances the cipher's state, so chunks have to arrive in order and init has to
 * come before them. The final call also runs the base's closing hook for its direction.
 */
#include "Objects/CRC4Key.h"

#include <cstring>
#include <vector>

#include "Toolbox/CUtils.h"
#include "Toolbox/WinTypes.h"
#include "Toolbox/crypto/cipher/SecretKey.h"

namespace
{

const unsigned int kBlock = 8;
// 5 bytes are the 40 bits set in the constructor; adding the 11 salt bytes gives a 16-byte value,
// 128 bits.
const unsigned int kKeyLength = 5;
const unsigned int kSaltLength = 11;

} // namespace

CRC4Key::CRC4Key(ICardModuleBase* module) : CSecretKey(module)
{
    setAttribute(CAttribute(CKA_KEY_TYPE, CKK_RC4, false));
    setSize(40);
    m_padding = 0;
}

CRC4Key::~CRC4Key()
{
    releaseCipher();
}

CCardObject* CRC4Key::clone()
{
    CRC4Key* copy = new CRC4Key(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CRC4Key::getBlockLength()
{
    // RC4 itself has no block; the stream methods below do not use this number, and
    // getKPBlockLength answers 0 instead.
    return kBlock;
}

unsigned int CRC4Key::getKPBlockLength()
{
    return 0;
}

unsigned int CRC4Key::getEffectiveKeyLength()
{
    return m_effectiveKeyLength;
}

void CRC4Key::setDefaultSalt(short salt)
{
    // The flag and length are stored for either choice, but the zeroed buffer is allocated just
    // when a salt is wanted and none exists, so a salt already present keeps its bytes.
    m_saltFlag = salt;
    m_saltLength = kSaltLength;
    if (salt && m_salt == nullptr)
    {
        m_salt = new unsigned char[kSaltLength];
        std::memset(m_salt, 0, kSaltLength);
    }
}

unsigned int CRC4Key::generateKey()
{
    // The mechanism is not looked at.
    if (getICardModule() == nullptr)
        return ERROR_GEN_FAILURE;
    const unsigned int total = kKeyLength + (isSalt() ? kSaltLength : 0);
    std::vector<unsigned char> bytes(total, 0);
    // Random bytes fill the first 5 positions; with a salt the other 11 of the 16 remain zero. A
    // failed draw returns before the key's value or attributes change.
    unsigned int status = drawRandom(bytes.data(), kKeyLength);
    if (status != 0)
        return status;
    CBuffer value(bytes.data(), static_cast<int>(total));
    // Wiped once the value is built from it, so the vector does not hand key bytes back to the
    // heap.
    CUtils::SecureZeroMemory(bytes.data(), total);
    setValue(value);
    m_attributes.setInteger(CKA_VALUE_LEN, total);
    m_algId = computeAlgId(getKeyType());
    return 0;
}

unsigned int CRC4Key::checkCryptMechanism(_MECHANISM_PARAM& mechanism)
{
    // Known mechanisms of other ciphers get a key type error, while values outside this list count
    // as an invalid mechanism.
    switch (mechanism.mechanism)
    {
    case CKM_RC4:
        break;
    case CKM_RC2_KEY_GEN:
    case CKM_RC2_ECB:
    case CKM_RC2_MAC:
    case CKM_RC2_MAC_GENERAL:
    case CKM_RC2_CBC_PAD:
    case CKM_DES_CBC:
    case CKM_RC5_ECB:
    case CKM_RC5_CBC:
    case CKM_RC5_CBC_PAD:
        return kKeyTypeInconsistent;
    default:
        return kMechanismInvalid;
    }
    if (mechanism.pParameter != nullptr)
    {
        // The effective key length; a parameter too short to hold it is refused.
        if (mechanism.ulParameterLen < 4)
            return kMechanismParamInvalid;
        unsigned int effective = readUint32(mechanism.pParameter);
        if (effective < 1 || effective > 1024)
            return kMechanismParamInvalid;
        return 0;
    }
    // Without a parameter the key installs its own default mechanism, built from its size.
    return initializeMechanism();
}

unsigned int CRC4Key::checkAuthMechanism(_MECHANISM_PARAM& mechanism)
{
    return mechanism.mechanism == CKM_RC4 ? 0 : kMechanismInvalid;
}

unsigned int CRC4Key::_encryptBlockInit(const _MECHANISM_PARAM&)
{
    // Dropping the earlier cipher first makes a repeated init start a new key stream instead of
    // continuing the old one.
    releaseCipher();
    try
    {
        stage().cipher() = keyedCipher("RC4", 0);
        if (stage().cipher() == nullptr)
            return ERROR_GEN_FAILURE;
    }
    catch (...)
    {
        releaseCipher();
        return ERROR_GEN_FAILURE;
    }
    return 0;
}

unsigned int CRC4Key::initializeMechanism()
{
    _MECHANISM_PARAM mechanism = {CKM_RC4, 8, new unsigned char[8]};
    std::memset(mechanism.pParameter, 0, 8);
    // The key size fills the first four of the eight parameter bytes and the rest stay zero: on a
    // little-endian machine 40 bits give 28 00 00 00 00 00 00 00.
    unsigned int bits = getSize();
    std::memcpy(mechanism.pParameter, &bits, sizeof(bits));
    setMechanism(mechanism);
    return 0;
}

unsigned int CRC4Key::streamUpdate(bool encrypt, unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int* outLength)
{
    if (outLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (data == nullptr)
        length = 0;
    // Counted before hold takes the input in. A size query or a short buffer therefore returns
    // with nothing held and the cipher not advanced, and the caller can repeat the call with the
    // same data.
    const unsigned int total = static_cast<unsigned int>(stage().workBuffer().GetLength()) + length;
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
    *outLength = total;
    hold(data, length);
    // Nothing to run: the stream refuses empty input.
    if (total == 0)
        return 0;
    unsigned int status = encrypt ? _encryptBlock(stage().workBuffer().GetLPBYTE(), out, total)
                                  : _decryptBlock(stage().workBuffer().GetLPBYTE(), total,
                                                  reinterpret_cast<unsigned char**>(out), outLength);
    // Emptied even after a failure, so processed bytes do not go through the stream a second time.
    stage().workBuffer().Empty();
    return status;
}

unsigned int CRC4Key::streamFinal(bool encrypt, unsigned char* data, unsigned int length, unsigned char* out,
                                  unsigned int* outLength)
{
    if (outLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (data == nullptr)
        length = 0;
    if (out == nullptr)
    {
        *outLength = length;
        return 0;
    }
    if (*outLength < length)
    {
        *outLength = length;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *outLength = length;
    unsigned int status = 0;
    if (length != 0)
    {
        status = encrypt ? _encryptBlock(data, out, length)
                         : _decryptBlock(data, length, reinterpret_cast<unsigned char**>(out), outLength);
    }
    stage().workBuffer().Empty();
    // The closing hook runs even when the last block failed, and the caller gets the block's
    // status. A size query or a short buffer has returned earlier, which leaves the operation open
    // for the real call.
    if (encrypt)
        _encryptBlockFinal();
    else
        _decryptBlockFinal();
    return status;
}

unsigned int CRC4Key::encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                    unsigned int* outLength)
{
    return streamUpdate(true, data, length, out, outLength);
}

unsigned int CRC4Key::encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int* outLength)
{
    return streamFinal(true, data, length, out, outLength);
}

unsigned int CRC4Key::decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                    unsigned int* outLength)
{
    return streamUpdate(false, data, length, out, outLength);
}

unsigned int CRC4Key::decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int* outLength)
{
    return streamFinal(false, data, length, out, outLength);
}
