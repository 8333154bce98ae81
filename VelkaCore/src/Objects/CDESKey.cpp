/*
 * Implements DES keys of one, two or three parts: generating them, choosing mechanisms, ciphering
 * and computing CBC-MACs. The key type follows the size, and adjustKeyType brings the two into
 * line before a mechanism is checked. A check leaves its result, the padding flag or the MAC
 * length, in the shared stage; the init step then puts a cipher from makeCipher there, and the
 * update and final calls work on it through inherited block helpers. MAC input is only collected
 * until macFinal, which pads it and computes it in one go.
 */
#include "Objects/CDESKey.h"

#include <cstring>
#include <vector>

#include "Toolbox/CUtils.h"
#include "Toolbox/WinTypes.h"
#include "Toolbox/crypto/cipher/SecretKey.h"

namespace
{

// The 4 weak, 12 semi-weak and 48 possibly weak DES keys, odd parity.
const unsigned char pbWeakKeys[64][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01}, {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1}, {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
    {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
    {0x1F, 0x1F, 0x01, 0x01, 0x0E, 0x0E, 0x01, 0x01}, {0x01, 0x1F, 0x1F, 0x01, 0x01, 0x0E, 0x0E, 0x01},
    {0x01, 0x01, 0x1F, 0x1F, 0x01, 0x01, 0x0E, 0x0E}, {0x1F, 0x01, 0x01, 0x1F, 0x0E, 0x01, 0x01, 0x0E},
    {0xFE, 0xFE, 0xE0, 0xE0, 0xFE, 0xFE, 0xF1, 0xF1}, {0xE0, 0xFE, 0xFE, 0xE0, 0xF1, 0xFE, 0xFE, 0xF1},
    {0xE0, 0xE0, 0xFE, 0xFE, 0xF1, 0xF1, 0xFE, 0xFE}, {0xFE, 0xE0, 0xE0, 0xFE, 0xFE, 0xF1, 0xF1, 0xFE},
    {0xFE, 0x1F, 0xE0, 0x01, 0xFE, 0x0E, 0xF1, 0x01}, {0xE0, 0x1F, 0xFE, 0x01, 0xF1, 0x0E, 0xFE, 0x01},
    {0xE0, 0x01, 0xFE, 0x1F, 0xF1, 0x01, 0xFE, 0x0E}, {0xFE, 0x01, 0xE0, 0x1F, 0xFE, 0x01, 0xF1, 0x0E},
    {0x1F, 0xFE, 0x01, 0xE0, 0x0E, 0xFE, 0x01, 0xF1}, {0x01, 0xFE, 0x1F, 0xE0, 0x01, 0xFE, 0x0E, 0xF1},
    {0x01, 0xE0, 0x1F, 0xFE, 0x01, 0xF1, 0x0E, 0xFE}, {0x1F, 0xE0, 0x01, 0xFE, 0x0E, 0xF1, 0x01, 0xFE},
    {0xE0, 0xE0, 0x01, 0x01, 0xF1, 0xF1, 0x01, 0x01}, {0xFE, 0xFE, 0x1F, 0x1F, 0xFE, 0xFE, 0x0E, 0x0E},
    {0xFE, 0xE0, 0x1F, 0x01, 0xFE, 0xF1, 0x0E, 0x01}, {0xE0, 0xFE, 0x01, 0x1F, 0xF1, 0xFE, 0x01, 0x0E},
    {0xFE, 0xFE, 0x01, 0x01, 0xFE, 0xFE, 0x01, 0x01}, {0xE0, 0xFE, 0x1F, 0x01, 0xF1, 0xFE, 0x0E, 0x01},
    {0xE0, 0xE0, 0x1F, 0x1F, 0xF1, 0xF1, 0x0E, 0x0E}, {0xFE, 0xE0, 0x01, 0x1F, 0xFE, 0xF1, 0x01, 0x0E},
    {0x01, 0xE0, 0xE0, 0x01, 0x01, 0xF1, 0xF1, 0x01}, {0x1F, 0xFE, 0xFE, 0x1F, 0x0E, 0xFE, 0xFE, 0x0E},
    {0x1F, 0xE0, 0xFE, 0x01, 0x0E, 0xF1, 0xFE, 0x01}, {0x01, 0xFE, 0xE0, 0x1F, 0x01, 0xFE, 0xF1, 0x0E},
    {0x1F, 0xFE, 0xE0, 0x01, 0x0E, 0xFE, 0xF1, 0x01}, {0x01, 0xFE, 0xFE, 0x01, 0x01, 0xFE, 0xFE, 0x01},
    {0x01, 0xE0, 0xFE, 0x1F, 0x01, 0xF1, 0xFE, 0x0E}, {0x1F, 0xE0, 0xE0, 0x1F, 0x0E, 0xF1, 0xF1, 0x0E},
    {0x01, 0x01, 0xE0, 0xE0, 0x01, 0x01, 0xF1, 0xF1}, {0x1F, 0x1F, 0xFE, 0xFE, 0x0E, 0x0E, 0xFE, 0xFE},
    {0x1F, 0x01, 0xFE, 0xE0, 0x0E, 0x01, 0xFE, 0xF1}, {0x01, 0x1F, 0xE0, 0xFE, 0x01, 0x0E, 0xF1, 0xFE},
    {0x1F, 0x1F, 0xE0, 0xE0, 0x0E, 0x0E, 0xF1, 0xF1}, {0x01, 0x1F, 0xFE, 0xE0, 0x01, 0x0E, 0xFE, 0xF1},
    {0x01, 0x01, 0xFE, 0xFE, 0x01, 0x01, 0xFE, 0xFE}, {0x1F, 0x01, 0xE0, 0xFE, 0x0E, 0x01, 0xF1, 0xFE},
    {0xE0, 0x01, 0x01, 0xE0, 0xF1, 0x01, 0x01, 0xF1}, {0xFE, 0x1F, 0x1F, 0xFE, 0xFE, 0x0E, 0x0E, 0xFE},
    {0xFE, 0x01, 0x1F, 0xE0, 0xFE, 0x01, 0x0E, 0xF1}, {0xE0, 0x1F, 0x01, 0xFE, 0xF1, 0x0E, 0x01, 0xFE},
    {0xFE, 0x1F, 0x01, 0xE0, 0xFE, 0x0E, 0x01, 0xF1}, {0xE0, 0x1F, 0x1F, 0xE0, 0xF1, 0x0E, 0x0E, 0xF1},
    {0xE0, 0x01, 0x1F, 0xFE, 0xF1, 0x01, 0x0E, 0xFE}, {0xFE, 0x01, 0x01, 0xFE, 0xFE, 0x01, 0x01, 0xFE},
};

const unsigned int kBlock = 8;

// The padded variants count as CBC too, although checkFamily has already replaced them with the
// plain one in a mechanism it accepted.
bool isCbcMechanism(unsigned int mechanism)
{
    return mechanism == CKM_DES_CBC || mechanism == CKM_DES_CBC_PAD || mechanism == CKM_DES3_CBC ||
           mechanism == CKM_DES3_CBC_PAD;
}

// A CBC parameter is the 8-byte IV, or nothing at all (refused when the cipher is prepared).
bool cbcParameterAccepted(const _MECHANISM_PARAM& mechanism)
{
    // Only the length is tested in the first case; a null pointer with length 8 passes here and is
    // refused by _encryptBlockInit.
    return mechanism.ulParameterLen == 8 ||
           (mechanism.pParameter == nullptr && mechanism.ulParameterLen == 0);
}

// The ECB, CBC and padded CBC mechanisms of one key family, so that checkFamily can be given the
// same table in either role.
struct DesMechanisms
{
    unsigned int ecb;
    unsigned int cbc;
    unsigned int cbcPad;
};

// Single and triple DES check their own mechanisms alike and refuse the other family's; they differ only
// in what an unknown mechanism answers.
unsigned int checkFamily(_MECHANISM_PARAM& mechanism, const DesMechanisms& own, const DesMechanisms& other,
                         unsigned int unknown, short& paddingFlag)
{
    const unsigned int type = mechanism.mechanism;
    if (type == own.ecb)
    {
        // ECB has no IV, so any parameter length other than 0 is an error.
        if (mechanism.ulParameterLen != 0)
            return CSecretKey::kMechanismParamInvalid;
        paddingFlag = 0;
        return 0;
    }
    if (type == own.cbc || type == own.cbcPad)
    {
        if (!cbcParameterAccepted(mechanism))
            return CSecretKey::kMechanismParamInvalid;
        // Padding travels in the flag alone from here on. CKM_DES3_CBC_PAD, for example, sets the
        // flag to 1 and leaves the caller's mechanism as CKM_DES3_CBC. ECB and plain CBC reset the
        // flag to 0, so nothing is carried over from an earlier operation.
        paddingFlag = type == own.cbcPad ? 1 : 0;
        mechanism.mechanism = own.cbc;
        return 0;
    }
    // A mechanism of the other family is known but does not fit this key, which is reported apart
    // from an unknown mechanism.
    if (type == other.ecb || type == other.cbc || type == other.cbcPad)
        return CSecretKey::kKeyTypeInconsistent;
    return unknown;
}

} // namespace

CDESKey::CDESKey(ICardModuleBase* module) : CBlockMacKey(module)
{
    // Triple DES is the starting type; setSize or adjustKeyType narrows it once the real size is
    // known.
    setAttribute(CAttribute(CKA_KEY_TYPE, CKK_DES3, false));
}

CDESKey::~CDESKey()
{
    // An operation that was started but not finished can still have a cipher in the stage.
    releaseCipher();
}

CCardObject* CDESKey::clone()
{
    CDESKey* copy = new CDESKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

// The size is in bits and counts the parity bits, so 8, 16 and 24 key bytes are 64, 128 and 192.
// Any other size is still handed to the base but leaves the key type alone.
void CDESKey::setSize(unsigned int size)
{
    CSecretKey::setSize(size);
    unsigned int type;
    switch (size)
    {
    case 64:
        type = CKK_DES;
        break;
    case 128:
        type = CKK_DES2;
        break;
    case 192:
        type = CKK_DES3;
        break;
    default:
        return;
    }
    // The type is written both to the template and through setKeyType so that the two agree. The
    // direct template write skips the read-only rules, so it also works on an initialized key.
    m_attributes.setInteger(CKA_KEY_TYPE, type);
    setKeyType(type);
}

unsigned int CDESKey::getSize()
{
    // A size that was set wins; 0 means none was set, and the nominal size of the key type is
    // used.
    return m_size != 0 ? m_size : getLength();
}

unsigned int CDESKey::getLength()
{
    // This goes by the key type and ignores m_size: a CKK_DES3 key with m_size 128 gives 192 here
    // but 128 from getSize. makeCipher uses this value, which is why the type has to be adjusted
    // first.
    switch (getKeyType())
    {
    case CKK_DES3:
        return 192;
    case CKK_DES2:
        return 128;
    case CKK_DES:
        return 64;
    default:
        return CSecretKey::getLength();
    }
}

unsigned int CDESKey::getBlockLength()
{
    return kBlock;
}

unsigned int CDESKey::readObject()
{
    if (isCurrentlyReading() || isRead())
        return 0;
    // The flag makes a nested call return at once while the two reads below are under way.
    m_currentlyReading = 1;
    // The value comes before the attributes for these keys.
    unsigned int valueStatus = readObjectValue();
    // The attributes are read even when the value could not be; if both fail, the status of the
    // value is the one returned.
    unsigned int attributeStatus = readFileAttrib();
    if (attributeStatus == 0)
        m_read = 1;
    m_currentlyReading = 0;
    return valueStatus != 0 ? valueStatus : attributeStatus;
}

// Only CKK_DES3, the type set by the constructor, is narrowed: size 64 asks for CKK_DES and 128
// for CKK_DES2. A type that is already specific is never changed.
void CDESKey::adjustKeyType()
{
    if (getKeyType() != CKK_DES3)
        return;
    const unsigned int size = getSize();
    if (size == 64)
        setAttribute(CAttribute(CKA_KEY_TYPE, CKK_DES, false));
    else if (size == 128)
        setAttribute(CAttribute(CKA_KEY_TYPE, CKK_DES2, false));
}

void CDESKey::setParity(unsigned char& byte)
{
    // The lowest bit is the parity bit, so it is shifted out before counting and then set to make
    // the number of ones odd: 0x00 becomes 0x01, 0x03 becomes 0x02 and 0xFF becomes 0xFE.
    unsigned char bits = byte >> 1;
    unsigned int ones = 0;
    for (; bits != 0; bits >>= 1)
        ones += bits & 1;
    byte = static_cast<unsigned char>((byte & 0xFE) | ((ones & 1) ? 0 : 1));
}

// Exactly 8 bytes are read and compared, parity bits included. The table is in odd parity, so
// setParity must have run first: eight bytes of 0x00 match nothing until they have become 0x01.
bool CDESKey::isDESKeyWeak(unsigned char* key)
{
    for (const auto& weak : pbWeakKeys)
    {
        if (std::memcmp(weak, key, 8) == 0)
            return true;
    }
    return false;
}

unsigned int CDESKey::generateKey()
{
    unsigned int length;
    // The mechanism alone sets the length in bytes; any other mechanism is refused before random
    // data is drawn.
    switch (getKeyGenMechanism())
    {
    case CKM_DES_KEY_GEN:
        length = 8;
        break;
    case CKM_DES2_KEY_GEN:
        length = 16;
        break;
    case CKM_DES3_KEY_GEN:
        length = 24;
        break;
    default:
        return kMechanismInvalid;
    }
    if (getICardModule() == nullptr)
        return ERROR_GEN_FAILURE;

    std::vector<unsigned char> bytes(length);
    bool weak = true;
    // Bounded: a source that keeps giving weak keys ends generation instead of hanging.
    for (int draw = 0; weak && draw < kMaxWeakKeyDraws; ++draw)
    {
        unsigned int status = drawRandom(bytes.data(), length);
        if (status != 0)
            return status;
        weak = false;
        // Parity comes before the weak key test, because the test compares whole bytes with an
        // odd-parity table.
        for (unsigned int i = 0; i < length; ++i)
            setParity(bytes[i]);
        // Each 8-byte part is a DES key of its own, and a single weak part rejects the whole draw.
        // For 24 bytes the parts start at 0, 8 and 16.
        for (unsigned int part = 0; part < length; part += 8)
            weak = weak || isDESKeyWeak(&bytes[part]);
    }
    // Still set only when every permitted draw contained a weak part; the last one is wiped and no
    // value is stored.
    if (weak)
    {
        CUtils::SecureZeroMemory(bytes.data(), length);
        return ERROR_GEN_FAILURE;
    }

    // The order matters: value has to be built before the working bytes are wiped.
    CBuffer value(bytes.data(), static_cast<int>(length));
    CUtils::SecureZeroMemory(bytes.data(), length);
    setValue(value);
    // CKA_VALUE_LEN is in bytes but setSize takes bits: 24 bytes become 192 bits, which selects
    // CKK_DES3. computeAlgId comes afterwards because it is given the key type that setSize has
    // just chosen.
    m_attributes.setInteger(CKA_VALUE_LEN, length);
    setSize(length * 8);
    m_algId = computeAlgId(getKeyType());
    return 0;
}

unsigned int CDESKey::checkCryptMechanism(_MECHANISM_PARAM& mechanism)
{
    adjustKeyType();
    switch (getKeyType())
    {
    case CKK_DES:
        // The last argument but one is the answer to an unknown mechanism: a single DES key
        // reports a bad parameter, while the triple DES case below reports a bad mechanism.
        return checkFamily(mechanism, {CKM_DES_ECB, CKM_DES_CBC, CKM_DES_CBC_PAD},
                           {CKM_DES3_ECB, CKM_DES3_CBC, CKM_DES3_CBC_PAD}, kMechanismParamInvalid,
                           stage().paddingFlag());
    case CKK_DES2:
    case CKK_DES3:
        return checkFamily(mechanism, {CKM_DES3_ECB, CKM_DES3_CBC, CKM_DES3_CBC_PAD},
                           {CKM_DES_ECB, CKM_DES_CBC, CKM_DES_CBC_PAD}, kMechanismInvalid,
                           stage().paddingFlag());
    default:
        return 0;
    }
}

// Returns a new cipher loaded with the key but without a mode, or null when none is available. The
// caller puts it into the stage, where releaseCipher can reach it.
Algos::SecretKey* CDESKey::makeCipher()
{
    const unsigned int bits = getLength();
    Algos::SecretKey* cipher = Algos::SecretKey::getInstance("DES", static_cast<long>(bits));
    if (cipher == nullptr)
        return nullptr;
    CAttribute* value = getAttribute(CKA_VALUE);
    const unsigned char* key = value != nullptr ? value->getData() : nullptr;
    // A missing or empty value gives length 0, so the pointer, which may be null, is never moved
    // below.
    unsigned int keyLength =
        value != nullptr && value->getLength() > 0 ? static_cast<unsigned int>(value->getLength()) : 0;
    // A longer value keys the cipher with its last bytes.
    if (keyLength > bits / 8)
    {
        // With a 24-byte value and a 64-bit key type the pointer moves by 24 - 8 = 16, leaving
        // bytes 16 to 23. A shorter value is passed on with its own length.
        key += keyLength - bits / 8;
        keyLength = bits / 8;
    }
    cipher->init(key, static_cast<long>(keyLength));
    return cipher;
}

unsigned int CDESKey::_encryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    // A cipher left from an earlier operation is dropped first, so a failed start cannot leave the
    // old one in use.
    releaseCipher();
    try
    {
        // The cipher is stored before its mode and IV are set, so that the error exits below can
        // release it.
        stage().cipher() = makeCipher();
        if (stage().cipher() == nullptr)
            return ERROR_GEN_FAILURE;
        if (isCbcMechanism(mechanism.mechanism))
        {
            // The IV is the first 8 parameter bytes; a shorter parameter is never read past.
            if (mechanism.pParameter == nullptr || mechanism.ulParameterLen < kBlock)
            {
                releaseCipher();
                return kMechanismParamInvalid;
            }
            stage().cipher()->setMode(Algos::SecretKey::CBC);
            stage().cipher()->setICV(mechanism.pParameter);
        }
        else if (mechanism.mechanism == CKM_DES_ECB || mechanism.mechanism == CKM_DES3_ECB)
        {
            stage().cipher()->setMode(Algos::SecretKey::ECB);
        }
        else
        {
            releaseCipher();
            return kMechanismInvalid;
        }
    }
    catch (...)
    {
        // Exceptions from the cipher library end here and become a status; the half-prepared
        // cipher is removed.
        releaseCipher();
        return ERROR_GEN_FAILURE;
    }
    return 0;
}

// Builds a mechanism from the key's own type and mode instead of taking one from a caller. Mode 1
// means CBC and mode 2 ECB; a single DES key also accepts the CKM_DES_ECB number itself as a mode.
// Other modes or key types return kBadAlgId, and setMechanism is then not called.
unsigned int CDESKey::initializeMechanism()
{
    adjustKeyType();
    const unsigned int type = getKeyType();
    const unsigned int mode = getCryptMode();
    _MECHANISM_PARAM mechanism = {0, 0, nullptr};
    if (type == CKK_DES)
    {
        if (mode == 1)
            mechanism.mechanism = CKM_DES_CBC;
        else if (mode == 2 || mode == CKM_DES_ECB)
            mechanism.mechanism = CKM_DES_ECB;
        else
            return kBadAlgId;
    }
    else if (type == CKK_DES2 || type == CKK_DES3)
    {
        if (mode == 1)
            mechanism.mechanism = CKM_DES3_CBC;
        else if (mode == 2)
            mechanism.mechanism = CKM_DES3_ECB;
        else
            return kBadAlgId;
    }
    else
    {
        return kBadAlgId;
    }
    if (mode == 1)
    {
        // CBC gets its IV as an 8-byte copy of ivArea, the length cbcParameterAccepted asks for.
        // ECB keeps the null parameter with length 0.
        mechanism.pParameter = new unsigned char[kBlock];
        mechanism.ulParameterLen = kBlock;
        std::memcpy(mechanism.pParameter, ivArea(), kBlock);
    }
    setMechanism(mechanism);
    return 0;
}

unsigned int CDESKey::encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                    unsigned int* outLength)
{
    // Holding back partial blocks is left to the inherited helper; the DES block size of 8 is
    // supplied here, as in the three methods that follow.
    return blockEncryptUpdate(kBlock, true, data, length, out, outLength);
}

