/*
 * Implements an RSA private key that signs and decrypts in software and keeps its components both
 * in members and in the attribute table. Components arrive singly through setAttribute or together
 * through setValue, which unpacks an encoded key; both routes go through the same setters. Staged
 * operations gather input in the stage's work buffer, and the final call hands one block to
 * _signBlock or _decryptBlock. These need the library key that _signBlockInit or _decryptBlockInit
 * builds through instantiateKey and that the matching final hook releases.
 */
#include "Objects/CRSAPrivateKey.h"

#include <cstring>
#include <memory>
#include <vector>

#include "Objects/CHash.h"
#include "Objects/CPSS.h"
#include "Objects/RsaMechanism.h"
#include "P15Objects/BerDecoder.h"

#include "Toolbox/Win32Status.h"
#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/pad/OaepPadder.h"
#include "Toolbox/crypto/rsa/DigitalSignature.h"
#include "Toolbox/crypto/rsa/RSACipher.h"
#include "Toolbox/crypto/rsa/RSAKeyPair.h"
#include "Toolbox/crypto/rsa/RSAPrivateKey.h"

using namespace RsaMechanism;

namespace
{
void stripped(const CBuffer& in, CBuffer& out)
{
    out.SetBuffer(in);
    out.removeExtraBytes();
}

// The status a block hook gives for an exception of the algorithm library.
template <typename F> unsigned int guarded(F body)
{
    return RsaMechanism::guarded(body, CRSAPrivateKey::kBadLength, CRSAPrivateKey::kBadValue,
                                 CRSAPrivateKey::kGeneralFailure);
}

// signFinal and signRecoverFinal return the status of roomForBlock unchanged, so the two sets of
// constants have to agree.
static_assert(kNullLength == CRSAPrivateKey::kNullArgument &&
                  kBufferTooSmall == CRSAPrivateKey::kBufferTooSmall,
              "the block length rules answer with the key's statuses");
} // namespace

CRSAPrivateKey::CRSAPrivateKey(ICardModuleBase* module)
    : CPrivateKey(module), m_modulus(0), m_privateExponent(0), m_publicExponent(0), m_primeP(0), m_primeQ(0),
      m_exponentP(0), m_exponentQ(0), m_coefficient(0), m_softwareKey(nullptr), m_keyPair(nullptr),
      m_padded(0)
{
    // Once the key is initialized, setAttribute refuses a type that is not registered as valid, so
    // a new component has to be added here as well.
    addValidAttribute(CKA_MODULUS);
    addValidAttribute(CKA_MODULUS_BITS);
    addValidAttribute(CKA_PUBLIC_EXPONENT);
    addValidAttribute(CKA_PRIVATE_EXPONENT);
    addValidAttribute(CKA_PRIME_1);
    addValidAttribute(CKA_PRIME_2);
    addValidAttribute(CKA_EXPONENT_1);
    addValidAttribute(CKA_EXPONENT_2);
    addValidAttribute(CKA_COEFFICIENT);
    addValidAttribute(CKA_VALUE);

    const unsigned int empty[] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                  CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
    // The components exist with zero length from the start. They go straight into m_attributes,
    // which bypasses the checks and setters of setAttribute.
    for (unsigned int type : empty)
        m_attributes.setAttribute(CAttribute(type, nullptr, 0));
    m_attributes.setInteger(CKA_MODULUS_BITS, 0);
    m_attributes.setInteger(CKA_KEY_TYPE, CKK_RSA);
    m_attributes.setBool(CKA_PRIVATE, 1);
    setSize(0);
    // Zero lets manageID derive CKA_ID from the modulus until a caller supplies an ID.
    m_idSet = 0;
}

CRSAPrivateKey::~CRSAPrivateKey()
{
    releaseSoftwareKey();
}

void CRSAPrivateKey::releaseSoftwareKey()
{
    // The pair owns the software key.
    delete m_keyPair;
    // Both pointers go null together, because the block methods test them before use; a second
    // release then does nothing.
    m_keyPair = nullptr;
    m_softwareKey = nullptr;
}

