/*
 * Implements an RC2 key: generation, ECB and CBC encryption and decryption, and a CBC-MAC, all on
 * 8-byte blocks. A mechanism is first checked and normalised, then a block init builds the cipher
 * into the stage, and the inherited block and MAC helpers do the buffering. The effective key
 * length in bits is separate from the stored key size and travels at the front of the mechanism
 * parameter. For a MAC it is kept in m_macParameter between the check and the cipher setup.
 */
#include "Objects/CRC2Key.h"

#include <cstring>
#include <vector>

#include "Toolbox/CUtils.h"
#include "Toolbox/WinTypes.h"
#include "Toolbox/crypto/cipher/SecretKey.h"

namespace
{

const unsigned int kBlock = 8;
const unsigned int kSaltLength = 11;

// Copies in the host's byte order; memcpy also avoids needing an aligned destination.
void writeUint32(unsigned char* p, unsigned int v)
{
    std::memcpy(p, &v, sizeof(v));
}

} // namespace

CRC2Key::CRC2Key(ICardModuleBase* module) : CBlockMacKey(module)
{
    setAttribute(CAttribute(CKA_KEY_TYPE, CKK_RC2, false));
    // The stored key is 64 bits long, while default mechanisms limit its effective strength to the
    // 40 bits set below.
    setSize(64);
    m_mechanism.mechanism = CKM_RC2_CBC;
    m_effectiveKeyLength = 40;
    m_macParameter[0] = 0;
    m_macParameter[1] = 8;
    ivArea();
}

CRC2Key::~CRC2Key()
{
    releaseCipher();
}

