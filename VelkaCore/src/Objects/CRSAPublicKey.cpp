#include "CRSAPublicKey.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "CHash.h"
#include "CPSS.h"
#include "ICardModuleBase.h"

#include "ByteArray.h"
#include "bigint/BigInteger.h"
#include "exceptions/CInvalidDataSize.h"
#include "exceptions/CInvalidDataValue.h"
#include "hash/SHA1.h"
#include "pad/OaepPadder.h"
#include "pad/Padder.h"
#include "rsa/AsymCipher.h"
#include "rsa/DigitalSignature.h"
#include "rsa/RSACipher.h"
#include "rsa/RSAKeyPair.h"
#include "rsa/RSAPrivateKey.h"
#include "rsa/RSAPublicKey.h"

namespace
{
const unsigned int kMechanismInvalid = 0x70;
const unsigned int kMechanismParamInvalid = 0x71;
const unsigned int kBufferTooSmall = 8;
const unsigned int kBadValue = 9;
const unsigned int kSizeError = 24;
const unsigned int kGeneralFailure = 31;
const unsigned int kPssSetupFailed = 5;
const unsigned int kNotFinal = 87;
const unsigned int kMoreData = 234;
const unsigned int kPssParamLength = 24;
const unsigned int kOaepParamLength = 40;

bool isPss(unsigned int type)
{
    return type == CKM_RSA_PKCS_PSS || type == CKM_SHA256_RSA_PKCS_PSS || type == CKM_SHA384_RSA_PKCS_PSS
           || type == CKM_SHA512_RSA_PKCS_PSS;
}

unsigned int hashOfSignMechanism(unsigned int type)
{
    switch (type) {
    case CKM_MD2_RSA_PKCS:
        return 0x8001;
    case CKM_MD5_RSA_PKCS:
        return 0x8003;
    case CKM_SHA1_RSA_PKCS:
        return 0x8004;
    case CKM_RIPEMD128_RSA_PKCS:
        return 0x230;
    case CKM_RIPEMD160_RSA_PKCS:
        return 0x240;
    case CKM_SHA256_RSA_PKCS:
        return 0x800C;
    case CKM_SHA384_RSA_PKCS:
        return 0x800D;
    case CKM_SHA512_RSA_PKCS:
        return 0x800E;
    default:
        return 0;
    }
}

uint64_t field64(const unsigned char* parameter, int index)
{
    uint64_t v;
    memcpy(&v, parameter + 8 * index, sizeof(v));
    return v;
}

bool hasParameter(const _MECHANISM_PARAM& mechanism)
{
    return mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0;
}

// Statuses for the exceptions of the algorithm library: size, value, other.
template <typename F>
unsigned int guarded(F body, unsigned int sizeStatus, unsigned int valueStatus, unsigned int otherStatus)
{
    try {
        return body();
    } catch (const Algos::Padder::CInvalidDataSize&) {
        return sizeStatus;
    } catch (const Algos::Key::CInvalidDataSize&) {
        return sizeStatus;
    } catch (const Algos::CInvalidDataSize&) {
        return sizeStatus;
    } catch (const Algos::Padder::CInvalidDataValue&) {
        return valueStatus;
    } catch (const Algos::CInvalidDataValue&) {
        return valueStatus;
    } catch (...) {
        return otherStatus;
    }
}

Algos::BigInteger toBig(const CBuffer& b)
{
    return Algos::BigInteger(b.GetLPBYTE(), static_cast<unsigned int>(b.GetLength()));
}
} // namespace