CCardObject* CRSAPrivateKey::clone()
{
    CRSAPrivateKey* copy = new CRSAPrivateKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CRSAPrivateKey::getAttributeValue(unsigned int type, void* dest, unsigned int* length)
{
    switch (type)
    {
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
    case CKA_VALUE:
        // Presence is tested first, so an absent component reports invalid data even on a
        // sensitive key. The modulus and public exponent are not in this list and skip the
        // sensitivity gate.
        if (getAttribute(type) == nullptr)
            return ERROR_INVALID_DATA;
        // Private components leave only an extractable, non-sensitive key.
        if (isSensitive() || !isExtractable())
            return kAttributeSensitive;
        break;
    default:
        break;
    }
    return CPrivateKey::getAttributeValue(type, dest, length);
}

unsigned int CRSAPrivateKey::setAttribute(const CAttribute& attribute)
{
    unsigned int type = attribute.getType();
    // These guards start once isInitialize() answers true; before that, loading code can set the
    // components freely. The modulus length is refused outright because it is derived from the
    // modulus.
    if (isInitialize())
    {
        if (type == CKA_MODULUS_BITS)
            return kReadOnly;
        if (!isModifiable())
        {
            switch (type)
            {
            case CKA_MODULUS:
            case CKA_PUBLIC_EXPONENT:
            case CKA_PRIVATE_EXPONENT:
            case CKA_PRIME_1:
            case CKA_PRIME_2:
            case CKA_EXPONENT_1:
            case CKA_EXPONENT_2:
            case CKA_COEFFICIENT:
                return kReadOnly;
            default:
                break;
            }
        }
        if (!m_validAttributes.isAttributePresent(type))
            return kTypeInvalid;
    }

    // The switch brings the members in line with the new attribute, then the base class handles
    // the attribute itself. Types without a member go directly to the base.
    CBuffer value(0);
    attribute.asBuffer(value);
    switch (type)
    {
    case CKA_VALUE:
        setValue(value);
        break;
    case CKA_ID:
        // From here on a new modulus no longer replaces the ID.
        m_idSet = 1;
        break;
    case CKA_MODULUS:
        setModulus(value);
        // The size follows the stored modulus, not the argument, since setModulus ignores an empty
        // value: 256 stored bytes give 2048 bits.
        if (m_modulus.GetLength() > 0)
            setSize(static_cast<unsigned int>(m_modulus.GetLength()) * 8);
        break;
    case CKA_PUBLIC_EXPONENT:
        setPublicExponent(value);
        break;
    case CKA_PRIVATE_EXPONENT:
        setPrivateExponent(value);
        break;
    case CKA_PRIME_1:
        setPrimeP(value);
        break;
    case CKA_PRIME_2:
        setPrimeQ(value);
        break;
    case CKA_EXPONENT_1:
        setExponentP(value);
        break;
    case CKA_EXPONENT_2:
        setExponentQ(value);
        break;
    case CKA_COEFFICIENT:
        setCoefficient(value);
        break;
    default:
        break;
    }
    return CPrivateKey::setAttribute(attribute);
}

unsigned int CRSAPrivateKey::getBlockLength()
{
    // The size is in bits, so a 2048-bit key has 256-byte blocks. It is zero until a modulus or a
    // built key sets the size.
    return getSize() / 8;
}

unsigned int CRSAPrivateKey::getSalt(unsigned char*, unsigned int*)
{
    return kBadType;
}

unsigned int CRSAPrivateKey::getKeySpec()
{
    // The right to decrypt decides: a key that may both decrypt and sign answers 1.
    return canDecrypt() ? 1 : 2;
}

unsigned int CRSAPrivateKey::signInit(const _MECHANISM_PARAM& mechanism)
{
    // A copy, because choose is handed its mechanism field and the hooks then receive this copy,
    // while the caller's mechanism stays as it was.
    _MECHANISM_PARAM hook = mechanism;
    unsigned int status = stage().rsaSign().choose(
        mechanism,
        [this]
        {
            // PSS needs the modulus loaded, since initSign below takes it, and a card module that
            // reports support.
            ICardModuleBase* module = getICardModule();
            return m_modulus.GetLength() != 0 && module != nullptr && module->isRSAPSSSupported();
        },
        hook.mechanism);
    if (status != 0)
        return status;

    if (stage().rsaSign().getHash() != nullptr)
        stage().rsaSign().getHash()->digestInit(updateFlagForSign(0));

    if (stage().rsaSign().getPss() != nullptr &&
        !stage().rsaSign().getPss()->initSign(stage().rsaSign().getPssHash(), stage().rsaSign().getMgfHash(),
                                              pssSaltLength(mechanism.pParameter), m_modulus))
        return kMechanismParamInvalid;

    // Final calls append to this buffer, so bytes left by an abandoned operation would end up in
    // the new signature.
    stage().workBuffer().Empty();
    startSignHooks(hook);
    return 0;
}

unsigned int CRSAPrivateKey::signUpdate(unsigned char* data, unsigned int length)
{
    // Hashed input may have any length because just the digest is signed. Without a hash the bytes
    // themselves are gathered, capped by the block length, since RSA handles one block.
    if (stage().rsaSign().getHash() != nullptr)
    {
        stage().rsaSign().getHash()->digestUpdate(data, length);
        return 0;
    }
    return collect(stage().workBuffer(), data, length, getBlockLength()) ? 0 : kBadLength;
}

unsigned int CRSAPrivateKey::computeHashForNotQualifiedSignature(unsigned char* data, unsigned int length)
{
    // Leaves the block input in the work buffer in one of three forms: what digestInfo makes of
    // the finished hash, the PSS encoding of the gathered bytes, or the gathered bytes as they
    // are. PKCS#1 padding is not added here but in _signBlock.
    if (stage().rsaSign().getHash() != nullptr)
    {
        digestInfo(*stage().rsaSign().getHash(), data, length, stage().workBuffer());
        return 0;
    }
    collect(stage().workBuffer(), data, length);
    if (stage().rsaSign().getPss() != nullptr)
    {
        // compute reads the work buffer, so its result goes into a separate buffer before
        // replacing the input.
        CBuffer encoded(0);
        if (!stage().rsaSign().getPss()->compute(stage().workBuffer(), encoded))
            return kEncodingFailed;
        stage().workBuffer().SetBuffer(encoded);
    }
    return 0;
}

unsigned int CRSAPrivateKey::computeHashForSignature(unsigned char* data, unsigned int length)
{
    // isForQualifiedSignature answers false in this class, which leads to the ordinary path.
    if (isForQualifiedSignature())
        return computeHashForQualifiedSignature(data, length);
    return computeHashForNotQualifiedSignature(data, length);
}

unsigned int CRSAPrivateKey::signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                       unsigned int* signatureLength, short prepared)
{
    unsigned int blockLength = getBlockLength();
    unsigned int status;
    // This comes before the hash is finished: a call that ends here for lack of an output buffer
    // leaves the gathered state intact and can be repeated.
    if (!roomForBlock(signature, signatureLength, blockLength, status))
        return status;
    if (prepared)
    {
        // Prepared data is the block input already. It replaces what was gathered and skips
        // hashing and PSS encoding, though _signBlock still pads it when m_padded is set.
        stage().workBuffer().SetBuffer(data, static_cast<int>(length));
    }
    else
    {
        status = computeHashForSignature(data, length);
        if (status != 0)
            return status;
    }
    // For a 2048-bit key 1 to 256 bytes pass.
    unsigned int blockInput = static_cast<unsigned int>(stage().workBuffer().GetLength());
    if (blockInput == 0 || blockInput > blockLength)
        return kBadLength;

    resumeSignHooks();
    status = signBlockChecked(stage().workBuffer().GetLPBYTE(), blockInput, signature, signatureLength);
    // After a failed block the hooks stay open for signAbort to end. The work buffer is emptied in
    // both cases, so a retry has to supply its input again.
    if (status == 0)
        endSignHooks();
    stage().workBuffer().Empty();
    return status;
}

