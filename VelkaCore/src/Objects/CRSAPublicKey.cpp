/*
 * Performs RSA public-key work in software, in stages: an init picks the mechanism, updates gather
 * input, and a final hands one block to a hook and cleans up. Gathered input, OAEP setup and
 * signature mode live in stage(), while the key object keeps the modulus, the exponent and one
 * software key. Init hooks build that software key from the two numbers, and final hooks release
 * it, so a block hook must run between the two. PSS verification goes to the PSS object instead of
 * the software key. The modulus setter that takes a buffer also derives CKA_ID and
 * CKA_MODULUS_BITS.
 */
#include "Objects/CRSAPublicKey.h"

#include <cstring>
#include <memory>
#include <vector>

#include "ICardModuleBase.h"
#include "Objects/CHash.h"
#include "Objects/CPSS.h"
#include "Objects/RsaMechanism.h"

#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/Win32Status.h"
#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/pad/OaepPadder.h"
#include "Toolbox/crypto/rsa/DigitalSignature.h"
#include "Toolbox/crypto/rsa/RSACipher.h"
#include "Toolbox/crypto/rsa/RSAKeyPair.h"
#include "Toolbox/crypto/rsa/RSAPrivateKey.h"
#include "Toolbox/crypto/rsa/RSAPublicKey.h"

using namespace RsaMechanism;

namespace
{
const unsigned int kMechanismInvalid = CKR_MECHANISM_INVALID;
const unsigned int kMechanismParamInvalid = CKR_MECHANISM_PARAM_INVALID;
const unsigned int kBadValue = ERROR_INVALID_BLOCK;
const unsigned int kSizeError = ERROR_BAD_LENGTH;
const unsigned int kGeneralFailure = ERROR_GEN_FAILURE;
const unsigned int kPssSetupFailed = ERROR_ACCESS_DENIED;
// Also the answer when the pointer to a length is null.
const unsigned int kNotFinal = ERROR_INVALID_PARAMETER;
const unsigned int kMoreData = ERROR_MORE_DATA;

static_assert(RsaMechanism::kNullLength == kNotFinal, "a missing length is refused as by the other stages");
} // namespace

CRSAPublicKey::CRSAPublicKey(ICardModuleBase* module)
    : CPublicKey(module), m_modulus(0), m_publicExponent(0), m_padded(0), m_softwareKey(nullptr),
      m_keyPair(nullptr)
{
    addValidAttribute(CKA_MODULUS);
    addValidAttribute(CKA_MODULUS_BITS);
    addValidAttribute(CKA_PUBLIC_EXPONENT);

    // Modulus and exponent start out as empty attributes, so both exist before a value is set.
    m_attributes.setAttribute(CAttribute(CKA_MODULUS, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_PUBLIC_EXPONENT, nullptr, 0));
    m_attributes.setInteger(CKA_MODULUS_BITS, 0);
    m_attributes.setInteger(CKA_KEY_TYPE, CKK_RSA);
    setSize(0);
    // Cleared so that CKA_ID follows the modulus until setAttribute receives an explicit CKA_ID.
    m_idSet = 0;
}

CRSAPublicKey::~CRSAPublicKey()
{
    releaseSoftwareKey();
}

void CRSAPublicKey::releaseSoftwareKey()
{
    // The pair owns the public key that m_softwareKey points to, so deleting the pair frees both.
    // A separate delete of m_softwareKey would free it twice. With null pointers this does
    // nothing, so repeated calls do no harm.
    delete m_keyPair;
    m_keyPair = nullptr;
    m_softwareKey = nullptr;
}

