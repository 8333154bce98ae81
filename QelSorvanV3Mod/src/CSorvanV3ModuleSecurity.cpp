// The on-card security operations of CSorvanV3Module: MANAGE SECURITY
// ENVIRONMENT SET for a key and an algorithm, then PERFORM SECURITY
// OPERATION (signature, RSA decipherment, symmetric blocks, ECDH).
#include <algorithm>
#include <cstring>
#include <vector>

#include "CSorvanV3Module.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

namespace
{

// Room for an answer of one short command and its status word.
const int kAnswerCapacity = 256 + 2;
// Each piece of a chained RSA decipherment.
const int kChainedAnswerCapacity = 260;
// A short command's one-byte length field can announce at most 255 bytes of data, which sets the
// size of a piece.
const unsigned int kRsaPiece = 255;
// Symmetric blocks: up to 247 bytes go in one command, longer input in
// pieces of 248.
const unsigned int kSymmetricSingle = 247;
const unsigned int kSymmetricPiece = 248;
const int kSymmetricAnswerCapacity = 255 + 2;

// P1 of MANAGE SECURITY ENVIRONMENT carries the direction. P2 names the confidentiality template
// and is the same for both directions, ECDH included.
const unsigned char kP1Encipher = 0x81;
const unsigned char kP1Decipher = 0x41;
const unsigned char kP2Confidentiality = 0xB8;

// The answer into the caller's room; a larger one is refused with the
// length it needs, nothing copied.
unsigned int deliver(const unsigned char* data, unsigned int length, unsigned char** output,
                     unsigned int* outputLength, unsigned int room)
{
    // The test comes before any copy because the room is the caller's own figure. With room for
    // 128 bytes and an answer of 256, *outputLength becomes 256 and the buffer stays untouched.
    // The card has already done its work by then, so a second call with more room runs the
    // operation again.
    if (length > room)
    {
        *outputLength = length;
        return static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    }
    // An empty vector may hand over a null data pointer, which memcpy must not receive even for
    // zero bytes.
    if (length != 0)
        std::memcpy(*output, data, length);
    *outputLength = length;
    return 0;
}

// Both pointer levels and the length are needed, since callers read the room from *outputLength
// before talking to the card. A null buffer is therefore an error and not a way to ask for the
// length.
bool outputUsable(unsigned char** output, unsigned int* outputLength)
{
    return output != nullptr && *output != nullptr && outputLength != nullptr;
}

// Clears as many bytes as the answer's current length says, so it must run after the data is
// copied out and before that length changes.
void wipe(CAPDUResponse& answer)
{
    if (answer.GetLength() > 0)
        CUtils::SecureZeroMemory(answer.GetLPBYTE(), static_cast<unsigned long>(answer.GetLength()));
}

} // namespace

// Selects key and algorithm on the card for the _sign that follows. _sign sends nothing but the
// data, so this call has to succeed first.
unsigned int CSorvanV3Module::_initsign(unsigned char keyReference, unsigned char algorithm)
{
    // The builder is a member shared by these methods, so each sets the class byte itself before
    // building and does not depend on what an earlier command left there.
    m_sorvanBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_sorvanBuilder.initSign(keyReference, algorithm);
    CAPDUResponse answer;
    // The length serves as capacity on the way in; after exchange it is read as the number of data
    // bytes received.
    answer.SetLength(kAnswerCapacity);
    return exchange(command, answer);
}

