/*
 * Keeps a key container with an exchange slot and a signature slot, each made of a key pair, a key
 * ID, a key spec and a certificate. setValue decodes the container record from the card into IDs,
 * specs, index and flags; the assign methods attach the key objects, and getValue encodes the
 * record again from the attached private keys. updateKeyValues then completes the public parts of
 * the keys from a certificate or, for RSA, from the public key. IDs and pairs are set separately,
 * so a slot can have an ID before it has a pair.
 */
#include "P15Objects/CP15KeyContainer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ICardModuleBase.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CKeyPair.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "P15Objects/CP15ECPublicKeyObject.h"
#include "P15Objects/CP15RSAPublicKeyObject.h"
#include "P15Objects/CP15SessionRSAPublicKey.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/crypto/hash/SHA1.h"

#include "Codec/CAsn1Codec.h"
#include "Toolbox/Win32Status.h"
#include "asn1/CSPKeyContainerIds.h"
#include "asn1/CSPKeyContainerIdsExtended.h"

namespace
{

// ERROR_GEN_FAILURE: a removal that ended in an exception.
const unsigned int kRemovalFailed = ERROR_GEN_FAILURE;
// Upper limit for an encoded container record: a larger one makes the encoder fail, and getValue
// then leaves its result empty.
const unsigned int kRecordCapacity = 4096;
// A record that decodes in neither form; callers ignore it.
const unsigned int kRecordInvalid = ERROR_INVALID_DATA;

#define P15_TRACE(...) CLogger::getInstance(__FILE__, __LINE__)->writeLogs(SEV_DEBUG, __VA_ARGS__)

bool isSignatureSpec(unsigned int keySpec)
{
    return keySpec >= 2 && keySpec <= 5;
}

// The content octets as an unsigned big-endian number; the last four
// octets count.
unsigned int readKeySpec(const INTEGER_t& value)
{
    // For example, the octets 01 00 give 256 and the single octet FF gives 255, since no sign is
    // applied; takeEntries rejects both as above 8.
    unsigned int number = 0;
    for (int i = 0; i < value.size; ++i)
        number = (number << 8) | value.buf[i];
    return number;
}

void freeExtended(CSPKeyContainerIdsExtended_t* record)
{
    // Frees the whole tree, including the list entries and the two integers that getValue hung
    // into it.
    if (record != nullptr)
        ASN_STRUCT_FREE(asn_DEF_CSPKeyContainerIdsExtended, record);
}

INTEGER_t* newInteger(long value)
{
    // The zeroed allocation matters because asn_long2INTEGER works on an existing structure and
    // looks at its old buffer. The result is null on failure; otherwise it belongs to the record
    // it is put into.
    INTEGER_t* integer = static_cast<INTEGER_t*>(std::calloc(1, sizeof(INTEGER_t)));
    if (integer != nullptr && asn_long2INTEGER(integer, value) != 0)
    {
        ASN_STRUCT_FREE(asn_DEF_INTEGER, integer);
        integer = nullptr;
    }
    return integer;
}

void keyIdOf(CKey* key, CBuffer& id)
{
    // Emptied first, so that a null key yields an empty ID and not what the caller had in the
    // buffer.
    id.Empty();
    if (key != nullptr)
        key->getID(id);
}

} // namespace

// A key spec of 0 means that none is known yet; takeEntries never stores 0 from a record.
CP15KeyContainer::CP15KeyContainer(ICardModuleBase* module)
    : CKeyContainer(module), m_signatureKeyId(0), m_signatureKeySpec(0), m_exchangeKeyId(0),
      m_exchangeKeySpec(0)
{
}

CP15KeyContainer::CP15KeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize)
    : CKeyContainer(module, index, keySize), m_signatureKeyId(0), m_signatureKeySpec(0), m_exchangeKeyId(0),
      m_exchangeKeySpec(0)
{
}

CP15KeyContainer::~CP15KeyContainer() {}

void CP15KeyContainer::setContainerListIndex(unsigned int index)
{
    // Both members are written here and in setIndex, so the two indexes stay equal whichever
    // setter is used.
    m_index = index;
    m_containerListIndex = index;
}