unsigned int CRSAPrivateKey::signBlockChecked(unsigned char* input, unsigned int inputLength,
                                              unsigned char* signature, unsigned int* signatureLength)
{
    const unsigned int blockLength = getBlockLength();
    // One byte more than a block shows an answer longer than the modulus.
    std::vector<unsigned char> answer(blockLength + 1, 0);
    unsigned int answerLength = static_cast<unsigned int>(answer.size());
    // The array itself travels through the unsigned char** parameter, and _signBlock casts it back
    // to a byte pointer. It is not a pointer to a pointer.
    unsigned int status =
        _signBlock(input, inputLength, reinterpret_cast<unsigned char**>(answer.data()), &answerLength);
    if (status != 0)
        return status;
    // A card may drop leading zero bytes of the result; more than eight
    // of them come once in 2^64, so a shorter answer is no signature.
    if (answerLength > blockLength || answerLength + kMaxDroppedZeros < blockLength)
        return kCardAnswerInvalid;
    // The caller's buffer is untouched until the length has passed. With a 256-byte block, 248
    // bytes still get here and 247 do not; alignToBlock then brings a short answer to block
    // length.
    std::memcpy(signature, answer.data(), answerLength);
    alignToBlock(signature, &answerLength, blockLength);
    *signatureLength = answerLength;
    return 0;
}