CCardObject* CRSAPublicKey::clone()
{
    CRSAPublicKey* copy = new CRSAPublicKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CRSAPublicKey::setAttribute(const CAttribute& attribute)
{
    unsigned int type = attribute.getType();
    if (isInitialize())
    {
        // CKA_MODULUS_BITS is derived from the modulus, so an initialized object refuses it even
        // when modifiable. Before initialization none of these three checks apply.
        if (type == CKA_MODULUS_BITS)
            return kReadOnly;
        if (!isModifiable() && (type == CKA_MODULUS || type == CKA_PUBLIC_EXPONENT))
            return kReadOnly;
        if (!m_validAttributes.isAttributePresent(type))
            return kTypeInvalid;
    }
    if (type == CKA_ID)
    {
        // From here on manageID leaves CKA_ID alone, so a later modulus does not replace the ID
        // given here.
        m_idSet = 1;
    }
    else if (type == CKA_MODULUS)
    {
        // A local copy is needed because setModulus strips leading zeros in the buffer it is
        // handed, and the attribute is const.
        CBuffer value(0);
        attribute.asBuffer(value);
        setModulus(value);
        // Counted from the stripped modulus, in whole bytes: 256 bytes give a size of 2048, from
        // which getBlockLength gets 256 again.
        setSize(static_cast<unsigned int>(m_modulus.GetLength()) * 8);
    }
    else if (type == CKA_PUBLIC_EXPONENT)
    {
        CBuffer value(0);
        attribute.asBuffer(value);
        setPublicExponent(value);
    }
    return CPublicKey::setAttribute(attribute);
}

unsigned int CRSAPublicKey::getBlockLength()
{
    return getSize() / 8;
}

unsigned int CRSAPublicKey::getKeySpec()
{
    return canEncrypt() ? 1 : 2;
}

unsigned int CRSAPublicKey::encryptInit(const _MECHANISM_PARAM& mechanism)
{
    // The mechanism is checked before anything is emptied, so a refused one leaves the gathered
    // input as it was.
    unsigned int status = stage().rsaOaep().choose(mechanism);
    if (status != 0)
        return status;
    stage().workBuffer().Empty();
    // The outcome of building the software key is not reported here. If that fails, m_softwareKey
    // is null and _encryptBlock answers kGeneralFailure.
    startHooks(mechanism, [this](const _MECHANISM_PARAM& m) { return _encryptBlockInit(m); });
    return 0;
}

unsigned int CRSAPublicKey::encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                          unsigned int* outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    // No ciphertext comes out of an update, so a call without an output buffer is answered with
    // length 0 and its data is not gathered. The caller can then repeat the call with a buffer
    // without adding the data twice.
    if (out == nullptr)
        return 0;
    return collect(stage().workBuffer(), data, length, getBlockLength()) ? 0 : kSizeError;
}

unsigned int CRSAPublicKey::encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                         unsigned int* outLength)
{
    unsigned int blockLength = getBlockLength();
    unsigned int status;
    // Returning here keeps the gathered input and the software key, so the caller can repeat the
    // final with a suitable buffer. The new data is gathered only after this check, or a repeated
    // call would add it twice.
    if (!roomForBlock(out, outLength, blockLength, status))
        return status;
    collect(stage().workBuffer(), data, length);
    unsigned int inputLength = static_cast<unsigned int>(stage().workBuffer().GetLength());
    if (inputLength == 0 || inputLength > blockLength)
        return kSizeError;

    // Encryption, verification and recovery share one software key member, and another operation
    // may have replaced or released it since the init. The init hook is therefore passed again so
    // that the key can be rebuilt.
    resumeHooks([this](const _MECHANISM_PARAM& m) { return _encryptBlockInit(m); });
    status = _encryptBlock(stage().workBuffer().GetLPBYTE(), inputLength, out, outLength);
    alignToBlock(out, outLength, blockLength);
    // Cleanup runs whatever the status was, so a failed encryption needs a new encryptInit too.
    stage().workBuffer().Empty();
    hooksEnded();
    _encryptBlockFinal();
    return status;
}

unsigned int CRSAPublicKey::encryptAbort()
{
    stage().workBuffer().Empty();
    hooksEnded();
    _encryptBlockFinal();
    return 0;
}