unsigned int CDESKey::encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int* outLength)
{
    return blockEncryptFinal(kBlock, LENGTH_CHECK_FIRST, data, length, out, outLength);
}

unsigned int CDESKey::decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                    unsigned int* outLength)
{
    return blockDecryptUpdate(kBlock, data, length, out, outLength);
}

unsigned int CDESKey::decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int* outLength)
{
    return blockDecryptFinal(kBlock, false, data, length, out, outLength);
}

// CBC-MAC ------------------------------------------------------------------

unsigned int CDESKey::checkAuthMechanism(_MECHANISM_PARAM& mechanism)
{
    adjustKeyType();
    const unsigned int type = getKeyType();
    const bool general =
        mechanism.mechanism == CKM_DES_MAC_GENERAL || mechanism.mechanism == CKM_DES3_MAC_GENERAL;
    // 0 doubles as "no usable length": a parameter that is missing or not 8 bytes long leaves it
    // at 0, which fails the range test below.
    unsigned int requested = 0;
    if (general && mechanism.ulParameterLen == 8 && mechanism.pParameter != nullptr)
        requested = readUint32(mechanism.pParameter);
    // A MAC is cut from one 8-byte block, so a requested length of 1 to 8 is accepted, while 0 and
    // 9 are refused.
    const bool generalAccepted = general && requested >= 1 && requested <= 8;

    if (type == CKK_DES)
    {
        switch (mechanism.mechanism)
        {
        case CKM_DES_MAC:
            if (mechanism.ulParameterLen != 0)
                return kMechanismParamInvalid;
            // The plain single DES MAC is half a block, 8 / 2 = 4 bytes, whereas the plain triple
            // DES MAC further down is the full 8.
            stage().macLength() = kBlock / 2;
            return 0;
        case CKM_DES_MAC_GENERAL:
            if (!generalAccepted)
                return kMechanismParamInvalid;
            stage().macLength() = requested;
            return 0;
        case CKM_DES3_MAC:
        case CKM_DES3_MAC_GENERAL:
            return kKeyTypeInconsistent;
        default:
            return kMechanismParamInvalid;
        }
    }
    if (type == CKK_DES2 || type == CKK_DES3)
    {
        switch (mechanism.mechanism)
        {
        case CKM_DES3_MAC:
            if (mechanism.ulParameterLen != 0)
                return kMechanismParamInvalid;
            stage().macLength() = kBlock;
            return 0;
        case CKM_DES3_MAC_GENERAL:
            if (!generalAccepted)
                return kMechanismParamInvalid;
            stage().macLength() = requested;
            return 0;
        case CKM_DES_MAC:
        case CKM_DES_MAC_GENERAL:
            return kKeyTypeInconsistent;
        default:
            return kMechanismInvalid;
        }
    }
    // Other key types pass without a check, and the MAC length in the stage stays as it was.
    return 0;
}

