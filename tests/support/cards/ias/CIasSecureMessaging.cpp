/*
 * Plays the card in device authentication and in the protected exchange that follows. In the
 * set-up commands, mseSet records the chosen method in m_pending, then getDhValue or
 * mutualAuthenticate consumes it, derives the session keys through open and sets m_ssc. After
 * that, processProtected takes a protected command through unwrap, the caller's inner function and
 * wrap. Both directions share m_kEnc, m_kMac and m_ssc, and the counter steps once before the
 * command MAC and once before the answer MAC, so a full exchange adds two. A command that fails to
 * parse or unwrap closes the session, and the host must authenticate again.
 */
#include "cards/ias/CIasSecureMessaging.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <memory>
#include <stdexcept>

namespace iascard
{

using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
namespace sw = pcsctest::sw;

namespace
{

const std::uint16_t kSmIncorrect = 0x6988;
const std::uint16_t kAuthenticationFailed = 0x6300;

struct BnFree
{
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree
{
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

Bn bn(const Bytes& b)
{
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// Width 0 gives the shortest form, so leading zero bytes are lost; any other width pads with zeros
// on the left and must be large enough for the value. The number 5 comes out as 05 by default and
// as 00 05 at width 2.
Bytes bytesOf(const BIGNUM* b, std::size_t width = 0)
{
    Bytes out(width != 0 ? width : static_cast<std::size_t>(BN_num_bytes(b)));
    if (width != 0)
        BN_bn2binpad(b, out.data(), static_cast<int>(width));
    else
        BN_bn2bin(b, out.data());
    return out;
}

// y^e mod p.
Bytes modExp(const Bytes& y, const Bytes& e, const Bytes& p)
{
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn r(BN_new());
    BN_mod_exp(r.get(), bn(y).get(), bn(e).get(), bn(p).get(), ctx.get());
    return bytesOf(r.get());
}

// Accepts y only if 1 < y < p - 1 and y^q mod p = 1. The range test drops 0, 1 and p - 1, which
// would leave the shared secret with hardly any possible values.
bool inSubgroup(const Bytes& y, const CIasSecureMessaging::Group& group)
{
    Bn by = bn(y), bp = bn(group.p), pm1(BN_dup(bp.get()));
    BN_sub_word(pm1.get(), 1);
    if (BN_cmp(by.get(), BN_value_one()) <= 0 || BN_cmp(by.get(), pm1.get()) >= 0)
        return false;
    const Bytes r = modExp(y, group.q, group.p);
    // modExp returns the shortest form, so the number one is a single 01 byte whatever the length
    // of p.
    return r == Bytes{0x01};
}

// Flat list of one-byte-tag objects; false when one runs past the end.
struct Object
{
    std::uint8_t tag;
    std::size_t start, valueAt, length; // within the data
};
// Walks the data once and records offsets rather than copies, so out is only usable with the same
// data. Lengths may be one byte below 80, 81 xx or 82 xx xx; 82 01 00 means 256. Empty data gives
// true and an empty list. On false, out may already hold the objects read so far.
bool objects(const Bytes& data, std::vector<Object>& out)
{
    std::size_t i = 0;
    while (i < data.size())
    {
        Object o{data[i], i, 0, 0};
        std::size_t j = i + 1;
        if (j >= data.size())
            return false;
        if (data[j] < 0x80)
            o.length = data[j++];
        else if (data[j] == 0x81 && j + 1 < data.size())
        {
            o.length = data[j + 1];
            j += 2;
        }
        else if (data[j] == 0x82 && j + 2 < data.size())
        {
            o.length = (static_cast<std::size_t>(data[j + 1]) << 8) | data[j + 2];
            j += 3;
        }
        else
            return false;
        // Each branch above leaves j at or below data.size(), so the subtraction cannot wrap.
        if (o.length > data.size() - j)
            return false;
        o.valueAt = j;
        out.push_back(o);
        i = j + o.length;
    }
    return true;
}

// Rebuilds a plain APDU, with ne = 0 meaning no Le. Either a long body or a large ne makes both
// length fields extended. Two bytes of data with ne 256 give 02, data, 00; 300 bytes with ne 256
// give 00 01 2C, data, 01 00. The casts turn the maximum ne into zeros: 256 into 00 in short form,
// 65536 into 00 00 in extended form.
Bytes serialize(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data,
                std::size_t ne)
{
    Bytes out{cla, ins, p1, p2};
    const bool extended = data.size() > 255 || ne > 256;
    if (!data.empty())
    {
        if (extended)
            out.insert(out.end(), {0x00, static_cast<std::uint8_t>(data.size() >> 8),
                                   static_cast<std::uint8_t>(data.size())});
        else
            out.push_back(static_cast<std::uint8_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    if (ne != 0)
    {
        if (extended)
        {
            // The 00 that marks extended lengths appears once: before Lc if there is data,
            // otherwise here before Le.
            if (data.empty())
                out.push_back(0x00);
            out.push_back(static_cast<std::uint8_t>(ne >> 8));
            out.push_back(static_cast<std::uint8_t>(ne));
        }
        else
            out.push_back(static_cast<std::uint8_t>(ne));
    }
    return out;
}

} // namespace

CIasSecureMessaging::Group CIasSecureMessaging::defaultGroup()
{
    Group g;
    g.p = fromHex("FFFD440513730397561CDFC91011A005FAB0826BC6AF41B358BCB74147C8A0FD"
                  "309068301F8A75F5C357AD3535F594B9BD001C340410996010EFFA997ECDACAA"
                  "F8F8AB025BCACE6B3F8232415188CBFE2C84F0CD7EBF83145F6744F02ADA4E31"
                  "68DC0C44D2A799E77ECA60FC0891D722B9AE16FB97DFF4AA85E0F5C671211A03");
    g.q = fromHex("D96D91F8063DBFE8D21A37423FF3E2BE1C805B89");
    g.g = fromHex("071D0D3642C863D45ACAC1924737433D77214F6552EA958FFF8E3C7534416C06"
                  "A72D9D6E103FAF0544BA97E11442FC2DD436C3A014FBDF446A38997D47BA061E"
                  "5544CFC1C8A13B58BA429C585FAC19B60A71772250CA3F1DD3ACB3048837E089"
                  "7AD7210E3DCFDE286EBDD775A468B43A41517D30092DD2822C1023B289CD8304");
    return g;
}

CIasSecureMessaging::CIasSecureMessaging(const Bytes& serial, const Bytes& authKeys, const Group& group)
    : m_serial(serial), m_group(group)
{
    if (serial.size() != 10 || authKeys.size() != 32)
        throw std::invalid_argument("IAS card: a 10-byte serial and 32 bytes of keys");
    m_authEnc.assign(authKeys.begin(), authKeys.begin() + 16);
    m_authMac.assign(authKeys.begin() + 16, authKeys.end());
    // With an empty p there is no DH key, and mseSet then refuses the Diffie-Hellman environment.
    if (!group.p.empty())
    {
        // Static key: x in [1, q - 1], y = g^x mod p at the length of p.
        Bn q = bn(group.q), x(BN_new());
        // BN_priv_rand_range draws from 0 up to, but not including, its bound. With q = 11 the
        // bound is 10, the draw is 0 to 9, and adding one gives 1 to 10, so x is never 0.
        BN_sub_word(q.get(), 1);
        BN_priv_rand_range(x.get(), q.get());
        BN_add_word(x.get(), 1);
        m_x = bytesOf(x.get());
        Bn y = bn(modExp(group.g, m_x, group.p));
        m_y = bytesOf(y.get(), group.p.size());
    }
}

// Both bits must be set: class 0C passes, while 04 and 8C do not.
bool CIasSecureMessaging::isProtected(const Bytes& raw)
{
    // Interindustry class with SM bits (b4 b3) set.
    return raw.size() >= 4 && (raw[0] & 0x80) == 0 && (raw[0] & 0x0C) == 0x0C;
}

// Returns false with response untouched when the command is not one of the set-up commands, so the
// caller can run it as an ordinary one. True means response holds the answer, which may be an
// error status.
bool CIasSecureMessaging::processSecurityCommand(const CCommandApdu& command, CCardResponse& response)
{
    switch (command.ins)
    {
    case 0x22:
        // Only the device-authentication environments; the card's keys take the others.
        if (!(command.p1 == 0xC1 && command.p2 == 0xA4) && !(command.p1 == 0x41 && command.p2 == 0xA6))
            return false;
        response = mseSet(command);
        return true;
    case 0xCB:
        if (command.p1 == 0x3F && command.p2 == 0xFF &&
            command.data == Bytes{0x4D, 0x04, 0xA6, 0x02, 0x91, 0x00})
        {
            response = getDhValue();
            return true;
        }
        return false;
    case 0x84:
        if (command.ne != 8)
            return false;
        // A new challenge replaces the previous one, so only the latest can be used by
        // mutualAuthenticate.
        m_challenge = randomBytes(8);
        response = CCardResponse(m_challenge, sw::OK);
        return true;
    case 0x82:
        response = mutualAuthenticate(command);
        return true;
    default:
        return false;
    }
}

CCardResponse CIasSecureMessaging::mseSet(const CCommandApdu& command)
{
    // Cleared before any check, so a refused MSE SET also cancels an earlier successful one.
    m_pending = Method::None;
    std::vector<Object> list;
    if (!objects(command.data, list))
        return CCardResponse(sw::WRONG_DATA);
    if (command.p1 == 0xC1 && command.p2 == 0xA4 && command.data == Bytes{0x80, 0x01, 0x0C, 0x83, 0x01, 0x02})
    {
        m_pending = Method::MutualAuthentication;
        return CCardResponse(sw::OK);
    }
    // Three parsed objects take at least two bytes each, so the six-byte prefix compared here is
    // sure to exist.
    if (command.p1 == 0x41 && command.p2 == 0xA6 && list.size() == 3 && list[2].tag == 0x91 &&
        Bytes(command.data.begin(), command.data.begin() + 6) == Bytes{0x80, 0x01, 0x1B, 0x83, 0x01, 0x01})
    {
        Bytes value(command.data.begin() + static_cast<long>(list[2].valueAt),
                    command.data.begin() + static_cast<long>(list[2].valueAt + list[2].length));
        if (m_group.p.empty() || !inSubgroup(value, m_group))
            return CCardResponse(sw::WRONG_DATA);
        m_hostValue = value;
        m_pending = Method::DiffieHellman;
        return CCardResponse(sw::OK);
    }
    return CCardResponse(sw::REF_NOT_FOUND);
}

// Works once per accepted MSE SET, since m_pending is cleared on use. m_hostValue has passed
// inSubgroup by then, and m_y is not empty, because mseSet accepts this method only with a group
// present.
CCardResponse CIasSecureMessaging::getDhValue()
{
    if (m_pending != Method::DiffieHellman)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    m_pending = Method::None;
    Bytes y = m_y;
    // The faulty value keeps the normal length, 00..02, so only its content gives it away. No
    // session is opened for it.
    if (m_faults.dhValueOutsideSubgroup)
    {
        y.assign(m_y.size(), 0);
        y.back() = 0x02;
    }
    const Bytes answer = tlv(0xA6, tlv(0x91, y));
    if (!m_faults.dhValueOutsideSubgroup)
    {
        open(modExp(m_hostValue, m_x, m_group.p), Method::DiffieHellman);
        // open leaves the counter alone, so it is set here.
        m_ssc.assign(8, 0);
        m_ssc[7] = 0x01;
    }
    return CCardResponse(answer, sw::OK);
}

CCardResponse CIasSecureMessaging::mutualAuthenticate(const CCommandApdu& command)
{
    // The method and the challenge are both used up before the token is looked at, so a failed
    // attempt needs a new MSE SET and a new GET CHALLENGE.
    const bool ready = m_pending == Method::MutualAuthentication && m_challenge.size() == 8;
    m_pending = Method::None;
    const Bytes challenge = m_challenge;
    m_challenge.clear();
    if (!ready)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    if (command.data.size() != 72)
        return CCardResponse(sw::WRONG_LENGTH);
    const Bytes e(command.data.begin(), command.data.begin() + 64);
    const Bytes mac(command.data.begin() + 64, command.data.end());
    if (retailMac(m_authMac, pad(e)) != mac)
        return CCardResponse(kAuthenticationFailed);
    const Bytes s = tdesCbc(m_authEnc, e, false);
    // The token carries only the last 8 of the 10 serial bytes.
    const Bytes snIcc(m_serial.begin() + 2, m_serial.end());
    if (Bytes(s.begin() + 16, s.begin() + 24) != challenge || Bytes(s.begin() + 24, s.begin() + 32) != snIcc)
        return CCardResponse(kAuthenticationFailed);
    const Bytes rndIfd(s.begin(), s.begin() + 8);
    const Bytes snIfd(s.begin() + 8, s.begin() + 16);
    const Bytes kIfd(s.begin() + 32, s.end());
    const Bytes kIcc = randomBytes(32);
    Bytes r = cat({challenge, snIcc, rndIfd, snIfd, kIcc});
    // Flipped before encryption and MAC, so the token MAC still verifies and the host can notice
    // the fault only by comparing the echoed challenge.
    if (m_faults.wrongEcho)
        r[0] ^= 0x01;
    const Bytes er = tdesCbc(m_authEnc, r, true);
    Bytes macR = retailMac(m_authMac, pad(er));
    if (m_faults.wrongTokenMac)
        macR[0] ^= 0x01;
    // Neither side fixes the seed alone: it is K.IFD xor K.ICC, byte by byte.
    Bytes seed(32);
    for (int i = 0; i < 32; ++i)
        seed[i] = kIfd[i] ^ kIcc[i];
    open(seed, Method::MutualAuthentication);
    // The host's half first.
    m_ssc = cat({Bytes(rndIfd.begin() + 4, rndIfd.end()), Bytes(challenge.begin() + 4, challenge.end())});
    return CCardResponse(cat({er, macR}), sw::OK);
}

// Derives each key as the first 16 of the 20 bytes of SHA-1(seed || counter), with counter 1 for
// encryption and 2 for the MAC. The caller must set m_ssc itself, as this does not touch it.
void CIasSecureMessaging::open(const Bytes& seed, Method method)
{
    const Bytes enc = sha1(cat({seed, Bytes{0, 0, 0, 1}}));
    const Bytes mac = sha1(cat({seed, Bytes{0, 0, 0, 2}}));
    m_kEnc.assign(enc.begin(), enc.begin() + 16);
    m_kMac.assign(mac.begin(), mac.begin() + 16);
    m_method = method;
    m_open = true;
    ++m_establishments;
}

// Closing the session only clears m_open; the keys and counter stay readable until the next
// set-up. The command count covers commands that parse in an open session, including those that
// are then refused.
Bytes CIasSecureMessaging::processProtected(const Bytes& raw, const std::function<Bytes(const Bytes&)>& inner)
{
    const Bytes smError = CCardResponse(kSmIncorrect).toBytes();
    CCommandApdu command;
    if (!m_open || !CCommandApdu::parse(raw, command))
    {
        m_open = false;
        return smError;
    }
    ++m_protectedCommands;
    if (m_faults.sm6988 > 0)
    {
        --m_faults.sm6988;
        m_open = false;
        return smError;
    }
    // Answers in plain before unwrap runs, so the session stays open and m_ssc does not move.
    if (m_faults.select6E00 > 0 && command.ins == 0xA4)
    {
        --m_faults.select6E00;
        return CCardResponse(sw::CLA_NOT_SUPPORTED).toBytes();
    }
    Bytes plainRaw;
    if (!unwrap(command, plainRaw))
    {
        m_open = false;
        return smError;
    }
    return wrap(inner(plainRaw));
}

// Needs an 8-byte 8E object in last place, and only 87, 85 and 97 objects before it. Returns false
// on any other layout, on bad padding or on a wrong MAC. plainRaw is written only on success.
bool CIasSecureMessaging::unwrap(const CCommandApdu& in, Bytes& plainRaw)
{
    std::vector<Object> list;
    if (!objects(in.data, list) || list.empty() || list.back().tag != 0x8E || list.back().length != 8)
        return false;
    Bytes data;
    std::size_t ne = 0;
    for (std::size_t k = 0; k + 1 < list.size(); ++k)
    {
        const Object& o = list[k];
        const Bytes value(in.data.begin() + static_cast<long>(o.valueAt),
                          in.data.begin() + static_cast<long>(o.valueAt + o.length));
        if (o.tag == 0x87 || o.tag == 0x85)
        {
            Bytes cryptogram = value;
            // Tag 87 starts with a padding indicator, which must be 01 and is removed before
            // decryption; tag 85 is the cryptogram alone.
            if (o.tag == 0x87)
            {
                if (cryptogram.empty() || cryptogram[0] != 0x01)
                    return false;
                cryptogram.erase(cryptogram.begin());
            }
            if (cryptogram.empty() || cryptogram.size() % 8 != 0)
                return false;
            data = tdesCbc(m_kEnc, cryptogram, false);
            if (!unpad(data))
                return false;
        }
        else if (o.tag == 0x97)
        {
            // Zero stands for the maximum: 00 is 256 and 00 00 is 65536.
            if (value.size() == 1)
                ne = value[0] == 0 ? 256 : value[0];
            else if (value.size() == 2)
            {
                ne = (static_cast<std::size_t>(value[0]) << 8) | value[1];
                if (ne == 0)
                    ne = 65536;
            }
            else
                return false;
        }
        else
            return false;
    }
    // The counter steps before the MAC is computed, as in wrap; the host must do the same or the
    // MACs will not match.
    increment(m_ssc);
    const Bytes header{in.cla, in.ins, in.p1, in.p2};
    const std::size_t macAt = list.back().start;
    const Bytes dos(in.data.begin(), in.data.begin() + static_cast<long>(macAt));
    // The MAC covers the objects exactly as received, up to the 8E tag. A command with no objects
    // before it adds no second padded block.
    const Bytes macInput = cat({m_ssc, pad(header), dos.empty() ? Bytes() : pad(dos)});
    const Bytes mac(in.data.begin() + static_cast<long>(list.back().valueAt), in.data.end());
    if (retailMac(m_kMac, macInput) != mac)
        return false;
    // Clearing the SM bits turns class 0C into 00, so the card sees an ordinary command.
    plainRaw = serialize(static_cast<std::uint8_t>(in.cla & ~0x0C), in.ins, in.p1, in.p2, data, ne);
    return true;
}

// plainAnswer must end with SW1 SW2, so it needs at least two bytes. The status is sent twice:
// under the MAC in object 99, and again in the clear at the end. An answer without data has no 87
// object.
Bytes CIasSecureMessaging::wrap(const Bytes& plainAnswer)
{
    const std::size_t n = plainAnswer.size() - 2;
    const Bytes data(plainAnswer.begin(), plainAnswer.begin() + static_cast<long>(n));
    const Bytes status(plainAnswer.end() - 2, plainAnswer.end());
    Bytes dos;
    if (!data.empty())
        dos = tlv(0x87, cat({Bytes{0x01}, tdesCbc(m_kEnc, pad(data), true)}));
    dos = cat({dos, tlv(0x99, status)});
    increment(m_ssc);
    Bytes mac = retailMac(m_kMac, cat({m_ssc, pad(dos)}));
    // The counter has already moved on, so only this answer fails to verify and later ones stay in
    // step.
    if (m_faults.corruptResponseMacs > 0)
    {
        --m_faults.corruptResponseMacs;
        mac[7] ^= 0x01;
    }
    return cat({dos, tlv(0x8E, mac), status});
}

} // namespace iascard
