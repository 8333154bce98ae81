/*
 * Keeps an RSA private key on the card as a modulus BSO, a private-exponent BSO and an attribute
 * EF, and decrypts and signs with it. The low byte of the EFID ties these together, as it selects
 * both BSOs, the attribute EF and the key reference. createObjectValue writes modulus, then
 * exponent, through putComponent and creationData; createFileAttrib writes the record separately.
 * _decryptBlockInit and _signBlockInit store the padding mode in members that _decryptBlock and
 * _signBlock read later, so the matching init has to come first. Both operations run their card
 * commands through withRecovery, between enter and leave.
 */
#include "CParvisClassicRSAPrivateKey.h"

#include <cstring>
#include <vector>

#include "CParvisClassicCardModule.h"
#include "CParvisClassicKeyObjects.h"
#include "CParvisClassicObjectFiles.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "CardModule/AttributeRecords/CRSAPrivateKeyRecord.h"
#include "CardModule/CPkcs1Block.h"
#include "ICardModuleBase.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

const unsigned int kLongKeyBits = 2048;
// A creation whose hex text would reach 512 characters goes in two links.
const unsigned int kLongestSingle = 256;
// The cut positions depend on the fixed bytes creationData puts before the value: 45 with the SSCD
// block, 27 without it. The first link therefore carries 173 - 45 = 128 or 255 - 27 = 228 bytes of
// the value. If one of the arrays below changes length, these two numbers and the length bytes in
// creationData must change with it.
const unsigned int kSplitWithSscd = 173;
const unsigned int kSplitWithoutSscd = 255;
const unsigned short kSw6F00 = 0x6F00;
const unsigned int kWorkRoom = 4096;
// withRecovery acts on this status if its caller asks for it, while kUnexpected is retried
// regardless.
const unsigned int kLostState = 0x8010006A;
const unsigned int kUnexpected = 0x8010001F;
const unsigned char kModulusAttributes[] = {0x85, 0x08, 0x22, 0x00, 0x0C, 0x0F, 0xFF, 0xFF, 0x00, 0x00};
const unsigned char kExponentAttributes[] = {0x85, 0x08, 0x02, 0x00, 0x0C, 0x0F, 0xFF, 0xFF, 0x00, 0x00};
const unsigned char kPrivateSecurity[] = {0x86, 0x07, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x03};
const unsigned char kPublicSecurity[] = {0x86, 0x07, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
// Both SSCD variants are 18 bytes long, so the same cut position serves either one.
const unsigned char kSscd[] = {0xCB, 0x10, 0x06, 0x07, 0x06, 0x07, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x06, 0x07};
const unsigned char kSscdLongModulus[] = {0xCB, 0x10, 0x06, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x06, 0x07};

// N is deduced from the array, so the whole table is appended, zero bytes included. The cast is
// there because the CBuffer constructor is given a non-const pointer; the bytes are not meant to
// be written.
template <size_t N> void append(CBuffer& data, const unsigned char (&bytes)[N])
{
    data += CBuffer(const_cast<unsigned char*>(bytes), static_cast<int>(N));
}

// Clears the contents in place and leaves the length as it is. An empty buffer is skipped, so its
// pointer is never used.
void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

} // namespace

const char* const CParvisClassicRSAPrivateKey::ATTRIBUTE_ACCESS = "000303FFFF03FFFFFF";

CParvisClassicRSAPrivateKey::CParvisClassicRSAPrivateKey(ICardModuleBase* module) : CRSAPrivateKey(module)
{
    setToken(1);
    setPrivate(1);
}

CParvisClassicRSAPrivateKey::~CParvisClassicRSAPrivateKey() {}

