/*
 * Stores an EC private key on the card as an SDO and uses it there to sign and to agree ECDH
 * secrets. Creation runs in a fixed order: control parameters, permitted usage, curve and, if
 * present, the scalar. Signing and derivation share one pattern: select the key's application, set
 * the security environment, run the operation, repeat it once after a failure, and go back to the
 * default application. The staged digest and m_signMechanism, both set before the signature is
 * requested, decide between the qualified signature and INTERNAL AUTHENTICATE.
 */
#include "IASLibrary/CIASECPrivateKey.h"

#include <cstring>
#include <cwchar>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "IASLibrary/IasKeySupport.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CCertificate.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CHash.h"
#include "P15Objects/CP15ECPrivateKeyObject.h"
#include "P15Objects/CP15KeyContainer.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"

using namespace IasKeySupport;

namespace
{

// The placeholders are the SDO reference and the key size in bits, as two and four hexadecimal
// digits. The length bytes are part of the text and hold only while the placeholders keep these
// widths: 21 covers the three tag bytes, the length 1D and its 29 bytes. The private and public
// variants differ only in their access condition bytes.
const char* const CONTROL_PRIVATE =
    "7021BF92%02x1DA01B9E01008002%04xA1128C07FB1212121212009C07FB121212121200";
const char* const CONTROL_PUBLIC = "7021BF92%02x1DA01B9E01008002%04xA1128C07FB0000000000009C07FB000000000000";
// The last four bytes tie the SDO to one algorithm and equal ALGO_ECDSA here and ALGO_ECDH in the
// next template. They must stay in step with those constants, which are what the security
// environment asks for later.
const char* const USAGE_SIGN = "700DBF92%02X097F48068004FF200800";
const char* const USAGE_AGREE = "700DBF92%02X097F48068004FF300400";
const char* const USAGE_ANY = "700ABF92%02X067F4803800100";

const unsigned int ALGO_ECDSA = 0xFF200800;
const unsigned int ALGO_ECDH = 0xFF300400;
// Upper limit of a derived secret, and therefore the room the caller of deriveKey has to provide.
const unsigned int DERIVE_BUFFER_SIZE = 1024;

// Hash identifiers as numbered by the Windows CryptoAPI, the form in which getAlgID() is compared
// below.
const unsigned int CALG_SHA1 = 0x8004;
const unsigned int CALG_SHA256 = 0x800C;
const unsigned int CALG_SHA384 = 0x800D;
const unsigned int CALG_SHA512 = 0x800E;

// For a hash outside these four the result is false and the mechanism is left untouched, so
// callers must test the result before using it.
bool mechanismOfHash(unsigned int algId, unsigned long& mechanism)
{
    switch (algId)
    {
    case CALG_SHA1:
        mechanism = CKM_ECDSA_SHA1;
        return true;
    case CALG_SHA256:
        mechanism = CKM_ECDSA_SHA256;
        return true;
    case CALG_SHA384:
        mechanism = CKM_ECDSA_SHA384;
        return true;
    case CALG_SHA512:
        mechanism = CKM_ECDSA_SHA512;
        return true;
    default:
        return false;
    }
}

} // namespace

CIASECPrivateKey::CIASECPrivateKey(ICardModuleBase* module) : CIASPrivateKeyObject(module)
{
    // An EC key neither deciphers, recovers nor unwraps, so these attributes start out as false.
    m_attributes.setBool(CKA_DECRYPT, 0);
    m_attributes.setBool(CKA_SIGN_RECOVER, 0);
    m_attributes.setBool(CKA_UNWRAP, 0);
}

CIASECPrivateKey::~CIASECPrivateKey() {}

