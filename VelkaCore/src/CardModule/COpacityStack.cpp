/*
 * Sends APDUs through a chain of layers and negotiates the keys that protect them. transmit
 * decides from the instruction, the switch and the session state whether to send in plain, run
 * establishSm first, or repeat after a secure messaging error, while send refuses what must not go
 * unprotected. establishSm makes an ephemeral key, authenticates the card, derives the session
 * keys and checks the card's cryptogram, in that order, before wrapping starts. A failure on the
 * way ends in resetSm, which wipes the keys and puts the layers back to plain.
 */
#include "CardModule/COpacityStack.h"

#include "CardModule/AutoUncompress.h"
#include "CardModule/BerTlv.h"
#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/CResponseApduBuffer.h"
#include "CardModule/DigitalSignatureAsn1.h"
#include "CardModule/Opacity.h"
#include "CardModule/OpacityCrypto.h"
#include "Toolbox/CLogger.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstring>
#include <memory>

// The same bytes go to the card in GENERAL AUTHENTICATE, into the key derivation and into the
// cryptogram check, so the three must share this array.
const unsigned char COpacityStack::HOST_ID[8] = {0x56, 0x45, 0x4C, 0x4B, 0x41, 0x48, 0x53, 0x54};

namespace
{

const uint16_t kSwOk = 0x9000;
const uint16_t kSwSecurityNotSatisfied = 0x6982;
const uint16_t kSwSmDataObjectsMissing = 0x6987;
const uint16_t kSwSmDataObjectsIncorrect = 0x6988;
const unsigned char kInsSelect = 0xA4;
const unsigned char kInsVerify = 0x20;
const size_t kSignerInflateSize = 4096;

// These deleters let unique_ptr own OpenSSL objects, so the many early returns below need no
// clean-up code.
struct PkeyFree
{
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct X509Free
{
    void operator()(X509* p) const { X509_free(p); }
};
struct SigFree
{
    void operator()(DigitalSignature* p) const { DigitalSignature_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// A value other than the P-384 suite counts as P-256 here and in the two helpers below;
// establishSm rules out unknown suites first.
const char* curveName(uint32_t suite)
{
    return suite == COpacityStack::SUITE_P384_AES256 ? "P-384" : "P-256";
}

// Bytes in one coordinate, which is also the length of the shared secret: 256 / 8 = 32.
uint32_t fieldLength(uint32_t suite)
{
    return suite == COpacityStack::SUITE_P384_AES256 ? 48 : 32;
}

const EVP_MD* suiteDigest(uint32_t suite)
{
    return suite == COpacityStack::SUITE_P384_AES256 ? EVP_sha384() : EVP_sha256();
}

// An uncompressed point that lies on the suite's curve, as a public key.
Pkey pointToKey(uint32_t suite, const unsigned char* point, size_t length)
{
    // The marker 0x04 and two coordinates make 65 bytes on P-256 and 97 on P-384.
    if (point == nullptr || length != 2 * fieldLength(suite) + 1 || point[0] != 0x04)
    {
        return nullptr;
    }
    // OSSL_PARAM wants a writable string, hence the copy; the length 0 given below makes OpenSSL
    // measure it.
    char group[8];
    std::snprintf(group, sizeof(group), "%s", curveName(suite));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<unsigned char*>(point), length),
        OSSL_PARAM_construct_end()};
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1)
    {
        return nullptr;
    }
    Pkey key(raw);
    // Importing the bytes is not taken as proof: this tests that the point lies on the curve,
    // without which the key agreement has no meaning.
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
    {
        return nullptr;
    }
    return key;
}

// Takes a finished digest, not the message. md must be the hash that made it, since OpenSSL checks
// the length against it and, for RSA, the algorithm named inside the padding.
bool verifyDigest(EVP_PKEY* key, const EVP_MD* md, bool rsa, const unsigned char* sig, size_t sigLength,
                  const unsigned char* digest, size_t digestLength)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1)
    {
        return false;
    }
    if (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    {
        return false;
    }
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
    {
        return false;
    }
    // OpenSSL answers 0 for a mismatch and a negative value for an error, so only 1 may count as
    // valid.
    return EVP_PKEY_verify(ctx.get(), sig, sigLength, digest, digestLength) == 1;
}

