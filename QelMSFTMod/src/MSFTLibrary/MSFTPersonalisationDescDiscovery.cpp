// Discovery: the card's key containers, their keys and certificates, as the
// logical card view shows them.
#include "MSFTLibrary/MSFTPersonalisationDesc.h"

#include "CardModule/KeyUsageRules.h"
#include "CardModule/ModuleHelpers.h"
#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "MSFTLibrary/MSFTCardModule.h"
#include "MSFTLibrary/MSFTCertificate.h"
#include "MSFTLibrary/MSFTECCPrivateKey.h"
#include "MSFTLibrary/MSFTECCPublicKey.h"
#include "MSFTLibrary/MSFTKeyContainer.h"
#include "MSFTLibrary/MSFTRSAPrivateKey.h"
#include "MSFTLibrary/MSFTRSAPublicKey.h"
#include "Objects/ECCurveTable.h"
#include "PIVLibrary/PIVAlgorithm.h"
#include "PIVLibrary/PIVKeyDiscovery.h"
#include "Toolbox/PcscStatus.h"

#include <memory>

namespace
{

// What the description of a card's key container says beyond its entry.
const unsigned int kRsaUsage = 0x4B0;
const unsigned int kEcUsage = KeyUsageRules::USAGE_SIGN;
// Access conditions for a description built from the card's list. addMSFTContainer prefers the
// entry's own conditions and turns to these only when it gets no entry.
const AccessCondition kUseContact(0x02);
const AccessCondition kUseContactless(0x12);
const AccessCondition kUpdateContact(0x06);
const AccessCondition kUpdateContactless(0x16);
const uint32_t kSignatureCertificate = 0x100;
const OBJINITIALIZE kContainersOnly = 2;

// The named curve of an EC algorithm identifier, DER-encoded.
CBuffer curveOf(unsigned int algorithm)
{
    switch (algorithm)
    {
    case PIVAlgorithm::EC_P224:
        return CBuffer(secp224, sizeof(secp224));
    case PIVAlgorithm::EC_P256:
        return CBuffer(prime256, sizeof(prime256));
    case PIVAlgorithm::EC_P384:
        return CBuffer(secp384, sizeof(secp384));
    // An empty buffer tells the caller that no curve is known, so no parameters are set on the
    // key.
    default:
        return CBuffer(0);
    }
}

} // namespace

// Rebuilds the logical card view from the card: objects, then containers with their keys, then
// certificates named by the directory. The order matters, because addCertificates skips what it
// already finds in the view.
unsigned int MSFTPersonalisationDesc::initialize(ICardModuleBase* module, OBJINITIALIZE mode)
{
    if (module == nullptr)
    {
        m_initialized = 0;
        return static_cast<unsigned int>(SCARD_E_INVALID_TARGET);
    }
    // Old containers must go first: addMSFTContainer leaves a reference alone when the view
    // already has a container for it.
    m_logicalCardView->removeAllContainer();
    if (mode != kContainersOnly)
    {
        m_logicalCardView->removeAllObject();
        const unsigned int status = readObjectsIndex();
        if (status != 0)
            return status;
    }
    // A failure here does not end the call. The directory and its certificates are still read, and
    // the status is returned at the end.
    const unsigned int status = readContainerIndex(static_cast<short>(mode));
    m_initialized = 1;
    // The directory first: it says where mkci is.
    const bool directory = readFileDirectory() == 0;
    readMkciFile();
    if (directory)
        addCertificates();
    return status;
}

// Turns the card's key list into containers. The tag base is read first because each certificate
// tag is computed from it.
unsigned int MSFTPersonalisationDesc::readContainerIndex(short)
{
    readTagBase();
    const unsigned int status = m_module->readKeyContainerDiscovery();
    if (status != 0)
        return status;
    // The list is the profile's; a copy keeps the walk apart from it.
    const std::vector<KeyContainerInfo> entries = m_keyContainers;
    for (const KeyContainerInfo& entry : entries)
    {
        // Reference 0 names no container index.
        if (!entry.isKey || entry.keyReference == 0 || !PIVAlgorithm::isKeyPair(entry.algorithm))
            continue;
        // References start at 1 and tags at the base: reference 1 reads m_tagBase, reference 3
        // reads m_tagBase + 2.
        const uint32_t tag = m_tagBase + entry.keyReference - 1;
        CBuffer certificate;
        // The status is ignored, since a key without a certificate still gets a container; an
        // empty buffer makes addMSFTContainer try the signature certificate.
        m_module->readDataObject(tag, certificate);
        const KeyContainerDescription description(entry.keyReference, entry.keyReference, tag, L"", L"", L"",
                                                  L"", kRsaUsage, kEcUsage, kUseContact, kUseContactless,
                                                  kUpdateContact, kUpdateContactless, false);
        addMSFTContainer(description, certificate, &entry);
    }
    return 0;
}

