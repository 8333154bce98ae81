/*
 * Holds an AES key as card-object attributes and prepares its ciphers and MACs. An operation first
 * has its mechanism checked, which stores the padding flag or MAC length in the shared stage; then
 * a cipher sized from getSize() is made and placed there, and the update and final calls run on
 * it. The staging of blocks is left to inherited helpers, which are given the 16-byte block size.
 * CKA_VALUE_LEN in bytes and the object size in bits describe the same key, so code that changes
 * one must change the other.
 */
#include "Objects/CAESKey.h"

#include <cstring>
#include <vector>

#include "Toolbox/CUtils.h"
#include "Toolbox/WinTypes.h"
#include "Toolbox/crypto/cipher/SecretKey.h"

namespace
{

const unsigned int kBlock = 16;

bool validLength(unsigned long length)
{
    return length == 16 || length == 24 || length == 32;
}

} // namespace

CAESKey::CAESKey(ICardModuleBase* module) : CBlockMacKey(module)
{
    // The starting attributes describe a 16-byte key, so the size set below is 16 * 8 = 128 bits
    // and agrees with CKA_VALUE_LEN.
    setAttribute(CAttribute(CKA_KEY_TYPE, CKK_AES, false));
    m_attributes.setInteger(CKA_VALUE_LEN, 16);
    CBuffer zero(16);
    m_attributes.setBuffer(CKA_VALUE, zero);
    setSize(128);
}

CAESKey::~CAESKey()
{
    releaseCipher();
}

