// Private-key operations on the card: GENERAL AUTHENTICATE with a dynamic
// authentication template.
#include "MSFTLibrary/MSFTCardModule.h"

#include "IReader.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"

#include <cstring>

namespace
{

// The one algorithm whose template needs two-byte lengths. _sign compares m_gaAlgorithm with it to
// choose the header and to insist on a full 256-byte block.
const unsigned char kRsa2048 = 0x07;
const unsigned int kRsa2048Block = 256;
// The longest input the one-byte template lengths hold.
const unsigned int kLongestInput = 250;
// The outer length is the point's length plus 4, and 123 + 4 = 127 is the largest value a single
// BER length byte can hold.
const unsigned int kLongestPoint = 123;
// The most data bytes a short command carries, as its length field is one byte.
const unsigned int kShortCommand = 255;

void append(CharArray& out, std::initializer_list<unsigned char> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A null pointer with length 0 passes the argument checks of _sign and _derive, so nothing is read
// from bytes in that case.
void append(CharArray& out, const unsigned char* bytes, unsigned int length)
{
    if (length != 0)
        out.insert(out.end(), bytes, bytes + length);
}

} // namespace

// Only remembers the key and algorithm; nothing is sent until _sign. The reference is cut to its
// low byte. _initdecipher writes the same two fields, so whichever was called last decides what
// the next _sign or _rsadecipher uses.
unsigned int MSFTCardModule::_initsign(unsigned int keyReference, MSFTSignatureAlgorithm algorithm)
{
    m_gaKeyReference = static_cast<unsigned char>(keyReference);
    m_gaAlgorithm = algorithm;
    return 0;
}

unsigned int MSFTCardModule::_initdecipher(unsigned int keyReference, unsigned char algorithm, unsigned char*)
{
    m_gaKeyReference = static_cast<unsigned char>(keyReference);
    m_gaAlgorithm = algorithm;
    return 0;
}

// Sends a finished template to the key chosen by the last init call and copies out what follows
// resultOffset in the answer. inputLength is the length of the caller's data, not of the request,
// and serves only to decide on chaining. The lengths inside the answer are not parsed, so
// resultOffset must match the header form the card uses.
unsigned int MSFTCardModule::runTemplate(const CharArray& request, unsigned int inputLength,
                                         unsigned int resultOffset, unsigned char** output,
                                         unsigned int* outputLength)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    const unsigned char* bytes = request.data();
    unsigned int at = 0;
    const unsigned int total = static_cast<unsigned int>(request.size());
    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result = 0;
    // From _sign only the 256-byte RSA block gets here. Its request is 10 + 256 = 266 bytes: 255
    // go in this first command and the remaining 11 in the last one.
    if (inputLength >= 256)
    {
        // ISO 7816-4 chaining: the first 255 bytes with class 10.
        m_builder.SetDefaultClassId(0x10);
        const CString head = CUtils::HexToString(bytes, kShortCommand, false);
        CAPDUCommand first = m_builder.GeneralAuthenticateCommand(m_gaAlgorithm, m_gaKeyReference, head, 0);
        // The builder belongs to the module and keeps its class, so the chaining class is taken
        // back as soon as the command is built, before any return can leave it set.
        m_builder.SetDefaultClassId(0x00);
        result = m_reader->transmitAPDU(first, response, status, 0, false, true);
        // transmitAPDU reports whether the exchange worked, while the card's verdict is in the
        // status word. Both must be good before the second half is sent.
        if (result == 0)
            result = analyseSW(status);
        if (result != 0)
            return result;
        at = kShortCommand;
    }
    m_builder.SetDefaultClassId(0x00);
    const CString rest = CUtils::HexToString(bytes + at, total - at, false);
    CAPDUCommand last = m_builder.GeneralAuthenticateCommand(m_gaAlgorithm, m_gaKeyReference, rest, 0);
    result = m_reader->transmitAPDU(last, response, status, 0, false, true);
    if (result == 0)
        result = analyseSW(status);
    if (result != 0)
        return result;
    // 7C len 82 len, then the result.
    const unsigned int length = static_cast<unsigned int>(response.GetLength());
    if (length < resultOffset)
        return SCARD_E_UNEXPECTED;
    const unsigned int available = length - resultOffset;
    // Despite its type, output is the address of the caller's byte buffer itself, not of a pointer
    // to be filled in. Callers must cast accordingly.
    unsigned char* buffer = reinterpret_cast<unsigned char*>(output);
    // The capacity has to be read before the next step overwrites it with the size available.
    // Without outputLength the capacity counts as 0, so any non-empty result is refused as too
    // large.
    const unsigned int capacity = outputLength != nullptr ? *outputLength : 0;
    if (outputLength != nullptr)
        *outputLength = available;
    // A null buffer asks for the size only. The card has already carried out the operation by
    // then, so the answer is wiped like any other.
    if (buffer == nullptr)
    {
        CUtils::SecureZeroMemory(response.GetLPBYTE(), length);
        return 0;
    }
    if (capacity < available)
    {
        CUtils::SecureZeroMemory(response.GetLPBYTE(), length);
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    if (available != 0)
        std::memcpy(buffer, response.GetLPBYTE() + resultOffset, available);
    CUtils::SecureZeroMemory(response.GetLPBYTE(), length);
    return 0;
}

unsigned int MSFTCardModule::_sign(unsigned char* data, unsigned int length, unsigned char** output,
                                   unsigned int* outputLength)
{
    m_builder.SetDefaultClassId(0x00);
    // The key's access condition is settled before the arguments are examined, so its error takes
    // precedence over a bad length.
    const unsigned int allowed = checkAC(m_keyCondition);
    if (allowed != 0)
        return allowed;
    if (data == nullptr && length != 0)
        return SCARD_E_INVALID_PARAMETER;
    CharArray request;
    unsigned int header = 0;
    if (m_gaAlgorithm == kRsa2048)
    {
        if (length != kRsa2048Block)
            return SCARD_E_INVALID_PARAMETER;
        // The lengths are fixed because the block is: 0x0100 is 256 data bytes, and 0x0106 adds
        // the 2 bytes of the empty tag 82 and the 4 bytes of the tag 81 header.
        append(request, {0x7C, 0x82, 0x01, 0x06, 0x82, 0x00, 0x81, 0x82, 0x01, 0x00});
        header = 10;
    }
    else if (length > kLongestInput)
    {
        return SCARD_E_INVALID_PARAMETER;
    }
    else if (length < 128)
    {
        // For a 32-byte digest this is 7C 24 82 00 81 20: the outer length 36 covers 82 00, 81 20
        // and the digest. The empty tag 82 asks the card for the result.
        append(request, {0x7C, static_cast<unsigned char>(length + 4), 0x82, 0x00, 0x81,
                         static_cast<unsigned char>(length)});
        header = 6;
    }
    else
    {
        // Each length now takes a leading 81, so the inner header grows to 3 bytes and the outer
        // length to length + 5. At the limit of 250 that is 255, the most one byte holds.
        append(request, {0x7C, 0x81, static_cast<unsigned char>(length + 5), 0x82, 0x00, 0x81, 0x81,
                         static_cast<unsigned char>(length)});
        header = 8;
    }
    append(request, data, length);
    // The answer has the request's header without the two bytes of the empty tag 82, hence header
    // - 2: offset 8 for the 2048-bit block, 6 for the 81 form and 4 for the short form.
    const unsigned int result = runTemplate(request, length, header - 2, output, outputLength);
    m_builder.SetDefaultClassId(0x00);
    return result;
}

// The private-key operation is the same template as for signing, so the access check and length
// rules of _sign apply. The block comes back as the card returns it; no padding is removed here.
unsigned int MSFTCardModule::_rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                                          unsigned int* outputLength)
{
    return _sign(data, length, output, outputLength);
}

