#ifndef VELKA_TEST_CFAKEREADER_H
#define VELKA_TEST_CFAKEREADER_H

#include <deque>
#include <vector>

#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "objects/CCallRecorder.h"

// Reader double: counted, nested transactions, a card reset that the next
// outermost transaction reports, an injectable failure to open one, and a
// queue of scripted answers for transmitted commands (0x9000 when empty).
class CFakeReader : public IReader
{
public:
    explicit CFakeReader(CCallRecorder* recorder = nullptr);
    ~CFakeReader() override;

    long AddRef() override;
    long Release() override;
    unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& response, CAPDUResponse& status,
                              unsigned char getResponseClass, bool isProtected, bool overwrite) override;
    unsigned int transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool isProtected,
                              bool overwrite) override;
    unsigned int beginTransaction() override;
    unsigned int beginTransaction(bool& cardReset) override;
    unsigned int endTransaction() override;

    // The next transaction opened at the outermost level reports a reset.
    void scriptCardReset() { m_resetPending = true; }
    // Opening fails with this status until cleared with 0.
    void setBeginFailure(unsigned int status) { m_beginFailure = status; }
    void queueResponse(const CAPDUResponse& response) { m_responses.push_back(response); }

    int beginCalls() const { return m_beginCalls; }
    int endCalls() const { return m_endCalls; }
    // Transactions opened on the card itself (outermost levels).
    int cardTransactions() const { return m_cardTransactions; }
    int depth() const { return m_depth; }
    // endTransaction calls made with no transaction open.
    int unbalancedEnds() const { return m_unbalancedEnds; }
    long refCount() const { return m_refCount; }
    const std::vector<CAPDUCommand>& commands() const { return m_commands; }

private:
    CCallRecorder* m_recorder;
    long m_refCount;
    bool m_resetPending;
    unsigned int m_beginFailure;
    int m_beginCalls;
    int m_endCalls;
    int m_cardTransactions;
    int m_depth;
    int m_unbalancedEnds;
    std::deque<CAPDUResponse> m_responses;
    std::vector<CAPDUCommand> m_commands;
};

#endif
