/*
 * Runs the private-key operations of an elliptic-curve key by handing them to the card module and
 * reshaping what goes in and comes out. The module finds the key's reference, and getIdentifier
 * gives the algorithm sent with it. Signing takes two steps: _signBlockInit leaves its verdict in
 * m_initStatus, and _signBlock refuses to run unless that is 0. Key agreement, import, deletion
 * and public-point reading each stand alone and make their own checks before they reach the card.
 */
#include "PIVLibrary/PIVECCPrivateKey.h"

#include <cstring>
#include <vector>

#include "CardModule/BerTlv.h"
#include "CardModule/CardKeyEncoding.h"
#include "Cryptoki/CryptokiTypes.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVKeyCommands.h"
#include "PIVLibrary/PIVKeyImport.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/PcscStatus.h"

using PIVTlv::Bytes;

namespace
{

// The curve's OBJECT IDENTIFIER by algorithm identifier.
struct Curve
{
    AlgoId identifier;
    Bytes parameters;
};

// The table is built at the first call and lives until the program ends, so the returned reference
// stays valid. Each entry is a whole DER element: 06, the length, then that many bytes.
const std::vector<Curve>& curves()
{
    static const std::vector<Curve> table{
        {PIVAlgorithm::EC_P224, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x21}},
        {PIVAlgorithm::EC_P256, {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}},
        {PIVAlgorithm::EC_P384, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}},
    };
    return table;
}

const unsigned int TAG_OCTET_STRING = 0x04;
const unsigned int TAG_POINT = 0x86;
// Import fields of this size or more go as two chained commands.
const size_t CHAIN_FROM = 256;

// The point, raw or as an OCTET STRING around it.
void rawPoint(const unsigned char* data, unsigned int length, unsigned int keyBytes,
              const unsigned char*& point, unsigned int& pointLength)
{
    // The input is passed on unchanged unless a wrapper is recognised below. Nothing is copied:
    // point refers to the caller's buffer, which must outlive its use.
    point = data;
    pointLength = length;
    // The length is tested first because a raw point also starts with 04, the OCTET STRING tag.
    // For P-256 a raw point has 1 + 2 * 32 = 65 bytes.
    if (data == nullptr || length == 1 + 2 * keyBytes)
        return;
    uint32_t at = 0;
    uint32_t tag = 0;
    const unsigned char* value = nullptr;
    uint32_t valueLength = 0;
    // A wrapped P-256 point is 04 41 04 X Y, 67 bytes, and yields the inner 65. The element must
    // fill the input exactly, so trailing bytes leave it unwrapped.
    if (CardKeyEncoding::element(data, length, at, tag, value, valueLength) && tag == TAG_OCTET_STRING &&
        at == length && valueLength > 0 && value[0] == 0x04)
    {
        point = value;
        pointLength = valueLength;
    }
}

} // namespace

PIVECCPrivateKey::PIVECCPrivateKey(ICardModuleBase* module) : PIVCardPrivateKey(module)
{
    setDerive(1);
}

PIVECCPrivateKey::~PIVECCPrivateKey() {}

AlgoId PIVECCPrivateKey::getIdentifier()
{
    // An identifier set explicitly wins; otherwise it is worked out from the key size.
    if (m_algorithmIdentifier != PIVAlgorithm::UNSET)
        return m_algorithmIdentifier;
    return PIVAlgorithm::ecIdentifier(getSize());
}

// Also brings size and curve parameters into line with the identifier. One that is not in the
// table is stored, but size and parameters stay as they were.
void PIVECCPrivateKey::setAlgoIdentifier(AlgoId identifier)
{
    m_algorithmIdentifier = identifier;
    for (const Curve& curve : curves())
    {
        if (curve.identifier != identifier)
            continue;
        setSize(PIVAlgorithm::ecBits(identifier));
        setAsn1Params(CBuffer(curve.parameters.data(), static_cast<int>(curve.parameters.size())));
    }
}

