/*
 * Presents a private and a public key as one key object and routes each request to the half that
 * can serve it: signing and decryption to the private key, encryption and verification to the
 * public key. Reading the pair also lets either RSA half supply the public parts the other lacks.
 * The one-shot encryptData and decryptData run a half's init and final steps and convert the byte
 * order around them. Generation in software and the storing, replacing or removing of the pair's
 * certificate in a container are handled here as well. The halves are held as plain pointers that
 * the pair does not delete, and either may be null.
 */
#include "Objects/CKeyPair.h"

#include <vector>

#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CHash.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/random/StackRandom.h"
#include "Toolbox/crypto/rsa/RSAKeyPair.h"
#include "Toolbox/crypto/rsa/RSAPrivateKey.h"

namespace
{

const unsigned int kRsaPkcs = 1; // CKM_RSA_PKCS

CRSAPrivateKey* asRsa(CPrivateKey* key)
{
    // The key type is checked as well as the class, and a null key is accepted, so callers need to
    // test just the result.
    if (key == nullptr || key->getKeyType() != CKK_RSA)
        return nullptr;
    return dynamic_cast<CRSAPrivateKey*>(key);
}

CRSAPublicKey* asRsa(CPublicKey* key)
{
    if (key == nullptr || key->getKeyType() != CKK_RSA)
        return nullptr;
    return dynamic_cast<CRSAPublicKey*>(key);
}

// Both directions carry the same RSA public parts; anything but RSA on either side is left alone.
template <class From, class To> void copyPublicParts(From* from, To* to)
{
    // The overload follows the static type of each argument, which is why one template serves both
    // directions.
    auto* source = asRsa(from);
    auto* target = asRsa(to);
    if (source == nullptr || target == nullptr)
        return;
    CBuffer modulus(0);
    CBuffer exponent(0);
    // Both values are fetched before either is written, and the target's earlier modulus and
    // exponent are replaced together.
    source->getModulus(modulus);
    source->getPublicExponent(exponent);
    target->setModulus(modulus);
    target->setPublicExponent(exponent);
}

CBuffer toBuffer(const Algos::BigInteger& value)
{
    Algos::ByteArray bytes = value.GetBytes();
    // Keeps the length that GetBytes returns; the value is not padded to the size of the modulus
    // here.
    return CBuffer(bytes.getData(), static_cast<int>(bytes.getLength()));
}

bool sameId(CCryptoObject* key, CBuffer& id)
{
    CBuffer keyId(0);
    key->getID(keyId);
    // Compare signals equality with 1 here. Fetching the ID may itself read the object, because
    // getID does so when no ID is known yet.
    return keyId.Compare(id) == 1;
}

// `object` belongs with a key of this pair when it is the other half or, where asked, a certificate.
bool isPartner(CCryptoObject* object, unsigned long partnerClass, short certificateWanted,
               short& isCertificate)
{
    // The output flag is written just on a match, so a failed attempt leaves the caller's value
    // for the next one.
    if (object->getObjectClass() == partnerClass)
    {
        isCertificate = 0;
        return true;
    }
    if (certificateWanted && object->getObjectClass() == CKO_CERTIFICATE)
    {
        isCertificate = 1;
        return true;
    }
    return false;
}

// The half the pair holds takes `object` as its missing other half, or claims it as its certificate.
template <class Key, class Partner>
bool adoptPartner(Key* key, Partner*& partner, unsigned long partnerClass, CBuffer& id, CCryptoObject* object,
                  short certificateWanted, short& isCertificate)
{
    // The ID can come from the card, so the half is read before it is compared.
    if (!key->isRead())
        key->readObject();
    if (!sameId(key, id) || object == nullptr)
        return false;
    Partner* other = dynamic_cast<Partner*>(object);
    // Only an empty slot is filled; a half that is already present is not replaced. The cast
    // guards against an object that reports the right class but is of another C++ type.
    if (partner == nullptr && object->getObjectClass() == partnerClass && other != nullptr)
    {
        partner = other;
        isCertificate = 0;
        return true;
    }
    if (certificateWanted && object->getObjectClass() == CKO_CERTIFICATE)
    {
        isCertificate = 1;
        return true;
    }
    return false;
}

} // namespace