void CP15KeyContainer::setIndex(unsigned int index)
{
    m_index = index;
    m_containerListIndex = index;
}

void CP15KeyContainer::assignSignatureCertificate(CCertificate* certificate)
{
    m_signatureCertificate = certificate;
}

void CP15KeyContainer::assignExchangeCertificate(CCertificate* certificate)
{
    m_exchangeCertificate = certificate;
}

unsigned int CP15KeyContainer::removeObject()
{
    // The array holds the addresses of the members, so that the handler below can clear the slot
    // itself and not a local copy. The signature pair goes first, and a failure there returns
    // before the exchange pair is touched. With no pairs the result is 0.
    CKeyPair** slots[2] = {&m_signatureKey, &m_exchangeKey};
    unsigned int status = 0;
    for (CKeyPair** slot : slots)
    {
        if (*slot == nullptr)
            continue;
        try
        {
            status = (*slot)->removeObject();
        }
        catch (...)
        {
            // Whether the card still holds the key is unknown.
            *slot = nullptr;
            status = kRemovalFailed;
        }
        if (status != 0)
            return status;
    }
    return status;
}

CKeyContainer* CP15KeyContainer::clone()
{
    CP15KeyContainer* copy = new CP15KeyContainer(m_cardModule);
    copy->copyObject(this);
    return copy;
}

void CP15KeyContainer::copyObject(CKeyContainer* source)
{
    if (source == nullptr || source == this)
        return;
    // A source that is a plain CKeyContainer has no key IDs to give, so this container keeps its
    // own and only the base class part is copied.
    CP15KeyContainer* p15 = dynamic_cast<CP15KeyContainer*>(source);
    if (p15 != nullptr)
    {
        m_signatureKeyId = p15->m_signatureKeyId;
        m_exchangeKeyId = p15->m_exchangeKeyId;
    }
    CKeyContainer::copyObject(source);
}

unsigned int CP15KeyContainer::takeEntries(CSPKeyContainerIds* list)
{
    if (list == nullptr)
        return 0;
    // Entries are applied in list order, so of two entries for the same slot the later one wins.
    // Entries that are null, have no spec octets or have a spec outside 1 to 8 are skipped without
    // failing the record. Whatever isExchangeSpec does not accept within that range goes to the
    // signature slot.
    for (int i = 0; i < list->list.count; ++i)
    {
        CSPKeyContainerId_t* entry = list->list.array[i];
        if (entry == nullptr || entry->keySpec.size == 0)
            continue;
        unsigned int keySpec = readKeySpec(entry->keySpec);
        if (keySpec == 0 || keySpec > 8)
            continue;
        CBuffer keyId(entry->keyId.buf, static_cast<int>(entry->keyId.size));
        if (isExchangeSpec(keySpec))
        {
            // A pair that is already attached must follow the new spec, because
            // isMachingWithOneOfKeyIds asks the pair before it looks at the container's own spec.
            if (m_exchangeKey != nullptr)
                m_exchangeKey->setKeyType(keySpec);
            m_exchangeKeySpec = keySpec;
            m_exchangeKeyId = keyId;
        }
        else
        {
            if (m_signatureKey != nullptr)
                m_signatureKey->setKeyType(keySpec);
            m_signatureKeySpec = keySpec;
            m_signatureKeyId = keyId;
        }
    }
    return 0;
}

unsigned int CP15KeyContainer::parseContainerKeyIds(CSPKeyContainerIdsExtended* record)
{
    return record != nullptr ? takeEntries(&record->listOfKeys) : 0;
}

unsigned int CP15KeyContainer::parseOldContainerKeyIds(CSPKeyContainerIds* record)
{
    return takeEntries(record);
}

void CP15KeyContainer::assignExchangePrivateKey(CPrivateKey* key)
{
    // The pair is created on first use, so the private and the public key can be assigned in
    // either order.
    if (m_exchangeKey == nullptr)
        m_exchangeKey = new CKeyPair(m_cardModule);
    m_exchangeKey->setPrivateKey(key);
    // The spec comes from the private key and is kept both in the pair and in the container. A
    // null key is passed to the pair but leaves both specs as they were; the key ID of the slot is
    // not changed here either.
    if (key != nullptr)
    {
        m_exchangeKey->setKeyType(key->getKeySpec());
        m_exchangeKeySpec = key->getKeySpec();
    }
}