unsigned int CRSAPrivateKey::signAbort()
{
    stage().workBuffer().Empty();
    endSignHooks();
    return 0;
}

unsigned int CRSAPrivateKey::signRecoverInit(const _MECHANISM_PARAM& mechanism)
{
    // Recovery needs the data itself inside the signature, so the hashing and PSS mechanisms are
    // refused. The two accepted ones take no parameter.
    if (mechanism.mechanism != CKM_RSA_PKCS && mechanism.mechanism != CKM_RSA_X_509)
        return kMechanismInvalid;
    if (hasParameter(mechanism))
        return kMechanismParamInvalid;
    stage().workBuffer().Empty();
    startSignHooks(mechanism);
    return 0;
}

unsigned int CRSAPrivateKey::signRecoverFinal(const unsigned char* data, unsigned int length,
                                              unsigned char* signature, unsigned int* signatureLength)
{
    unsigned int blockLength = getBlockLength();
    unsigned int status;
    if (!roomForBlock(signature, signatureLength, blockLength, status))
        return status;
    if (data == nullptr || length == 0 || length > blockLength)
        return kBadLength;
    // The block hook wants a writable pointer while data is const, so it works on a buffer object.
    // The stage's work buffer plays no part, as the whole input comes in this one call.
    CBuffer input(data, static_cast<int>(length));
    resumeSignHooks();
    status = signBlockChecked(input.GetLPBYTE(), length, signature, signatureLength);
    if (status != 0)
        return status;
    endSignHooks();
    return 0;
}

unsigned int CRSAPrivateKey::signRecoverAbort()
{
    endSignHooks();
    return 0;
}

unsigned int CRSAPrivateKey::decryptUpdate(unsigned char* data, unsigned int length, unsigned char*,
                                           unsigned int*)
{
    // Just gathers ciphertext; RSA decrypts a block as a whole, so the plaintext comes from
    // decryptFinal.
    return collect(stage().workBuffer(), data, length, getBlockLength()) ? 0 : kBadLength;
}

