/*
 * Wraps the raw SCard* calls and hands their return codes to the test unchanged, without
 * exceptions. The constructor opens the context that listReaders() and connect() work on.
 * connect() fills the handle and protocol that reconnect(), status() and transmit() then use, so
 * it comes before them. exchange() builds on transmit() and splits the answer.
 */
#include "CPcscClient.h"

#include <cstring>

namespace pcsctest
{

CPcscClient::CPcscClient()
{
    m_contextResult = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context);
}

CPcscClient::~CPcscClient()
{
    // The card handle goes before the context it was opened in.
    if (m_handle)
        SCardDisconnect(m_handle, SCARD_LEAVE_CARD);
    if (m_contextResult == SCARD_S_SUCCESS)
        SCardReleaseContext(m_context);
}

LONG CPcscClient::listReaders(std::vector<std::string>& names)
{
    names.clear();
    DWORD length = 0;
    // A null buffer makes this call return just the length needed.
    LONG rv = SCardListReaders(m_context, nullptr, nullptr, &length);
    if (rv != SCARD_S_SUCCESS)
        return rv;
    std::vector<char> buffer(length + 1, '\0');
    rv = SCardListReaders(m_context, nullptr, buffer.data(), &length);
    if (rv != SCARD_S_SUCCESS)
        return rv;
    // The names arrive as "A\0B\0\0"; the empty string at the end stops the loop.
    for (const char* p = buffer.data(); *p; p += std::strlen(p) + 1)
        names.emplace_back(p);
    return rv;
}

LONG CPcscClient::connect(const std::string& reader, DWORD shareMode, DWORD protocols)
{
    if (m_handle)
        disconnect();
    return SCardConnect(m_context, reader.c_str(), shareMode, protocols, &m_handle, &m_protocol);
}

LONG CPcscClient::reconnect(DWORD initialization)
{
    // The protocol may change here, and transmit() picks its header by it.
    return SCardReconnect(m_handle, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, initialization,
                          &m_protocol);
}

LONG CPcscClient::disconnect(DWORD disposition)
{
    const LONG rv = SCardDisconnect(m_handle, disposition);
    // Cleared even on failure, so the destructor does not disconnect again.
    m_handle = 0;
    return rv;
}

LONG CPcscClient::status(Bytes& atr, DWORD* state, DWORD* protocol)
{
    char name[256];
    DWORD nameLength = sizeof name;
    BYTE buffer[MAX_ATR_SIZE];
    DWORD atrLength = sizeof buffer;
    DWORD s = 0, p = 0;
    const LONG rv = SCardStatus(m_handle, name, &nameLength, &s, &p, buffer, &atrLength);
    atr.assign(buffer, buffer + (rv == SCARD_S_SUCCESS ? atrLength : 0));
    if (state)
        *state = s;
    if (protocol)
        *protocol = p;
    return rv;
}

LONG CPcscClient::transmit(const Bytes& command, Bytes& response)
{
    response.resize(MAX_RESPONSE);
    DWORD length = static_cast<DWORD>(response.size());
    const SCARD_IO_REQUEST* pci = m_protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    const LONG rv = SCardTransmit(m_handle, pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                  response.data(), &length);
    // Cut to the bytes received, or emptied on an error.
    response.resize(rv == SCARD_S_SUCCESS ? length : 0);
    return rv;
}

CCardResponse CPcscClient::exchange(const Bytes& command, LONG* result)
{
    Bytes raw;
    const LONG rv = transmit(command, raw);
    if (result)
        *result = rv;
    CCardResponse response(0);
    if (rv == SCARD_S_SUCCESS && raw.size() >= 2)
    {
        // SW1 is the high byte: 90 00 gives 0x9000.
        response.status = static_cast<std::uint16_t>(raw[raw.size() - 2] << 8 | raw.back());
        response.data.assign(raw.begin(), raw.end() - 2);
    }
    return response;
}

} // namespace pcsctest