CCardObject* CRC2Key::clone()
{
    // The copy shares the card module and belongs to the caller.
    CRC2Key* copy = new CRC2Key(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CRC2Key::getBlockLength()
{
    return kBlock;
}

unsigned int CRC2Key::getEffectiveKeyLength()
{
    return m_effectiveKeyLength;
}

void CRC2Key::setDefaultSalt(short salt)
{
    // The length is set to 11 even for a zero flag; generateKey asks isSalt() whether the extra
    // bytes are added.
    m_saltFlag = salt;
    m_saltLength = kSaltLength;
}

unsigned int CRC2Key::generateKey()
{
    if (getKeyGenMechanism() != CKM_RC2_KEY_GEN)
        return kMechanismInvalid;
    if (getICardModule() == nullptr)
        return ERROR_GEN_FAILURE;
    // A size below 8 bits rounds down to 0 and falls back to 5 bytes, which is 40 bits.
    unsigned int length = getSize() / 8;
    if (length == 0)
        length = 5;
    // Random data fills just the key part; salt bytes stay zero at the end. A 64-bit key with salt
    // takes 8 + 11 = 19 bytes, with bytes 8 to 18 zero, and CKA_VALUE_LEN then says 19.
    const unsigned int total = length + (isSalt() ? kSaltLength : 0);
    std::vector<unsigned char> bytes(total, 0);
    unsigned int status = drawRandom(bytes.data(), length);
    if (status != 0)
        return status;
    CBuffer value(bytes.data(), static_cast<int>(total));
    // The CBuffer already holds the value, so the plain working copy is wiped before the vector
    // releases it.
    CUtils::SecureZeroMemory(bytes.data(), total);
    setValue(value);
    m_attributes.setInteger(CKA_VALUE_LEN, total);
    m_algId = computeAlgId(getKeyType());
    return 0;
}

unsigned int CRC2Key::checkCryptMechanism(_MECHANISM_PARAM& mechanism)
{
    switch (mechanism.mechanism)
    {
    case CKM_RC2_ECB:
    case CKM_RC2_CBC:
    case CKM_RC2_CBC_PAD:
        // This is just a first length check. A CBC parameter of 12 bytes passes here but is
        // refused in _encryptBlockInit, which needs 16 to cover the IV.
        if (mechanism.ulParameterLen < 8)
            return kMechanismParamInvalid;
        // Padding is remembered in the stage and the mechanism itself becomes plain CBC, visible
        // to the caller through the reference. Writing 0 in the other cases clears a flag left by
        // an earlier operation.
        stage().paddingFlag() = mechanism.mechanism == CKM_RC2_CBC_PAD ? 1 : 0;
        if (mechanism.mechanism == CKM_RC2_CBC_PAD)
            mechanism.mechanism = CKM_RC2_CBC;
        break;
    case CKM_RC4:
    case CKM_RC5_ECB:
    case CKM_RC5_CBC:
    case CKM_RC5_CBC_PAD:
        return kKeyTypeInconsistent;
    default:
        return kMechanismInvalid;
    }
    // Without a parameter the key builds a default one from its own crypt mode; _encryptBlockInit
    // falls back to m_mechanism in the same case.
    if (mechanism.pParameter != nullptr)
    {
        unsigned int effective = readUint32(mechanism.pParameter);
        if (effective < kMinEffectiveBits || effective > kMaxEffectiveBits)
            return kMechanismParamInvalid;
        return 0;
    }
    return initializeMechanism();
}

Algos::SecretKey* CRC2Key::makeCipher(unsigned int effectiveBits)
{
    // Callers must handle null: _encryptBlockInit reports it as ERROR_GEN_FAILURE.
    if (effectiveBits < kMinEffectiveBits || effectiveBits > kMaxEffectiveBits)
        return nullptr;
    return keyedCipher("RC2", static_cast<long>(effectiveBits));
}

unsigned int CRC2Key::_encryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    // Dropping the previous cipher first means that a refused parameter below cannot leave an old
    // one in use.
    releaseCipher();
    const unsigned char* parameter = mechanism.pParameter;
    unsigned int parameterLength = mechanism.ulParameterLen;
    if (parameter == nullptr)
    {
        parameter = m_mechanism.pParameter;
        parameterLength = m_mechanism.ulParameterLen;
    }
    const bool cbc = mechanism.mechanism == CKM_RC2_CBC || mechanism.mechanism == CKM_RC2_CBC_PAD;
    if (mechanism.mechanism != CKM_RC2_ECB && !cbc)
        return 0;
    // The effective length comes first, the CBC IV after the first 8 bytes;
    // a shorter parameter is never read past.
    if (parameter == nullptr || parameterLength < (cbc ? 2 * kBlock : 4))
        return kMechanismParamInvalid;
    // Creating or configuring the cipher may throw; the handler releases a half-prepared cipher
    // and turns the exception into a status code.
    try
    {
        stage().cipher() = makeCipher(readUint32(parameter));
        if (stage().cipher() == nullptr)
            return ERROR_GEN_FAILURE;
        if (cbc)
        {
            stage().cipher()->setMode(Algos::SecretKey::CBC);
            stage().cipher()->setICV(parameter + kBlock);
        }
        else
        {
            stage().cipher()->setMode(Algos::SecretKey::ECB);
        }
    }
    catch (...)
    {
        releaseCipher();
        return ERROR_GEN_FAILURE;
    }
    return 0;
}

unsigned int CRC2Key::initializeMechanism()
{
    _MECHANISM_PARAM mechanism = {0, 0, nullptr};
    switch (getCryptMode())
    {
    // The 16 bytes are the effective length in bytes 0 to 3, zeros in 4 to 7 and the IV in 8 to
    // 15, the layout _encryptBlockInit reads. ECB needs no IV, so mode 2 stops after the first 8.
    case 1:
        mechanism.mechanism = CKM_RC2_CBC;
        mechanism.ulParameterLen = 16;
        mechanism.pParameter = new unsigned char[16];
        std::memset(mechanism.pParameter, 0, 16);
        writeUint32(mechanism.pParameter, m_effectiveKeyLength);
        std::memcpy(mechanism.pParameter + 8, ivArea(), kBlock);
        break;
    case 2:
        mechanism.mechanism = CKM_RC2_ECB;
        mechanism.ulParameterLen = 8;
        mechanism.pParameter = new unsigned char[8];
        std::memset(mechanism.pParameter, 0, 8);
        writeUint32(mechanism.pParameter, m_effectiveKeyLength);
        break;
    default:
        // An unknown mode leaves before setMechanism, so the mechanism already stored stays as it
        // was.
        return kBadAlgId;
    }
    setMechanism(mechanism);
    return 0;
}

unsigned int CRC2Key::encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                    unsigned int* outLength)
{
    return blockEncryptUpdate(kBlock, false, data, length, out, outLength);
}

