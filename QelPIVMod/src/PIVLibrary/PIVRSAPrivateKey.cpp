/*
 * Runs RSA signatures and decryptions on the card, and imports, deletes and reads back the key. An
 * operation starts with its Init hook, which hands the access conditions to the module and records
 * whether the mechanism is raw; the block hook then relies on that flag. signBlock and
 * decryptBlock make two module calls, _initdecipher with the key and algorithm, then _rsadecipher
 * with the data. When the card refuses, they may restart it and call themselves again with
 * mayRetry false, which ends the recursion.
 */
#include "PIVLibrary/PIVRSAPrivateKey.h"

#include <cstring>
#include <vector>

#include "CardModule/CardKeyEncoding.h"
#include "CardModule/ModuleHelpers.h"
#include "Cryptoki/CryptokiTypes.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVKeyCommands.h"
#include "PIVLibrary/PIVKeyImport.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/PcscStatus.h"

using PIVTlv::Bytes;

namespace
{

const VirtualSlotMode DEFAULT_SLOT_MODE = 0;

} // namespace

// Both raw flags start at 0, so blocks are padded and unpadded here until an Init hook sees
// CKM_RSA_X_509.
PIVRSAPrivateKey::PIVRSAPrivateKey(ICardModuleBase* module)
    : PIVCardPrivateKey(module), m_rawSignature(0), m_rawDecryption(0)
{
    m_attributes.setBool(CKA_LOCAL, 1);
}

PIVRSAPrivateKey::~PIVRSAPrivateKey() {}

// An identifier set from the card's record or the certificate wins; only an unset one is derived
// from the key itself. The callers treat 0 as no usable algorithm.
AlgoId PIVRSAPrivateKey::getIdentifier()
{
    if (m_algorithmIdentifier != PIVAlgorithm::UNSET)
        return m_algorithmIdentifier;
    return PIVKeyImport::rsaIdentifier(*this);
}

unsigned int PIVRSAPrivateKey::getObjectDefaultSize()
{
    return getValueSize();
}

void PIVRSAPrivateKey::getAttributeInfoField(CBuffer&) {}

// The card status is reset first, then the login is repeated if asked for. Callers must have
// checked m_pivModule, which is used here without a test.
void PIVRSAPrivateKey::restartCard(bool reAuthenticate)
{
    m_pivModule->reInitCardStatus();
    if (reAuthenticate)
        m_pivModule->_reAuthenticate(false, DEFAULT_SLOT_MODE);
}

unsigned int PIVRSAPrivateKey::_signBlockInit(const _MECHANISM_PARAM& mechanism)
{
    // The outcome is kept in m_initStatus as well as returned, so that _signBlock refuses to run
    // after a failed init. It is cleared here to let a new operation recover from an earlier
    // failure.
    m_initStatus = 0;
    if (m_pivModule == nullptr || m_pivModule->findKeyID(this) == 0 || getIdentifier() == 0)
    {
        m_initStatus = SCARD_E_INVALID_PARAMETER;
        return m_initStatus;
    }
    m_pivModule->setKeyAccessCondition(getAc());
    m_rawSignature = mechanism.mechanism == CKM_RSA_X_509 ? 1 : 0;
    return 0;
}

