#include "CardModule/COpacityReaderAdapter.h"

#include "CardModule/CApduTransportError.h"
#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/CResponseApduBuffer.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CVelkaSettings.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <vector>

COpacityReaderAdapter::COpacityReaderAdapter(IReader& reader)
    : m_reader(reader), m_transactions(0), m_stack(*this), m_refCount(0)
{
    m_stack.setTrustStore(VelkaSettings.getValue(VelkaKeys::SecureMessagingTrustStore));
}

COpacityReaderAdapter::~COpacityReaderAdapter()
{
    m_stack.resetSm();
}

long COpacityReaderAdapter::AddRef()
{
    m_reader.AddRef();
    return ++m_refCount;
}

long COpacityReaderAdapter::Release()
{
    const long left = --m_refCount;
    // The wrapped reader keeps its own count; each of ours held one of its references.
    m_reader.Release();
    if (left <= 0)
    {
        delete this;
        return 0;
    }
    return left;
}

unsigned int COpacityReaderAdapter::setupSm(uint32_t cipherSuite)
{
    m_stack.setupSm(cipherSuite);
    return 0;
}

unsigned int COpacityReaderAdapter::transmitAPDU(CAPDUCommand& command, CAPDUResponse& response,
                                                 CAPDUResponse& status, unsigned char, bool isProtected, bool)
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
        m_stack.smRequired(isProtected);
        answer.reset(m_stack.transmit(buffer));
    }
    catch (const CApduTransportError& failure)
    {
        endTransaction();
        return failure.getStatus();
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

unsigned int COpacityReaderAdapter::transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool,
                                                 bool overwrite)
{
    CAPDUResponse scratch;
    const unsigned int rc = transmitAPDU(command, scratch, status, 0, false, overwrite);
    if (scratch.GetLength() > 0)
    {
        OPENSSL_cleanse(scratch.GetLPBYTE(), static_cast<size_t>(scratch.GetLength()));
    }
    return rc;
}

unsigned int COpacityReaderAdapter::transmitSecureAPDU(ICardModuleBase*, CAPDUCommand& command,
                                                       CAPDUResponse& response, CAPDUResponse& status,
                                                       unsigned char, short, short)
{
    return transmitAPDU(command, response, status, 0, true, true);
}

unsigned int COpacityReaderAdapter::transmitSecureAPDU2(ICardModuleBase*, CAPDUCommand& command,
                                                        CAPDUResponse& response, CAPDUResponse& status,
                                                        unsigned char, short, short)
{
    return transmitAPDU(command, response, status, 0, true, true);
}

unsigned int COpacityReaderAdapter::beginTransaction()
{
    bool reset = false;
    return beginTransaction(reset);
}

unsigned int COpacityReaderAdapter::beginTransaction(bool& cardReset)
{
    if (m_transactions++ == 0)
    {
        return m_reader.beginTransaction(cardReset);
    }
    return 0;
}

unsigned int COpacityReaderAdapter::endTransaction()
{
    if (m_transactions > 0)
    {
        --m_transactions;
    }
    if (m_transactions == 0)
    {
        return m_reader.endTransaction();
    }
    return 0;
}

bool COpacityReaderAdapter::useProtocolT0() const
{
    return m_reader.getCardProtocol() == SCARD_PROTOCOL_T0;
}

IResponseApdu* COpacityReaderAdapter::transmit(const ICommandApdu& command)
{
    std::vector<unsigned char> bytes(command.getNc() + 9, 0);
    unsigned char* p = command.getHeader(bytes.data());
    p = command.getCData(p);
    // T=0 carries no Le with data: the protocol layer fetches the answer.
    if (!(useProtocolT0() && command.hasCData()))
    {
        p = command.getNe(p);
    }
    const DWORD length = static_cast<DWORD>(p - bytes.data());
    std::vector<unsigned char> reply(command.getNe() + 256, 0);
    DWORD replyLength = static_cast<DWORD>(reply.size());
    const unsigned int rc = transmitData(bytes.data(), length, reply.data(), &replyLength);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (rc == 0 && replyLength < 2)
    {
        OPENSSL_cleanse(reply.data(), reply.size());
        throw CApduTransportError(SCARD_F_COMM_ERROR);
    }
    if (rc != 0)
    {
        OPENSSL_cleanse(reply.data(), reply.size());
        throw CApduTransportError(rc);
    }
    const DWORD n = replyLength - 2;
    IResponseApdu* response =
        new CResponseApduBuffer(reply.data(), n, static_cast<uint16_t>((reply[n] << 8) | reply[n + 1]));
    OPENSSL_cleanse(reply.data(), replyLength);
    return response;
}
