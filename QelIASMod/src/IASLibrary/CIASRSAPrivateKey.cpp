/*
 * Creates and fills the private half of an RSA key on the card, then signs and decrypts with it.
 * createObjectValue builds the SDO through createSDO and sends the five key components one by one.
 * _signBlock selects the key's application and takes one of two routes: signQualified when
 * isForQualifiedSignature agrees, signForAuthentication otherwise. Both the choice and the
 * qualified route read the hash object kept in stage(), and without one the mechanism noted by
 * _signBlockInit decides.
 */
#include "IASLibrary/CIASRSAPrivateKey.h"

#include <cstring>
#include <cwchar>

#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "IASLibrary/IasKeySupport.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CHash.h"
#include "Objects/CRSAPublicKey.h"
#include "P15Objects/CP15KeyContainer.h"
#include "P15Objects/CP15RSAPrivateKeyObject.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"

using namespace IasKeySupport;

namespace
{

// The first field takes the SDO number as two hex digits, the second the key size in bytes as
// four: number 5 and 2048 bits give 05 and 0100. The two control templates differ only where one
// has 12 and the other 00.
const char* const CONTROL_PRIVATE =
    "7021BF90%02x1DA01B9E01008002%04xA1128C07FB1212121212009C07FB121212121200";
const char* const CONTROL_PUBLIC = "7021BF90%02x1DA01B9E01008002%04xA1128C07FB0000000000009C07FB000000000000";
const char* const USAGE = "700ABF90%02x067F4803800100";

// Windows CryptoAPI hash identifiers, compared with what CHash::getAlgID returns.
const unsigned int CALG_SHA1 = 0x8004;
const unsigned int CALG_SHA256 = 0x800C;
const unsigned int CALG_SHA384 = 0x800D;
const unsigned int CALG_SHA512 = 0x800E;

const unsigned int WORK_BUFFER_SIZE = 4096;
const unsigned int ALGO_CLIENT_SERVER = 0x02;
const unsigned int ALGO_DECIPHER = 0x1A;

// length is stored separately because the SHA-1 entry fills only 11 of the 15 bytes; comparing all
// 15 would run into the hash that follows.
struct DigestInfoPrefix
{
    unsigned char bytes[15];
    unsigned int length;
    unsigned int hashLength;
    unsigned long mechanism;
};

// The AlgorithmIdentifier of each hash as it follows the SEQUENCE header.
const DigestInfoPrefix PREFIXES[] = {
    {{0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00}, 11, 20, CKM_SHA1_RSA_PKCS},
    {{0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00},
     15,
     32,
     CKM_SHA256_RSA_PKCS},
    {{0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00},
     15,
     48,
     CKM_SHA384_RSA_PKCS},
    {{0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00},
     15,
     64,
     CKM_SHA512_RSA_PKCS},
};

// On false the mechanism is left as it was. isForQualifiedSignature needs only the answer, while
// signQualified passes the mechanism on to the card.
bool mechanismOfHash(unsigned int algId, unsigned long& mechanism)
{
    switch (algId)
    {
    case CALG_SHA1:
        mechanism = CKM_SHA1_RSA_PKCS;
        return true;
    case CALG_SHA256:
        mechanism = CKM_SHA256_RSA_PKCS;
        return true;
    case CALG_SHA384:
        mechanism = CKM_SHA384_RSA_PKCS;
        return true;
    case CALG_SHA512:
        mechanism = CKM_SHA512_RSA_PKCS;
        return true;
    default:
        return false;
    }
}

// The hash inside a complete DigestInfo (2 header bytes, the algorithm,
// the OCTET STRING header, the hash); false for anything else.
bool hashOfDigestInfo(const unsigned char* data, unsigned int length, const unsigned char*& hash,
                      unsigned int& hashLength, unsigned long& mechanism)
{
    // At least two bytes are required, or length - 2 in the loop would wrap round to a huge value.
    if (data == nullptr || length < 2)
        return false;
    for (const DigestInfoPrefix& prefix : PREFIXES)
    {
        if (length - 2 < prefix.length || std::memcmp(data + 2, prefix.bytes, prefix.length) != 0)
            continue;
        // For SHA-256 this is 2 + 15 + 2 + 32 = 51 bytes, for SHA-1 2 + 11 + 2 + 20 = 35.
        const unsigned int total = 2 + prefix.length + 2 + prefix.hashLength;
        // The algorithm bytes have matched and no two entries share them, so a wrong total ends
        // the search.
        if (length != total)
            return false;
        hash = data + length - prefix.hashLength;
        hashLength = prefix.hashLength;
        mechanism = prefix.mechanism;
        return true;
    }
    return false;
}

VirtualSlotMode reAuthenticationMode(CCardObject& key)
{
    return key.isQualified() ? 2 : 0;
}

} // namespace