CKeyPair::CKeyPair(ICardModuleBase* module) : CKeyPair(module, nullptr, nullptr) {}

CKeyPair::CKeyPair(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey)
    : CKey(module), m_privateKey(privateKey), m_publicKey(publicKey)
{
    // Both halves may be null at this point and can be supplied later through the setters or
    // assignKey.
    setRsaMechanism();
}

// The halves are not deleted here, so their lifetime is managed outside the pair. The base
// destructor still frees the mechanism parameter and the salt.
CKeyPair::~CKeyPair() {}

void CKeyPair::setRsaMechanism()
{
    _MECHANISM_PARAM mechanism;
    mechanism.mechanism = kRsaPkcs;
    mechanism.ulParameterLen = 0;
    mechanism.pParameter = nullptr;
    // setMechanism frees the parameter of the mechanism it replaces, so this can be called
    // repeatedly.
    setMechanism(mechanism);
}

void CKeyPair::initializeEFID(unsigned int efid)
{
    // The pair and the halves it has are given the same file identifier. A half assigned
    // afterwards does not receive it; setSize and setCardModule work the same way.
    if (m_privateKey != nullptr)
        m_privateKey->initializeEFID(efid);
    if (m_publicKey != nullptr)
        m_publicKey->initializeEFID(efid);
    CKey::initializeEFID(efid);
}

void CKeyPair::setSize(unsigned int size)
{
    if (m_privateKey != nullptr)
        m_privateKey->setSize(size);
    if (m_publicKey != nullptr)
        m_publicKey->setSize(size);
    CKey::setSize(size);
}

void CKeyPair::setCardModule(ICardModuleBase* module)
{
    if (m_privateKey != nullptr)
        m_privateKey->setCardModule(module);
    if (m_publicKey != nullptr)
        m_publicKey->setCardModule(module);
    CKey::setCardModule(module);
}

unsigned int CKeyPair::getSize()
{
    // The pair's own size wins, then the public half's, then the private half's. With 0 on the
    // pair and 2048 on the public key the result is 2048. The private key is asked only when there
    // is no public key.
    unsigned int size = CKey::getSize();
    if (size != 0)
        return size;
    if (m_publicKey != nullptr)
        return m_publicKey->getSize();
    if (m_privateKey != nullptr)
        return m_privateKey->getSize();
    return 0;
}

unsigned int CKeyPair::createObjectValue()
{
    // The public half goes first, and its failure stops the private half from being created. A
    // missing half counts as success. createFileAttrib follows the same order.
    unsigned int status = m_publicKey != nullptr ? m_publicKey->createObjectValue() : 0;
    if (status != 0)
        return status;
    return m_privateKey != nullptr ? m_privateKey->createObjectValue() : 0;
}

unsigned int CKeyPair::createFileAttrib()
{
    unsigned int status = m_publicKey != nullptr ? m_publicKey->createFileAttrib() : 0;
    if (status != 0)
        return status;
    return m_privateKey != nullptr ? m_privateKey->createFileAttrib() : 0;
}