unsigned int CRSAPublicKey::verifyInit(const _MECHANISM_PARAM& mechanism)
{
    // choose writes the mechanism meant for the block hook into this copy, which leaves the
    // caller's structure unchanged.
    _MECHANISM_PARAM hook = mechanism;
    unsigned int status = stage().rsaSign().choose(
        mechanism,
        [this, &mechanism]
        {
            // PSS needs a module that supports it and a modulus. The public exponent is demanded
            // as well, except for plain CKM_RSA_PKCS_PSS.
            ICardModuleBase* module = getICardModule();
            bool supported = module != nullptr && module->isRSAPSSSupported();
            bool needsExponent = mechanism.mechanism != CKM_RSA_PKCS_PSS;
            return !(m_modulus.GetLength() == 0 || (needsExponent && m_publicExponent.GetLength() == 0) ||
                     !supported);
        },
        hook.mechanism);
    if (status != 0)
        return status;

    // A hash object exists only when the mechanism hashes the message itself. Without one, the
    // updates gather the caller's bytes as the block.
    if (stage().rsaSign().getHash() != nullptr)
        stage().rsaSign().getHash()->digestInit(0);

    // The PSS object gets modulus and exponent here because it later checks the signature by
    // itself, without m_softwareKey.
    if (stage().rsaSign().getPss() != nullptr &&
        !stage().rsaSign().getPss()->initVerify(
            stage().rsaSign().getPssHash(), stage().rsaSign().getMgfHash(),
            pssSaltLength(mechanism.pParameter), m_modulus, m_publicExponent))
        return kPssSetupFailed;

    stage().workBuffer().Empty();
    startHooks(hook, [this](const _MECHANISM_PARAM& m) { return _verifyBlockInit(m); });
    return 0;
}

unsigned int CRSAPublicKey::verifyUpdate(unsigned char* data, unsigned int length)
{
    if (stage().rsaSign().getHash() != nullptr)
    {
        // Hashed data may have any length, while unhashed data below must fit in one block.
        stage().rsaSign().getHash()->digestUpdate(data, length);
        return 0;
    }
    return collect(stage().workBuffer(), data, length, getBlockLength()) ? 0 : kSizeError;
}

unsigned int CRSAPublicKey::verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                        unsigned int signatureLength)
{
    // Both branches leave the block to compare in the work buffer, so the length check and the
    // hook below serve hashed and unhashed mechanisms alike.
    if (stage().rsaSign().getHash() != nullptr)
        digestInfo(*stage().rsaSign().getHash(), data, length, stage().workBuffer());
    else
        collect(stage().workBuffer(), data, length);
    unsigned int blockInput = static_cast<unsigned int>(stage().workBuffer().GetLength());
    if (blockInput == 0 || blockInput > getBlockLength())
        return kSizeError;

    resumeHooks([this](const _MECHANISM_PARAM& m) { return _verifyBlockInit(m); });
    unsigned int status = 0;
    bool valid =
        _verifyBlock(stage().workBuffer().GetLPBYTE(), blockInput, signature, signatureLength, &status);
    // Ends the operation for a good and a bad signature alike. The result was saved in valid
    // beforehand, because this releases the software key.
    verifyAbort();
    // The hook's status is not passed on: a signature that does not match and a check that could
    // not run both give kSignatureInvalid.
    return valid ? 0 : kSignatureInvalid;
}

unsigned int CRSAPublicKey::verifyAbort()
{
    stage().workBuffer().Empty();
    hooksEnded();
    _verifyBlockFinal();
    return 0;
}

unsigned int CRSAPublicKey::verifyRecoverInit(const _MECHANISM_PARAM& mechanism)
{
    // Recovery returns the signed block itself, so only the two mechanisms without hashing or PSS
    // are accepted, and neither takes a parameter.
    if (mechanism.mechanism != CKM_RSA_PKCS && mechanism.mechanism != CKM_RSA_X_509)
        return kMechanismInvalid;
    if (hasParameter(mechanism))
        return kMechanismParamInvalid;
    stage().workBuffer().Empty();
    startHooks(mechanism, [this](const _MECHANISM_PARAM& m) { return _verifyRecoverBlockInit(m); });
    return 0;
}

