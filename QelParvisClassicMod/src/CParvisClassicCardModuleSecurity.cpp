// The security environment and the cryptographic commands of
// CParvisClassicCardModule: RSA signature and decipherment (under secure
// messaging when the card has it), DES encipherment, decipherment and MAC.
// Output buffers of _sign and _rsadecipher: *outputLength is the room of
// *output on entry and the length of the answer on return.
#include <vector>

#include "CParvisClassicCardModule.h"
#include "CardModule/ModuleHelpers.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"

namespace
{

// Small enough for secure messaging: 228 bytes pad to 232, under the limit of 248 for a protected
// command, and with the 87 and 8E objects around them the data field is 245 bytes.
const unsigned int kFirstLink = 228;
const unsigned int kLongInput = 256;
// The most data one DES command carries, a padding-indicator byte included where there is one.
const unsigned int kDesInput = 247;
const int kAnswerRoom = 4096 + 2;

// The length set here is room for the card's answer, so each exchange takes a new one instead of
// reusing an answer already filled.
CAPDUResponse roomyAnswer()
{
    CAPDUResponse answer;
    answer.SetLength(kAnswerRoom);
    return answer;
}

// A negative length would turn into a huge unsigned one, so it counts as empty.
unsigned int answerLength(const CAPDUResponse& answer)
{
    return answer.GetLength() > 0 ? static_cast<unsigned int>(answer.GetLength()) : 0;
}

} // namespace

unsigned int CParvisClassicCardModule::_updatePrivateKeyComponent(unsigned char, const CBuffer&)
{
    return 0;
}

unsigned int CParvisClassicCardModule::_updatePublicKeyComponent(unsigned char, const CBuffer&)
{
    return 0;
}

// Selects the key for the operation that follows, in two steps: restore an environment, then set
// the key reference in the given template. If the second step fails, the first has already taken
// effect on the card.
unsigned int CParvisClassicCardModule::setSecurityEnvironment(unsigned char templateTag,
                                                              unsigned int reference)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    m_parvisBuilder.SetDefaultClassId(0x00);
    CAPDUCommand restore(0x00, 0x22, 0xF3, 0x03);
    restore.SetCmdName("MANAGE SECURITY ENVIRONMENT");
    CAPDUResponse status;
    unsigned int result = sendPlain(restore, status);
    if (result != 0)
        return result;
    CString key;
    // A key reference object, tag 83 with one byte of value: reference 12 hex becomes 830112.
    // Higher bits of the reference are dropped.
    key.Format("8301%02X", reference & 0xFF);
    m_parvisBuilder.SetDefaultClassId(0x00);
    CAPDUCommand set = m_parvisBuilder.ManageSecurityEnvironment(0xF1, templateTag, key);
    // Starts the second command with an empty status, so nothing of the first answer is carried
    // over.
    status = CAPDUResponse();
    return sendPlain(set, status);
}

// Has to run before _sign, whose command names no key. B6 is the template for digital signatures;
// the algorithm argument has no influence on what is sent.
unsigned int CParvisClassicCardModule::_initsign(unsigned int reference, ClassicSignatureAlgorithm)
{
    return setSecurityEnvironment(0xB6, reference);
}

// The counterpart for _rsadecipher, with B8, the template for confidentiality.
unsigned int CParvisClassicCardModule::_initdecipher(unsigned int reference, ClassicEncryptionAlgorithm,
                                                     unsigned char*)
{
    return setSecurityEnvironment(0xB8, reference);
}

// P1 names the kind of data wanted back and P2 the kind sent: 9E 9A turns data into a signature,
// 80 86 a cryptogram into plain data, 86 80 the reverse. The cast is there because the constructor
// takes a pointer to non-const bytes.
CAPDUCommand CParvisClassicCardModule::securityOperation(unsigned char cla, unsigned char p1,
                                                         unsigned char p2, const unsigned char* data,
                                                         unsigned int length)
{
    CAPDUCommand command(cla, 0x2A, p1, p2, length, const_cast<unsigned char*>(data), 0);
    command.SetCmdName("PERFORM SECURITY OPERATION");
    return command;
}

unsigned int CParvisClassicCardModule::_sign(unsigned char* data, unsigned int length, unsigned char** output,
                                             unsigned int* outputLength)
{
    if (outputLength == nullptr || data == nullptr || length == 0)
        return SCARD_E_INVALID_PARAMETER;
    CAPDUCommand command = securityOperation(0x00, 0x9E, 0x9A, data, length);
    CAPDUResponse answer = roomyAnswer();
    CAPDUResponse status;
    // The false leaves the answer undecrypted: the signature is delivered as the card returned it.
    unsigned int result = transmitSecured(command, answer, status, false);
    if (result == 0)
        result = analyseSW(status);
    return result != 0 ? result
                       : deliverAnswer(answer.GetLPBYTE(), answerLength(answer), output, outputLength);
}