CIASRSAPrivateKey::CIASRSAPrivateKey(ICardModuleBase* module) : CIASPrivateKeyObject(module) {}

CIASRSAPrivateKey::~CIASRSAPrivateKey() {}

// Creates the object without any key value, in two commands: the control data, then the usage.
// Generation on the card needs no more than this; an import goes on to createObjectValue. The
// template is chosen by isPrivate() as it stands at the time of the call.
unsigned int CIASRSAPrivateKey::createSDO()
{
    CIASCardModule* card = module(getICardModule());
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = selectKeyAdf(*this);
    if (status != 0)
        return status;
    const unsigned int reference = getSdoReference();
    const unsigned int bytes = getSize() / 8;
    status = card->putDataForSDO(
        hexTemplate(isPrivate() ? CONTROL_PRIVATE : CONTROL_PUBLIC, reference, bytes), false);
    if (status != 0)
        return status;
    return card->putDataForSDO(hexTemplate(USAGE, reference), false);
}

unsigned int CIASRSAPrivateKey::createObjectValue()
{
    CIASCardModule* card = module(getICardModule());
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = createSDO();
    if (status != 0)
        return status;
    // Each component is half the modulus long: 2048 bits give 128 bytes.
    const unsigned int half = getSize() / 16;
    // Pairs a getter with the tag its value is sent under, so one loop can pad, send and wipe all
    // five.
    struct Component
    {
        void (CRSAPrivateKey::*get)(CBuffer&);
        unsigned char tag;
    };
    const Component components[] = {
        {&CRSAPrivateKey::getPrimeP, CIASCardModule::IAS_RSA_PRIVATE_P_COMPONENT_TAG},
        {&CRSAPrivateKey::getPrimeQ, CIASCardModule::IAS_RSA_PRIVATE_Q_COMPONENT_TAG},
        {&CRSAPrivateKey::getExponentP, CIASCardModule::IAS_RSA_PRIVATE_DP_COMPONENT_TAG},
        {&CRSAPrivateKey::getExponentQ, CIASCardModule::IAS_RSA_PRIVATE_DQ_COMPONENT_TAG},
        {&CRSAPrivateKey::getCoefficient, CIASCardModule::IAS_RSA_PRIVATE_COEF_COMPONENT_TAG},
    };
    for (const Component& component : components)
    {
        CBuffer value(0);
        (this->*component.get)(value);
        // A number with leading zero bytes may come shorter than its field; one of 127 bytes gets
        // a single 00 in front to make 128.
        CUtils::PadLeft(value, half, 0x00);
        status = card->putPrivateComponent(getSdoReference(), component.tag, value,
                                           CIASCardModule::IAS_RSA_PRIVATE_PORTION);
        // The wipe comes before the status check, so the secret bytes are cleared when the card
        // refuses them as well.
        if (value.GetLength() > 0)
            CUtils::SecureZeroMemory(value.GetLPBYTE(), static_cast<unsigned long>(value.GetLength()));
        if (status != 0)
        {
            // A key that lacks a component is removed rather than left on the card.
            removeObject();
            return status;
        }
    }
    return 0;
}

// The id is computed from the modulus, so m_modulus must be set before an id is asked for.
void CIASRSAPrivateKey::manageGetId(CBuffer& id)
{
    modulusKeyId(m_modulus, id);
}