void CP15KeyContainer::assignExchangePublicKey(CPublicKey* key)
{
    if (m_exchangeKey == nullptr)
        m_exchangeKey = new CKeyPair(m_cardModule);
    m_exchangeKey->setPublicKey(key);
}

void CP15KeyContainer::assignSignaturePrivateKey(CPrivateKey* key)
{
    if (m_signatureKey == nullptr)
        m_signatureKey = new CKeyPair(m_cardModule);
    m_signatureKey->setPrivateKey(key);
    if (key != nullptr)
    {
        m_signatureKey->setKeyType(key->getKeySpec());
        m_signatureKeySpec = key->getKeySpec();
    }
}

void CP15KeyContainer::assignSignaturePublicKey(CPublicKey* key)
{
    // Unlike the private key, a public key does not change the spec of the pair or of the
    // container.
    if (m_signatureKey == nullptr)
        m_signatureKey = new CKeyPair(m_cardModule);
    m_signatureKey->setPublicKey(key);
}

unsigned int CP15KeyContainer::setValue(const CBuffer& record)
{
    const unsigned char* bytes = record.GetLPBYTE();
    size_t length = static_cast<size_t>(record.GetLength());
    if (bytes == nullptr || length == 0)
        return kRecordInvalid;

    // Card bytes reach the schema decoders only through the codec, which
    // checks their framing first; numbers are range-checked before use.
    CAsn1Value<CSPKeyContainerIdsExtended_t> extended(asn_DEF_CSPKeyContainerIdsExtended);
    // The extended form is tried first. Once a record decodes as such, a number out of range
    // rejects it for good; the old form is not tried on it.
    if (CAsn1Codec::decode(bytes, length, extended))
    {
        // Both numbers are checked before anything is stored, so a rejected record leaves the
        // container unchanged. An absent index or flags field is accepted and keeps the current
        // value.
        long value = 0;
        if (extended->index != nullptr &&
            !CAsn1Codec::getInteger(*extended->index, 0, CAsn1Codec::kContainerIndexMax, value))
            return kRecordInvalid;
        long flags = 0;
        if (extended->dwFlags != nullptr && !CAsn1Codec::getInteger(*extended->dwFlags, 0, UINT32_MAX, flags))
            return kRecordInvalid;
        parseContainerKeyIds(extended.get());
        if (extended->index != nullptr)
            setIndex(static_cast<unsigned int>(value));
        if (extended->dwFlags != nullptr)
            m_flags = static_cast<unsigned int>(flags);
        return 0;
    }

    CAsn1Value<CSPKeyContainerIds_t> old(asn_DEF_CSPKeyContainerIds);
    if (CAsn1Codec::decode(bytes, length, old))
    {
        // The old form carries only key IDs and specs, so flags and index get fixed values here.
        parseOldContainerKeyIds(old.get());
        m_flags = 1;
        // 255: no index on the card yet; the PKCS#15 layer assigns one.
        setIndex(255);
        return 0;
    }
    return kRecordInvalid;
}

void CP15KeyContainer::buildP15KeyContainerId(CSPKeyContainerIdsExtended* record, CBuffer& keyId,
                                              unsigned int keySpec)
{
    // A key without an ID is left out of the record, and the caller is not told.
    if (record == nullptr || keyId.GetLength() == 0)
        return;
    CSPKeyContainerId_t* entry =
        static_cast<CSPKeyContainerId_t*>(std::calloc(1, sizeof(CSPKeyContainerId_t)));
    if (entry == nullptr)
        return;
    // The chain stops at the first failure. After a successful asn_set_add the entry belongs to
    // the record and is freed with it; in the failing cases it is still ours and has to be freed
    // here, along with any octets already copied into it.
    if (OCTET_STRING_fromBuf(&entry->keyId, reinterpret_cast<const char*>(keyId.GetLPBYTE()),
                             keyId.GetLength()) != 0 ||
        asn_long2INTEGER(&entry->keySpec, static_cast<long>(keySpec)) != 0 ||
        asn_set_add(&record->listOfKeys.list, entry) != 0)
        ASN_STRUCT_FREE(asn_DEF_CSPKeyContainerId, entry);
}