unsigned int CKeyPair::readObject()
{
    unsigned int publicStatus = 0;
    // A public key with file identifier 0 has no file to read, so its status stays 0 and its parts
    // are taken from the private key further down.
    if (m_publicKey != nullptr && m_publicKey->getEFID() != 0)
        publicStatus = m_publicKey->readObject();
    unsigned int privateStatus = 0;
    if (m_privateKey != nullptr)
        privateStatus = m_privateKey->readObject();

    CBuffer modulus(0);
    // Taken before any copying, so it shows what the public key itself holds. An empty modulus is
    // the sign used below that it still needs its public parts.
    if (m_publicKey != nullptr)
        m_publicKey->getModulus(modulus);

    if (m_publicKey != nullptr && m_publicKey->getEFID() == 0)
    {
        // No file of its own: the public half lives in the private key's.
        copyPublicParts(m_privateKey, m_publicKey);
        setRead(1);
        return publicStatus;
    }
    // The private key was read and the public key has no modulus, so the parts flow from private
    // to public.
    if (privateStatus == 0 && m_publicKey != nullptr && modulus.GetLength() == 0)
    {
        copyPublicParts(m_privateKey, m_publicKey);
        setRead(1);
        return publicStatus;
    }
    // Here the public key was read with its modulus, and the parts flow the other way.
    // copyPublicParts does nothing if either half is not RSA.
    if (publicStatus == 0 && m_publicKey != nullptr && modulus.GetLength() != 0)
    {
        if (m_privateKey != nullptr)
            copyPublicParts(m_publicKey, m_privateKey);
        setRead(1);
        return publicStatus;
    }
    if (asRsa(m_publicKey) != nullptr)
    {
        // Neither side could complete the other: read both again next time.
        CRSAPrivateKey* privateKey = asRsa(m_privateKey);
        // The read mark is cleared just on a half whose modulus is still empty; a half that has
        // one keeps its mark.
        if (privateKey != nullptr)
        {
            CBuffer privateModulus(0);
            privateKey->getModulus(privateModulus);
            if (privateModulus.GetLength() == 0)
                privateKey->setRead(0);
        }
        if (modulus.GetLength() == 0)
            m_publicKey->setRead(0);
    }
    return publicStatus;
}

unsigned int CKeyPair::removeObject()
{
    // A failure of either half is reported: the card may still hold it.
    unsigned int status = m_privateKey != nullptr ? m_privateKey->removeObject() : 0;
    // Runs even if the private key could not be removed. When both fail, the private key's status
    // is the one returned.
    unsigned int publicStatus = m_publicKey != nullptr ? m_publicKey->removeObject() : 0;
    return status != 0 ? status : publicStatus;
}

CCardObject* CKeyPair::clone()
{
    CKeyPair* copy = new CKeyPair(m_cardModule);
    copy->copyObject(this);
    // The halves are cloned as well, so the copy works on key objects of its own. As the pair does
    // not delete its halves, whoever takes the copy has to see to them too.
    if (m_privateKey != nullptr)
        copy->setPrivateKey(dynamic_cast<CPrivateKey*>(m_privateKey->clone()));
    if (m_publicKey != nullptr)
        copy->setPublicKey(dynamic_cast<CPublicKey*>(m_publicKey->clone()));
    // Done once the halves are in place, and it derives m_algId afresh from the key specification:
    // 2 gives 0x2400.
    copy->setKeyType(getKeyType());
    return copy;
}

bool CKeyPair::isToken()
{
    // The private half alone decides; a pair holding just a public key is not a token object.
    return m_privateKey != nullptr && m_privateKey->isToken();
}

bool CKeyPair::canSign()
{
    // The capability queries follow the same split as the operations: sign, decrypt and unwrap ask
    // the private key, while encrypt, verify and wrap ask the public key. A missing half means
    // false.
    return m_privateKey != nullptr && m_privateKey->canSign();
}

bool CKeyPair::canSignRecover()
{
    return m_privateKey != nullptr && m_privateKey->canSignRecover();
}

bool CKeyPair::canEncrypt()
{
    return m_publicKey != nullptr && m_publicKey->canEncrypt();
}

bool CKeyPair::canDecrypt()
{
    return m_privateKey != nullptr && m_privateKey->canDecrypt();
}

bool CKeyPair::canVerify()
{
    return m_publicKey != nullptr && m_publicKey->canVerify();
}

bool CKeyPair::canVerifyRecover()
{
    return m_publicKey != nullptr && m_publicKey->canVerifyRecover();
}

bool CKeyPair::canWrap()
{
    return m_publicKey != nullptr && m_publicKey->canWrap();
}

bool CKeyPair::canUnwrap()
{
    return m_privateKey != nullptr && m_privateKey->canUnwrap();
}

