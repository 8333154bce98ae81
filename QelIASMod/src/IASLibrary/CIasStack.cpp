/*
 * Carries card commands through a chain of layers and, when a session is needed, agrees keys with
 * the card before wrapping them. setupSm runs first: it reads the serial number, the key file and
 * the Diffie-Hellman file and leaves a method in m_method. transmit then calls establishSm on
 * demand, which runs one of two exchanges in plain; both end in setupSessionKeys, which fills
 * m_kEnc and m_kMac, while m_ssc gets its start value. startSession hands these three to the
 * wrapping layer. clearSm switches back to plain but leaves keys and method in place, so a session
 * can be set up again.
 */
#include "IASLibrary/CIasStack.h"

#include "CardModule/CApduTransportError.h"
#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/SmCrypto.h"
#include "IASLibrary/CDhFile.h"
#include "IASLibrary/IasApdu.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/HexKeySetting.h"
#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/hash/HashBase.h"
#include "Toolbox/crypto/hash/HashOids.h"
#include "Toolbox/crypto/random/Random.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

const uint16_t kSwOk = 0x9000;
const uint16_t kSwSmIncorrect = 0x6988;
const uint16_t kSwConditionsNotSatisfied = 0x6985;
const uint16_t kSwClaNotSupported = 0x6E00;
const unsigned char kInsSelect = 0xA4;
const uint16_t kKeyFileId = 0x8008;
const uint32_t kKeyFileLength = 32;
// Two header bytes, 5A 0A, and ten bytes of value.
const uint32_t kSnIccLength = 12;
const uint32_t kReadLength = 256;
const uint32_t kChallengeLength = 8;
// The 64 enciphered bytes of kBlockLength followed by an 8-byte MAC.
const uint32_t kTokenLength = 72;
const uint32_t kBlockLength = 64;
// Answers to GET DATA start with six bytes of template before the card's value.
const uint32_t kCardValueOffset = 6;
const uint64_t kRandomTag = 0x5354434B;
const int kMinPrimeBits = 1024;
const int kMinOrderBits = 160;