unsigned int CRSAPrivateKey::decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                          unsigned int* outLength)
{
    // A length query keeps the collected ciphertext for the real call.
    CBuffer input(stage().workBuffer());
    collect(input, data, length);
    unsigned int inputLength = static_cast<unsigned int>(input.GetLength());
    if (inputLength == 0 || inputLength > getBlockLength())
        return kBadLength;

    resumeDecryptHooks();
    // Even a length query runs the private key operation, because the plaintext length of a padded
    // block is known only after its padding is removed.
    unsigned int status =
        _decryptBlock(input.GetLPBYTE(), inputLength, reinterpret_cast<unsigned char**>(out), outLength);
    // After a query the ciphertext and the open hooks stay in place for the call that fetches the
    // plaintext.
    if (out != nullptr)
    {
        stage().workBuffer().Empty();
        endDecryptHooks();
    }
    return status;
}

unsigned int CRSAPrivateKey::_signBlockInit(const _MECHANISM_PARAM& mechanism)
{
    unsigned int type = mechanism.mechanism;
    // Raw RSA and PSS input goes to the key as it stands, PSS having been encoded beforehand;
    // other mechanisms get PKCS#1 type 1 padding in _signBlock.
    m_padded = (type == CKM_RSA_X_509 || isPss(type)) ? 0 : 1;
    return instantiateKey() ? 0 : kGeneralFailure;
}

unsigned int CRSAPrivateKey::_decryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    unsigned int type = mechanism.mechanism;
    // Only raw RSA counts as unpadded. For the rest, m_oaep settles whether an OAEP padder is
    // used, and _decryptBlock tells the paddings apart by whether that padder is null.
    m_padded = (type == CKM_RSA_X_509) ? 0 : 1;
    // A padder that cannot be built is a parameter refused.
    unsigned int status =
        RsaMechanism::guarded([&] { return m_oaep.choose(mechanism); }, kMechanismParamInvalid,
                              kMechanismParamInvalid, kMechanismParamInvalid);
    if (status != 0)
        return status;
    return instantiateKey() ? 0 : kGeneralFailure;
}

unsigned int CRSAPrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                        unsigned char** output, unsigned int* outputLength)
{
    if (outputLength == nullptr)
        return kNullArgument;
    *outputLength = 0;
    if (m_softwareKey == nullptr || m_keyPair == nullptr)
        return kGeneralFailure;
    // output is the caller's byte buffer behind a cast. outputLength is written but not read as a
    // capacity, so the caller provides the room, as signBlockChecked does with a block plus one
    // byte.
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    return guarded(
        [&]() -> unsigned int
        {
            Algos::ByteArray data(input, static_cast<long>(inputLength));
            Algos::ByteArray signature(static_cast<long>(getBlockLength()) + 1);
            if (m_padded)
            {
                // Adds the padding and applies the private key, but no digest information: for
                // hashed mechanisms digestInfo has put that into the input already.
                Algos::DigitalSignature signer(*m_keyPair, Algos::DigitalSignature::PKCS1_TYPE1);
                signer.signRecover(data, signature);
            }
            else
            {
                m_softwareKey->sign(data, signature);
            }
            unsigned int n = static_cast<unsigned int>(signature.getLength());
            if (n > 0 && out != nullptr)
                memcpy(out, signature.getData(), n);
            *outputLength = n;
            return 0;
        });
}