// The signature value of a 5F37 element; empty when absent or malformed.
std::vector<unsigned char> signatureValue(const CBuffer& element)
{
    std::vector<unsigned char> out;
    const unsigned char* p = element.GetLPBYTE();
    std::unique_ptr<DigitalSignature, SigFree> sig(
        element.GetLength() > 0 ? d2i_DigitalSignature(nullptr, &p, element.GetLength()) : nullptr);
    if (sig && sig->signatureValue != nullptr && ASN1_STRING_length(sig->signatureValue) > 0)
    {
        // The bytes belong to sig, which is freed on return, so they are copied out.
        const unsigned char* v = ASN1_STRING_get0_data(sig->signatureValue);
        out.assign(v, v + ASN1_STRING_length(sig->signatureValue));
    }
    return out;
}

// The pointer refers into the map and lasts only as long as the map does.
const CBuffer* findElement(const std::map<uint32_t, CBuffer>& elements, uint32_t tag)
{
    auto it = elements.find(tag);
    return it == elements.end() ? nullptr : &it->second;
}

} // namespace

// Each layer is built on the one before it, so a command enters at m_chaining and passes
// encapsulation, aggregation and protocol on its way to the reader.
COpacityStack::COpacityStack(IReaderLayer& reader)
    : m_protocol(reader), m_aggregation(m_protocol), m_encapsulation(m_aggregation),
      m_chaining(m_encapsulation, DEFAULT_CHUNK_SIZE), m_smRequired(false), m_sessionEstablished(false),
      m_cipherSuite(0), m_smEnabled(false), m_trustStore(nullptr), m_trustWarned(false)
{
    // No global OpenSSL set-up or tear-down: the host application may use libcrypto too.
    std::memset(m_skCfrm, 0, sizeof(m_skCfrm));
    std::memset(m_skMac, 0, sizeof(m_skMac));
    std::memset(m_skEnc, 0, sizeof(m_skEnc));
    std::memset(m_skRmac, 0, sizeof(m_skRmac));
    std::memset(m_commandCounter, 0, sizeof(m_commandCounter));
    std::memset(m_responseCounter, 0, sizeof(m_responseCounter));
    std::memset(m_macChaining, 0, sizeof(m_macChaining));
    std::memset(m_cardIdDigest, 0, sizeof(m_cardIdDigest));
}

COpacityStack::~COpacityStack()
{
    resetSm();
    X509_STORE_free(m_trustStore);
}

// Nothing is sent here. SUITE_NONE turns the switch off, and the next transmit then drops an open
// session.
void COpacityStack::setupSm(uint32_t suite)
{
    m_cipherSuite = suite;
    m_smEnabled = suite != SUITE_NONE;
}

void COpacityStack::setTrustStore(const CString& pemPath)
{
    // Freeing the loaded store makes the next checkTrust read the new path.
    X509_STORE_free(m_trustStore);
    m_trustStore = nullptr;
    m_trustStorePath = static_cast<const char*>(pemPath);
}

// Ends the session but keeps m_smEnabled and the suite, so the next command can negotiate again.
// m_cardIdDigest is kept too, so getSerialIcc still answers afterwards.
void COpacityStack::resetSm()
{
    m_sessionEstablished = false;
    m_chaining.setChunkSize(DEFAULT_CHUNK_SIZE);
    m_encapsulation.setOn(false);
    // An ordinary memset of memory that is not read again may be optimised away; OPENSSL_cleanse
    // is not.
    OPENSSL_cleanse(m_skCfrm, sizeof(m_skCfrm));
    OPENSSL_cleanse(m_skMac, sizeof(m_skMac));
    OPENSSL_cleanse(m_skEnc, sizeof(m_skEnc));
    OPENSSL_cleanse(m_skRmac, sizeof(m_skRmac));
    OPENSSL_cleanse(m_commandCounter, sizeof(m_commandCounter));
    OPENSSL_cleanse(m_responseCounter, sizeof(m_responseCounter));
    OPENSSL_cleanse(m_macChaining, sizeof(m_macChaining));
}

bool COpacityStack::isKnownSuite() const
{
    return m_cipherSuite == SUITE_P256_AES128 || m_cipherSuite == SUITE_P384_AES256;
}

uint32_t COpacityStack::getKeyLength() const
{
    return m_cipherSuite == SUITE_P384_AES256 ? 32 : 16;
}

bool COpacityStack::hash(const unsigned char* data, size_t length, std::vector<unsigned char>& out) const
{
    // Sized for the largest digest first, then cut to what was written: 32 bytes for SHA-256, 48
    // for SHA-384.
    out.resize(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_Digest(data, length, out.data(), &n, suiteDigest(m_cipherSuite), nullptr) != 1)
    {
        return false;
    }
    out.resize(n);
    return true;
}