// Appends, in this order, the BSO identifier, attributes, security block, optional SSCD block and
// the 8F field with the value. Before the 8F field that makes 4 + 10 + 9 = 23 bytes, or 41 with
// SSCD. The buffer is emptied first, and split is always set, to 0 when one command is enough.
void CParvisClassicRSAPrivateKey::creationData(unsigned int bso, bool modulus, bool isPrivate, bool sscd,
                                               unsigned int keyBits, const CBuffer& value, CBuffer& data,
                                               unsigned int& split)
{
    data.Empty();
    const unsigned char head[] = {0x83, 0x02, static_cast<unsigned char>(bso >> 8 & 0xFF),
                                  static_cast<unsigned char>(bso & 0xFF)};
    append(data, head);
    if (modulus)
        append(data, kModulusAttributes);
    else
        append(data, kExponentAttributes);
    if (isPrivate)
        append(data, kPrivateSecurity);
    else
        append(data, kPublicSecurity);
    if (sscd)
    {
        if (modulus && keyBits >= kLongKeyBits)
            append(data, kSscdLongModulus);
        else
            append(data, kSscd);
    }
    const unsigned int length = static_cast<unsigned int>(value.GetLength());
    // The 4 stands for the 8F field head that is still to be appended. A 256-byte exponent without
    // SSCD gives 23 + 4 + 256 = 283 and needs two links; a 128-byte exponent with SSCD gives 41 +
    // 4 + 128 = 173 and fits in one. For a modulus the key size decides instead.
    const unsigned int whole = static_cast<unsigned int>(data.GetLength()) + 4 + length;
    const bool twoLinks = modulus ? keyBits >= kLongKeyBits : whole >= kLongestSingle;
    // The inner length counts the 00 byte ahead of the value, and the outer length also counts the
    // inner length byte. A 128-byte value gives 0x82 and 0x81.
    unsigned char l1 = static_cast<unsigned char>(length + 2);
    unsigned char l2 = static_cast<unsigned char>(length + 1);
    split = 0;
    // With SSCD the first link holds 128 value bytes, giving 130 = 0x82 and 129 = 0x81. Without it
    // the link holds 228, giving 230 = 0xE6 and 229 = 0xE5. The full length of a 256-byte value
    // would not fit in one byte.
    if (twoLinks)
    {
        // The lengths describe the first link only.
        l1 = sscd ? 0x82 : 0xE6;
        l2 = sscd ? 0x81 : 0xE5;
        split = sscd ? kSplitWithSscd : kSplitWithoutSscd;
    }
    const unsigned char field[] = {0x8F, l1, l2, 0x00};
    append(data, field);
    data += value;
}

// Keeps the attribute EF in step with the key, so code that changes the EFID should come through
// here. An EFID of 0x3002 leads to modulus BSO 0x2002, exponent BSO 0x2102 and key reference 2.
void CParvisClassicRSAPrivateKey::setEFID(unsigned int efid)
{
    CRSAPrivateKey::setEFID(efid);
    setAttributeEFID(CParvisClassicPersonalisationDesc::EF_RSA_PRIVATE_KEY_ATTRIBUTE_EFID + (efid & 0xFF));
}

void CParvisClassicRSAPrivateKey::initializeEFID(unsigned int index)
{
    setEFID(CParvisClassicPersonalisationDesc::EF_RSA_PRIVATE_KEY_VALUE_EFID + index);
}

unsigned int CParvisClassicRSAPrivateKey::getPrivateKeyModulusEfid()
{
    return MODULUS_BSO + (m_efid & 0xFF);
}

unsigned int CParvisClassicRSAPrivateKey::getPrivateKeyExponentEfid()
{
    return EXPONENT_BSO + (m_efid & 0xFF);
}

// The stored size wins; without one the size follows from the modulus held in the object. The
// result is 0 when neither is present, which _decryptBlock and _signBlock turn into a length
// error.
unsigned int CParvisClassicRSAPrivateKey::keyBits()
{
    if (getSize() != 0)
        return getSize();
    CBuffer modulus(0);
    getModulus(modulus);
    return static_cast<unsigned int>(modulus.GetLength()) * 8;
}

unsigned int CParvisClassicRSAPrivateKey::getValueSize()
{
    // Bits / 16 is half the modulus length in bytes, and five such halves are counted: 2048 bits
    // give 128 * 5 = 640.
    return keyBits() / 16 * 5;
}

// Builds the value, real or placeholder, wraps it with creationData and sends it. When lastSw is
// given it is handed on to put, which lets the caller tell one card refusal from another; nullptr
// means the caller does not need it.
unsigned int CParvisClassicRSAPrivateKey::putComponent(bool modulus, bool placeholder, unsigned short* lastSw)
{
    CBuffer value(0);
    if (placeholder)
    {
        const unsigned int length = modulus ? keyBits() / 8 : 3;
        value.SetLength(static_cast<int>(length));
        for (unsigned int i = 0; i < length; ++i)
            value.GetLPBYTE()[i] = 0x00;
        // The top bit is set so that the placeholder has the full bit length of the key. The
        // length test keeps an unknown key size from writing into an empty buffer.
        if (modulus && length > 0)
            value.GetLPBYTE()[0] = 0x80;
    }
    else if (modulus)
        getModulus(value);
    else
        getPrivateExponent(value);
    CBuffer data(0);
    unsigned int split = 0;
    creationData(modulus ? getPrivateKeyModulusEfid() : getPrivateKeyExponentEfid(), modulus, isPrivate(),
                 m_cardModule->isSSCDActivated() != 0, keyBits(), value, data, split);
    const unsigned int status = CParvisClassicKeyObjects::put(m_cardModule, data, split, lastSw);
    // Both temporaries can hold the private exponent, so they are cleared whether or not the card
    // accepted the command.
    wipe(value);
    wipe(data);
    return status;
}

