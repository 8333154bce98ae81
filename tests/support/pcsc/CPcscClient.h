// A thin raw SCard* client for tests: one context, at most one card handle.
#pragma once

#include <winscard.h>

#include <string>
#include <vector>

#include "CCardResponse.h"

namespace pcsctest
{

class CPcscClient
{
public:
    // Room for an extended answer: 65536 data bytes and the status word.
    static constexpr std::size_t MAX_RESPONSE = 65538;

    CPcscClient();
    ~CPcscClient();
    CPcscClient(const CPcscClient&) = delete;
    CPcscClient& operator=(const CPcscClient&) = delete;

    LONG getContextResult() const { return m_contextResult; }
    SCARDCONTEXT getContext() const { return m_context; }
    SCARDHANDLE getHandle() const { return m_handle; }
    DWORD getProtocol() const { return m_protocol; }

    LONG listReaders(std::vector<std::string>& names);
    LONG connect(const std::string& reader, DWORD shareMode = SCARD_SHARE_SHARED,
                 DWORD protocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
    LONG reconnect(DWORD initialization);
    LONG disconnect(DWORD disposition = SCARD_LEAVE_CARD);
    // SCardStatus: the ATR, and the state and protocol words when asked.
    LONG status(Bytes& atr, DWORD* state = nullptr, DWORD* protocol = nullptr);
    // One SCardTransmit; `response` is data followed by SW1 SW2.
    LONG transmit(const Bytes& command, Bytes& response);
    // transmit() split into data and status word; a failed transmit gives
    // status 0 and the PC/SC error in `result`.
    CCardResponse exchange(const Bytes& command, LONG* result = nullptr);

private:
    SCARDCONTEXT m_context = 0;
    LONG m_contextResult;
    SCARDHANDLE m_handle = 0;
    DWORD m_protocol = 0;
};

} // namespace pcsctest