unsigned int PIVRSAPrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                          unsigned char** output, unsigned int* outputLength)
{
    if (m_initStatus != 0)
        return m_initStatus;
    if (m_pivModule == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    return signBlock(input, inputLength, output, outputLength, true);
}

unsigned int PIVRSAPrivateKey::signBlock(unsigned char* input, unsigned int inputLength,
                                         unsigned char** output, unsigned int* outputLength, bool mayRetry)
{
    // k is the modulus length in bytes, 256 for a 2048-bit key.
    const unsigned int k = getSize() / 8;
    const unsigned char reference = m_pivModule->findKeyID(this);
    unsigned int result = m_pivModule->_initdecipher(reference, getIdentifier(), nullptr);
    // A refusal this early has used none of the input, so the whole method can start over, this
    // time without a further retry.
    if (isRefusedForNow(result) && mayRetry)
    {
        restartCard(true);
        return signBlock(input, inputLength, output, outputLength, false);
    }
    if (m_rawSignature)
    {
        // The caller's bytes with their own length.
        if (result == 0)
            result = m_pivModule->_rsadecipher(input, inputLength, output, outputLength);
        if (isRefusedForNow(result) && mayRetry)
        {
            restartCard(true);
            result = m_pivModule->_rsadecipher(input, inputLength, output, outputLength);
        }
        return result;
    }
    if (result != 0)
        return result;

    Bytes block;
    // With PSS the base has already encoded the input, so it is sent as it stands and only has to
    // fit the modulus.
    if (stage().rsaSign().getPss() != nullptr)
    {
        if (inputLength > k)
            return CKR_DATA_INVALID;
        block.assign(input, input + inputLength);
    }
    else
    {
        // PKCS#1 v1.5 block type 1.
        if (inputLength + 3 > k)
            return CKR_DATA_INVALID;
        // With k = 256 and a 51-byte input, bytes 0 and 1 are 00 01, bytes 2 to 203 stay FF, byte
        // 204 is the 00 separator and the input fills 205 to 255. The length test above leaves
        // room for the three fixed bytes.
        block.assign(k, 0xFF);
        block[0] = 0x00;
        block[1] = 0x01;
        block[k - inputLength - 1] = 0x00;
        if (inputLength != 0)
            memcpy(block.data() + (k - inputLength), input, inputLength);
    }
    result = m_pivModule->_rsadecipher(block.data(), static_cast<unsigned int>(block.size()), output,
                                       outputLength);
    PIVTlv::wipe(block);
    // This status restarts the card without a new login. The block was wiped, so the second pass
    // builds it again from the input.
    if (result == SW_6984 && mayRetry)
    {
        restartCard(false);
        return signBlock(input, inputLength, output, outputLength, false);
    }
    return result;
}

unsigned int PIVRSAPrivateKey::_decryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    // Unlike signing, no status is kept: the caller has to stop when this returns an error.
    if (m_pivModule == nullptr || m_pivModule->findKeyID(this) == 0 || getIdentifier() == 0)
        return SCARD_E_INVALID_PARAMETER;
    m_pivModule->setKeyAccessCondition(getAc());
    if (mechanism.mechanism != CKM_RSA_PKCS && mechanism.mechanism != CKM_RSA_X_509)
        return CKR_MECHANISM_INVALID;
    if (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0)
        return CKR_MECHANISM_PARAM_INVALID;
    m_rawDecryption = mechanism.mechanism == CKM_RSA_X_509 ? 1 : 0;
    return 0;
}