// Three things decide: the descriptor must allow PSO signatures, a hash object must be one that
// mechanismOfHash knows, and without a hash object the noted mechanism must be CKM_RSA_PKCS.
bool CIASRSAPrivateKey::isForQualifiedSignature()
{
    CP15RSAPrivateKeyObject* descriptor = getP15Descriptor();
    if (descriptor == nullptr || !descriptor->canPsoCds())
        return false;
    CHash* hash = stage().rsaSign().getHash();
    if (hash != nullptr)
    {
        unsigned long mechanism = 0;
        return mechanismOfHash(hash->getAlgID(), mechanism);
    }
    return m_signMechanism == CKM_RSA_PKCS;
}

unsigned int CIASRSAPrivateKey::computeHashForQualifiedSignature(unsigned char* data, unsigned int length)
{
    return hashForQualifiedSignature(stage().rsaSign().getHash(), data, length);
}

// Nothing is noted, because _decryptBlock uses ALGO_DECIPHER whatever the mechanism.
unsigned int CIASRSAPrivateKey::_decryptBlockInit(const _MECHANISM_PARAM&)
{
    return 0;
}

// Sends the bare digest to the card together with the mechanism that names its hash. With a hash
// object the digest is taken from the end of the input; without one the input must be a complete
// DigestInfo, and anything else is refused, with no fall back to signForAuthentication. The card
// pointer has already been checked by _signBlock.
unsigned int CIASRSAPrivateKey::signQualified(unsigned char* input, unsigned int inputLength,
                                              unsigned char** output, unsigned int* outputLength)
{
    CIASCardModule* card = module(getICardModule());
    // The low seven bits of the EFID with the top bit set: 5 gives 0x85.
    const unsigned int keyReference = 0x80 | (getEFID() & 0x7F);
    const unsigned char* hash = input;
    unsigned int hashLength = inputLength;
    unsigned long mechanism = 0;
    CHash* hashObject = stage().rsaSign().getHash();
    if (hashObject != nullptr)
    {
        if (!mechanismOfHash(hashObject->getAlgID(), mechanism))
            return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
        // The bare digest ends the pending data either way.
        const unsigned int digestLength = hashObject->getHashLength();
        if (digestLength == 0 || inputLength < digestLength)
            return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
        // With SHA-256, an input of 51 bytes that carries its header yields the bytes from offset
        // 19, and a bare digest of 32 bytes yields offset 0.
        hash = input + inputLength - digestLength;
        hashLength = digestLength;
    }
    else if (!hashOfDigestInfo(input, inputLength, hash, hashLength, mechanism))
    {
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    }
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "Signature with PSOComputeDigitalSignature");
    unsigned int status = card->_initsignQualified(keyReference, mechanism);
    if (status == 0)
    {
        CBuffer copy(hash, static_cast<int>(hashLength));
        status = card->_signQualified(copy.GetLPBYTE(), hashLength, output, outputLength);
    }
    if (status != 0)
    {
        // The signature PIN must be presented again after a refusal.
        const wchar_t* credential = L"user";
        getCredentialTypeForSign(credential);
        // Only a credential other than L"user" is dropped; if the lookup leaves the default in
        // place, that login stays open.
        if (credential == nullptr || std::wcscmp(credential, L"user") != 0)
            card->deauthenticate(credential, 0);
    }
    return status;
}

// Signs the input as it comes, with one retry after any failure. A security refusal first
// authenticates again, a missing file first selects the application and then authenticates, and
// other errors go to the retry directly.
unsigned int CIASRSAPrivateKey::signForAuthentication(unsigned char* input, unsigned int inputLength,
                                                      unsigned char** output, unsigned int* outputLength)
{
    CIASCardModule* card = module(getICardModule());
    const unsigned int keyReference = 0x80 | (getEFID() & 0x7F);
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "Signature with PerformInternalAuthClienServerForAuth");
    unsigned int status = card->_initsign(keyReference, ALGO_CLIENT_SERVER);
    if (status != 0)
        return status;
    // The first _sign may overwrite the length, so the caller's capacity is saved and put back
    // before the retry.
    const unsigned int capacity = *outputLength;
    status = card->_sign(input, inputLength, output, outputLength);
    if (status == 0)
        return 0;
    if (status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
    {
        card->_reAuthenticate(false, reAuthenticationMode(*this));
    }
    else if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
    {
        selectKeyAdf(*this);
        card->_reAuthenticate(false, reAuthenticationMode(*this));
    }
    // The retry sets the key and algorithm up again before it signs, since the application may
    // have been selected anew in between.
    status = card->_initsign(keyReference, ALGO_CLIENT_SERVER);
    if (status != 0)
        return status;
    *outputLength = capacity;
    return card->_sign(input, inputLength, output, outputLength);
}