unsigned int CRSAPublicKey::verifyRecoverFinal(unsigned char* signature, unsigned int signatureLength,
                                               unsigned char* out, unsigned int* outLength)
{
    if (signature == nullptr || signatureLength == 0 || signatureLength > getBlockLength())
        return kSizeError;
    resumeHooks([this](const _MECHANISM_PARAM& m) { return _verifyRecoverBlockInit(m); });
    unsigned int status = _verifyRecoverBlock(signature, signatureLength, out, outLength);
    // A size query and any failure leave the software key in place, so the caller can come back
    // with a larger buffer. For example, a null out may report 51 bytes, and a second call with 51
    // bytes of room gets them and ends the operation.
    if (out == nullptr || status != 0)
        return status;
    hooksEnded();
    _verifyRecoverBlockFinal();
    return 0;
}

unsigned int CRSAPublicKey::verifyRecoverAbort()
{
    hooksEnded();
    _verifyRecoverBlockFinal();
    return 0;
}

unsigned int CRSAPublicKey::encryptData(CHash* hash, unsigned char* data, unsigned int* length,
                                        unsigned int capacity, short final)
{
    if (!canEncrypt())
        return kNotPermitted;
    // The whole input must arrive in one call, as there is no gathering across calls here.
    if (!final)
        return kNotFinal;
    if (length == nullptr)
        return kNotFinal;
    unsigned int blockLength = getBlockLength();
    // Without data this is a size query, answered with one block, for example 256 for a 2048-bit
    // key.
    if (data == nullptr)
    {
        *length = blockLength;
        return 0;
    }
    if (capacity < blockLength)
    {
        *length = blockLength;
        return kBadLength;
    }
    // Ciphertext goes to a separate buffer because data still holds the plaintext, which the hash
    // reads after the encryption.
    std::vector<unsigned char> scratch(capacity, 0);
    unsigned int outLength = capacity;
    unsigned int status = encryptInit(getMechanism());
    if (status == 0)
        status = encryptFinal(data, *length, scratch.data(), &outLength);
    // Must come before *length is overwritten and data is reversed, since the hash covers the
    // plaintext.
    if (hash != nullptr)
        hash->hashData(data, *length, 0);
    *length = outLength;
    if (status != 0)
        return status == kMoreData ? kBadLength : status;
    // The ciphertext is handed back with its byte order reversed: 01 02 03 in scratch becomes 03
    // 02 01 in data.
    for (unsigned int i = 0; i < outLength; ++i)
        data[i] = scratch[outLength - 1 - i];
    return 0;
}

unsigned int CRSAPublicKey::initializeMechanism()
{
    _MECHANISM_PARAM mechanism;
    // PKCS#1 padding without a parameter is the mechanism that encryptData picks up through
    // getMechanism unless another one is set.
    mechanism.mechanism = CKM_RSA_PKCS;
    mechanism.ulParameterLen = 0;
    mechanism.pParameter = nullptr;
    setMechanism(mechanism);
    return 0;
}

void CRSAPublicKey::getModulus(CBuffer& modulus)
{
    modulus.SetBuffer(m_modulus);
}

void CRSAPublicKey::getPublicExponent(CBuffer& exponent)
{
    exponent.SetBuffer(m_publicExponent);
}

void CRSAPublicKey::setModulus(CString hexModulus)
{
    // Updates the CKA_MODULUS attribute only. CKA_ID and CKA_MODULUS_BITS are set by the overload
    // that takes a buffer.
    m_modulus.SetBuffer(hexModulus, true);
    m_modulus.removeExtraBytes();
    m_attributes.setBuffer(CKA_MODULUS, m_modulus);
}

void CRSAPublicKey::setModulus(CBuffer& modulus)
{
    // Stripping comes first so that the length counts significant bytes: 257 bytes with a leading
    // 00 become 256, hence 2048 bits. manageID reads m_modulus, so the member must be stored
    // before that call.
    modulus.removeExtraBytes();
    m_modulus.SetBuffer(modulus);
    m_attributes.setBuffer(CKA_MODULUS, m_modulus);
    manageID();
    setModulusLength(static_cast<unsigned int>(m_modulus.GetLength()) * 8);
}

