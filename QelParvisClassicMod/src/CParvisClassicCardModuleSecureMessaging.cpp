// The DES secure messaging of CParvisClassicCardModule: the two keys of key
// file 8008 under the key-encryption key, the session (GIVE RANDOM, GET
// CHALLENGE), the protected data field of a command, the plain data of a
// protected answer, and the public-key reads with and without it.
#include <openssl/rand.h>

#include <string.h>

#include <vector>

#include "CParvisClassicCardModule.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "CardModule/ModuleHelpers.h"
#include "CardModule/SmCrypto.h"
#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/HexKeySetting.h"
#include "Toolbox/PcscStatus.h"

namespace
{

typedef std::vector<unsigned char> Bytes;

// Two-key triple DES: 16 bytes for the key-encryption key, the MAC key and the encryption key
// alike, so the key file holds 2 x 16 = 32 bytes.
const size_t kKeyLength = 16;
const size_t kKeyFileLength = 32;
const size_t kBlock = 8;
const size_t kChallengeLength = 8;
const size_t kMacLength = 8;
// One length byte holds the cryptogram and its indicator.
const size_t kMaxPaddedData = 248;
const unsigned char kTagCryptogram = 0x87;
const unsigned char kTagMac = 0x8E;
const unsigned char kPaddingIndicator = 0x01;
// Kept apart from the other status words: _giveRandom hands it back as it is, so that a caller can
// tell it from an ordinary failure.
const unsigned short SW_6883 = 0x6883;
const unsigned char kOwnClass = 0x60;
const unsigned char kExponentRecord = 0x11;
const unsigned char kModulusRecord = 0x10;
const int kRecordCapacity = 4096 + 2;

// Wiped on every way out.
class SecretBytes : public Bytes
{
public:
    // Size it once, here. Growth would free the old block unwiped, and shrinking would put the
    // tail beyond the size() that the destructor wipes.
    explicit SecretBytes(size_t count = 0) : Bytes(count, 0) {}
    ~SecretBytes() { SmCrypto::wipe(data(), size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
};

} // namespace

void CParvisClassicCardModule::clearSMKeys()
{
    // The wipe needs the current lengths, so it has to come before SetLength(0).
    SmCrypto::wipe(m_smMacKey.GetLPBYTE(), static_cast<size_t>(m_smMacKey.GetLength()));
    SmCrypto::wipe(m_smEncKey.GetLPBYTE(), static_cast<size_t>(m_smEncKey.GetLength()));
    m_smMacKey.SetLength(0);
    m_smEncKey.SetLength(0);
    m_smKeysLoaded = false;
}

// Returns 0 on each path, so a card without usable keys is not an error here; m_smKeysLoaded alone
// tells whether there are keys. Keys from an earlier load stay in place until a new pair has been
// decrypted.
unsigned int CParvisClassicCardModule::loadSMKeys()
{
    unsigned char kek[kKeyLength];
    switch (readHexKeySetting(VelkaKeys::ParvisClassicKeyEncryptionKey, kek, kKeyLength))
    {
    case HexKeyState::Read:
        break;
    case HexKeyState::Missing:
        VELKA_LOGGER->writeLogs(SEV_INFO, "ParvisClassic: no key-encryption key set "
                                          "(ParvisClassic/KeyEncryptionKey): no secure-messaging keys");
        return 0;
    case HexKeyState::Malformed:
        VELKA_LOGGER->writeLogs(SEV_WARNING, "ParvisClassic: the key-encryption key "
                                             "(ParvisClassic/KeyEncryptionKey) is not 16 bytes of hex: "
                                             "no secure-messaging keys");
        return 0;
    }

    // The key file lies in the directory that is current now.
    SecretBytes file(kKeyFileLength + 1);
    unsigned int size = 0;
    unsigned int result = _selectFile(CParvisClassicPersonalisationDesc::EFID_EF_SMKEY, size);
    // The room offered is 33 bytes, one more than a valid file has, so a longer file that fills it
    // fails the check for exactly 32 instead of passing as a cut-off key pair.
    unsigned int length = static_cast<unsigned int>(file.size());
    if (result == 0)
    {
        // Straight from the card, and traced by length only.
        unsigned char* buffer = file.data();
        setSecretReads(true);
        result = _readBinary(&buffer, &length);
        // Switched off before the result is looked at, so a failed read cannot leave it on for
        // later reads.
        setSecretReads(false);
    }
    if (result != 0 || length != kKeyFileLength)
    {
        VELKA_LOGGER->writeLogs(
            SEV_WARNING,
            "ParvisClassic: key file 8008 unreadable or not %u bytes: no secure-messaging "
            "keys",
            static_cast<unsigned int>(kKeyFileLength));
        SmCrypto::wipe(kek, sizeof(kek));
        return 0;
    }
    SecretBytes keys(kKeyFileLength);
    // The false asks for decryption. The 32 bytes are four independent blocks: the first two give
    // the MAC key, the last two the encryption key.
    SmCrypto::tdesEcb(kek, file.data(), kKeyFileLength, keys.data(), false);
    SmCrypto::wipe(kek, sizeof(kek));
    // Wipes the old pair before SetBuffer replaces it, and holds the loaded flag down until both
    // new keys are in place.
    clearSMKeys();
    m_smMacKey.SetBuffer(keys.data(), static_cast<int>(kKeyLength));
    m_smEncKey.SetBuffer(keys.data() + kKeyLength, static_cast<int>(kKeyLength));
    m_smKeysLoaded = true;
    return 0;
}

// Gives the card eight fresh random bytes. They are not kept: the MAC of a command is computed
// over the card's own challenge. The result is 0, SW_6883 or an error code.
unsigned int CParvisClassicCardModule::_giveRandom()
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    unsigned char random[kChallengeLength];
    if (RAND_bytes(random, sizeof(random)) != 1)
        return SCARD_E_UNEXPECTED;
    // The builder keeps its class byte from one command to the next, so it is set before each
    // build.
    m_parvisBuilder.SetDefaultClassId(0x80);
    CAPDUCommand command = m_parvisBuilder.GiveRandom(CUtils::HexToString(random, sizeof(random), false));
    CAPDUResponse status;
    const unsigned int result = m_reader->transmitAPDU(command, status, false, true);
    if (result != 0)
        return result;
    // Taken out before analyseSW, because _initializeSecureSession goes on after this status while
    // the public-key reads stop at it.
    if (status.GetStatus() == SW_6883)
        return SW_6883;
    return analyseSW(status);
}

// Opens a session in a fixed order, GIVE RANDOM and then GET CHALLENGE, and leaves the card's
// eight challenge bytes in session. computeSecureMessagingEncMac puts them at the front of its MAC
// input.
unsigned int CParvisClassicCardModule::_initializeSecureSession(CBuffer& session)
{
    m_secureExchangeFailed = false;
    if (!m_smKeysLoaded)
    {
        // A protected command under empty keys would only cost the card a try.
        VELKA_LOGGER->writeLogs(SEV_WARNING, "ParvisClassic: secure messaging is on but no keys are "
                                             "loaded: the command is not sent");
        m_secureExchangeFailed = true;
        return SCARD_E_UNEXPECTED;
    }
    unsigned int result = _giveRandom();
    // Success without a challenge: session is left as it came. If it came empty,
    // computeSecureMessagingEncMac finds it too short, produces no protection objects and sets
    // m_secureExchangeFailed.
    if (result == SW_6883)
        return 0;
    if (result != 0)
        return result;
    m_parvisBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_parvisBuilder.GetChallenge(static_cast<unsigned short>(kChallengeLength));
    CAPDUResponse data;
    CAPDUResponse status;
    result = exchange(command, data, status);
    if (result == 0)
        result = analyseSW(status);
    if (result != 0)
        return result;
    // A shorter challenge is refused; of a longer one the first eight bytes count.
    if (static_cast<size_t>(data.GetLength()) < kChallengeLength)
        return SCARD_E_UNEXPECTED;
    session.SetBuffer(data.GetLPBYTE(), static_cast<int>(kChallengeLength));
    return 0;
}

// Builds 87 L 01 cryptogram 8E 08 MAC into output. It has no return value, so a failure shows as
// an empty output together with m_secureExchangeFailed. Five bytes of plain data pad to 8, giving
// an 11-byte cryptogram object and, with the 10 bytes of the MAC object, 21 bytes in all.
void CParvisClassicCardModule::computeSecureMessagingEncMac(CBuffer* session, CBuffer* body, CBuffer* header,
                                                            CBuffer&, CBuffer&, CBuffer* output)
{
    if (output == nullptr)
        return;
    output->SetLength(0);
    // A null body counts as no data and still goes through padding and encryption.
    const size_t plainLength = body != nullptr ? static_cast<size_t>(body->GetLength()) : 0;
    const size_t padded = SmCrypto::padLength(plainLength);
    if (session == nullptr || static_cast<size_t>(session->GetLength()) < kChallengeLength ||
        header == nullptr || header->GetLength() < 4 || padded > kMaxPaddedData ||
        static_cast<size_t>(m_smEncKey.GetLength()) != kKeyLength ||
        static_cast<size_t>(m_smMacKey.GetLength()) != kKeyLength)
    {
        // The card then gets a command without protection objects and refuses it.
        m_secureExchangeFailed = true;
        return;
    }
    SecretBytes plain(padded);
    if (plainLength > 0)
        std::copy(body->GetLPBYTE(), body->GetLPBYTE() + plainLength, plain.begin());
    SmCrypto::pad(plain.data(), plainLength);
    Bytes cryptogram(padded);
    SmCrypto::tdesCbc(m_smEncKey.GetLPBYTE(), plain.data(), padded, cryptogram.data(), true);

    // L counts the indicator as well as the cryptogram: 8 padded bytes give 09, and the limit of
    // 248 gives 249, which still fits the byte.
    Bytes object{kTagCryptogram, static_cast<unsigned char>(padded + 1), kPaddingIndicator};
    object.insert(object.end(), cryptogram.begin(), cryptogram.end());
    // The MAC runs over the encrypted object, so encryption comes first. The order is challenge,
    // then the four header bytes with four zeros to fill their block, then the object.
    Bytes macInput(session->GetLPBYTE(), session->GetLPBYTE() + kChallengeLength);
    macInput.insert(macInput.end(), header->GetLPBYTE(), header->GetLPBYTE() + 4);
    macInput.insert(macInput.end(), 4, 0x00);
    macInput.insert(macInput.end(), object.begin(), object.end());
    // Rounds up to whole blocks with zeros, without an 80 marker. In the 5-byte example 8 + 8 + 11
    // = 27 becomes 32; an input already on a block boundary would stay as it is.
    macInput.resize((macInput.size() + kBlock - 1) / kBlock * kBlock, 0x00);
    unsigned char mac[kMacLength];
    SmCrypto::retailMac(m_smMacKey.GetLPBYTE(), macInput.data(), macInput.size(), mac);

    // Appended after the MAC has been taken, since the MAC does not cover its own object.
    object.push_back(kTagMac);
    object.push_back(static_cast<unsigned char>(kMacLength));
    object.insert(object.end(), mac, mac + kMacLength);
    output->SetBuffer(object.data(), static_cast<int>(object.size()));
}

// Undoes the 87 object of an answer. As in computeSecureMessagingEncMac, failure means an empty
// output and m_secureExchangeFailed, so a caller clears the flag before the call and tests it
// afterwards; an empty output by itself can be a valid empty answer.
void CParvisClassicCardModule::decryptMessagingEnc(CBuffer& key, CBuffer& input, CBuffer& output)
{
    output.SetLength(0);
    const unsigned char* in = input.GetLPBYTE();
    const size_t n = input.GetLength() > 0 ? static_cast<size_t>(input.GetLength()) : 0;
    // 87 L 01 and a cryptogram of whole blocks: anything else is no answer.
    // L is one byte, or 81 / 82 and one or two length bytes for an answer
    // longer than one byte holds (a 2048-bit decipherment).
    size_t l = 0;
    // The offset of the padding indicator. A length form not matched below leaves l at 0, which
    // the check after it refuses.
    size_t header = 2;
    if (n >= 2 && in[1] == 0x81 && n >= 3)
    {
        l = in[2];
        header = 3;
    }
    else if (n >= 2 && in[1] == 0x82 && n >= 4)
    {
        // For 87 82 01 09, l is 0109 = 265: one indicator byte and 264 bytes of cryptogram, enough
        // for 256 plain bytes and a full block of padding.
        l = static_cast<size_t>(in[2]) << 8 | in[3];
        header = 4;
    }
    else if (n >= 2 && in[1] < 0x80)
    {
        l = in[1];
    }
    // The length test stands first because it guards the reads of in[0] and in[header]. Bytes
    // after the object are tolerated, a cut-off object is not.
    if (n < header + 1 || in[0] != kTagCryptogram || l < 1 + kBlock || (l - 1) % kBlock != 0 ||
        header + l > n || in[header] != kPaddingIndicator ||
        static_cast<size_t>(key.GetLength()) != kKeyLength)
    {
        m_secureExchangeFailed = true;
        return;
    }
    const size_t cryptogramLength = l - 1;
    SecretBytes plain(cryptogramLength);
    SmCrypto::tdesCbc(key.GetLPBYTE(), in + header + 1, cryptogramLength, plain.data(), false);
    // ISO padding: zeros after a last 80, all inside the last block.
    size_t end = cryptogramLength;
    // Plain data 41 42 80 00 00 00 00 00 brings end from 8 down to 3, so the 80 sits at index 2
    // and two bytes are delivered. Zeros that belong to the data survive, because the 80 stops the
    // loop first.
    while (end > 0 && plain[end - 1] == 0x00)
        --end;
    // The difference is the number of padding bytes, the 80 included: 1 to 8 are accepted. All
    // zeros leave end at 0 and fail.
    if (end == 0 || plain[end - 1] != 0x80 || cryptogramLength - (end - 1) > kBlock)
    {
        m_secureExchangeFailed = true;
        return;
    }
    output.SetBuffer(plain.data(), static_cast<int>(end - 1));
}

// Returns 0 once the exchange itself has worked, whatever ordinary status word the card gave;
// callers still have to pass status to analyseSW.
unsigned int CParvisClassicCardModule::transmitSecured(CAPDUCommand& command, CAPDUResponse& response,
                                                       CAPDUResponse& status, bool decrypt, bool keepSession)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    // The protection methods without a return value report through this flag, so one left over
    // from an earlier command must not be taken for this one.
    m_secureExchangeFailed = false;
    const unsigned int result = m_reader->transmitSecureAPDU(this, command, response, status, kOwnClass,
                                                             decrypt ? 1 : 0, keepSession ? 1 : 0);
    if (result != 0)
        return result;
    // 6988 is the card's complaint about the protection objects. It is treated like a local
    // failure, and the flag is set for it too, so that both cases look the same afterwards.
    if (isSMActivated() && (m_secureExchangeFailed || status.GetStatus() == SW_6988))
    {
        // No data and no PIN state from an exchange whose protection failed.
        response.SetLength(0);
        m_secureExchangeFailed = true;
        return SCARD_E_UNEXPECTED;
    }
    return 0;
}