// Zeroes the number's memory before releasing it.
struct BnFree
{
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree
{
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

Bn toBn(const unsigned char* bytes, size_t n)
{
    return Bn(BN_bin2bn(bytes, static_cast<int>(n), nullptr));
}

Bn toBn(const Algos::BigInteger& value)
{
    Algos::ByteArray bytes = value.GetBytes();
    return toBn(bytes.getData(), static_cast<size_t>(bytes.getLength()));
}

// p of at least 1024 bits, q of at least 160 bits dividing p - 1.
bool isAcceptableGroup(const Algos::BigInteger& p, const Algos::BigInteger& q)
{
    // Allocation can fail in each of these, so all are tested together before the first use.
    Bn bp = toBn(p), bq = toBn(q), r(BN_new()), pm1(BN_new());
    BnCtx ctx(BN_CTX_new());
    if (!bp || !bq || !r || !pm1 || !ctx)
    {
        return false;
    }
    if (BN_num_bits(bp.get()) < kMinPrimeBits || BN_num_bits(bq.get()) < kMinOrderBits ||
        BN_cmp(bq.get(), bp.get()) >= 0)
    {
        return false;
    }
    // The remainder of (p - 1) / q must be 0. In small numbers, p = 23 and q = 11 give 22 mod 11 =
    // 0, while q = 7 would leave 1.
    return BN_sub(pm1.get(), bp.get(), BN_value_one()) == 1 &&
           BN_mod(r.get(), pm1.get(), bq.get(), ctx.get()) == 1 && BN_is_zero(r.get());
}

// 1 < y < p - 1 and y^q mod p = 1: the card's value lies in the subgroup.
bool isAcceptableValue(const CBuffer& y, const Algos::BigInteger& p, const Algos::BigInteger& q)
{
    Bn by = toBn(y.GetLPBYTE(), static_cast<size_t>(y.GetLength()));
    Bn bp = toBn(p), bq = toBn(q), pm1(BN_new()), r(BN_new());
    BnCtx ctx(BN_CTX_new());
    if (!by || !bp || !bq || !pm1 || !r || !ctx || BN_sub(pm1.get(), bp.get(), BN_value_one()) != 1)
    {
        return false;
    }
    // Shuts out 0, 1, p - 1 and anything larger before the costly exponentiation.
    if (BN_cmp(by.get(), BN_value_one()) <= 0 || BN_cmp(by.get(), pm1.get()) >= 0)
    {
        return false;
    }
    // With p = 23 and q = 11, y = 4 gives 4^11 mod 23 = 1 and passes; y = 5 gives 22 and is
    // refused.
    return BN_mod_exp(r.get(), by.get(), bq.get(), bp.get(), ctx.get()) == 1 && BN_is_one(r.get());
}

void toBuffer(const Algos::BigInteger& value, CBuffer& out)
{
    Algos::ByteArray bytes = value.GetBytes();
    // A new CBuffer is not empty: set the length explicitly.
    out.SetLength(0);
    if (bytes.getLength() > 0)
    {
        out.SetBuffer(bytes.getData(), static_cast<int>(bytes.getLength()));
    }
    // The byte copy may hold a private value or a key seed, since initializeDH and
    // computeDHKeySeed both come through here.
    SmCrypto::wipe(bytes.getData(), static_cast<size_t>(bytes.getLength()));
}

void wipeBuffer(CBuffer& buffer)
{
    // Wiping has to come before SetLength(0), because the length tells how many bytes to
    // overwrite.
    if (buffer.GetLength() > 0)
    {
        SmCrypto::wipe(buffer.GetLPBYTE(), static_cast<size_t>(buffer.GetLength()));
    }
    buffer.SetLength(0);
}

void randomBytes(unsigned char* out, unsigned long n)
{
    std::unique_ptr<Algos::Random> source(Algos::Random::getInstance(kRandomTag));
    source->getBlock(out, n);
}

// The transport key from the settings: 16 bytes, or false.
bool readTransportKey(unsigned char* key)
{
    // Missing and malformed settings differ only in the log entry. Both return false, and
    // readKeyFile then leaves m_method as it was.
    switch (readHexKeySetting(VelkaKeys::IasTransportKey, key, 16))
    {
    case HexKeyState::Read:
        return true;
    case HexKeyState::Missing:
        VELKA_LOGGER->writeLogs(SEV_INFO, "IAS: no transport key set (IAS/TransportKey): mutual "
                                          "authentication not attempted");
        return false;
    case HexKeyState::Malformed:
        break;
    }
    VELKA_LOGGER->writeLogs(SEV_WARNING, "IAS: the transport key (IAS/TransportKey) is not 16 bytes of "
                                         "hex: mutual authentication not attempted");
    return false;
}

// Owns a zero-filled heap block and wipes it on destruction, so early returns and exceptions in
// the key exchange also clear it. Copying is disabled because two owners would free the same
// block.
class CSecretBlock
{
public:
    explicit CSecretBlock(size_t n) : m_n(n), m_p(new unsigned char[n]()) {}
    ~CSecretBlock()
    {
        SmCrypto::wipe(m_p, m_n);
        delete[] m_p;
    }
    CSecretBlock(const CSecretBlock&) = delete;
    CSecretBlock& operator=(const CSecretBlock&) = delete;
    unsigned char* data() { return m_p; }

private:
    size_t m_n;
    unsigned char* m_p;
};

} // namespace

// Each layer is built on the one before it, so the member order in the class must stay protocol,
// aggregation, wrapping, chaining. A command enters at m_chaining and is cut into chunks before it
// is wrapped.
CIasStack::CIasStack(IReaderLayer& reader)
    : m_protocol(reader), m_aggregation(m_protocol), m_sm(m_aggregation), m_chaining(m_sm, PLAIN_CHUNK),
      m_method(METHOD_NONE), m_smRequired(0), m_sessionEstablished(0)
{
    std::memset(m_snIcc, 0, sizeof(m_snIcc));
    std::memset(m_authKeys, 0, sizeof(m_authKeys));
    std::memset(m_kEnc, 0, sizeof(m_kEnc));
    std::memset(m_kMac, 0, sizeof(m_kMac));
    std::memset(m_ssc, 0, sizeof(m_ssc));
}

// The body runs while the layers still exist, so clearSm may use them. The session keys and
// counter are wiped here because clearSm does not do it.
CIasStack::~CIasStack()
{
    clearSm();
    wipeAuthenticationKeys();
    SmCrypto::wipe(m_kEnc, sizeof(m_kEnc));
    SmCrypto::wipe(m_kMac, sizeof(m_kMac));
    SmCrypto::wipe(m_ssc, sizeof(m_ssc));
}

void CIasStack::wipeAuthenticationKeys()
{
    SmCrypto::wipe(m_authKeys, sizeof(m_authKeys));
}

// Changes local state only; nothing is sent to the card. The chunk size returns to 255 together
// with the end of wrapping, as the smaller size is needed just for wrapped commands.
void CIasStack::clearSm()
{
    m_sessionEstablished = 0;
    m_chaining.setChunkSize(PLAIN_CHUNK);
    m_sm.setOn(false);
}

// Ends a running session first, so that the command leaves unwrapped. The caller owns the returned
// answer.
IResponseApdu* CIasStack::transmitClear(const ICommandApdu& command)
{
    if (m_sessionEstablished)
    {
        clearSm();
    }
    return m_chaining.transmit(command);
}

// The serial number comes first because establishMutualAuth needs it. The key file is read before
// EF.DH, so when both are usable METHOD_DH overwrites METHOD_MUTUAL_AUTH. Returning 0 means the
// serial number was read; the method may still be METHOD_NONE.
uint32_t CIasStack::setupSm()
{
    CCommandApduBuffer command;
    buildReadBinarySnIcc(command);
    std::unique_ptr<IResponseApdu> answer(transmitClear(command));
    // The length is tested before the contents, so bytes 0 and 1 are read only from an answer of
    // exactly 12 bytes.
    if (answer->getSw() != kSwOk || answer->getNa() != kSnIccLength || answer->getRDataPtr()[0] != 0x5A ||
        answer->getRDataPtr()[1] != 0x0A)
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "IAS: EF.SN.ICC unreadable or malformed (%04X, %u bytes)",
                                answer->getSw(), answer->getNa());
        return SETUP_FAILED;
    }
    std::memcpy(m_snIcc, answer->getRDataPtr(), kSnIccLength);
    answer.reset();
    readKeyFile();
    readDhFile();
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "IAS: device authentication method %u", m_method);
    return 0;
}