void CRSAPublicKey::setPublicExponent(CString hexExponent)
{
    m_publicExponent.SetBuffer(hexExponent, true);
    m_publicExponent.removeExtraBytes();
    m_attributes.setBuffer(CKA_PUBLIC_EXPONENT, m_publicExponent);
}

void CRSAPublicKey::setPublicExponent(CBuffer& exponent)
{
    exponent.removeExtraBytes();
    m_publicExponent.SetBuffer(exponent);
    m_attributes.setBuffer(CKA_PUBLIC_EXPONENT, m_publicExponent);
}

void CRSAPublicKey::getAttributeInfoField(CBuffer& info)
{
    info.SetLength(0);
}

unsigned int CRSAPublicKey::_encryptBlock(const unsigned char* input, unsigned int inputLength,
                                          unsigned char* output, unsigned int* outputLength)
{
    // The incoming value of *outputLength is not read as a capacity. The output must have room for
    // a whole block, which encryptFinal settles through roomForBlock first.
    if (outputLength == nullptr)
        return kNotFinal;
    *outputLength = 0;
    if (m_softwareKey == nullptr)
        return kGeneralFailure;
    return guarded(
        [&]() -> unsigned int
        {
            Algos::ByteArray data(input, static_cast<long>(inputLength));
            Algos::ByteArray result(static_cast<long>(getBlockLength()) + 1);
            if (m_padded)
            {
                // The padder is null unless OAEP was chosen, so one call covers both CKM_RSA_PKCS
                // and CKM_RSA_PKCS_OAEP.
                std::unique_ptr<Algos::RSACipher> cipher =
                    cipherOf(m_softwareKey, stage().rsaOaep().getPadder());
                if (cipher == nullptr)
                    return kGeneralFailure;
                cipher->encrypt(data, result);
            }
            else
            {
                // Raw RSA encryption is the same public-key power as recovering a signature. With
                // modulus 33 and exponent 3, input 4 gives 64 mod 33 = 31.
                m_softwareKey->recover(data, result);
            }
            unsigned int n = static_cast<unsigned int>(result.getLength());
            if (n > 0 && output != nullptr)
                memcpy(output, result.getData(), n);
            *outputLength = n;
            return 0;
        },
        kSizeError, kBadValue, kGeneralFailure);
}

unsigned int CRSAPublicKey::_verifyRecoverBlock(const unsigned char* signature, unsigned int signatureLength,
                                                unsigned char* output, unsigned int* outputLength)
{
    if (outputLength == nullptr)
        return kNotFinal;
    if (m_softwareKey == nullptr || m_keyPair == nullptr)
        return kPssSetupFailed;
    return guarded(
        [&]() -> unsigned int
        {
            Algos::ByteArray sig(signature, static_cast<long>(signatureLength));
            Algos::ByteArray result(static_cast<long>(signatureLength) + 1);
            if (m_padded)
            {
                // Type 1 is the PKCS#1 padding for signatures, so recovery yields the content
                // without its padding. The raw branch returns the full result of the power.
                Algos::DigitalSignature verifier(*m_keyPair, Algos::DigitalSignature::PKCS1_TYPE1);
                verifier.recover(sig, result);
            }
            else
            {
                m_softwareKey->recover(sig, result);
            }
            unsigned int n = static_cast<unsigned int>(result.getLength());
            if (output == nullptr)
            {
                *outputLength = n;
                return 0;
            }
            // The capacity is read before the needed length replaces it, so a caller with too
            // small a buffer still learns the size.
            unsigned int capacity = *outputLength;
            *outputLength = n;
            if (capacity < n)
                return kSizeError;
            if (n > 0)
                memcpy(output, result.getData(), n);
            return 0;
        },
        kSizeError, kSignatureInvalid, kPssSetupFailed);
}