unsigned int CRC2Key::encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int* outLength)
{
    return blockEncryptFinal(kBlock, LENGTH_CHECK_AFTER_CAPACITY, data, length, out, outLength);
}

unsigned int CRC2Key::decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                    unsigned int* outLength)
{
    return blockDecryptUpdate(kBlock, data, length, out, outLength);
}

unsigned int CRC2Key::decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int* outLength)
{
    return blockDecryptFinal(kBlock, true, data, length, out, outLength);
}

// CBC-MAC ------------------------------------------------------------------

unsigned int CRC2Key::checkAuthMechanism(_MECHANISM_PARAM& mechanism)
{
    // CKM_RC2_MAC carries just the effective length and yields half a block, 4 bytes. The general
    // form adds the MAC length as a second integer: a parameter holding 64 and 6 asks for 64
    // effective bits and a 6-byte MAC, while 0 or 9 as the second value is refused.
    unsigned int effective = 0;
    unsigned int macLength = 0;
    switch (mechanism.mechanism)
    {
    case CKM_RC2_MAC:
        if (mechanism.ulParameterLen != 4 || mechanism.pParameter == nullptr)
            return kMechanismParamInvalid;
        effective = readUint32(mechanism.pParameter);
        macLength = kBlock / 2;
        break;
    case CKM_RC2_MAC_GENERAL:
        if (mechanism.ulParameterLen != 8 || mechanism.pParameter == nullptr)
            return kMechanismParamInvalid;
        effective = readUint32(mechanism.pParameter);
        macLength = readUint32(mechanism.pParameter + 4);
        if (macLength < 1 || macLength > kBlock)
            return kMechanismParamInvalid;
        break;
    case CKM_RC5_MAC:
    case CKM_RC5_MAC_GENERAL:
        return kKeyTypeInconsistent;
    default:
        return kMechanismInvalid;
    }
    // The cipher is not defined for effective lengths outside this range.
    if (effective < kMinEffectiveBits || effective > kMaxEffectiveBits)
        return kMechanismParamInvalid;
    // Stored after all checks have passed, so a refused mechanism leaves the earlier MAC length
    // and effective length untouched.
    stage().macLength() = macLength;
    m_macParameter[0] = effective;
    m_macParameter[1] = 8;
    return 0;
}

unsigned int CRC2Key::_macBlockInit(const _MECHANISM_PARAM&)
{
    // Ignores its argument and reads the effective length from m_macParameter, so
    // checkAuthMechanism has to have stored it beforehand.
    return macCipherInit([this] { return makeCipher(m_macParameter[0]); });
}

unsigned int CRC2Key::_macBlock(const unsigned char* input, unsigned int length, unsigned char* out)
{
    return macChain(kBlock, false, input, length, out);
}

unsigned int CRC2Key::signInit(const _MECHANISM_PARAM& mechanism)
{
    return macInit(mechanism, [this](const _MECHANISM_PARAM& checked) { return _macBlockInit(checked); });
}

unsigned int CRC2Key::signUpdate(unsigned char* data, unsigned int length)
{
    // Updates pass no output address, since they just advance the chain; macFinal asks for the
    // result.
    return macUpdate(kBlock, data, length,
                     [this](const unsigned char* input, unsigned int whole)
                     { return _macBlock(input, whole, nullptr); });
}

unsigned int CRC2Key::macFinal(unsigned char* data, unsigned int length, unsigned char* mac)
{
    // The last bytes must join those held from earlier updates before padding, because padding
    // completes the final 8-byte block. The chain then runs over the whole held buffer and writes
    // to mac.
    hold(data, length);
    padHeld(kBlock);
    return _macBlock(stage().workBuffer().GetLPBYTE(),
                     static_cast<unsigned int>(stage().workBuffer().GetLength()), mac);
}