// Deciphers the card's key file with the transport key into m_authKeys. If the setting, the SELECT
// or the read fails, m_method keeps its value.
void CIasStack::readKeyFile()
{
    unsigned char transportKey[16];
    if (!readTransportKey(transportKey))
    {
        return;
    }
    CCommandApduBuffer command;
    buildSelectFileByFid(command, kKeyFileId);
    std::unique_ptr<IResponseApdu> answer(transmitClear(command));
    if (answer->getSw() == kSwOk)
    {
        buildReadBinary(command, 0, kReadLength);
        // The card's authentication keys, enciphered: traced by length only.
        command.setSecretAnswer(true);
        answer.reset(transmitClear(command));
        // The length must match exactly, as 32 bytes are deciphered straight into the 32-byte
        // m_authKeys: 16 for encryption, then 16 for the MAC.
        if (answer->getSw() == kSwOk && answer->getNa() == kKeyFileLength)
        {
            SmCrypto::tdesCbc(transportKey, answer->getRDataPtr(), kKeyFileLength, m_authKeys, false);
            m_method = METHOD_MUTUAL_AUTH;
        }
        else
        {
            VELKA_LOGGER->writeLogs(SEV_DEBUG, "IAS: key file not usable (%04X, %u bytes)", answer->getSw(),
                                    answer->getNa());
        }
    }
    SmCrypto::wipe(transportKey, sizeof(transportKey));
}

// Collects the file piece by piece, parses it and adopts the first domain if its group is
// acceptable. m_method changes only at the very end, so after any earlier return the method found
// by readKeyFile still stands.
void CIasStack::readDhFile()
{
    CCommandApduBuffer command;
    buildReadBinaryDh(command);
    std::unique_ptr<IResponseApdu> answer(transmitClear(command));
    if (answer->getSw() != kSwOk)
    {
        return;
    }
    std::vector<unsigned char> collected;
    // The next offset is the number of bytes collected so far. Answers of 256, 256 and 100 bytes
    // lead to a read at offset 612, and an answer without data ends the loop. A short answer alone
    // does not end it.
    for (;;)
    {
        const uint32_t na = answer->getNa();
        if (na == 0)
        {
            break;
        }
        collected.insert(collected.end(), answer->getRDataPtr(), answer->getRDataPtr() + na);
        // Bytes that came with another status are kept, but reading stops there. The size limit
        // protects the 16-bit offset: 65536 would become 0 and read the file from its start again.
        if (answer->getSw() != kSwOk || collected.size() > 0xFFFF)
        {
            break;
        }
        buildReadBinary(command, static_cast<uint16_t>(collected.size()), kReadLength);
        answer.reset(transmitClear(command));
    }
    if (collected.empty())
    {
        return;
    }
    CBuffer content;
    content.SetBuffer(collected.data(), static_cast<int>(collected.size()));
    std::unique_ptr<CDhFile> file(CDhFile::fromBytes(content));
    // At least one domain must exist before values[0] to values[2], used below as g, p and q, may
    // be indexed.
    if (!file || file->getDomainCount() == 0)
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "IAS: EF.DH does not parse");
        return;
    }
    const std::vector<Algos::BigInteger>& values = file->getValues();
    if (!isAcceptableGroup(values[1], values[2]))
    {
        VELKA_LOGGER->writeLogs(SEV_WARNING, "IAS: the card's Diffie-Hellman group is refused");
        return;
    }
    m_g = values[0];
    m_p = values[1];
    m_q = values[2];
    // Kept as the upper bound for the private values drawn in initializeDH.
    m_qMinus1 = m_q.Minus(Algos::BigInteger(1u));
    m_method = METHOD_DH;
}