CRSAPublicKey::CRSAPublicKey(ICardModuleBase* module)
    : CPublicKey(module), m_modulus(0), m_publicExponent(0), m_hash(nullptr), m_pss(nullptr),
      m_oaepPadder(nullptr), m_oaepLabel(nullptr), m_oaepLabelLength(0), m_padded(0), m_softwareKey(nullptr),
      m_keyPair(nullptr)
{
    addValidAttribute(CKA_MODULUS);
    addValidAttribute(CKA_MODULUS_BITS);
    addValidAttribute(CKA_PUBLIC_EXPONENT);

    m_attributes.setAttribute(CAttribute(CKA_MODULUS, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_PUBLIC_EXPONENT, nullptr, 0));
    m_attributes.setInteger(CKA_MODULUS_BITS, 0);
    m_attributes.setInteger(CKA_KEY_TYPE, CKK_RSA);
    setSize(0);
    m_idSet = 0;
}

CRSAPublicKey::~CRSAPublicKey()
{
    delete m_hash;
    delete m_pss;
    releaseOaep();
    releaseSoftwareKey();
}

void CRSAPublicKey::releaseSoftwareKey()
{
    delete m_keyPair;
    m_keyPair = nullptr;
    m_softwareKey = nullptr;
}

void CRSAPublicKey::releaseOaep()
{
    delete m_oaepPadder;
    m_oaepPadder = nullptr;
    delete[] m_oaepLabel;
    m_oaepLabel = nullptr;
    m_oaepLabelLength = 0;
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
    if (isInitialize()) {
        if (type == CKA_MODULUS_BITS)
            return kReadOnly;
        if (!isModifiable() && (type == CKA_MODULUS || type == CKA_PUBLIC_EXPONENT))
            return kReadOnly;
        if (!m_validAttributes.isAttributePresent(type))
            return kTypeInvalid;
    }
    if (type == CKA_ID) {
        m_idSet = 1;
    } else if (type == CKA_MODULUS) {
        CBuffer value(0);
        attribute.asBuffer(value);
        setModulus(value);
        setSize(static_cast<unsigned int>(m_modulus.GetLength()) * 8);
    } else if (type == CKA_PUBLIC_EXPONENT) {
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
    unsigned int type = mechanism.mechanism;
    if (type == CKM_RSA_PKCS || type == CKM_RSA_X_509) {
        if (hasParameter(mechanism))
            return kMechanismParamInvalid;
        releaseOaep();
    } else if (type == CKM_RSA_PKCS_OAEP) {
        if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != kOaepParamLength)
            return kMechanismParamInvalid;
        uint64_t hashMechanism = field64(mechanism.pParameter, 0);
        uint64_t mgf = field64(mechanism.pParameter, 1);
        uint64_t sourceData = field64(mechanism.pParameter, 3);
        uint64_t sourceLength = field64(mechanism.pParameter, 4);
        if ((sourceData != 0) != (sourceLength != 0))
            return kMechanismParamInvalid;
        releaseOaep();
        if (sourceLength != 0) {
            m_oaepLabelLength = static_cast<unsigned int>(sourceLength);
            m_oaepLabel = new unsigned char[m_oaepLabelLength];
            memcpy(m_oaepLabel, reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(sourceData)),
                   m_oaepLabelLength);
        }
        m_oaepPadder = new Algos::OaepPadder(
            static_cast<int>(CHash::convertHashMechanism(static_cast<unsigned int>(hashMechanism))),
            static_cast<int>(CHash::convertHashMechanism(static_cast<unsigned int>(mgf))), m_oaepLabel,
            static_cast<int>(m_oaepLabelLength));
    } else {
        return kMechanismInvalid;
    }
    m_workBuffer.Empty();
    _encryptBlockInit(mechanism);
    return 0;
}

unsigned int CRSAPublicKey::encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                          unsigned int* outLength)
{
    if (outLength != nullptr)
        *outLength = 0;
    if (out == nullptr)
        return 0;
    if (data != nullptr && length > 0)
        m_workBuffer += CBuffer(data, static_cast<int>(length));
    if (static_cast<unsigned int>(m_workBuffer.GetLength()) > getBlockLength())
        return kSizeError;
    return 0;
}

