/*
 * Keeps an RSA private key on the card as a key EF with an attribute EF, and has the card sign and
 * decipher with it. An init method checks the mechanism and leaves the choice in the algorithm and
 * raw-signature members, which the matching block method then relies on. Block methods reach the
 * card through inKeyDF, which selects the key DF, runs the operation and moves back; creating and
 * updating the key value change the DF themselves. Key components, plaintext and raw blocks pass
 * through local buffers that are zeroed after use.
 */
#include "CSorvanRSAPrivateKey.h"

#include <cstring>
#include <vector>

#include "CSorvan22CardModule.h"
#include "CSorvanObjectStorage.h"
#include "CardModule/AttributeRecords/CRSAPrivateKeyRecord.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const char* const kKeyAccess = "2121FF21FFFFFFFF";
const char* const kAttributeAccess = "21000000FFFFFFFF";
const unsigned int kWorkRoom = 4096;
const unsigned int kDoubleSignatureBits = 2048;

void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

bool hasParameter(const _MECHANISM_PARAM& mechanism)
{
    return mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0;
}

} // namespace

const char* const CSorvanRSAPrivateKey::DOUBLE_SIGNATURE_MODEL = "Nimbo64 RSA v5.1";

CSorvanRSAPrivateKey::CSorvanRSAPrivateKey(ICardModuleBase* module)
    : CRSAPrivateKey(module), m_signAlgorithm(SV22_SIGN_RSA_PKCS1),
      m_decipherAlgorithm(SV22_CIPHER_RSA_PKCS1), m_rawSignature(false)
{
    setToken(1);
}

CSorvanRSAPrivateKey::~CSorvanRSAPrivateKey() {}

// Pairs the two EFs by their low byte: key EF 0x3005 gets attribute EF 0x3105.
void CSorvanRSAPrivateKey::setEFID(unsigned int efid)
{
    CRSAPrivateKey::setEFID(efid);
    setAttributeEFID(ATTRIBUTE_EFID + (efid & 0xFF));
}

// The index has to stay below 0x100, because 0x3000 + 0x100 is already the start of the attribute
// range.
void CSorvanRSAPrivateKey::initializeEFID(unsigned int index)
{
    setEFID(VALUE_EFID + index);
}

// Falls back on the modulus when no size is set: 256 bytes give 2048. With neither known the
// result is 0, and _decryptBlock then refuses any input.
unsigned int CSorvanRSAPrivateKey::keyBits()
{
    if (getSize() != 0)
        return getSize();
    CBuffer modulus(0);
    getModulus(modulus);
    return static_cast<unsigned int>(modulus.GetLength()) * 8;
}

// Five components of half the modulus length: at 2048 bits, 2048 / 16 = 128 bytes each and 640
// together.
unsigned int CSorvanRSAPrivateKey::getValueSize()
{
    return keyBits() / 16 * 5;
}

unsigned int CSorvanRSAPrivateKey::changeDF()
{
    return CSorvanObjectStorage::enterObjectDF(m_cardModule, isPrivate());
}

unsigned int CSorvanRSAPrivateKey::createObjectValue()
{
    CSorvan22CardModule* card = CSorvanObjectStorage::sorvan(m_cardModule);
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = CSorvanObjectStorage::enterDF(card, CSorvanObjectStorage::DF_PRIVATE);
    if (status != 0)
        return status;
    status =
        card->_createFile(CSorvanObjectStorage::RSA_PRIVATE_KEY_FILE, m_efid, keyBits(), CString(kKeyAccess));
    if (status == 0)
    {
        // 1 p, 2 q, 3 q^-1 mod p, 4 d mod (p-1), 5 d mod (q-1).
        void (CRSAPrivateKey::*const parts[])(CBuffer&) = {
            &CRSAPrivateKey::getPrimeP, &CRSAPrivateKey::getPrimeQ, &CRSAPrivateKey::getCoefficient,
            &CRSAPrivateKey::getExponentP, &CRSAPrivateKey::getExponentQ};
        // Numbers follow the order of the array, so reordering the getters would store values
        // under the wrong component.
        unsigned char number = 1;
        for (auto part : parts)
        {
            CBuffer component(0);
            (this->*part)(component);
            status = card->_updatePrivateKeyComponent(number++, component);
            // Wiped before the status is checked, so a failed write leaves no copy here either.
            wipe(component);
            if (status != 0)
                break;
        }
        // Meant for a key EF that lacks components. The result of the deletion is dropped, so the
        // caller sees the error of the failed write.
        if (status != 0)
            card->_deleteFile(m_efid);
    }
    card->_selectParent();
    return status;
}

unsigned int CSorvanRSAPrivateKey::createFileAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CSorvanObjectStorage::createRecord(m_cardModule, CSorvanObjectStorage::DF_PRIVATE, *this, record,
                                              CString(kAttributeAccess));
}