// Enters the key's place on the card itself, so it can be called alone as well as from
// createObjectValue, where the calls nest. The retry happens once, and its status is the one
// returned.
unsigned int CParvisClassicRSAPrivateKey::_createPrivateKeyModulus(short placeholder)
{
    unsigned int status = CParvisClassicObjectFiles::enter(m_cardModule, *this);
    if (status != 0)
        return status;
    unsigned short sw = 0;
    status = putComponent(true, placeholder != 0, &sw);
    if (sw == kSw6F00)
    {
        // Leftovers of this key: removed, then the whole creation once more.
        removeObject();
        // The result of the removal is not looked at, because this second attempt shows whether
        // the way is clear. removeObject also deletes the exponent BSO and the attribute EF, so
        // those have to be written after the modulus.
        status = putComponent(true, placeholder != 0, nullptr);
    }
    CParvisClassicObjectFiles::leave(m_cardModule, *this);
    return status;
}

// Does no enter or leave of its own; createObjectValue holds them around both components.
unsigned int CParvisClassicRSAPrivateKey::_createPrivateKeyExponent(short placeholder)
{
    return putComponent(false, placeholder != 0, nullptr);
}

unsigned int CParvisClassicRSAPrivateKey::createObjectValue()
{
    unsigned int status = CParvisClassicObjectFiles::enter(m_cardModule, *this);
    if (status != 0)
        return status;
    // The modulus must go first: its cleanup of leftovers removes the exponent BSO too and would
    // wipe out an exponent written earlier.
    status = _createPrivateKeyModulus(0);
    if (status == 0)
        status = _createPrivateKeyExponent(0);
    CParvisClassicObjectFiles::leave(m_cardModule, *this);
    return status;
}

unsigned int CParvisClassicRSAPrivateKey::createFileAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CParvisClassicObjectFiles::createEF(m_cardModule, *this, m_attributeEfid, record,
                                               CString(ATTRIBUTE_ACCESS));
}

unsigned int CParvisClassicRSAPrivateKey::readObject()
{
    // Only the attribute record can be read back.
    return readFileAttrib();
}

unsigned int CParvisClassicRSAPrivateKey::readFileAttrib()
{
    return CParvisClassicObjectFiles::readRecord(m_cardModule, *this);
}

// Removes modulus, exponent and attribute EF in that order and stops at the first failure, whose
// status is returned. Once enter has succeeded, every path reaches leave.
unsigned int CParvisClassicRSAPrivateKey::removeObject()
{
    unsigned int status = CParvisClassicObjectFiles::enter(m_cardModule, *this);
    if (status != 0)
        return status;
    status = CParvisClassicKeyObjects::remove(m_cardModule, getPrivateKeyModulusEfid());
    // No private exponent stays on the card.
    if (status == 0)
        status = CParvisClassicKeyObjects::remove(m_cardModule, getPrivateKeyExponentEfid());
    if (status == 0)
    {
        status = m_cardModule->_deleteFile(m_attributeEfid);
        // A key whose attribute EF was never written, such as one left by an interrupted creation,
        // still counts as removed.
        if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
            status = 0;
    }
    CParvisClassicObjectFiles::leave(m_cardModule, *this);
    return status;
}

unsigned int CParvisClassicRSAPrivateKey::updateAttrib()
{
    return CParvisClassicObjectFiles::recreate(m_cardModule, *this, m_attributeEfid,
                                               [this] { return createFileAttrib(); });
}

unsigned int CParvisClassicRSAPrivateKey::updateValue()
{
    // A key is never rewritten in place.
    return 0;
}

