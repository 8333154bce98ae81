/*
 * Unwraps a protected command, lets the caller's function process the plain form and wraps the
 * data it returns. A challenge must be set beforehand; it is used up by an unchained command and
 * kept after a chained one that passes the checks. The counter and the last plain data change only
 * once MAC and padding have been accepted.
 */
#include "cards/parvis/CParvisSecureMessaging.h"

#include "CCommandApdu.h"
#include "cards/common/SmCardCrypto.h"

namespace parviscard
{

namespace
{

const Bytes kSmFault{0x69, 0x88};
const std::size_t kBlock = 8;

} // namespace

CParvisSecureMessaging::CParvisSecureMessaging(const Bytes& encKey, const Bytes& macKey)
    : m_encKey(encKey), m_macKey(macKey)
{
}

bool CParvisSecureMessaging::isProtected(const Bytes& raw)
{
    // Both bits of 0C must be set and the top bit clear: 0C and 1C pass, 08 and 8C do not.
    return raw.size() >= 4 && (raw[0] & 0x80) == 0 && (raw[0] & 0x0C) == 0x0C;
}

Bytes CParvisSecureMessaging::processProtected(const Bytes& raw,
                                               const std::function<Bytes(const Bytes&)>& inner)
{
    pcsctest::CCommandApdu outer;
    m_lastCommand = raw;
    // Copied first, because the member may be cleared before the MAC needs it.
    const Bytes challenge = m_challenge;
    const bool chained = !raw.empty() && (raw[0] & 0x10) != 0;
    if (!chained)
        m_challenge.clear();
    const Bytes& d = outer.data;
    // The shortest data are 21 bytes: 87 L 01, one block, 8E 08 and the MAC.
    if (!pcsctest::CCommandApdu::parse(raw, outer) || challenge.size() != kBlock ||
        d.size() < 3 + kBlock + 10 || d[0] != 0x87)
    {
        m_challenge.clear();
        return kSmFault;
    }
    const std::size_t l = d[1];
    if (l < 1 + kBlock || (l - 1) % kBlock != 0 || d[2] != 0x01 || 2 + l + 10 != d.size() ||
        d[2 + l] != 0x8E || d[3 + l] != 0x08)
    {
        m_challenge.clear();
        return kSmFault;
    }
    const Bytes object(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(2 + l));
    const Bytes mac(d.begin() + static_cast<std::ptrdiff_t>(4 + l), d.end());
    Bytes macInput =
        smcard::cat({challenge, Bytes{outer.cla, outer.ins, outer.p1, outer.p2}, Bytes(4, 0x00), object});
    // One block gives 8 + 4 + 4 + 11 = 27 bytes, filled up to 32.
    macInput.resize((macInput.size() + kBlock - 1) / kBlock * kBlock, 0x00);
    bool macOk = smcard::retailMac(m_macKey, macInput) == mac;
    // Only well-formed commands use up a requested fault.
    if (m_faults.wrongMacs > 0)
    {
        --m_faults.wrongMacs;
        macOk = false;
    }
    Bytes plain = smcard::tdesCbc(m_encKey, Bytes(object.begin() + 3, object.end()), false);
    if (!macOk || !smcard::unpad(plain))
    {
        m_challenge.clear();
        return kSmFault;
    }
    ++m_protectedCommands;
    m_lastPlain = plain;

    // Only the 0C bits go, so 1C becomes 10 and the chaining bit survives.
    Bytes command{static_cast<std::uint8_t>(outer.cla & ~0x0C), outer.ins, outer.p1, outer.p2};
    if (!plain.empty())
    {
        command.push_back(static_cast<std::uint8_t>(plain.size()));
        command.insert(command.end(), plain.begin(), plain.end());
    }
    if (outer.hasLe)
        command.push_back(static_cast<std::uint8_t>(outer.ne >= 256 ? 0 : outer.ne));
    Bytes answer = inner(command);
    // A bare status word goes back unwrapped.
    if (answer.size() <= 2)
        return answer;
    const Bytes data(answer.begin(), answer.end() - 2);
    const Bytes cryptogram = smcard::tdesCbc(m_encKey, smcard::pad(data), true);
    Bytes wrapped =
        smcard::cat({Bytes{0x87}, smcard::berLength(cryptogram.size() + 1), Bytes{0x01}, cryptogram});
    wrapped.insert(wrapped.end(), answer.end() - 2, answer.end());
    return wrapped;
}

} // namespace parviscard