unsigned int CIASECPrivateKey::createSDO()
{
    CIASCardModule* card = module(getICardModule());
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The SDO is created in whichever application is selected, so this has to precede both PUT
    // DATA calls.
    unsigned int status = selectKeyAdf(*this);
    if (status != 0)
        return status;
    const unsigned int reference = getSdoReference();
    // A 256-bit private key with reference 03 gets BF9203 as its tag and 0100 as its size field.
    status = card->putDataForSDO(
        hexTemplate(isPrivate() ? CONTROL_PRIVATE : CONTROL_PUBLIC, reference, getSize()), false);
    if (status != 0)
        return status;
    const bool signing = canSignRecover() || canSign();
    const bool agreement = canDecrypt() || canWrap() || canDerive();
    // A key that only signs is bound to ECDSA and one that only agrees is bound to ECDH. A key
    // with both purposes, or with neither, gets the template without a particular algorithm.
    const char* usage = signing && !agreement ? USAGE_SIGN : agreement && !signing ? USAGE_AGREE : USAGE_ANY;
    return card->putDataForSDO(hexTemplate(usage, reference), false);
}

unsigned int CIASECPrivateKey::createObjectValue()
{
    CIASCardModule* card = module(getICardModule());
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The SDO must exist before any component can be put into it. A failure here returns without
    // removeObject(), unlike the failures further down.
    unsigned int status = createSDO();
    if (status != 0)
        return status;
    CBuffer p(0), a(0), b(0), g(0), n(0), h(0);
    getP(p);
    getA(a);
    getB(b);
    getG(g);
    getN(n);
    getH(h);
    // A curve given without a or b has zero coefficients.
    if (a.GetLength() == 0)
        a.SetBuffer(p.GetLength(), 0x00);
    // The zeros take the length of the prime: 32 bytes for a 256-bit curve.
    if (b.GetLength() == 0)
        b.SetBuffer(p.GetLength(), 0x00);
    // A one-byte cofactor is sent as two bytes, so 01 becomes 00 01.
    if (h.GetLength() == 1)
        CUtils::PadLeft(h, 2, 0x00);
    struct Component
    {
        unsigned char tag;
        const CBuffer* value;
    };
    const Component curve[] = {
        {CIASCardModule::IAS_EC_PRIME_P_TAG, &p},       {CIASCardModule::IAS_EC_COEFFICIENT_A_TAG, &a},
        {CIASCardModule::IAS_EC_COEFFICIENT_B_TAG, &b}, {CIASCardModule::IAS_EC_BASEPOINT_G_TAG, &g},
        {CIASCardModule::IAS_EC_ORDER_N_TAG, &n},       {CIASCardModule::IAS_EC_COFACTOR_H_TAG, &h},
    };
    // The first refused component removes the object again, so no key with half a curve stays
    // behind. The caller gets the card's error, not the result of the removal.
    for (const Component& component : curve)
    {
        status = card->putPrivateComponent(getSdoReference(), component.tag, *component.value,
                                           CIASCardModule::IAS_EC_PRIVATE_PORTION);
        if (status != 0)
        {
            removeObject();
            return status;
        }
    }
    CBuffer scalar(0);
    readBuffer(CKA_VALUE, scalar);
    // Without CKA_VALUE only the curve is written, which is the state a key pair needs before the
    // card generates it.
    if (scalar.GetLength() > 0)
    {
        status = card->putPrivateComponent(getSdoReference(), CIASCardModule::IAS_EC_PRIVATE_KEY_D_TAG,
                                           scalar, CIASCardModule::IAS_EC_PRIVATE_PORTION);
        // Wiped before the status is looked at, so the clear scalar is gone on the failure path
        // too.
        CUtils::SecureZeroMemory(scalar.GetLPBYTE(), static_cast<unsigned long>(scalar.GetLength()));
        if (status != 0)
        {
            removeObject();
            return status;
        }
    }
    return 0;
}

void CIASECPrivateKey::manageGetId(CBuffer& id)
{
    defaultKeyId(id);
}

// The descriptor must permit PSO CDS in the first place. With a staged digest its hash must then
// have an ECDSA mechanism; without one, only the raw CKM_ECDSA mechanism qualifies. Everything
// else is signed through INTERNAL AUTHENTICATE.
bool CIASECPrivateKey::isForQualifiedSignature()
{
    CP15ECPrivateKeyObject* descriptor = getP15Descriptor();
    if (descriptor == nullptr || !descriptor->canPsoCds())
        return false;
    if (stage().digest() != nullptr)
    {
        unsigned long mechanism = 0;
        return mechanismOfHash(stage().digest()->getAlgID(), mechanism);
    }
    return m_signMechanism == CKM_ECDSA;
}

