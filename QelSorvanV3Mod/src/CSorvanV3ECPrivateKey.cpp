/*
 * Signs, agrees secrets, imports and generates with an elliptic-curve key held on the card.
 * Signing checks the mechanism, sets up the card, sends the hash and turns the DER answer into
 * fixed-length r || s. Import nests the scalar and the point in a key template for putValue, while
 * generation keeps the returned point as an attribute. The card operations go through module(),
 * and a null module ends them with an error before anything is sent.
 */
#include "CSorvanV3ECPrivateKey.h"

#include <cstring>
#include <vector>

#include "CSorvanV3Module.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CAttribute.h"
#include "Objects/EccMechanism.h"
#include "P15Objects/BerDecoder.h"
#include "SorvanV3KeyTemplates.h"
#include "Toolbox/CString.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"

namespace
{

using SorvanV3KeyTemplates::appendTlv;
using SorvanV3KeyTemplates::hex;
using SorvanV3KeyTemplates::SecretBytes;
using SorvanV3KeyTemplates::wipe;

const unsigned int kSignatureBufferSize = 4096;
const unsigned int kDeriveBufferSize = 1024;

// An INTEGER's unsigned value left-padded into length bytes at out; false
// when it is not an INTEGER or does not fit.
bool integerInto(Elem& element, unsigned int length, unsigned char* out)
{
    ::Bytes* number = nullptr;
    if (!is_bigint(&element, &number) || number == nullptr)
        return false;
    const unsigned char* p = number->data;
    int n = number->len;
    // The sign byte of a value whose high bit is set.
    if (n > 1 && p[0] == 0x00)
    {
        // 00 followed by 32 bytes is 33 long and would miss a 32-byte field; without the zero it
        // fits. A lone 00 stays.
        ++p;
        --n;
    }
    const bool fits = n >= 0 && static_cast<unsigned int>(n) <= length;
    if (fits)
    {
        // Zeros first, then the number at the right end: 31 bytes in a 32-byte field start at
        // offset 1.
        std::memset(out, 0, length);
        std::memcpy(out + (length - static_cast<unsigned int>(n)), p, static_cast<size_t>(n));
    }
    // A small value was rebuilt for the caller; a big one belongs to the element.
    if (element.val.tag != VBigInt)
        freebytes(number);
    return fits;
}

// Tag, a length of one byte and value.
void appendShortTlv(SorvanV3KeyTemplates::Bytes& out, std::initializer_list<unsigned char> tag,
                    const SorvanV3KeyTemplates::Bytes& value)
{
    for (unsigned char byte : tag)
        out.push_back(byte);
    // One length byte is valid BER only up to 127, so values must stay below 128 bytes. For a
    // 384-bit key the longest is the 99-byte public part: tag, length and a 97-byte uncompressed
    // point.
    out.push_back(static_cast<unsigned char>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

} // namespace

CSorvanV3ECPrivateKey::CSorvanV3ECPrivateKey(ICardModuleBase* module) : CSorvanV3PrivateKeyObject(module)
{
    // Set after the base constructor has run, so these values replace any it gave the same
    // attributes.
    m_attributes.setBool(CKA_DECRYPT, 0);
    m_attributes.setBool(CKA_SIGN_RECOVER, 0);
    m_attributes.setBool(CKA_UNWRAP, 0);
    m_attributes.setBool(CKA_DERIVE, 1);
}

CSorvanV3ECPrivateKey::~CSorvanV3ECPrivateKey() {}

unsigned char CSorvanV3ECPrivateKey::getCryptoMechId()
{
    switch (getSize())
    {
    case 256:
        return 0x0D;
    case 384:
        return 0x0E;
    default:
        return 0x00;
    }
}

unsigned int CSorvanV3ECPrivateKey::readObjectValue()
{
    P15KeySupport::readEcPublicPart(*this);
    return 0;
}

void CSorvanV3ECPrivateKey::manageGetId(CBuffer& id)
{
    defaultKeyId(id);
}

unsigned int CSorvanV3ECPrivateKey::_decryptBlockInit(const _MECHANISM_PARAM&)
{
    return 0;
}

unsigned int CSorvanV3ECPrivateKey::_decryptBlock(unsigned char*, unsigned int, unsigned char**,
                                                  unsigned int*)
{
    return 0;
}

// Refuses any parameter, since ECDSA takes none in PKCS#11. Nothing is sent to the card here;
// _signBlock sets up the security environment itself.
unsigned int CSorvanV3ECPrivateKey::_signBlockInit(const _MECHANISM_PARAM& mechanism)
{
    switch (mechanism.mechanism)
    {
    case CKM_ECDSA:
    case CKM_ECDSA_SHA1:
    case CKM_ECDSA_SHA256:
    case CKM_ECDSA_SHA384:
        break;
    default:
        return kMechanismInvalid;
    }
    if (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0)
        return kMechanismParamInvalid;
    return 0;
}

// Decodes the DER and writes each INTEGER into its own half of one buffer. With length 32, r fills
// bytes 0 to 31 and s bytes 32 to 63.
bool CSorvanV3ECPrivateKey::convertSignatureToPKCS11format(const unsigned char* signature,
                                                           unsigned int signatureLength, unsigned int length,
                                                           CBuffer& output)
{
    if (signature == nullptr || signatureLength == 0 || length == 0)
        return false;
    Elem element;
    if (decode(const_cast<unsigned char*>(signature), static_cast<int>(signatureLength), &element) != BER_OK)
        return false;
    Elist* list = nullptr;
    std::vector<unsigned char> rs(2 * static_cast<size_t>(length));
    // The count is tested before hd and tl are followed, so the order of these conditions matters.
    const bool ok = is_seq(&element, &list) && elistlen(list) == 2 &&
                    integerInto(list->hd, length, rs.data()) &&
                    integerInto(list->tl->hd, length, rs.data() + length);
    // Freed only now, because integerInto may read bytes that belong to the element.
    freevalfields(&element.val);
    if (ok)
        output.SetBuffer(rs.data(), static_cast<int>(rs.size()));
    return ok;
}

// Converts the card's answer before checking the caller's room. When the room is too small,
// *outputLength gets the needed length and the finished signature is dropped, so asking for the
// length costs a signature.
unsigned int CSorvanV3ECPrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                               unsigned char** output, unsigned int* outputLength)
{
    CSorvanV3Module* card = module();
    if (card == nullptr || outputLength == nullptr || output == nullptr ||
        (input == nullptr && inputLength != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // The caller's buffer itself comes in output (see CPrivateKey).
    unsigned char* signature = reinterpret_cast<unsigned char*>(output);
    const unsigned int bits = getSize();
    const unsigned int fieldLength = (bits + 7) / 8;
    // The leftmost bits of a longer hash, as ECDSA takes them.
    unsigned int n = inputLength;
    // A 48-byte hash under a 256-bit key is cut to its first 32 bytes; a 20-byte hash goes
    // unchanged. The wider type keeps n * 8 from overflowing.
    if (bits != 0 && static_cast<unsigned long long>(n) * 8 > bits)
        n = bits / 8;
    CharArray work(kSignatureBufferSize);
    unsigned int answerLength = 0;
    const unsigned char reference = keyReference();
    unsigned int status = withOneRetry(true,
                                       [&]
                                       {
                                           // Reset on each attempt, because _sign takes it as room
                                           // on entry and returns the answer's length in it.
                                           answerLength = kSignatureBufferSize;
                                           unsigned char* out = work.data();
                                           unsigned int result =
                                               card->_initsign(reference, CSorvanV3Module::ALGO_ECDSA);
                                           if (result == 0)
                                               result = card->_sign(input, n, &out, &answerLength);
                                           return result;
                                       });
    if (status != 0)
        return status;
    CBuffer rs(0);
    if (!convertSignatureToPKCS11format(work.data(), answerLength, fieldLength, rs))
        return static_cast<unsigned int>(SCARD_F_INTERNAL_ERROR);
    const unsigned int length = static_cast<unsigned int>(rs.GetLength());
    if (*outputLength < length)
    {
        *outputLength = length;
        return static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    }
    std::memcpy(signature, rs.GetLPBYTE(), length);
    *outputLength = length;
    return 0;
}

// Sets the key up for agreement, sends the other party's point and lets deliverSecret hand over
// the result. The mechanism number is not looked at.
unsigned int CSorvanV3ECPrivateKey::deriveKey(unsigned int, unsigned int publicDataLength,
                                              unsigned char* publicData, unsigned int* outLength,
                                              unsigned char* out)
{
    CSorvanV3Module* card = module();
    if (card == nullptr || outLength == nullptr || (publicData == nullptr && publicDataLength != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    CharArray work(kDeriveBufferSize);
    unsigned char* secret = work.data();
    unsigned int secretLength = kDeriveBufferSize;
    unsigned int status = card->_initderive(keyReference());
    if (status == 0)
        status = card->_derive(publicData, publicDataLength, &secret, &secretLength);
    if (status == 0)
        status = deliverSecret(work.data(), secretLength, out, outLength,
                               static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    // Errors are carried down to here instead of returned early, so the buffer is wiped on failure
    // too.
    CUtils::SecureZeroMemory(work.data(), static_cast<unsigned long>(work.size()));
    return status;
}

// Passing this check lets putPrivateComponents follow the CKA_VALUE pointer and copy from
// non-empty buffers.
unsigned int CSorvanV3ECPrivateKey::importReady()
{
    CAttribute* value = getAttribute(CKA_VALUE);
    CBuffer point(0);
    getECPointRawEncoding(point);
    if (value == nullptr || value->getLength() <= 0 || point.GetLength() == 0)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    return 0;
}

// Builds 7F48 holding the scalar under 92, then 7F49 holding the point under 86. With a 32-byte
// scalar the value begins 7F 48 22 92 20: 0x22 is the 32 bytes plus their tag and length.
unsigned int CSorvanV3ECPrivateKey::putPrivateComponents()
{
    CSorvanV3Module* card = module();
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (const unsigned int status = importReady(); status != 0)
        return status;
    CBuffer d(0);
    getAttribute(CKA_VALUE)->asBuffer(d);
    CBuffer point(0);
    getECPointRawEncoding(point);
    SecretBytes scalar;
    scalar.bytes.assign(d.GetLPBYTE(), d.GetLPBYTE() + d.GetLength());
    wipe(d);
    const SorvanV3KeyTemplates::Bytes q(point.GetLPBYTE(), point.GetLPBYTE() + point.GetLength());
    // The two inner templates with one-byte lengths, the outer ones BER.
    SecretBytes inner;
    appendShortTlv(inner.bytes, {0x92}, scalar.bytes);
    SecretBytes value;
    appendShortTlv(value.bytes, {0x7F, 0x48}, inner.bytes);
    SorvanV3KeyTemplates::Bytes publicPart;
    appendShortTlv(publicPart, {0x86}, q);
    appendShortTlv(value.bytes, {0x7F, 0x49}, publicPart);
    return putValue(value.bytes);
}

// The card makes the pair and hands back the point. If no attribute can be built from it,
// CKA_EC_POINT keeps its old value and the call still returns 0.
unsigned int CSorvanV3ECPrivateKey::generate()
{
    CSorvanV3Module* card = module();
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CString generation;
    // AC holds six bytes, two objects of three. A 256-bit key under reference 05 gives
    // AC0680010D830105.
    generation.Format("AC068001%02X8301%02X", getCryptoMechId(), keyReference());
    CBuffer point(0);
    const unsigned int status = card->generateEccAsymmetricKeyPair(generation, point);
    if (status != 0)
        return status;
    const CBuffer attribute = EccMechanism::pointAttribute(point);
    if (attribute.GetLength() > 0)
        m_attributes.setBuffer(CKA_EC_POINT, attribute);
    return 0;
}
