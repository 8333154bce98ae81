/*
 * Emulates a PIV smart card in software: the constructor turns a description into credentials, key
 * slots and data objects, and processSpecific routes each command APDU to a handler that answers
 * from that state. A command passes the secure messaging, SELECT, card manager and contactless
 * checks in turn before it reaches the PIV handlers. Handlers parse their BER-TLV input with
 * element and ask granted about access; verify and authenticateManagementKey set the session flags
 * that granted reads. Keys and cryptography come from OpenSSL. Session flags go in
 * clearVolatileState, while objects, keys and try counters stay.
 */
#include "cards/piv/CPivCard.h"

#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <stdexcept>

namespace pivcard
{

using opacitycard::cat;
using opacitycard::Pkey;
using opacitycard::tlv;
using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
namespace sw = pcsctest::sw;

// The first five bytes are the RID and the other six the PIX. select relies on that split when it
// accepts truncated AIDs and builds the property template.
const Bytes PivCardDescription::PIV_AID{0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00};
const Bytes PivCardDescription::CARD_MANAGER_AID{0xA0, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};

// T0 is 8C: the high nibble says TD1 follows, the low nibble counts 12 historical bytes. Changing
// the text means keeping that count right.
Bytes PivCardDescription::makeAtr(std::uint8_t profileByte)
{
    // TD1 announces T=0 and TD2, TD2 T=1; twelve historical bytes "VELKA-PIV" ...
    Bytes atr{0x3B, 0x8C, 0x80, 0x01, 'V', 'E', 'L', 'K', 'A', '-', 'P', 'I', 'V', 0x00, 0x00, profileByte};
    // An ATR that announces T=1 must end in the check byte TCK, the XOR of the bytes from T0 on.
    // The loop starts at 1 because the initial 3B is not part of the sum.
    std::uint8_t tck = 0;
    for (std::size_t i = 1; i < atr.size(); ++i)
        tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

namespace
{

const std::uint16_t REF_NOT_FOUND = sw::REF_NOT_FOUND;
// These references arrive in P2. The two PINs and the PUK also index m_credentials; the pairing
// code and the session key do not, and are branched off before a lookup.
const std::uint8_t PIN_APPLICATION = 0x80;
const std::uint8_t PIN_GLOBAL = 0x00;
const std::uint8_t PUK = 0x81;
const std::uint8_t SM_KEY = 0x04;
const std::uint8_t PAIRING_CODE = 0x98;
// Access condition byte of the key discovery records for a key usable without a PIN.
const std::uint8_t AC_ALWAYS = 0xFF;

// Runs in the constructor's initializer list, before m_description exists, so it reads the
// caller's description. A suite other than 2E, including 0 for none, gives the base 27; select
// tests aptSuite itself before announcing a suite.
opacitycard::COpacityCard::Options opacityOptions(const PivCardDescription& d)
{
    opacitycard::COpacityCard::Options o;
    o.suite = d.aptSuite == 0x2E ? 0x2E : 0x27;
    o.t0 = d.t0;
    return o;
}

// Brings a PIN or PUK to the 8-byte form that commands carry, so check can compare whole values:
// "123456" becomes 31 32 33 34 35 36 FF FF. Values of 8 characters or more stay as they are.
Bytes padded(const std::string& value)
{
    Bytes out(value.begin(), value.end());
    if (out.size() < 8)
        out.resize(8, 0xFF);
    return out;
}

// One BER-TLV element inside `data` at `pos`; false when it runs past the end.
bool element(const Bytes& data, std::size_t& pos, std::uint32_t& tag, Bytes& value)
{
    // pos moves even when parsing fails later on, so after false neither pos nor tag may be relied
    // on; value is written only on success.
    if (pos >= data.size())
        return false;
    tag = data[pos++];
    // Low five bits all set mean that more tag bytes follow, each with its top bit set except the
    // last. The bytes are kept as they stand, so 5F 2F reads as 0x5F2F.
    if ((tag & 0x1F) == 0x1F)
    {
        do
        {
            if (pos >= data.size())
                return false;
            tag = (tag << 8) | data[pos];
        } while ((data[pos++] & 0x80) != 0);
    }
    if (pos >= data.size())
        return false;
    std::size_t n = data[pos++];
    // Long form: the low seven bits count the length bytes. 82 01 00 gives two bytes and a length
    // of 256. At most three are taken, which keeps n below 2^24 and the bound check after it free
    // of overflow.
    if (n > 0x80)
    {
        const std::size_t bytes = n & 0x7F;
        if (bytes > 3 || pos + bytes > data.size())
            return false;
        n = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            n = (n << 8) | data[pos++];
    }
    else if (n == 0x80)
    {
        // 80 is the indefinite length of BER, which this parser refuses.
        return false;
    }
    if (pos + n > data.size())
        return false;
    value.assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
    pos += n;
    return true;
}

// The tag list 5C of GET DATA and PUT DATA; 0 when malformed.
std::uint32_t tagList(const Bytes& data, std::size_t& pos)
{
    std::uint32_t tag = 0;
    Bytes value;
    pos = 0;
    // On success pos stands just after the list, where PUT DATA has its object. 5C 03 5F C1 02
    // returns 0x5FC102 with pos 5.
    if (!element(data, pos, tag, value) || tag != 0x5C || value.empty() || value.size() > 3)
        return 0;
    std::uint32_t out = 0;
    for (std::uint8_t b : value)
        out = (out << 8) | b;
    return out;
}

Bytes bignum(EVP_PKEY* key, const char* name)
{
    BIGNUM* bn = nullptr;
    // With bn null OpenSSL allocates the number, so it has to be freed here.
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        throw std::runtime_error("key parameter");
    // The length is the shortest that holds the number, without leading zeros: an exponent of
    // 65537 gives 01 00 01.
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

bool isRsa(std::uint8_t algorithm)
{
    return algorithm == alg::RSA1024 || algorithm == alg::RSA2048;
}

bool isEc(std::uint8_t algorithm)
{
    return algorithm == alg::ECC256 || algorithm == alg::ECC384;
}

// Returns a fresh key pair owned by the Pkey. An algorithm that is neither RSA nor EC leaves the
// pointer null and throws, just as a failed generation does, so callers never receive an empty
// key.
Pkey makeKey(std::uint8_t algorithm)
{
    EVP_PKEY* key = nullptr;
    // The function is variadic: for RSA it reads a size_t, hence the cast, and for EC a curve
    // name. An int in its place would be undefined behaviour.
    if (isRsa(algorithm))
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA",
                                static_cast<size_t>(algorithm == alg::RSA1024 ? 1024 : 2048));
    else if (isEc(algorithm))
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", algorithm == alg::ECC256 ? "P-256" : "P-384");
    if (key == nullptr)
        throw std::runtime_error("key generation");
    return Pkey(key);
}

// OpenSSL takes as many key bytes as the cipher needs without knowing the buffer's size, so a
// cipher is returned only when the key length fits it. Null means an unknown algorithm or a wrong
// length.
const EVP_CIPHER* blockCipher(std::uint8_t algorithm, std::size_t keyLength)
{
    switch (algorithm)
    {
    case alg::TDES:
        return keyLength == 24 ? EVP_des_ede3_ecb() : nullptr;
    case alg::AES128:
        return keyLength == 16 ? EVP_aes_128_ecb() : nullptr;
    case alg::AES192:
        return keyLength == 24 ? EVP_aes_192_ecb() : nullptr;
    case alg::AES256:
        return keyLength == 32 ? EVP_aes_256_ecb() : nullptr;
    default:
        return nullptr;
    }
}

Bytes encryptBlock(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& block)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(block.size() + 32);
    int n = 0;
    int tail = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr);
    // With padding on, a full block would gain a second one and the result would not equal the
    // host's cryptogram. With it off, the input has to be a whole number of blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), static_cast<int>(block.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

// RSA without padding: the caller formats the block.
bool rsaRaw(EVP_PKEY* key, const Bytes& in, Bytes& out)
{
    // The private key operation on a block as long as the modulus. It serves signing and
    // deciphering alike, since the card does not look at the block's format.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    std::size_t n = 0;
    bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx, nullptr, &n, in.data(), in.size()) == 1;
    // The first call, without a buffer, only asks for the size; the second does the work and sets
    // n to the length written, to which out is cut.
    if (ok)
    {
        out.resize(n);
        ok = EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size()) == 1;
        out.resize(n);
    }
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// ECDSA over a digest the host computed; DER signature.
bool ecdsa(EVP_PKEY* key, const Bytes& digest, Bytes& out)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    std::size_t n = 0;
    bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
              EVP_PKEY_sign(ctx, nullptr, &n, digest.data(), digest.size()) == 1;
    if (ok)
    {
        // The size query gives the longest possible DER signature. The real one is often shorter,
        // as its two integers vary in length, so without the second resize stray bytes would
        // follow it.
        out.resize(n);
        ok = EVP_PKEY_sign(ctx, out.data(), &n, digest.data(), digest.size()) == 1;
        out.resize(n);
    }
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// Stands in when the description has no CPLC: 42 bytes counting up from 40 to 69, so that a
// misplaced field shows at once.
Bytes fixedCplc()
{
    Bytes cplc(42);
    for (std::size_t i = 0; i < cplc.size(); ++i)
        cplc[i] = static_cast<std::uint8_t>(0x40 + i);
    return cplc;
}

} // namespace