unsigned int CKeyPair::getKeyType()
{
    // Returns the halves' key specification, not a CKK type. setCertificate reads 1 as exchange
    // and 2 as signature, and a pair without halves counts as 1.
    if (m_privateKey != nullptr)
        return m_privateKey->getKeySpec();
    if (m_publicKey != nullptr)
        return m_publicKey->getKeySpec();
    return 1;
}

void CKeyPair::setGeneratedOnBoard(short generated)
{
    // Marks the halves and leaves the pair's own CKA_LOCAL attribute as it was.
    if (m_privateKey != nullptr)
        m_privateKey->setGeneratedOnBoard(generated);
    if (m_publicKey != nullptr)
        m_publicKey->setGeneratedOnBoard(generated);
}

unsigned int CKeyPair::signInit(const _MECHANISM_PARAM& mechanism)
{
    // A missing half gives kBadType, in contrast to the kNotPermitted of the base class. The
    // private key keeps the progress of the operation, so it must not be exchanged through
    // setPrivateKey between init and final.
    return m_privateKey != nullptr ? m_privateKey->signInit(mechanism) : kBadType;
}

unsigned int CKeyPair::signUpdate(unsigned char* data, unsigned int length)
{
    return m_privateKey != nullptr ? m_privateKey->signUpdate(data, length) : kBadType;
}

unsigned int CKeyPair::signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                 unsigned int* signatureLength, short prepared)
{
    return m_privateKey != nullptr
               ? m_privateKey->signFinal(data, length, signature, signatureLength, prepared)
               : kBadType;
}

unsigned int CKeyPair::signAbort()
{
    return m_privateKey != nullptr ? m_privateKey->signAbort() : kBadType;
}

unsigned int CKeyPair::signRecoverInit(const _MECHANISM_PARAM& mechanism)
{
    return m_privateKey != nullptr ? m_privateKey->signRecoverInit(mechanism) : kBadType;
}

unsigned int CKeyPair::signRecoverFinal(const unsigned char* data, unsigned int length,
                                        unsigned char* signature, unsigned int* signatureLength)
{
    return m_privateKey != nullptr ? m_privateKey->signRecoverFinal(data, length, signature, signatureLength)
                                   : kBadType;
}

unsigned int CKeyPair::signRecoverAbort()
{
    return m_privateKey != nullptr ? m_privateKey->signRecoverAbort() : kBadType;
}

unsigned int CKeyPair::encryptInit(const _MECHANISM_PARAM& mechanism)
{
    // The encryption steps go to the public key, which therefore has to stay the same from init to
    // final.
    return m_publicKey != nullptr ? m_publicKey->encryptInit(mechanism) : kBadType;
}

unsigned int CKeyPair::encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                     unsigned int* outLength)
{
    return m_publicKey != nullptr ? m_publicKey->encryptUpdate(data, length, out, outLength) : kBadType;
}

unsigned int CKeyPair::encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                    unsigned int* outLength)
{
    return m_publicKey != nullptr ? m_publicKey->encryptFinal(data, length, out, outLength) : kBadType;
}

unsigned int CKeyPair::encryptAbort()
{
    return m_publicKey != nullptr ? m_publicKey->encryptAbort() : kBadType;
}

unsigned int CKeyPair::decryptInit(const _MECHANISM_PARAM& mechanism)
{
    return m_privateKey != nullptr ? m_privateKey->decryptInit(mechanism) : kBadType;
}

unsigned int CKeyPair::decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                     unsigned int* outLength)
{
    return m_privateKey != nullptr ? m_privateKey->decryptUpdate(data, length, out, outLength) : kBadType;
}

unsigned int CKeyPair::decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                    unsigned int* outLength)
{
    return m_privateKey != nullptr ? m_privateKey->decryptFinal(data, length, out, outLength) : kBadType;
}

unsigned int CKeyPair::decryptAbort()
{
    return m_privateKey != nullptr ? m_privateKey->decryptAbort() : kBadType;
}

unsigned int CKeyPair::verifyInit(const _MECHANISM_PARAM& mechanism)
{
    // Verification needs the public key; a pair with just a private half answers kBadType.
    return m_publicKey != nullptr ? m_publicKey->verifyInit(mechanism) : kBadType;
}

