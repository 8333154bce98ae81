/*
 * Plays a smart card on top of CIsoCard, with a triple-DES secure channel, a key store and file
 * commands of its own. Raw commands enter at processApdu, which answers the challenge, unwraps
 * class 04 and passes the rest to the base; processSpecific answers what the base does not know
 * and holds back PINs that need the channel. A channel takes INITIALIZE UPDATE, EXTERNAL
 * AUTHENTICATE and then a single wrapped command, and m_channel counts these steps as 0, 1 and 2.
 * File rights come from element 86 of each file's FCP, and a file right is granted by the user
 * PIN.
 */
#include "cards/sorvan/CSorvanV3Card.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "TestHex.h"
#include "cards/sorvan/CSorvanV3CardImage.h"

namespace sorvancard
{

using pcsctest::CCardFile;
using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
namespace sw = pcsctest::sw;

namespace
{

Bytes hexBytes(const char* text)
{
    return velkatest::fromHex(text);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The range must lie within from; it is copied as it stands.
Bytes slice(const Bytes& from, std::size_t offset, std::size_t count)
{
    return Bytes(from.begin() + static_cast<std::ptrdiff_t>(offset),
                 from.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

// Runs without the library's padding, so the data must fill whole blocks. A failure gives an empty
// result, which callers such as fullMac and unwrap test for. An empty iv is passed as null, as ECB
// needs none.
Bytes cipher(const EVP_CIPHER* type, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    Bytes out(data.size() + 16);
    int n = 0;
    int tail = 0;
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), type, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
        return Bytes();
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

// Strips 80 00... padding; false when there is none.
bool unpad(Bytes& data)
{
    // The zeros go first, then the 80: 31 32 33 34 80 00 00 00 becomes 31 32 33 34. When no 80 is
    // found the zeros are already gone, so callers that still need the data pass a copy.
    while (!data.empty() && data.back() == 0x00)
        data.pop_back();
    if (data.empty() || data.back() != 0x80)
        return false;
    data.pop_back();
    return true;
}

// One DES block. It starts the CBC encryption and each MAC that has no earlier MAC to chain from.
const Bytes kZeroIv(8, 0);

} // namespace

const Bytes CSorvanV3Card::AID = hexBytes("A0000000770100700A1000F100000100");
const Bytes CSorvanV3Card::PKCS15_AID = hexBytes("A000000063504B43532D3135");
// T=1, historical bytes "VELKA-SV3" and the check byte.
const Bytes CSorvanV3Card::ATR = hexBytes("3B89800156454C4B412D53563346");

// The PINs are blocks of 8 bytes, a shorter one filled with FF. The kdd has 10 bytes, of which
// cardKey uses the last six.
CSorvanV3Card::Options::Options()
    : transportKey(hexBytes("404142434445464748494A4B4C4D4E4F")),
      encKey(hexBytes("0102030405060708090A0B0C0D0E0F10")),
      macKey(hexBytes("1112131415161718191A1B1C1D1E1F20")),
      dekKey(hexBytes("2122232425262728292A2B2C2D2E2F30")), kdd(hexBytes("00001122334455667788")),
      challengeKey(hexBytes("3132333435363738393A3B3C3D3E3F40")), userPin(hexBytes("31323334FFFFFFFF")),
      signaturePin(hexBytes("35363738FFFFFFFF")), adminPin(hexBytes("3837363534333231"))
{
}

namespace
{

// A free function, because its result is an argument of the base constructor and no member of the
// card exists yet at that point.
pcsctest::CIsoCardDescription describe(const CSorvanV3Card::Options& options)
{
    pcsctest::CIsoCardDescription description;
    // INITIALIZE UPDATE comes without Le and is answered all the same.
    description.dataWithoutLe = true;
    description.atr = CSorvanV3Card::ATR;
    if (options.withKeyFile)
    {
        // Three keys of 16 bytes make 48, a multiple of 8, so they are encrypted under the
        // transport key without padding.
        const Bytes keys = cat({options.encKey, options.macKey, options.dekKey});
        description.mf->addChild(
            CSorvanV3CardImage::ef(0x8008, CSorvanV3Card::tdesCbc(options.transportKey, keys, true),
                                   CSorvanV3CardImage::ACCESS_KEY_FILE));
    }
    description.mf->addChild(
        CSorvanV3CardImage::ef(0x1001, Bytes(24, 0x00), CSorvanV3CardImage::ACCESS_FILE_1001));
    CSorvanV3CardImage::personalise(description, options);
    // The user and signature PINs name the administrator PIN as the one that resets them, which
    // resetRetryCounter builds on; the administrator PIN itself has none.
    description.addPin(CSorvanV3Card::USER, options.userPin, 3, CSorvanV3Card::ADMIN);
    description.addPin(CSorvanV3Card::SIGNATURE, options.signaturePin, 3, CSorvanV3Card::ADMIN);
    description.addPin(CSorvanV3Card::ADMIN, options.adminPin, 3);
    return description;
}

} // namespace

CSorvanV3Card::CSorvanV3Card(const Options& options) : CIsoCard(describe(options)), m_options(options) {}

// Two-key triple DES with a 16-byte key. Each block stands alone, so the data must be a multiple
// of 8 bytes.
Bytes CSorvanV3Card::tdesEcb(const Bytes& key, const Bytes& data, bool encrypt)
{
    return cipher(EVP_des_ede_ecb(), key, Bytes(), data, encrypt);
}

Bytes CSorvanV3Card::tdesCbc(const Bytes& key, const Bytes& data, bool encrypt)
{
    return cipher(EVP_des_ede_cbc(), key, kZeroIv, data, encrypt);
}

// The MAC is the last block of a CBC encryption. The data must already be padded with pad80, and
// iv is zero or the MAC of the command before.
Bytes CSorvanV3Card::fullMac(const Bytes& key, const Bytes& iv, const Bytes& data)
{
    const Bytes out = cipher(EVP_des_ede_cbc(), key, iv, data, true);
    return out.size() < 8 ? Bytes() : Bytes(out.end() - 8, out.end());
}

// At least one byte is added, even to full blocks: 13 bytes become 16, and 16 become 24.
Bytes CSorvanV3Card::pad80(Bytes data)
{
    data.push_back(0x80);
    while (data.size() % 8 != 0)
        data.push_back(0x00);
    return data;
}

// Derives a card's own key from a static one. Bytes 4 to 9 of the kdd stand in both halves,
// followed by F0 and the index, then 0F and the index. With the default kdd and index 1 the input
// is 33 44 55 66 77 88 F0 01 33 44 55 66 77 88 0F 01. Index 1 is for encryption, 2 for the MAC, 3
// for the DEK.
Bytes CSorvanV3Card::cardKey(const Bytes& staticKey, const Bytes& kdd, std::uint8_t index)
{
    const Bytes k = slice(kdd, 4, 6);
    return tdesEcb(staticKey, cat({k, {0xF0, index}, k, {0x0F, index}}), true);
}

// Mixes halves of both challenges, 8 bytes each, in a fixed order: card second half, host first,
// card first, host second. The other side must use the same order or no cryptogram matches.
Bytes CSorvanV3Card::sessionKey(const Bytes& cardKey, const Bytes& host, const Bytes& card)
{
    return tdesEcb(cardKey, cat({slice(card, 4, 4), slice(host, 0, 4), slice(card, 0, 4), slice(host, 4, 4)}),
                   true);
}

std::vector<Bytes> CSorvanV3Card::keys() const
{
    return m_keyStore.templates();
}

// Empty for an unknown reference. processApdu uses the length to find where the old PIN ends in a
// change command.
Bytes CSorvanV3Card::storedPin(std::uint8_t reference)
{
    pcsctest::CPinObject* pin = findPin(reference);
    return pin != nullptr ? pin->value : Bytes();
}

bool CSorvanV3Card::isSmPin(std::uint8_t reference) const
{
    return std::find(m_options.smPins.begin(), m_options.smPins.end(), reference) != m_options.smPins.end();
}

// The session keys may stay, because with m_channel at 0 neither externalAuthenticate nor unwrap
// accepts anything until a new INITIALIZE UPDATE.
void CSorvanV3Card::clearVolatileState()
{
    CIsoCard::clearVolatileState();
    m_appletSelected = false;
    m_channel = 0;
    m_insideChannel = false;
}

CCardResponse CSorvanV3Card::select(const CCommandApdu& command)
{
    // Selecting the applet also goes back to the MF. Until it has happened, other SELECT commands
    // find no file.
    if (command.p1 == 0x04 && command.data == AID)
    {
        m_appletSelected = true;
        setCurrent(&getMf());
        return CCardResponse(sw::OK);
    }
    if (!m_appletSelected)
        return CCardResponse(sw::FILE_NOT_FOUND);
    const Bytes& path = command.data;
    // 3F 00 50 15 starts at the MF and looks for 5015 in it. Each step must be a DF; shorter, odd
    // or other paths go to the base.
    if (command.p1 == 0x01 && path.size() >= 4 && path.size() % 2 == 0 && path[0] == 0x3F && path[1] == 0x00)
    {
        // A DF by its path from the MF, as EF.DIR names the application.
        CCardFile* file = &getMf();
        for (std::size_t at = 2; at < path.size() && file != nullptr; at += 2)
        {
            file = file->findChild(static_cast<std::uint16_t>(path[at] << 8 | path[at + 1]));
            if (file != nullptr && !file->isDf())
                file = nullptr;
        }
        if (file == nullptr)
            return CCardResponse(sw::FILE_NOT_FOUND);
        setCurrent(file);
        // With both bits of 0C set in P2 the caller wants no FCP, only the status.
        return CCardResponse((command.p2 & 0x0C) == 0x0C ? Bytes() : buildFcp(*file), sw::OK);
    }
    return CIsoCard::select(command);
}

Bytes CSorvanV3Card::buildFci(const CCardFile& file) const
{
    // The applet answers its FCP whatever P2 asks.
    return buildFcp(file);
}

CCardResponse CSorvanV3Card::resetRetryCounter(const CCommandApdu& command)
{
    // Only the new value, once the administrator is verified (the base's
    // rule for P1 02 with the admin PIN as resetting code).
    if (command.p1 != 0x02)
        return CCardResponse(sw::WRONG_P1P2);
    return CIsoCard::resetRetryCounter(command);
}

// Opens the first step of a channel and ends an earlier one. The host's challenge has to be 8
// bytes long, since sessionKey cuts it into two halves.
Bytes CSorvanV3Card::initializeUpdate(const CCommandApdu& command)
{
    m_channel = 0;
    m_hostChallenge = command.data;
    m_cardChallenge.resize(8);
    RAND_bytes(m_cardChallenge.data(), 8);
    const Bytes sEnc =
        sessionKey(cardKey(m_options.encKey, m_options.kdd, 1), m_hostChallenge, m_cardChallenge);
    m_sEnc = sEnc;
    m_sMac = sessionKey(cardKey(m_options.macKey, m_options.kdd, 2), m_hostChallenge, m_cardChallenge);
    // Unlike the other two, this key does not depend on the challenges, so it is the same in every
    // session.
    m_dek = cardKey(m_options.dekKey, m_options.kdd, 3);
    m_hostChallenges.push_back(m_hostChallenge);
    m_sessionEncKeys.push_back(m_sEnc);
    // Host challenge first, then the card's. The host's own cryptogram in externalAuthenticate
    // takes them the other way round, so one cannot be sent back as the other.
    Bytes cryptogram = fullMac(m_sEnc, kZeroIv, pad80(cat({m_hostChallenge, m_cardChallenge})));
    if (m_wrongCryptogram)
        cryptogram[0] ^= 0x01;
    m_channel = 1;
    // 10 bytes of kdd, 2 fixed bytes, 8 of challenge and 8 of cryptogram make 28; m_shortUpdate
    // cuts this to 27 for tests of the host's length check.
    Bytes answer = cat({m_options.kdd, {0x01, 0x05}, m_cardChallenge, cryptogram});
    if (m_shortUpdate)
        answer.pop_back();
    return answer;
}

std::uint16_t CSorvanV3Card::externalAuthenticate(const CCommandApdu& command)
{
    // Only directly after INITIALIZE UPDATE, and only with P1 03. A refusal sets the channel back
    // to 0, so the host must start over with a new challenge.
    if (m_channel != 1 || command.p1 != 0x03 || command.data.size() != 16)
    {
        m_channel = 0;
        return sw::SECURITY_NOT_SATISFIED;
    }
    const Bytes hostCryptogram = slice(command.data, 0, 8);
    const Bytes mac = slice(command.data, 8, 8);
    const Bytes expected = fullMac(m_sEnc, kZeroIv, pad80(cat({m_cardChallenge, m_hostChallenge})));
    // The MAC covers the header with length 10, which is 16 and counts cryptogram and MAC,
    // although only the cryptogram is part of the input.
    const Bytes expectedMac =
        fullMac(m_sMac, kZeroIv, pad80(cat({{0x84, 0x82, 0x03, 0x00, 0x10}, hostCryptogram})));
    if (hostCryptogram != expected || mac != expectedMac)
    {
        m_channel = 0;
        return sw::SECURITY_NOT_SATISFIED;
    }
    // Kept as the iv for the next MAC, which ties the wrapped command to this authentication.
    m_chaining = mac;
    m_channel = 2;
    return sw::OK;
}

// The plain command of a class-04 command, or nothing when it does not check.
Bytes CSorvanV3Card::unwrap(const Bytes& raw)
{
    CCommandApdu command;
    if (m_channel != 2 || !CCommandApdu::parse(raw, command) || command.data.size() < 8)
        return Bytes();
    const Bytes mac = Bytes(command.data.end() - 8, command.data.end());
    const Bytes encrypted(command.data.begin(), command.data.end() - 8);
    Bytes plain;
    if (!encrypted.empty())
    {
        // Once decrypted, the first byte counts the plain data and padding follows: 08, eight
        // bytes, then seven of padding fill 16. A count larger than what is there is refused.
        Bytes t = tdesCbc(m_sEnc, encrypted, false);
        if (t.empty() || t[0] + 1u > t.size())
            return Bytes();
        plain = slice(t, 1, t[0]);
    }
    // The MAC is taken over the plain command, with a length of plain data plus 8. For 8 plain
    // bytes that is 10, while the command on the wire says 18 for 16 encrypted bytes and the MAC.
    const Bytes m = pad80(
        cat({{command.cla, command.ins, command.p1, command.p2, static_cast<std::uint8_t>(plain.size() + 8)},
             plain}));
    if (fullMac(m_sMac, m_chaining, m) != mac)
        return Bytes();
    m_chaining = mac;
    // A good result has at least these four bytes, so an empty one can stand for failure. Without
    // data no length byte is added.
    Bytes inner = {0x00, command.ins, command.p1, command.p2};
    if (!plain.empty())
    {
        inner.push_back(static_cast<std::uint8_t>(plain.size()));
        inner.insert(inner.end(), plain.begin(), plain.end());
    }
    return inner;
}

Bytes CSorvanV3Card::processApdu(const Bytes& raw)
{
    // Matched on the raw bytes, before any parsing. The challenge is kept for the 00 82 00 02
    // command in processSpecific.
    if (raw == Bytes{0x00, 0x84, 0x80, 0x00, 0x00, 0x08})
    {
        Bytes challenge(8);
        RAND_bytes(challenge.data(), 8);
        m_lastChallenge = challenge;
        return CCardResponse(challenge, sw::OK).toBytes();
    }
    if (raw.size() >= 4 && raw[0] == 0x04)
    {
        if (raw[1] == 0x20 && raw[2] == 0x00 && raw[3] == 0xC0)
        {
            // The end of a channel.
            const bool open = m_channel == 2 && !unwrap(raw).empty();
            m_channel = 0;
            return CCardResponse(open ? sw::OK : sw::SECURITY_NOT_SATISFIED).toBytes();
        }
        // unwrap needs m_channel at 2, so the channel is closed after it and not before. It closes
        // whether or not the MAC matched: each channel carries one command.
        Bytes inner = unwrap(raw);
        m_channel = 0;
        if (inner.empty())
            return CCardResponse(sw::SECURITY_NOT_SATISFIED).toBytes();
        // The new PIN block travels under the DEK as well.
        CCommandApdu plain;
        if (CCommandApdu::parse(inner, plain) && (plain.ins == 0x24 || plain.ins == 0x2C))
        {
            // CHANGE (24) has the old PIN in front, which is not under the DEK. With a stored PIN
            // of 8 bytes, bytes 0 to 7 are kept and the rest is decrypted; for RESET (2C) all of
            // it is.
            std::size_t keep = 0;
            if (plain.ins == 0x24)
                keep = storedPin(plain.p2).size();
            if (plain.data.size() > keep)
            {
                Bytes block = tdesEcb(m_dek, slice(plain.data, keep, plain.data.size() - keep), false);
                // Works on a copy, because unpad removes trailing zeros even when it then finds no
                // 80. A block without padding is used as it is.
                Bytes padded = block;
                if (unpad(padded))
                    block = padded;
                Bytes data = cat({slice(plain.data, 0, keep), block});
                inner = cat(
                    {{0x00, plain.ins, plain.p1, plain.p2, static_cast<std::uint8_t>(data.size())}, data});
            }
        }
        // Recorded after the DEK is taken off, so the list holds the commands as the base receives
        // them.
        m_unwrapped.push_back(inner);
        // Set only around this call. It lets PIN commands through the check in processSpecific,
        // and a later plain command must not profit from it.
        m_insideChannel = true;
        Bytes answer = CIsoCard::processApdu(inner);
        m_insideChannel = false;
        return answer;
    }
    // Symmetric pieces are answered one by one, not joined into a chain.
    Bytes answer;
    if (m_keyStore.symmetricPiece(raw, isVerified(USER), answer))
        return answer;
    return CIsoCard::processApdu(raw);
}

// True means that response is filled in; false leaves the command to the base.
bool CSorvanV3Card::processSpecific(const CCommandApdu& command, CCardResponse& response)
{
    if (command.cla == 0x80 && command.ins == 0x50)
    {
        response = CCardResponse(initializeUpdate(command), sw::OK);
        return true;
    }
    if (command.cla == 0x84 && command.ins == 0x82)
    {
        response = CCardResponse(externalAuthenticate(command));
        return true;
    }
    if (command.cla == 0x80 && command.ins == 0x2E && command.p1 == 0x40)
    {
        if (findPin(command.p2) == nullptr)
            response = CCardResponse(sw::REF_NOT_FOUND);
        else
        {
            // Drops the verified state of this one PIN, like a logout; the other PINs keep theirs.
            setVerified(command.p2, false);
            response = CCardResponse(sw::OK);
        }
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0xCA && command.p1 == 0xDF && command.p2 == 0x66)
    {
        // The minor version is split into decimal digits: 27 is sent as 02 07.
        const std::uint8_t minor = m_options.versionMinor;
        response = CCardResponse({0x01, 0x02, 0x03, 0x04, 0x05, 0x56, m_options.versionMajor,
                                  static_cast<std::uint8_t>(minor / 10),
                                  static_cast<std::uint8_t>(minor % 10), 0x00, 0x00, 0x00, 0x00},
                                 sw::OK);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0x82 && command.p1 == 0x00 && command.p2 == 0x02)
    {
        // The answer must be the last challenge encrypted under challengeKey. The check for an
        // empty challenge matters, since an empty answer would otherwise equal the empty expected
        // value. Clearing it afterwards makes each challenge good for one attempt.
        const Bytes expected = tdesEcb(m_options.challengeKey, m_lastChallenge, true);
        response = CCardResponse(
            !m_lastChallenge.empty() && command.data == expected ? sw::OK : sw::CONDITIONS_NOT_SATISFIED);
        m_lastChallenge.clear();
        return true;
    }
    if (m_keyStore.process(command, isVerified(USER), response))
        return true;
    if (command.cla == 0x00 && fileCommand(command, response))
        return true;
    const bool pinCommand = command.ins == 0x20 || command.ins == 0x24 || command.ins == 0x2C;
    // An empty VERIFY asks for the counter: no PIN crosses.
    const bool carriesPin = pinCommand && !command.data.empty();
    // PINs listed in smPins are refused here before the base sees them, so a try in clear costs no
    // counter.
    if (carriesPin && isSmPin(command.p2) && !m_insideChannel)
    {
        response = CCardResponse(sw::SECURITY_NOT_SATISFIED);
        return true;
    }
    return false;
}

namespace
{

// The value of the element tagged tag directly inside the 62 template.
bool fcpElement(const Bytes& fcp, std::uint8_t tag, Bytes& value)
{
    // Lengths are single bytes here. In 62 04 80 02 01 00 the element 80 gives 01 00, a size of
    // 256.
    if (fcp.size() < 2 || fcp[0] != 0x62 || fcp[1] + 2u > fcp.size())
        return false;
    for (std::size_t at = 2; at + 2 <= fcp.size();)
    {
        const std::size_t length = fcp[at + 1];
        if (at + 2 + length > fcp.size())
            return false;
        if (fcp[at] == tag)
        {
            value = slice(fcp, at + 2, length);
            return true;
        }
        at += 2 + length;
    }
    return false;
}

} // namespace

// Element 86 is a row of byte pairs: 0 for reading, 1 for updating, 2 for deleting, 3 for
// resizing. A pair that is not zero asks for the user PIN, so 00 00 00 01 leaves reading at its
// default and guards updating. Without 86 the file keeps the rules it has.
void CSorvanV3Card::applyAccess(CCardFile& file)
{
    Bytes access;
    if (!fcpElement(file.fcp, 0x86, access))
        return;
    auto pairOf = [&](std::size_t pair)
    {
        CCardFile::Access rule;
        if (access.size() >= 2 * pair + 2 && (access[2 * pair] != 0 || access[2 * pair + 1] != 0))
        {
            rule.kind = CCardFile::Access::Kind::Pin;
            rule.pin = USER;
        }
        return rule;
    };
    file.read = pairOf(0);
    file.update = pairOf(1);
}

// Serves the pairs that CCardFile has no field for. Pair 2 starts at byte 4 and so needs six
// bytes; a missing, short or zero entry allows the action.
bool CSorvanV3Card::allows(const CCardFile& file, int pair) const
{
    Bytes access;
    const std::size_t at = static_cast<std::size_t>(pair) * 2;
    if (!fcpElement(file.fcp, 0x86, access) || access.size() < at + 2 ||
        (access[at] == 0 && access[at + 1] == 0))
        return true;
    return isVerified(USER);
}

// Null when the DF or the file is absent, for example after INIT TOKEN. The file still belongs to
// the tree.
CCardFile* CSorvanV3Card::applicationFile(std::uint16_t fid)
{
    CCardFile* df = getMf().findChild(0x5015);
    return df != nullptr ? df->findChild(fid) : nullptr;
}

CCardResponse CSorvanV3Card::updateBinary(const CCommandApdu& command)
{
    if (m_failUpdate)
    {
        // The failure is used up by one command, so a repeated write goes through to the base.
        m_failUpdate = false;
        return CCardResponse(0x6581);
    }
    return CIsoCard::updateBinary(command);
}

bool CSorvanV3Card::fileCommand(const CCommandApdu& command, CCardResponse& response)
{
    // Works in the current DF, or in the MF when there is none.
    CCardFile* df = getCurrentDf() != nullptr ? getCurrentDf() : &getMf();
    if (command.ins == 0xE0 && command.p1 == 0x00 && command.p2 == 0x00)
    {
        Bytes size;
        Bytes fid;
        Bytes descriptor;
        if (fcpElement(command.data, 0x82, descriptor) && descriptor == Bytes{0x38} &&
            fcpElement(command.data, 0x83, fid) && fid.size() == 2)
        {
            // A DF: 62 {82 01 38, 83 fid, 86 attributes}.
            const std::uint16_t id = static_cast<std::uint16_t>(fid[0] << 8 | fid[1]);
            if (df->findChild(id) != nullptr)
            {
                response = CCardResponse(sw::FILE_EXISTS);
                return true;
            }
            std::unique_ptr<CCardFile> directory = CCardFile::makeDf(id);
            directory->fcp = command.data;
            // The new DF becomes current, so files created next go inside it. The FCP above is
            // stored as sent, because allows reads the rights from it.
            setCurrent(df->addChild(std::move(directory)));
            response = CCardResponse(sw::OK);
            return true;
        }
        // Whatever is not descriptor 38 is made as a transparent EF, for which size and identifier
        // must both be there with two bytes each.
        if (!fcpElement(command.data, 0x80, size) || !fcpElement(command.data, 0x83, fid) ||
            size.size() != 2 || fid.size() != 2)
        {
            response = CCardResponse(sw::WRONG_DATA);
            return true;
        }
        const std::uint16_t id = static_cast<std::uint16_t>(fid[0] << 8 | fid[1]);
        if (df->findChild(id) != nullptr)
        {
            response = CCardResponse(sw::FILE_EXISTS);
            return true;
        }
        std::unique_ptr<CCardFile> file =
            CCardFile::makeTransparent(id, Bytes(static_cast<std::size_t>(size[0] << 8 | size[1]), 0x00));
        file->fcp = command.data;
        // Needs the FCP set in the line before, since it reads the rights from it.
        applyAccess(*file);
        setCurrent(df->addChild(std::move(file)));
        response = CCardResponse(sw::OK);
        return true;
    }
    if (command.ins == 0xE4 && command.p1 == 0x00 && command.p2 == 0x05)
    {
        // INIT TOKEN: every file below the MF and every key go; PINs stay.
        if (command.data != Bytes{0x3F, 0x00})
        {
            response = CCardResponse(sw::WRONG_DATA);
            return true;
        }
        // Takes the first child until none is left, so no iterator has to survive a removal.
        while (!getMf().getChildren().empty())
            getMf().removeChild(getMf().getChildren().front().get());
        m_keyStore.clear();
        // The current file may have been among those removed, so the position goes back to the MF.
        setCurrent(&getMf());
        response = CCardResponse(sw::OK);
        return true;
    }
    if (command.ins == 0xE4 && (command.p1 == 0x00 || command.p1 == 0x02) && command.p2 == 0x00)
    {
        CCardFile* file =
            command.data.size() == 2
                ? df->findChild(static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]))
                : nullptr;
        if (file == nullptr)
        {
            response = CCardResponse(sw::FILE_NOT_FOUND);
            return true;
        }
        // Pair 2 of element 86 is the right to delete.
        if (!allows(*file, 2))
        {
            response = CCardResponse(sw::SECURITY_NOT_SATISFIED);
            return true;
        }
        // Done before the removal, because the file to delete may be the current one.
        setCurrent(df);
        df->removeChild(file);
        response = CCardResponse(sw::OK);
        return true;
    }
    if (command.ins == 0xDB)
    {
        // RESIZE CURRENT FILE of an EF of the current DF: 62 04 80 02 size.
        CCardFile* file = df->findChild(static_cast<std::uint16_t>(command.p1 << 8 | command.p2));
        Bytes size;
        if (file == nullptr || file->type != CCardFile::Type::Transparent)
            response = CCardResponse(sw::FILE_NOT_FOUND);
        else if (!fcpElement(command.data, 0x80, size) || size.size() != 2)
            response = CCardResponse(sw::WRONG_DATA);
        else if (!allows(*file, 3))
            response = CCardResponse(sw::SECURITY_NOT_SATISFIED);
        else
        {
            // Growing adds zeros at the end, shrinking cuts the end off.
            file->content.resize(static_cast<std::size_t>(size[0] << 8 | size[1]), 0x00);
            // Found only to learn whether the FCP states a size; without an element 80 just the
            // content changes.
            Bytes old;
            if (!file->fcp.empty() && fcpElement(file->fcp, 0x80, old))
            {
                // The FCP keeps its other elements; its size follows.
                for (std::size_t at = 2; at + 4 <= file->fcp.size(); at += 2u + file->fcp[at + 1])
                    if (file->fcp[at] == 0x80)
                    {
                        file->fcp[at + 2] = size[0];
                        file->fcp[at + 3] = size[1];
                        break;
                    }
            }
            setCurrent(file);
            response = CCardResponse(sw::OK);
        }
        return true;
    }
    return false;
}

// Adds wrapped commands, which may carry PINs, and INS 82, which carries cryptograms, to what the
// base counts as secret.
bool CSorvanV3Card::isSecretCommand(const Bytes& command) const
{
    return CIsoCard::isSecretCommand(command) || (command.size() >= 2 && command[0] == 0x04) ||
           (command.size() >= 2 && command[1] == 0x82);
}

bool CSorvanV3Card::isSecretResponse(const Bytes& command) const
{
    // The key file's answer.
    return CIsoCard::isSecretResponse(command) || (command.size() >= 2 && command[1] == 0xB0);
}

} // namespace sorvancard
