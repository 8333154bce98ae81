#include "IASLibrary/CIASReaderAdapter.h"

#include "CardModule/CApduTransportError.h"
#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/CResponseApduBuffer.h"
#include "IASLibrary/CSelectByNameCApdu.h"
#include "IASLibrary/IasCrypto.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/PcscStatus.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{

const uint16_t kSwSmIncorrect = 0x6988;

// A byte vector wiped when it goes.
struct CWipedBytes
{
    explicit CWipedBytes(size_t n) : bytes(n, 0) {}
    ~CWipedBytes() { IasCrypto::wipe(bytes.data(), bytes.size()); }
    std::vector<unsigned char> bytes;
};

} // namespace

CIASReaderAdapter::CIASReaderAdapter(IReader* reader) : m_reader(reader), m_transactions(0), m_stack(*this) {}

CIASReaderAdapter::~CIASReaderAdapter() {}

unsigned int CIASReaderAdapter::setupSm(unsigned char* aid, unsigned int length)
{
    CSelectByNameCApdu select(aid, length);
    beginTransaction();
    try
    {
        m_stack.smRequired(false);
        std::unique_ptr<IResponseApdu> answer(m_stack.transmit(select));
        answer.reset();
        m_stack.setupSm();
    }
    catch (const CApduTransportError& failure)
    {
        endTransaction();
        return failure.getStatus();
    }
    catch (int)
    {
        endTransaction();
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    }
    endTransaction();
    return 0;
}

unsigned int CIASReaderAdapter::transmitAPDU(CAPDUCommand& command, CAPDUResponse& response,
                                             CAPDUResponse& status, unsigned char, bool smRequired, bool)
{
    CCommandApduBuffer buffer(
        static_cast<unsigned char>(command.GetCLA()), static_cast<unsigned char>(command.GetINS()),
        static_cast<unsigned char>(command.GetP1()), static_cast<unsigned char>(command.GetP2()));
    const int apduCase = command.GetCase();
    if (apduCase == 3 || apduCase == 4)
    {
        buffer.setCData(command.GetData(), command.GetLc());
    }
    if (apduCase == 2 || apduCase == 4)
    {
        const uint32_t le = command.GetLe();
        buffer.setNe(le != 0 ? le : (command.IsExtented() ? 65536 : 256));
    }
    beginTransaction();
    std::unique_ptr<IResponseApdu> answer;
    try
    {
        m_stack.smRequired(smRequired);
        answer.reset(m_stack.transmit(buffer));
    }
    catch (const CApduTransportError& failure)
    {
        endTransaction();
        return failure.getStatus();
    }
    catch (int)
    {
        // No session: the command was not sent. The caller sees the card's
        // "SM data objects incorrect", not a stale status.
        endTransaction();
        response.SetLength(0);
        status.SetLength(2);
        status.SetStatus(kSwSmIncorrect);
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    }
    endTransaction();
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

unsigned int CIASReaderAdapter::transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool, bool)
{
    CAPDUResponse scratch;
    const unsigned int rc = transmitAPDU(command, scratch, status, 0, false, false);
    if (scratch.GetLength() > 0)
    {
        IasCrypto::wipe(scratch.GetLPBYTE(), static_cast<size_t>(scratch.GetLength()));
    }
    return rc;
}

unsigned int CIASReaderAdapter::transmitSecureAPDU(ICardModuleBase*, CAPDUCommand& command,
                                                   CAPDUResponse& response, CAPDUResponse& status,
                                                   unsigned char, short, short)
{
    return transmitAPDU(command, response, status, 0, true, false);
}

unsigned int CIASReaderAdapter::transmitSecureAPDU2(ICardModuleBase*, CAPDUCommand& command,
                                                    CAPDUResponse& response, CAPDUResponse& status,
                                                    unsigned char, short, short)
{
    return transmitAPDU(command, response, status, 0, true, false);
}

unsigned int CIASReaderAdapter::beginTransaction()
{
    bool reset = false;
    return beginTransaction(reset);
}

unsigned int CIASReaderAdapter::beginTransaction(bool& cardReset)
{
    if (m_transactions++ == 0)
    {
        return m_reader->beginTransaction(cardReset);
    }
    return 0;
}

unsigned int CIASReaderAdapter::endTransaction()
{
    if (m_transactions > 0)
    {
        --m_transactions;
    }
    if (m_transactions == 0)
    {
        return m_reader->endTransaction();
    }
    return 0;
}

bool CIASReaderAdapter::useProtocolT0() const
{
    return m_reader->getCardProtocol() == SCARD_PROTOCOL_T0;
}

IResponseApdu* CIASReaderAdapter::transmit(const ICommandApdu& command)
{
    CWipedBytes bytes(command.getNc() + 9);
    unsigned char* p = command.getHeader(bytes.bytes.data());
    p = command.getCData(p);
    // T=0 carries no Le with data: the protocol layer fetches the answer.
    if (!(useProtocolT0() && command.hasCData()))
    {
        p = command.getNe(p);
    }
    const DWORD length = static_cast<DWORD>(p - bytes.bytes.data());
    CWipedBytes reply(static_cast<size_t>(command.getNe()) + 2);
    DWORD replyLength = static_cast<DWORD>(reply.bytes.size());
    const unsigned int rc =
        m_reader->transmitData(bytes.bytes.data(), length, reply.bytes.data(), &replyLength);
    if (rc != 0)
    {
        throw CApduTransportError(rc);
    }
    // No status word: nothing may be read of it.
    if (replyLength < 2 || replyLength > reply.bytes.size())
    {
        throw CApduTransportError(static_cast<uint32_t>(SCARD_F_COMM_ERROR));
    }
    const DWORD n = replyLength - 2;
    return new CResponseApduBuffer(reply.bytes.data(), n,
                                   static_cast<uint16_t>((reply.bytes[n] << 8) | reply.bytes[n + 1]));
}
