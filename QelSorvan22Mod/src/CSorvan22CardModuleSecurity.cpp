// The Sorvan 2.2 module's security environment and cryptographic commands:
// MSE SET naming a key file, then PERFORM SECURITY OPERATION, with data cut
// into 248-byte parts chained with class 10; PUT KEY of key components.
//
// Output buffers of _sign and _rsadecipher: *outputLength is the room of
// *output on entry and the length of the answer on return.
#include "CSorvan22CardModule.h"

#include <algorithm>
#include <cstring>

#include "CardModule/ModuleHelpers.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

namespace
{

// The longest data field in a chained command of cipherBlocks and the MAC methods. The rest of a
// 2048-bit decipher block, 256 - 8, comes to the same number. A part of 248 bytes is 31 whole
// blocks of 8 bytes, so none of those is cut in two.
const unsigned int kPart = 248;
const unsigned int kRsa2048 = 256;
const unsigned int kFirstDecipherLink = 8;
// putKeyComponent puts 3 bytes around each link, so the two records of a 256-byte modulus are 35
// and 227 bytes long.
const unsigned int kFirstModulusLink = 32;
const unsigned char kLast = 0x00;
const unsigned char kLink = 0x10;
const unsigned char kKeyClass = 0x80;
// The key class 0x80 with the chaining bit 0x10 set, just as kLink is kLast with that bit: more of
// the same data follows.
const unsigned char kKeyLinkClass = 0x90;
const unsigned char kPrivateComponent = 0xA3;
const unsigned char kPublicComponent = 0xA1;
// Tied to the text 8708 in manageSecurityEnvironment, where 08 is this length written out, so the
// two change together.
const unsigned int kIvLength = 8;
const unsigned int kMacLength = 8;

// Overwrites as many bytes as the buffer's current length. Commands and responses go through it
// too, being CBuffers themselves. An empty buffer is skipped.
void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

// Room for the longest answer the card gives (4,096 bytes and the status
// word): the reader takes the response's length as its capacity.
const int kAnswerRoom = 4096 + 2;

// An exchange sets the response to the length of what the card sent, so a used one no longer
// offers the full room. Take a new one before the next command that returns data.
CAPDUResponse noAnswer()
{
    CAPDUResponse answer;
    answer.SetLength(kAnswerRoom);
    return answer;
}

// A negative length counts as 0. Cast straight to unsigned it would become a huge number and pass
// the minimum-length checks below.
unsigned int answerLength(const CAPDUResponse& answer)
{
    return static_cast<unsigned int>(std::max(answer.GetLength(), 0));
}

} // namespace

// Builds the MSE SET data as hex text of tag, length and value: 80 for the algorithm, 81 for the
// key file, 87 for the start value if iv is given. Algorithm 0x02 with fid 0x5001 gives 800102 and
// 81025001; an IV adds 8708 and 16 hex digits. The _init methods differ in P1, P2 and the IV. Each
// has to run before the operation that uses its key, because the later commands name no key.
unsigned int CSorvan22CardModule::manageSecurityEnvironment(unsigned char p1, unsigned char p2,
                                                            unsigned int fid, unsigned char algorithm,
                                                            const unsigned char* iv)
{
    CString data;
    if (iv != nullptr)
    {
        // Eight bytes are read without a length from the caller, so iv has to point to at least
        // that many.
        CString value = CUtils::HexToString(iv, kIvLength, false);
        data.Format("8001%02X8102%02X8708%s", algorithm, fid, static_cast<const char*>(value));
    }
    else
    {
        data.Format("8001%02X8102%02X", algorithm, fid);
    }
    // The builder keeps its class from one command to the next, and a chained part or a key record
    // may have left 0x10 or 0x90 there.
    m_sv22Builder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_sv22Builder.ManageSecurityEnvironment(p1, p2, data);
    CAPDUResponse answer = noAnswer();
    CAPDUResponse status;
    const unsigned int result = exchange(command, answer, status);
    // A transport failure wins; the status word is judged when the exchange itself worked.
    return result != 0 ? result : analyseSW(status);
}