// Sends a command, setting up a required session beforehand, and repeats it once if the card's
// status points to a lost or refused session. For example, a wrapped read answered with 6988 leads
// to a new session and a second read under the new keys; that second answer is returned whatever
// its status. The caller owns the result.
IResponseApdu* CIasStack::transmit(const ICommandApdu& command)
{
    if (m_smRequired && !m_sessionEstablished)
    {
        establishSm();
    }
    std::unique_ptr<IResponseApdu> answer(m_chaining.transmit(command));
    const uint16_t sw = answer->getSw();
    const bool select = command.getIns() == kInsSelect;
    // 6E00 counts as a session problem only for SELECT; for other instructions it goes back to the
    // caller like any other status.
    if (sw != kSwSmIncorrect && sw != kSwConditionsNotSatisfied && !(select && sw == kSwClaNotSupported))
    {
        return answer.release();
    }
    answer.reset();
    if (select)
    {
        // The SELECT goes out once in plain and its answer is dropped. It is sent again at the
        // end, after the session has been dealt with.
        clearSm();
        answer.reset(m_chaining.transmit(command));
        answer.reset();
    }
    // A session that was in use is renewed even if the caller does not require one.
    if (m_smRequired || m_sm.isSmOn())
    {
        establishSm();
    }
    else
    {
        clearSm();
    }
    return m_chaining.transmit(command);
}

// Runs the exchange chosen by setupSm and starts wrapping only after it succeeds. Each failure
// path goes through clearSm, so no half-built session remains.
void CIasStack::establishSm()
{
    if (m_method == METHOD_NONE)
    {
        return;
    }
    // The exchange itself must travel in plain, so an old session is dropped before it starts.
    clearSm();
    bool established = false;
    try
    {
        established = m_method == METHOD_DH ? establishDh() : establishMutualAuth();
    }
    catch (const CApduTransportError&)
    {
        clearSm();
        throw;
    }
    catch (...)
    {
        established = false;
    }
    if (!established)
    {
        clearSm();
        VELKA_LOGGER->writeLogs(SEV_WARNING, "IAS: device authentication (method %u) failed", m_method);
        throw ESTABLISHMENT_FAILED;
    }
    startSession();
}

// Needs m_kEnc, m_kMac and m_ssc already filled by one of the setupSession methods, since they are
// passed to the wrapping layer here.
void CIasStack::startSession()
{
    m_sessionEstablished = 1;
    m_chaining.setChunkSize(SM_CHUNK);
    m_sm.startWrapping(m_kEnc, m_kMac, m_ssc);
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "IAS: secure messaging session established (method %u)", m_method);
}

// Sends our public value, fetches the card's, checks it and derives the keys from the shared
// secret. Later steps depend on ok, so a refusal still reaches the wiping at the end.
bool CIasStack::establishDh()
{
    CBuffer privateValue, publicValue, cardValue, seed;
    initializeDH(privateValue, publicValue);
    CCommandApduBuffer command;
    buildMseKatForDH(command, publicValue.GetLPBYTE(), static_cast<uint32_t>(publicValue.GetLength()));
    std::unique_ptr<IResponseApdu> answer(transmitClear(command));
    bool ok = answer->getSw() == kSwOk;
    if (ok)
    {
        buildGetDataKiccForDH(command);
        answer.reset(transmitClear(command));
        // More than six bytes are required, so that the subtraction below leaves at least one byte
        // of value. An answer of 262 bytes yields a 256-byte value.
        ok = answer->getSw() == kSwOk && answer->getNa() > kCardValueOffset;
    }
    if (ok)
    {
        cardValue.SetBuffer(const_cast<unsigned char*>(answer->getRDataPtr()) + kCardValueOffset,
                            static_cast<int>(answer->getNa() - kCardValueOffset));
        // The check comes before the private value is combined with the card's, so a refused value
        // never reaches computeDHKeySeed.
        ok = isAcceptableValue(cardValue, m_p, m_q);
        if (!ok)
        {
            VELKA_LOGGER->writeLogs(SEV_WARNING, "IAS: the card's Diffie-Hellman value is refused");
        }
    }
    if (ok)
    {
        computeDHKeySeed(seed, privateValue, cardValue);
        setupSessionDH(seed);
    }
    wipeBuffer(privateValue);
    wipeBuffer(seed);
    return ok;
}