// The flag makes a nested call return 0 instead of reading again. After a failure the object is
// not marked as read, and a later call tries once more.
unsigned int CSorvanRSAPrivateKey::readObject()
{
    // The key EF cannot be read: the record is all there is.
    if (isRead() || isCurrentlyReading())
        return 0;
    m_currentlyReading = 1;
    const unsigned int status = readFileAttrib();
    m_currentlyReading = 0;
    if (status == 0)
        setRead(1);
    return status;
}

// A refused read is repeated once, provided the module counts as authenticated and the PIN can be
// verified again; otherwise the original security violation is returned.
unsigned int CSorvanRSAPrivateKey::readFileAttrib()
{
    unsigned int status =
        CSorvanObjectStorage::readRecord(m_cardModule, CSorvanObjectStorage::DF_PRIVATE, *this);
    if (status != static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
        return status;
    if (m_cardModule->isAuthenticate() == 0 || m_cardModule->_reAuthenticate(true, 0) != 0)
        return status;
    return CSorvanObjectStorage::readRecord(m_cardModule, CSorvanObjectStorage::DF_PRIVATE, *this);
}

unsigned int CSorvanRSAPrivateKey::removeObject()
{
    return CSorvanObjectStorage::removeObject(m_cardModule, CSorvanObjectStorage::DF_PRIVATE, *this);
}

unsigned int CSorvanRSAPrivateKey::updateAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    // The key and its record always live in the private object DF.
    return CSorvanObjectStorage::updateRecord(m_cardModule, CSorvanObjectStorage::DF_PRIVATE, *this, record);
}

// Prime p stands for the private part as a whole. When it is present, the key EF is deleted and
// created anew, because createObjectValue begins by creating the file.
unsigned int CSorvanRSAPrivateKey::updateValue()
{
    CBuffer prime(0);
    getPrimeP(prime);
    const bool none = prime.GetLength() == 0;
    wipe(prime);
    // A key known by its public parts only has nothing to write.
    if (none)
        return 0;
    unsigned int status = CSorvanObjectStorage::enterDF(m_cardModule, CSorvanObjectStorage::DF_PRIVATE);
    if (status != 0)
        return status;
    status = m_cardModule->_deleteFile(m_efid);
    // Leaves the DF first, as createObjectValue enters it on its own.
    m_cardModule->_selectParent();
    return status != 0 ? status : createObjectValue();
}

CCardObject* CSorvanRSAPrivateKey::clone()
{
    CSorvanRSAPrivateKey* copy = new CSorvanRSAPrivateKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CSorvanRSAPrivateKey::getObjectDefaultSize()
{
    return CRSAPrivateKeyRecord::defaultSize(*this);
}

void CSorvanRSAPrivateKey::getAttributeInfoField(CBuffer& record)
{
    CRSAPrivateKeyRecord::write(*this, record);
}

void CSorvanRSAPrivateKey::setObjectAttribut(const CBuffer& attributes)
{
    unsigned short pos = 0;
    CRSAPrivateKeyRecord::read(*this, attributes, pos, keyBits());
}

// The checks precede the assignment, so a refused mechanism keeps the previous choice.
unsigned int CSorvanRSAPrivateKey::_decryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    if (mechanism.mechanism != CKM_RSA_PKCS && mechanism.mechanism != CKM_RSA_X_509)
        return kMechanismInvalid;
    if (hasParameter(mechanism))
        return kMechanismParamInvalid;
    m_decipherAlgorithm = mechanism.mechanism == CKM_RSA_PKCS ? SV22_CIPHER_RSA_PKCS1 : SV22_CIPHER_RSA_RAW;
    return 0;
}

// The work buffer is emptied before the checks, so data from an earlier operation is gone even if
// the mechanism is refused. A raw signature is done by deciphering and also switches the member
// _decryptBlock reads, so a decryption needs its own init afterwards.
unsigned int CSorvanRSAPrivateKey::_signBlockInit(const _MECHANISM_PARAM& mechanism)
{
    stage().workBuffer().Empty();
    if (mechanism.mechanism != CKM_RSA_PKCS && mechanism.mechanism != CKM_RSA_X_509)
        return kMechanismInvalid;
    if (hasParameter(mechanism))
        return kMechanismParamInvalid;
    m_rawSignature = mechanism.mechanism == CKM_RSA_X_509;
    if (m_rawSignature)
        m_decipherAlgorithm = SV22_CIPHER_RSA_RAW;
    else
        m_signAlgorithm = SV22_SIGN_RSA_PKCS1;
    return 0;
}

// The operation can run twice, so it has to start from scratch each time: set its algorithm on the
// card again and restore its in/out lengths. The moves are undone in reverse order, and the
// profile's return move is made even when entering the private DF failed. Without a profile its
// two moves are skipped.
template <typename Operation> unsigned int CSorvanRSAPrivateKey::inKeyDF(Operation operation)
{
    CSorvan22CardModule* card = CSorvanObjectStorage::sorvan(m_cardModule);
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    IPersonalisationDesc* profile = card->getPersoDesc();
    unsigned int status = profile != nullptr ? profile->goFromDefaultDFToVELKADF() : 0;
    if (status != 0)
        return status;
    status = CSorvanObjectStorage::enterDF(card, CSorvanObjectStorage::DF_PRIVATE);
    if (status == 0)
    {
        status = operation(*card);
        if (status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION) &&
            card->_reAuthenticate(true, 0) == 0)
            status = operation(*card);
        card->_selectParent();
    }
    if (profile != nullptr)
        profile->goFromVELKADFToDefaultDF();
    return status;
}