unsigned int CKeyPair::verifyUpdate(unsigned char* data, unsigned int length)
{
    return m_publicKey != nullptr ? m_publicKey->verifyUpdate(data, length) : kBadType;
}

unsigned int CKeyPair::verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                   unsigned int signatureLength)
{
    return m_publicKey != nullptr ? m_publicKey->verifyFinal(data, length, signature, signatureLength)
                                  : kBadType;
}

unsigned int CKeyPair::verifyAbort()
{
    return m_publicKey != nullptr ? m_publicKey->verifyAbort() : kBadType;
}

unsigned int CKeyPair::verifyRecoverInit(const _MECHANISM_PARAM& mechanism)
{
    return m_publicKey != nullptr ? m_publicKey->verifyRecoverInit(mechanism) : kBadType;
}

unsigned int CKeyPair::verifyRecoverFinal(unsigned char* signature, unsigned int signatureLength,
                                          unsigned char* out, unsigned int* outLength)
{
    return m_publicKey != nullptr
               ? m_publicKey->verifyRecoverFinal(signature, signatureLength, out, outLength)
               : kBadType;
}

unsigned int CKeyPair::verifyRecoverAbort()
{
    return m_publicKey != nullptr ? m_publicKey->verifyRecoverAbort() : kBadType;
}

unsigned int CKeyPair::wrapKey(CKey* key, unsigned char* out, unsigned int* outLength)
{
    // The public key of this pair wraps the given key, so the wrapped result is meant for the
    // holder of the matching private key.
    return m_publicKey != nullptr ? m_publicKey->wrapKey(key, out, outLength) : kBadType;
}

unsigned int CKeyPair::encryptData(CHash* hash, unsigned char* data, unsigned int* length,
                                   unsigned int capacity, short final)
{
    if (!canEncrypt())
        return kNotPermitted;
    if (m_publicKey == nullptr)
        return kBadType;
    // Only a single, final block is supported; a call announcing more data is refused before
    // anything is processed.
    if (!final)
        return kNotFinal;
    if (length == nullptr)
        return kNotFinal;
    // The output is one block of the public key, such as 256 bytes for a 2048-bit key. A null data
    // pointer asks for this length. Too small a capacity returns it along with kBadLength, and the
    // plaintext is left alone.
    unsigned int blockLength = m_publicKey->getBlockLength();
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
    // getMechanism resets the pair to PKCS #1 v1.5 through initializeMechanism, so a mechanism set
    // earlier on the pair has no effect here.
    unsigned int status = m_publicKey->encryptInit(getMechanism());
    // kMoreData is translated because the callers of this form are told about sizes through
    // kBadLength.
    if (status != 0)
        return status == kMoreData ? kBadLength : status;
    // The result goes to a separate buffer because data still holds the plaintext, which the hash
    // below needs. *length is the plaintext length up to this point, while capacity limits the
    // output.
    std::vector<unsigned char> work(capacity);
    unsigned int outLength = capacity;
    status = m_publicKey->encryptFinal(data, *length, work.data(), &outLength);
    // The plaintext is hashed, so this has to come before the ciphertext overwrites data, and it
    // is skipped when encryption failed.
    if (status == 0 && hash != nullptr)
        hash->hashData(data, *length, 0);
    if (status != 0)
        return status == kMoreData ? kBadLength : status;
    // CryptoAPI passes RSA blocks with the least significant byte first, the key delivers the most
    // significant first. A result of 01 02 03 reaches the caller as 03 02 01.
    CUtils::ReverseBuffer(data, work.data(), outLength);
    *length = outLength;
    return 0;
}