// Builds one container with its certificate, private key and public key and adds them to the view.
// The certificate supplies public values, and entry, which may be null, supplies access conditions
// and algorithm ahead of the description. Returns 0 also when no container is added.
unsigned int MSFTPersonalisationDesc::addMSFTContainer(const KeyContainerDescription& description,
                                                       CBuffer& data, const KeyContainerInfo* entry)
{
    const unsigned char reference = description.getKeyReference();
    if (m_logicalCardView->getContainer(reference) != nullptr)
        return 0;
    // The unique_ptr frees the container on an early return; it is released to the view only at
    // the end.
    std::unique_ptr<MSFTKeyContainer> container(new MSFTKeyContainer(m_module, reference, 0xFFFFFFFF));
    const bool contactless = m_module->isContactLess() != 0;
    const AccessCondition use =
        entry != nullptr ? entry->getUse(contactless) : description.getUse(contactless);
    const AccessCondition update =
        entry != nullptr ? entry->getWrite(contactless) : description.getWrite(contactless);
    const bool isPrivate = use.requiresLogin();
    const bool modifiable = !update.forbidsModification();
    // Certificate, private key and public key share this ID, which is how they are matched. It
    // counts from 0 where the reference counts from 1.
    const CBuffer id = generate_CKA_ID(reference - 1u, 1);

    // No exchange certificate: the signature certificate, if any.
    CBuffer content(data);
    // For reference 3 the fallback tag is m_tagBase + 0x102. Working on a copy leaves the caller's
    // buffer as it was.
    if (content.GetLength() == 0)
        m_module->readDataObject(m_tagBase + kSignatureCertificate + reference - 1, content);
    MSFTCertificate* certificate = nullptr;
    std::vector<CCertificate::KeyUsage> usages;
    if (content.GetLength() != 0)
    {
        certificate = new MSFTCertificate(m_module);
        // Data that does not parse counts as no certificate, and the algorithm in the entry then
        // has to tell the key kind.
        if (certificate->setInfo(content) != 0)
        {
            delete certificate;
            certificate = nullptr;
        }
    }
    if (certificate != nullptr)
    {
        certificate->setID(id);
        certificate->initializeEFID(description.getTag());
        certificate->setRead(1);
        certificate->setModifiable(1);
        m_logicalCardView->addObject(certificate);
        usages = certificate->getKeyUsage();
    }

    const unsigned int algorithm = entry != nullptr ? entry->algorithm : 0;
    // Either source may settle the kind: the certificate's key or the algorithm from the entry. EC
    // is tested first below, so it wins if both are true.
    const bool ec = (certificate != nullptr && certificate->isECC()) || PIVAlgorithm::isEC(algorithm);
    const bool rsa = (certificate != nullptr && certificate->isRSA()) || PIVAlgorithm::isRSA(algorithm);
    // A container whose key kind cannot be told is released.
    if (!ec && !rsa)
        return 0;
    const unsigned int identifier =
        entry != nullptr ? entry->algorithm : (certificate != nullptr ? certificate->getKeyAlgoId() : 0);
    CKey* privateKey = nullptr;
    CKey* publicKey = nullptr;
    PIVKeyAccess* access = nullptr;
    if (ec)
    {
        MSFTECCPrivateKey* key = new MSFTECCPrivateKey(m_module);
        CBuffer params(0);
        CBuffer point(0);
        if (certificate != nullptr)
            PIVKeyDiscovery::takeEcCertificate(*certificate, *key, params, point);
        // Without curve parameters from a certificate the algorithm names the curve, so EC_P256
        // yields the prime256 encoding. An unknown algorithm leaves them empty.
        if (params.GetLength() == 0)
        {
            params = curveOf(algorithm);
            if (params.GetLength() != 0)
                key->setAsn1Params(params);
        }
        key->setLabel(PIVKeyDiscovery::label(description.getPrivateKeyLabel()));
        key->setEFID(reference);
        MSFTECCPublicKey* partner = new MSFTECCPublicKey(m_module);
        if (certificate != nullptr && params.GetLength() != 0 && point.GetLength() != 0)
            PIVKeyDiscovery::initializeEcPublicKey(*partner, params, point);
        partner->setEFID(reference);
        partner->setID(id);
        partner->setLabel(PIVKeyDiscovery::label(description.getPublicKeyLabel()));
        if (partner->getSize() != 0)
            key->setSize(partner->getSize());
        key->setID(id);
        key->setRead(1);
        key->setAlgoIdentifier(identifier);
        m_logicalCardView->addObject(key);
        m_logicalCardView->addObject(partner);
        container->setName(CString(description.getContainerLabel().c_str()));
        privateKey = key;
        publicKey = partner;
        access = key;
    }
    else
    {
        MSFTRSAPrivateKey* key = new MSFTRSAPrivateKey(m_module);
        key->setLabel(PIVKeyDiscovery::label(description.getPrivateKeyLabel()));
        key->setEFID(reference);
        key->setID(id);
        CBuffer modulus(0);
        CBuffer exponent(0);
        if (certificate != nullptr)
            PIVKeyDiscovery::takeRsaCertificate(*certificate, *key, modulus, exponent);
        key->setRead(1);
        m_logicalCardView->addObject(key);
        MSFTRSAPublicKey* partner = new MSFTRSAPublicKey(m_module);
        partner->setLabel(PIVKeyDiscovery::label(description.getPublicKeyLabel()));
        if (modulus.GetLength() != 0)
            PIVKeyDiscovery::setRsaPublicValue(*partner, modulus, exponent,
                                               static_cast<unsigned int>(modulus.GetLength()) * 8);
        partner->setEFID(description.getKeyReference());
        partner->setID(id);
        partner->setRead(1);
        container->setName(CString(description.getContainerLabel().c_str()));
        m_logicalCardView->addObject(partner);
        // Only these two usage bits choose the slot. kRsaUsage, 0x4B0, masks to 0x30, and the pair
        // goes to the signature slot only if the masked value equals USAGE_SIGN exactly; otherwise
        // it becomes the exchange pair.
        if ((description.getRsaUsage() & 0x30) == KeyUsageRules::USAGE_SIGN)
        {
            container->assignKeys(partner, key, nullptr, nullptr);
            container->assignSignatureCertificate(certificate);
        }
        else
        {
            container->assignKeys(nullptr, nullptr, partner, key);
            container->assignExchangeCertificate(certificate);
        }
        key->setAlgoIdentifier(identifier);
        // Without a certificate the slot's algorithm tells the size the
        // signing block needs: 06 is RSA 1024, 07 RSA 2048 on this card.
        if (key->getSize() == 0 && (identifier == PIVAlgorithm::RSA_1024 || identifier == PIVAlgorithm::RSA))
            key->setSize(identifier == PIVAlgorithm::RSA_1024 ? 1024 : 2048);
        privateKey = key;
        publicKey = partner;
        access = key;
    }
    if (entry != nullptr)
        access->setAc(entry->useContact, entry->useContactless);
    else
        access->setAc(description.getUseContact(), description.getUseContactless());
    PIVKeyDiscovery::setPairFlags(*privateKey, *publicKey, isPrivate, modifiable);
    KeyUsageRules::setOperations(privateKey, publicKey,
                                 ec ? description.getEcUsage() : description.getRsaUsage(), usages);
    KeyUsageRules::setKeyDates(certificate, privateKey, publicKey);
    m_logicalCardView->addKeyContainer(container.release());
    return 0;
}

