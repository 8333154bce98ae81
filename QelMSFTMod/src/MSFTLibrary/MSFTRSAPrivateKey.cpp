/*
 * Performs RSA decryption, signing and key import with a private key held on the card. An init
 * call checks the mechanism and stores the outcome in members that the following block call reads,
 * so init must come first. Both directions use the same card operation, _initdecipher followed by
 * _rsadecipher, while padding is built or removed here. Some refused operations are repeated by a
 * recursive call that carries the repeated flag.
 */
#include "MSFTLibrary/MSFTRSAPrivateKey.h"

#include "CardModule/CardKeyEncoding.h"
#include "CardModule/ModuleHelpers.h"
#include "Cryptoki/CryptokiTypes.h"
#include "MSFTLibrary/MSFTCardModule.h"
#include "MSFTLibrary/MSFTKeyContainer.h"
#include "MSFTLibrary/MSFTPersonalisationDesc.h"
#include "PIVLibrary/PIVKeyImport.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

#include <cstring>

using PIVTlv::Bytes;

namespace
{

const unsigned int kDecipherBuffer = 4096;
// 00 01, at least eight FF, 00.
const unsigned int kPkcs1Overhead = 11;
const unsigned int kMinimumPadding = 8;

// PKCS#1 v1.5 block type 2: 00 02, eight or more non-zero bytes, 00, the
// message; the message's offset, or 0 when the block is not of that form.
size_t messageOffset(const unsigned char* block, size_t length)
{
    if (length < kPkcs1Overhead || block[0] != 0x00 || block[1] != 0x02)
        return 0;
    // In a 256-byte block with a 32-byte message the padding fills bytes 2 to 222, the zero is at
    // 223 and 224 is returned.
    size_t at = 2;
    while (at < length && block[at] != 0x00)
        ++at;
    if (at >= length || at - 2 < kMinimumPadding)
        return 0;
    return at + 1;
}

} // namespace

MSFTRSAPrivateKey::MSFTRSAPrivateKey(ICardModuleBase* module)
    : MSFTCardPrivateKey(module), m_rawSignature(false), m_decryptMechanism(CKM_RSA_PKCS)
{
    m_attributes.setBool(CKA_LOCAL, 1);
}

MSFTRSAPrivateKey::~MSFTRSAPrivateKey() {}

AlgoId MSFTRSAPrivateKey::getIdentifier()
{
    // An identifier that was set wins; otherwise it is derived from the key itself.
    if (m_algorithmIdentifier != PIVAlgorithm::UNSET)
        return m_algorithmIdentifier;
    return PIVKeyImport::rsaIdentifier(*this);
}

void MSFTRSAPrivateKey::initializeEFID(unsigned int efid)
{
    // 0 and 1 both give the first key file.
    m_efid = efid == 0 ? kKeyFileBase + 1 : kKeyFileBase + efid;
}

unsigned int MSFTRSAPrivateKey::getObjectDefaultSize()
{
    return getValueSize();
}

void MSFTRSAPrivateKey::getAttributeInfoField(CBuffer&) {}

unsigned int MSFTRSAPrivateKey::_decryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    m_rawSignature = false;
    if (m_msftModule == nullptr || !addressed())
        return SCARD_E_INVALID_PARAMETER;
    m_msftModule->setKeyAccessCondition(getAc());
    if (mechanism.mechanism != CKM_RSA_PKCS && mechanism.mechanism != CKM_RSA_X_509)
        return CKR_MECHANISM_INVALID;
    if (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0)
        return CKR_MECHANISM_PARAM_INVALID;
    // decryptBlock reads this to decide whether padding has to come off.
    m_decryptMechanism = mechanism.mechanism;
    return 0;
}