void CP15KeyContainer::getValue(CBuffer& record)
{
    record.Empty();
    // Without any pair the result stays empty. With pairs but no private keys a record is still
    // built, with an empty key list, the index and the flags.
    if (m_exchangeKey == nullptr && m_signatureKey == nullptr)
        return;

    CSPKeyContainerIdsExtended_t* built =
        static_cast<CSPKeyContainerIdsExtended_t*>(std::calloc(1, sizeof(CSPKeyContainerIdsExtended_t)));
    if (built == nullptr)
        return;
    CKeyPair* pairs[2] = {m_exchangeKey, m_signatureKey};
    for (CKeyPair* pair : pairs)
    {
        // The ID is asked from the private key and not taken from m_exchangeKeyId or
        // m_signatureKeyId, so a pair that has only a public key is not listed.
        if (pair == nullptr || pair->getPrivateKey() == nullptr)
            continue;
        CBuffer keyId(0);
        pair->getPrivateKey()->getID(keyId);
        buildP15KeyContainerId(built, keyId, pair->getKeySpec());
    }
    built->index = newInteger(static_cast<long>(m_index));
    built->dwFlags = newInteger(static_cast<long>(m_flags));

    unsigned char* work = new unsigned char[kRecordCapacity];
    std::memset(work, 0xFF, kRecordCapacity);
    asn_enc_rval_t encoded =
        der_encode_to_buffer(&asn_DEF_CSPKeyContainerIdsExtended, built, work, kRecordCapacity);
    // Both integers are optional in the record, so the encoder would accept a record without them.
    // They are checked here so that a failed allocation does not produce a record lacking its
    // index or flags.
    if (encoded.encoded < 0 || built->index == nullptr || built->dwFlags == nullptr)
    {
        P15_TRACE("Erreur during CSP Key Container Ids\n");
    }
    else
    {
        unsigned int length = CUtils::GetTLVLength(work);
        // The length read from the TLV header is capped at the number of bytes the encoder
        // reported, so the filler behind them cannot get into the record.
        if (length > static_cast<unsigned int>(encoded.encoded))
            length = static_cast<unsigned int>(encoded.encoded);
        record.SetBuffer(work, static_cast<int>(length));
    }
    delete[] work;
    freeExtended(built);
}

void CP15KeyContainer::setID(unsigned int keySpec, const CBuffer& keyId)
{
    // Stricter than takeEntries: a spec that is neither an exchange spec nor in 2 to 5 changes
    // nothing, so 0 is ignored.
    if (isExchangeSpec(keySpec))
    {
        m_exchangeKeyId = keyId;
        m_exchangeKeySpec = keySpec;
    }
    else if (isSignatureSpec(keySpec))
    {
        m_signatureKeyId = keyId;
        m_signatureKeySpec = keySpec;
    }
}

bool CP15KeyContainer::isEmpty() const
{
    // Judged by the key IDs alone: a container with attached pairs but no IDs still counts as
    // empty.
    return m_signatureKeyId.GetLength() == 0 && m_exchangeKeyId.GetLength() == 0;
}

unsigned int CP15KeyContainer::isMachingWithOneOfKeyIds(CBuffer& id)
{
    // Stays 0 when neither slot has this ID, so callers can read 0 as no match.
    unsigned int keySpec = 0;
    if (m_exchangeKeyId.Compare(id) == 1)
    {
        // The type of an attached pair takes precedence over the stored spec. The answer is then
        // fitted to the slot: an exchange pair of type 2 is reported as 1, and below a signature
        // pair of type 1 is reported as 2.
        keySpec = m_exchangeKey != nullptr ? m_exchangeKey->getKeyType() : m_exchangeKeySpec;
        if (keySpec == 2)
            keySpec = 1;
    }
    // The signature slot is looked at last: its answer wins.
    if (m_signatureKeyId.Compare(id) == 1)
    {
        keySpec = m_signatureKey != nullptr ? m_signatureKey->getKeyType() : m_signatureKeySpec;
        if (keySpec == 1)
            keySpec = 2;
    }
    return keySpec;
}