unsigned int CRSAPrivateKey::_decryptBlock(unsigned char* input, unsigned int inputLength,
                                           unsigned char** output, unsigned int* outputLength)
{
    if (outputLength == nullptr)
        return kNullArgument;
    if (m_softwareKey == nullptr || m_keyPair == nullptr)
        return kGeneralFailure;
    // Here too output is a plain byte buffer behind a cast, and null asks for the length. Unlike
    // in _signBlock, outputLength carries the capacity in and the result length out.
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    unsigned int blockLength = getBlockLength();
    return guarded(
        [&]() -> unsigned int
        {
            Algos::ByteArray data(input, static_cast<long>(inputLength));
            Algos::ByteArray plain(static_cast<long>(blockLength) + 1);
            if (m_padded)
            {
                std::unique_ptr<Algos::RSACipher> cipher = cipherOf(m_softwareKey, m_oaep.getPadder());
                if (cipher == nullptr)
                    return kGeneralFailure;
                cipher->decrypt(data, plain);
                // An empty OAEP result is either the empty message or a block
                // that did not decode; only the first is a decryption.
                if (m_oaep.getPadder() != nullptr && plain.getLength() == 0)
                {
                    // Repeats the private key operation without padding and puts the block to the
                    // padder directly, because decode reports whether the block was valid while an
                    // empty result from decrypt does not.
                    Algos::ByteArray block((unsigned char)0, static_cast<long>(blockLength), 32);
                    m_softwareKey->sign(data, block);
                    Algos::ByteArray message(static_cast<long>(blockLength) + 1);
                    if (!m_oaep.getPadder()->decode(block, message))
                        return kBadValue;
                }
            }
            else
            {
                m_softwareKey->sign(data, plain);
            }
            unsigned int n = static_cast<unsigned int>(plain.getLength());
            // Raw decryption gives the whole block, leading zero bytes included.
            unsigned int resultLength = (!m_padded && n < blockLength) ? blockLength : n;
            if (out == nullptr)
            {
                *outputLength = resultLength;
                return 0;
            }
            if (*outputLength < resultLength)
            {
                *outputLength = resultLength;
                return kBufferTooSmall;
            }
            if (n > 0)
                memcpy(out, plain.getData(), n);
            // A raw result of 254 bytes under a 256-byte block is copied to the front, then moved
            // to the end of the 256 bytes. Padded results have n equal to resultLength, so nothing
            // moves.
            rightAlign(out, n, resultLength);
            *outputLength = resultLength;
            return 0;
        });
}

unsigned int CRSAPrivateKey::_signBlockFinal()
{
    // The library key lives for one operation; the next one builds it again from the component
    // members.
    releaseSoftwareKey();
    return 0;
}

unsigned int CRSAPrivateKey::_decryptBlockFinal()
{
    releaseSoftwareKey();
    return 0;
}

unsigned int CRSAPrivateKey::getLength()
{
    return static_cast<unsigned int>(m_modulus.GetLength()) * 8;
}

void CRSAPrivateKey::getModulus(CBuffer& modulus)
{
    modulus.SetBuffer(m_modulus);
}

void CRSAPrivateKey::setModulus(const CBuffer& modulus)
{
    // An empty modulus is ignored and the old one kept. Otherwise the attribute, the derived ID
    // and the bit length follow the stored bytes, so m_modulus has to be set first. The key size
    // is left to the callers.
    if (modulus.GetLength() == 0)
        return;
    stripped(modulus, m_modulus);
    m_attributes.setBuffer(CKA_MODULUS, m_modulus);
    manageID();
    setModulusLength(static_cast<unsigned int>(m_modulus.GetLength()) * 8);
}

void CRSAPrivateKey::getPublicExponent(CBuffer& exponent)
{
    exponent.SetBuffer(m_publicExponent);
}

void CRSAPrivateKey::setPublicExponent(const CBuffer& exponent)
{
    // The member serves to build the library key and the attribute answers reads by type, so both
    // are written together; the other component setters do the same.
    stripped(exponent, m_publicExponent);
    m_attributes.setBuffer(CKA_PUBLIC_EXPONENT, m_publicExponent);
}

void CRSAPrivateKey::setPublicExponent(CString hexExponent)
{
    CBuffer exponent(0);
    exponent.SetBuffer(hexExponent, true);
    setPublicExponent(exponent);
}