CCardObject* CAESKey::clone()
{
    CAESKey* copy = new CAESKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CAESKey::getBlockLength()
{
    return kBlock;
}

unsigned int CAESKey::getBlockSize()
{
    return kBlock;
}

// The base class takes the template first; its failure ends the call before the AES length
// attributes and the size are touched.
unsigned int CAESKey::initialize(CTemplate& values)
{
    unsigned int status = CCryptoObject::initialize(values);
    if (status != 0)
        return status;
    CAttribute* value = values.getAttribute(CKA_VALUE);
    // Without CKA_VALUE and CKA_VALUE_LEN the length falls back to 16; a 32-byte value alone gives
    // 32.
    unsigned long length =
        value != nullptr ? static_cast<unsigned long>(value->getLength() > 0 ? value->getLength() : 0) : 16;
    CAttribute* valueLength = values.getAttribute(CKA_VALUE_LEN);
    if (valueLength != nullptr)
        length = valueLength->asInteger();
    if (!validLength(length))
        return kAttributeValueInvalid;
    // With no value in the template a placeholder of the chosen length is stored, so that
    // CKA_VALUE and CKA_VALUE_LEN still agree.
    if (value == nullptr)
    {
        CBuffer zero(static_cast<int>(length));
        m_attributes.setBuffer(CKA_VALUE, zero);
    }
    m_attributes.setInteger(CKA_VALUE_LEN, length);
    m_attributes.setInteger(CKA_KEY_TYPE, CKK_AES);
    // Bytes become bits here: 24 gives 192, which makeCipher and computeAlgId accept.
    setSize(static_cast<unsigned int>(length * 8));
    return 0;
}

// The key type alone does not settle the identifier, because each AES size has its own. Other
// types, and AES with an unlisted size, go to the base class.
unsigned int CAESKey::computeAlgId(unsigned int value)
{
    if (value == CKK_AES)
    {
        switch (getSize())
        {
        case 128:
            return 0x660E; // CALG_AES_128
        case 192:
            return 0x660F; // CALG_AES_192
        case 256:
            return 0x6610; // CALG_AES_256
        default:
            break;
        }
    }
    return CSecretKey::computeAlgId(value);
}

// Sets the type to CKK_AES whenever the size is an AES one. A key of another size keeps its type,
// and that is what the getKeyType() tests after this call look at.
void CAESKey::adjustKeyType()
{
    const unsigned int size = getSize();
    if (size == 128 || size == 192 || size == 256)
        setAttribute(CAttribute(CKA_KEY_TYPE, CKK_AES, false));
}

unsigned int CAESKey::generateKey()
{
    if (getKeyGenMechanism() != CKM_AES_KEY_GEN)
        return kMechanismInvalid;
    CAttribute* valueLength = getAttribute(CKA_VALUE_LEN);
    unsigned long length = valueLength != nullptr ? valueLength->asInteger() : 0;
    // Checked before the buffer is allocated, so a missing CKA_VALUE_LEN, read as 0, is refused
    // here.
    if (!validLength(length))
        return kAttributeValueInvalid;
    std::vector<unsigned char> bytes(length);
    unsigned int status = drawRandom(bytes.data(), static_cast<unsigned int>(length));
    // Leaving here keeps the previous key value, since no attribute has been changed yet.
    if (status != 0)
        return status;
    CBuffer value(bytes.data(), static_cast<int>(length));
    // The plain key bytes are wiped from the working vector once the CBuffer has been built from
    // them.
    CUtils::SecureZeroMemory(bytes.data(), length);
    setValue(value);
    m_attributes.setInteger(CKA_VALUE_LEN, length);
    setSize(static_cast<unsigned int>(length * 8));
    // Must follow setSize, because computeAlgId picks by getSize(): 32 bytes become 256 bits and
    // give 0x6610.
    m_algId = computeAlgId(getKeyType());
    return 0;
}

// Validates the parameter and also rewrites the caller's mechanism: CKM_AES_CBC_PAD leaves as
// CKM_AES_CBC, with the padding kept only as a flag in the stage.
unsigned int CAESKey::checkCryptMechanism(_MECHANISM_PARAM& mechanism)
{
    adjustKeyType();
    switch (mechanism.mechanism)
    {
    case CKM_AES_ECB:
        if (mechanism.ulParameterLen != 0)
            return kMechanismParamInvalid;
        stage().paddingFlag() = 0;
        return 0;
    case CKM_AES_CBC:
    case CKM_AES_CBC_PAD:
        // No parameter at all passes here; the cipher preparation refuses it.
        if (mechanism.ulParameterLen != kBlock &&
            !(mechanism.pParameter == nullptr && mechanism.ulParameterLen == 0))
            return kMechanismParamInvalid;
        // The flag has to be taken before the next line overwrites the mechanism it is derived
        // from.
        stage().paddingFlag() = mechanism.mechanism == CKM_AES_CBC_PAD ? 1 : 0;
        mechanism.mechanism = CKM_AES_CBC;
        return 0;
    // Other mechanisms pass this check unchanged; the switch in _encryptBlockInit refuses them
    // with kMechanismInvalid.
    default:
        return 0;
    }
}

// Returns null for a size that is not 128, 192 or 256, so callers must test the result before
// using it.
Algos::SecretKey* CAESKey::makeCipher()
{
    const unsigned int bits = getSize();
    if (bits != 128 && bits != 192 && bits != 256)
        return nullptr;
    return keyedCipher("aes", static_cast<long>(bits));
}

unsigned int CAESKey::_encryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    // Drops the cipher of an earlier operation before the stage receives a new one.
    releaseCipher();
    try
    {
        stage().cipher() = makeCipher();
        if (stage().cipher() == nullptr)
            return ERROR_GEN_FAILURE;
        switch (mechanism.mechanism)
        {
        case CKM_AES_ECB:
            stage().cipher()->setMode(Algos::SecretKey::ECB);
            break;
        case CKM_AES_CBC:
        case CKM_AES_CBC_PAD:
            // The IV is the first 16 parameter bytes; a shorter parameter is never read past.
            if (mechanism.pParameter == nullptr || mechanism.ulParameterLen < kBlock)
            {
                // Each refusal after the cipher was made releases it again, so a failed start
                // leaves no half-prepared cipher in the stage.
                releaseCipher();
                return kMechanismParamInvalid;
            }
            stage().cipher()->setMode(Algos::SecretKey::CBC);
            stage().cipher()->setICV(mechanism.pParameter);
            break;
        default:
            releaseCipher();
            return kMechanismInvalid;
        }
    }
    catch (...)
    {
        // Exceptions from making or setting up the cipher end here and reach the caller as a
        // status code.
        releaseCipher();
        return ERROR_GEN_FAILURE;
    }
    return 0;
}