unsigned int CP15KeyContainer::updateKeyValues()
{
    P15_TRACE("container (index = %02d)", m_index);
    if (m_exchangeKey != nullptr)
    {
        P15_TRACE("\tExchange key Pair present (id = %s)",
                  static_cast<const char*>(m_exchangeKeyId.GetString()));
        // A certificate takes precedence over the public key object. That path always returns 0,
        // so its result is not looked at, while a failed public key read ends the update before
        // the signature pair is handled.
        if (m_exchangeCertificate != nullptr)
        {
            updateKeyPairFromCertificate(m_exchangeKey, m_exchangeCertificate);
        }
        else
        {
            unsigned int status = updateKeyPairFromPublicKey(m_exchangeKey);
            if (status != 0)
                return status;
        }
    }
    if (m_signatureKey != nullptr)
    {
        P15_TRACE("\tSignature key Pair present (id = %s)",
                  static_cast<const char*>(m_signatureKeyId.GetString()));
        if (m_signatureCertificate != nullptr)
        {
            updateKeyPairFromCertificate(m_signatureKey, m_signatureCertificate);
            return 0;
        }
        return updateKeyPairFromPublicKey(m_signatureKey);
    }
    return 0;
}

unsigned int CP15KeyContainer::updateKeyPair(CKeyPair* pair, CCertificate* certificate)
{
    // If either argument is null the public key is used instead; that path returns 0 for a null
    // pair.
    if (pair != nullptr && certificate != nullptr)
    {
        updateKeyPairFromCertificate(pair, certificate);
        return 0;
    }
    return updateKeyPairFromPublicKey(pair);
}

void CP15KeyContainer::attachPublicKey(CKeyPair* pair, CPublicKey* key)
{
    // The key goes to the container's slot chosen by the spec of the pair, not to the pair passed
    // in. So pair must not be null, and it should be one of this container's own pairs for the key
    // to end up in it.
    if (isExchangeSpec(pair->getKeySpec()))
        assignExchangePublicKey(key);
    else if (m_signatureKey != nullptr)
        m_signatureKey->setPublicKey(key);
    else
        m_signatureKey = new CKeyPair(m_cardModule, nullptr, key);
}

