// The SCP01 channel of CSorvanV3Module: the static keys of key file 8008
// under the transport key, one channel per wrapped command, the DEK
// encipherment of new PIN blocks.
#include <memory>
#include <vector>

#include <openssl/rand.h>

#include "CSorvanV3Module.h"
#include "IReader.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/HexKeySetting.h"
#include "Toolbox/crypto/cipher/SecretKey.h"

namespace
{

typedef std::vector<unsigned char> Bytes;

const unsigned int kKeyFileId = 0x8008;
// Three keys of kKeyLength bytes back to back, at offsets 0, 16 and 32. loadSMKeys slices the file
// by these positions.
const unsigned int kKeyFileLength = 48;
const size_t kKeyLength = 16;
const size_t kBlock = 8;
// The last byte read from the answer is number 27, the end of the cryptogram at 20 to 27, so 28
// bytes are the least that can be parsed.
const size_t kUpdateAnswerLength = 28;
const unsigned char kGetResponseOwnClass = 0x60;
const int kAnswerCapacity = 258;

// clear() drops the size without overwriting the memory, so the zeroing has to come first.
void wipe(Bytes& bytes)
{
    CUtils::SecureZeroMemory(bytes.data(), static_cast<unsigned long>(bytes.size()));
    bytes.clear();
}

void wipe(CBuffer& buffer)
{
    CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
    buffer.SetLength(0);
}

// Wiped on every way out.
class SecretBytes : public Bytes
{
public:
    SecretBytes() = default;
    explicit SecretBytes(size_t count) : Bytes(count, 0) {}
    SecretBytes(const unsigned char* bytes, size_t count) : Bytes(bytes, bytes + count) {}
    // The destructor of std::vector is not virtual, so the wipe runs only when the object is
    // destroyed as a SecretBytes, never through a pointer to Bytes.
    ~SecretBytes() { wipe(*this); }
    // With copying deleted, a secret cannot be passed by value as a SecretBytes by mistake.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
};

// Two-key triple DES, ECB or CBC from an explicit initial vector.
bool tdes(const unsigned char* key, const unsigned char* iv, const unsigned char* in, size_t n,
          unsigned char* out, bool encrypt)
{
    std::unique_ptr<Algos::SecretKey> cipher(Algos::SecretKey::getInstance("DES", 128));
    if (!cipher || !cipher->init(key, static_cast<long>(kKeyLength)))
        return false;
    // Key derivation and the DEK pass no vector and keep the cipher's starting mode. The key file,
    // the MACs and the command body pass one and run in CBC.
    if (iv != nullptr)
    {
        cipher->setMode(Algos::SecretKey::CBC);
        cipher->setICV(iv);
    }
    const long done = encrypt ? cipher->encrypt(in, static_cast<long>(n), out)
                              : cipher->decrypt(in, static_cast<long>(n), out);
    return done >= 0;
}

// The full triple-DES MAC: the last block of the CBC encryption.
bool fullMac(const unsigned char* key, const unsigned char* iv, const Bytes& data, unsigned char* mac)
{
    // The whole ciphertext lands in a scratch buffer that wipes itself, and just its last block
    // leaves: for 24 bytes of data, bytes 16 to 23. Empty or unpadded data fail, so callers must
    // pad first.
    SecretBytes out(data.size());
    if (data.empty() || data.size() % kBlock != 0 ||
        !tdes(key, iv, data.data(), data.size(), out.data(), true))
        return false;
    std::copy(out.end() - kBlock, out.end(), mac);
    return true;
}

// 80, then 00 up to a multiple of 8; always (a block of its own when the
// data fill whole blocks) when forced, else only when not a multiple.
void pad(Bytes& data, bool forced)
{
    if (!forced && data.size() % kBlock == 0)
        return;
    // Nine bytes become sixteen, with 80 and six times 00. Sixteen bytes stay as they are unless
    // forced, and then become twenty-four.
    data.push_back(0x80);
    while (data.size() % kBlock != 0)
        data.push_back(0x00);
}

// The source must not lie inside the target vector, whose storage may move while it grows.
void append(Bytes& to, const unsigned char* bytes, size_t count)
{
    to.insert(to.end(), bytes, bytes + count);
}

} // namespace