// The caller owns the returned object. The copy works on the same card module as the original.
CCardObject* CParvisClassicRSAPrivateKey::clone()
{
    CParvisClassicRSAPrivateKey* copy = new CParvisClassicRSAPrivateKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CParvisClassicRSAPrivateKey::getObjectDefaultSize()
{
    return CRSAPrivateKeyRecord::defaultSize(*this);
}

void CParvisClassicRSAPrivateKey::getAttributeInfoField(CBuffer& record)
{
    CRSAPrivateKeyRecord::write(*this, record);
}

void CParvisClassicRSAPrivateKey::setObjectAttribut(const CBuffer& attributes)
{
    unsigned short pos = 0;
    CRSAPrivateKeyRecord::read(*this, attributes, pos, keyBits());
}

void CParvisClassicRSAPrivateKey::copyObject(CCardObject* source)
{
    // A source of another class has no algorithm fields to take over, so it goes straight to the
    // base copy. m_rawSignature is not carried over; _signBlockInit sets it before a signature.
    if (auto* key = dynamic_cast<CParvisClassicRSAPrivateKey*>(source))
    {
        m_signAlgorithm = key->m_signAlgorithm;
        m_decipherAlgorithm = key->m_decipherAlgorithm;
    }
    CRSAPrivateKey::copyObject(source);
}

unsigned int CParvisClassicRSAPrivateKey::getEncryptionAlgo()
{
    return m_decipherAlgorithm;
}

unsigned int CParvisClassicRSAPrivateKey::getSignatureAlgo()
{
    return m_signAlgorithm;
}

// Accepts PKCS#1 v1.5 and raw RSA, neither of which takes a parameter. A refused mechanism leaves
// the earlier choice unchanged.
unsigned int CParvisClassicRSAPrivateKey::_decryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    if (mechanism.mechanism != CKM_RSA_PKCS && mechanism.mechanism != CKM_RSA_X_509)
        return CKR_MECHANISM_INVALID;
    if (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0)
        return CKR_MECHANISM_PARAM_INVALID;
    m_decipherAlgorithm = mechanism.mechanism == CKM_RSA_PKCS ? ALGORITHM_PKCS1 : ALGORITHM_RAW;
    return 0;
}

unsigned int CParvisClassicRSAPrivateKey::_signBlockInit(const _MECHANISM_PARAM& mechanism)
{
    if (mechanism.mechanism != CKM_RSA_PKCS && mechanism.mechanism != CKM_RSA_X_509)
        return CKR_MECHANISM_INVALID;
    if (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0)
        return CKR_MECHANISM_PARAM_INVALID;
    m_rawSignature = mechanism.mechanism == CKM_RSA_X_509;
    // A raw signature is a raw decipherment on the card, so the choice lands in the field that
    // _decryptBlock reads as well. A later decryption needs its own _decryptBlockInit.
    if (m_rawSignature)
        m_decipherAlgorithm = ALGORITHM_RAW;
    else
        m_signAlgorithm = ALGORITHM_PKCS1;
    return 0;
}

// The operation may run twice, so it must set up its key selection and in/out lengths afresh on
// each run. The results of the reset and the new authentication are not checked; the status of the
// second run is returned as it is, and there is no third.
template <typename Operation>
unsigned int CParvisClassicRSAPrivateKey::withRecovery(Operation operation, bool lostPin6A)
{
    unsigned int status = operation();
    if (status == kUnexpected || (lostPin6A && status == kLostState))
    {
        m_cardModule->reInitCardStatus();
        m_cardModule->_reAuthenticate(true, 0);
        status = operation();
    }
    else if (status == SW_6984)
    {
        m_cardModule->reInitCardStatus();
        status = operation();
    }
    return status;
}