// The refusal applies only while the switch is on. With it off, even a command marked as required
// goes in plain, as on a card without secure messaging.
bool COpacityStack::mustRefuse() const
{
    // A command that must be protected never goes in plain.
    return m_smRequired && m_smEnabled && !m_sessionEstablished;
}

IResponseApdu* COpacityStack::send(const ICommandApdu& command)
{
    if (mustRefuse())
    {
        VELKA_LOGGER->writeLogs(SEV_WARNING, "Opacity: no session; protected command %02X not sent",
                                command.getIns());
        // The refusal looks like a card's answer, so callers handle both alike and own the object
        // in either case.
        return new CResponseApduBuffer(kSwSecurityNotSatisfied);
    }
    return m_chaining.transmit(command);
}

// Sends a command at most three times: once, again after the card answers 6987 or 6988, and a last
// time if the repeat fails too. The last answer is returned whatever it says.
IResponseApdu* COpacityStack::transmit(const ICommandApdu& command)
{
    // These go straight to the chain without passing send, so mustRefuse does not apply to them.
    // The reset comes first, because the open session would otherwise wrap the command.
    if (command.getIns() == kInsSelect || !m_smEnabled)
    {
        if (m_sessionEstablished)
        {
            resetSm();
        }
        return m_chaining.transmit(command);
    }
    if (!m_sessionEstablished)
    {
        // A failure is not reported here; send sees that no session stands and either refuses the
        // command or lets it go in plain.
        establishSm();
    }
    std::unique_ptr<IResponseApdu> answer(send(command));
    uint16_t sw = answer->getSw();
    // Both words say that the card found the protection missing or wrong, which suggests that the
    // two sides no longer share a session. Other answers, errors included, belong to the caller.
    if (sw != kSwSmDataObjectsMissing && sw != kSwSmDataObjectsIncorrect)
    {
        return answer.release();
    }
    answer.reset();
    // A new session is worth a handshake only if protection is demanded or was in use. Otherwise
    // the state is cleared and the repeat goes in plain.
    if ((m_smRequired || m_encapsulation.isSmOn()) && m_smEnabled)
    {
        establishSm();
    }
    else
    {
        resetSm();
    }
    answer.reset(send(command));
    sw = answer->getSw();
    // On the repeat, 6982 to a VERIFY also counts as a lost session. On the first attempt it goes
    // back to the caller as the card's answer.
    if (sw != kSwSmDataObjectsMissing && sw != kSwSmDataObjectsIncorrect &&
        !(sw == kSwSecurityNotSatisfied && command.getIns() == kInsVerify))
    {
        return answer.release();
    }
    answer.reset();
    if ((m_sessionEstablished || m_smRequired || m_encapsulation.isSmOn()) && m_smEnabled)
    {
        establishSm();
    }
    return send(command);
}

// Sends without protection even when it is switched on. An open session must end first, or the
// encapsulation layer would still wrap the command.
IResponseApdu* COpacityStack::transmitClear(const ICommandApdu& command)
{
    if (m_sessionEstablished)
    {
        resetSm();
    }
    return m_chaining.transmit(command);
}

CString COpacityStack::getSerialIcc() const
{
    std::string text;
    char digits[4];
    // The digest comes from the certificate in the last handshake that got that far.
    for (unsigned char b : m_cardIdDigest)
    {
        std::snprintf(digits, sizeof(digits), "%x", b);
        text += digits;
    }
    return CString(text.c_str());
}

EVP_PKEY* COpacityStack::genECKeyPair() const
{
    return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curveName(m_cipherSuite));
}

// The bytes asked for leave room beyond the 97 of a P-384 point, and n then trims the vector. A
// compressed point is turned down by the test of the first byte.
bool COpacityStack::getPublicKey(EVP_PKEY* key, std::vector<unsigned char>& point)
{
    point.assign(133, 0);
    size_t n = 0;
    if (key == nullptr ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &n) != 1)
    {
        point.clear();
        return false;
    }
    point.resize(n);
    return n > 0 && point[0] == 0x04;
}