unsigned int CRSAPublicKey::encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                         unsigned int* outLength)
{
    if (outLength == nullptr)
        return kNotFinal;
    unsigned int blockLength = getBlockLength();
    if (out == nullptr) {
        *outLength = blockLength;
        return 0;
    }
    if (*outLength < blockLength) {
        *outLength = blockLength;
        return kBufferTooSmall;
    }
    if (data != nullptr && length > 0)
        m_workBuffer += CBuffer(data, static_cast<int>(length));
    unsigned int inputLength = static_cast<unsigned int>(m_workBuffer.GetLength());
    if (inputLength == 0 || inputLength > blockLength)
        return kSizeError;

    unsigned int status = _encryptBlock(m_workBuffer.GetLPBYTE(), inputLength, out, outLength);
    if (*outLength < blockLength) {
        unsigned int n = *outLength;
        memmove(out + (blockLength - n), out, n);
        memset(out, 0, blockLength - n);
        *outLength = blockLength;
    }
    m_workBuffer.Empty();
    _encryptBlockFinal();
    return status;
}

unsigned int CRSAPublicKey::encryptAbort()
{
    m_workBuffer.Empty();
    _encryptBlockFinal();
    return 0;
}

unsigned int CRSAPublicKey::verifyInit(const _MECHANISM_PARAM& mechanism)
{
    delete m_hash;
    m_hash = nullptr;
    delete m_pss;
    m_pss = nullptr;

    _MECHANISM_PARAM hook = mechanism;
    unsigned int type = mechanism.mechanism;
    unsigned int hashId = hashOfSignMechanism(type);
    unsigned int pssHash = 0;

    if (type == CKM_RSA_PKCS || type == CKM_RSA_X_509) {
        if (hasParameter(mechanism))
            return kMechanismParamInvalid;
    } else if (hashId != 0) {
        if (hasParameter(mechanism))
            return kMechanismParamInvalid;
        m_hash = CHash::createHash(hashId);
        if (m_hash == nullptr)
            return kMechanismInvalid;
        hook.mechanism = CKM_RSA_PKCS;
    } else if (isPss(type)) {
        ICardModuleBase* module = getICardModule();
        bool supported = module != nullptr && module->isRSAPSSSupported();
        bool needsExponent = type != CKM_RSA_PKCS_PSS;
        if (m_modulus.GetLength() == 0 || (needsExponent && m_publicExponent.GetLength() == 0) || !supported)
            return kMechanismParamInvalid;
        if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != kPssParamLength)
            return kMechanismParamInvalid;
        switch (type) {
        case CKM_SHA256_RSA_PKCS_PSS:
            pssHash = 0x800C;
            break;
        case CKM_SHA384_RSA_PKCS_PSS:
            pssHash = 0x800D;
            break;
        case CKM_SHA512_RSA_PKCS_PSS:
            pssHash = 0x800E;
            break;
        default:
            switch (field64(mechanism.pParameter, 0)) {
            case CKM_SHA256:
                pssHash = 0x800C;
                break;
            case CKM_SHA384:
                pssHash = 0x800D;
                break;
            case CKM_SHA512:
                pssHash = 0x800E;
                break;
            default:
                return kMechanismInvalid;
            }
        }
        m_pss = new CPSS();
        hook.mechanism = CKM_RSA_PKCS_PSS;
    } else {
        return kMechanismInvalid;
    }

    if (m_hash != nullptr)
        m_hash->digestInit(0);

    if (m_pss != nullptr) {
        uint64_t mgf = field64(mechanism.pParameter, 1);
        if (mgf != CKG_MGF1_SHA256 && mgf != CKG_MGF1_SHA384 && mgf != CKG_MGF1_SHA512)
            return kMechanismInvalid;
        unsigned int mgfHash = 0x800A + static_cast<unsigned int>(mgf);
        int saltLength = static_cast<int>(static_cast<uint32_t>(field64(mechanism.pParameter, 2)));
        if (!m_pss->initVerify(pssHash, mgfHash, saltLength, m_modulus, m_publicExponent))
            return kPssSetupFailed;
    }

    m_workBuffer.Empty();
    _verifyBlockInit(hook);
    return 0;
}

