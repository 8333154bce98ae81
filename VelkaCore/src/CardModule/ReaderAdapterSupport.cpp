/*
 * Carries a card command from the module through a secure-messaging stack to the reader and brings
 * the answer back. A command entering transmitThroughStack is rewritten by toCommandApdu and
 * handed to the stack, with the adapter's transaction held open around that one call. transmitRaw
 * talks to the reader itself: it serialises, exchanges and splits the reply, and reports failure
 * by throwing CApduTransportError, which transmitThroughStack turns back into a return code.
 * CTransactionDepth holds the count that lets transactions nest.
 */
#include "CardModule/ReaderAdapterSupport.h"

#include "CardModule/CApduTransportError.h"
#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/CResponseApduBuffer.h"
#include "CardModule/IApduStackLayer.h"
#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <vector>

namespace ReaderAdapterSupport
{

namespace
{

const uint16_t kSwSmIncorrect = 0x6988;

// A byte vector wiped when it goes: commands and answers may carry secrets.
struct CWipedBytes
{
    // Sized once and not grown afterwards, because a vector that reallocates would leave its old
    // bytes behind unwiped.
    explicit CWipedBytes(size_t n) : bytes(n, 0) {}
    ~CWipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    std::vector<unsigned char> bytes;
};

} // namespace

void toCommandApdu(CAPDUCommand& command, CCommandApduBuffer& out)
{
    out.setCla(static_cast<unsigned char>(command.GetCLA()));
    out.setIns(static_cast<unsigned char>(command.GetINS()));
    out.setP1(static_cast<unsigned char>(command.GetP1()));
    out.setP2(static_cast<unsigned char>(command.GetP2()));
    // Data and Ne are cleared first, so a case 1 command leaves with neither and the two tests
    // below only add what the case has.
    out.setCData(nullptr, 0);
    out.setNe(0);
    out.setSecretAnswer(command.HasSecretAnswer());
    const int apduCase = command.GetCase();
    if (apduCase == 3 || apduCase == 4)
    {
        out.setCData(command.GetData(), command.GetLc());
    }
    if (apduCase == 2 || apduCase == 4)
    {
        const uint32_t le = command.GetLe();
        out.setNe(le != 0 ? le : (command.IsExtented() ? 65536 : 256));
    }
}

IResponseApdu* transmitRaw(IReader& reader, const ICommandApdu& command, bool t0, uint32_t extraCapacity)
{
    // Nine extra bytes cover the longest framing of ISO 7816-4: 4 header bytes, 3 for an extended
    // Lc and 2 for an extended Le.
    CWipedBytes bytes(command.getNc() + 9);
    unsigned char* p = command.getHeader(bytes.bytes.data());
    p = command.getCData(p);
    // T=0 carries no Le with data: the protocol layer fetches the answer.
    if (!(t0 && command.hasCData()))
    {
        p = command.getNe(p);
    }
    const DWORD length = static_cast<DWORD>(p - bytes.bytes.data());
    CWipedBytes reply(static_cast<size_t>(command.getNe()) + extraCapacity);
    DWORD replyLength = static_cast<DWORD>(reply.bytes.size());
    // The && keeps an ordinary command from touching the reader's mark. The earlier value is put
    // back before rc is looked at, so the throw below cannot leave the mark set.
    const bool previous = command.hasSecretAnswer() && reader.markSecretAnswer(true);
    const unsigned int rc = reader.transmitData(bytes.bytes.data(), length, reply.bytes.data(), &replyLength);
    if (command.hasSecretAnswer())
        reader.markSecretAnswer(previous);
    if (rc != 0)
    {
        throw CApduTransportError(rc);
    }
    // No status word: nothing may be read of it.
    if (replyLength < 2 || replyLength > reply.bytes.size())
    {
        throw CApduTransportError(static_cast<uint32_t>(SCARD_F_COMM_ERROR));
    }
    // A 5-byte reply gives n = 3: bytes 0 to 2 are data, bytes 3 and 4 the status word, high byte
    // first.
    const DWORD n = replyLength - 2;
    return new CResponseApduBuffer(reply.bytes.data(), n,
                                   static_cast<uint16_t>((reply.bytes[n] << 8) | reply.bytes[n + 1]));
}

unsigned int transmitThroughStack(IReader& adapter, IApduStackLayer& stack, CAPDUCommand& command,
                                  CAPDUResponse& response, CAPDUResponse& status)
{
    CCommandApduBuffer buffer;
    toCommandApdu(command, buffer);
    // The adapter counts its transactions, so the end always follows the begin.
    adapter.beginTransaction();
    std::unique_ptr<IResponseApdu> answer;
    try
    {
        answer.reset(stack.transmit(buffer));
    }
    catch (const CApduTransportError& failure)
    {
        adapter.endTransaction();
        // The response and status objects are not written on this path, so the caller must look at
        // the return code first.
        return failure.getStatus();
    }
    catch (int)
    {
        adapter.endTransaction();
        response.SetLength(0);
        status.SetLength(2);
        status.SetStatus(kSwSmIncorrect);
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    }
    adapter.endTransaction();
    const uint32_t na = answer->getNa();
    response.SetLength(static_cast<int>(na));
    if (na != 0)
    {
        std::memcpy(response.GetLPBYTE(), answer->getRDataPtr(), na);
    }
    status.SetLength(2);
    status.SetStatus(answer->getSw());
    return 0;
}

unsigned int transmitForStatus(IReader& adapter, CAPDUCommand& command, CAPDUResponse& status, bool overwrite)
{
    CAPDUResponse scratch;
    const unsigned int rc = adapter.transmitAPDU(command, scratch, status, 0, false, overwrite);
    if (scratch.GetLength() > 0)
    {
        OPENSSL_cleanse(scratch.GetLPBYTE(), static_cast<size_t>(scratch.GetLength()));
    }
    return rc;
}

unsigned int CTransactionDepth::begin(IReader& reader, bool& cardReset)
{
    // The depth rises even if the reader refuses the transaction, so a failed begin still needs
    // its end. Two begins and two ends take the depth through 1, 2, 1, 0, and only the first and
    // last call reach the reader.
    if (m_depth++ == 0)
    {
        return reader.beginTransaction(cardReset);
    }
    // A nested begin leaves cardReset as the caller set it, so the caller has to give it a value
    // beforehand.
    return 0;
}

unsigned int CTransactionDepth::end(IReader& reader)
{
    if (m_depth > 0)
    {
        --m_depth;
    }
    if (m_depth == 0)
    {
        return reader.endTransaction();
    }
    return 0;
}

} // namespace ReaderAdapterSupport
