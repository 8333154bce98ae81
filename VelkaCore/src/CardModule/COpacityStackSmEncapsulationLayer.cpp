/*
 * Protects commands and checks responses with AES secure messaging before they pass to or from the
 * layer below. Once wrapping is on, transmit sends each command through wrap, passes the result
 * down whole or in chained parts, and runs the answer through unwrap unless it is one that goes up
 * as it came. The two directions share state: wrap leaves its full MAC in the chaining value, and
 * unwrap needs that value to check the response. Commands and responses must therefore alternate
 * strictly, and startWrapping must supply keys and counters first.
 */
#include "CardModule/COpacityStackSmEncapsulationLayer.h"

#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/CResponseApduBuffer.h"
#include "CardModule/Opacity.h"
#include "CardModule/OpacityCrypto.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

const uint16_t kSwOk = 0x9000;
const uint16_t kSwSmDataObjectsIncorrect = 0x6988;
const unsigned char kInsPutData = 0xDB;
const unsigned char kInsGetResponse = 0xC0;
const uint32_t kChainPart = 255;
// Compared with the wrapped length, not the caller's: 992 data bytes pad to 1008, and tag, length,
// indicator and MAC bring them to 1023, so they are chained.
const uint32_t kChainFrom = 1020;

// A byte vector wiped when it goes.
class CWiped : public std::vector<unsigned char>
{
public:
    // Give the full size here. Growing the vector later would free the old storage without wiping
    // it.
    explicit CWiped(size_t n = 0) : std::vector<unsigned char>(n) {}
    ~CWiped()
    {
        if (!empty())
        {
            OPENSSL_cleanse(data(), size());
        }
    }
};

} // namespace

COpacityStackSmEncapsulationLayer::COpacityStackSmEncapsulationLayer(IApduStackLayer& below)
    : CSmEncapsulationLayer(below), m_responseCounter(nullptr), m_commandCounter(nullptr), m_keyLength(16),
      m_rmacKey(nullptr)
{
}

// The counters and the R-MAC key are kept as pointers, not copied, so the caller's arrays must
// outlive the session. Both counters are advanced in place. One key length serves encryption, MAC
// and R-MAC.
void COpacityStackSmEncapsulationLayer::startWrapping(const unsigned char* encKey,
                                                      const unsigned char* macKey,
                                                      unsigned char* commandCounter,
                                                      unsigned char* responseCounter, uint32_t keyLength,
                                                      unsigned char* macChaining,
                                                      const unsigned char* rmacKey)
{
    m_commandCounter = commandCounter;
    m_responseCounter = responseCounter;
    m_keyLength = keyLength;
    m_rmacKey = rmacKey;
    CSmEncapsulationLayer::startWrapping(encKey, macKey, macChaining);
}