// Adds certificates the directory lists but the view does not yet hold. The directory has a 4-byte
// header with the entry count in byte 1, then 4-byte entries: byte 2 holds the kind and byte 3 the
// container number.
void MSFTPersonalisationDesc::addCertificates()
{
    const std::size_t size = m_directory.size();
    // Both the stated count and the real size bound the walk. With 12 bytes and a count of 3,
    // entries 0 and 1 end at 8 and 12, and entry 2 would end at 16, so the loop stops.
    for (unsigned int i = 0; size >= 4 && i < m_directory[1] && 4 + 4 * (i + 1) <= size; ++i)
    {
        const unsigned char* entry = m_directory.data() + 4 + 4 * i;
        if (entry[0] == 0 || (entry[2] != CODE_KXC && entry[2] != CODE_KSC))
            continue;
        const unsigned char number = entry[3];
        // The number counts from 0, unlike a key reference: number 2 belongs to reference 3, and
        // both lead to m_tagBase + 2.
        const uint32_t tag = m_tagBase + number + (entry[2] == CODE_KSC ? kSignatureCertificate : 0);
        bool listed = false;
        for (CCryptoObject* object = m_logicalCardView->getAllObject(); object != nullptr && !listed;
             object = m_logicalCardView->getNextObject())
            listed = object->getObjectClass() == CKO_CERTIFICATE && object->getEFID() == tag;
        CBuffer content;
        if (listed || m_module->readDataObject(tag, content) != 0 || content.GetLength() == 0)
            continue;
        MSFTCertificate* certificate = new MSFTCertificate(m_module);
        if (certificate->setInfo(content) != 0)
        {
            delete certificate;
            continue;
        }
        // No subtraction here, as number already counts from 0; the ID equals the one
        // addMSFTContainer gives the keys of reference number + 1.
        certificate->setID(generate_CKA_ID(number, 1));
        certificate->initializeEFID(m_tagBase + number);
        certificate->setRead(1);
        certificate->setModifiable(1);
        m_logicalCardView->addObject(certificate);
    }
}