unsigned int CDESKey::_macBlockInit(const _MECHANISM_PARAM&)
{
    // The builder is passed as a callable, so the shared MAC setup creates the same cipher that
    // encryption uses, including the choice of key bytes.
    return macCipherInit([this] { return makeCipher(); });
}

unsigned int CDESKey::_macBlock(const unsigned char* input, unsigned int length, unsigned char* out)
{
    // Each call is a MAC of its own: the chain starts from zero.
    return macChain(kBlock, true, input, length, out);
}

unsigned int CDESKey::signInit(const _MECHANISM_PARAM& mechanism)
{
    // The block setup is handed to macInit as a callable and works on the mechanism that macInit
    // passes to it.
    return macInit(mechanism, [this](const _MECHANISM_PARAM& checked) { return _macBlockInit(checked); });
}

unsigned int CDESKey::signUpdate(unsigned char* data, unsigned int length)
{
    // Everything waits for the final stage.
    hold(data, length);
    return 0;
}

// Takes the last piece of the message, which may be empty, and computes the MAC over all that was
// held since the start. With 13 bytes held, 3 zero bytes bring it to 16; 16 bytes stay 16 and 0
// bytes stay 0.
unsigned int CDESKey::macFinal(unsigned char* data, unsigned int length, unsigned char* mac)
{
    hold(data, length);
    // Zero padding up to a whole block, none for whole blocks or no data.
    while (stage().workBuffer().GetLength() % kBlock != 0)
        stage().workBuffer() += static_cast<unsigned char>(0);
    // The whole message goes through in one call because _macBlock starts its chain anew each
    // time; feeding it in pieces would give separate MACs. The held data therefore grows with the
    // length of the message.
    return _macBlock(stage().workBuffer().GetLPBYTE(),
                     static_cast<unsigned int>(stage().workBuffer().GetLength()), mac);
}
