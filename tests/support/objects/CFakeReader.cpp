/*
 * Simulates a card reader in memory: each transmitted command is stored and answered from the
 * front of a queue, while a depth counter tracks nested transactions. Only the step from depth 0
 * to 1 counts as a card transaction and can report a scripted reset.
 */
#include "objects/CFakeReader.h"

CFakeReader::CFakeReader(CCallRecorder* recorder)
    : m_recorder(recorder), m_refCount(0), m_resetPending(false), m_beginFailure(0), m_beginCalls(0),
      m_endCalls(0), m_cardTransactions(0), m_depth(0), m_unbalancedEnds(0)
{
}

CFakeReader::~CFakeReader() {}

long CFakeReader::AddRef()
{
    return ++m_refCount;
}

// Reaching zero does not delete the object; the test that created it keeps ownership.
long CFakeReader::Release()
{
    return --m_refCount;
}

unsigned int CFakeReader::transmitAPDU(CAPDUCommand& command, CAPDUResponse& response, CAPDUResponse& status,
                                       unsigned char, bool, bool)
{
    recordCall(m_recorder, "reader.transmit");
    m_commands.push_back(command);
    CAPDUResponse answer(SW_9000);
    if (!m_responses.empty())
    {
        answer = m_responses.front();
        m_responses.pop_front();
    }
    // The cast assigns only the data bytes, so the status word has to be carried over separately.
    response = static_cast<const CBuffer&>(answer);
    response.SetStatus(answer.GetStatus());
    status.Empty();
    status.SetStatus(answer.GetStatus());
    return 0;
}

unsigned int CFakeReader::transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool isProtected,
                                       bool overwrite)
{
    CAPDUResponse data;
    return transmitAPDU(command, data, status, 0, isProtected, overwrite);
}

unsigned int CFakeReader::beginTransaction()
{
    bool reset = false;
    return beginTransaction(reset);
}

unsigned int CFakeReader::beginTransaction(bool& cardReset)
{
    recordCall(m_recorder, "reader.beginTransaction");
    ++m_beginCalls;
    // A failed begin leaves the depth and the pending reset untouched, so the reset is still
    // reported by the next successful outermost begin.
    if (m_beginFailure != 0)
        return m_beginFailure;
    if (m_depth > 0)
    {
        ++m_depth;
        cardReset = false;
        return 0;
    }
    cardReset = m_resetPending;
    m_resetPending = false;
    ++m_depth;
    ++m_cardTransactions;
    return 0;
}

unsigned int CFakeReader::endTransaction()
{
    recordCall(m_recorder, "reader.endTransaction");
    ++m_endCalls;
    // A surplus end is counted instead of taking the depth below zero, which would spoil the next
    // begin.
    if (m_depth == 0)
    {
        ++m_unbalancedEnds;
        return 0;
    }
    --m_depth;
    return 0;
}
