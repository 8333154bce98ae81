/*
 * Holds one card command: four header bytes, the data field and the expected answer length. The
 * constructors and setCData fill the data buffer, getCData copies it out for whoever encodes the
 * command, and useExtendedLength picks the length format from the same values. Old data is
 * overwritten before it is replaced and again on destruction.
 */
#include "CardModule/CCommandApduBuffer.h"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

CCommandApduBuffer::CCommandApduBuffer() : m_cla(0), m_ins(0), m_p1(0), m_p2(0), m_data(0), m_ne(0) {}

// Reads everything through the interface, so the source can be another implementation. The buffer
// is sized before getCData writes into it, and stays empty when there is no data.
CCommandApduBuffer::CCommandApduBuffer(const ICommandApdu& other)
    : m_cla(other.getCla()), m_ins(other.getIns()), m_p1(other.getP1()), m_p2(other.getP2()), m_data(0),
      m_ne(other.getNe()), m_secretAnswer(other.hasSecretAnswer())
{
    const uint32_t nc = other.getNc();
    if (nc != 0)
    {
        m_data.SetLength(static_cast<int>(nc));
        other.getCData(m_data.GetLPBYTE());
    }
}

// The cast selects the interface constructor; without it this constructor would delegate to
// itself.
CCommandApduBuffer::CCommandApduBuffer(const CCommandApduBuffer& other)
    : CCommandApduBuffer(static_cast<const ICommandApdu&>(other))
{
}

CCommandApduBuffer::CCommandApduBuffer(unsigned char cla, unsigned char ins, unsigned char p1,
                                       unsigned char p2)
    : m_cla(cla), m_ins(ins), m_p1(p1), m_p2(p2), m_data(0), m_ne(0)
{
}

CCommandApduBuffer::CCommandApduBuffer(unsigned char cla, unsigned char ins, unsigned char p1,
                                       unsigned char p2, uint32_t ne)
    : m_cla(cla), m_ins(ins), m_p1(p1), m_p2(p2), m_data(0), m_ne(ne)
{
}

CCommandApduBuffer::CCommandApduBuffer(unsigned char cla, unsigned char ins, unsigned char p1,
                                       unsigned char p2, uint32_t nc, const unsigned char* data)
    : m_cla(cla), m_ins(ins), m_p1(p1), m_p2(p2), m_data(0), m_ne(0)
{
    setCData(data, nc);
}

CCommandApduBuffer::~CCommandApduBuffer()
{
    wipe();
}

void CCommandApduBuffer::wipe()
{
    // Command data may be a PIN or a key.
    if (m_data.GetLength() > 0)
    {
        // A plain memset just before the memory is given up may be optimised away; OPENSSL_cleanse
        // is not.
        OPENSSL_cleanse(m_data.GetLPBYTE(), static_cast<size_t>(m_data.GetLength()));
    }
}

// The caller provides room for getNc() bytes. The result points just past the copied data, so five
// bytes give out + 5 and an empty command gives out itself.
unsigned char* CCommandApduBuffer::getCData(unsigned char* out) const
{
    const int nc = m_data.GetLength();
    if (nc > 0)
    {
        std::memcpy(out, m_data.GetLPBYTE(), static_cast<size_t>(nc));
    }
    return out + (nc > 0 ? nc : 0);
}

// One length byte covers 255 data bytes and, with 00 read as 256, an answer of 256. Nc 256 or Ne
// 257 therefore needs the extended form.
bool CCommandApduBuffer::useExtendedLength() const
{
    if (getNc() > 255)
    {
        return true;
    }
    return hasNe() && m_ne > 256;
}

void CCommandApduBuffer::setCData(const unsigned char* data, uint32_t nc)
{
    // Wiping comes first, because resizing may give up the old block. For the same reason data
    // must not point into this object's own buffer: it would be zeroed before the copy.
    wipe();
    m_data.SetLength(static_cast<int>(nc));
    if (nc != 0 && data != nullptr)
    {
        std::memcpy(m_data.GetLPBYTE(), data, nc);
    }
}