// Common body of the three cipher set-ups. It builds the command data as hexadecimal text made of
// tag, length and value, and the choice lasts on the card for the operation that follows.
unsigned int CSorvanV3Module::_initcipher(bool encipher, unsigned char keyReference, unsigned char algorithm,
                                          short aes, const unsigned char* iv)
{
    CString data;
    // Each value takes exactly two digits, matching its length of 01: algorithm 0x02 with key 0x81
    // gives "800102830181".
    data.Format("8001%02X8301%02X", algorithm, keyReference);
    // Only the two symmetric modes take a vector; for other algorithms a given one is ignored, and
    // a null one leaves object 87 out.
    if (iv != nullptr && (algorithm == ALGO_SYMMETRIC_ECB || algorithm == ALGO_SYMMETRIC_CBC))
    {
        // The caller's vector must hold a full cipher block: 16 bytes for AES, adding "8710" and
        // 32 digits, otherwise 8 bytes, adding "8708" and 16 digits.
        const unsigned int length = aes != 0 ? 16 : 8;
        CString vector;
        vector.Format("87%02X", length);
        data += vector;
        data += CUtils::HexToString(const_cast<unsigned char*>(iv), length, false);
    }
    m_sorvanBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_sorvanBuilder.ManageSecurityEnvironment(encipher ? kP1Encipher : kP1Decipher,
                                                                     kP2Confidentiality, data);
    CAPDUResponse answer;
    answer.SetLength(kAnswerCapacity);
    return exchange(command, answer);
}

unsigned int CSorvanV3Module::_initdecipher(unsigned char keyReference, unsigned char algorithm, short aes,
                                            const unsigned char* iv)
{
    return _initcipher(false, keyReference, algorithm, aes, iv);
}

unsigned int CSorvanV3Module::_initencipher(unsigned char keyReference, unsigned char algorithm, short aes,
                                            const unsigned char* iv)
{
    return _initcipher(true, keyReference, algorithm, aes, iv);
}

// Key agreement uses the decipher direction, in step with _derive, which sends its data as a
// decipher command. There is no vector, so the AES flag has no effect.
unsigned int CSorvanV3Module::_initderive(unsigned char keyReference)
{
    return _initcipher(false, keyReference, ALGO_ECDH, 0, nullptr);
}

