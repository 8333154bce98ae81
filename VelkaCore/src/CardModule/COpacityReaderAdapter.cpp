/*
 * Stands between a card module and its reader so that the module's APDUs can be protected without
 * the module's doing. transmitAPDU sets the stack's protection switch for one command and sends it
 * through the stack, whose lowest layer calls back into transmit here for the raw exchange. The
 * secure variants are the same path with protection asked for. Lifetime follows the reference
 * count, which rebind starts at one for the module's binding.
 */
#include "CardModule/COpacityReaderAdapter.h"

#include "CardModule/CApduTransportError.h"
#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/CResponseApduBuffer.h"
#include "CardModule/ReaderAdapterSupport.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CVelkaSettings.h"

#include <memory>
#include <vector>

COpacityReaderAdapter::COpacityReaderAdapter(IReader& reader) : COpacityReaderAdapter(reader, Options()) {}

// The stack receives this object while it is still being built, so its constructor may keep the
// reference but not call it. The count starts at 0, so the owner must call AddRef.
COpacityReaderAdapter::COpacityReaderAdapter(IReader& reader, const Options& options)
    : m_reader(reader), m_options(options), m_stack(*this), m_refCount(0)
{
    // Only the path is recorded; the file is opened at the first certificate check, where a bad
    // path shows up.
    m_stack.setTrustStore(VelkaSettings.getValue(VelkaKeys::SecureMessagingTrustStore));
}

COpacityReaderAdapter::~COpacityReaderAdapter()
{
    m_stack.resetSm();
}

COpacityReaderAdapter* COpacityReaderAdapter::rebind(IReader*& held, IReader* reader, const Options& options)
{
    COpacityReaderAdapter* bound = dynamic_cast<COpacityReaderAdapter*>(held);
    // Keeping the adapter for an unchanged reader also keeps its session and transaction state.
    // Null is returned here as well, so null does not mean failure.
    if (bound != nullptr && reader != nullptr && &bound->getWrappedReader() == reader)
    {
        return nullptr;
    }
    if (held != nullptr)
    {
        held->Release();
        held = nullptr;
    }
    if (reader == nullptr)
    {
        return nullptr;
    }
    COpacityReaderAdapter* adapter = new COpacityReaderAdapter(*reader, options);
    held = adapter;
    held->AddRef();
    return adapter;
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
    // The wrapped reader may already be gone here, so nothing the destructor runs may use it.
    if (left <= 0)
    {
        delete this;
        return 0;
    }
    return left;
}

unsigned int COpacityReaderAdapter::setupSm(uint32_t cipherSuite)
{
    if (m_options.clearOnly)
    {
        return SCARD_E_UNSUPPORTED_FEATURE;
    }
    m_stack.setupSm(cipherSuite);
    // Success means that the suite was recorded; the handshake runs with the next command that is
    // not a SELECT.
    return 0;
}

void COpacityReaderAdapter::enableSm()
{
    if (!m_options.clearOnly)
    {
        m_stack.enableSm();
    }
}

unsigned int COpacityReaderAdapter::transmitAPDU(CAPDUCommand& command, CAPDUResponse& response,
                                                 CAPDUResponse& status, unsigned char, bool isProtected, bool)
{
    // Set anew for each command, so that one call's demand does not carry over to the next.
    m_stack.smRequired(isProtected && !m_options.clearOnly);
    return ReaderAdapterSupport::transmitThroughStack(*this, m_stack, command, response, status);
}

unsigned int COpacityReaderAdapter::transmitAPDU(CAPDUCommand& command, CAPDUResponse& status, bool,
                                                 bool overwrite)
{
    return ReaderAdapterSupport::transmitForStatus(*this, command, status, overwrite);
}

unsigned int COpacityReaderAdapter::transmitSecureAPDU(ICardModuleBase*, CAPDUCommand& command,
                                                       CAPDUResponse& response, CAPDUResponse& status,
                                                       unsigned char, short, short)
{
    // The stack does the wrapping, so the module, decrypt and session arguments play no part.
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
    return m_transactions.begin(m_reader, cardReset);
}

unsigned int COpacityReaderAdapter::endTransaction()
{
    return m_transactions.end(m_reader);
}

bool COpacityReaderAdapter::useProtocolT0() const
{
    return m_reader.getCardProtocol() == SCARD_PROTOCOL_T0;
}

IResponseApdu* COpacityReaderAdapter::transmit(const ICommandApdu& command)
{
    // The last argument is room beyond the expected data; 2 leaves just the status word, so Ne 256
    // gives 258 bytes.
    return ReaderAdapterSupport::transmitRaw(m_reader, command, useProtocolT0(),
                                             m_options.exactReplyBuffer ? 2 : 256);
}
