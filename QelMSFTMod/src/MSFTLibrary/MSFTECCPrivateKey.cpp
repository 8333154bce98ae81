/*
 * Runs the operations of an elliptic-curve private key through the card module and converts what
 * comes back. Signing takes two steps that share m_initStatus: _signBlockInit prepares the module
 * and records a status, and _signBlock goes to the card only if that status is 0. Key agreement is
 * a single call, and deciphering is refused. createKey claims a slot, sends the private value in
 * pieces and then records the key in a container.
 */
#include "MSFTLibrary/MSFTECCPrivateKey.h"

#include "CardModule/CardKeyEncoding.h"
#include "Cryptoki/CryptokiTypes.h"
#include "MSFTLibrary/MSFTCardModule.h"
#include "MSFTLibrary/MSFTKeyContainer.h"
#include "Objects/CAttribute.h"
#include "PIVLibrary/PIVKeyImport.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

#include <cstring>

using PIVTlv::Bytes;

namespace
{

// Room for one card answer, a shared secret or a DER signature, before it is checked against the
// caller's buffer.
const unsigned int kAnswerBuffer = 1024;
// A private value of this length or more goes as two chained commands.
const size_t kChainedValue = 256;

} // namespace

MSFTECCPrivateKey::MSFTECCPrivateKey(ICardModuleBase* module) : MSFTCardPrivateKey(module) {}

MSFTECCPrivateKey::~MSFTECCPrivateKey() {}

AlgoId MSFTECCPrivateKey::getIdentifier()
{
    // An identifier that was set explicitly wins; otherwise it follows from the key size.
    if (m_algorithmIdentifier != PIVAlgorithm::UNSET)
        return m_algorithmIdentifier;
    return PIVAlgorithm::ecIdentifier(getSize());
}

void MSFTECCPrivateKey::setAlgoIdentifier(unsigned int identifier)
{
    // The identifier is stored even if ecBits doesn't know it; the key size then stays as it was.
    m_algorithmIdentifier = identifier;
    if (PIVAlgorithm::ecBits(identifier) != 0)
        setSize(PIVAlgorithm::ecBits(identifier));
}

unsigned int MSFTECCPrivateKey::getKeySpec()
{
    // A 384-bit key gives 7 if it can derive and 4 if not. Sizes not listed give 3 in both cases.
    const unsigned int bits = getSize();
    if (canDerive())
        return bits == 256 ? 6 : bits == 384 ? 7 : bits == 521 ? 8 : 3;
    return bits == 384 ? 4 : bits == 521 ? 5 : 3;
}

unsigned int MSFTECCPrivateKey::getValueSize()
{
    // The division comes first and drops the remainder: 256 bits give 16 * 5 = 80, 521 bits give
    // 32 * 5 = 160.
    return (getSize() / 16) * 5;
}