void CRSAPrivateKey::setValue(const CBuffer& value)
{
    // Expects a PKCS#8 private key structure whose octet string holds a PKCS#1 RSA key. Numbers
    // are collected in parts first and reach the members after the whole structure has been
    // accepted, so malformed input returns silently and leaves the key as it was.
    CBuffer der(value);
    if (der.GetLength() == 0)
        return;
    Elem outer;
    if (decode(der.GetLPBYTE(), der.GetLength(), &outer) != BER_OK)
        return;

    Elist* info = nullptr;
    Bytes* octets = nullptr;
    Elem key;
    bool keyDecoded = false;
    Elist* fields = nullptr;
    // The length test comes before the walk to the third element, which it guarantees to exist.
    // Three elements are version, algorithm and key; a fourth holds optional attributes.
    bool ok = is_seq(&outer, &info) && (elistlen(info) == 3 || elistlen(info) == 4) &&
              is_octetstring(&info->tl->tl->hd, &octets) && octets != nullptr;
    if (ok)
    {
        keyDecoded = decode(octets->data, octets->len, &key) == BER_OK;
        int version = -1;
        // Nine integers are expected: the version, zero for a two-prime key, and eight numbers.
        // The exact count also keeps the index into parts[8] in range.
        ok = keyDecoded && is_seq(&key, &fields) && elistlen(fields) == 9 && is_int(&fields->hd, &version) &&
             version == 0 && fields->hd.tag.num == BER_INTEGER;
    }

    CBuffer parts[8];
    if (ok)
    {
        int i = 0;
        for (Elist* l = fields->tl; l != nullptr && ok; l = l->tl, ++i)
        {
            Bytes* number = nullptr;
            if (!is_bigint(&l->hd, &number) || number == nullptr)
            {
                ok = false;
                break;
            }
            const unsigned char* p = number->data;
            int n = number->len;
            // DER puts a zero byte before a positive number whose top bit is set, so a 2048-bit
            // modulus arrives as 257 bytes and is stored as 256.
            if (n > 0 && p[0] == 0)
            {
                ++p;
                --n;
            }
            parts[i].SetBuffer(const_cast<unsigned char*>(p), n);
            // Small values are rebuilt for the caller; big ones belong to the element.
            if (l->hd.val.tag == VInt)
            {
                // Cleared and freed after parts has taken the number; the order matters because p
                // points into this memory.
                memset(number->data, 0, number->len);
                freebytes(number);
            }
        }
    }
    // The decoded records hold the private components: clear them first.
    if (keyDecoded)
    {
        // Runs for rejected keys as well, since decoding may have succeeded before a later check
        // failed. Small values sit in the element itself and are not touched by this loop.
        for (Elist* l = fields; l != nullptr; l = l->tl)
            if (l->hd.val.tag == VBigInt && l->hd.val.u.bigintval != nullptr)
                memset(l->hd.val.u.bigintval->data, 0, l->hd.val.u.bigintval->len);
        freevalfields(&key.val);
    }
    // The octet string carries the whole inner key in encoded form, and it has to be cleared
    // before freevalfields releases the outer element.
    if (octets != nullptr)
        memset(octets->data, 0, octets->len);
    freevalfields(&outer.val);
    if (!ok)
        return;

    // The order is that of the PKCS#1 structure: modulus, public exponent, private exponent, both
    // primes, both CRT exponents, coefficient.
    setModulus(parts[0]);
    setPublicExponent(parts[1]);
    setPrivateExponent(parts[2]);
    setPrimeP(parts[3]);
    setPrimeQ(parts[4]);
    setExponentP(parts[5]);
    setExponentQ(parts[6]);
    setCoefficient(parts[7]);
    // Built at once to learn the key size. If building fails, the components remain stored and the
    // size is not taken from them here.
    instantiateKey();
    if (m_softwareKey != nullptr)
        setSize(static_cast<unsigned int>(m_softwareKey->getSize()));
}

void CRSAPrivateKey::getPrivateExponent(CBuffer& exponent)
{
    exponent.SetBuffer(m_privateExponent);
}

void CRSAPrivateKey::setPrivateExponent(const CBuffer& exponent)
{
    stripped(exponent, m_privateExponent);
    m_attributes.setBuffer(CKA_PRIVATE_EXPONENT, m_privateExponent);
}

void CRSAPrivateKey::getPrimeP(CBuffer& prime)
{
    prime.SetBuffer(m_primeP);
}

void CRSAPrivateKey::setPrimeP(const CBuffer& prime)
{
    stripped(prime, m_primeP);
    m_attributes.setBuffer(CKA_PRIME_1, m_primeP);
}

