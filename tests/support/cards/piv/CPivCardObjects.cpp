// The virtual PIV card's identification and certificate objects, and the
// administrator's PIN reset.
#include <zlib.h>

#include <stdexcept>

#include "cards/piv/CPivCard.h"

namespace pivcard
{

using opacitycard::cat;
using opacitycard::tlv;
using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
namespace sw = pcsctest::sw;

namespace
{

Bytes gzip(const Bytes& in)
{
    z_stream z{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The output has room for the worst case, so one deflate call with Z_FINISH must end the
    // stream; another status is an error.
    Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 32);
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Released before the status is checked, so that the stream's memory is freed on the throwing
    // path too.
    deflateEnd(&z);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

} // namespace

Bytes CPivCard::chuidObject(const Bytes& guid, const Bytes& expiry)
{
    // FASC-N (25 bytes), GUID, expiry date, issuer signature (empty), EDC.
    return tlv(0x53, cat({tlv(0x30, Bytes(25, 0xD4)), tlv(0x34, guid),
                          tlv(0x35, Bytes{'2', '0', '3', '0', '0', '1', '0', '1'}), tlv(0x31, expiry),
                          tlv(0x3E, Bytes()), tlv(0xFE, Bytes())}));
}

Bytes CPivCard::keyHistoryObject(unsigned onCard, unsigned offCard, const std::string& url)
{
    Bytes body = cat({tlv(0xC1, Bytes{static_cast<std::uint8_t>(onCard)}),
                      tlv(0xC2, Bytes{static_cast<std::uint8_t>(offCard)})});
    if (!url.empty())
        body = cat({body, tlv(0xF3, Bytes(url.begin(), url.end()))});
    return tlv(0x53, cat({body, tlv(0xFE, Bytes())}));
}

// 71 tells a reader whether 70 must be unpacked first: 01 for gzip, 00 for plain DER.
Bytes CPivCard::certificateObject(const Bytes& der, bool compressed)
{
    return tlv(0x53,
               cat({tlv(0x70, compressed ? gzip(der) : der),
                    tlv(0x71, Bytes{compressed ? std::uint8_t(1) : std::uint8_t(0)}), tlv(0xFE, Bytes())}));
}

std::uint32_t CPivCard::certificateTag(std::uint8_t reference)
{
    switch (reference)
    {
    case 0x9A:
        return 0x5FC105;
    case 0x9C:
        return 0x5FC10A;
    case 0x9D:
        return 0x5FC10B;
    case 0x9E:
        return 0x5FC101;
    default:
        // The other slots follow in order: 82 gives 5FC10D and 95, 19 further on, 5FC120. 0 means
        // that there is no certificate object.
        return reference >= 0x82 && reference <= 0x95 ? 0x5FC10D + (reference - 0x82) : 0;
    }
}

// Returns the DER by reference. The common name carries the reference in decimal, so 9A reads 154.
// A slot without a key throws out of addCertificate, and the objects made before it stay.
std::map<std::uint8_t, Bytes> CPivCard::addCertificates(const std::vector<std::uint8_t>& references,
                                                        const std::set<std::uint8_t>& compressed)
{
    std::map<std::uint8_t, Bytes> made;
    for (std::uint8_t reference : references)
    {
        CSelfSignedCertificate::Options options;
        options.commonName = "Velka PIV key " + std::to_string(reference);
        options.organisation = "Velka Test";
        made[reference] = addCertificate(reference, options, compressed.count(reference) != 0);
    }
    return made;
}

Bytes CPivCard::addCertificate(std::uint8_t reference, CSelfSignedCertificate::Options options,
                               bool compressed)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    auto key = m_keys.find(reference);
    const std::uint32_t tag = certificateTag(reference);
    if (key == m_keys.end() || !key->second.key || tag == 0)
        throw std::runtime_error("no key for a certificate");
    // The pointer is borrowed from the slot, which keeps the key. The serial below follows from
    // the reference: 9A gives 509A.
    options.key = key->second.key.get();
    options.serial = 0x5000 + reference;
    const Bytes der = CSelfSignedCertificate(options).der();
    if (der.empty())
        throw std::runtime_error("no certificate made");
    m_objects[tag] = certificateObject(der, compressed);
    // The caller gets the plain DER even when the object holds it compressed.
    return der;
}

CCardResponse CPivCard::resetByAdministrator(const CCommandApdu& command)
{
    if (!m_admin)
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    if (command.data.empty() || command.data.size() > 8)
        return CCardResponse(sw::WRONG_DATA);
    Credential& pin = m_credentials[command.p2];
    pin.value = command.data;
    // A PIN of six bytes gets two FF. The tries are refilled and the old verification is dropped,
    // so the new PIN has to be verified itself.
    pin.value.resize(8, 0xFF);
    pin.triesLeft = pin.maxTries;
    m_verified.erase(command.p2);
    return CCardResponse(sw::OK);
}

// Takes the key out but keeps the slot and its rule: 9C02 empties 9C, whose algorithm becomes 0.
// False means another kind of tag or an unknown slot.
bool CPivCard::emptyKeySlot(std::uint32_t tag)
{
    if (tag > 0xFFFF || (tag & 0xFF) != 0x02)
        return false;
    auto key = m_keys.find(static_cast<std::uint8_t>(tag >> 8));
    if (key == m_keys.end())
        return false;
    key->second.key.reset();
    key->second.slot.algorithm = 0;
    return true;
}

std::vector<PivKeySlot> CPivCard::getKeySlots() const
{
    std::vector<PivKeySlot> slots;
    for (const auto& key : m_keys)
        slots.push_back(key.second.slot);
    return slots;
}

// Only the reference and the rule are taken over; the slot starts empty with algorithm 0 whatever
// was given. A reference in use is left alone.
bool CPivCard::addKeySlot(const PivKeySlot& slot)
{
    if (m_keys.count(slot.reference) != 0)
        return false;
    m_keys[slot.reference] = Key{PivKeySlot{slot.reference, 0, slot.use}, nullptr};
    return true;
}

} // namespace pivcard