unsigned int CIASRSAPrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                           unsigned char** output, unsigned int* outputLength)
{
    CIASCardModule* card = module(getICardModule());
    CIASPersonalisationDesc* desc = profile(getICardModule());
    if (card == nullptr || desc == nullptr || outputLength == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = 0;
    // When the profile says the qualified application is already selected, the selection is
    // skipped.
    if (!desc->isAdfQualifiedSelected())
        status = selectKeyAdf(*this);
    if (status == 0)
    {
        // The flag holds for one signature: it is cleared before signing, so the next call selects
        // the application itself unless the flag is set again.
        desc->setAdfQualifiedSelected(false);
        // The caller's buffer itself comes in the output argument.
        unsigned char* signature = reinterpret_cast<unsigned char*>(output);
        status = isForQualifiedSignature()
                     ? signQualified(input, inputLength, &signature, outputLength)
                     : signForAuthentication(input, inputLength, &signature, outputLength);
    }
    // Runs on success and on failure alike, so the next operation does not start from this key's
    // application.
    reselectDefaultAfterUse(*this);
    return status;
}

// Decrypts into a work buffer first and copies to the caller only when the size fits. A null
// output asks for the length, but the card still performs the whole decryption to find it.
unsigned int CIASRSAPrivateKey::_decryptBlock(unsigned char* input, unsigned int inputLength,
                                              unsigned char** output, unsigned int* outputLength)
{
    CIASCardModule* card = module(getICardModule());
    if (card == nullptr || outputLength == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The input may not exceed the key length in bytes: for 2048 bits, 256 bytes pass and 257 are
    // refused.
    if (inputLength == 0 || input == nullptr || inputLength > getLength() / 8)
        return static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    unsigned int status = selectKeyAdf(*this);
    if (status != 0)
        return status;
    const unsigned int keyReference = 0x80 | (getEFID() & 0x7F);
    CharArray work(WORK_BUFFER_SIZE);
    unsigned char* plain = work.data();
    unsigned int plainLength = WORK_BUFFER_SIZE;
    status = card->_initdecipher(keyReference, ALGO_DECIPHER);
    if (status == 0)
        status = card->_rsadecipher(input, inputLength, &plain, &plainLength);
    if (status != 0)
    {
        if (status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
        {
            card->_reAuthenticate(false, reAuthenticationMode(*this));
        }
        else if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
        {
            selectKeyAdf(*this);
            card->_reAuthenticate(false, 0);
        }
        status = card->_initdecipher(keyReference, ALGO_DECIPHER);
        if (status != 0)
            return status;
        // The first attempt may have changed the pointer and the length, so both are reset before
        // the second and last one.
        plain = work.data();
        plainLength = WORK_BUFFER_SIZE;
        status = card->_rsadecipher(input, inputLength, &plain, &plainLength);
        if (status != 0)
            return status;
    }
    if (plainLength > WORK_BUFFER_SIZE)
        return static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    if (out == nullptr)
    {
        *outputLength = plainLength;
        return 0;
    }
    // The needed length is reported with the error, so the caller can come back with a larger
    // buffer.
    if (*outputLength < plainLength)
    {
        *outputLength = plainLength;
        return static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    }
    // The whole of the caller's buffer is cleared first, which leaves zeros after a plaintext
    // shorter than the buffer.
    std::memset(out, 0, *outputLength);
    std::memcpy(out, work.data(), plainLength);
    *outputLength = plainLength;
    return 0;
}

// Reads the public part alone; the private components are not fetched here.
unsigned int CIASRSAPrivateKey::readObjectValue()
{
    P15KeySupport::readRsaPublicPart(*this);
    return 0;
}