unsigned int CParvisClassicCardModule::readKeyRecord(unsigned char cla, unsigned char record,
                                                     unsigned short le, CAPDUResponse& data)
{
    m_parvisBuilder.SetDefaultClassId(cla);
    CAPDUCommand command = m_parvisBuilder.ReadRecord(record, 0x00, le);
    // Gives the answer its room before the exchange; afterwards the callers take GetLength() as
    // the length of the answer.
    data.SetLength(kRecordCapacity);
    CAPDUResponse status;
    const unsigned int result = exchange(command, data, status);
    return result != 0 ? result : analyseSW(status);
}

namespace
{

// The value of an exponent record: byte 1 is L, the value the L - 2 bytes from byte 4.
unsigned int copyExponent(const unsigned char* answer, size_t n, unsigned char** output, unsigned int* length)
{
    // L below 2 is refused first, as L - 2 would wrap around. With L = 5 the value is 3 bytes, and
    // the answer must hold at least 4 + 3 = 7.
    if (n < 2 || answer[1] < 2 || static_cast<size_t>(answer[1]) - 2 + 4 > n)
        return SCARD_E_UNEXPECTED;
    return deliverAnswer(answer + 4, answer[1] - 2u, output, length);
}

} // namespace

unsigned int CParvisClassicCardModule::_readPublicKeyExponent(unsigned char** output, unsigned int* length)
{
    if (output == nullptr || *output == nullptr || length == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CAPDUResponse data;
    const unsigned int result = readKeyRecord(0x00, kExponentRecord, 0, data);
    if (result != 0)
        return result;
    return copyExponent(data.GetLPBYTE(), static_cast<size_t>(data.GetLength()), output, length);
}

// Asks for the same record as _readPublicKeyExponent, but with class 0C after a GIVE RANDOM, and
// decrypts the answer before parsing it. SW_6883 from _giveRandom ends the read here and goes to
// the caller as the result.
unsigned int CParvisClassicCardModule::_readPublicKeyExponentSM(unsigned char** output, unsigned int* length)
{
    if (output == nullptr || *output == nullptr || length == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    unsigned int result = _giveRandom();
    if (result != 0)
        return result;
    CAPDUResponse data;
    result = readKeyRecord(0x0C, kExponentRecord, 0, data);
    if (result != 0)
        return result;
    CBuffer key(0);
    getSMEncKey(key);
    CBuffer plain(0);
    m_secureExchangeFailed = false;
    decryptMessagingEnc(key, data, plain);
    if (m_secureExchangeFailed)
        return SCARD_E_UNEXPECTED;
    return copyExponent(plain.GetLPBYTE(), static_cast<size_t>(plain.GetLength()), output, length);
}

namespace
{

// The first modulus answer: L - 2 bytes from byte 4 (255 when L is 0).
unsigned int copyModulusHead(const CAPDUResponse& data, unsigned char* out, unsigned int capacity,
                             unsigned int& count)
{
    const unsigned char* answer = data.GetLPBYTE();
    const size_t n = static_cast<size_t>(data.GetLength());
    if (n < 2)
        return SCARD_E_UNEXPECTED;
    // L = 82 hex gives 130 - 2 = 128 bytes. L = 1 gives 0 rather than a wrapped number.
    count = answer[1] == 0 ? 255u : (answer[1] >= 2 ? answer[1] - 2u : 0u);
    if (4 + static_cast<size_t>(count) > n)
        return SCARD_E_UNEXPECTED;
    if (count > capacity)
        return SCARD_E_INSUFFICIENT_BUFFER;
    memcpy(out, answer + 4, count);
    return 0;
}

} // namespace

// On entry *length is both the room in *output and the expected size of the modulus, which decides
// whether a second read follows. On success it becomes the number of bytes written.
unsigned int CParvisClassicCardModule::readModulus(unsigned char cla, unsigned char** output,
                                                   unsigned int* length)
{
    const unsigned int expected = *length;
    CAPDUResponse data;
    unsigned int result = readKeyRecord(cla, kModulusRecord, 0, data);
    unsigned int count = 0;
    if (result == 0)
        result = copyModulusHead(data, *output, expected, count);
    if (result != 0)
        return result;
    *length = count;
    if (expected < 253)
        return 0;
    // The rest of a long modulus, in clear: it overlaps the first part's last three bytes.
    const unsigned int rest = expected - 252;
    CAPDUResponse tail;
    result = readKeyRecord(0x00, kModulusRecord, static_cast<unsigned short>(rest), tail);
    // By now *output and *length already describe the first part, so after a failure the return
    // code alone shows that the modulus is incomplete.
    if (result != 0)
        return result;
    // For 256 expected bytes rest is 4; a first part of 255 puts the tail at offset 252 and ends
    // at 252 + 4 = 256. The test of count < 3 guards the subtraction, the last one keeps the copy
    // inside the caller's buffer.
    if (count < 3 || static_cast<unsigned int>(tail.GetLength()) < rest || count - 3 + rest > expected)
        return SCARD_E_UNEXPECTED;
    memcpy(*output + count - 3, tail.GetLPBYTE(), rest);
    *length = count - 3 + rest;
    return 0;
}

unsigned int CParvisClassicCardModule::_readPublicKeyModulus(unsigned char** output, unsigned int* length)
{
    if (output == nullptr || *output == nullptr || length == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    return readModulus(0x00, output, length);
}

// GIVE RANDOM has to succeed before the class 0C read; its failure, SW_6883 included, is returned
// without touching the output.
unsigned int CParvisClassicCardModule::_readPublicKeyModulusSM(unsigned char** output, unsigned int* length)
{
    if (output == nullptr || *output == nullptr || length == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int result = _giveRandom();
    return result != 0 ? result : readModulus(0x0C, output, length);
}