// Builds a mechanism from the key's own crypt mode and hands it to setMechanism, for use when the
// caller supplied none.
unsigned int CAESKey::initializeMechanism()
{
    adjustKeyType();
    if (getKeyType() != CKK_AES)
        return kBadAlgId;
    // ECB keeps this null parameter and zero length, which checkCryptMechanism demands of it.
    _MECHANISM_PARAM mechanism = {0, 0, nullptr};
    switch (getCryptMode())
    {
    case 1:
        mechanism.mechanism = CKM_AES_CBC;
        mechanism.pParameter = new unsigned char[kBlock];
        mechanism.ulParameterLen = kBlock;
        // The mechanism gets its own 16-byte copy of the IV rather than a pointer into the key's
        // IV area.
        std::memcpy(mechanism.pParameter, ivArea(), kBlock);
        break;
    case CKM_AES_ECB:
        mechanism.mechanism = CKM_AES_ECB;
        break;
    default:
        return kBadAlgId;
    }
    setMechanism(mechanism);
    return 0;
}

unsigned int CAESKey::encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                    unsigned int* outLength)
{
    return blockEncryptUpdate(kBlock, true, data, length, out, outLength);
}

unsigned int CAESKey::encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int* outLength)
{
    // A partial block of an unpadded mode is a data length the mechanism
    // cannot take, not a failure of the cipher.
    return blockEncryptFinal(kBlock, LENGTH_CHECK_AFTER_CAPACITY, data, length, out, outLength);
}

unsigned int CAESKey::decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                    unsigned int* outLength)
{
    return blockDecryptUpdate(kBlock, data, length, out, outLength);
}

unsigned int CAESKey::decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int* outLength)
{
    return blockDecryptFinal(kBlock, true, data, length, out, outLength);
}

// CBC-MAC ------------------------------------------------------------------

unsigned int CAESKey::checkAuthMechanism(_MECHANISM_PARAM& mechanism)
{
    adjustKeyType();
    if (getKeyType() != CKK_AES)
        return kMechanismInvalid;
    switch (mechanism.mechanism)
    {
    case CKM_AES_MAC:
        if (mechanism.ulParameterLen != 0)
            return kMechanismParamInvalid;
        // The plain MAC mechanism has a fixed length of half a block, 16 / 2 = 8 bytes.
        stage().macLength() = kBlock / 2;
        return 0;
    case CKM_AES_MAC_GENERAL:
    {
        if (mechanism.ulParameterLen != 8 || mechanism.pParameter == nullptr)
            return kMechanismParamInvalid;
        unsigned int requested = readUint32(mechanism.pParameter);
        // A MAC can be at most one cipher block: 12 is accepted, while 0 and 17 are refused.
        if (requested < 1 || requested > kBlock)
            return kMechanismParamInvalid;
        stage().macLength() = requested;
        return 0;
    }
    default:
        return kMechanismParamInvalid;
    }
}

unsigned int CAESKey::_macBlockInit(const _MECHANISM_PARAM&)
{
    // The mechanism is not needed here because checkAuthMechanism has its own place for the MAC
    // length; only a keyed cipher is asked for.
    return macCipherInit([this] { return makeCipher(); });
}

unsigned int CAESKey::_macBlock(const unsigned char* input, unsigned int length, unsigned char* out)
{
    return macChain(kBlock, false, input, length, out);
}

unsigned int CAESKey::signInit(const _MECHANISM_PARAM& mechanism)
{
    return macInit(mechanism, [this](const _MECHANISM_PARAM& checked) { return _macBlockInit(checked); });
}

unsigned int CAESKey::signUpdate(unsigned char* data, unsigned int length)
{
    // Null is passed as the output because blocks before the last only advance the chain; macFinal
    // fetches the result.
    return macUpdate(kBlock, data, length,
                     [this](const unsigned char* input, unsigned int whole)
                     { return _macBlock(input, whole, nullptr); });
}

unsigned int CAESKey::macFinal(unsigned char* data, unsigned int length, unsigned char* mac)
{
    // The last part must join the held bytes before padding, since the padding closes the whole
    // message. With 4 bytes left over PKCS#5 adds 12; with none left over it adds a full block of
    // 16.
    hold(data, length);
    padHeld(kBlock);
    return _macBlock(stage().workBuffer().GetLPBYTE(),
                     static_cast<unsigned int>(stage().workBuffer().GetLength()), mac);
}