Bytes CPivCard::versionObject(const Bytes& version)
{
    return tlv(0x53, version);
}

Bytes CPivCard::keyDiscoveryObject(const std::vector<PivKeySlot>& keys)
{
    // 12 bytes a key: reference, algorithm, 00, two 16-bit fields, the key
    // flag in the low nibble of byte 7, then use and write conditions for
    // contact and contactless.
    Bytes records;
    for (const PivKeySlot& slot : keys)
    {
        // 02 covers a slot used after a PIN, and also the rules not named here; 05 asks for a PIN
        // before each use. The contactless byte is the same with bit 10 added, so 02 gives 12 and
        // 05 gives 15, while FF stays FF.
        std::uint8_t use = 0x02;
        if (slot.use == Rule::Always)
            use = AC_ALWAYS;
        else if (slot.use == Rule::PinAlways)
            use = 0x05;
        const Bytes record{slot.reference,
                           slot.algorithm,
                           0x00,
                           0x00,
                           0x00,
                           0x00,
                           0x00,
                           0x01,
                           use,
                           0x06,
                           static_cast<std::uint8_t>(use == AC_ALWAYS ? use : use | 0x10),
                           0x16};
        records.insert(records.end(), record.begin(), record.end());
    }
    return tlv(0x53, records);
}