// Inputs of up to 255 bytes go in one command. From 256 on the input is chained: 256 bytes go as a
// link of 228 and a last one of 28.
unsigned int CParvisClassicCardModule::_rsadecipher(unsigned char* data, unsigned int length,
                                                    unsigned char** output, unsigned int* outputLength)
{
    if (outputLength == nullptr || data == nullptr || length == 0)
        return SCARD_E_INVALID_PARAMETER;
    bool lastLink = false;
    CAPDUCommand command = securityOperation(0x00, 0x80, 0x86, data, length);
    if (length >= kLongInput)
    {
        // Class 10 marks a link with more to follow. No data is expected back from it, so
        // decryption is not asked for.
        CAPDUCommand first = securityOperation(0x10, 0x80, 0x86, data, kFirstLink);
        CAPDUResponse answer = roomyAnswer();
        CAPDUResponse status;
        unsigned int result = transmitSecured(first, answer, status, false);
        if (result == 0)
            result = analyseSW(status);
        if (result == 0)
        {
            command = securityOperation(0x00, 0x80, 0x86, data + kFirstLink, length - kFirstLink);
            // Lets the last link stay in the session that the first one opened.
            lastLink = true;
        }
        else
        {
            // A failed first link goes once more, in a session of its own.
            command = first;
        }
    }
    CAPDUResponse answer = roomyAnswer();
    CAPDUResponse status;
    unsigned int result = transmitSecured(command, answer, status, true, lastLink);
    if (result == 0)
        result = analyseSW(status);
    return result != 0 ? result
                       : deliverAnswer(answer.GetLPBYTE(), answerLength(answer), output, outputLength);
}

// Shared by the three DES methods, and sent through exchange, not transmitSecured. The caller's
// buffer is written on success alone, so after an error it keeps its old contents.
unsigned int CParvisClassicCardModule::desOperation(unsigned char p1, unsigned char p2,
                                                    const unsigned char* data, unsigned int length,
                                                    CBuffer& answer)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CAPDUCommand command = securityOperation(0x00, p1, p2, data, length);
    CAPDUResponse response = roomyAnswer();
    CAPDUResponse status;
    unsigned int result = exchange(command, response, status);
    if (result == 0)
        result = analyseSW(status);
    if (result == 0)
        answer.SetBuffer(response);
    return result;
}

unsigned int CParvisClassicCardModule::_DESCBCEncipher(const CBuffer& input, CBuffer& output)
{
    // Longer inputs would need parts whose answers the card does not define.
    if (input.GetLength() <= 0 || input.GetLength() > static_cast<int>(kDesInput))
        return SCARD_E_INVALID_PARAMETER;
    // A buffer of its own, because the indicator must come off before the result reaches output.
    CBuffer answer(0);
    const unsigned int result =
        desOperation(0x86, 0x80, input.GetLPBYTE(), static_cast<unsigned int>(input.GetLength()), answer);
    if (result != 0)
        return result;
    // The first byte is the padding indicator.
    if (answer.GetLength() < 1)
        return SCARD_E_UNEXPECTED;
    // A 9-byte answer gives 8 bytes of cryptogram; an answer of the indicator alone gives an empty
    // output.
    output.SetBuffer(answer.GetLPBYTE() + 1, answer.GetLength() - 1);
    return 0;
}

unsigned int CParvisClassicCardModule::_DESCBCDecipher(const CBuffer& input, CBuffer& output)
{
    // One byte less than for encipherment, since the indicator takes a place: 246 + 1 = 247.
    if (input.GetLength() <= 0 || input.GetLength() > static_cast<int>(kDesInput - 1))
        return SCARD_E_INVALID_PARAMETER;
    // The padding-indicator byte, then the cryptogram.
    std::vector<unsigned char> indicated(1, 0x00);
    // A 16-byte cryptogram goes out as 17 bytes. The vector has to live until desOperation
    // returns, as the command is built from its storage.
    indicated.insert(indicated.end(), input.GetLPBYTE(), input.GetLPBYTE() + input.GetLength());
    return desOperation(0x80, 0x86, indicated.data(), static_cast<unsigned int>(indicated.size()), output);
}

// Unlike _DESCBCEncipher, it passes the answer on whole, with its first byte.
unsigned int CParvisClassicCardModule::_ComputeSignatureDESCBC(const CBuffer& input, CBuffer& output)
{
    if (input.GetLength() <= 0 || input.GetLength() > static_cast<int>(kDesInput))
        return SCARD_E_INVALID_PARAMETER;
    return desOperation(0x86, 0x80, input.GetLPBYTE(), static_cast<unsigned int>(input.GetLength()), output);
}
