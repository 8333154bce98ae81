/*
 * Turns plain commands into protected ones and checks and deciphers the protected answers. wrap
 * enciphers the data, adds the expected length and appends a MAC; unwrap checks structure, status
 * word and MAC before it deciphers anything. Both share the session keys and one counter, which
 * nextSsc advances in place, so each wrapped command must be followed by the unwrap of its own
 * answer. If the order slips, the MACs no longer match those of the card.
 */
#include "IASLibrary/CIasSmEncapsulationLayer.h"

#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/CResponseApduBuffer.h"
#include "CardModule/Opacity.h"
#include "CardModule/SmCrypto.h"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

namespace
{

const unsigned char kTagCryptogramOdd = 0x85;
const unsigned char kTagCryptogramEven = 0x87;
const unsigned char kTagLe = 0x97;
const unsigned char kTagStatus = 0x99;
const unsigned char kTagMac = 0x8E;
const unsigned char kPaddingIndicator = 0x01;
const uint32_t kTrailerLength = 14; // 99 02 SW1 SW2 8E 08 MAC

// A byte vector wiped when it goes.
class CSecretBytes
{
public:
    // The size is fixed at construction, so the vector never reallocates and leaves no unwiped
    // older block behind.
    explicit CSecretBytes(size_t n) : m_bytes(n, 0) {}
    ~CSecretBytes() { SmCrypto::wipe(m_bytes.data(), m_bytes.size()); }
    CSecretBytes(const CSecretBytes&) = delete;
    CSecretBytes& operator=(const CSecretBytes&) = delete;
    unsigned char* data() { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

// MAC of SSC || block || pad(objects); block is the padded header or empty.
void computeMac(const unsigned char* macKey, const unsigned char* ssc, const unsigned char* header,
                const unsigned char* objects, size_t objectsLength, unsigned char* mac)
{
    const size_t headerLength = header != nullptr ? 8 : 0;
    // Without objects no padding block is added. With the header and the three bytes 97 01 00, the
    // input is 8 + 8 + 8 = 24 bytes.
    const size_t padded = objectsLength != 0 ? SmCrypto::padLength(objectsLength) : 0;
    CSecretBytes input(8 + headerLength + padded);
    std::memcpy(input.data(), ssc, 8);
    if (header != nullptr)
    {
        std::memcpy(input.data() + 8, header, 8);
    }
    if (objectsLength != 0)
    {
        std::memcpy(input.data() + 8 + headerLength, objects, objectsLength);
        SmCrypto::pad(input.data() + 8 + headerLength, objectsLength);
    }
    SmCrypto::retailMac(macKey, input.data(), input.size(), mac);
}

// The answer is allocated with new, and the caller of unwrap must delete it.
IResponseApdu* smError()
{
    return new CResponseApduBuffer(CIasSmEncapsulationLayer::SW_SM_INCORRECT);
}

} // namespace

CIasSmEncapsulationLayer::CIasSmEncapsulationLayer(IApduStackLayer& below) : CSmEncapsulationLayer(below) {}

unsigned char* CIasSmEncapsulationLayer::nextSsc()
{
    // Stepped before use: from a counter of n, the command is authenticated with n+1 and its
    // answer with n+2. The pointer returned is the live counter, not a copy.
    SmCrypto::increment(m_macChaining);
    return m_macChaining;
}

ICommandApdu* CIasSmEncapsulationLayer::wrap(const ICommandApdu& command)
{
    // The 0C bits announce secure messaging with an authenticated header; the same class byte goes
    // into the MAC and onto the wire.
    const unsigned char cla = static_cast<unsigned char>(command.getCla() | 0x0C);
    const unsigned char ins = command.getIns();
    const uint32_t nc = command.getNc();
    const uint32_t ne = command.getNe();
    const uint32_t cryptogramLength = nc != 0 ? static_cast<uint32_t>(SmCrypto::padLength(nc)) : 0;

    // Data objects: 85/87, then 97; room for the largest length fields.
    CSecretBytes objects(cryptogramLength + 5 + 4);
    unsigned char* p = objects.data();
    if (nc != 0)
    {
        CSecretBytes plain(cryptogramLength);
        command.getCData(plain.data());
        SmCrypto::pad(plain.data(), nc);
        // An odd instruction takes tag 85 and the bare cryptogram; an even one takes 87 and a
        // leading indicator that counts in the length. Ten data bytes pad to 16, giving 85 10 or
        // 87 11 01 before the cryptogram.
        const bool odd = (ins & 1) != 0;
        p = Opacity::mapByte(p, odd ? kTagCryptogramOdd : kTagCryptogramEven);
        p = Opacity::mapBerLength(p, odd ? cryptogramLength : cryptogramLength + 1);
        if (p == nullptr)
        {
            // No command of more than 65534 bytes is protected.
            return new CCommandApduBuffer(command);
        }
        if (!odd)
        {
            p = Opacity::mapByte(p, kPaddingIndicator);
        }
        SmCrypto::tdesCbc(m_encKey, plain.data(), cryptogramLength, p, true);
        p += cryptogramLength;
    }
    if (ne != 0)
    {
        p = Opacity::mapByte(p, kTagLe);
        // The cast turns 256 into 00, the short form's code for it, and 65536 into 00 00 in the
        // two-byte form. An Ne of 512 becomes 97 02 02 00.
        if (ne <= 256)
        {
            p = Opacity::mapBytes(p, 0x01, static_cast<unsigned char>(ne));
        }
        else
        {
            p = Opacity::mapBytes(p, 0x02, static_cast<unsigned char>(ne >> 8),
                                  static_cast<unsigned char>(ne));
        }
    }
    const size_t objectsLength = static_cast<size_t>(p - objects.data());

    // Taken after the early return above, so the counter moves only for a command that is really
    // wrapped.
    unsigned char* ssc = nextSsc();
    // The 80 00 00 00 tail pads the four header bytes to one full cipher block.
    const unsigned char header[8] = {cla, ins, command.getP1(), command.getP2(), 0x80, 0x00, 0x00, 0x00};
    unsigned char mac[8];
    computeMac(m_macKey, ssc, header, objects.data(), objectsLength, mac);

    // Ten more bytes hold 8E 08 and the eight-byte MAC.
    CSecretBytes data(objectsLength + 10);
    std::memcpy(data.data(), objects.data(), objectsLength);
    unsigned char* q = data.data() + objectsLength;
    q = Opacity::mapBytes(q, kTagMac, 0x08);
    q = Opacity::mapBytes(q, mac, 8);
    const uint32_t wrappedLength = static_cast<uint32_t>(q - data.data());

    CCommandApduBuffer* wrapped =
        new CCommandApduBuffer(cla, ins, command.getP1(), command.getP2(), wrappedLength, data.data());
    // An answer is expected even when ne is 0, because status and MAC objects come back as data.
    // Short form needs both lengths to be short; otherwise the extended maximum is requested. Ten
    // data bytes under an even instruction with no Ne wrap to 19 + 10 = 29 bytes, so 256 is asked
    // for.
    wrapped->setNe(wrappedLength <= 255 && ne <= 256 ? 256 : 65536);
    return wrapped;
}

IResponseApdu* CIasSmEncapsulationLayer::unwrap(const IResponseApdu& response)
{
    const unsigned char* data = response.getRDataPtr();
    const uint32_t na = response.getNa();
    // A bare status word without the protected trailer also ends here and is reported as 6988.
    if (data == nullptr || na < kTrailerLength)
    {
        return smError();
    }
    const unsigned char* end = data + na;
    const unsigned char* p = data;
    const unsigned char* cryptogram = nullptr;
    uint32_t cryptogramLength = 0;
    if (p[0] == kTagCryptogramOdd || p[0] == kTagCryptogramEven)
    {
        uint32_t length = 0;
        const unsigned char* value = Opacity::decodeBerLength(p + 1, end, length);
        // Compared with the bytes left, so that no pointer past the buffer is ever formed.
        if (value == nullptr || length > static_cast<uint32_t>(end - value))
        {
            return smError();
        }
        cryptogram = value;
        cryptogramLength = length;
        if (p[0] == kTagCryptogramEven)
        {
            if (length == 0 || value[0] != kPaddingIndicator)
            {
                return smError();
            }
            ++cryptogram;
            --cryptogramLength;
        }
        // An empty cryptogram has no padding to check.
        if (cryptogramLength == 0 || cryptogramLength % 8 != 0)
        {
            return smError();
        }
        // Uses the full length, indicator included, not the shortened cryptogramLength.
        p = value + length;
    }
    // Exactly the trailer must remain, so no extra object can sit before or after it.
    if (static_cast<uint32_t>(end - p) != kTrailerLength || p[0] != kTagStatus || p[1] != 0x02 ||
        p[4] != kTagMac || p[5] != 0x08)
    {
        return smError();
    }
    const uint16_t sw = static_cast<uint16_t>((p[2] << 8) | p[3]);
    // The outer status word lies outside the MAC, so it must equal the authenticated copy in the
    // 99 object.
    if (sw != response.getSw())
    {
        return smError();
    }
    // Answers rejected above leave the counter alone; from here on it has moved, even if the MAC
    // turns out wrong.
    const unsigned char* ssc = nextSsc();
    unsigned char mac[8];
    // Covered: the 85/87 object when present and the 99 object.
    computeMac(m_macKey, ssc, nullptr, data, static_cast<size_t>(p + 4 - data), mac);
    // The MAC follows 99 02 SW1 SW2 8E 08, hence offset 6. The comparison takes the same time
    // wherever the bytes differ.
    const bool macOk = CRYPTO_memcmp(mac, p + 6, 8) == 0;
    SmCrypto::wipe(mac, sizeof(mac));
    if (!macOk)
    {
        return smError();
    }
    CResponseApduBuffer* plain = new CResponseApduBuffer(sw);
    if (cryptogram != nullptr)
    {
        CSecretBytes deciphered(cryptogramLength);
        SmCrypto::tdesCbc(m_encKey, cryptogram, cryptogramLength, deciphered.data(), false);
        uint32_t n = cryptogramLength;
        // Strips the padding from the end: 11 22 80 00 00 00 00 00 stops at n = 3, and the two
        // bytes before the 80 are the data. A text of zeros alone reaches n = 0 and is refused.
        while (n > 0 && deciphered.data()[n - 1] == 0x00)
        {
            --n;
        }
        if (n == 0 || deciphered.data()[n - 1] != 0x80)
        {
            delete plain;
            return smError();
        }
        plain->setRData(deciphered.data(), n - 1);
    }
    return plain;
}