// The order matters: built-in objects come first, then the description's own objects replace or
// remove them. Key pairs are generated here, so two cards built from one description have
// different keys.
CPivCard::CPivCard(const PivCardDescription& description)
    : COpacityCard(opacityOptions(description)), m_description(description)
{
    // A T=0 card keeps the base card's ATR; the description's is used otherwise. The qualified
    // call is needed because the override returns m_atr, the very field being set.
    m_atr = description.t0 ? COpacityCard::getAtr() : description.atr;
    m_credentials[PIN_APPLICATION] =
        Credential{padded(description.pin), description.pinTries, description.pinTries};
    m_credentials[PIN_GLOBAL] =
        Credential{padded(description.globalPin), description.pinTries, description.pinTries};
    m_credentials[PUK] = Credential{padded(description.puk), description.pukTries, description.pukTries};
    for (const PivKeySlot& slot : description.keys)
    {
        Key key{slot, nullptr};
        // Algorithm 0 makes an empty slot. It is still entered in m_keys, because generate fills
        // known references and refuses others.
        if (slot.algorithm != 0)
            key.key = makeKey(slot.algorithm);
        m_keys[slot.reference] = std::move(key);
    }
    if (!description.appletVersion.empty())
        m_objects[0x3FF0] = versionObject(description.appletVersion);
    // CHV management: the longer form of applets from 2.35 on, six or seven
    // PIN policies (length 6, free coding) and the contactless try offset.
    const bool longChv = description.appletVersion.size() == 2 && description.appletVersion[0] >= 0x02 &&
                         (description.appletVersion[0] > 0x02 || description.appletVersion[1] >= 0x35);
    // Version 02 35 gives 26 bytes that start with seven 16s; 02 34, or no version at all, gives
    // 21 bytes with six. The size test comes first in longChv so that an empty version is not
    // indexed.
    Bytes chv(longChv ? 26 : 21, 0x00);
    std::fill(chv.begin(), chv.begin() + (longChv ? 7 : 6), 0x16);
    m_objects[0x3FF3] = tlv(0x53, chv);
    m_objects[0x3FF2] = tlv(0x53, Bytes{0x00});
    m_objects[0x3FF1] = tlv(0x53, Bytes{0x00});
    m_objects[0x3FF7] = keyDiscoveryObject(description.keys);
    m_objects[0x7E] =
        tlv(0x7E, cat({tlv(0x4F, PivCardDescription::PIV_AID), tlv(0x5F2F, Bytes{0x40, 0x00})}));
    // A CHUID of the card's own, as issued cards carry: its GUID names the token.
    Bytes guid(16);
    // The GUID is random for each card object, so two cards in one test can be told apart. A
    // description that needs a fixed one supplies its own 5FC102 object.
    if (RAND_bytes(guid.data(), static_cast<int>(guid.size())) != 1)
        throw std::runtime_error("PIV card: no random GUID");
    m_objects[0x5FC102] = chuidObject(guid);
    for (const auto& object : description.objects)
    {
        // An empty value in the description means that the card lacks the object, so a built-in
        // one is taken out.
        if (object.second.empty())
            m_objects.erase(object.first);
        else
            m_objects[object.first] = object.second;
    }
    // The same starting point as clearVolatileState gives after a reset.
    m_pivSelected = description.selectedAtReset;
    if (m_description.cplc.empty())
        m_description.cplc = fixedCplc();
}

Bytes CPivCard::getAtr() const
{
    return m_atr;
}