// P2 0xB6 picks the digital signature template. _sign passes no key, so it signs with the one
// named here.
unsigned int CSorvan22CardModule::_initsign(unsigned int fid, Sorvan22SignatureAlgorithm algorithm)
{
    return manageSecurityEnvironment(0x41, 0xB6, fid, algorithm, nullptr);
}

// Selects the key for _rsadecipher and _decryptBlock, which both send P1 P2 as 80 86. A null iv
// leaves the 87 object out.
unsigned int CSorvan22CardModule::_initdecipher(unsigned int fid, Sorvan22EncryptionAlgorithm algorithm,
                                                unsigned char* iv)
{
    return manageSecurityEnvironment(0x41, 0xB8, fid, algorithm, iv);
}

// The same template 0xB8 as in _initdecipher; P1 0x81 instead of 0x41 turns the direction to
// enciphering, for _encryptBlock.
unsigned int CSorvan22CardModule::_initencipher(unsigned int fid, Sorvan22EncryptionAlgorithm algorithm,
                                                unsigned char* iv)
{
    return manageSecurityEnvironment(0x81, 0xB8, fid, algorithm, iv);
}

// 0xB4 is the checksum template. The IV has to go in here, before the first _computeMacUpdate or
// _computeMacFinal, since neither of them takes one.
unsigned int CSorvan22CardModule::_initmac(unsigned int fid, Sorvan22MACAlgorithm algorithm,
                                           unsigned char* iv)
{
    return manageSecurityEnvironment(0x41, 0xB4, fid, algorithm, iv);
}

// Sends one command. P1 tells what comes back and P2 what goes in: 9E 9A signs, 80 86 deciphers,
// 86 80 enciphers and 8E 80 gives a MAC. Class 0x10 keeps the chain open for a further part, 0x00
// closes it. The caller passes an answer with its room set by noAnswer, and has to wipe it where
// it holds plain data.
unsigned int CSorvan22CardModule::performSecurityOperation(unsigned char cla, unsigned char p1,
                                                           unsigned char p2, const unsigned char* data,
                                                           unsigned int length, CAPDUResponse& answer)
{
    m_sv22Builder.SetDefaultClassId(cla);
    CAPDUCommand command = m_sv22Builder.PerformSecurityOperation(p1, p2, data, length);
    CAPDUResponse status;
    unsigned int result = exchange(command, answer, status);
    // Plain data of an encipherment or a MAC leaves no copy behind.
    wipe(command);
    if (result == 0)
        result = analyseSW(status);
    return result;
}