// Key agreement: the other party's point goes in tag 85 and the shared secret comes back in tag
// 82. Key and algorithm are arguments here, so the fields set by the init calls are neither used
// nor changed.
unsigned int MSFTCardModule::_derive(unsigned char keyReference, unsigned char algorithm,
                                     unsigned char* point, unsigned int pointLength, unsigned char** output,
                                     unsigned int* outputLength)
{
    m_builder.SetDefaultClassId(0x00);
    if ((point == nullptr && pointLength != 0) || pointLength > kLongestPoint)
        return SCARD_E_INVALID_PARAMETER;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CharArray request;
    // An uncompressed P-384 point has 97 bytes and gives 7C 65 82 00 85 61, where 0x65 is 97 + 4.
    append(request, {0x7C, static_cast<unsigned char>(pointLength + 4), 0x82, 0x00, 0x85,
                     static_cast<unsigned char>(pointLength)});
    append(request, point, pointLength);
    const CString hex = CUtils::HexToString(request.data(), static_cast<unsigned int>(request.size()), false);
    CAPDUResponse response;
    CAPDUResponse status;
    CAPDUCommand command = m_builder.GeneralAuthenticateCommand(algorithm, keyReference, hex, 0);
    unsigned int result = m_reader->transmitAPDU(command, response, status, 0, false, true);
    if (result == 0)
        result = analyseSW(status);
    if (result != 0)
        return result;
    // The secret's length is that of tag 82 (byte 3); it must lie within the answer.
    const unsigned int length = static_cast<unsigned int>(response.GetLength());
    const unsigned char* bytes = response.GetLPBYTE();
    // The test for 4 bytes must come first: it makes bytes[3] readable and keeps length - 4 from
    // wrapping. For a 48-byte secret the answer is 52 bytes long, and 48 <= 52 - 4 holds.
    if (length < 4 || bytes[3] > length - 4)
    {
        if (length != 0)
            CUtils::SecureZeroMemory(response.GetLPBYTE(), length);
        return SCARD_E_UNEXPECTED;
    }
    const unsigned int secret = bytes[3];
    unsigned char* buffer = reinterpret_cast<unsigned char*>(output);
    const unsigned int capacity = outputLength != nullptr ? *outputLength : 0;
    if (outputLength != nullptr)
        *outputLength = secret;
    // A null buffer leaves result at 0, so the caller just learns the size. A buffer too small
    // gets nothing copied, but the needed size has been stored already.
    if (buffer != nullptr && capacity < secret)
        result = SCARD_E_INSUFFICIENT_BUFFER;
    else if (buffer != nullptr)
        std::memcpy(buffer, bytes + 4, secret);
    // Reached on success, size query and short buffer alike, so the secret does not stay in the
    // response.
    CUtils::SecureZeroMemory(response.GetLPBYTE(), length);
    return result;
}