// The slot keeps ownership: the caller must not free the pointer, nor hold it across a GENERATE
// for that reference, which replaces the key. Null means an unknown reference or an empty slot.
EVP_PKEY* CPivCard::getKey(std::uint8_t reference) const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    auto it = m_keys.find(reference);
    return it == m_keys.end() ? nullptr : it->second.key.get();
}

// Reads past the access rules and returns a copy; an empty result means there is no such object.
// The counter objects 7F71 and 7F72 are built in getData and are not stored here.
Bytes CPivCard::getObject(std::uint32_t tag) const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    auto it = m_objects.find(tag);
    return it == m_objects.end() ? Bytes() : it->second;
}

// The value is given back byte for byte by GET DATA, so it must include its outer tag and length.
void CPivCard::setObject(std::uint32_t tag, const Bytes& answer)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    m_objects[tag] = answer;
}

void CPivCard::eraseObject(std::uint32_t tag)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    m_objects.erase(tag);
}

unsigned CPivCard::getCommandCount(std::uint8_t ins) const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    auto it = m_commandCounts.find(ins);
    return it == m_commandCounts.end() ? 0 : it->second;
}

void CPivCard::setRsaAnswerLength(std::size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    m_rsaAnswerLength = length;
}

// An unknown reference gives 0, the same as a blocked one.
unsigned CPivCard::getTriesLeft(std::uint8_t reference) const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    auto it = m_credentials.find(reference);
    return it == m_credentials.end() ? 0 : it->second.triesLeft;
}

// Drops what a reset or power loss takes from a card: selection, verified PINs, administrator
// state, a pending challenge and the pairing. Try counters, objects, keys, command counts and the
// RSA answer length stay, so a reset does not unblock a PIN. A new session field has to be cleared
// here too.
void CPivCard::clearVolatileState()
{
    COpacityCard::clearVolatileState();
    m_pivSelected = m_description.selectedAtReset;
    m_cardManagerSelected = false;
    m_verified.clear();
    m_freshPin = false;
    m_admin = false;
    m_challenge.clear();
    m_paired = false;
}

bool CPivCard::isSecretCommand(const Bytes& command) const
{
    // Key generation and authentication templates carry no PIN, but the
    // management key's cryptogram and imported keys stay out of traces.
    if (command.size() > 1 && (command[1] == 0x87 || command[1] == 0xDB))
        return true;
    return COpacityCard::isSecretCommand(command);
}

bool CPivCard::isSecretResponse(const Bytes& command) const
{
    // Deciphered blocks and shared secrets.
    if (command.size() > 1 && command[1] == 0x87)
        return true;
    return COpacityCard::isSecretResponse(command);
}

// The order of the checks is the card's behaviour. True means response holds the answer; false
// leaves the command unserved for the caller.
bool CPivCard::processSpecific(const CCommandApdu& command, CCardResponse& response)
{
    // Protected commands are unwrapped by the Opacity card, which hands the
    // plain command back to this dispatch; its session key is 04.
    if (command.hasSecureMessaging() && !command.isProprietaryClass())
    {
        // Marks the time in which the base unwraps the command and dispatches it again, so that
        // handlers reached from there can tell it came protected. The inner command has to find
        // the flag set, and the next plain one has to find it cleared.
        m_protectedCommand = true;
        const bool served = COpacityCard::processSpecific(command, response);
        m_protectedCommand = false;
        return served;
    }
    // Session key establishment belongs to the base, and is passed on before the selection test
    // and the command count.
    if (command.ins == 0x87 && command.p2 == SM_KEY)
        return COpacityCard::processSpecific(command, response);
    if (command.ins == 0xA4)
    {
        // Called for its effect on the session; its answer is overwritten by select.
        COpacityCard::processSpecific(command, response); // ends an Opacity session
        response = select(command);
        return true;
    }
    if (m_cardManagerSelected)
    {
        // This test has to precede the class check below, which refuses proprietary classes such
        // as 80. The CPLC is the one object served while the card manager is selected.
        if (command.cla == 0x80 && command.ins == 0xCA && command.p1 == 0x9F && command.p2 == 0x7F)
            response = CCardResponse(tlv(0x9F7F, m_description.cplc), sw::OK);
        else
            response = CCardResponse(sw::INS_NOT_SUPPORTED);
        return true;
    }
    if (!m_pivSelected || command.isProprietaryClass())
    {
        // No application answers but the selected one.
        response =
            CCardResponse(command.isProprietaryClass() ? sw::CLA_NOT_SUPPORTED : sw::INS_NOT_SUPPORTED);
        return true;
    }
    // Counts what reaches the selected PIV application, including commands refused just below or
    // by a handler, but not SELECT or card manager commands.
    ++m_commandCounts[command.ins];
    if (refusedOnContactless(command, response))
        return true;
    switch (command.ins)
    {
    case 0xCB:
        response = getData(command);
        return true;
    case 0xDB:
        response = putData(command);
        return true;
    case 0x20:
        response = verify(command);
        return true;
    case 0x24:
        response = changeReference(command);
        return true;
    case 0x2C:
        response = resetRetryCounter(command);
        return true;
    case 0x47:
        response = generate(command);
        return true;
    case 0x87:
        response = authenticate(command);
        return true;
    case 0xD6:
        // The maker's applets keep the minidriver cache marker in EF 02.
        if (command.p1 != 0x82)
            return false;
        m_cacheMarker = command.data;
        response = CCardResponse(sw::OK);
        return true;
    default:
        return false;
    }
}