// Sends one command without chaining, so data has to fit a single APDU. Null data is accepted with
// length 0. If the card refuses, *output and *outputLength stay as they were.
unsigned int CSorvan22CardModule::_sign(unsigned char* data, unsigned int length, unsigned char** output,
                                        unsigned int* outputLength)
{
    if (outputLength == nullptr || (data == nullptr && length != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    CAPDUResponse answer = noAnswer();
    unsigned int result = performSecurityOperation(kLast, 0x9E, 0x9A, data, length, answer);
    if (result == 0)
        result = deliverAnswer(answer.GetLPBYTE(), answerLength(answer), output, outputLength);
    return result;
}

// 256 bytes are one more than the 255 a short APDU carries, so such a block goes as data[0..7]
// with class 0x10 and data[8..255] with class 0x00. Every other length, such as 128 for a 1024-bit
// key, goes in one command.
unsigned int CSorvan22CardModule::_rsadecipher(unsigned char* data, unsigned int length,
                                               unsigned char** output, unsigned int* outputLength)
{
    if (outputLength == nullptr || (data == nullptr && length != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    CAPDUResponse answer = noAnswer();
    unsigned int result = 0;
    if (length == kRsa2048)
    {
        // A 2048-bit block: 8 bytes as the first link, then 248. A failed
        // first link is sent once more; the last one follows only after a
        // first link the card took, else it would decipher a part.
        result = performSecurityOperation(kLink, 0x80, 0x86, data, kFirstDecipherLink, answer);
        if (result != 0)
            result = performSecurityOperation(kLink, 0x80, 0x86, data, kFirstDecipherLink, answer);
        if (result == 0)
        {
            // The first link has set the response to the length of its own answer; the deciphered
            // text needs the full room again.
            answer = noAnswer();
            result = performSecurityOperation(kLast, 0x80, 0x86, data + kFirstDecipherLink,
                                              length - kFirstDecipherLink, answer);
        }
    }
    else
    {
        result = performSecurityOperation(kLast, 0x80, 0x86, data, length, answer);
    }
    if (result == 0)
        result = deliverAnswer(answer.GetLPBYTE(), answerLength(answer), output, outputLength);
    // Runs on success and failure alike, as the answer may hold deciphered text.
    wipe(answer);
    return result;
}

// For inputs under 248 bytes chained picks the class: 100 bytes go with 0x10 if it is nonzero,
// else with 0x00. For 504 bytes it is ignored: 248 and 248 go with 0x10, then 8 with 0x00. output
// needs room for length bytes and may be input itself, since each part is sent before its place is
// written. After a failure output holds the parts done so far.
unsigned int CSorvan22CardModule::cipherBlocks(unsigned char p1, unsigned char p2, const unsigned char* input,
                                               unsigned char* output, unsigned int length, short chained)
{
    if ((input == nullptr || output == nullptr) && length != 0)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // One part, or parts of 248 chained and a last one for the rest.
    const bool single = length < kPart;
    unsigned int done = 0;
    // The body runs once even for length 0, which sends a command without data.
    do
    {
        const unsigned int part = single ? length : std::min(kPart, length - done);
        const unsigned char cla = single ? (chained != 0 ? kLink : kLast) : (part == kPart ? kLink : kLast);
        CAPDUResponse answer = noAnswer();
        const unsigned int result = performSecurityOperation(cla, p1, p2, input + done, part, answer);
        // Checked before the copy, which takes part bytes and would read past the end of a shorter
        // answer. Of a longer answer the first part bytes are used.
        if (result == 0 && answerLength(answer) < part)
        {
            wipe(answer);
            return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
        }
        if (result != 0)
        {
            wipe(answer);
            return result;
        }
        // With length 0 the pointers may be null, and memcpy must not be given those.
        if (part != 0)
            std::memcpy(output + done, answer.GetLPBYTE(), part);
        wipe(answer);
        done += part;
    } while (done < length);
    return 0;
}

// The unnamed short is not used. Key and algorithm come from an earlier _initencipher.
unsigned int CSorvan22CardModule::_encryptBlock(const unsigned char* input, unsigned char* output,
                                                unsigned int length, short, short chained)
{
    return cipherBlocks(0x86, 0x80, input, output, length, chained);
}

// P1 and P2 are those of _encryptBlock swapped: a cryptogram goes in and plain data comes out.
unsigned int CSorvan22CardModule::_decryptBlock(const unsigned char* input, unsigned char* output,
                                                unsigned int length, short, short chained)
{
    return cipherBlocks(0x80, 0x86, input, output, length, chained);
}

// Every part, the last one too, goes with class 0x10, so the chain stays open for further calls
// until _computeMacFinal closes it with 0x00. P1 0x00 asks for no output, and the answer's bytes
// are not looked at.
unsigned int CSorvan22CardModule::_computeMacUpdate(const unsigned char* data, unsigned int length)
{
    if (data == nullptr && length != 0)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    const bool single = length < kPart;
    unsigned int done = 0;
    do
    {
        const unsigned int part = single ? length : std::min(kPart, length - done);
        CAPDUResponse answer = noAnswer();
        const unsigned int result = performSecurityOperation(kLink, 0x00, 0x80, data + done, part, answer);
        if (result != 0)
            return result;
        done += part;
    } while (done < length);
    return 0;
}

// Whole 248-byte parts go through _computeMacUpdate and the rest closes the chain. Up to 248 bytes
// go in the closing command alone. mac needs room for 8 bytes and is written on success.
unsigned int CSorvan22CardModule::_computeMacFinal(const unsigned char* data, unsigned int length,
                                                   unsigned char* mac)
{
    if (mac == nullptr || (data == nullptr && length != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int rest = length;
    if (length > kPart)
    {
        // Integer division drops the remainder: 500 / 248 * 248 = 496, which leaves a rest of 4.
        const unsigned int leading = length / kPart * kPart;
        const unsigned int result = _computeMacUpdate(data, leading);
        if (result != 0)
            return result;
        rest = length - leading;
    }
    CAPDUResponse answer = noAnswer();
    // length - rest is what has been sent already: 0 if nothing was split off, 496 in the case of
    // 500 bytes.
    unsigned int result = performSecurityOperation(kLast, 0x8E, 0x80, data + (length - rest), rest, answer);
    // Fewer than 8 bytes are no full MAC; from a longer answer the first 8 are taken.
    if (result == 0 && answerLength(answer) < kMacLength)
        result = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (result == 0)
        std::memcpy(mac, answer.GetLPBYTE(), kMacLength);
    return result;
}

// The record is the tag, one length byte, the component and a closing 0x00: 128 bytes under tag A1
// become A1 80, the bytes and 00, 131 in all. count has to fit the length byte, which the callers
// see to.
unsigned int CSorvan22CardModule::putKeyComponent(unsigned char cla, unsigned char number, unsigned char tag,
                                                  const unsigned char* bytes, unsigned int count)
{
    CBuffer record(static_cast<int>(count + 3));
    unsigned char* p = record.GetLPBYTE();
    p[0] = tag;
    p[1] = static_cast<unsigned char>(count);
    if (count != 0)
        std::memcpy(p + 2, bytes, count);
    p[count + 2] = 0x00;
    m_sv22Builder.SetDefaultClassId(cla);
    CAPDUCommand command = m_sv22Builder.PutKeyRecord(number, 0x04, p, count + 3);
    // Done before the exchange, so the command must hold its own copy of the bytes by now.
    wipe(record);
    CAPDUResponse answer = noAnswer();
    CAPDUResponse status;
    unsigned int result = exchange(command, answer, status);
    wipe(command);
    if (result == 0)
        result = analyseSW(status);
    return result;
}

// Unlike a public modulus, a private component is never split: the 128 bytes of a prime of a
// 2048-bit key fit one record, while 256 bytes are refused.
unsigned int CSorvan22CardModule::_updatePrivateKeyComponent(unsigned char number, const CBuffer& component)
{
    const unsigned int count = static_cast<unsigned int>(std::max(component.GetLength(), 0));
    // One length byte.
    if (count > 0xFF)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    return putKeyComponent(kKeyClass, number, kPrivateComponent, component.GetLPBYTE(), count);
}

// An exponent or a modulus of up to 255 bytes goes in one record with class 0x80. Past both length
// checks count can be nothing but 256.
unsigned int CSorvan22CardModule::_updatePublicKeyComponent(unsigned char number, const CBuffer& component)
{
    const unsigned int count = static_cast<unsigned int>(std::max(component.GetLength(), 0));
    if (count <= 0xFF)
        return putKeyComponent(kKeyClass, number, kPublicComponent, component.GetLPBYTE(), count);
    // The card's longest component is a 2048-bit modulus, sent as 32 + 224.
    if (count > kRsa2048)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    const unsigned char* bytes = component.GetLPBYTE();
    unsigned int result = putKeyComponent(kKeyLinkClass, number, kPublicComponent, bytes, kFirstModulusLink);
    // A refused first link is sent once more; the rest follows only after
    // one the card took, else a part of the modulus would stand as the key.
    if (result != 0)
        result = putKeyComponent(kKeyLinkClass, number, kPublicComponent, bytes, kFirstModulusLink);
    // The remaining 224 bytes get a tag and a length byte (E0) of their own; class 0x80, without
    // the chaining bit, ends the modulus.
    if (result == 0)
        result = putKeyComponent(kKeyClass, number, kPublicComponent, bytes + kFirstModulusLink,
                                 count - kFirstModulusLink);
    return result;
}