unsigned int CKeyPair::decryptData(CHash* hash, unsigned char* data, unsigned int* length, short final)
{
    if (!canDecrypt())
        return kNotPermitted;
    if (m_privateKey == nullptr)
        return kBadType;
    if (!final)
        return kNotFinal;
    if (length == nullptr || data == nullptr)
        return kNotFinal;
    // The ciphertext must be exactly one block: a 2048-bit key takes 256 bytes, and 255 or 257 are
    // refused.
    if (*length != m_privateKey->getBlockLength())
        return kBadLength;
    unsigned int status = m_privateKey->decryptInit(getMechanism());
    if (status != 0)
        return status == kMoreData ? kBadLength : status;
    std::vector<unsigned char> work(*length);
    // Turns the ciphertext round into a copy before decryption, since decryptFinal writes the
    // plaintext into data itself. The plaintext is not reversed.
    CUtils::ReverseBuffer(work.data(), data, *length);
    // *length is passed as the room in data and comes back as the plaintext's length, which the
    // hash below relies on.
    status = m_privateKey->decryptFinal(work.data(), static_cast<unsigned int>(work.size()), data, length);
    // Wiped whatever the status was, because decryptFinal gets this buffer as writable memory. It
    // happens before any return that follows.
    CUtils::SecureZeroMemory(work.data(), work.size());
    if (status == 0 && hash != nullptr)
        hash->hashData(data, *length, 0);
    return status == kMoreData ? kBadLength : status;
}

unsigned int CKeyPair::initializeMechanism()
{
    // Runs at each getMechanism call, so the pair consistently reports RSA PKCS #1 without a
    // parameter, whatever setMechanism stored before.
    setRsaMechanism();
    return 0;
}

CPrivateKey* CKeyPair::getPrivateKey()
{
    return m_privateKey;
}

CPublicKey* CKeyPair::getPublicKey()
{
    return m_publicKey;
}

void CKeyPair::setPrivateKey(CPrivateKey* key)
{
    // The previous half is dropped without being deleted; a caller that still needs to free it
    // must keep its own pointer. setPublicKey behaves alike.
    m_privateKey = key;
}

void CKeyPair::setPublicKey(CPublicKey* key)
{
    m_publicKey = key;
}

void CKeyPair::createPublicKeyFromCertificate(CCertificate* certificate)
{
    if (certificate == nullptr || m_publicKey == nullptr)
        return;
    // Fills in an existing RSA public key and does not create one. Without a public half, or with
    // one of another kind, the call has no effect.
    CRSAPublicKey* publicKey = dynamic_cast<CRSAPublicKey*>(m_publicKey);
    if (publicKey == nullptr)
        return;
    CBuffer modulus(0);
    CBuffer exponent(0);
    certificate->getModulus(modulus);
    certificate->getPublicExponent(exponent);
    publicKey->setModulus(modulus);
    publicKey->setPublicExponent(exponent);
}

void CKeyPair::assignKey(CPublicKey* publicKey, CPrivateKey* privateKey, short)
{
    // Either pointer may be null, which empties that slot. The last argument is ignored.
    m_publicKey = publicKey;
    m_privateKey = privateKey;
}

bool CKeyPair::checkID(CBuffer& id, CCryptoObject* object, short& isCertificate)
{
    // isCertificate works both ways: on entry it says whether a certificate is acceptable, on
    // success it says whether the match was one. The request is saved first because the same
    // variable takes the answer.
    const short certificateWanted = isCertificate;
    if (m_privateKey != nullptr &&
        adoptPartner(m_privateKey, m_publicKey, CKO_PUBLIC_KEY, id, object, certificateWanted, isCertificate))
        return true;
    // Tried when the private half did not match. A pair holding just a public key with this ID
    // takes a private key object here as its other half.
    if (m_publicKey != nullptr && adoptPartner(m_publicKey, m_privateKey, CKO_PRIVATE_KEY, id, object,
                                               certificateWanted, isCertificate))
        return true;
    isCertificate = 0;
    return false;
}

bool CKeyPair::verifyObjectID(CBuffer& id, CCryptoObject* object, short& isCertificate)
{
    const short certificateWanted = isCertificate;
    // Unlike checkID this does not assign anything to the pair, and it accepts a partner even when
    // that slot is already filled. It also does not call readObject itself; sameId leaves that to
    // getID.
    if (object != nullptr && m_privateKey != nullptr && sameId(m_privateKey, id) &&
        isPartner(object, CKO_PUBLIC_KEY, certificateWanted, isCertificate))
        return true;
    if (object != nullptr && m_publicKey != nullptr && sameId(m_publicKey, id) &&
        isPartner(object, CKO_PRIVATE_KEY, certificateWanted, isCertificate))
        return true;
    isCertificate = 0;
    return false;
}