// One command and one answer, shared by signature and ECDH. *outputLength is the room on entry and
// the length delivered, or needed, on return.
unsigned int CSorvanV3Module::performOnce(bool signature, unsigned char* data, unsigned int length,
                                          unsigned char** output, unsigned int* outputLength)
{
    if (!outputUsable(output, outputLength) || (data == nullptr && length != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // The room has to be saved before the length is zeroed. Zeroing early means a failed exchange
    // reports no output.
    const unsigned int room = *outputLength;
    *outputLength = 0;
    m_sorvanBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command =
        signature ? m_sorvanBuilder.PSOComputeDigitalSignature(data, static_cast<unsigned short>(length))
                  : m_sorvanBuilder.PSOComputeDecipher(data, static_cast<unsigned short>(length), true);
    CAPDUResponse answer;
    answer.SetLength(kAnswerCapacity);
    unsigned int result = exchange(command, answer);
    // GetLength is signed; the floor of 0 keeps a negative value from turning into a huge unsigned
    // length.
    if (result == 0)
        result = deliver(answer.GetLPBYTE(), static_cast<unsigned int>(std::max(answer.GetLength(), 0)),
                         output, outputLength, room);
    // Runs whether or not the exchange and the delivery succeeded, since the answer may hold a
    // shared secret.
    wipe(answer);
    return result;
}

unsigned int CSorvanV3Module::_sign(unsigned char* data, unsigned int length, unsigned char** output,
                                    unsigned int* outputLength)
{
    return performOnce(true, data, length, output, outputLength);
}

unsigned int CSorvanV3Module::_derive(unsigned char* data, unsigned int length, unsigned char** output,
                                      unsigned int* outputLength)
{
    return performOnce(false, data, length, output, outputLength);
}

// Collects the plain text of all pieces first and delivers it in one go, so a failure midway gives
// the caller nothing. Like performOnce, it takes the room from *outputLength and needs
// _initdecipher beforehand.
unsigned int CSorvanV3Module::_rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                                           unsigned int* outputLength)
{
    if (!outputUsable(output, outputLength) || (data == nullptr && length != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    const unsigned int room = *outputLength;
    *outputLength = 0;
    m_sorvanBuilder.SetDefaultClassId(0x00);
    std::vector<unsigned char> plain;
    unsigned int result = 0;
    // Pieces of 255 bytes with the chaining bit, then the rest as the last.
    for (unsigned int offset = 0; offset < length || (length == 0 && offset == 0);)
    {
        // A cryptogram of 256 bytes goes as 255 bytes marked as not last, then 1 byte marked as
        // last. One of 128 bytes goes whole in a single command.
        const unsigned int piece = std::min(length - offset, kRsaPiece);
        const bool last = length <= kRsaPiece || (offset + piece == length && length % kRsaPiece != 0);
        CAPDUCommand command =
            m_sorvanBuilder.PSOComputeDecipher(data + offset, static_cast<unsigned short>(piece), last);
        CAPDUResponse answer;
        answer.SetLength(length <= kRsaPiece ? kAnswerCapacity : kChainedAnswerCapacity);
        result = exchange(command, answer);
        // Any piece may bring data or none; what comes is appended in order.
        if (result == 0 && answer.GetLength() > 0)
            plain.insert(plain.end(), answer.GetLPBYTE(), answer.GetLPBYTE() + answer.GetLength());
        wipe(answer);
        // Leaves the loop instead of returning, so that the plain text gathered so far is still
        // cleared below.
        if (result != 0)
            break;
        offset += piece;
        // Empty input sends one empty command. The offset then stays 0 and the loop condition
        // stays true, so this break is what ends it.
        if (piece == 0)
            break;
    }
    if (result == 0)
        result = deliver(plain.data(), static_cast<unsigned int>(plain.size()), output, outputLength, room);
    CUtils::SecureZeroMemory(plain.data(), static_cast<unsigned long>(plain.size()));
    return result;
}

// Output has the same length as input, with no padding added or removed, so the caller's buffer
// must hold length bytes. After a failure in a later piece the output already contains the earlier
// ones and must not be used.
unsigned int CSorvanV3Module::symmetricBlocks(bool encipher, const unsigned char* input,
                                              unsigned char* output, unsigned int length)
{
    if ((input == nullptr || output == nullptr) && length != 0)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    m_sorvanBuilder.SetDefaultClassId(0x00);
    // Input of 504 bytes is chained as 248, 248 and 8, the short piece closing the chain; 240
    // bytes go in one command.
    const bool chained = length > kSymmetricSingle;
    for (unsigned int offset = 0; offset < length || (length == 0 && offset == 0);)
    {
        const unsigned int piece = chained ? std::min(length - offset, kSymmetricPiece) : length;
        const bool last = !chained || piece < kSymmetricPiece;
        unsigned char* data = const_cast<unsigned char*>(input) + offset;
        // P1 names what the card returns and P2 what it is sent, 80 being plain text and 86 the
        // cryptogram, so the two directions swap them.
        CAPDUCommand command =
            encipher ? m_sorvanBuilder.PSO(0x86, 0x80, data, static_cast<unsigned short>(piece), last)
                     : m_sorvanBuilder.PSO(0x80, 0x86, data, static_cast<unsigned short>(piece), last);
        CAPDUResponse answer;
        answer.SetLength(kSymmetricAnswerCapacity);
        unsigned int result = exchange(command, answer);
        // The output positions hold only when every piece answers in full.
        if (result == 0 && static_cast<unsigned int>(std::max(answer.GetLength(), 0)) != piece)
            result = static_cast<unsigned int>(SCARD_F_INTERNAL_ERROR);
        if (result == 0 && piece != 0)
            std::memcpy(output + offset, answer.GetLPBYTE(), piece);
        // When deciphering, the answer is plain text, so it is cleared before either way out of
        // this pass.
        wipe(answer);
        if (result != 0)
            return result;
        offset += piece;
        if (piece == 0)
            break;
    }
    return 0;
}

// The two unnamed arguments play no part here: algorithm, key and vector were fixed on the card by
// _initdecipher.
unsigned int CSorvanV3Module::_decryptBlock(const unsigned char* input, unsigned char* output,
                                            unsigned int length, short, short)
{
    return symmetricBlocks(false, input, output, length);
}

unsigned int CSorvanV3Module::_encryptBlock(const unsigned char* input, unsigned char* output,
                                            unsigned int length, short, short)
{
    return symmetricBlocks(true, input, output, length);
}
