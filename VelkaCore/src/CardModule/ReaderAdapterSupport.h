#ifndef VELKA_READERADAPTERSUPPORT_H
#define VELKA_READERADAPTERSUPPORT_H

#include "CardModule/IResponseApdu.h"

#include <cstdint>

class CAPDUCommand;
class CAPDUResponse;
class CCommandApduBuffer;
class IApduStackLayer;
class ICommandApdu;
class IReader;

// What the secure-messaging reader adapters share: the module's command in
// the stack's form, the raw exchange at the bottom of a stack, and counted
// reader transactions.
namespace ReaderAdapterSupport
{

// CLA, INS, P1, P2; data for cases 3 and 4; Ne for cases 2 and 4 (Le 0
// standing for 65536 when extended, 256 otherwise).
void toCommandApdu(CAPDUCommand& command, CCommandApduBuffer& out);

// Serialises the command (no Le with data under T=0) and exchanges it with
// the reader into a reply buffer of Ne + extraCapacity bytes. A reader
// failure, or a reply without a status word, is thrown as CApduTransportError.
IResponseApdu* transmitRaw(IReader& reader, const ICommandApdu& command, bool t0, uint32_t extraCapacity);

// The module's command through the adapter's secure-messaging stack inside
// one of the adapter's transactions, the answer's data and status word
// copied out. A transport failure returns its status; a stack that throws an
// int sent nothing (no session), and the caller sees "SM data objects
// incorrect" with SCARD_E_UNEXPECTED.
unsigned int transmitThroughStack(IReader& adapter, IApduStackLayer& stack, CAPDUCommand& command,
                                  CAPDUResponse& response, CAPDUResponse& status);

// The status-word-only exchange: the adapter's full one, the data the answer
// carried wiped.
unsigned int transmitForStatus(IReader& adapter, CAPDUCommand& command, CAPDUResponse& status,
                               bool overwrite);

// Nested begin and end calls reach the reader only at the outermost level;
// an end at depth 0 is forwarded.
class CTransactionDepth
{
public:
    CTransactionDepth() : m_depth(0) {}
    unsigned int begin(IReader& reader, bool& cardReset);
    unsigned int end(IReader& reader);
    int32_t getDepth() const { return m_depth; }

private:
    int32_t m_depth;
};

} // namespace ReaderAdapterSupport

#endif