unsigned int CRSAPublicKey::verifyUpdate(unsigned char* data, unsigned int length)
{
    if (m_hash != nullptr) {
        m_hash->digestUpdate(data, length);
        return 0;
    }
    if (data != nullptr && length > 0)
        m_workBuffer += CBuffer(data, static_cast<int>(length));
    if (static_cast<unsigned int>(m_workBuffer.GetLength()) > getBlockLength())
        return kSizeError;
    return 0;
}

unsigned int CRSAPublicKey::verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                        unsigned int signatureLength)
{
    if (m_hash != nullptr) {
        m_hash->getOIDHeader(m_workBuffer);
        int prefix = m_workBuffer.GetLength();
        unsigned int hashLength = m_hash->getHashLength();
        m_workBuffer.SetLength(prefix + static_cast<int>(hashLength));
        m_hash->digestFinal(data, length, m_workBuffer.GetLPBYTE() + prefix, &hashLength);
    } else if (data != nullptr && length > 0) {
        m_workBuffer += CBuffer(data, static_cast<int>(length));
    }
    unsigned int blockInput = static_cast<unsigned int>(m_workBuffer.GetLength());
    if (blockInput == 0 || blockInput > getBlockLength())
        return kSizeError;

    unsigned int status = 0;
    bool valid = _verifyBlock(m_workBuffer.GetLPBYTE(), blockInput, signature, signatureLength, &status);
    verifyAbort();
    return valid ? 0 : kSignatureInvalid;
}

unsigned int CRSAPublicKey::verifyAbort()
{
    m_workBuffer.Empty();
    _verifyBlockFinal();
    return 0;
}

unsigned int CRSAPublicKey::verifyRecoverInit(const _MECHANISM_PARAM& mechanism)
{
    if (mechanism.mechanism != CKM_RSA_PKCS && mechanism.mechanism != CKM_RSA_X_509)
        return kMechanismInvalid;
    if (hasParameter(mechanism))
        return kMechanismParamInvalid;
    m_workBuffer.Empty();
    _verifyRecoverBlockInit(mechanism);
    return 0;
}

unsigned int CRSAPublicKey::verifyRecoverFinal(unsigned char* signature, unsigned int signatureLength,
                                               unsigned char* out, unsigned int* outLength)
{
    if (signature == nullptr || signatureLength == 0 || signatureLength > getBlockLength())
        return kSizeError;
    unsigned int status = _verifyRecoverBlock(signature, signatureLength, out, outLength);
    if (out == nullptr || status != 0)
        return status;
    _verifyRecoverBlockFinal();
    return 0;
}

unsigned int CRSAPublicKey::verifyRecoverAbort()
{
    _verifyRecoverBlockFinal();
    return 0;
}

unsigned int CRSAPublicKey::encryptData(CHash* hash, unsigned char* data, unsigned int* length,
                                        unsigned int capacity, short final)
{
    if (!canEncrypt())
        return kNotPermitted;
    if (!final)
        return kNotFinal;
    if (length == nullptr)
        return kNotFinal;
    unsigned int blockLength = getBlockLength();
    if (data == nullptr) {
        *length = blockLength;
        return 0;
    }
    if (capacity < blockLength) {
        *length = blockLength;
        return kBadLength;
    }
    std::vector<unsigned char> scratch(capacity, 0);
    unsigned int outLength = capacity;
    unsigned int status = encryptInit(getMechanism());
    if (status == 0)
        status = encryptFinal(data, *length, scratch.data(), &outLength);
    if (hash != nullptr)
        hash->hashData(data, *length, 0);
    *length = outLength;
    if (status != 0)
        return status == kMoreData ? kBadLength : status;
    for (unsigned int i = 0; i < outLength; ++i)
        data[i] = scratch[outLength - 1 - i];
    return 0;
}