// A SELECT that fails leaves the current selection as it was.
CCardResponse CPivCard::select(const CCommandApdu& command)
{
    const Bytes& aid = command.data;
    if (command.p1 != 0x04)
        return CCardResponse(sw::FILE_NOT_FOUND);
    // The PIV application answers to its AID, right-truncated down to the PIX's start.
    const Bytes& piv = PivCardDescription::PIV_AID;
    // Five to eleven bytes match when they are a prefix of the full AID, so A0 00 00 03 08 alone
    // selects PIV while four bytes do not.
    if (aid.size() >= 5 && aid.size() <= piv.size() && std::equal(aid.begin(), aid.end(), piv.begin()))
    {
        m_pivSelected = true;
        m_cardManagerSelected = false;
        // Selecting PIV again ends the administrator's authentication, but this function leaves
        // verified PINs alone.
        m_admin = false;
        Bytes apt = cat({tlv(0x4F, Bytes{0x00, 0x00, 0x10, 0x00, 0x01, 0x00}),
                         tlv(0x79, tlv(0x4F, Bytes(piv.begin(), piv.begin() + 5)))});
        // The suite is announced only when the description has one; a host reads from this
        // template whether secure messaging is offered.
        if (m_description.aptSuite != 0)
            apt = cat(
                {apt, tlv(0xAC, cat({tlv(0x80, Bytes{m_description.aptSuite}), tlv(0x06, Bytes{0x00})}))});
        return CCardResponse(tlv(0x61, apt), sw::OK);
    }
    // A SELECT by name without an AID reaches the card manager, the default application here.
    if (aid == PivCardDescription::CARD_MANAGER_AID || aid.empty())
    {
        m_pivSelected = false;
        m_cardManagerSelected = true;
        return CCardResponse(tlv(0x6F, tlv(0x84, PivCardDescription::CARD_MANAGER_AID)), sw::OK);
    }
    return CCardResponse(sw::FILE_NOT_FOUND);
}

// Not a plain query: a true answer for PinAlways uses up the fresh PIN. Call it once per command,
// after the checks that can refuse the command for its form, or a malformed request would cost the
// user a PIN entry.
bool CPivCard::granted(Rule rule)
{
    switch (rule)
    {
    case Rule::Always:
        return true;
    case Rule::Pin:
        // Either PIN will do, as the set is only tested for being non-empty. References that are
        // not PINs must therefore stay out of it.
        return !m_verified.empty();
    case Rule::PinAlways:
        if (!m_freshPin)
            return false;
        // One VERIFY covers one use: a second signature with the same key is refused until the PIN
        // is verified again.
        m_freshPin = false;
        return true;
    case Rule::Admin:
        return m_admin;
    case Rule::Never:
    default:
        return false;
    }
}

Bytes CPivCard::counterObject(std::uint8_t reference) const
{
    // The module reads the tries left at answer byte 10.
    Bytes value(12, 0x00);
    // The iterator is used without a test, so the reference must be in m_credentials; both callers
    // pass a PIN that the constructor entered.
    auto it = m_credentials.find(reference);
    value[0] = reference;
    // The two bytes of tag and length in front move index 8 to 10 in the answer.
    value[8] = static_cast<std::uint8_t>(it->second.triesLeft);
    value[9] = static_cast<std::uint8_t>(it->second.maxTries);
    return tlv(0x53, value);
}