// The session of one channel: the keys it derived, wiped when it ends.
struct CSorvanV3Module::Scp01Session
{
    unsigned char sEnc[16] = {};
    unsigned char sMac[16] = {};
    unsigned char hostChallenge[8] = {};
    unsigned char cardChallenge[8] = {};
    ~Scp01Session()
    {
        // The two challenges are left alone because they cross the interface in clear; the session
        // keys derived from them do not.
        CUtils::SecureZeroMemory(sEnc, sizeof(sEnc));
        CUtils::SecureZeroMemory(sMac, sizeof(sMac));
    }
};

// Needs room for 8 bytes. RAND_bytes returns 1 only on success, and with any other result
// initializeUpdate stops before sending anything.
bool CSorvanV3Module::drawHostChallenge(unsigned char* challenge)
{
    return RAND_bytes(challenge, 8) == 1;
}

// Reads the key file from the card, decrypts it under the configured transport key and splits it
// into the three static keys. Until this succeeds, PINs that demand secure messaging are refused
// by smRequiredWithoutKeys.
unsigned int CSorvanV3Module::loadSMKeys()
{
    // Lowered first, so that a failure anywhere below leaves secure messaging off, even if keys
    // had been loaded before.
    m_smKeysLoaded = 0;
    unsigned char transportKey[kKeyLength];
    switch (readHexKeySetting(VelkaKeys::SorvanV3TransportKey, transportKey, kKeyLength))
    {
    case HexKeyState::Read:
        break;
    case HexKeyState::Missing:
        VELKA_LOGGER->writeLogs(SEV_INFO, "SorvanV3: no transport key set (SorvanV3/TransportKey): "
                                          "secure messaging off");
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    case HexKeyState::Malformed:
        VELKA_LOGGER->writeLogs(SEV_WARNING, "SorvanV3: the transport key (SorvanV3/TransportKey) is not "
                                             "16 bytes of hex: secure messaging off");
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    }

    SecretBytes file;
    unsigned int result = readSecretFile(kKeyFileId, file);
    if (result != 0)
    {
        // The file may be out of reach because another application is selected, so the module's
        // own one is selected and the read is tried once more.
        _selectApplication();
        result = readSecretFile(kKeyFileId, file);
    }
    // The exact size matters, because the decryption and the slicing below work on fixed offsets
    // up to byte 47.
    if (result == 0 && file.size() != kKeyFileLength)
    {
        VELKA_LOGGER->writeLogs(SEV_WARNING,
                                "SorvanV3: key file 8008 holds %u bytes, not %u: secure messaging off",
                                static_cast<unsigned int>(file.size()), kKeyFileLength);
        result = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    }
    if (result == 0)
    {
        const unsigned char zero[kBlock] = {};
        SecretBytes keys(kKeyFileLength);
        if (tdes(transportKey, zero, file.data(), kKeyFileLength, keys.data(), false))
        {
            m_smEncKey.SetBuffer(keys.data(), static_cast<int>(kKeyLength));
            m_smMacKey.SetBuffer(keys.data() + kKeyLength, static_cast<int>(kKeyLength));
            m_moduleKey1.SetBuffer(keys.data() + 2 * kKeyLength, static_cast<int>(kKeyLength));
            // Raised last, when all three key buffers are filled, because other methods take this
            // flag as proof that the keys are usable.
            m_smKeysLoaded = 1;
        }
        else
        {
            result = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
        }
    }
    // The file and the decrypted keys clear themselves as SecretBytes, but this plain array has to
    // be cleared by hand.
    CUtils::SecureZeroMemory(transportKey, sizeof(transportKey));
    return result;
}

// Selects the file, reads it whole and leaves the bytes in file, which is emptied at the start and
// again when the read fails. The caller owns the content and its wiping.
unsigned int CSorvanV3Module::readSecretFile(unsigned int fid, std::vector<unsigned char>& file)
{
    wipe(file);
    unsigned int size = 0;
    unsigned int result = _selectFile(fid, size);
    if (result != 0)
        return result;
    // The size comes from the card's answer, so zero and anything beyond 16 bits are refused
    // before memory is allocated for it.
    if (size == 0 || size > 0xFFFF)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    file.assign(size, 0);
    unsigned char* buffer = file.data();
    unsigned int length = size;
    // Straight from the card: never the card cache, and traced by length.
    setSecretReads(true);
    result = _readBinary(&buffer, &length);
    // Lowered before the result is checked, so a failed read cannot leave the flag on for later,
    // ordinary reads.
    setSecretReads(false);
    if (result != 0)
    {
        wipe(file);
        return result;
    }
    // The read call reports its byte count through length. Cutting the vector to it lets
    // loadSMKeys notice a short key file.
    file.resize(length);
    return 0;
}