CKeyPair* CKeyPair::create(unsigned int keyType, unsigned int size)
{
    // All three objects start without a card module; setCardModule on the pair passes one on to
    // both halves later.
    CRSAPrivateKey* privateKey = new CRSAPrivateKey(nullptr);
    CRSAPublicKey* publicKey = new CRSAPublicKey(nullptr);
    CKeyPair* pair = new CKeyPair(nullptr, privateKey, publicKey);
    // Reaches the halves too, which is what later gives generateKeyPair the bit length it reads
    // from the public key.
    pair->setSize(size);
    pair->setKeyType(keyType);
    return pair;
}

unsigned int CKeyPair::generateKeyPair(CRSAPublicKey* publicKey, CRSAPrivateKey* privateKey)
{
    if (publicKey == nullptr || privateKey == nullptr)
        return kGenerationFailed;
    // The size must have been set on the public key beforehand; it is used as the length of the
    // modulus in bits.
    unsigned int bits = publicKey->getSize();
    CBuffer exponent(0);
    publicKey->getPublicExponent(exponent);
    if (exponent.GetLength() == 0)
    {
        // Without a given exponent the customary 65537, hexadecimal 010001, is used. It is read
        // back so that the generator and the private key get the same bytes as the public key.
        publicKey->setPublicExponent(CString("010001"));
        publicKey->getPublicExponent(exponent);
    }

    Algos::StackRandom random;
    // The generator is mixed before its first use, which is the search for the primes.
    random.mix();
    Algos::RSAKeyPair keyPair(static_cast<long>(bits));
    Algos::BigInteger e(exponent.GetLPBYTE(), static_cast<unsigned int>(exponent.GetLength()));
    if (!keyPair.generate(random, e))
        return kGenerationFailed;
    Algos::RSAPrivateKey* generated = dynamic_cast<Algos::RSAPrivateKey*>(keyPair.getPrivateKey());
    if (generated == nullptr)
        return kGenerationFailed;

    // The key objects receive the modulus and private parts only after generation has succeeded.
    // On failure they keep what they had, apart from a default exponent already stored in the
    // public key.
    CBuffer modulus = toBuffer(generated->n);
    publicKey->setModulus(modulus);
    privateKey->setModulus(modulus);
    privateKey->setPrivateExponent(toBuffer(generated->d));
    privateKey->setPublicExponent(exponent);
    // Besides d the private key gets the values for computing with p and q separately. With p =
    // 11, q = 3 and d = 7 they are dP = 7 mod 10 = 7, dQ = 7 mod 2 = 1 and qInv = 4, as 3 * 4 = 12
    // leaves 1 modulo 11.
    privateKey->setPrimeP(toBuffer(generated->p));
    privateKey->setPrimeQ(toBuffer(generated->q));
    privateKey->setExponentP(toBuffer(generated->dP));
    privateKey->setExponentQ(toBuffer(generated->dQ));
    privateKey->setCoefficient(toBuffer(generated->qInv));
    return 0;
}

unsigned int CKeyPair::setCertificate(const unsigned char* certificate, CKeyContainer* container)
{
    CBuffer bytes(0);
    if (certificate != nullptr)
    {
        // No length is passed in, so it is worked out from the encoded certificate itself. A null
        // certificate or a size of 0 leaves bytes empty, which stands for removal from here on.
        unsigned int size = CCertificate::getCertificateSize(certificate);
        if (size != 0)
            bytes.SetBuffer(const_cast<unsigned char*>(certificate), static_cast<int>(size));
    }
    if (container == nullptr)
        return kBadType;

    unsigned int keyType = getKeyType();
    CCertificate* exchange = container->getExchangeCertificate();
    CCertificate* signature = container->getSignatureCertificate();
    // A nonzero file identifier marks a certificate that is stored already. Key type 1 goes with
    // the exchange slot and 2 with the signature slot, so a signature pair does not touch the
    // exchange certificate.
    if (exchange != nullptr && exchange->getEFID() != 0 && keyType == 1)
        return replaceCertificate(exchange, bytes, container, true);
    if (signature != nullptr && signature->getEFID() != 0 && keyType == 2)
        return replaceCertificate(signature, bytes, container, false);
    // Nothing stored and nothing to store: there is no certificate to remove.
    if (bytes.GetLength() == 0)
        return 0;
    return createCertificate(bytes, certificate, container);
}