unsigned int PIVECCPrivateKey::_decryptBlockInit(const _MECHANISM_PARAM&)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVECCPrivateKey::_decryptBlock(unsigned char*, unsigned int, unsigned char**, unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVECCPrivateKey::_signBlockInit(const _MECHANISM_PARAM& mechanism)
{
    VELKA_LOGGER->writeLogs(SEV_INFO, "_signBlockInit \r\n");
    // Cleared on each call, so that an earlier failure does not block a new signature.
    m_initStatus = 0;
    if (m_pivModule == nullptr || m_pivModule->findKeyID(this) == 0 || getIdentifier() == 0)
        m_initStatus = SCARD_E_INVALID_PARAMETER;
    else
    {
        // The module gets this key's access condition before the signature starts.
        m_pivModule->setKeyAccessCondition(getAc());
        m_initStatus = CardKeyEncoding::ecdsaHookStatus(mechanism);
    }
    return m_initStatus;
}

unsigned int PIVECCPrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                          unsigned char** output, unsigned int* outputLength)
{
    // A failed init is reported again here, before anything is sent.
    if (m_initStatus != 0)
        return m_initStatus;
    if (m_pivModule == nullptr || outputLength == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    unsigned int result = m_pivModule->_initsign(m_pivModule->findKeyID(this),
                                                 static_cast<PIVSignatureAlgorithm>(getIdentifier()));
    if (result != 0)
        return result;
    // For P-256 this is 32, so a 64-byte hash is cut to its first 32 bytes. Cutting by whole bytes
    // is enough, as the three curve sizes are multiples of 8 bits.
    const unsigned int keyBytes = getSize() / 8;
    // The leftmost bits of a longer hash.
    const unsigned int signedLength = inputLength > keyBytes ? keyBytes : inputLength;
    // A DER signature of two integers of at most keyBytes + 1 bytes each.
    std::vector<unsigned char> der(2 * keyBytes + 16);
    // For P-384 the signature takes at most 2 + 2 * (2 + 49) = 104 bytes, and the buffer has 112.
    unsigned int derLength = static_cast<unsigned int>(der.size());
    // The cast passes the address of the buffer itself, not of a pointer to it, in the same way as
    // output below.
    result =
        m_pivModule->_sign(input, signedLength, reinterpret_cast<unsigned char**>(der.data()), &derLength);
    if (result != 0)
        return result;
    CBuffer signature(0);
    if (!convertSignatureToPKCS11format(der.data(), derLength, keyBytes, signature))
        return SCARD_E_UNEXPECTED;
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    // A null output is a question for the size: the length is set and 0 returned. A buffer that is
    // too small also gets the length, but with an error. For P-256 the length is 64.
    if (out == nullptr || *outputLength < static_cast<unsigned int>(signature.GetLength()))
    {
        *outputLength = static_cast<unsigned int>(signature.GetLength());
        return out == nullptr ? 0 : SCARD_E_INSUFFICIENT_BUFFER;
    }
    memcpy(out, signature.GetLPBYTE(), static_cast<size_t>(signature.GetLength()));
    *outputLength = static_cast<unsigned int>(signature.GetLength());
    return 0;
}

bool PIVECCPrivateKey::convertSignatureToPKCS11format(const unsigned char* der, unsigned int length,
                                                      unsigned int keyBytes, CBuffer& target)
{
    return CardKeyEncoding::ecdsaRawSignature(der, length, keyBytes, target);
}

// The mechanism argument is not used. The other party's point may come raw or wrapped in an OCTET
// STRING.
unsigned int PIVECCPrivateKey::deriveKey(unsigned int, unsigned int publicDataLength,
                                         unsigned char* publicData, unsigned int* outLength,
                                         unsigned char* out)
{
    if (outLength == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (m_pivModule == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned char reference = m_pivModule->findKeyID(this);
    const AlgoId identifier = getIdentifier();
    if (reference == 0 || identifier == 0)
        return SCARD_E_INVALID_PARAMETER;
    const unsigned int keyBytes = getSize() / 8;
    const unsigned char* point = nullptr;
    unsigned int pointLength = 0;
    rawPoint(publicData, publicDataLength, keyBytes, point, pointLength);
    // The shared secret is one coordinate.
    std::vector<unsigned char> secret(keyBytes + 16);
    // Goes in as the room available, 48 bytes for P-256, and serves as the secret's length
    // afterwards.
    unsigned int secretLength = static_cast<unsigned int>(secret.size());
    unsigned int result =
        m_pivModule->_derive(reference, static_cast<unsigned char>(identifier),
                             const_cast<unsigned char*>(point), pointLength, secret.data(), &secretLength);
    if (result == 0)
        result = deliverSecret(secret.data(), secretLength, out, outLength, SCARD_E_INSUFFICIENT_BUFFER);
    // Reached whether or not the derivation worked. A return added between the card call and this
    // line would leave the secret in memory.
    PIVTlv::wipe(secret);
    return result;
}

void PIVECCPrivateKey::getECPointRawEncoding(CBuffer& point)
{
    CardKeyEncoding::ecPointOf(*this, point);
}

unsigned int PIVECCPrivateKey::createKey()
{
    unsigned char reference = 0;
    const unsigned int begun = PIVKeyCommands::beginKeyWrite(m_pivModule, this, reference);
    if (begun != 0)
        return begun;
    const unsigned char algorithm = static_cast<unsigned char>(getIdentifier());
    if (algorithm == 0)
        return SCARD_E_INVALID_PARAMETER;

    // Checked before the first command: a key that cannot be imported
    // leaves the card as it was.
    CBuffer point(0);
    getECPointRawEncoding(point);
    CAttribute* valueAttribute = getAttribute(CKA_VALUE);
    CBuffer value(0);
    // Without the attribute, value stays empty, and the check below refuses a missing and an empty
    // value alike.
    if (valueAttribute != nullptr)
        valueAttribute->asBuffer(value);
    if (point.GetLength() == 0 || value.GetLength() == 0)
        return SCARD_E_INVALID_PARAMETER;

    std::vector<Bytes> pieces = PIVKeyImport::ecPieces(reference, algorithm, point, value);
    return PIVKeyImport::sendAll(*m_pivModule, pieces, CHAIN_FROM);
}

unsigned int PIVECCPrivateKey::removeObject()
{
    unsigned char reference = 0;
    const unsigned int begun = PIVKeyCommands::beginKeyWrite(m_pivModule, this, reference);
    if (begun != 0)
        return begun;
    // The delete command carries only the reference; this check refuses a key whose algorithm is
    // not known.
    if (getIdentifier() == 0)
        return SCARD_E_INVALID_PARAMETER;
    return PIVKeyCommands::deleteKey(*m_pivModule, reference);
}

unsigned int PIVECCPrivateKey::readPublicKey()
{
    if (m_pivModule == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // The reference is the low byte of the EFID, not a findKeyID lookup: 0x1000009C gives 9C.
    CBuffer answer(0);
    const unsigned int result = PIVKeyCommands::readPublicTemplate(
        *m_pivModule, static_cast<unsigned char>(getEFID() & 0xFF), answer);
    if (result != 0)
        return result;
    CBuffer point(0);
    // An answer without a point still returns 0 and leaves CKA_EC_POINT as it was.
    if (PIVKeyCommands::publicComponent(answer, TAG_POINT, point))
    {
        // CKA_EC_POINT holds the wrapped form, so a 65-byte point is stored as 67 bytes beginning
        // 04 41.
        const Bytes encoded =
            PIVTlv::element(TAG_OCTET_STRING, point.GetLPBYTE(), static_cast<size_t>(point.GetLength()));
        m_attributes.setBuffer(CKA_EC_POINT, CBuffer(encoded.data(), static_cast<int>(encoded.size())));
    }
    return 0;
}