// On success the caller owns key. On failure key is null, so there is nothing to free.
bool COpacityStack::initializeDH(EVP_PKEY*& key, std::vector<unsigned char>& point) const
{
    key = genECKeyPair();
    if (key != nullptr && getPublicKey(key, point))
    {
        return true;
    }
    EVP_PKEY_free(key);
    key = nullptr;
    return false;
}

// Builds the context that ties the session keys to this host, card, ephemeral key and nonce. It
// writes 61 bytes for P-256 and 69 for P-384, so out must hold at least 69; 0 means an unknown
// suite and nothing written. The card builds the same bytes on its side, so neither order nor
// lengths may change.
uint32_t COpacityStack::buildOtherInfo(uint32_t suite, const unsigned char* hostPoint,
                                       const unsigned char* cardId, const unsigned char* cardNonce,
                                       unsigned char* out)
{
    if (suite != SUITE_P256_AES128 && suite != SUITE_P384_AES256)
    {
        return 0;
    }
    const bool p384 = suite == SUITE_P384_AES256;
    const unsigned char algorithm = p384 ? 0x0D : 0x09;
    const uint32_t nonceLength = p384 ? 24 : 16;
    unsigned char* p = out;
    // A length byte precedes the data it covers: 4 for the algorithm bytes, 8 for each identifier,
    // 16 for the part of the host point.
    p = Opacity::mapByte(p, 0x04);
    p = Opacity::mapBytes(p, algorithm, algorithm);
    p = Opacity::mapBytes(p, algorithm, algorithm);
    p = Opacity::mapByte(p, 0x08);
    p = Opacity::mapBytes(p, HOST_ID, 8);
    p = Opacity::mapBytes(p, 0x01, 0x00);
    p = Opacity::mapByte(p, 0x10);
    // Adding 1 skips the 0x04 marker, so these are the first 16 bytes of the X coordinate.
    p = Opacity::mapBytes(p, hostPoint + 1, 16);
    p = Opacity::mapByte(p, 0x08);
    p = Opacity::mapBytes(p, cardId, 8);
    p = Opacity::mapByte(p, static_cast<unsigned char>(nonceLength));
    p = Opacity::mapBytes(p, cardNonce, nonceLength);
    p = Opacity::mapBytes(p, 0x01, 0x00);
    return static_cast<uint32_t>(p - out);
}

// Stretches the shared secret z into four keys by hashing a counter, z and the context, and
// joining the digests. z and the nonce must belong to the running handshake, or the cryptogram
// check will fail.
bool COpacityStack::computeSessionKeys(const unsigned char* z, uint32_t zLength,
                                       const unsigned char* hostPublicKey, const unsigned char* cardIdDigest,
                                       const unsigned char* cardNonce)
{
    unsigned char otherInfo[80];
    const uint32_t otherLength =
        buildOtherInfo(m_cipherSuite, hostPublicKey, cardIdDigest, cardNonce, otherInfo);
    if (otherLength == 0)
    {
        return false;
    }
    const uint32_t keyLength = getKeyLength();
    std::vector<unsigned char> input(4 + zLength + otherLength);
    std::memcpy(input.data() + 4, z, zLength);
    std::memcpy(input.data() + 4 + zLength, otherInfo, otherLength);
    std::vector<unsigned char> keys;
    bool ok = true;
    // P-256 needs 4 * 16 = 64 bytes, two rounds of SHA-256. P-384 needs 4 * 32 = 128, three rounds
    // of SHA-384 giving 144, of which the last 16 are not used.
    for (uint32_t counter = 1; ok && keys.size() < 4 * keyLength; ++counter)
    {
        // The counter is big-endian and starts at 1; the card must count the same way.
        input[0] = static_cast<unsigned char>(counter >> 24);
        input[1] = static_cast<unsigned char>(counter >> 16);
        input[2] = static_cast<unsigned char>(counter >> 8);
        input[3] = static_cast<unsigned char>(counter);
        std::vector<unsigned char> block;
        ok = hash(input.data(), input.size(), block);
        keys.insert(keys.end(), block.begin(), block.end());
        OPENSSL_cleanse(block.data(), block.size());
    }
    if (ok)
    {
        // The order of the slices is agreed with the card. On P-256 they start at bytes 0, 16, 32
        // and 48.
        std::memcpy(m_skCfrm, keys.data(), keyLength);
        std::memcpy(m_skMac, keys.data() + keyLength, keyLength);
        std::memcpy(m_skEnc, keys.data() + 2 * keyLength, keyLength);
        std::memcpy(m_skRmac, keys.data() + 3 * keyLength, keyLength);
    }
    OPENSSL_cleanse(keys.data(), keys.size());
    OPENSSL_cleanse(input.data(), input.size());
    return ok;
}