unsigned int MSFTECCPrivateKey::deriveKey(unsigned int, unsigned int publicDataLength,
                                          unsigned char* publicData, unsigned int* outLength,
                                          unsigned char* out)
{
    if (m_msftModule == nullptr || !addressed() || outLength == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // The module's parameter is typed unsigned char** but receives the address of the buffer
    // itself, hence the cast. Local storage lets the secret's length be compared with the caller's
    // room before any byte is copied out.
    Bytes secret(kAnswerBuffer, 0x00);
    unsigned int secretLength = static_cast<unsigned int>(secret.size());
    unsigned int result =
        m_msftModule->_derive(getKeyReference(), algorithm(), publicData, publicDataLength,
                              reinterpret_cast<unsigned char**>(secret.data()), &secretLength);
    if (result == 0)
    {
        // A null out is a size query: only *outLength is set. With too little room nothing is
        // copied, but *outLength still reports the length needed. If the card call fails,
        // *outLength keeps its old value.
        if (out != nullptr && *outLength < secretLength)
            result = SCARD_E_INSUFFICIENT_BUFFER;
        else if (out != nullptr)
            std::memcpy(out, secret.data(), secretLength);
        *outLength = secretLength;
    }
    // Reached after success and failure alike, so the secret doesn't stay in this buffer.
    PIVTlv::wipe(secret);
    return result;
}

unsigned int MSFTECCPrivateKey::_decryptBlockInit(const _MECHANISM_PARAM&)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int MSFTECCPrivateKey::_decryptBlock(unsigned char*, unsigned int, unsigned char**, unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int MSFTECCPrivateKey::_signBlockInit(const _MECHANISM_PARAM& mechanism)
{
    VELKA_LOGGER->writeLogs(SEV_INFO, "_signBlockInit \r\n");
    m_initStatus = 0;
    if (m_msftModule == nullptr || !addressed())
    {
        // The failure is kept as well as returned, so a later _signBlock stops with the same code.
        m_initStatus = SCARD_E_INVALID_PARAMETER;
        return m_initStatus;
    }
    // The module is given this key's access condition before any signing command goes out.
    m_msftModule->setKeyAccessCondition(getAc());
    m_initStatus = CardKeyEncoding::ecdsaHookStatus(mechanism);
    return m_initStatus;
}

unsigned int MSFTECCPrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                           unsigned char** output, unsigned int* outputLength)
{
    if (m_initStatus != 0)
        return m_initStatus;
    if (m_msftModule == nullptr || !addressed() || outputLength == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // The key and algorithm are selected anew for each signature, just before the data is sent.
    unsigned int result = m_msftModule->_initsign(getKeyReference(), algorithm());
    if (result != 0)
        return result;
    Bytes der(kAnswerBuffer, 0x00);
    unsigned int derLength = static_cast<unsigned int>(der.size());
    result =
        m_msftModule->_sign(input, inputLength, reinterpret_cast<unsigned char**>(der.data()), &derLength);
    if (result != 0)
        return result;
    // The length reported by the module is checked against the buffer before the DER is parsed.
    CBuffer signature(0);
    if (derLength > der.size() || !convertSignatureToPKCS11format(der.data(), derLength, signature))
        return SCARD_E_UNEXPECTED;
    const unsigned int length = static_cast<unsigned int>(signature.GetLength());
    // As in the module calls, output holds the address of the caller's buffer itself, not of a
    // pointer to it. By this point the card has signed, so a size query with a null output, or a
    // retry after a short buffer, costs another card signature.
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    if (out != nullptr && *outputLength < length)
        result = SCARD_E_INSUFFICIENT_BUFFER;
    else if (out != nullptr)
        std::memcpy(out, signature.GetLPBYTE(), length);
    *outputLength = length;
    return result;
}

bool MSFTECCPrivateKey::convertSignatureToPKCS11format(unsigned char* der, unsigned int length,
                                                       CBuffer& result)
{
    // Each half is the key size rounded up to whole bytes: 256 bits give 32, so r || s has 64
    // bytes; 521 bits give 66, so 132.
    return CardKeyEncoding::ecdsaRawSignature(der, length, (getSize() + 7) / 8, result);
}

void MSFTECCPrivateKey::getECPointRawEncoding(CBuffer& point)
{
    CardKeyEncoding::ecPointOf(*this, point);
}

unsigned int MSFTECCPrivateKey::createKey()
{
    // The slot comes first, as the key reference used for the import pieces is read after it.
    const unsigned int result = claimSlot();
    if (result != 0)
        return result;
    CBuffer point(0);
    getECPointRawEncoding(point);
    CAttribute* valueAttribute = getAttribute(CKA_VALUE);
    CBuffer value(0);
    if (valueAttribute != nullptr)
        valueAttribute->asBuffer(value);
    // An import needs the private value; a missing CKA_VALUE and an empty one end here alike,
    // before createSlot or any piece is sent.
    if (value.GetLength() == 0)
        return SCARD_E_INVALID_PARAMETER;
    std::vector<Bytes> pieces = PIVKeyImport::ecPieces(getKeyReference(), algorithm(), point, value);
    const size_t chained = static_cast<size_t>(value.GetLength()) >= kChainedValue ? 2 : kNoChaining;
    createSlot();
    const unsigned int sent = sendPieces(pieces, chained);
    if (sent != 0)
        return sent;
    // Reached only when the pieces were accepted, so a failed import records no container. The
    // container is a local helper, and the pair gets this key without a public half.
    MSFTKeyContainer container(m_msftModule);
    container.createKeyPair(2, getSize(), nullptr, this);
    recordContainer(&container);
    return 0;
}