unsigned int PIVRSAPrivateKey::_decryptBlock(unsigned char* input, unsigned int inputLength,
                                             unsigned char** output, unsigned int* outputLength)
{
    if (outputLength == nullptr || input == nullptr || m_pivModule == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // An RSA ciphertext is as long as the modulus, so another length is turned away before the
    // card is involved.
    if (!CardKeyEncoding::fillsModulus(*this, inputLength))
        return SCARD_E_INSUFFICIENT_BUFFER;
    // Although typed as a pointer to a pointer, output carries the address of the caller's buffer
    // itself; decryptBlock copies into it directly.
    return decryptBlock(input, inputLength, reinterpret_cast<unsigned char*>(output), outputLength, true);
}

unsigned int PIVRSAPrivateKey::decryptBlock(unsigned char* input, unsigned int inputLength,
                                            unsigned char* output, unsigned int* outputLength, bool mayRetry)
{
    // The card answers with one block of the input's length.
    Bytes plain(inputLength);
    unsigned int plainLength = static_cast<unsigned int>(plain.size());
    // The key is addressed by its EFID, which holds the key reference, cut to one byte.
    unsigned int result =
        m_pivModule->_initdecipher(static_cast<unsigned char>(getEFID()), getIdentifier(), nullptr);
    if (result == 0)
        result = m_pivModule->_rsadecipher(input, inputLength,
                                           reinterpret_cast<unsigned char**>(plain.data()), &plainLength);
    if (result != 0)
    {
        // The buffer is wiped on each way out, as it may hold plaintext. Here that comes before
        // the retry, which allocates its own.
        PIVTlv::wipe(plain);
        if (isRefusedForNow(result) && mayRetry)
        {
            restartCard(true);
            return decryptBlock(input, inputLength, output, outputLength, false);
        }
        if (result == SW_6984 && mayRetry)
        {
            restartCard(false);
            return decryptBlock(input, inputLength, output, outputLength, false);
        }
        return result;
    }
    plain.resize(plainLength);

    size_t start = 0;
    if (!m_rawDecryption)
    {
        // PKCS#1 v1.5 block type 2: 00 02, the padding string, 00, the message.
        size_t separator = 2;
        // In 00 02 A1 B2 00 48 49 the scan starts at index 2 and stops at 4, so the message starts
        // at 5 and is 2 bytes long. Without a zero byte the scan ends at the block's size, which
        // the next test rejects.
        while (separator < plain.size() && plain[separator] != 0x00)
            ++separator;
        if (plain.size() < 3 || plain[0] != 0x00 || plain[1] != 0x02 || separator >= plain.size())
        {
            PIVTlv::wipe(plain);
            return CKR_ENCRYPTED_DATA_INVALID;
        }
        start = separator + 1;
    }
    const unsigned int messageLength = static_cast<unsigned int>(plain.size() - start);
    if (output == nullptr)
    {
        // A length query: the block bounds the message.
        *outputLength = static_cast<unsigned int>(plain.size());
        PIVTlv::wipe(plain);
        VELKA_LOGGER->writeLogs(SEV_INFO, " _decryptBlock 8\r\n");
        return 0;
    }
    // The needed length is handed back, so the caller can come again with a larger buffer; that
    // call decrypts on the card anew.
    if (*outputLength < messageLength)
    {
        *outputLength = messageLength;
        PIVTlv::wipe(plain);
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    if (messageLength != 0)
        memcpy(output, plain.data() + start, messageLength);
    *outputLength = messageLength;
    PIVTlv::wipe(plain);
    VELKA_LOGGER->writeLogs(SEV_INFO, " _decryptBlock 8\r\n");
    return 0;
}

unsigned int PIVRSAPrivateKey::createKey()
{
    unsigned char reference = 0;
    // beginKeyWrite supplies the key reference that the import pieces are built with, and its
    // error ends the import.
    const unsigned int begun = PIVKeyCommands::beginKeyWrite(m_pivModule, this, reference);
    if (begun != 0)
        return begun;
    const unsigned char algorithm = static_cast<unsigned char>(getIdentifier());
    if (algorithm == 0)
        return SCARD_E_INVALID_PARAMETER;

    // Every component is checked before the first command, so that a key
    // that cannot be imported leaves the card as it was.
    std::vector<Bytes> pieces;
    const unsigned int result =
        PIVKeyImport::rsaPieces(*this, reference, algorithm, SCARD_E_INVALID_PARAMETER, pieces);
    if (result != 0)
        return result;
    return PIVKeyImport::sendAll(*m_pivModule, pieces);
}

unsigned int PIVRSAPrivateKey::removeObject()
{
    if (m_pivModule == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    PIVKeyCommands::enableSecureMessaging(*m_pivModule);
    if (m_pivModule->isWriteProtected())
        return CKR_TOKEN_WRITE_PROTECTED;
    if (getIdentifier() == 0 || getEFID() == 0)
        return SCARD_E_INVALID_PARAMETER;
    return PIVKeyCommands::deleteKey(*m_pivModule, static_cast<unsigned char>(getEFID() & 0xFF));
}

unsigned int PIVRSAPrivateKey::readPublicKey()
{
    if (m_pivModule == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CBuffer answer(0);
    const unsigned int result = PIVKeyCommands::readPublicTemplate(
        *m_pivModule, static_cast<unsigned char>(getEFID() & 0xFF), answer);
    if (result != 0)
        return result;
    CBuffer value(0);
    // Tag 81 carries the modulus and 82 the exponent. A size already known is kept; otherwise a
    // 256-byte modulus gives 2048 bits. A component missing from the answer leaves its attribute
    // as it was, and the call still returns 0.
    if (PIVKeyCommands::publicComponent(answer, 0x81, value))
    {
        setModulus(value);
        if (getSize() == 0)
            setSize(static_cast<unsigned int>(value.GetLength()) * 8);
    }
    if (PIVKeyCommands::publicComponent(answer, 0x82, value))
        setPublicExponent(value);
    return 0;
}