unsigned int CSorvanV3Module::writeSecretFile(const std::vector<unsigned char>& file)
{
    // The update call gets a working copy, which keeps the caller's vector const and is wiped on
    // return.
    SecretBytes copy(file.data(), file.size());
    setSecretWrites(true);
    const unsigned int result =
        _updateBinary(0u, copy.data(), static_cast<unsigned int>(copy.size()), static_cast<short>(0));
    setSecretWrites(false);
    return result;
}

// Three things must hold: a PIN is active, that PIN asks for secure messaging, and the static keys
// are loaded.
short CSorvanV3Module::isSMActivated()
{
    return (m_activePinDesc != nullptr && m_activePinDesc->useSecureMessaging() && m_smKeysLoaded) ? 1 : 0;
}

short CSorvanV3Module::encryptDataNeeded()
{
    return isSMActivated();
}

// Looks at the PIN passed in, not at the active one, so callers can refuse before they activate
// it. A null PIN counts as not needing secure messaging.
bool CSorvanV3Module::smRequiredWithoutKeys(CP15AuthenticationPwdObject* pin) const
{
    return pin != nullptr && pin->useSecureMessaging() && !m_smKeysLoaded;
}

// Nothing is opened in advance, since computeSecureMessagingEncMac sets up a fresh channel for
// each command it wraps.
unsigned int CSorvanV3Module::openSecureChannel()
{
    return 0;
}

// Runs the first half of the handshake: sends the host challenge, derives the session keys from
// the answer and checks the card's cryptogram. The session may be used only when this returns
// true.
bool CSorvanV3Module::initializeUpdate(Scp01Session& session)
{
    if (!drawHostChallenge(session.hostChallenge) || m_reader == nullptr)
        return false;
    // The builder keeps class 80 after this call, so whoever builds an ordinary command next must
    // set the class again.
    m_sorvanBuilder.SetDefaultClassId(0x80);
    CAPDUCommand update = m_sorvanBuilder.InitializeUpdate(
        CUtils::HexToString(session.hostChallenge, sizeof(session.hostChallenge), false));
    CAPDUResponse answer;
    answer.SetLength(kAnswerCapacity);
    CAPDUResponse status;
    if (m_reader->transmitAPDU(update, answer, status, kGetResponseOwnClass, false, true) != 0 ||
        analyseSW(status) != 0 || static_cast<size_t>(answer.GetLength()) < kUpdateAnswerLength)
        return false;
    const unsigned char* a = answer.GetLPBYTE();
    std::copy(a + 12, a + 20, session.cardChallenge);

    // The card keys (EMV CPS): K F0 i K 0F i under static key i.
    unsigned char cardKeys[3][16];
    // The order matters: the position plus one is the key number that goes into the derivation
    // data.
    const CBuffer* statics[3] = {&m_smEncKey, &m_smMacKey, &m_moduleKey1};
    bool ok = true;
    // For the first key the data are bytes 4 to 9 of the answer, F0 01, the same six bytes again,
    // 0F 01. The two halves differ in F0 and 0F, so the two halves of the derived key differ as
    // well.
    for (unsigned char i = 0; i < 3 && ok; ++i)
    {
        unsigned char data[16];
        std::copy(a + 4, a + 10, data);
        data[6] = 0xF0;
        data[7] = static_cast<unsigned char>(i + 1);
        std::copy(a + 4, a + 10, data + 8);
        data[14] = 0x0F;
        data[15] = static_cast<unsigned char>(i + 1);
        // A wiped key buffer has length 0, and without this check the cipher would read 16 bytes
        // from it.
        ok = statics[i]->GetLength() == static_cast<int>(kKeyLength) &&
             tdes(const_cast<CBuffer*>(statics[i])->GetLPBYTE(), nullptr, data, sizeof(data), cardKeys[i],
                  true);
    }
    if (ok)
    {
        // Unlike the session keys this one is kept in a member, because encipherUnderDek needs it
        // outside any channel.
        m_kek.SetBuffer(cardKeys[2], static_cast<int>(kKeyLength));
        // Session keys: card challenge 4-7, host 0-3, card 0-3, host 4-7.
        unsigned char derivation[16];
        std::copy(session.cardChallenge + 4, session.cardChallenge + 8, derivation);
        std::copy(session.hostChallenge, session.hostChallenge + 4, derivation + 4);
        std::copy(session.cardChallenge, session.cardChallenge + 4, derivation + 8);
        std::copy(session.hostChallenge + 4, session.hostChallenge + 8, derivation + 12);
        // Both session keys come from the same 16 bytes; they differ because the first and the
        // second card key encrypt them.
        ok = tdes(cardKeys[0], nullptr, derivation, sizeof(derivation), session.sEnc, true) &&
             tdes(cardKeys[1], nullptr, derivation, sizeof(derivation), session.sMac, true);
    }
    // Cleared before the outcome is tested, so a derivation that failed halfway leaves no card
    // keys on the stack.
    CUtils::SecureZeroMemory(cardKeys, sizeof(cardKeys));
    if (!ok)
        return false;

    // The card proves the session keys: MAC of host || card challenge.
    Bytes proof;
    append(proof, session.hostChallenge, 8);
    append(proof, session.cardChallenge, 8);
    // Sixteen bytes already fill two blocks, but the forced padding adds a third, so the MAC runs
    // over 24 bytes.
    pad(proof, true);
    const unsigned char zero[kBlock] = {};
    unsigned char expected[kBlock];
    if (!fullMac(session.sEnc, zero, proof, expected) || !std::equal(expected, expected + kBlock, a + 20))
    {
        VELKA_LOGGER->writeLogs(SEV_WARNING, "SorvanV3: the card cryptogram does not match: no channel");
        return false;
    }
    return true;
}