// Builds the protected body in order: encrypted data (87), expected length (97), MAC (8E). The
// caller owns the returned command.
ICommandApdu* COpacityStackSmEncapsulationLayer::wrap(const ICommandApdu& command)
{
    const unsigned char cla = static_cast<unsigned char>(command.getCla() | 0x0C);
    std::unique_ptr<CCommandApduBuffer> out(
        new CCommandApduBuffer(cla, command.getIns(), command.getP1(), command.getP2()));
    // The counter must move before the IV is derived from it below. It stands still for GET
    // RESPONSE and for class 0x1C, which is a chained command (0x10) with the 0x0C bits added.
    if (cla != 0x1C && command.getIns() != kInsGetResponse)
    {
        OpacityCrypto::increment(m_commandCounter);
    }
    const uint32_t nc = command.getNc();
    // Padding takes at least one byte, so 15 bytes give 16 but 16 give 32. The buffer starts
    // zeroed, so only the 0x80 marker has to be written.
    const uint32_t padded = ((nc + 16) / 16) * 16;
    // 87 with a length of up to 3 bytes and the indicator, 97 of up to 4, 8E 08.
    CWiped body(nc != 0 ? padded + 5 + 4 + 10 : 4 + 10);
    unsigned char* p = body.data();
    bool ok = true;
    if (nc != 0)
    {
        CWiped plain(padded);
        command.getCData(plain.data());
        plain[nc] = 0x80;
        unsigned char iv[16];
        // The IV is the encrypted command counter, so equal data under different counter values
        // encrypts differently.
        ok = OpacityCrypto::encryptBlock(m_encKey, m_keyLength, m_commandCounter, iv);
        p = Opacity::mapByte(p, 0x87);
        p = Opacity::mapBerLength(p, padded + 1);
        if (p == nullptr)
        {
            ok = false;
        }
        else
        {
            p = Opacity::mapByte(p, 0x01);
            ok = ok && OpacityCrypto::cbc(true, m_encKey, m_keyLength, iv, plain.data(), padded, p);
            p += padded;
        }
        OPENSSL_cleanse(iv, sizeof(iv));
    }
    // A command without data gets a 97 element even if it has no Ne, so the body always holds
    // something besides the MAC.
    if (ok && (command.hasNe() || nc == 0))
    {
        const uint32_t ne = command.getNe();
        if (ne < 257)
        {
            // The cast turns 256 into 00, the short form for the maximum; in the two-byte form
            // 65536 likewise becomes 00 00.
            p = Opacity::mapBytes(p, 0x97, 0x01, static_cast<unsigned char>(ne));
        }
        else
        {
            p = Opacity::mapBytes(p, 0x97, 0x02);
            p = Opacity::mapBytes(p, static_cast<unsigned char>(ne >> 8), static_cast<unsigned char>(ne));
        }
    }
    if (ok)
    {
        const size_t elements = static_cast<size_t>(p - body.data());
        // Layout: 16 bytes of chaining value, the four header bytes padded with 80 and zeros to a
        // full block, then the elements from offset 32.
        std::vector<unsigned char> macInput(32 + elements, 0);
        std::memcpy(macInput.data(), m_macChaining, 16);
        macInput[16] = cla;
        macInput[17] = command.getIns();
        macInput[18] = command.getP1();
        macInput[19] = command.getP2();
        macInput[20] = 0x80;
        std::memcpy(macInput.data() + 32, body.data(), elements);
        unsigned char mac[16];
        ok = OpacityCrypto::cmac(m_macKey, m_keyLength, macInput.data(), macInput.size(), mac);
        if (ok)
        {
            // All 16 bytes are kept for the next MAC and for unwrap, though only the first 8 are
            // sent. After a failure the previous value stays.
            std::memcpy(m_macChaining, mac, 16);
            p = Opacity::mapBytes(p, 0x8E, 0x08);
            p = Opacity::mapBytes(p, mac, 8);
        }
    }
    if (!ok)
    {
        // A command that cannot be protected goes out as a MAC the card refuses, never in plain.
        p = body.data();
        // Writing restarts at the front because p may be null after a failed length encoding, and
        // this also drops any elements already written.
        p = Opacity::mapBytes(p, 0x8E, 0x08);
        std::memset(p, 0, 8);
        p += 8;
    }
    const uint32_t length = static_cast<uint32_t>(p - body.data());
    out->setCData(body.data(), length);
    out->setNe(length > 255 || command.getNe() > 256 ? 65536 : 256);
    return out.release();
}

