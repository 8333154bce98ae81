/*
 * Emulates a PIV smart card whose answers come from keys and certificates made afresh in the
 * constructor. A raw command is logged by processApdu, handed to CIsoCard, and reaches
 * processSpecific, which either answers it or returns false to leave it to the base class. GENERAL
 * AUTHENTICATE derives keys into m_session and opens it; after that, protected commands are
 * unwrapped, run as plain ones and wrapped again through the same session object. Data objects
 * live in m_objects, keyed by tag and stored without their outer 53 wrapper. The fault options are
 * applied where the affected bytes are built, so everything around them stays well formed.
 */
#include "cards/opacity/COpacityCard.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <stdexcept>

namespace opacitycard
{

using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
namespace sw = pcsctest::sw;

// These bytes must stay equal to the hex after "aid:" in describe(), which is written out
// separately.
const Bytes COpacityCard::PIV_AID{0xA0, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00};
const Bytes COpacityCard::PIN{'1', '2', '3', '4', '5', '6', 0xFF, 0xFF};

namespace
{

const std::uint32_t kSignerTag = 0x5FC122;
const std::uint16_t kSmIncorrect = 0x6988;

// Runs before any member of COpacityCard exists, because its result is the argument of the base
// constructor. That is why it takes the t0 flag alone and not m_options.
pcsctest::CIsoCardDescription describe(bool t0)
{
    pcsctest::CIsoCardDescription d;
    std::string error;
    // The T=0 ATR offers no T=1: pcscd then speaks T=0 to the card.
    const std::string atr = t0 ? "atr 3B 0A 56 45 4C 4B 41 2D 54 30 43 44\n" : "";
    // A description that does not parse throws here, so no half-built card comes out of the
    // constructor.
    if (!pcsctest::CIsoCardDescription::parse(atr + "df 3F00/aid:A000000308000010000100\n", d, &error))
        throw std::runtime_error(error);
    d.addPin(0x80, COpacityCard::PIN, 5);
    return d;
}

Bytes der(X509* cert)
{
    // The call with a null output only reports the length. The second call writes and moves the
    // pointer past the data, so it gets the copy p.
    int n = i2d_X509(cert, nullptr);
    Bytes out(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

Bytes gzip(const Bytes& in)
{
    z_stream s{};
    // 15 asks for the largest window and the added 16 makes zlib write a gzip header and trailer
    // instead of its own format.
    deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // Compression is done in one deflate call, so the buffer must hold the whole result. The 64
    // extra bytes cover the gzip framing when a small input does not shrink.
    Bytes out(in.size() + 64);
    s.next_in = const_cast<std::uint8_t*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// DigitalSignature: SEQUENCE { AlgorithmIdentifier, BIT STRING }.
Bytes digitalSignature(const Bytes& algorithm, const Bytes& signature)
{
    // The leading 00 is the BIT STRING's count of unused bits, not part of the signature.
    const Bytes bits = cat({Bytes{0x00}, signature});
    return tlv(0x30, cat({tlv(0x30, tlv(0x06, algorithm)), tlv(0x03, bits)}));
}

Bytes ecdsaOid(const Suite& suite)
{
    // The last byte follows the suite, as does the digest given to sign(): 03 for suite 0x2E, 02
    // otherwise. Change both together, or the CVC names an algorithm that did not make its
    // signature.
    return Bytes{0x2A, 0x86, 0x48, 0xCE,
                 0x3D, 0x04, 0x03, static_cast<std::uint8_t>(suite.id == 0x2E ? 0x03 : 0x02)};
}

Bytes rsaOid(const Suite& suite)
{
    return Bytes{0x2A, 0x86, 0x48,
                 0x86, 0xF7, 0x0D,
                 0x01, 0x01, static_cast<std::uint8_t>(suite.id == 0x2E ? 0x0C : 0x0B)};
}

// The elements of a CVC before its signature.
Bytes cvcBody(EVP_PKEY* key, std::uint8_t role)
{
    const Bytes ecOid{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
    // Returns bare concatenated elements, since exactly these bytes are signed before 5F37 is
    // appended and 7F21 put around them. Issuer and subject are constant filler, so two CVCs of
    // one card differ only in public key and role.
    return cat({tlv(0x5F29, {0x80}), tlv(0x42, Bytes(8, 0x42)), tlv(0x5F20, Bytes(16, 0x20)),
                tlv(0x7F49, cat({tlv(0x06, ecOid), tlv(0x86, publicPoint(key))})), tlv(0x5F4C, {role})});
}

} // namespace

COpacityCard::COpacityCard(const Options& options)
    : CIsoCard(describe(options.t0)), m_options(options), m_suite(Suite::of(options.suite))
{
    buildCredentials();
}

// m_signer is a raw OpenSSL pointer and needs freeing by hand; the keys free themselves through
// Pkey.
COpacityCard::~COpacityCard()
{
    X509_free(m_signer);
}

// Builds the chain from the top down. Without an intermediate, the signer key signs the card's CVC
// directly. With one, an RSA signer key signs the intermediate CVC, and the intermediate's EC key
// signs the card's CVC.
void COpacityCard::buildCredentials()
{
    m_smKey = generateKey(m_suite.curve);
    if (m_options.intermediate)
    {
        // The cast matters: the key size travels through a variadic argument list, where OpenSSL
        // reads a size_t.
        m_signerKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
        m_intermediateKey = generateKey(m_suite.curve);
    }
    else
    {
        m_signerKey = generateKey(m_suite.curve);
    }

    // The signer: a self-signed X.509 certificate on the suite's curve.
    m_signer = X509_new();
    // The encoded value 2 means X.509 version 3, which extensions require.
    X509_set_version(m_signer, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(m_signer), 0x5EC);
    // Validity starts an hour back, so a host clock slightly behind still accepts the certificate.
    X509_gmtime_adj(X509_getm_notBefore(m_signer), -3600);
    X509_gmtime_adj(X509_getm_notAfter(m_signer), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(m_signer);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Velka test CVC signer"), -1, -1, 0);
    // Using the subject as issuer makes the certificate self-issued. OpenSSL copies the name, and
    // name itself still belongs to m_signer.
    X509_set_issuer_name(m_signer, name);
    X509_set_pubkey(m_signer, m_signerKey.get());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, m_signer, m_signer, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    // X509_add_ext stores a copy, so ext is freed here as well.
    X509_add_ext(m_signer, ext, -1);
    X509_EXTENSION_free(ext);
    // Signing comes last because the signature covers every field set above; a later change would
    // invalidate it.
    X509_sign(m_signer, m_signerKey.get(), m_suite.digest());

    // The CVC: profile, issuer, GUID, the SM public key, role, signature.
    EVP_PKEY* cvcSigner = m_options.intermediate ? m_intermediateKey.get() : m_signerKey.get();
    const Bytes body = cvcBody(m_smKey.get(), 0x12);
    Bytes signature = sign(cvcSigner, m_suite.digest(), body);
    // The third byte from the end lies in the last integer of the DER ECDSA signature. The
    // encoding still parses and only verification fails.
    if (m_options.forgeCvcSignature)
        signature[signature.size() - 3] ^= 0x01;
    m_cvc = tlv(0x7F21, cat({body, tlv(0x5F37, digitalSignature(ecdsaOid(m_suite), signature))}));
    Bytes intermediate;
    if (m_options.intermediate)
    {
        const Bytes interBody = cvcBody(m_intermediateKey.get(), 0x00);
        Bytes interSignature = sign(m_signerKey.get(), m_suite.digest(), interBody);
        if (m_options.forgeIntermediateSignature)
            interSignature[10] ^= 0x01;
        intermediate =
            tlv(0x7F21, cat({interBody, tlv(0x5F37, digitalSignature(rsaOid(m_suite), interSignature))}));
    }

    Bytes certificate = der(m_signer);
    if (m_options.compressSigner)
        certificate = gzip(certificate);
    // The byte in 71 tells the host whether 70 holds gzip data (01) or plain DER (00). With no
    // intermediate the last part is empty and adds nothing.
    m_objects[kSignerTag] = cat(
        {tlv(0x70, certificate),
         tlv(0x71, Bytes{static_cast<std::uint8_t>(m_options.compressSigner ? 0x01 : 0x00)}), intermediate});
}

std::string COpacityCard::getSignerPem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, m_signer);
    char* text = nullptr;
    // The pointer refers to memory owned by the BIO, so the text is copied before BIO_free.
    long n = BIO_get_mem_data(bio, &text);
    std::string out(text, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

// An unknown tag and an object stored empty both give empty Bytes.
Bytes COpacityCard::getData(std::uint32_t tag) const
{
    auto it = m_objects.find(tag);
    return it == m_objects.end() ? Bytes() : it->second;
}

std::vector<COpacityCard::Received> COpacityCard::getReceived() const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_received;
}

void COpacityCard::clearReceived()
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    m_received.clear();
}

// Arms a status for the next count protected commands that arrive in an open session; a count of 0
// disarms it.
void COpacityCard::answerNextProtectedWith(std::uint16_t status, unsigned count)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    m_forcedStatus = status;
    m_forcedCount = count;
}

// Only the session is dropped here. Data objects, credentials, the command log and an armed status
// outlive it.
void COpacityCard::clearVolatileState()
{
    CIsoCard::clearVolatileState();
    m_session.end();
}

// Tied to an open session because a failed unwrap closes it, and that answer is a bare status with
// no 99 or 8E to keep.
bool COpacityCard::keepsDataOnError(const CCommandApdu& command) const
{
    return command.hasSecureMessaging() && !command.isProprietaryClass() && m_session.isOpen();
}

Bytes COpacityCard::processApdu(const Bytes& raw)
{
    CCommandApdu command;
    // Logging precedes processing, so refused commands appear too. Bytes that do not parse go
    // unlogged but still reach the base class.
    if (CCommandApdu::parse(raw, command))
        m_received.push_back(
            Received{command.cla, command.ins, command.hasSecureMessaging(), command.data.size()});
    return CIsoCard::processApdu(raw);
}

bool COpacityCard::processSpecific(const CCommandApdu& command, CCardResponse& response)
{
    if (command.hasSecureMessaging() && !command.isProprietaryClass())
    {
        if (!m_session.isOpen())
        {
            response = CCardResponse(kSmIncorrect);
            return true;
        }
        // This is tested before unwrapping, so the session counter and MAC chaining value do not
        // move, and the status goes out without 99 or 8E.
        if (m_forcedCount > 0)
        {
            --m_forcedCount;
            response = CCardResponse(m_forcedStatus);
            return true;
        }
        CCommandApdu plain;
        if (!m_session.unwrapCommand(command, plain))
        {
            // One bad command closes the session; later protected commands get 6988 until a new
            // GENERAL AUTHENTICATE succeeds.
            m_session.end();
            response = CCardResponse(kSmIncorrect);
            return true;
        }
        // unwrapCommand has already advanced the counter and chaining value, and wrapResponse
        // relies on both, so each wrap must follow its own unwrap.
        response = m_session.wrapResponse(processCommand(plain));
        return true;
    }
    switch (command.ins)
    {
    case 0xA4:
        // A SELECT in plain ends the session.
        m_session.end();
        return false;
    case 0x87:
        response = generalAuthenticate(command);
        return true;
    case 0xCB:
        response = getDataObject(command);
        return true;
    case 0xDB:
        response = putDataObject(command);
        return true;
    default:
        return false;
    }
}

CCardResponse COpacityCard::generalAuthenticate(const CCommandApdu& command)
{
    // The old session ends before any check, so a refused attempt leaves the card with none.
    m_session.end();
    if (m_options.generalAuthenticateStatus != sw::OK)
        return CCardResponse(m_options.generalAuthenticateStatus);
    if (command.p1 != m_suite.id || command.p2 != 0x04)
        return CCardResponse(sw::WRONG_P1P2);
    // 7C { 82 00, 81 { CB_H, ID_sH, Q_eH } } - walked by tag.
    const Bytes& d = command.data;
    // The outer length is read as a single byte. For suite 0x27 the template holds 82 00 and 81 4A
    // with 74 bytes, 78 in all, so the data starts 7C 4E and is 80 bytes long.
    if (d.size() < 2 || d[0] != 0x7C || d[1] + 2u != d.size())
        return CCardResponse(sw::WRONG_DATA);
    Bytes info;
    for (std::size_t pos = 2; pos + 2 <= d.size();)
    {
        std::uint8_t tag = d[pos];
        std::size_t n = d[pos + 1];
        if (pos + 2 + n > d.size())
            return CCardResponse(sw::WRONG_DATA);
        // Other tags are skipped, and if 81 occurs twice the last one counts.
        if (tag == 0x81)
            info.assign(d.begin() + pos + 2, d.begin() + pos + 2 + n);
        pos += 2 + n;
    }
    // An uncompressed point is a format byte plus two coordinates: 1 + 2 * 48 = 97 for P-384, 1 +
    // 2 * 32 = 65 for P-256.
    const std::size_t pointLength = m_suite.id == 0x2E ? 97 : 65;
    if (info.size() != 1 + 8 + pointLength || info[0] != 0x00)
        return CCardResponse(sw::WRONG_DATA);
    Bytes hostId(info.begin() + 1, info.begin() + 9);
    Bytes hostPoint(info.begin() + 9, info.end());
    Pkey hostKey = keyFromPoint(m_suite.curve, hostPoint);
    // A point that is not on the curve is the host's error, so it gets a status word and not an
    // exception.
    if (!hostKey)
        return CCardResponse(sw::WRONG_DATA);

    Bytes z = ecdh(m_smKey.get(), hostKey.get());
    Bytes cvcDigest = digest(EVP_sha256(), m_cvc);
    // The card id is the first 8 bytes of SHA-256 over the CVC, whatever the suite's own digest.
    // The host can compute it from the CVC in the answer.
    Bytes cardId(cvcDigest.begin(), cvcDigest.begin() + 8);
    Bytes nonce = random(m_suite.nonceLength);
    m_session.derive(m_suite, z, hostId, hostPoint, cardId, nonce);
    // This must stand between derive() and start(): it needs SK_CFRM, which start() overwrites
    // with zeros.
    Bytes cryptogram = m_session.authCryptogram(cardId, hostId, hostPoint);
    if (m_options.wrongCryptogram)
        cryptogram[0] ^= 0x01;
    m_session.start();
    ++m_establishments;
    // The fields have no tags, so the host splits them by offset. The CVC begins at 1 + 16 + 16 =
    // 33 for suite 0x27 and at 1 + 24 + 16 = 41 for 0x2E.
    Bytes answer = cat({Bytes{0x00}, nonce, cryptogram, m_cvc});
    return CCardResponse(tlv(0x7C, tlv(0x82, answer)), sw::OK);
}

CCardResponse COpacityCard::getDataObject(const CCommandApdu& command)
{
    const Bytes& d = command.data;
    // The tag list must hold exactly one tag of 1 to 3 bytes. 5C 03 5F C1 22 yields 0x5FC122, the
    // signer object.
    if (command.p1 != 0x3F || command.p2 != 0xFF || d.size() < 3 || d[0] != 0x5C || d[1] + 2u != d.size() ||
        d[1] > 3)
        return CCardResponse(sw::WRONG_DATA);
    std::uint32_t tag = 0;
    for (std::size_t i = 2; i < d.size(); ++i)
        tag = (tag << 8) | d[i];
    auto it = m_objects.find(tag);
    if (it == m_objects.end())
        return CCardResponse(sw::FILE_NOT_FOUND);
    return CCardResponse(tlv(0x53, it->second), sw::OK);
}

CCardResponse COpacityCard::putDataObject(const CCommandApdu& command)
{
    // 5C L tag, 53 L value.
    const Bytes& d = command.data;
    // The size test guarantees that the 53 and its first length byte exist: with a 3-byte tag, at
    // least 7 bytes.
    if (command.p1 != 0x3F || command.p2 != 0xFF || d.size() < 5 || d[0] != 0x5C || d[1] > 3 ||
        d.size() < 2u + d[1] + 2u)
        return CCardResponse(sw::WRONG_DATA);
    std::uint32_t tag = 0;
    std::size_t pos = 2;
    for (; pos < 2u + d[1]; ++pos)
        tag = (tag << 8) | d[pos];
    if (d[pos] != 0x53)
        return CCardResponse(sw::WRONG_DATA);
    ++pos;
    std::size_t n = d[pos++];
    // 81 and 82 announce one or two length bytes, so 53 82 01 2C gives n = 300.
    if (n == 0x81 || n == 0x82)
    {
        std::size_t bytes = n & 0x7F;
        n = 0;
        for (std::size_t i = 0; i < bytes && pos < d.size(); ++i)
            n = (n << 8) | d[pos++];
    }
    if (pos + n != d.size())
        return CCardResponse(sw::WRONG_DATA);
    // Replaces the object or creates it. An empty value does not delete it: GET DATA then answers
    // 53 00, not "file not found".
    m_objects[tag] = Bytes(d.begin() + pos, d.end());
    return CCardResponse(sw::OK);
}

} // namespace opacitycard