unsigned int CIASECPrivateKey::computeHashForQualifiedSignature(unsigned char* data, unsigned int length)
{
    return hashForQualifiedSignature(stage().digest(), data, length);
}

unsigned int CIASECPrivateKey::_decryptBlockInit(const _MECHANISM_PARAM&)
{
    return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned int CIASECPrivateKey::_decryptBlock(unsigned char*, unsigned int, unsigned char**, unsigned int*)
{
    // An EC key deciphers nothing; success would hand back an empty plaintext.
    return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned int CIASECPrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                          unsigned char** output, unsigned int* outputLength)
{
    CIASCardModule* card = module(getICardModule());
    CIASPersonalisationDesc* desc = profile(getICardModule());
    if (card == nullptr || desc == nullptr || outputLength == nullptr ||
        (input == nullptr && inputLength != 0))
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // A qualified application that is already selected is kept. Otherwise the key's own
    // application is selected, and even a failed selection ends with a return to the default one.
    unsigned int status = desc->isAdfQualifiedSelected() ? 0 : selectKeyAdf(*this);
    if (status != 0)
    {
        reselectDefaultAfterUse(*this);
        return status;
    }
    // The card's key reference is the low five bits of the EFID with the high bit set: EFID 03
    // gives 83.
    const unsigned int keyReference = 0x80 | (getEFID() & 0x1F);
    const unsigned int n = getSize() / 8;
    const bool qualified = isForQualifiedSignature();
    // ECDSA uses the leftmost bytes of a hash longer than the key: of a 48-byte SHA-384 value, a
    // 256-bit key takes the first 32. A shorter value is padded only for the qualified signature,
    // where a 20-byte SHA-1 hash gets 12 zero bytes in front.
    CBuffer data(input, static_cast<int>(inputLength < n ? inputLength : n));
    if (qualified)
        CUtils::PadLeft(data, n, 0x00);
    const unsigned int dataLength = static_cast<unsigned int>(data.GetLength());
    // The caller's buffer itself comes in the output argument.
    unsigned char* signature = reinterpret_cast<unsigned char*>(output);
    // Kept because the card calls receive outputLength by address and may change it; the second
    // attempt needs the original room.
    const unsigned int capacity = *outputLength;
    // Passed to _reAuthenticate so that a key of the qualified application is authenticated again
    // under its own mode.
    const VirtualSlotMode mode = isQualified() ? 2 : 0;

    if (qualified)
    {
        unsigned long mechanism = 0;
        if (stage().digest() != nullptr)
        {
            // isForQualifiedSignature() has tested the same hash, but it is virtual and an
            // override may decide differently.
            if (!mechanismOfHash(stage().digest()->getAlgID(), mechanism))
                status = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
        }
        else
        {
            // Without a digest the key size picks the hash: 384 bits give n = 48 and SHA-384, 521
            // bits give 65 by integer division and SHA-512, and other sizes use SHA-256.
            mechanism = n == 65 ? CKM_ECDSA_SHA512 : n == 48 ? CKM_ECDSA_SHA384 : CKM_ECDSA_SHA256;
        }
        if (status == 0)
        {
            VELKA_LOGGER->writeLogs(SEV_DEBUG, "Signature with PSOComputeDigitalSignature");
            // A refused environment ends here; a refused signature is tried once more.
            status = card->_initsignQualified(keyReference, mechanism);
            // Remembered separately because status is overwritten by the later steps, while the
            // clean-up below still has to know that signing was really attempted.
            const bool environmentSet = status == 0;
            if (environmentSet)
                status = card->_signQualified(data.GetLPBYTE(), dataLength, &signature, outputLength);
            if (environmentSet && status != 0)
            {
                // A security violation means the authentication is missing, so it is renewed. When
                // the file is not found, the application is selected again first, as the
                // authentication has to apply to it. After other errors the signature is repeated
                // as it is.
                if (status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
                {
                    card->_reAuthenticate(false, mode);
                }
                else if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
                {
                    selectKeyAdf(*this);
                    card->_reAuthenticate(false, mode);
                }
                *outputLength = capacity;
                // The environment is set again because a new selection or authentication may have
                // discarded it.
                status = card->_initsignQualified(keyReference, mechanism);
                if (status == 0)
                    status = card->_signQualified(data.GetLPBYTE(), dataLength, &signature, outputLength);
            }
            if (environmentSet && status != 0)
            {
                // After a final failure, a credential other than "user" is deauthenticated, and so
                // is a null one. The initial value stands if the lookup leaves the pointer alone.
                const wchar_t* credential = L"user";
                getCredentialTypeForSign(credential);
                if (credential == nullptr || std::wcscmp(credential, L"user") != 0)
                    card->deauthenticate(credential, 0);
            }
        }
    }
    else
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG, "Signature with PerformInternalAuthClienServerForAuth");
        // Same sequence as above for INTERNAL AUTHENTICATE: the environment names ECDSA without a
        // hash, the authentication is renewed in mode 0, and a second failure leaves the
        // credentials as they are.
        status = card->_initsign(keyReference, ALGO_ECDSA);
        if (status == 0)
        {
            status = card->_sign(data.GetLPBYTE(), dataLength, &signature, outputLength);
            if (status != 0)
            {
                if (status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
                {
                    card->_reAuthenticate(false, 0);
                }
                else if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
                {
                    selectKeyAdf(*this);
                    card->_reAuthenticate(false, 0);
                }
                *outputLength = capacity;
                status = card->_initsign(keyReference, ALGO_ECDSA);
                if (status == 0)
                    status = card->_sign(data.GetLPBYTE(), dataLength, &signature, outputLength);
            }
        }
    }
    // Reached after success and failure alike, so later operations find the default application
    // selected.
    reselectDefaultAfterUse(*this);
    return status;
}

unsigned int CIASECPrivateKey::deriveKey(unsigned int, unsigned int publicDataLength,
                                         unsigned char* publicData, unsigned int* outLength,
                                         unsigned char* out)
{
    CIASCardModule* card = module(getICardModule());
    if (card == nullptr || outLength == nullptr || out == nullptr ||
        (publicData == nullptr && publicDataLength != 0))
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // Same reference rule as for signing: five bits of the EFID plus the high bit.
    const unsigned int keyReference = 0x80 | (getEFID() & 0x1F);
    CharArray work(DERIVE_BUFFER_SIZE);
    unsigned char* secret = work.data();
    unsigned int secretLength = DERIVE_BUFFER_SIZE;
    unsigned int status = selectKeyAdf(*this);
    // The key agreement environment needs the key's application selected, so it is attempted only
    // if the selection succeeded.
    if (status == 0)
        status = card->_initderive(keyReference, ALGO_ECDH);
    if (status == 0)
    {
        status = card->_derive(publicData, publicDataLength, &secret, &secretLength);
        if (status != 0)
        {
            if (status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
            {
                card->_reAuthenticate(false, 0);
            }
            else if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
            {
                selectKeyAdf(*this);
                card->_reAuthenticate(false, 0);
            }
            // Both variables went to _derive by address, so pointer and room are restored before
            // the second attempt.
            secret = work.data();
            secretLength = DERIVE_BUFFER_SIZE;
            status = card->_initderive(keyReference, ALGO_ECDH);
            if (status == 0)
                status = card->_derive(publicData, publicDataLength, &secret, &secretLength);
        }
    }
    if (status == 0)
    {
        // A reported length beyond the work buffer is refused before copying, since the copy would
        // read past its end. The caller's buffer and *outLength are written only on success.
        if (secretLength > DERIVE_BUFFER_SIZE)
        {
            status = static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
        }
        else
        {
            std::memcpy(out, work.data(), secretLength);
            *outLength = secretLength;
        }
    }
    reselectDefaultAfterUse(*this);
    return status;
}

unsigned int CIASECPrivateKey::readObjectValue()
{
    // Only the public part is looked up, and the result is 0 whatever the lookup finds; the scalar
    // is not requested.
    P15KeySupport::readEcPublicPart(*this);
    return 0;
}