// Recomputes the card's MAC under m_skCfrm, so computeSessionKeys must have run. A match shows
// that the card reached the same secret, hence holds the private key of its certificate.
// cryptogram must point to 16 bytes and cardId to at least 8.
bool COpacityStack::verifyAuthCryptogram(const unsigned char* cryptogram, const unsigned char* cardId,
                                         const unsigned char* hostPoint, uint32_t pointLength)
{
    if (pointLength < 2)
    {
        return false;
    }
    static const unsigned char kLabel[] = {'K', 'C', '_', '1', '_', 'V'};
    // Label, two identifiers and the point without its marker: 6 + 16 + 64 = 86 bytes on P-256.
    std::vector<unsigned char> input(sizeof(kLabel) + 16 + pointLength - 1);
    unsigned char* p = input.data();
    p = Opacity::mapBytes(p, kLabel, sizeof(kLabel));
    p = Opacity::mapBytes(p, cardId, 8);
    p = Opacity::mapBytes(p, HOST_ID, 8);
    Opacity::mapBytes(p, hostPoint + 1, pointLength - 1);
    unsigned char mac[16];
    if (!OpacityCrypto::cmac(m_skCfrm, getKeyLength(), input.data(), input.size(), mac))
    {
        return false;
    }
    // This comparison takes the same time wherever the bytes differ, unlike memcmp.
    return CRYPTO_memcmp(mac, cryptogram, 16) == 0;
}

// Splits a card certificate into values by tag and collects in signedData the bytes its signature
// covers. With skipOuter the wrapper's tag and length are stepped over first; without it the
// elements must start at bytes.
bool COpacityStack::parseCVC(const unsigned char* bytes, uint32_t length,
                             std::map<uint32_t, CBuffer>& elements, CBuffer& signedData, bool skipOuter)
{
    signedData.Empty();
    uint32_t tb = 0, vl = 0, lb = 0;
    if (bytes == nullptr || length == 0)
    {
        return false;
    }
    if (skipOuter)
    {
        if (getTagLength(bytes, length, tb, vl, lb) == 0)
        {
            return false;
        }
        bytes += tb + lb;
        length = vl;
    }
    std::vector<unsigned char> signedBytes;
    uint32_t pos = 0;
    while (pos < length)
    {
        const uint32_t tag = getTagLength(bytes + pos, length - pos, tb, vl, lb);
        if (tag == 0)
        {
            break;
        }
        // An element with tag 5F20 and 8 bytes of value has tb 2, lb 1 and vl 8, so pos moves on
        // by 11.
        const uint32_t size = tb + lb + vl;
        // The first element with a given tag wins the map entry; a repeated one still goes into
        // signedData.
        if (elements.find(tag) == elements.end())
        {
            elements[tag] = CBuffer(bytes + pos + tb + lb, static_cast<int>(vl));
        }
        // A signature cannot cover itself. Everything else is kept with its tag and length, in the
        // order read, because the digest is taken over exactly those bytes.
        if (tag != 0x5F37)
        {
            signedBytes.insert(signedBytes.end(), bytes + pos, bytes + pos + size);
        }
        pos += size;
    }
    signedData = CBuffer(signedBytes.data(), static_cast<int>(signedBytes.size()));
    // True means that at least one element was read, not that the whole input was; callers then
    // look up the tags they need.
    return pos > 0;
}

bool COpacityStack::checkTrust(X509* signer)
{
    // Without a path the answer is true with no check made, and the warning comes once for each
    // stack rather than at each handshake.
    if (m_trustStorePath.empty())
    {
        if (!m_trustWarned)
        {
            m_trustWarned = true;
            VELKA_LOGGER->writeLogs(
                SEV_WARNING, "Opacity: no trust store set; the card's signer certificate is not checked");
        }
        return true;
    }
    // The store is loaded on first use and kept. A failed load leaves the pointer null, so the
    // next handshake tries again.
    if (m_trustStore == nullptr)
    {
        m_trustStore = X509_STORE_new();
        if (m_trustStore == nullptr || X509_STORE_load_file(m_trustStore, m_trustStorePath.c_str()) != 1)
        {
            VELKA_LOGGER->writeLogs(SEV_ERROR, "Opacity: trust store %s could not be read",
                                    m_trustStorePath.c_str());
            X509_STORE_free(m_trustStore);
            m_trustStore = nullptr;
            return false;
        }
    }
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // No extra certificates are passed in, so the chain above the signer has to come from the
    // store itself.
    bool ok = ctx != nullptr && X509_STORE_CTX_init(ctx, m_trustStore, signer, nullptr) == 1 &&
              X509_verify_cert(ctx) == 1;
    if (!ok)
    {
        VELKA_LOGGER->writeLogs(SEV_WARNING, "Opacity: the card's signer certificate is not trusted");
    }
    X509_STORE_CTX_free(ctx);
    return ok;
}