unsigned int CP15KeyContainer::updateKeyPairFromCertificate(CKeyPair* pair, CCertificate* certificate)
{
    if (pair == nullptr || certificate == nullptr)
        return 0;
    // The certificate is loaded on demand. If its value is still empty afterwards, or there is no
    // private key to tell the algorithm, nothing is updated and 0 is returned.
    if (!certificate->isRead())
        certificate->readObject();
    P15_TRACE("\t\t\tCertificate (efid = 0x%04X)", certificate->getEFID());
    CBuffer value(0);
    certificate->getValue(value);
    CPrivateKey* privateKey = pair->getPrivateKey();
    if (value.GetLength() == 0 || privateKey == nullptr)
        return 0;
    CLogicalCardView* view = m_cardModule != nullptr ? m_cardModule->getLogicalCardView() : nullptr;
    // The low byte numbers the key within its kind, so a created public key gets the same number:
    // an EC private key at 0x3605 leads to a public key at 0x3705.
    const unsigned int lowEfid = privateKey->getEFID() & 0xFF;

    if (privateKey->getKeyType() == CKK_RSA)
    {
        P15_TRACE("\t\tRSA key Pair with certificat");
        CBuffer exponent(0);
        CBuffer modulus(0);
        certificate->getPublicExponent(exponent);
        certificate->getModulus(modulus);
        CPublicKey* present = pair->getPublicKey();
        if (present != nullptr)
        {
            P15_TRACE("\t\t\tPublic key present (efid = 0x%04X)", present->getEFID());
            CRSAPublicKey* publicKey = dynamic_cast<CRSAPublicKey*>(present);
            if (publicKey != nullptr)
            {
                CBuffer keyExponent(0);
                CBuffer keyModulus(0);
                publicKey->getPublicExponent(keyExponent);
                publicKey->getModulus(keyModulus);
                // If either part is missing both are replaced, so that modulus and exponent come
                // from the same certificate. A complete public key is left alone.
                if (keyExponent.GetLength() == 0 || keyModulus.GetLength() == 0)
                {
                    CBuffer newExponent(exponent);
                    CBuffer newModulus(modulus);
                    publicKey->setPublicExponent(newExponent);
                    publicKey->setModulus(newModulus);
                    publicKey->setRead(1);
                }
            }
        }
        else
        {
            // No public key object exists, so one is built from the certificate with the size and
            // ID of the private key. It is marked as not being a token object, and its EFID is
            // computed here, not read from a card file.
            CP15SessionRSAPublicKey* sessionKey = new CP15SessionRSAPublicKey(m_cardModule);
            sessionKey->setAssociatedContainer(this);
            sessionKey->setSize(privateKey->getSize());
            CBuffer id(0);
            keyIdOf(privateKey, id);
            sessionKey->setID(id);
            sessionKey->setToken(0);
            // The setters get copies, which keeps exponent and modulus intact for the private key
            // further down.
            CBuffer newExponent(exponent);
            CBuffer newModulus(modulus);
            sessionKey->setPublicExponent(newExponent);
            sessionKey->setModulus(newModulus);
            sessionKey->setRead(1);
            sessionKey->setEFID(CP15RSAPublicKeyObject::kObjectKind | lowEfid);
            attachPublicKey(pair, sessionKey);
            if (view != nullptr)
                view->addObject(sessionKey);
            P15_TRACE("\t\t\tcreation of a Public key session (efid = 0x%04X)", sessionKey->getEFID());
        }
        CRSAPrivateKey* rsaPrivate = dynamic_cast<CRSAPrivateKey*>(privateKey);
        // The private key takes the public values too, but only when the certificate gave both;
        // otherwise it keeps what it has and is not marked as read.
        if (exponent.GetLength() != 0 && modulus.GetLength() != 0 && rsaPrivate != nullptr)
        {
            P15_TRACE("\t\t\tPrivate key present (efid = 0x%04X)", privateKey->getEFID());
            rsaPrivate->setPublicExponent(exponent);
            rsaPrivate->setModulus(modulus);
            rsaPrivate->setRead(1);
        }
        return 0;
    }

    if (privateKey->getKeyType() == CKK_EC)
    {
        P15_TRACE("\t\tECC key Pair with certificat");
        CBuffer point(0);
        CBuffer parameters(0);
        certificate->getECPoint(point);
        certificate->getECParams(parameters);
        CPublicKey* present = pair->getPublicKey();
        if (present != nullptr)
        {
            CECCPublicKey* publicKey = dynamic_cast<CECCPublicKey*>(present);
            if (publicKey != nullptr)
            {
                CBuffer keyPoint(0);
                CBuffer keyParameters(0);
                publicKey->getECPoint(keyPoint);
                publicKey->getAsn1Params(keyParameters);
                // As with RSA, one missing part replaces both, so that the point always goes with
                // the parameters of its own curve.
                if (keyPoint.GetLength() == 0 || keyParameters.GetLength() == 0)
                {
                    publicKey->setECPointRawEncoding(point);
                    publicKey->setAsn1Params(parameters);
                    publicKey->setRead(1);
                }
            }
        }
        else
        {
            // Same steps as for RSA, with the label of the private key added. The ID and EFID are
            // set before the key is attached and added to the card view.
            CECCPublicKey* publicKey = new CECCPublicKey(m_cardModule);
            publicKey->setSize(privateKey->getSize());
            CBuffer id(0);
            keyIdOf(privateKey, id);
            publicKey->setID(id);
            CBuffer label(0);
            privateKey->getLabel(label);
            publicKey->setLabel(label);
            publicKey->setToken(0);
            publicKey->setECPointRawEncoding(point);
            publicKey->setAsn1Params(parameters);
            publicKey->setEFID(CP15ECPublicKeyObject::kObjectKind | lowEfid);
            publicKey->setRead(1);
            attachPublicKey(pair, publicKey);
            if (view != nullptr)
                view->addObject(publicKey);
            P15_TRACE("\t\t\tcreation of a Public key session (efid = 0x%04X)", publicKey->getEFID());
        }
    }
    return 0;
}