// The output argument is used as the address of the caller's buffer itself, despite its
// double-pointer type. A null output asks for the length, yet the card still deciphers, as the
// length comes from its answer.
unsigned int CParvisClassicRSAPrivateKey::_decryptBlock(unsigned char* input, unsigned int inputLength,
                                                        unsigned char** output, unsigned int* outputLength)
{
    auto* card = dynamic_cast<CParvisClassicCardModule*>(m_cardModule);
    if (outputLength == nullptr || card == nullptr)
        return kNullArgument;
    // Anything but a cryptogram of the modulus's length is no cryptogram
    // of this key.
    const unsigned int keyBytes = keyBits() / 8;
    if (input == nullptr || inputLength == 0 || inputLength != keyBytes)
        return CKR_ENCRYPTED_DATA_LEN_RANGE;
    unsigned int status = CParvisClassicObjectFiles::enter(m_cardModule, *this);
    if (status != 0)
        return status;
    // The extra zero byte in front is the indicator sent before the cryptogram, so a 2048-bit key
    // sends 257 bytes.
    std::vector<unsigned char> cryptogram(inputLength + 1, 0x00);
    std::memcpy(cryptogram.data() + 1, input, inputLength);
    std::vector<unsigned char> plain(kWorkRoom);
    unsigned int n = 0;
    status = withRecovery(
        [&]
        {
            unsigned int result = card->_initdecipher(m_efid & 0xFF, CLASSIC_ENCRYPTION_RSA, nullptr);
            if (result != 0)
                return result;
            unsigned char* p = plain.data();
            // The card call changes the length, so a repeated run has to start again from the full
            // room.
            n = kWorkRoom;
            return card->_rsadecipher(cryptogram.data(), static_cast<unsigned int>(cryptogram.size()), &p,
                                      &n);
        },
        true);
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    // The length reported here still includes any PKCS#1 padding, so it is an upper bound for the
    // message.
    if (status == 0 && out == nullptr)
        *outputLength = n;
    else if (status == 0)
    {
        size_t start = 0;
        if (m_decipherAlgorithm == ALGORITHM_PKCS1)
        {
            // In a valid block the message comes after the padding, so its offset cannot be 0 and
            // that value can signal a bad block. With n = 256 and an offset of 224, the message is
            // 32 bytes.
            start = CPkcs1Block::type2MessageOffset(plain.data(), n);
            if (start == 0)
                status = CKR_ENCRYPTED_DATA_INVALID;
        }
        const unsigned int message = n - static_cast<unsigned int>(start);
        if (status == 0 && *outputLength < message)
        {
            // The status the engine keeps the operation for: the caller
            // gets CKR_BUFFER_TOO_SMALL and asks again with more room.
            *outputLength = message;
            status = ERROR_NOT_ENOUGH_MEMORY;
        }
        else if (status == 0)
        {
            // The caller's whole room is cleared, so nothing old remains behind a shorter message.
            std::memset(out, 0, *outputLength);
            std::memcpy(out, plain.data() + start, message);
            *outputLength = message;
        }
    }
    // The scratch room holds the plaintext and is cleared on failure as well.
    CUtils::SecureZeroMemory(plain.data(), static_cast<unsigned long>(plain.size()));
    CParvisClassicObjectFiles::leave(m_cardModule, *this);
    return status;
}

unsigned int CParvisClassicRSAPrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                                     unsigned char** output, unsigned int* outputLength)
{
    auto* card = dynamic_cast<CParvisClassicCardModule*>(m_cardModule);
    if (outputLength == nullptr || card == nullptr)
        return kNullArgument;
    const unsigned int keyBytes = keyBits() / 8;
    if (output == nullptr)
    {
        // A length query: the signature is as long as the modulus.
        *outputLength = keyBytes;
        return 0;
    }
    std::vector<unsigned char> block(keyBytes + 1, 0x00);
    if (keyBytes == 0 || inputLength > keyBytes || (inputLength != 0 && input == nullptr))
        return CKR_DATA_LEN_RANGE;
    // Raw data is right-aligned behind zeros: 20 bytes under a 2048-bit key start at offset 1 +
    // 236 = 237. Otherwise type1 fills the keyBytes after the leading 00, and its refusal is
    // reported as a length error.
    if (m_rawSignature)
    {
        if (inputLength != 0)
            std::memcpy(block.data() + 1 + (keyBytes - inputLength), input, inputLength);
    }
    else if (!CPkcs1Block::type1(input, inputLength, block.data() + 1, keyBytes))
        return CKR_DATA_LEN_RANGE;
    // PKCS#1 signatures are made from another directory of the profile. The switch comes before
    // enter and is undone after leave, also when signing failed; if the switch itself fails,
    // nothing has been entered yet.
    IPersonalisationDesc* profile = m_cardModule->getPersoDesc();
    unsigned int status = 0;
    if (!m_rawSignature && profile != nullptr)
    {
        status = profile->goFromDefaultDFToVELKADF();
        if (status != 0)
            return status;
    }
    status = CParvisClassicObjectFiles::enter(m_cardModule, *this);
    if (status == 0)
    {
        unsigned char* out = reinterpret_cast<unsigned char*>(output);
        const unsigned int room = *outputLength;
        // The caller's room is saved beforehand because a failed run may already have overwritten
        // *outputLength. For a raw signature, status 0x8010006A goes back to the caller without a
        // retry.
        status = withRecovery(
            [&]
            {
                unsigned int result = card->_initdecipher(m_efid & 0xFF, CLASSIC_ENCRYPTION_RSA, nullptr);
                if (result != 0)
                    return result;
                *outputLength = room;
                return card->_rsadecipher(block.data(), static_cast<unsigned int>(block.size()), &out,
                                          outputLength);
            },
            !m_rawSignature);
        CParvisClassicObjectFiles::leave(m_cardModule, *this);
    }
    if (!m_rawSignature && profile != nullptr)
        profile->goFromVELKADFToDefaultDF();
    return status;
}