// Checks the card's certificate cvc through the signer certificate that the card also holds. That
// X.509 certificate must first pass checkTrust. If the card sends an intermediate certificate
// beside it, the RSA key of the X.509 certificate verifies the intermediate, whose own key then
// verifies cvc; otherwise the EC key of the X.509 certificate verifies cvc directly. Digests
// follow m_cipherSuite.
bool COpacityStack::verifyCertificate(const unsigned char* cvc, uint32_t length)
{
    std::map<uint32_t, CBuffer> elements;
    CBuffer signedData;
    if (!parseCVC(cvc, length, elements, signedData, true))
    {
        return false;
    }
    CCommandApduBuffer command;
    Opacity::getCertificateSigner(command);
    // Sent through m_chaining, because transmit would find no session and start establishSm again
    // from within itself.
    std::unique_ptr<IResponseApdu> answer(m_chaining.transmit(command));
    if (answer->getSw() != kSwOk || !answer->hasRData())
    {
        return false;
    }
    const unsigned char* data = answer->getRDataPtr();
    const uint32_t na = answer->getNa();
    uint32_t tb = 0, vl = 0, lb = 0;
    const uint32_t certAt = tlvFindBERTag(0x53, 0x70, data, na, tb, vl, lb);
    if (certAt == TLV_NOT_FOUND || vl == 0)
    {
        return false;
    }
    const unsigned char* certBytes = data + certAt + tb + lb;
    // Kept now, since the next search overwrites tb, vl and lb.
    const uint32_t certLength = vl;
    const uint32_t interAt = tlvFindBERTag(0x53, 0x7F21, data, na, tb, vl, lb);
    const unsigned char* inter = interAt != TLV_NOT_FOUND ? data + interAt + tb + lb : nullptr;
    const uint32_t interLength = interAt != TLV_NOT_FOUND ? vl : 0;

    const unsigned char* p = certBytes;
    std::unique_ptr<X509, X509Free> signer(d2i_X509(nullptr, &p, certLength));
    // Bytes that do not parse as a certificate are taken to be compressed. n goes in as the room
    // available and is then used as the inflated size.
    if (!signer)
    {
        std::vector<unsigned char> inflated(kSignerInflateSize);
        size_t n = inflated.size();
        if (auto_uncompress(inflated.data(), &n, certBytes, certLength) != 0)
        {
            return false;
        }
        // d2i_X509 moves its pointer, so p is set again for the second attempt.
        p = inflated.data();
        signer.reset(d2i_X509(nullptr, &p, static_cast<long>(n)));
        if (!signer)
        {
            return false;
        }
    }
    if (!checkTrust(signer.get()))
    {
        return false;
    }
    // The key belongs to signer and must not be freed on its own.
    EVP_PKEY* certKey = X509_get0_pubkey(signer.get());
    if (certKey == nullptr)
    {
        return false;
    }
    std::vector<unsigned char> digest;
    Pkey signerKey;
    if (inter != nullptr && interLength != 0)
    {
        std::map<uint32_t, CBuffer> interElements;
        CBuffer interSigned;
        if (!parseCVC(inter, interLength, interElements, interSigned, false))
        {
            return false;
        }
        const CBuffer* interSig = findElement(interElements, 0x5F37);
        const CBuffer* interKey = findElement(interElements, 0x7F49);
        // An intermediate is accepted only under an RSA signer; the EC case is handled by the
        // other branch.
        if (interSig == nullptr || interKey == nullptr || EVP_PKEY_get_base_id(certKey) != EVP_PKEY_RSA)
        {
            return false;
        }
        std::vector<unsigned char> sig = signatureValue(*interSig);
        if (sig.empty() ||
            !hash(interSigned.GetLPBYTE(), static_cast<size_t>(interSigned.GetLength()), digest) ||
            !verifyDigest(certKey, suiteDigest(m_cipherSuite), true, sig.data(), sig.size(), digest.data(),
                          digest.size()))
        {
            return false;
        }
        // 06 L oid 86 n point: every offset is checked against the element's length.
        const unsigned char* k = interKey->GetLPBYTE();
        const uint32_t kLength = static_cast<uint32_t>(interKey->GetLength());
        if (kLength < 2)
        {
            return false;
        }
        // For an 8-byte oid and a P-256 point the element has 77 bytes: k[1] is 8, k[11] is 65 and
        // the point starts at 12.
        const uint32_t oidLength = k[1];
        if (static_cast<uint64_t>(oidLength) + 4 > kLength)
        {
            return false;
        }
        const uint32_t pointLength = k[oidLength + 3];
        if (static_cast<uint64_t>(oidLength) + 4 + pointLength > kLength)
        {
            return false;
        }
        signerKey = pointToKey(m_cipherSuite, k + oidLength + 4, pointLength);
    }
    else
    {
        std::vector<unsigned char> point;
        if (EVP_PKEY_get_base_id(certKey) != EVP_PKEY_EC || !getPublicKey(certKey, point))
        {
            return false;
        }
        // Rebuilding the key from its point holds it to the suite's curve, which certKey alone
        // need not be on.
        signerKey = pointToKey(m_cipherSuite, point.data(), point.size());
    }
    if (!signerKey)
    {
        return false;
    }
    const CBuffer* cardSig = findElement(elements, 0x5F37);
    if (cardSig == nullptr)
    {
        return false;
    }
    std::vector<unsigned char> sig = signatureValue(*cardSig);
    const unsigned char* s = sig.data();
    // Decoding turns away bytes that are no ECDSA signature, and encoding again gives
    // EVP_PKEY_verify a regular DER form with nothing trailing.
    ECDSA_SIG* ecdsa = sig.empty() ? nullptr : d2i_ECDSA_SIG(nullptr, &s, static_cast<long>(sig.size()));
    if (ecdsa == nullptr)
    {
        return false;
    }
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(ecdsa, &der);
    ECDSA_SIG_free(ecdsa);
    // signedData comes from parsing cvc at the top, so this ties the card's own key and data to
    // the signer just established.
    bool ok = derLength > 0 &&
              hash(signedData.GetLPBYTE(), static_cast<size_t>(signedData.GetLength()), digest) &&
              verifyDigest(signerKey.get(), suiteDigest(m_cipherSuite), false, der,
                           static_cast<size_t>(derLength), digest.data(), digest.size());
    OPENSSL_free(der);
    return ok;
}