void CRSAPrivateKey::getPrimeQ(CBuffer& prime)
{
    prime.SetBuffer(m_primeQ);
}

void CRSAPrivateKey::setPrimeQ(const CBuffer& prime)
{
    stripped(prime, m_primeQ);
    m_attributes.setBuffer(CKA_PRIME_2, m_primeQ);
}

void CRSAPrivateKey::getExponentP(CBuffer& exponent)
{
    exponent.SetBuffer(m_exponentP);
}

void CRSAPrivateKey::setExponentP(const CBuffer& exponent)
{
    stripped(exponent, m_exponentP);
    m_attributes.setBuffer(CKA_EXPONENT_1, m_exponentP);
}

void CRSAPrivateKey::getExponentQ(CBuffer& exponent)
{
    exponent.SetBuffer(m_exponentQ);
}

void CRSAPrivateKey::setExponentQ(const CBuffer& exponent)
{
    stripped(exponent, m_exponentQ);
    m_attributes.setBuffer(CKA_EXPONENT_2, m_exponentQ);
}

void CRSAPrivateKey::getCoefficient(CBuffer& coefficient)
{
    coefficient.SetBuffer(m_coefficient);
}

void CRSAPrivateKey::setCoefficient(const CBuffer& coefficient)
{
    m_coefficient.SetBuffer(coefficient);
    m_attributes.setBuffer(CKA_COEFFICIENT, m_coefficient);
}

void CRSAPrivateKey::setModulusLength(unsigned int bits)
{
    m_attributes.setInteger(CKA_MODULUS_BITS, bits);
}

void CRSAPrivateKey::manageID()
{
    // Runs with each setModulus, so a derived ID follows the modulus, while an ID given through
    // setAttribute is left alone.
    if (m_idSet)
        return;
    m_attributes.setBuffer(CKA_ID, idOfModulus(m_modulus));
}

bool CRSAPrivateKey::isForQualifiedSignature()
{
    return false;
}

unsigned int CRSAPrivateKey::computeHashForQualifiedSignature(unsigned char*, unsigned int)
{
    return kFunctionNotSupported;
}

bool CRSAPrivateKey::instantiateKey()
{
    // buildSoftwareKey relies on this release: its error path takes a null m_keyPair to mean that
    // the new key has no owner yet.
    releaseSoftwareKey();
    if (m_primeP.GetLength() == 0 || m_primeQ.GetLength() == 0 || m_publicExponent.GetLength() == 0)
        return false;
    // Prefers the primes with the public exponent and falls back to modulus and private exponent
    // if that fails. The test above applies to both, so a key without primes is not built even
    // when the fallback values are there.
    bool built = buildSoftwareKey(true);
    if (!built && m_modulus.GetLength() > 0 && m_privateExponent.GetLength() > 0)
        built = buildSoftwareKey(false);
    if (!built)
        return false;
    setSize(static_cast<unsigned int>(m_keyPair->getSize()));
    return true;
}

bool CRSAPrivateKey::buildSoftwareKey(bool crt)
{
    Algos::RSAPrivateKey* key = nullptr;
    try
    {
        key = crt ? new Algos::RSAPrivateKey(toBig(m_primeP), toBig(m_primeQ), toBig(m_publicExponent))
                  : new Algos::RSAPrivateKey(toBig(m_modulus), toBig(m_privateExponent));
        // Once this constructor succeeds the pair owns the key, and m_softwareKey merely points
        // into it. The public half is null, as just private operations are run here.
        m_keyPair = new Algos::RSAKeyPair(key, static_cast<Algos::PublicKey*>(nullptr));
        m_softwareKey = key;
        return true;
    }
    catch (...)
    {
        // A pair that failed to build does not own the key.
        if (m_keyPair == nullptr)
            delete key;
        // Also covers a throw from the key's own constructor: key is still null then, and both
        // deletes do nothing.
        releaseSoftwareKey();
        return false;
    }
}
