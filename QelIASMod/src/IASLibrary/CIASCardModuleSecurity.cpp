// The IAS-ECC module's security operations: MSE SET with a control
// reference template, then INTERNAL AUTHENTICATE, PSO COMPUTE DIGITAL
// SIGNATURE or PSO DECIPHER; the challenge-response login and key sizes.
//
// Output buffers: *outputLength is the room of *output on entry, and the
// length of the result on return. An answer that does not fit is not
// copied (SCARD_E_INSUFFICIENT_BUFFER).
#include "IASLibrary/CIASCardModule.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CReaderTransaction.h"
#include "IASLibrary/CSecurityPolicyAuthenticateChallenge.h"
#include "IASLibrary/CSecurityPolicyClientServerAuthTemplate.h"
#include "IASLibrary/CSecurityPolicyConfidentialityTemplate.h"
#include "IASLibrary/CSecurityPolicyDigitalSignatureTemplate.h"
#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"

namespace
{

// Longest data field that a one-byte length can state. A 2048-bit cryptogram with its indicator
// makes 257 bytes and is sent as 255 and 2; a 1024-bit one makes 129 and fits one command.
const unsigned int DECIPHER_PIECE = 255;
const unsigned char PADDING_INDICATOR = 0x81;
const unsigned char KEY_AGREEMENT_INDICATOR = 0x00;
const unsigned int ONE_BYTE_LENGTH = 255;

void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

void wipe(std::vector<unsigned char>& bytes)
{
    if (!bytes.empty())
        CUtils::SecureZeroMemory(bytes.data(), static_cast<unsigned long>(bytes.size()));
}

// Copies the result out when it fits the caller's room.
unsigned int deliver(const unsigned char* data, unsigned int length, unsigned char** output,
                     unsigned int* outputLength, unsigned int room)
{
    // The room comes as its own parameter because callers may already have set *outputLength to
    // zero. Neither *output nor *outputLength is written unless the whole result fits.
    if (output == nullptr || *output == nullptr || outputLength == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (length > room)
        return static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    if (length != 0)
        std::memcpy(*output, data, length);
    *outputLength = length;
    return 0;
}

} // namespace

// Sets key and algorithm on the card for the operation that follows, so each _init method must
// succeed before its counterpart: _initsign before _sign, _initsignQualified before
// _signQualified, _initdecipher before _rsadecipher, _initderive before _derive. The answer body
// is dropped; only the result matters.
unsigned int CIASCardModule::initCryptoOperation(CSecurityPolicyTemplate& crt)
{
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_iasBuilder.MSE_SET(crt);
    CAPDUResponse response;
    return exchange(command, response);
}

// Uses the client/server authentication template because _sign works through INTERNAL AUTHENTICATE
// and not through a PSO signature.
unsigned int CIASCardModule::_initsign(unsigned int keyReference, unsigned int algorithm)
{
    CSecurityPolicyClientServerAuthTemplate crt(keyReference);
    crt.setAlgorithmReference(algorithm);
    return initCryptoOperation(crt);
}

unsigned int CIASCardModule::_initsignQualified(unsigned int keyReference, unsigned long mechanism)
{
    CSecurityPolicyDigitalSignatureTemplate crt(keyReference);
    // A mechanism that the template does not accept is refused before anything is sent to the
    // card.
    if (crt.SetAlgoId(mechanism) != 0)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    return initCryptoOperation(crt);
}

unsigned int CIASCardModule::_initdecipher(unsigned int keyReference, unsigned int algorithm)
{
    CSecurityPolicyConfidentialityTemplate crt(keyReference);
    crt.setAlgorithmReference(algorithm);
    return initCryptoOperation(crt);
}

// Takes the confidentiality template as _initdecipher does, since _derive also runs as PSO
// DECIPHER; there, the leading indicator byte differs from the one for RSA.
unsigned int CIASCardModule::_initderive(unsigned int keyReference, unsigned int algorithm)
{
    CSecurityPolicyConfidentialityTemplate crt(keyReference);
    crt.setAlgorithmReference(algorithm);
    return initCryptoOperation(crt);
}

unsigned int CIASCardModule::_sign(unsigned char* data, unsigned int length, unsigned char** output,
                                   unsigned int* outputLength)
{
    if (outputLength == nullptr || (data == nullptr && length != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // The caller's room must be read before *outputLength is cleared. Clearing it this early makes
    // a failed call report a length of zero.
    const unsigned int room = *outputLength;
    *outputLength = 0;
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_iasBuilder.PerformInternalAuthClienServerForAuth(
        0x00, 0x00, CUtils::HexToString(data, length, false));
    CAPDUResponse response;
    unsigned int result = exchange(command, response);
    if (result == 0)
        result = deliver(response.GetLPBYTE(), static_cast<unsigned int>(std::max(response.GetLength(), 0)),
                         output, outputLength, room);
    return result;
}

// Unlike _sign, hands the builder raw bytes and not hex text. The 255-byte limit leaves ample room
// for a hash; SHA-512 takes 64 bytes.
unsigned int CIASCardModule::_signQualified(unsigned char* data, unsigned int length, unsigned char** output,
                                            unsigned int* outputLength)
{
    if (outputLength == nullptr || (data == nullptr && length != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    const unsigned int room = *outputLength;
    *outputLength = 0;
    // The hash goes with a one-byte length.
    if (length > ONE_BYTE_LENGTH)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_iasBuilder.PSOComputeDigitalSignature(data, static_cast<unsigned short>(length));
    CAPDUResponse response;
    unsigned int result = exchange(command, response);
    if (result == 0)
        result = deliver(response.GetLPBYTE(), static_cast<unsigned int>(std::max(response.GetLength(), 0)),
                         output, outputLength, room);
    return result;
}

// Puts the indicator byte before the cryptogram, sends the block in pieces and gathers whatever
// each answer returns. The plain text is collected in full first, so the caller gets all of it or
// nothing. Both working buffers are wiped on success and on a failed exchange alike.
unsigned int CIASCardModule::_rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                                          unsigned int* outputLength)
{
    if (outputLength == nullptr || (data == nullptr && length != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    const unsigned int room = *outputLength;
    std::vector<unsigned char> block;
    block.reserve(length + 1);
    block.push_back(PADDING_INDICATOR);
    block.insert(block.end(), data, data + length);

    std::vector<unsigned char> plain;
    unsigned int result = 0;
    size_t sent = 0;
    // Every piece but the last is chained, also when the last one is full.
    while (result == 0 && sent < block.size())
    {
        const size_t left = block.size() - sent;
        // A block of up to 255 bytes goes as one final command. A longer one becomes final once at
        // most 255 bytes are left: 510 bytes go as 255 chained and 255 final, where putDataForSDO
        // would add an empty closing piece.
        const bool last = block.size() < 256 || left <= DECIPHER_PIECE;
        const size_t piece = block.size() < 256 ? left : std::min<size_t>(left, DECIPHER_PIECE);
        m_iasBuilder.SetDefaultClassId(0x00);
        CAPDUCommand command =
            m_iasBuilder.PSODecipher(last, block.data() + sent, static_cast<unsigned short>(piece));
        CAPDUResponse response;
        result = exchange(command, response);
        CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));
        if (result == 0 && response.GetLength() > 0)
            plain.insert(plain.end(), response.GetLPBYTE(), response.GetLPBYTE() + response.GetLength());
        wipe(response);
        sent += piece;
    }
    if (result == 0)
        result = deliver(plain.data(), static_cast<unsigned int>(plain.size()), output, outputLength, room);
    wipe(plain);
    wipe(block);
    return result;
}

// Runs the key agreement as a single PSO DECIPHER without chaining, so indicator and data share
// 255 bytes, which leaves 254 for the data. An uncompressed P-521 point of 133 bytes makes a block
// of 134.
unsigned int CIASCardModule::_derive(unsigned char* data, unsigned int length, unsigned char** output,
                                     unsigned int* outputLength)
{
    if (outputLength == nullptr || (data == nullptr && length != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    const unsigned int room = *outputLength;
    *outputLength = 0;
    if (length + 1 > ONE_BYTE_LENGTH)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    std::vector<unsigned char> block;
    block.push_back(KEY_AGREEMENT_INDICATOR);
    block.insert(block.end(), data, data + length);
    m_iasBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command =
        m_iasBuilder.PSODecipher(true, block.data(), static_cast<unsigned short>(block.size()));
    CAPDUResponse response;
    unsigned int result = exchange(command, response);
    // A secret of no bytes is no agreement.
    if (result == 0 && response.GetLength() <= 0)
        result = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (result == 0)
        result = deliver(response.GetLPBYTE(), static_cast<unsigned int>(response.GetLength()), output,
                         outputLength, room);
    // The answer is the shared secret, so it is wiped even when it could not be delivered.
    wipe(response);
    return result;
}

unsigned int CIASCardModule::getChallenge(PinHolder* challenge, unsigned int* length)
{
    if (challenge == nullptr || length == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    // The template and GET CHALLENGE belong together, so the transaction starts before both to
    // keep other applications from sending commands in between. authenticateChallenge begins a
    // transaction of its own.
    CReaderTransaction transaction(m_reader);
    if (unsigned int begun = transaction.begin(); begun != 0)
        return begun;
    CSecurityPolicyAuthenticateChallenge crt;
    unsigned int result = initCryptoOperation(crt);
    if (result != 0)
        return result;
    m_cmdBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_cmdBuilder.GetChallenge(static_cast<unsigned short>(*length));
    CAPDUResponse response;
    result = exchange(command, response);
    if (result == 0)
    {
        // Keeps the smaller of the requested and the received count: 8 asked and 16 received
        // stores 8, 8 asked and 4 received stores 4. *length is only read, so it does not tell the
        // stored count.
        const unsigned int available = static_cast<unsigned int>(std::max(response.GetLength(), 0));
        challenge->UpdatePin(response.GetLPBYTE(), std::min(*length, available));
    }
    return result;
}

// Second half of the login: sends the host's response to the challenge from getChallenge in
// EXTERNAL AUTHENTICATE. It transmits directly, because the raw status word is needed below. The
// last parameter is not used.
unsigned int CIASCardModule::authenticateChallenge(PinHolder* response, unsigned int length, unsigned int*)
{
    if (response == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    CReaderTransaction transaction(m_reader);
    if (unsigned int begun = transaction.begin(); begun != 0)
        return begun;
    CharArray bytes;
    response->GetPin(bytes);
    // length may exceed the stored response; the smaller count keeps the conversion inside bytes.
    const unsigned int used = std::min<unsigned int>(length, static_cast<unsigned int>(bytes.size()));
    CString text = CUtils::HexToString(bytes.data(), used, false);
    m_cmdBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_cmdBuilder.ExternalAuthenticate(0x00, 0x00, text);
    // The command now holds the response, so the hex text is wiped at once, and the command itself
    // right after sending.
    if (text.GetLength() > 0)
        CUtils::SecureZeroMemory(text.GetBuffer(), static_cast<unsigned long>(text.GetLength()));
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(command, status, false, false);
    CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));
    if (result != 0)
        return result;
    // Status 6985, conditions of use not satisfied, is reported as a wrong PIN, so callers see a
    // rejected response as a failed login. The test must come before the general mapping by
    // analyseSW.
    if (status.GetStatus() == SW_6985)
        return static_cast<unsigned int>(SCARD_W_WRONG_CHV);
    result = analyseSW(status);
    if (result == 0)
    {
        // Reached only when the card accepted the response; a failed attempt leaves both flags as
        // they were.
        m_authenticated = 1;
        m_bioAuthenticated = 0;
    }
    return result;
}

// The first parameter is ignored, so the answer does not depend on it. Steps of 512 bits from 1024
// give 1024, 1536 and 2048.
unsigned int CIASCardModule::queryKeySizes(unsigned int, QEL_CARD_KEY_SIZES* sizes)
{
    if (sizes == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    sizes->dwMinimumBitlen = 1024;
    sizes->dwDefaultBitlen = 1024;
    sizes->dwMaximumBitlen = 2048;
    sizes->dwIncrementalBitlen = 512;
    return 0;
}

// Gives the bounds in bits; a mechanism that is neither RSA nor EC gets 0 and 0. Either pointer
// may be null when that bound is not wanted.
void CIASCardModule::getMinMaxSizeForMechanism(unsigned int mechanism, unsigned int* minimum,
                                               unsigned int* maximum)
{
    unsigned int low = 0;
    unsigned int high = 0;
    // The range tests rely on the PKCS #11 numbering: CKM_MD2_RSA_PKCS to CKM_RIPEMD160_RSA_PKCS
    // are 4 to 8, and the SHA-2 variants are 0x40 to 0x42.
    const bool rsa = mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN || mechanism == CKM_RSA_PKCS ||
                     mechanism == CKM_RSA_X_509 ||
                     (mechanism >= CKM_MD2_RSA_PKCS && mechanism <= CKM_RIPEMD160_RSA_PKCS) ||
                     (mechanism >= CKM_SHA256_RSA_PKCS && mechanism <= CKM_SHA512_RSA_PKCS);
    // The range covers 0x1040 to 0x1046; CKM_ECDH1_DERIVE is 0x1050 and lies outside it, so it is
    // tested by itself.
    const bool ec =
        (mechanism >= CKM_EC_KEY_PAIR_GEN && mechanism <= CKM_ECDSA_SHA512) || mechanism == CKM_ECDH1_DERIVE;
    if (rsa)
    {
        low = 1024;
        high = 2048;
    }
    else if (ec)
    {
        low = 160;
        high = 521;
    }
    if (minimum != nullptr)
        *minimum = low;
    if (maximum != nullptr)
        *maximum = high;
}

bool CIASCardModule::isKeySizeValid(unsigned int bits)
{
    return bits > 160;
}