// Checks the structure, then the MAC, and only then decrypts. Any failure returns 6988 without
// data; the caller owns the result.
IResponseApdu* COpacityStackSmEncapsulationLayer::unwrap(const IResponseApdu& response)
{
    // Stepped before any check, so a rejected response uses up a counter value too.
    OpacityCrypto::increment(m_responseCounter);
    std::unique_ptr<CResponseApduBuffer> failed(new CResponseApduBuffer(kSwSmDataObjectsIncorrect));
    const unsigned char* data = response.getRDataPtr();
    const uint32_t na = response.getNa();
    if (data == nullptr)
    {
        return failed.release();
    }
    const unsigned char* end = data + na;
    const unsigned char* p = data;
    const unsigned char* cipher = nullptr;
    uint32_t cipherLength = 0;
    if (p[0] == 0x85 || p[0] == 0x87)
    {
        uint32_t length = 0;
        const unsigned char* value = Opacity::decodeBerLength(p + 1, end, length);
        if (value == nullptr || length > static_cast<uint32_t>(end - value))
        {
            return failed.release();
        }
        cipher = value;
        cipherLength = length;
        // 87 starts with an indicator byte, which must be 01 and is not ciphertext; 85 has none.
        if (p[0] == 0x87)
        {
            if (length == 0 || value[0] != 0x01)
            {
                return failed.release();
            }
            ++cipher;
            --cipherLength;
        }
        if (cipherLength % 8 != 0)
        {
            return failed.release();
        }
        p = value + length;
    }
    // Exactly 14 bytes must remain: 99 02 with the status word (4) and 8E 08 with the MAC (10).
    // Testing the length first keeps the indexed reads in range, and trailing bytes are refused.
    if (end - p != 14 || p[0] != 0x99 || p[1] != 0x02 || p[4] != 0x8E || p[5] != 0x08)
    {
        return failed.release();
    }
    // R-MAC: the command's MAC chaining value, then the 87/85 and 99 elements.
    const size_t covered = static_cast<size_t>(p + 4 - data);
    std::vector<unsigned char> macInput(16 + covered);
    std::memcpy(macInput.data(), m_macChaining, 16);
    std::memcpy(macInput.data() + 16, data, covered);
    unsigned char mac[16];
    // CRYPTO_memcmp takes the same time wherever the bytes differ. Only the first 8 MAC bytes are
    // compared, as that is all the card sends.
    if (!OpacityCrypto::cmac(m_rmacKey, m_keyLength, macInput.data(), macInput.size(), mac) ||
        CRYPTO_memcmp(mac, p + 6, 8) != 0)
    {
        return failed.release();
    }
    // The status comes from the 99 element covered by the MAC, not from the response's outer
    // status word.
    const uint16_t sw = static_cast<uint16_t>((p[2] << 8) | p[3]);
    std::unique_ptr<CResponseApduBuffer> plain(new CResponseApduBuffer(sw));
    if (cipher != nullptr && cipherLength != 0)
    {
        if (cipherLength % 16 != 0)
        {
            return failed.release();
        }
        unsigned char iv[16];
        CWiped clear(cipherLength);
        const bool ok =
            OpacityCrypto::encryptBlock(m_encKey, m_keyLength, m_responseCounter, iv) &&
            OpacityCrypto::cbc(false, m_encKey, m_keyLength, iv, cipher, cipherLength, clear.data());
        OPENSSL_cleanse(iv, sizeof(iv));
        if (!ok)
        {
            return failed.release();
        }
        // Strips zeros back to the 80 marker: 41 42 80 00 00 gives n = 3 and two data bytes. A
        // block of zeros alone has no marker and is refused.
        size_t n = cipherLength;
        while (n > 0 && clear[n - 1] == 0x00)
        {
            --n;
        }
        if (n == 0 || clear[n - 1] != 0x80)
        {
            return failed.release();
        }
        plain->setRData(clear.data(), static_cast<uint32_t>(n - 1));
    }
    return plain.release();
}

// Splits an already wrapped command, so one MAC covers the whole body. The body must not be empty,
// or the part count would wrap around.
IResponseApdu* COpacityStackSmEncapsulationLayer::sendChained(const CCommandApduBuffer& wrapped, bool& cut)
{
    cut = false;
    const uint32_t nc = wrapped.getNc();
    // The last part is never empty: 1020 bytes make three full parts and a last one of 255, 1023
    // make four and a last one of 3.
    const uint32_t last = nc % kChainPart == 0 ? kChainPart : nc % kChainPart;
    const uint32_t fullParts = (nc - last) / kChainPart;
    const unsigned char* data = wrapped.getCDataPtr();
    CCommandApduBuffer part(static_cast<unsigned char>(wrapped.getCla() | 0x10), wrapped.getIns(),
                            wrapped.getP1(), wrapped.getP2());
    uint32_t offset = 0;
    for (uint32_t i = 0; i < fullParts; ++i, offset += kChainPart)
    {
        part.setCData(data + offset, kChainPart);
        std::unique_ptr<IResponseApdu> answer(m_below.transmit(part));
        // Any status but 9000 ends the chain. The flag tells transmit to hand this answer up
        // without unwrapping it.
        if (answer->getSw() != kSwOk)
        {
            cut = true;
            return answer.release();
        }
    }
    // Restoring the class without the 0x10 bit marks the end of the chain.
    part.setCla(wrapped.getCla());
    part.setCData(data + offset, last);
    return m_below.transmit(part);
}

IResponseApdu* COpacityStackSmEncapsulationLayer::transmit(const ICommandApdu& command)
{
    if (!isSmOn())
    {
        return m_below.transmit(command);
    }
    // The downcast holds because wrap always creates a CCommandApduBuffer.
    std::unique_ptr<CCommandApduBuffer> wrapped(static_cast<CCommandApduBuffer*>(wrap(command)));
    std::unique_ptr<IResponseApdu> answer;
    if (command.getIns() == kInsPutData && wrapped->getNc() >= kChainFrom)
    {
        bool cut = false;
        answer.reset(sendChained(*wrapped, cut));
        if (cut)
        {
            return answer.release();
        }
    }
    else
    {
        answer.reset(m_below.transmit(*wrapped));
    }
    if (passesUnwrapped(*answer))
    {
        return answer.release();
    }
    return unwrap(*answer);
}