unsigned int MSFTRSAPrivateKey::_decryptBlock(unsigned char* input, unsigned int inputLength,
                                              unsigned char** output, unsigned int* outputLength)
{
    if (m_msftModule == nullptr || !addressed() || input == nullptr || outputLength == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (!CardKeyEncoding::fillsModulus(*this, inputLength))
        return SCARD_E_INSUFFICIENT_BUFFER;
    // The parameter's type is unsigned char**, but the pointer is the output buffer itself, hence
    // the cast; a null one asks for the length.
    return decryptBlock(input, inputLength, reinterpret_cast<unsigned char*>(output), outputLength, false);
}

// Selects the key's directory, deciphers one block and, for CKM_RSA_PKCS, strips the padding in
// the host. The directory is left again on success and on a final error; the clear text is wiped
// in both cases.
unsigned int MSFTRSAPrivateKey::decryptBlock(unsigned char* input, unsigned int inputLength,
                                             unsigned char* output, unsigned int* outputLength, bool repeated)
{
    MSFTPersonalisationDesc* profile = m_msftModule->getMSFTPersoDesc();
    if (profile != nullptr)
    {
        const unsigned int entered = profile->changeDF(this);
        if (entered != 0)
            return entered;
    }
    Bytes data(input, input + inputLength);
    Bytes plain(kDecipherBuffer, 0x00);
    unsigned int plainLength = static_cast<unsigned int>(plain.size());
    unsigned int result = m_msftModule->_initdecipher(getKeyReference(), algorithm(), nullptr);
    if (result == 0)
        result = m_msftModule->_rsadecipher(data.data(), inputLength,
                                            reinterpret_cast<unsigned char**>(plain.data()), &plainLength);
    PIVTlv::wipe(data);
    if (result != 0)
    {
        PIVTlv::wipe(plain);
        // SW_6984 is repeated without a new PIN verification, other temporary refusals with one.
        if ((isRefusedForNow(result) && mayRepeat(repeated, true)) ||
            (result == SW_6984 && mayRepeat(repeated, false)))
            return decryptBlock(input, inputLength, output, outputLength, repeated);
        VELKA_LOGGER->writeLogs(SEV_INFO, " _decryptBlock 8\r\n");
        if (profile != nullptr)
            profile->goParentObjectDF(this);
        return result;
    }
    // Keeps the copies below inside plain, whatever length is reported back.
    if (plainLength > plain.size())
        plainLength = static_cast<unsigned int>(plain.size());
    // A length query gets the whole block length, an upper bound, as the message length shows only
    // in the real call.
    if (output == nullptr)
    {
        *outputLength = plainLength;
    }
    else
    {
        size_t start = 0;
        if (m_decryptMechanism == CKM_RSA_PKCS)
        {
            start = messageOffset(plain.data(), plainLength);
            if (start == 0)
                result = CKR_ENCRYPTED_DATA_INVALID;
        }
        const unsigned int messageLength = plainLength - static_cast<unsigned int>(start);
        // A short buffer gets the needed length back and no data.
        if (result == 0 && *outputLength < messageLength)
        {
            *outputLength = messageLength;
            result = SCARD_E_INSUFFICIENT_BUFFER;
        }
        else if (result == 0)
        {
            // Clears the caller's whole buffer, so bytes after a short message do not keep old
            // content; outputLength must therefore state its true size.
            std::memset(output, 0, *outputLength);
            if (messageLength != 0)
                std::memcpy(output, plain.data() + start, messageLength);
            *outputLength = messageLength;
        }
    }
    PIVTlv::wipe(plain);
    VELKA_LOGGER->writeLogs(SEV_INFO, " _decryptBlock 8\r\n");
    if (profile != nullptr)
        profile->goParentObjectDF(this);
    return result;
}

unsigned int MSFTRSAPrivateKey::_signBlockInit(const _MECHANISM_PARAM& mechanism)
{
    // State from an earlier init must not reach this signature.
    m_rawSignature = false;
    m_initStatus = 0;
    if (m_msftModule == nullptr || !addressed())
    {
        m_initStatus = SCARD_E_INVALID_PARAMETER;
        return m_initStatus;
    }
    m_msftModule->setKeyAccessCondition(getAc());
    if (mechanism.mechanism == CKM_RSA_X_509)
    {
        VELKA_LOGGER->writeLogs(SEV_INFO, " _signBlockInit RSA_X509  \r\n");
        if (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0)
            m_initStatus = CKR_MECHANISM_PARAM_INVALID;
        else
            m_rawSignature = true;
    }
    else if (mechanism.mechanism != CKM_RSA_PKCS)
    {
        // The object layer hands PKCS#1 and hash-and-sign over as CKM_RSA_PKCS;
        // what is left (PSS) the card cannot do.
        VELKA_LOGGER->writeLogs(SEV_INFO, " _signBlockInit CKR_MECHANISM_INVALID \r\n");
        m_initStatus = CKR_MECHANISM_INVALID;
    }
    return m_initStatus;
}

unsigned int MSFTRSAPrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                           unsigned char** output, unsigned int* outputLength)
{
    // A failed init is remembered and blocks the signature.
    if (m_initStatus != 0)
        return m_initStatus;
    if (m_msftModule == nullptr || !addressed() || (input == nullptr && inputLength != 0))
        return SCARD_E_INVALID_PARAMETER;
    return signBlock(input, inputLength, output, outputLength, false);
}