unsigned int CP15KeyContainer::updateKeyPairFromPublicKey(CKeyPair* pair)
{
    P15_TRACE("\t\tRSA key Pair without certificat");
    // Only RSA needs this step; for other key types and for a pair without a private key there is
    // nothing to do, which counts as success.
    if (pair == nullptr || pair->getPrivateKey() == nullptr || pair->getPrivateKey()->getKeyType() != CKK_RSA)
        return 0;
    CPublicKey* publicKey = pair->getPublicKey();
    if (publicKey == nullptr)
    {
        P15_TRACE("\tOnly private key present");
        return 0;
    }
    P15_TRACE("\t\t\tPublic key present (efid = 0x%04X)", publicKey->getEFID());
    // The public parts have to be loaded before they are copied to the private key below; if this
    // fails, the private key is left unchanged.
    unsigned int status = publicKey->readPublicComponent(false);
    if (status != 0)
        return status;
    CPrivateKey* privateKey = pair->getPrivateKey();
    P15_TRACE("\t\t\tPrivate key present (efid = 0x%04X)", privateKey->getEFID());
    CRSAPrivateKey* rsaPrivate = dynamic_cast<CRSAPrivateKey*>(privateKey);
    if (rsaPrivate != nullptr)
    {
        CBuffer modulus(0);
        CBuffer exponent(0);
        publicKey->getModulus(modulus);
        publicKey->getPublicExponent(exponent);
        rsaPrivate->setModulus(modulus);
        rsaPrivate->setPublicExponent(exponent);
    }
    return 0;
}

void CP15KeyContainer::setUniqueContainerName()
{
    CBuffer id(0);
    // The exchange pair decides when it exists, even if it yields no ID; the signature pair is
    // asked only when there is no exchange pair. Within a pair the public key is used only when
    // there is no private key.
    if (m_exchangeKey != nullptr)
    {
        keyIdOf(m_exchangeKey->getPrivateKey(), id);
        if (m_exchangeKey->getPrivateKey() == nullptr)
            keyIdOf(m_exchangeKey->getPublicKey(), id);
    }
    else if (m_signatureKey != nullptr)
    {
        keyIdOf(m_signatureKey->getPrivateKey(), id);
        if (m_signatureKey->getPrivateKey() == nullptr)
            keyIdOf(m_signatureKey->getPublicKey(), id);
    }

    // A name derived from the key ID is repeatable: the same ID gives the same 20-byte digest and
    // so the same name. Without an ID the name is random and differs from call to call.
    if (id.GetLength() != 0)
    {
        Algos::SHA1 sha1;
        sha1.insert(id.GetLPBYTE(), id.GetLength());
        unsigned char digest[20];
        sha1.compute(reinterpret_cast<char*>(digest));
        m_name = CBuffer(digest, sizeof(digest)).GetString(0);
        return;
    }

    // A GUID-like record from the first 20 of 24 random bytes.
    unsigned char random[24];
    drawRandom(random, sizeof(random));
    std::uint64_t first = 0;
    std::uint16_t second = 0;
    std::uint16_t third = 0;
    // Bytes 0 to 7 go to the first field, 8 and 9 to the second, 10 and 11 to the third, and 12 to
    // 19 are printed one by one as the tail. memcpy avoids unaligned access, and the numbers take
    // the byte order of the host.
    std::memcpy(&first, random, 8);
    std::memcpy(&second, random + 8, 2);
    std::memcpy(&third, random + 10, 2);
    const unsigned char* tail = random + 12;
    m_name.Format("{%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned long>(first),
                  static_cast<unsigned int>(second), static_cast<unsigned int>(third), tail[0], tail[1],
                  tail[2], tail[3], tail[4], tail[5], tail[6], tail[7]);
    // The name keeps its own text, so the raw random bytes can be wiped from the stack once it is
    // formatted.
    CUtils::SecureZeroMemory(random, sizeof(random));
}
