/*
 * Keeps the keys, message counter and MAC chaining value of one secure-messaging session and
 * applies them to commands and responses. The required order is derive(), authCryptogram(),
 * start(), and then one unwrapCommand() followed by one wrapResponse() per exchange. Unwrapping
 * advances the counter and stores the command's MAC; wrapping only reads them, which ties a
 * response to its command. A false return from unwrapCommand() may leave that state already
 * advanced, so the caller has to end the session.
 */
#include "cards/opacity/COpacityCardSession.h"

namespace opacitycard
{

using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;

namespace
{

// The length is a single byte, so a field must be shorter than 256 bytes; the longest one used
// here is the 24-byte nonce.
void addLength(Bytes& out, const Bytes& field)
{
    out.push_back(static_cast<std::uint8_t>(field.size()));
    out.insert(out.end(), field.begin(), field.end());
}

// Counts big-endian from the last byte and carries on overflow: an ending of 00 FF becomes 01 00.
void increment(Bytes& counter)
{
    for (std::size_t i = counter.size(); i-- > 0;)
        if (++counter[i] != 0)
            break;
}

// At least one byte is always added, so the receiver can strip padding without ambiguity: 15 bytes
// grow to 16, but 16 grow to 32.
Bytes pad(const Bytes& data)
{
    Bytes out(data);
    out.push_back(0x80);
    while (out.size() % 16 != 0)
        out.push_back(0x00);
    return out;
}

} // namespace

void COpacityCardSession::derive(const Suite& suite, const Bytes& z, const Bytes& hostId,
                                 const Bytes& hostPoint, const Bytes& cardId, const Bytes& nonce)
{
    // OtherInfo: each field preceded by its length.
    Bytes otherInfo;
    addLength(otherInfo, Bytes(4, suite.algorithmId));
    addLength(otherInfo, hostId);
    addLength(otherInfo, Bytes{0x00}); // CB_H
    // Skips the point's format byte and takes the first 16 bytes of x, for both suites.
    addLength(otherInfo, Bytes(hostPoint.begin() + 1, hostPoint.begin() + 17));
    addLength(otherInfo, cardId);
    addLength(otherInfo, nonce);
    addLength(otherInfo, Bytes{0x00}); // CB_ICC
    m_otherInfoLength = otherInfo.size();

    Bytes keys;
    // Each round hashes a 4-byte counter starting at 1, then Z, then OtherInfo. Suite 0x27 needs 4
    // * 16 = 64 bytes, two SHA-256 rounds. Suite 0x2E needs 4 * 32 = 128 bytes, three SHA-384
    // rounds, and the last 16 of the 144 bytes go unused.
    for (std::uint32_t counter = 1; keys.size() < 4 * suite.keyLength; ++counter)
    {
        const Bytes big{static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
                        static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
        const Bytes input = cat({big, z, otherInfo});
        Bytes block = digest(suite.digest(), input);
        keys.insert(keys.end(), block.begin(), block.end());
    }
    auto key = [&](std::size_t i)
    { return Bytes(keys.begin() + i * suite.keyLength, keys.begin() + (i + 1) * suite.keyLength); };
    // The slice order is part of the key agreement; a host that cuts the key block in another
    // order gets different keys.
    m_skCfrm = key(0);
    m_skMac = key(1);
    m_skEnc = key(2);
    m_skRmac = key(3);
}

Bytes COpacityCardSession::authCryptogram(const Bytes& cardId, const Bytes& hostId,
                                          const Bytes& hostPoint) const
{
    const Bytes label{'K', 'C', '_', '1', '_', 'V'};
    return cmac(m_skCfrm, cat({label, cardId, hostId, Bytes(hostPoint.begin() + 1, hostPoint.end())}));
}

// The three remaining keys are kept from derive(). Clearing the first-counter records lets them be
// captured anew for this session.
void COpacityCardSession::start()
{
    m_counter.assign(16, 0);
    m_mcv.assign(16, 0);
    m_skCfrm.assign(m_skCfrm.size(), 0);
    m_firstCommandCounter.clear();
    m_firstResponseCounter.clear();
    m_open = true;
}

// Parses the elements, checks the MAC, advances the session state and only then decrypts, so no
// unauthenticated data is decrypted.
bool COpacityCardSession::unwrapCommand(const CCommandApdu& in, CCommandApdu& out)
{
    // 87 (optional), 97 (optional), 8E 08 - in this order.
    const Bytes& d = in.data;
    std::size_t pos = 0;
    Bytes e87, e97, cipher;
    auto element = [&](std::uint8_t tag, Bytes& whole, Bytes& value)
    {
        // A missing element is no error here and leaves both outputs empty. For 8E the length
        // check after the three calls turns that into a failure.
        if (pos >= d.size() || d[pos] != tag)
            return true;
        std::size_t start = pos++;
        if (pos >= d.size())
            return false;
        std::size_t n = d[pos++];
        if (n == 0x81 || n == 0x82)
        {
            std::size_t bytes = n & 0x7F;
            if (pos + bytes > d.size())
                return false;
            n = 0;
            for (std::size_t i = 0; i < bytes; ++i)
                n = (n << 8) | d[pos++];
        }
        else if (n > 0x80)
        {
            return false;
        }
        if (pos + n > d.size())
            return false;
        value.assign(d.begin() + pos, d.begin() + pos + n);
        pos += n;
        whole.assign(d.begin() + start, d.begin() + pos);
        return true;
    };
    Bytes v87, v97, v8E, e8E;
    if (!element(0x87, e87, v87) || !element(0x97, e97, v97) || !element(0x8E, e8E, v8E))
        return false;
    // Leftover bytes mean an unknown, repeated or misplaced element, and the command is refused.
    if (pos != d.size() || v8E.size() != 8)
        return false;
    Bytes macInput(m_mcv);
    // The header, including the secure-messaging bits of CLA, fills a block of its own: four
    // bytes, 80, then zeros up to 16.
    Bytes header{in.cla, in.ins, in.p1, in.p2, 0x80};
    header.resize(16, 0x00);
    macInput.insert(macInput.end(), header.begin(), header.end());
    macInput.insert(macInput.end(), e87.begin(), e87.end());
    macInput.insert(macInput.end(), e97.begin(), e97.end());
    Bytes mac = cmac(m_skMac, macInput);
    // Only 8 of the 16 MAC bytes travel with the command, but the full 16 become the next chaining
    // value.
    if (!std::equal(v8E.begin(), v8E.end(), mac.begin()))
        return false;
    m_mcv = mac;
    // The counter moves before decryption, so the first command of a session uses the value 1.
    increment(m_counter);
    if (m_firstCommandCounter.empty())
        m_firstCommandCounter = m_counter;

    out = CCommandApdu();
    out.cla = static_cast<std::uint8_t>(in.cla & ~0x0C);
    out.ins = in.ins;
    out.p1 = in.p1;
    out.p2 = in.p2;
    if (!v87.empty())
    {
        // The first byte must be the padding indicator 01, and what follows must be whole AES
        // blocks.
        if (v87[0] != 0x01 || (v87.size() - 1) % 16 != 0)
            return false;
        Bytes iv = aesBlock(m_skEnc, m_counter);
        Bytes plain = aesCbc(false, m_skEnc, iv, Bytes(v87.begin() + 1, v87.end()));
        // Removes the zeros behind the 80 marker. Zeros that belong to the data stand before the
        // marker and survive.
        while (!plain.empty() && plain.back() == 0x00)
            plain.pop_back();
        if (plain.empty() || plain.back() != 0x80)
            return false;
        plain.pop_back();
        out.data = plain;
    }
    if (!v97.empty())
    {
        std::size_t ne = 0;
        for (std::uint8_t b : v97)
            ne = (ne << 8) | b;
        out.hasLe = true;
        // Zero stands for the maximum of its length form: 97 01 00 gives 256, 97 02 00 00 gives
        // 65536.
        out.ne = ne == 0 ? (v97.size() == 1 ? 256 : 65536) : ne;
    }
    return true;
}

// Builds 87 (only if there is data), 99 and 8E. An answer without data is thus 4 + 10 = 14 bytes
// long.
CCardResponse COpacityCardSession::wrapResponse(const CCardResponse& plain)
{
    Bytes body;
    if (!plain.data.empty())
    {
        Bytes responseCounter(m_counter);
        // The response reuses the command's counter with the first byte set to 80, so the two
        // directions never share an IV.
        responseCounter[0] = 0x80;
        if (m_firstResponseCounter.empty())
            m_firstResponseCounter = responseCounter;
        Bytes iv = aesBlock(m_skEnc, responseCounter);
        Bytes value{0x01};
        Bytes cipher = aesCbc(true, m_skEnc, iv, pad(plain.data));
        value.insert(value.end(), cipher.begin(), cipher.end());
        body = tlv(0x87, value);
    }
    else if (m_firstResponseCounter.empty())
    {
        Bytes responseCounter(m_counter);
        responseCounter[0] = 0x80;
        m_firstResponseCounter = responseCounter;
    }
    Bytes e99 = tlv(0x99, Bytes{static_cast<std::uint8_t>(plain.status >> 8),
                                static_cast<std::uint8_t>(plain.status & 0xFF)});
    body.insert(body.end(), e99.begin(), e99.end());
    // R-MAC: the C-MAC of this command as chaining value, then 87 and 99.
    Bytes macInput(m_mcv);
    macInput.insert(macInput.end(), body.begin(), body.end());
    Bytes rmac = cmac(m_skRmac, macInput);
    Bytes e8E = tlv(0x8E, Bytes(rmac.begin(), rmac.begin() + 8));
    body.insert(body.end(), e8E.begin(), e8E.end());
    // The status goes out twice: covered by the MAC in 99, and as the ordinary status word.
    return CCardResponse(body, plain.status);
}

} // namespace opacitycard