// Opens a channel of its own and wraps one command in it: body becomes ciphertext plus MAC in
// output, and header gets the secure messaging class. There is no return value, so on failure
// output and header stay as they were and the caller must prepare output accordingly.
void CSorvanV3Module::computeSecureMessagingEncMac(CBuffer*, CBuffer* body, CBuffer* header, CBuffer&,
                                                   CBuffer&, CBuffer* output)
{
    if (body == nullptr || header == nullptr || output == nullptr || header->GetLength() < 4)
        return;
    Scp01Session session;
    if (!initializeUpdate(session))
        return;

    // EXTERNAL AUTHENTICATE at level 03 with the host cryptogram.
    Bytes proof;
    // The card's challenge comes first here, the reverse of the order in initializeUpdate, so the
    // host cryptogram differs from the one the card sent.
    append(proof, session.cardChallenge, 8);
    append(proof, session.hostChallenge, 8);
    pad(proof, true);
    const unsigned char zero[kBlock] = {};
    unsigned char hostCryptogram[kBlock];
    if (!fullMac(session.sEnc, zero, proof, hostCryptogram))
        return;
    // The length byte 10 hex counts the cryptogram and the MAC, 8 bytes each, although the MAC is
    // still to be computed. These 5 bytes and the cryptogram make 13, padded to 16.
    Bytes authenticate = {0x84, 0x82, 0x03, 0x00, 0x10};
    append(authenticate, hostCryptogram, kBlock);
    pad(authenticate, true);
    unsigned char mac[kBlock];
    if (!fullMac(session.sMac, zero, authenticate, mac))
        return;
    // This MAC becomes the initial vector for the MAC of the wrapped command, which ties that
    // command to this handshake.
    m_macChaining.SetBuffer(mac, static_cast<int>(kBlock));
    Bytes data(hostCryptogram, hostCryptogram + kBlock);
    append(data, mac, kBlock);
    CAPDUCommand external =
        ICmdBuilder::Create(0x84, 0x82, 0x03, 0x00, static_cast<unsigned short>(data.size()), data.data());
    external.SetCmdName("EXTERNAL AUTHENTICATE");
    CAPDUResponse answer;
    answer.SetLength(kAnswerCapacity);
    CAPDUResponse status;
    // The wrapping goes on whatever the card says: the card judges the command.
    if (m_reader->transmitAPDU(external, answer, status, kGetResponseOwnClass, false, true) == 0)
        analyseSW(status);

    const size_t n = static_cast<size_t>(body->GetLength());
    const unsigned char* clear = body->GetLPBYTE();
    SecretBytes encrypted;
    // An empty body is not encrypted at all, and output then consists of the MAC alone.
    if (n > 0)
    {
        SecretBytes plain;
        // The leading length byte tells the clear bytes from the padding. A body of 7 bytes makes
        // exactly one block with it and gets no padding; one of 8 bytes grows to 16.
        plain.push_back(static_cast<unsigned char>(n));
        append(plain, clear, n);
        pad(plain, false);
        encrypted.assign(plain.size(), 0);
        if (!tdes(session.sEnc, zero, plain.data(), plain.size(), encrypted.data(), true))
            return;
    }
    // Clears bits 08 and 04 and sets 04 again: 0C and 00 both become 04, while 84 stays 84.
    const unsigned char cla = static_cast<unsigned char>(((*header)[0] & 0xF3) | 0x04);
    SecretBytes macInput;
    macInput.push_back(cla);
    append(macInput, header->GetLPBYTE() + 1, 3);
    // The MAC covers the clear body, and its length byte counts that body plus the 8 MAC bytes,
    // not the ciphertext. A body of 8 bytes gives 10 hex here although output will hold 24 bytes.
    // One byte has to hold the sum.
    macInput.push_back(static_cast<unsigned char>(n + kBlock));
    append(macInput, clear, n);
    pad(macInput, true);
    if (!fullMac(session.sMac, m_macChaining.GetLPBYTE(), macInput, mac))
        return;
    m_macChaining.SetBuffer(mac, static_cast<int>(kBlock));

    CBuffer out(0);
    if (!encrypted.empty())
        out.SetBuffer(encrypted.data(), static_cast<int>(encrypted.size()));
    // The MAC goes behind the ciphertext in clear.
    out += CBuffer(mac, static_cast<int>(kBlock));
    *output = out;
    wipe(out);
    (*header)[0] = cla;
}