// Despite its type, output is the caller's buffer itself, hence the cast below. With a null buffer
// the card still deciphers, and the plaintext length is returned in outputLength.
unsigned int CSorvanRSAPrivateKey::_decryptBlock(unsigned char* input, unsigned int inputLength,
                                                 unsigned char** output, unsigned int* outputLength)
{
    if (outputLength == nullptr)
        return kNullArgument;
    if (inputLength == 0 || inputLength > keyBits() / 8)
        return static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    std::vector<unsigned char> plain(kWorkRoom);
    unsigned int plainLength = 0;
    unsigned int status = inKeyDF(
        [&](CSorvan22CardModule& card)
        {
            unsigned int result = card._initdecipher(
                m_efid, static_cast<Sorvan22EncryptionAlgorithm>(m_decipherAlgorithm), nullptr);
            if (result != 0)
                return result;
            unsigned char* p = plain.data();
            plainLength = kWorkRoom;
            return card._rsadecipher(input, inputLength, &p, &plainLength);
        });
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    if (status == 0)
    {
        // With room for 100 bytes and 117 of plaintext, the caller gets 117 and
        // SCARD_E_INSUFFICIENT_BUFFER, with nothing copied.
        const unsigned int room = *outputLength;
        *outputLength = plainLength;
        if (out != nullptr && room < plainLength)
            status = static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
        else if (out != nullptr)
        {
            std::memset(out, 0, room);
            std::memcpy(out, plain.data(), plainLength);
        }
    }
    CUtils::SecureZeroMemory(plain.data(), static_cast<unsigned long>(plain.size()));
    return status;
}

// Runs within inKeyDF, which has already checked the card and selected the DF of the key.
unsigned int CSorvanRSAPrivateKey::signOnce(unsigned char* input, unsigned int inputLength,
                                            unsigned char* output, unsigned int* outputLength)
{
    CSorvan22CardModule* card = CSorvanObjectStorage::sorvan(m_cardModule);
    const unsigned int room = *outputLength;
    unsigned int status = card->_initsign(m_efid, static_cast<Sorvan22SignatureAlgorithm>(m_signAlgorithm));
    if (status == 0)
        status = card->_sign(input, inputLength, &output, outputLength);
    if (status != 0)
        return status;
    const CK_TOKEN_INFO token = card->getTokenInformation();
    // The PKCS#11 model field has 16 bytes and no terminator, so the comparison is bounded by
    // length; other models and key sizes keep the first signature.
    const size_t modelLength = std::strlen(DOUBLE_SIGNATURE_MODEL);
    if (keyBits() != kDoubleSignatureBits ||
        std::memcmp(token.model, DOUBLE_SIGNATURE_MODEL, std::min(modelLength, sizeof(token.model))) != 0)
        return 0;
    // That model's first signature does not count: the second is the result.
    *outputLength = room;
    status = card->_initsign(m_efid, static_cast<Sorvan22SignatureAlgorithm>(m_signAlgorithm));
    if (status == 0)
        status = card->_sign(input, inputLength, &output, outputLength);
    return status;
}

// _signBlockInit has chosen the path. PKCS#1 data goes to signOnce as it came; raw data is padded
// here and deciphered, since both are the same RSA operation with the private exponent. Here too
// output is the buffer itself.
unsigned int CSorvanRSAPrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                              unsigned char** output, unsigned int* outputLength)
{
    if (outputLength == nullptr)
        return kNullArgument;
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    const unsigned int room = *outputLength;
    if (!m_rawSignature)
        return inKeyDF(
            [&](CSorvan22CardModule&)
            {
                *outputLength = room;
                return signOnce(input, inputLength, out, outputLength);
            });
    // A raw block: the data left-padded with zeros to the modulus, deciphered.
    const unsigned int blockLength = keyBits() / 8;
    if (inputLength > blockLength)
        return static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    // For a 2048-bit key and 20 bytes of input, 236 zeros come first and the data fills offsets
    // 236 to 255. Empty input leaves the zeros and skips the copy.
    std::vector<unsigned char> block(blockLength, 0);
    if (inputLength != 0)
        std::memcpy(block.data() + (blockLength - inputLength), input, inputLength);
    const unsigned int status = inKeyDF(
        [&](CSorvan22CardModule& card)
        {
            unsigned int result = card._initdecipher(m_efid, SV22_CIPHER_RSA_RAW, nullptr);
            if (result != 0)
                return result;
            *outputLength = room;
            return card._rsadecipher(block.data(), blockLength, &out, outputLength);
        });
    CUtils::SecureZeroMemory(block.data(), static_cast<unsigned long>(block.size()));
    return status;
}