// Both sides prove knowledge of the keys in m_authKeys by returning each other's random numbers
// under encryption and MAC. The session seed then mixes key material from both, so neither side
// sets it alone.
bool CIasStack::establishMutualAuth()
{
    CCommandApduBuffer command;
    buildMseKatForMutualAuth(command);
    std::unique_ptr<IResponseApdu> answer(transmitClear(command));
    if (answer->getSw() != kSwOk)
    {
        return false;
    }
    buildGetChallenge(command, kChallengeLength);
    answer.reset(transmitClear(command));
    if (answer->getSw() != kSwOk || answer->getNa() < kChallengeLength)
    {
        return false;
    }
    unsigned char rndIcc[8];
    std::memcpy(rndIcc, answer->getRDataPtr(), 8);

    // S = RND.IFD || SN.IFD (zeros) || RND.ICC || SN.ICC || K.IFD
    CSecretBlock s(kBlockLength);
    // Bytes 8 to 15 are never written and rely on the block starting as zeros. The serial number
    // part is the last 8 of the 12 bytes in m_snIcc.
    randomBytes(s.data(), 8);
    std::memcpy(s.data() + 16, rndIcc, 8);
    std::memcpy(s.data() + 24, m_snIcc + 4, 8);
    randomBytes(s.data() + 32, 32);
    CSecretBlock token(kTokenLength);
    computeIfdAuthToken(token.data(), s.data());
    buildMutualAuth(command, token.data(), kTokenLength);
    answer.reset(transmitClear(command));
    // Detaches the token from the command before its buffer is reused for the card's answer.
    command.setCData(nullptr, 0);
    if (answer->getSw() != kSwOk || answer->getNa() != kTokenLength)
    {
        return false;
    }
    std::memcpy(token.data(), answer->getRDataPtr(), kTokenLength);
    answer.reset();
    CSecretBlock r(kBlockLength);
    if (!checkIccAuthToken(token.data(), r.data()))
    {
        VELKA_LOGGER->writeLogs(SEV_WARNING, "IAS: the card's authentication token MAC is wrong");
        return false;
    }
    // R' = RND.ICC || SN.ICC || RND.IFD || SN.IFD || K.ICC
    if (CRYPTO_memcmp(r.data(), rndIcc, 8) != 0 || CRYPTO_memcmp(r.data() + 8, m_snIcc + 4, 8) != 0 ||
        CRYPTO_memcmp(r.data() + 16, s.data(), 8) != 0 || CRYPTO_memcmp(r.data() + 24, s.data() + 8, 8) != 0)
    {
        VELKA_LOGGER->writeLogs(SEV_WARNING,
                                "IAS: the card's authentication token does not echo the challenge");
        return false;
    }
    CBuffer seed;
    seed.SetLength(32);
    for (int i = 0; i < 32; ++i)
    {
        // Byte by byte K.IFD xor K.ICC, both at offset 32 of their blocks: 5A and 0F give 55.
        seed.GetLPBYTE()[i] = static_cast<unsigned char>(s.data()[32 + i] ^ r.data()[32 + i]);
    }
    setupSessionMutualAuth(seed, s.data(), rndIcc);
    wipeBuffer(seed);
    return true;
}

// Draws x using 1 and q - 1 as its bounds and computes g^x mod p. With p = 23, g = 4 and x = 3 the
// public value is 64 mod 23 = 18. The caller must wipe privateValue.
void CIasStack::initializeDH(CBuffer& privateValue, CBuffer& publicValue)
{
    std::unique_ptr<Algos::Random> source(Algos::Random::getInstance(kRandomTag));
    Algos::BigInteger x(*source, Algos::BigInteger(1u), m_qMinus1);
    toBuffer(x, privateValue);
    toBuffer(Algos::BigInteger::a_exp_b_mod_c(m_g, x, m_p), publicValue);
    x = Algos::BigInteger(0u);
}

