/*
 * Plays the card from a byte buffer: the first slice becomes the ATR, and each command sent
 * through transmitData takes the next slice as its answer, whatever the command says. m_at marks
 * the first byte not yet handed out and never passes m_size, so the unsigned differences taken
 * from them can't wrap. A subclass can override answer to supply replies from elsewhere.
 */
#include "CFuzzReader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

CFuzzReader::CFuzzReader(const uint8_t* data, std::size_t size)
    : m_data(data), m_size(size), m_at(0), m_exchanges(0)
{
    setAtr(nextSlice());
}

CFuzzReader::CFuzzReader(const std::vector<unsigned char>& atr)
    : m_data(nullptr), m_size(0), m_at(0), m_exchanges(0)
{
    setAtr(atr);
}

CFuzzReader::~CFuzzReader() {}

void CFuzzReader::setAtr(const std::vector<unsigned char>& atr)
{
    setName("Fuzz Reader 0");
    m_state = READER_CONNECTED;
    m_cardProtocol = SCARD_PROTOCOL_T1;
    // An ATR longer than the reader's array is cut to fit.
    m_atrLength = static_cast<unsigned int>(atr.size() < sizeof(m_atr) ? atr.size() : sizeof(m_atr));
    if (m_atrLength > 0)
        std::memcpy(m_atr, atr.data(), m_atrLength);
}

std::vector<unsigned char> CFuzzReader::getAtrBytes() const
{
    return std::vector<unsigned char>(m_atr, m_atr + m_atrLength);
}

std::vector<unsigned char> CFuzzReader::answer(const unsigned char*, std::size_t)
{
    // Fewer than two bytes can't hold a length, so a single leftover byte is dropped and the card
    // answers 6F00 from here on. A slice of length zero is different: it gives an empty answer.
    if (m_size - m_at < kSliceHeader)
    {
        m_at = m_size;
        return {0x6F, 0x00};
    }
    return nextSlice();
}

std::vector<unsigned char> CFuzzReader::nextSlice()
{
    if (m_size - m_at < kSliceHeader)
    {
        m_at = m_size;
        return {};
    }
    // Big-endian length: 01 02 stands for 258 bytes. If only 10 are left, the slice is those 10.
    std::size_t length = (static_cast<std::size_t>(m_data[m_at]) << 8) | m_data[m_at + 1];
    m_at += kSliceHeader;
    if (length > m_size - m_at)
        length = m_size - m_at;
    std::vector<unsigned char> out(m_data + m_at, m_data + m_at + length);
    m_at += length;
    return out;
}

unsigned int CFuzzReader::transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                                       LPDWORD responseLength)
{
    // Counted before the answer is known, and the slice is consumed too, even if the answer then
    // doesn't fit the caller's buffer.
    ++m_exchanges;
    const std::vector<unsigned char> reply = answer(command, commandLength);
    static const bool trace = getenv("VELKA_FUZZ_DRIVER_TRACE") != nullptr;
    if (trace && commandLength >= 4)
        std::fprintf(stderr, "reader: %02X %02X%02X%02X Lc=%u -> %zu bytes (room %u)\n", command[0],
                     command[1], command[2], command[3], static_cast<unsigned int>(commandLength),
                     reply.size(),
                     responseLength != nullptr ? static_cast<unsigned int>(*responseLength) : 0);
    // As PC/SC does: an answer larger than the buffer is an error, not a cut.
    if (responseLength == nullptr || reply.size() > *responseLength)
        return SCARD_E_INSUFFICIENT_BUFFER;
    if (!reply.empty())
        std::memcpy(response, reply.data(), reply.size());
    *responseLength = static_cast<DWORD>(reply.size());
    return 0;
}

void CFuzzReader::getErrorMsg(unsigned int, char* text, unsigned int size, void*)
{
    if (text != nullptr && size > 0)
        text[0] = 0;
}

unsigned int CFuzzReader::beginTransaction()
{
    ++m_transactionCount;
    return 0;
}

unsigned int CFuzzReader::beginTransaction(bool& cardReset)
{
    cardReset = false;
    return beginTransaction();
}

unsigned int CFuzzReader::endTransaction()
{
    // An end without a matching begin leaves the count at zero.
    if (m_transactionCount > 0)
        --m_transactionCount;
    return 0;
}
