/*
 * Sends the module's commands through its secure-messaging stack and also serves as that stack's
 * bottom layer. A command enters at transmitAPDU, passes down m_stack and comes back to transmit,
 * which performs the raw exchange on the wrapped reader. setupSm prepares the stack for an
 * application.
 */
#include "IASLibrary/CIASReaderAdapter.h"

#include "CardModule/CApduTransportError.h"
#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/ReaderAdapterSupport.h"
#include "IASLibrary/CSelectByNameCApdu.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/PcscStatus.h"

#include <memory>
#include <vector>

CIASReaderAdapter::CIASReaderAdapter(IReader* reader) : m_reader(reader), m_stack(*this) {}

CIASReaderAdapter::~CIASReaderAdapter() {}

// The transaction keeps SELECT and the reads that follow together, so no other program can select
// something else in between. It is closed by hand on each return path, as no guard object does it.
unsigned int CIASReaderAdapter::setupSm(unsigned char* aid, unsigned int length)
{
    CSelectByNameCApdu select(aid, length);
    beginTransaction();
    try
    {
        // The SELECT must travel in plain, since the stack is only set up after it.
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
    // Set anew for each command, so the choice made for the previous one does not carry over.
    m_stack.smRequired(smRequired);
    return ReaderAdapterSupport::transmitThroughStack(*this, m_stack, command, response, status);
}

unsigned int CIASReaderAdapter::transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool, bool)
{
    return ReaderAdapterSupport::transmitForStatus(*this, command, status, false);
}

unsigned int CIASReaderAdapter::transmitSecureAPDU(ICardModuleBase*, CAPDUCommand& command,
                                                   CAPDUResponse& response, CAPDUResponse& status,
                                                   unsigned char, short, short)
{
    // Secure messaging is forced on here; the module, class and session arguments play no part.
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
    // For callers with no interest in a card reset; the flag is dropped.
    bool reset = false;
    return beginTransaction(reset);
}

unsigned int CIASReaderAdapter::beginTransaction(bool& cardReset)
{
    return m_transactions.begin(*m_reader, cardReset);
}

unsigned int CIASReaderAdapter::endTransaction()
{
    return m_transactions.end(*m_reader);
}

bool CIASReaderAdapter::useProtocolT0() const
{
    // Asked of the wrapped reader each time rather than cached, so a changed protocol is noticed.
    return m_reader->getCardProtocol() == SCARD_PROTOCOL_T0;
}

IResponseApdu* CIASReaderAdapter::transmit(const ICommandApdu& command)
{
    // The reply holds Ne bytes and the status word: wrapped commands ask for 256 or 65536.
    return ReaderAdapterSupport::transmitRaw(*m_reader, command, useProtocolT0(), 2);
}