CCardResponse CPivCard::getData(const CCommandApdu& command)
{
    std::size_t pos = 0;
    const std::uint32_t tag = tagList(command.data, pos);
    // GET DATA carries nothing but the tag list, so leftover bytes are refused; putData expects
    // its object there.
    if (command.p1 != 0x3F || command.p2 != 0xFF || tag == 0 || pos != command.data.size())
        return CCardResponse(sw::WRONG_DATA);
    if (tag == 0x7F72)
        return CCardResponse(counterObject(PIN_APPLICATION), sw::OK);
    if (tag == 0x7F71)
        return CCardResponse(counterObject(PIN_GLOBAL), sw::OK);
    Rule rule = Rule::Always;
    // A rule in the description goes before the built-in one. Without either the object is free to
    // read, apart from four that ask for a PIN.
    auto r = m_description.readRules.find(tag);
    if (r != m_description.readRules.end())
        rule = r->second;
    else if (tag == 0x5FC103 || tag == 0x5FC108 || tag == 0x5FC109 || tag == 0x5FC121)
        rule = Rule::Pin;
    // The lookup precedes the access check, so an absent object answers not found, PIN or no PIN,
    // and no fresh PIN is used up for it.
    auto it = m_objects.find(tag);
    if (it == m_objects.end())
    {
        // The Opacity signer certificate lives in the base card.
        const Bytes base = COpacityCard::getData(tag);
        if (base.empty())
            return CCardResponse(sw::FILE_NOT_FOUND);
        return CCardResponse(tlv(0x53, base), sw::OK);
    }
    if (!granted(rule))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    return CCardResponse(it->second, sw::OK);
}

CCardResponse CPivCard::putData(const CCommandApdu& command)
{
    std::size_t pos = 0;
    const std::uint32_t tag = tagList(command.data, pos);
    if (command.p1 != 0x3F || command.p2 != 0xFF || tag == 0)
        return CCardResponse(sw::WRONG_DATA);
    if (!granted(m_description.writeRule))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    // For such tags the two low bytes are the key reference and the algorithm: 0x9A07 means
    // reference 9A, algorithm 07.
    if (isKeyTagList(tag))
        return putKey(static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag & 0xFF),
                      Bytes(command.data.begin() + static_cast<long>(pos), command.data.end()));
    // What follows the tag list is the object as GET DATA gives it back
    // (53 ..., or 7E ... for the discovery object); an empty 53 deletes it.
    const Bytes body(command.data.begin() + static_cast<long>(pos), command.data.end());
    std::size_t at = 0;
    std::uint32_t inner = 0;
    Bytes value;
    // The body must be exactly one element. The parse serves to check it and to see whether it is
    // empty; what gets stored is the whole body, outer tag included.
    if (!element(body, at, inner, value) || at != body.size())
        return CCardResponse(sw::WRONG_DATA);
    // Tried before the erase, because an empty write to a key slot's tag removes a key and not an
    // entry of m_objects.
    if (value.empty() && emptyKeySlot(tag))
        return CCardResponse(sw::OK);
    if (value.empty())
        m_objects.erase(tag);
    else
        m_objects[tag] = body;
    return CCardResponse(sw::OK);
}

std::uint16_t CPivCard::check(Credential& credential, const Bytes& candidate)
{
    // A blocked credential refuses even the right value, so a late correct guess cannot restore
    // the counter.
    if (credential.triesLeft == 0)
        return sw::BLOCKED;
    if (candidate == credential.value)
    {
        credential.triesLeft = credential.maxTries;
        return sw::OK;
    }
    // With three tries left, wrong values answer 63C2, then 63C1, then blocked. The count shares a
    // byte with the C, so it has to stay below 16.
    --credential.triesLeft;
    return credential.triesLeft == 0 ? sw::BLOCKED
                                     : static_cast<std::uint16_t>(sw::COUNTER | credential.triesLeft);
}