// Builds a block as long as the modulus and has the card apply the private key. Raw mode pads with
// leading zeros; otherwise it is block type 1: 00 01, FF bytes, 00, input.
unsigned int MSFTRSAPrivateKey::signBlock(unsigned char* input, unsigned int inputLength,
                                          unsigned char** output, unsigned int* outputLength, bool repeated)
{
    const unsigned int n = getSize() / 8;
    unsigned int result = m_msftModule->_initdecipher(getKeyReference(), algorithm(), nullptr);
    if ((result == static_cast<unsigned int>(SCARD_E_UNEXPECTED) ||
         (result == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION) && !m_rawSignature)) &&
        mayRepeat(repeated, true))
        return signBlock(input, inputLength, output, outputLength, repeated);
    if (result != 0)
        return result;
    Bytes block(n, 0x00);
    if (m_rawSignature)
    {
        if (inputLength > n)
            return CKR_DATA_LEN_RANGE;
    }
    else
    {
        // n is tested first because n - kPkcs1Overhead would wrap for a small n. At 2048 bits n is
        // 256 and the input may have up to 245 bytes.
        if (n < kPkcs1Overhead || inputLength > n - kPkcs1Overhead)
            return CKR_DATA_LEN_RANGE;
        // For 51 input bytes and n = 256 this sets 202 bytes of FF at 2 to 203; byte 204 stays 00
        // from the block's zero fill and the input starts at 205.
        std::memset(block.data() + 2, 0xFF, n - inputLength - 3);
        block[1] = 0x01;
    }
    if (inputLength != 0)
        std::memcpy(block.data() + (n - inputLength), input, inputLength);
    result = m_msftModule->_rsadecipher(block.data(), n, output, outputLength);
    PIVTlv::wipe(block);
    // The card refused for now: once more, the PIN verified again unless it was 6984.
    if (!m_rawSignature && (result == SW_6984 || isRefusedForNow(result)) &&
        mayRepeat(repeated, result != SW_6984))
        return signBlock(input, inputLength, output, outputLength, repeated);
    return result;
}

// Imports the key: the slot is claimed, the components are encoded and checked, and only then is
// the slot created and filled. The container is recorded last, so a failed transfer is not
// recorded.
unsigned int MSFTRSAPrivateKey::createKey()
{
    unsigned int result = claimSlot();
    if (result != 0)
        return result;
    // Every component is checked before the first command.
    std::vector<Bytes> pieces;
    result = PIVKeyImport::rsaPieces(*this, getKeyReference(), algorithm(), CKR_TEMPLATE_INCOMPLETE, pieces);
    if (result != 0)
        return result;
    createSlot();
    result = sendPieces(pieces, kNoChaining);
    if (result != 0)
        return result;
    // A temporary container, needed only to hand this key to recordContainer as an exchange key.
    MSFTKeyContainer container(m_msftModule);
    container.assignExchangeRSAPrivateKey(this);
    recordContainer(&container);
    return 0;
}