unsigned int CRSAPublicKey::initializeMechanism()
{
    _MECHANISM_PARAM mechanism;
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
    m_modulus.SetBuffer(hexModulus, true);
    m_modulus.removeExtraBytes();
    m_attributes.setBuffer(CKA_MODULUS, m_modulus);
}

void CRSAPublicKey::setModulus(CBuffer& modulus)
{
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
    if (outputLength == nullptr)
        return kNotFinal;
    *outputLength = 0;
    if (m_softwareKey == nullptr)
        return kGeneralFailure;
    return guarded(
        [&]() -> unsigned int {
            Algos::ByteArray data(input, static_cast<long>(inputLength));
            Algos::ByteArray result(static_cast<long>(getBlockLength()) + 1);
            if (m_padded) {
                Algos::RSACipher* cipher = m_oaepPadder != nullptr
                                               ? Algos::AsymCipher::getInstance(m_softwareKey, m_oaepPadder)
                                               : Algos::AsymCipher::getInstance(m_softwareKey);
                if (cipher == nullptr)
                    return kGeneralFailure;
                try {
                    cipher->encrypt(data, result);
                } catch (...) {
                    delete cipher;
                    throw;
                }
                delete cipher;
            } else {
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
        [&]() -> unsigned int {
            Algos::ByteArray sig(signature, static_cast<long>(signatureLength));
            Algos::ByteArray result(static_cast<long>(signatureLength) + 1);
            if (m_padded) {
                Algos::DigitalSignature verifier(*m_keyPair, Algos::DigitalSignature::PKCS1_TYPE1);
                verifier.recover(sig, result);
            } else {
                m_softwareKey->recover(sig, result);
            }
            unsigned int n = static_cast<unsigned int>(result.getLength());
            if (output == nullptr) {
                *outputLength = n;
                return 0;
            }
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
                                 const unsigned char* signature, unsigned int signatureLength, unsigned int* status)
{
    if (status == nullptr)
        return false;
    *status = 0;
    if (m_pss != nullptr)
        return m_pss->verify(block, blockLength, signature, signatureLength) != 0;
    if (signature == nullptr || m_softwareKey == nullptr || m_keyPair == nullptr) {
        *status = kGeneralFailure;
        return false;
    }
    bool valid = false;
    *status = guarded(
        [&]() -> unsigned int {
            Algos::ByteArray data(block, static_cast<long>(blockLength));
            Algos::ByteArray sig(signature, static_cast<long>(signatureLength));
            if (m_padded) {
                Algos::DigitalSignature verifier(*m_keyPair, Algos::DigitalSignature::PKCS1_TYPE1);
                valid = verifier.verifyRecover(data, sig);
            } else {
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
    if (m_idSet)
        return;
    unsigned char digest[20];
    Algos::SHA1 sha;
    sha.process(m_modulus.GetLPBYTE(), m_modulus.GetLength(), digest);
    m_attributes.setBuffer(CKA_ID, CBuffer(digest, sizeof(digest)));
}

bool CRSAPublicKey::instantiateKey()
{
    releaseSoftwareKey();
    CBuffer modulus(0), exponent(0);
    getModulus(modulus);
    getPublicExponent(exponent);
    Algos::RSAPublicKey* key = nullptr;
    try {
        key = new Algos::RSAPublicKey(toBig(modulus), toBig(exponent));
        m_keyPair = new Algos::RSAKeyPair(static_cast<Algos::PrivateKey*>(nullptr), key);
        m_softwareKey = key;
    } catch (...) {
        if (m_keyPair == nullptr)
            delete key;
        releaseSoftwareKey();
        return false;
    }
    setSize(static_cast<unsigned int>(m_keyPair->getSize()));
    return true;
}