// Sends one last wrapped command without a body. The outcome is not reported: the method returns 0
// whatever the card or the reader answers.
unsigned int CSorvanV3Module::_closeSecureSession()
{
    if (m_reader == nullptr)
        return 0;
    unsigned char headerBytes[4] = {0x0C, 0x20, 0x00, 0xC0};
    CBuffer header(headerBytes, 4);
    CBuffer body(0);
    CBuffer output(0);
    // The wrapping turns class 0C in header into 04, the class written into the command below.
    // With an empty body, output is the 8-byte MAC.
    computeSecureMessagingEncMac(nullptr, &body, &header, m_smEncKey, m_smMacKey, &output);
    CAPDUCommand close = ICmdBuilder::Create(
        0x04, 0x20, 0x00, 0xC0, static_cast<unsigned short>(output.GetLength()), output.GetLPBYTE());
    CAPDUResponse answer;
    answer.SetLength(kAnswerCapacity);
    CAPDUResponse status;
    m_reader->transmitAPDU(close, answer, status, kGetResponseOwnClass, false, true);
    return 0;
}

// Replaces block with its encipherment under the DEK, padded only when it does not fill whole
// blocks, so 8 bytes stay 8. On failure block still holds the clear bytes and the caller must wipe
// it.
unsigned int CSorvanV3Module::encipherUnderDek(CBuffer& block)
{
    // Before the first channel of the module's life the DEK is learnt from
    // an INITIALIZE UPDATE whose cryptogram checks.
    if (m_kek.GetLength() != static_cast<int>(kKeyLength))
    {
        Scp01Session session;
        if (!initializeUpdate(session))
            return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    }
    SecretBytes plain(block.GetLPBYTE(), static_cast<size_t>(block.GetLength()));
    pad(plain, false);
    SecretBytes enciphered(plain.size());
    if (!tdes(m_kek.GetLPBYTE(), nullptr, plain.data(), plain.size(), enciphered.data(), true))
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    wipe(block);
    block.SetBuffer(enciphered.data(), static_cast<int>(enciphered.size()));
    return 0;
}

// Without active secure messaging this returns 0 and leaves output untouched, so a zero result
// alone does not mean that output was filled.
unsigned int CSorvanV3Module::encryptData(CBuffer& input, CBuffer& output)
{
    if (!isSMActivated())
        return 0;
    // The encipherment works in place, so it gets a copy and the caller's input stays as it was.
    CBuffer block(input);
    const unsigned int result = encipherUnderDek(block);
    if (result == 0)
        output = block;
    wipe(block);
    return result;
}

// Emptying the DEK buffer also makes encipherUnderDek run a new INITIALIZE UPDATE. With the flag
// lowered, PINs that need secure messaging are refused until loadSMKeys succeeds again.
void CSorvanV3Module::wipeSecureMessagingKeys()
{
    wipe(m_smEncKey);
    wipe(m_smMacKey);
    wipe(m_moduleKey1);
    wipe(m_kek);
    wipe(m_macChaining);
    m_smKeysLoaded = 0;
}