bool CRSAPublicKey::_verifyBlock(const unsigned char* block, unsigned int blockLength,
                                 const unsigned char* signature, unsigned int signatureLength,
                                 unsigned int* status)
{
    if (status == nullptr)
        return false;
    *status = 0;
    // Comes before the software key check because PSS works from the modulus and exponent given at
    // verifyInit.
    if (stage().rsaSign().getPss() != nullptr)
        return stage().rsaSign().getPss()->verify(block, blockLength, signature, signatureLength) != 0;
    if (signature == nullptr || m_softwareKey == nullptr || m_keyPair == nullptr)
    {
        *status = kGeneralFailure;
        return false;
    }
    // valid and *status are separate answers: a signature that was checked and does not match
    // leaves *status at 0 and returns false, while a check that could not run sets *status.
    bool valid = false;
    *status = guarded(
        [&]() -> unsigned int
        {
            Algos::ByteArray data(block, static_cast<long>(blockLength));
            Algos::ByteArray sig(signature, static_cast<long>(signatureLength));
            if (m_padded)
            {
                Algos::DigitalSignature verifier(*m_keyPair, Algos::DigitalSignature::PKCS1_TYPE1);
                valid = verifier.verifyRecover(data, sig);
            }
            else
            {
                valid = m_softwareKey->verify(data, sig);
            }
            return 0;
        },
        kSizeError, kBadValue, kGeneralFailure);
    return *status == 0 && valid;
}

unsigned int CRSAPublicKey::_encryptBlockFinal()
{
    releaseSoftwareKey();
    return 0;
}

unsigned int CRSAPublicKey::_encryptBlockInit(const _MECHANISM_PARAM& mechanism)
{
    m_padded = mechanism.mechanism == CKM_RSA_X_509 ? 0 : 1;
    return instantiateKey() ? 0 : kGeneralFailure;
}

unsigned int CRSAPublicKey::_verifyBlockInit(const _MECHANISM_PARAM& mechanism)
{
    unsigned int type = mechanism.mechanism;
    // PSS counts as unpadded here, since PKCS#1 type 1 padding must not be applied to its block.
    m_padded = (type == CKM_RSA_X_509 || isPss(type)) ? 0 : 1;
    return instantiateKey() ? 0 : kGeneralFailure;
}

unsigned int CRSAPublicKey::_verifyBlockFinal()
{
    releaseSoftwareKey();
    return 0;
}

unsigned int CRSAPublicKey::_verifyRecoverBlockInit(const _MECHANISM_PARAM& mechanism)
{
    m_padded = mechanism.mechanism == CKM_RSA_X_509 ? 0 : 1;
    return instantiateKey() ? 0 : kGeneralFailure;
}

unsigned int CRSAPublicKey::_verifyRecoverBlockFinal()
{
    releaseSoftwareKey();
    return 0;
}

void CRSAPublicKey::setModulusLength(unsigned int bits)
{
    m_attributes.setInteger(CKA_MODULUS_BITS, bits);
}

void CRSAPublicKey::manageID()
{
    // An ID set explicitly wins. Otherwise each new modulus brings a new ID derived from it.
    if (m_idSet)
        return;
    m_attributes.setBuffer(CKA_ID, idOfModulus(m_modulus));
}

bool CRSAPublicKey::instantiateKey()
{
    // Dropping the old key first frees it and also makes m_keyPair null, which the catch block
    // relies on.
    releaseSoftwareKey();
    CBuffer modulus(0), exponent(0);
    getModulus(modulus);
    getPublicExponent(exponent);
    Algos::RSAPublicKey* key = nullptr;
    try
    {
        key = new Algos::RSAPublicKey(toBig(modulus), toBig(exponent));
        // The pair has no private half and takes over the public key, so m_softwareKey is only a
        // borrowed pointer.
        m_keyPair = new Algos::RSAKeyPair(static_cast<Algos::PrivateKey*>(nullptr), key);
        m_softwareKey = key;
    }
    catch (...)
    {
        // A null pair means that the key never found an owner and must be deleted here. Once the
        // pair exists, releaseSoftwareKey frees the key with it.
        if (m_keyPair == nullptr)
            delete key;
        releaseSoftwareKey();
        return false;
    }
    // The size now comes from the built key, replacing the one counted from modulus bytes.
    setSize(static_cast<unsigned int>(m_keyPair->getSize()));
    return true;
}