CCardResponse CPivCard::verify(const CCommandApdu& command)
{
    if (command.p2 == PAIRING_CODE)
        return verifyPairingCode(command);
    auto it = m_credentials.find(command.p2);
    // The PUK is a credential but cannot be verified by itself; it serves only in the commands
    // that change or reset a value.
    if (it == m_credentials.end() || command.p2 == PUK)
        return CCardResponse(REF_NOT_FOUND);
    if (command.p1 == 0xFF && command.data.empty())
    {
        m_verified.erase(command.p2);
        return CCardResponse(sw::OK);
    }
    if (command.p1 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    Credential& credential = it->second;
    // An empty VERIFY asks for the state and costs no try: OK when already verified, otherwise the
    // tries left.
    if (command.data.empty())
    {
        if (m_verified.count(command.p2) != 0)
            return CCardResponse(sw::OK);
        if (credential.triesLeft == 0)
            return CCardResponse(sw::BLOCKED);
        return CCardResponse(static_cast<std::uint16_t>(sw::COUNTER | credential.triesLeft));
    }
    // A wrong length is refused before check, so it does not cost a try.
    if (command.data.size() != 8)
        return CCardResponse(sw::WRONG_DATA);
    const std::uint16_t status = check(credential, command.data);
    if (status == sw::OK)
    {
        m_verified.insert(command.p2);
        m_freshPin = true;
    }
    else
    {
        // A failed attempt also withdraws an earlier success for this reference.
        m_verified.erase(command.p2);
    }
    return CCardResponse(status);
}

CCardResponse CPivCard::changeReference(const CCommandApdu& command)
{
    auto it = m_credentials.find(command.p2);
    if (it == m_credentials.end())
        return CCardResponse(REF_NOT_FOUND);
    if (command.p1 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    // Eight bytes of the old value followed by eight of the new one, both padded by the host.
    if (command.data.size() != 16)
        return CCardResponse(sw::WRONG_DATA);
    Credential& credential = it->second;
    const std::uint16_t status = check(credential, Bytes(command.data.begin(), command.data.begin() + 8));
    // The old value counts as an attempt: a wrong one costs a try, and for a PIN ends its verified
    // state.
    if (status != sw::OK)
    {
        m_verified.erase(command.p2);
        return CCardResponse(status);
    }
    credential.value.assign(command.data.begin() + 8, command.data.end());
    // Changing a PIN proves knowledge of it, so it counts as verified. The PUK must not enter the
    // set, where granted would take it for a PIN.
    if (command.p2 != PUK)
        m_verified.insert(command.p2);
    return CCardResponse(sw::OK);
}

CCardResponse CPivCard::resetRetryCounter(const CCommandApdu& command)
{
    if (command.p2 != PIN_APPLICATION && command.p2 != PIN_GLOBAL)
        return CCardResponse(REF_NOT_FOUND);
    if (command.p1 == 0x02)
        return resetByAdministrator(command);
    if (command.p1 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    if (command.data.size() != 16)
        return CCardResponse(sw::WRONG_DATA);
    // The PUK's own counter pays for a wrong value here, and the PIN stays untouched until the PUK
    // has matched.
    const std::uint16_t status =
        check(m_credentials[PUK], Bytes(command.data.begin(), command.data.begin() + 8));
    if (status != sw::OK)
        return CCardResponse(status);
    Credential& pin = m_credentials[command.p2];
    pin.value.assign(command.data.begin() + 8, command.data.end());
    pin.triesLeft = pin.maxTries;
    // The new PIN still has to be verified before it opens anything.
    m_verified.erase(command.p2);
    return CCardResponse(sw::OK);
}

// The key must not be null; generate tests for that or has just made one. RSA gives modulus 81 and
// exponent 82, EC the public point 86.
Bytes CPivCard::publicKeyTemplate(const Key& key) const
{
    if (isRsa(key.slot.algorithm))
        return tlv(0x7F49, cat({tlv(0x81, bignum(key.key.get(), OSSL_PKEY_PARAM_RSA_N)),
                                tlv(0x82, bignum(key.key.get(), OSSL_PKEY_PARAM_RSA_E))}));
    return tlv(0x7F49, tlv(0x86, opacitycard::publicPoint(key.key.get())));
}

CCardResponse CPivCard::generate(const CCommandApdu& command)
{
    auto it = m_keys.find(command.p2);
    if (it == m_keys.end())
        return CCardResponse(REF_NOT_FOUND);
    Key& key = it->second;
    // Reading the public half needs no access right and changes nothing.
    if (command.p1 == 0x81)
    {
        // The public half of the key in place.
        if (!key.key)
            return CCardResponse(REF_NOT_FOUND);
        return CCardResponse(publicKeyTemplate(key), sw::OK);
    }
    if (command.p1 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    // AC { 80 01 algorithm [81 exponent] }
    std::size_t pos = 0;
    std::uint32_t tag = 0;
    Bytes crt;
    if (!element(command.data, pos, tag, crt) || tag != 0xAC)
        return CCardResponse(sw::WRONG_DATA);
    std::uint8_t algorithm = 0;
    for (std::size_t at = 0; at < crt.size();)
    {
        Bytes value;
        if (!element(crt, at, tag, value))
            return CCardResponse(sw::WRONG_DATA);
        // Elements other than the algorithm are skipped, a requested exponent among them. If no
        // usable 80 is found, algorithm stays 0 and is refused below.
        if (tag == 0x80 && value.size() == 1)
            algorithm = value[0];
    }
    if (!isRsa(algorithm) && !isEc(algorithm))
        return CCardResponse(sw::WRONG_P1P2);
    if (!granted(m_description.generateRule))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    // The key is made first: should generation throw, the slot keeps its old key and matching
    // algorithm. The two must change together, because authenticate compares P1 with the slot and
    // picks the operation by it.
    key.key = makeKey(algorithm);
    key.slot.algorithm = algorithm;
    return CCardResponse(publicKeyTemplate(key), sw::OK);
}

CCardResponse CPivCard::authenticate(const CCommandApdu& command)
{
    // 7C { 80 witness, 81 challenge, 82 response, 85 exponentiation }
    std::size_t pos = 0;
    std::uint32_t tag = 0;
    Bytes inner;
    if (!element(command.data, pos, tag, inner) || tag != 0x7C || pos != command.data.size())
        return CCardResponse(sw::WRONG_DATA);
    // The management key has no slot in m_keys; its value is in the description, so it leaves
    // before the lookup.
    if (command.p2 == MANAGEMENT_KEY)
        return authenticateManagementKey(command, inner);

    auto it = m_keys.find(command.p2);
    if (it == m_keys.end() || !it->second.key)
        return CCardResponse(REF_NOT_FOUND);
    Key& key = it->second;
    if (command.p1 != key.slot.algorithm)
        return CCardResponse(sw::WRONG_P1P2);
    Bytes challenge;
    Bytes point;
    bool responseAsked = false;
    for (std::size_t at = 0; at < inner.size();)
    {
        Bytes value;
        if (!element(inner, at, tag, value))
            return CCardResponse(sw::WRONG_DATA);
        if (tag == 0x81)
            challenge = value;
        else if (tag == 0x85)
            point = value;
        else if (tag == 0x82 && value.empty())
            responseAsked = true;
    }
    // The host must ask for a response with an empty 82 and give either a challenge or a point. 7C
    // { 82 00, 81 20 ... } asks an EC P-256 key for a signature; with 85 and a point it asks for a
    // shared secret.
    if (!responseAsked || (challenge.empty() == point.empty()))
        return CCardResponse(sw::WRONG_DATA);
    // Last check before the key is used, since it may consume the fresh PIN.
    if (!granted(key.slot.use))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    Bytes result;
    if (isRsa(key.slot.algorithm))
    {
        // RSA takes a block exactly as long as the modulus, 256 bytes for RSA 2048, already padded
        // by the host.
        if (!point.empty() ||
            challenge.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key.key.get())) ||
            !rsaRaw(key.key.get(), challenge, result))
            return CCardResponse(sw::WRONG_DATA);
        // For tests of odd answer lengths. With a 256-byte result, 255 drops the first byte and
        // 257 puts one 01 in front; 0 meets neither condition and leaves the result alone.
        if (m_rsaAnswerLength != 0 && m_rsaAnswerLength < result.size())
            result.erase(result.begin(), result.end() - static_cast<std::ptrdiff_t>(m_rsaAnswerLength));
        else if (m_rsaAnswerLength > result.size())
            result.insert(result.begin(), m_rsaAnswerLength - result.size(), 0x01);
    }
    else if (!point.empty())
    {
        // The peer's point has to be on the slot's own curve for the key agreement, so the curve
        // follows from the slot and not from the command.
        Pkey peer = opacitycard::keyFromPoint(key.slot.algorithm == alg::ECC256 ? "P-256" : "P-384", point);
        if (!peer)
            return CCardResponse(sw::WRONG_DATA);
        result = opacitycard::ecdh(key.key.get(), peer.get());
    }
    else
    {
        // A shorter digest is signed as it is.
        const std::size_t size = key.slot.algorithm == alg::ECC256 ? 32 : 48;
        if (challenge.empty() || challenge.size() > size || !ecdsa(key.key.get(), challenge, result))
            return CCardResponse(sw::WRONG_DATA);
    }
    return CCardResponse(tlv(0x7C, tlv(0x82, result)), sw::OK);
}

// A two-step exchange over two commands, linked by m_challenge: the host asks for a challenge,
// then returns it enciphered under the management key. Only the first element of the template is
// looked at.
CCardResponse CPivCard::authenticateManagementKey(const CCommandApdu& command, const Bytes& inner)
{
    const EVP_CIPHER* cipher =
        blockCipher(m_description.managementAlgorithm, m_description.managementKey.size());
    if (command.p1 != m_description.managementAlgorithm || cipher == nullptr)
        return CCardResponse(sw::WRONG_P1P2);
    // The challenge is one cipher block, 8 bytes for triple DES and 16 for AES, so it can be
    // enciphered without padding.
    const std::size_t block = static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher));
    std::size_t at = 0;
    std::uint32_t tag = 0;
    Bytes value;
    if (!element(inner, at, tag, value))
        return CCardResponse(sw::WRONG_DATA);
    if (tag == 0x81 && value.empty())
    {
        // Step one: the card's challenge; the host answers with it enciphered.
        m_admin = false;
        m_challenge = opacitycard::random(block);
        return CCardResponse(tlv(0x7C, tlv(0x81, m_challenge)), sw::OK);
    }
    if (tag == 0x82 && !m_challenge.empty())
    {
        const Bytes expected = encryptBlock(cipher, m_description.managementKey, m_challenge);
        // Cleared before the comparison, so each challenge allows one attempt, right or wrong.
        m_challenge.clear();
        if (value != expected)
            return CCardResponse(sw::SECURITY_NOT_SATISFIED);
        m_admin = true;
        return CCardResponse(sw::OK);
    }
    // Other templates, and a response without a pending challenge, end the exchange; the host has
    // to begin again with step one.
    m_challenge.clear();
    return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
}

} // namespace pivcard