// Runs one handshake and reports only through m_sessionEstablished. Unknown suites, refusals by
// the card and failed checks all leave the stack in plain mode, and the callers decide what that
// means for their command.
void COpacityStack::establishSm()
{
    if (!isKnownSuite())
    {
        resetSm();
        return;
    }
    const bool p384 = m_cipherSuite == SUITE_P384_AES256;
    const uint32_t keyLength = getKeyLength();
    const uint32_t nonceLength = p384 ? 24 : 16;
    // These are offsets into the card's answer. On P-256 the control byte is at 6, the nonce at 7
    // to 22, the cryptogram at 23 to 38 and the certificate from 39; on P-384 they start at 8, 9,
    // 33 and 49.
    const uint32_t controlAt = p384 ? 8 : 6;
    const uint32_t nonceAt = controlAt + 1;
    const uint32_t cryptogramAt = nonceAt + nonceLength;
    const uint32_t cvcAt = cryptogramAt + 16;

    EVP_PKEY* rawKey = nullptr;
    std::vector<unsigned char> hostPoint;
    if (!initializeDH(rawKey, hostPoint))
    {
        resetSm();
        return;
    }
    // From here the key is freed on each way out. A new one is made for each handshake.
    Pkey ephemeral(rawKey);
    CCommandApduBuffer command;
    Opacity::buildGeneralAuthenticate(command, static_cast<unsigned char>(m_cipherSuite), HOST_ID,
                                      hostPoint.data(), static_cast<uint32_t>(hostPoint.size()));
    // Everything up to the end of the establishment goes in plain.
    if (m_sessionEstablished)
    {
        resetSm();
    }
    bool established = false;
    {
        // cvc, the nonce and the cryptogram point into this answer, so their use has to stay
        // inside this block.
        std::unique_ptr<IResponseApdu> answer(m_chaining.transmit(command));
        const unsigned char* data = answer->getRDataPtr();
        // The length test below must come before data[controlAt] is read. On P-256 at least 40
        // bytes are needed, one of them certificate.
        const uint32_t na = answer->getNa();
        // The answer is read by fixed positions: each is checked against its real length.
        if (answer->getSw() != kSwOk || data == nullptr || na <= cvcAt || data[controlAt] != 0x00)
        {
            VELKA_LOGGER->writeLogs(SEV_DEBUG,
                                    "Opacity: GENERAL AUTHENTICATE gives no session (%04X, %u bytes)",
                                    answer->getSw(), na);
            resetSm();
            return;
        }
        const unsigned char* cvc = data + cvcAt;
        const uint32_t cvcLength = na - cvcAt;
        unsigned int digestLength = 0;
        // SHA-256 is used for both suites. The first 8 bytes of the digest serve as the card's
        // identifier in the key derivation and the cryptogram.
        if (EVP_Digest(cvc, cvcLength, m_cardIdDigest, &digestLength, EVP_sha256(), nullptr) != 1)
        {
            resetSm();
            return;
        }
        uint32_t tb = 0, vl = 0, lb = 0;
        Pkey cardKey;
        // Goes down from the certificate 7F21 to its key 7F49 and the point 86. The search returns
        // the start of an element, so tb + lb is added to reach its value.
        if (getTagLength(cvc, cvcLength, tb, vl, lb) == 0x7F21)
        {
            const unsigned char* body = cvc + tb + lb;
            const uint32_t bodyLength = vl;
            const unsigned char* keyElement = getValueWithTag(body, bodyLength, 0x7F49, vl, tb, lb);
            if (keyElement != nullptr)
            {
                const unsigned char* keyValue = keyElement + tb + lb;
                // The first vl is the length of the key value found above; the second receives the
                // length of the point.
                const unsigned char* pointElement = getValueWithTag(keyValue, vl, 0x86, vl, tb, lb);
                if (pointElement != nullptr)
                {
                    cardKey = pointToKey(m_cipherSuite, pointElement + tb + lb, vl);
                }
            }
        }
        // The card's key has been read from data not yet verified, so it must not be used before
        // this test has passed.
        if (!cardKey || !verifyCertificate(cvc, cvcLength))
        {
            VELKA_LOGGER->writeLogs(SEV_DEBUG, "Opacity: the card's certificate does not verify");
            resetSm();
            return;
        }
        PkeyCtx derive(EVP_PKEY_CTX_new_from_pkey(nullptr, ephemeral.get(), nullptr));
        // Room for the larger secret, 48 bytes on P-384; P-256 fills 32, and the length is
        // compared with the suite's below.
        unsigned char z[48];
        size_t zLength = sizeof(z);
        const bool derived = derive && EVP_PKEY_derive_init(derive.get()) == 1 &&
                             EVP_PKEY_derive_set_peer(derive.get(), cardKey.get()) == 1 &&
                             EVP_PKEY_derive(derive.get(), z, &zLength) == 1 &&
                             zLength == fieldLength(m_cipherSuite);
        // The private key has done its work once z exists, so it is dropped before anything else
        // can fail.
        ephemeral.reset();
        const bool keys = derived && computeSessionKeys(z, static_cast<uint32_t>(zLength), hostPoint.data(),
                                                        m_cardIdDigest, data + nonceAt);
        OPENSSL_cleanse(z, sizeof(z));
        established = keys && verifyAuthCryptogram(data + cryptogramAt, m_cardIdDigest, hostPoint.data(),
                                                   static_cast<uint32_t>(hostPoint.size()));
    }
    // This key serves only the cryptogram check, so it goes even on success, while the other three
    // stay for wrapping.
    OPENSSL_cleanse(m_skCfrm, sizeof(m_skCfrm));
    if (!established)
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "Opacity: the card's cryptogram does not match");
        resetSm();
        return;
    }
    m_sessionEstablished = true;
    // The counters are zero at this point, from the constructor or the last reset. The top bit
    // keeps the response counter apart from the command counter.
    m_responseCounter[0] = 0x80;
    m_encapsulation.startWrapping(m_skEnc, m_skMac, m_commandCounter, m_responseCounter, keyLength,
                                  m_macChaining, m_skRmac);
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "Opacity: session established (suite %02X)", m_cipherSuite);
}