// Raises the card's value to our private one. Continuing with p = 23 and x = 3, a card value of 12
// gives 12^3 mod 23 = 3; the card, with private value 5, gets the same 3 from 18^5.
void CIasStack::computeDHKeySeed(CBuffer& seed, CBuffer& privateValue, CBuffer& cardPublicValue)
{
    Algos::BigInteger x(privateValue.GetLPBYTE(), static_cast<unsigned int>(privateValue.GetLength()));
    Algos::BigInteger y(cardPublicValue.GetLPBYTE(), static_cast<unsigned int>(cardPublicValue.GetLength()));
    toBuffer(Algos::BigInteger::a_exp_b_mod_c(y, x, m_p), seed);
    x = Algos::BigInteger(0u);
}

// Each key is the first 16 bytes of SHA-1 over the seed and a four-byte big-endian counter:
// 00000001 gives m_kEnc, 00000002 gives m_kMac. A 32-byte seed therefore makes a 36-byte input.
void CIasStack::setupSessionKeys(CBuffer& seed)
{
    const int n = seed.GetLength();
    CSecretBlock input(static_cast<size_t>(n) + 4);
    if (n > 0)
    {
        std::memcpy(input.data(), seed.GetLPBYTE(), static_cast<size_t>(n));
    }
    std::unique_ptr<Algos::CHash> sha1(Algos::CHash::getInstance(Algos::oiwsec_sha1));
    unsigned char digest[20];
    for (unsigned char counter = 1; counter <= 2; ++counter)
    {
        input.data()[n] = 0;
        input.data()[n + 1] = 0;
        input.data()[n + 2] = 0;
        input.data()[n + 3] = counter;
        // One hash object serves both rounds, so the first round's state has to be cleared.
        sha1->reset();
        sha1->insert(input.data(), n + 4);
        sha1->compute(reinterpret_cast<char*>(digest));
        std::memcpy(counter == 1 ? m_kEnc : m_kMac, digest, 16);
    }
    SmCrypto::wipe(digest, sizeof(digest));
}

// The counter starts at 00 00 00 00 00 00 00 01 after this exchange, independent of the seed.
void CIasStack::setupSessionDH(CBuffer& seed)
{
    setupSessionKeys(seed);
    std::memset(m_ssc, 0, sizeof(m_ssc));
    m_ssc[7] = 0x01;
}

void CIasStack::setupSessionMutualAuth(CBuffer& seed, unsigned char* rndIfd, unsigned char* rndIcc)
{
    setupSessionKeys(seed);
    std::memcpy(m_ssc, rndIfd + 4, 4);
    std::memcpy(m_ssc + 4, rndIcc + 4, 4);
}

// Takes exactly 64 bytes and writes 8. Since 64 is already a multiple of eight, the padding fills
// a whole extra block, hence 72 bytes under the MAC. The key is the second half of m_authKeys.
void CIasStack::computeAuthTokenMac(unsigned char* mac, unsigned char* data)
{
    CSecretBlock padded(kBlockLength + 8);
    std::memcpy(padded.data(), data, kBlockLength);
    SmCrypto::pad(padded.data(), kBlockLength);
    SmCrypto::retailMac(m_authKeys + 16, padded.data(), kBlockLength + 8, mac);
}

// Enciphers first, then puts the MAC over the ciphertext behind it, so token must hold 72 bytes
// and s 64.
void CIasStack::computeIfdAuthToken(unsigned char* token, unsigned char* s)
{
    SmCrypto::tdesCbc(m_authKeys, s, kBlockLength, token, true);
    computeAuthTokenMac(token + kBlockLength, token);
}

// Verifies the MAC over the ciphertext before deciphering. On a mismatch deciphered is left
// untouched; otherwise it receives 64 bytes.
bool CIasStack::checkIccAuthToken(unsigned char* token, unsigned char* deciphered)
{
    unsigned char mac[8];
    computeAuthTokenMac(mac, token);
    const bool ok = CRYPTO_memcmp(mac, token + kBlockLength, 8) == 0;
    SmCrypto::wipe(mac, sizeof(mac));
    if (ok)
    {
        SmCrypto::tdesCbc(m_authKeys, token, kBlockLength, deciphered, false);
    }
    return ok;
}