unsigned int CKeyPair::replaceCertificate(CCertificate* target, const CBuffer& bytes,
                                          CKeyContainer* container, bool exchange)
{
    // With new bytes the existing object is reused and updated in place, so the container's
    // reference to it remains valid.
    if (bytes.GetLength() != 0)
    {
        // An empty label lets setValue derive the new certificate's own.
        target->setLabel(CBuffer(0));
        target->setValue(bytes);
        return target->updateObject(1);
    }

    // The pair may have been built without a module, in which case the container's is used.
    ICardModuleBase* module = m_cardModule != nullptr ? m_cardModule : container->getCardModule();
    if (module == nullptr)
        return kBadType;
    IPersonalisationDesc* profile = module->getPersoDesc();
    if (profile != nullptr)
        profile->removeObject(target);
    // The slot is emptied before updateObjectContainerList runs, so that the container is no
    // longer pointing at the certificate when the list is updated.
    if (exchange)
        container->assignExchangeCertificate(nullptr);
    else
        container->assignSignatureCertificate(nullptr);
    unsigned int status = module->updateObjectContainerList(container, 1, 0);
    CLogicalCardView* view = module->getLogicalCardView();
    // Left to the end because target is still passed to this call; nothing here uses it
    // afterwards.
    if (view != nullptr)
        view->removeObject(target);
    return status;
}

unsigned int CKeyPair::createCertificate(const CBuffer& bytes, const unsigned char* der,
                                         CKeyContainer* container)
{
    ICardModuleBase* module = m_cardModule != nullptr ? m_cardModule : container->getCardModule();
    if (module == nullptr)
        return kBadType;
    IPersonalisationDesc* profile = module->getPersoDesc();
    if (profile == nullptr)
        return kBadType;
    CCertificate* certificate = profile->createCertificate();
    if (certificate == nullptr)
        return kBadType;
    CLogicalCardView* view = module->getLogicalCardView();
    // Asks the view for an unused file identifier for the certificate before createObject is
    // called on it.
    if (view != nullptr)
        view->getNewFreeObjectEFID(certificate);
    // Links the certificate to the pair through an ID taken from the public key. The cast gives
    // null when that half is missing or not RSA.
    certificate->UpdateIDFromKeyId(dynamic_cast<CRSAPublicKey*>(m_publicKey));
    certificate->setValue(bytes);
    unsigned int status = profile->createObject(certificate);
    if (status != 0)
    {
        // Neither the container nor the view has been handed the certificate yet, so it is deleted
        // here. Past this point it must not be.
        delete certificate;
        return status;
    }

    // Key type 2 takes the signature slot and any other value the exchange slot, matching the
    // choice made in setCertificate.
    if (getKeyType() == 2)
        container->assignSignatureCertificate(certificate);
    else
        container->assignExchangeCertificate(certificate);
    // Reads the key usage from the caller's encoding, with the length worked out in
    // setCertificate, and passes the answer to the container list as its logon flag.
    short logon =
        certificate->isSmartCardLogonKeyUsage(der, static_cast<unsigned int>(bytes.GetLength())) ? 1 : 0;
    // The list update has to run between the two directory switches. Its status is kept rather
    // than returned at once so that the switch back takes place on failure too.
    profile->goFromDefaultDFToVELKADF();
    status = module->updateObjectContainerList(container, 1, logon);
    profile->goFromVELKADFToDefaultDF();
    if (view != nullptr)
        view->addObject(certificate);
    return status;
}
