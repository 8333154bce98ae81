/*
 * Builds the logical view of a PIV card, its certificates, key pairs, secret keys and data
 * objects, from what the card announces or, failing that, from the built-in data model. initialize
 * clears the view, then reads data objects before key containers. Each key slot goes through
 * addPivContainer, which takes the key type from the certificate or the card's record and passes
 * on to addEcKeys or addRsaKeys. A slot with no certificate on the card may get one from
 * onlineCertMgr, once isCardKey has matched it to the card's key. File, token and index operations
 * have nothing to store and either succeed without effect or report an unsupported feature.
 */
#include "PIVPersonalisationDesc.h"

#include <algorithm>

#include <cstring>

#include "CardModule/KeyUsageRules.h"
#include "CardModule/ModuleHelpers.h"
#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CTemplate.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVAESKey.h"
#include "PIVLibrary/PIVAlgorithm.h"
#include "PIVLibrary/PIVCardData.h"
#include "PIVLibrary/PIVCertificate.h"
#include "PIVLibrary/PIVDESKey.h"
#include "PIVLibrary/PIVECCPrivateKey.h"
#include "PIVLibrary/PIVECCPublicKey.h"
#include "PIVLibrary/PIVKeyCommands.h"
#include "PIVLibrary/PIVKeyContainer.h"
#include "PIVLibrary/PIVKeyDiscovery.h"
#include "PIVLibrary/PIVRSAPrivateKey.h"
#include "PIVLibrary/PIVRSAPublicKey.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

// Shorter certificate objects hold no certificate; shorter still, nothing.
const int kMinimumContent = 4;
const int kMinimumCertificate = 10;
const unsigned char kApplicationPin = 0x80;
const unsigned char kManagementKey = 0x9B;
// The data object that readChvObject reads the PIN policies from.
const unsigned int kChvManagement = 0x3FF3;
// Two header bytes, six policies and the rest of the object's value.
const int kChvObjectLength = 23;
const int kChvPolicies = 6;
// Given to the policy entries when the object cannot be used.
const uint64_t kDefaultPolicy = 0x16;

} // namespace

// An m_bioSupport of -1 means the card has not been asked yet. The key check captures this, so it
// works on whatever module the descriptor holds at the time of the lookup, not on the one passed
// here.
PIVPersonalisationDesc::PIVPersonalisationDesc(ICardModuleBase* module)
    : IPersonalisationDesc(module), m_bioSupport(-1)
{
    m_logicalCardView->initialize(1, 1);
    onlineCertMgr.setKeyCheck([this](const PIVOnlineCert& certificate) { return isCardKey(certificate); });
}

PIVPersonalisationDesc::~PIVPersonalisationDesc() = default;

// Null when there is no module or it is not a PIV one. The cast is repeated at each call because
// initialize can replace m_cardModule.
PIVCardModule* PIVPersonalisationDesc::getPIVModule()
{
    return dynamic_cast<PIVCardModule*>(m_cardModule);
}

bool PIVPersonalisationDesc::contactless()
{
    PIVCardModule* module = getPIVModule();
    return module != nullptr && module->isContactLess() != 0;
}

unsigned int PIVPersonalisationDesc::goFromDefaultDFToVELKADF()
{
    return 0;
}

unsigned int PIVPersonalisationDesc::goFromVELKADFToDefaultDF()
{
    return 0;
}

// The reference is 0x80 when the module uses the local PIN and 0x00 for the global one, which is
// also the answer without a PIV module.
unsigned int PIVPersonalisationDesc::getPINID()
{
    PIVCardModule* module = getPIVModule();
    return module != nullptr && module->useLocalPIN() ? 0x80 : 0x00;
}

// The NPIVP case is tested first, so it gives 0x81 whichever PIN is in use. Otherwise the
// reference is the unblocking counterpart of the PIN: 0x82 for local, 0x02 for global.
unsigned int PIVPersonalisationDesc::getPUKID()
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr)
        return 0x02;
    if (module->isNPIVP())
        return 0x81;
    return module->useLocalPIN() ? 0x82 : 0x02;
}

unsigned int PIVPersonalisationDesc::initialize(ICardModuleBase* module, OBJINITIALIZE mode)
{
    m_cardModule = module;
    if (module == nullptr)
    {
        m_initialized = 0;
        return SCARD_E_INVALID_TARGET;
    }
    // Containers are rebuilt in every mode, but mode 2 keeps the object list and skips the data
    // objects.
    m_logicalCardView->removeAllContainer();
    if (mode != 2)
    {
        m_logicalCardView->removeAllObject();
        // A failure here returns before m_initialized is set, and no container is read.
        const unsigned int status = readObjectsIndex();
        if (status != 0)
            return status;
    }
    const unsigned int status = readContainerIndex(static_cast<short>(mode));
    m_initialized = 1;
    return status;
}

// The new container is not in the view yet; addEcKeys or addRsaKeys adds it once the keys exist.
CKeyContainer* PIVPersonalisationDesc::createContainer(unsigned int index, unsigned int keySize)
{
    return new PIVKeyContainer(m_cardModule, index, keySize);
}

// addPivContainer casts the result to PIVCertificate and uses it at once, so an override has to
// return that type or one derived from it.
CCertificate* PIVPersonalisationDesc::createCertificate()
{
    return new PIVCertificate(m_cardModule);
}

unsigned int PIVPersonalisationDesc::changeAdministratorKey(unsigned char*, unsigned int)
{
    return 0;
}

// The virtual file calls succeed without touching the card; a read reports a length of 0 so that
// the caller takes nothing from its buffer.
unsigned int PIVPersonalisationDesc::readVirtualFile(CFile*, unsigned char*, unsigned int* length)
{
    if (length != nullptr)
        *length = 0;
    return 0;
}

unsigned int PIVPersonalisationDesc::writeVirtualFile(CFile*, unsigned char*, unsigned int)
{
    return 0;
}

unsigned int PIVPersonalisationDesc::createVirtualFile(CFile*, CApplication*)
{
    return 0;
}

unsigned int PIVPersonalisationDesc::deleteVirtualFile(CFile*, CApplication*)
{
    return 0;
}

// A PIV card has no file system.
unsigned int PIVPersonalisationDesc::createFile(CFile*)
{
    return SCARD_E_UNSUPPORTED_FEATURE;
}

unsigned int PIVPersonalisationDesc::deleteFile(CFile*)
{
    return SCARD_E_UNSUPPORTED_FEATURE;
}

unsigned int PIVPersonalisationDesc::resizeFile(CFile*)
{
    return SCARD_E_UNSUPPORTED_FEATURE;
}

unsigned int PIVPersonalisationDesc::createDirectory(CApplication*)
{
    return SCARD_E_UNSUPPORTED_FEATURE;
}

unsigned int PIVPersonalisationDesc::deleteDirectory(CApplication*)
{
    return SCARD_E_UNSUPPORTED_FEATURE;
}

unsigned int PIVPersonalisationDesc::readTokenInfo(CK_TOKEN_INFO* info)
{
    // Only the label and the flags are cleared; the other fields keep what the caller put there.
    if (info != nullptr)
    {
        memset(info->label, 0, sizeof(info->label));
        info->flags = 0;
    }
    return 0;
}

unsigned int PIVPersonalisationDesc::writeTokenInfo(CK_TOKEN_INFO*, PinHolder*, unsigned int)
{
    return SCARD_E_UNSUPPORTED_FEATURE;
}

unsigned int PIVPersonalisationDesc::cleanToken(PinHolder*, unsigned int)
{
    return 0;
}

unsigned int PIVPersonalisationDesc::initializePin(const wchar_t*, PinHolder*, unsigned int)
{
    return 0;
}

// This and the other two list updates write nothing: the view is built again from the card's own
// data at initialize.
unsigned int PIVPersonalisationDesc::updateObjectPrivateList(CCardObject*, short)
{
    return 0;
}

unsigned int PIVPersonalisationDesc::updateObjectPublicList(CCardObject*, short)
{
    return 0;
}

unsigned int PIVPersonalisationDesc::updateObjectContainerList(CKeyContainer*, short, short)
{
    return 0;
}

unsigned int PIVPersonalisationDesc::readDirectoryIndex()
{
    return 0;
}

unsigned int PIVPersonalisationDesc::readFileIndex(char*)
{
    return 0;
}

// The card's key container discovery decides the route: a list that reads well is followed record
// by record, otherwise the slots of the data model are probed one after another.
unsigned int PIVPersonalisationDesc::readContainerIndex(short)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr)
        return 0;
    const bool retired = module->isRetiredCertDiscoveryEnabled() != 0;
    if (module->readKeyContainerDiscovery() != 0)
    {
        // No usable 3FF7: every container of the data model that holds a
        // certificate, and the card management key.
        for (const KeyContainerDescription& description : m_dataModel.getKeyContainers())
        {
            // Retired slots are left out unless enabled, which also saves a card read for each.
            if (description.isRetired() && !retired)
                continue;
            CBuffer data(0);
            // The status is not needed: a failed read is expected to show as a short buffer, and
            // the length test below decides. The online certificate has to be taken before that
            // test, as it may fill a slot that is empty on the card.
            module->readDataObject(description.getTag(), data);
            takeOnlineCertificate(description.getKeyReference(), data);
            if (data.GetLength() >= kMinimumContent)
                addPivContainer(description, data, nullptr);
        }
        if (module->isSymmetricKeyDiscoveryEnabled())
            addManagementKeyFallback();
        return 0;
    }
    // This walks m_keyContainerInfos, so it comes only after a successful discovery read.
    addAnnouncedKeys(*module);
    return 0;
}

// Sorts the announced records into key pairs and secret keys. Unlike the fallback route, it hands
// the record on, so the card's algorithm and access conditions take the place of those of the data
// model.
void PIVPersonalisationDesc::addAnnouncedKeys(PIVCardModule& module)
{
    const bool retired = module.isRetiredCertDiscoveryEnabled() != 0;
    for (const KeyContainerInfo& record : m_keyContainerInfos)
    {
        // The list also announces the application PIN, which is not a key.
        if (record.keyReference == kApplicationPin)
            continue;
        const KeyContainerDescription* description =
            m_dataModel.getKeyContainerDescription(record.keyReference);
        // A pair needs a slot known to the data model, the key flag and an asymmetric algorithm. A
        // record that misses one of these is offered to addSecretKey, which does its own
        // filtering.
        if (description != nullptr && record.isKey && PIVAlgorithm::isKeyPair(record.algorithm))
        {
            if (description->isRetired() && !retired)
                continue;
            CBuffer data(0);
            module.readDataObject(description->getTag(), data);
            takeOnlineCertificate(record.keyReference, data);
            // The slot may pass with no certificate in it; addPivContainer then goes by the
            // record's algorithm.
            if (showsKeySlot(module, data))
                addPivContainer(*description, data, &record);
            continue;
        }
        addSecretKey(record);
    }
}

bool PIVPersonalisationDesc::showsKeySlot(PIVCardModule& module, CBuffer& data)
{
    // An empty slot is shown to the administrator, who may fill it.
    return module.isAuthenticateAdmin() || data.GetLength() >= kMinimumContent;
}

// Used when the card gives no list. With no record to name an algorithm, none is set on the key.
void PIVPersonalisationDesc::addManagementKeyFallback()
{
    PIVCardModule* module = getPIVModule();
    PIVAESKey* key = new PIVAESKey(m_cardModule);
    key->setEFID(kManagementKey);
    key->setLabel(PIVKeyDiscovery::label(L"PIV Authentication Key"));
    key->setPrivate(0);
    // The ID is the key reference as one byte, the same form addSecretKey uses.
    key->setID(CBuffer(&kManagementKey, 1));
    key->setModifiable(module != nullptr && module->isWriteProtected() ? 0 : 1);
    m_logicalCardView->addObject(key);
}

void PIVPersonalisationDesc::addSecretKey(const KeyContainerInfo& record)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr || !module->isSymmetricKeyDiscoveryEnabled())
        return;
    const KeyDescription* description = m_dataModel.getKeyDescription(record.keyReference);
    // A record without the key flag names no algorithm: no key to show.
    if (description == nullptr || !record.isKey)
        return;
    CSecretKey* key = createSecretKey(record.algorithm);
    const bool overContactless = contactless();
    key->setEFID(record.keyReference);
    key->setLabel(PIVKeyDiscovery::label(description->label));
    // Access rules depend on the interface, so the same key can be private over contactless and
    // public over contact.
    key->setPrivate(record.getUse(overContactless).requiresLogin() ? 1 : 0);
    // Either a rule that forbids writing or a write-protected card makes the key read-only.
    key->setModifiable(
        record.getWrite(overContactless).forbidsModification() || module->isWriteProtected() ? 0 : 1);
    const unsigned char reference = record.keyReference;
    key->setID(CBuffer(&reference, 1));
    m_logicalCardView->addObject(key);
}

// Identifiers up to 4 give a DES key and higher ones an AES key, so 3 makes a PIVDESKey and 8 a
// PIVAESKey. Callers must rule out asymmetric identifiers first, since this does not tell them
// apart.
CSecretKey* PIVPersonalisationDesc::createSecretKey(AlgoId algorithm)
{
    if (algorithm <= 4)
    {
        PIVDESKey* key = new PIVDESKey(m_cardModule);
        key->setAlgoIdentifier(algorithm);
        return key;
    }
    PIVAESKey* key = new PIVAESKey(m_cardModule);
    key->setAlgoIdentifier(algorithm);
    return key;
}

unsigned int PIVPersonalisationDesc::addPivContainer(const KeyContainerDescription& description,
                                                     CBuffer& data, const KeyContainerInfo* record)
{
    // A container already in the view is left alone, so a slot announced twice is added once.
    if (m_logicalCardView->getContainer(description.getContainerId()) != nullptr)
        return 0;
    PIVCardModule* module = getPIVModule();
    const bool overContactless = contactless();
    // The record describes this very card, so it goes before the data model's general conditions.
    const AccessCondition use =
        record != nullptr ? record->getUse(overContactless) : description.getUse(overContactless);
    const AccessCondition write =
        record != nullptr ? record->getWrite(overContactless) : description.getWrite(overContactless);
    const bool isPrivate = use.requiresLogin();
    const bool modifiable = !write.forbidsModification();

    PIVCertificate* certificate = nullptr;
    std::vector<CCertificate::KeyUsage> usages;
    // Content of 4 to 9 bytes passes the callers' test but yields no certificate here; without a
    // record such a slot then ends at the key type test with no keys added.
    if (data.GetLength() >= kMinimumCertificate)
    {
        certificate = dynamic_cast<PIVCertificate*>(createCertificate());
        certificate->setInfo(data);
        // The certificate's EFID is the object tag, while the keys of the slot use the key
        // reference. findEmptyKeyContainer relies on this: a certificate alone does not make a
        // slot count as taken.
        certificate->setEFID(description.getTag());
        certificate->setID(generate_CKA_ID(description.getContainerId()));
        certificate->setRead(1);
        certificate->setModifiable(1);
        m_logicalCardView->addObject(certificate);
        // For an NPIVP module usages stays empty, so the operations rest on the usage bits of the
        // slot alone.
        if (module == nullptr || !module->isNPIVP())
            usages = certificate->getKeyUsage();
    }
    // With no record the algorithm is 0, so only a certificate can make ec or rsa true. addEcKeys
    // and addRsaKeys depend on this: when record is null, they use certificate without a test.
    const unsigned int algorithm = record != nullptr ? record->algorithm : 0;
    const bool ec = (certificate != nullptr && certificate->isECC()) || algorithm == PIVAlgorithm::EC_P224 ||
                    algorithm == PIVAlgorithm::EC_P256 || algorithm == PIVAlgorithm::EC_P384;
    const bool rsa = (certificate != nullptr && certificate->isRSA()) ||
                     algorithm == PIVAlgorithm::RSA_1024 || algorithm == PIVAlgorithm::RSA;
    if (!ec && !rsa)
        return 0;
    // The container is created only once the key type is known, so the return above has none to
    // release. A certificate of neither type stays in the view without keys.
    CKeyContainer* container = createContainer(description.getContainerId(), 0xFFFFFFFF);
    if (ec)
        return addEcKeys(description, certificate, record, container, isPrivate, modifiable, usages);
    return addRsaKeys(description, certificate, record, container, isPrivate, modifiable, usages);
}

unsigned int PIVPersonalisationDesc::addEcKeys(const KeyContainerDescription& description,
                                               PIVCertificate* certificate, const KeyContainerInfo* record,
                                               CKeyContainer* container, bool isPrivate, bool modifiable,
                                               const std::vector<CCertificate::KeyUsage>& usages)
{
    // Keys and certificate get their ID from the same container ID, which is how they are matched
    // to each other.
    const CBuffer id = generate_CKA_ID(description.getContainerId());
    PIVECCPrivateKey* privateKey = new PIVECCPrivateKey(m_cardModule);
    privateKey->setEFID(description.getKeyReference());
    privateKey->setLabel(PIVKeyDiscovery::label(description.getPrivateKeyLabel()));
    CBuffer params(0);
    CBuffer point(0);
    // The certificate supplies both parameters and point. Without one the card is asked for its
    // public key; point then stays empty, so the public key below is filled from the private key's
    // attributes.
    if (certificate != nullptr)
    {
        PIVKeyDiscovery::takeEcCertificate(*certificate, *privateKey, params, point);
    }
    else if (privateKey->readPublicKey() == 0 && record != nullptr)
    {
        privateKey->setAlgoIdentifier(record->algorithm);
        privateKey->getAsn1Params(params);
    }

    PIVECCPublicKey* publicKey = new PIVECCPublicKey(m_cardModule);
    publicKey->setEFID(description.getKeyReference());
    // Both values are needed for the direct route; one alone is not enough.
    if (params.GetLength() > 0 && point.GetLength() > 0)
    {
        PIVKeyDiscovery::initializeEcPublicKey(*publicKey, params, point);
    }
    else
    {
        CBuffer value(0);
        CAttribute* attribute = privateKey->getAttributes().getAttribute(CKA_EC_POINT);
        // An attribute the private key does not have is skipped, and the public key is left
        // without that value.
        if (attribute != nullptr)
        {
            attribute->asBuffer(value);
            publicKey->setECPoint(value);
        }
        attribute = privateKey->getAttributes().getAttribute(CKA_EC_PARAMS);
        if (attribute != nullptr)
        {
            attribute->asBuffer(value);
            publicKey->setAsn1Params(value);
        }
    }
    publicKey->setID(id);
    publicKey->setLabel(PIVKeyDiscovery::label(description.getPublicKeyLabel()));
    // The size comes from the public key, so this has to follow the setting of its point and
    // parameters.
    privateKey->setSize(publicKey->getSize());
    privateKey->setID(id);
    privateKey->setRead(1);
    if (record != nullptr)
    {
        // The algorithm and the access conditions for both interfaces are those the card
        // announced.
        privateKey->setAlgoIdentifier(record->algorithm);
        privateKey->setAc(record->useContact, record->useContactless);
        if (publicKey->getSize() == 0)
            publicKey->setSize(privateKey->getSize());
    }
    else
    {
        // Reached only with a certificate: addPivContainer does not get here when both record and
        // certificate are missing.
        privateKey->setAlgoIdentifier(certificate->getKeyAlgoId());
        privateKey->setAc(description.getUseContact(), description.getUseContactless());
    }
    m_logicalCardView->addObject(privateKey);
    m_logicalCardView->addObject(publicKey);
    m_logicalCardView->addKeyContainer(container);
    PIVKeyDiscovery::setPairFlags(*privateKey, *publicKey, isPrivate, modifiable);
    container->setName(CString(description.getCertificateLabel().c_str()));
    // The slot's usage bits and the certificate's key usages together decide which operations the
    // pair offers; usages may be empty.
    setOperations(privateKey, publicKey, description.getEcUsage(), usages);
    KeyUsageRules::setKeyDates(certificate, privateKey, publicKey);
    return 0;
}

unsigned int PIVPersonalisationDesc::addRsaKeys(const KeyContainerDescription& description,
                                                PIVCertificate* certificate, const KeyContainerInfo* record,
                                                CKeyContainer* container, bool isPrivate, bool modifiable,
                                                const std::vector<CCertificate::KeyUsage>& usages)
{
    const CBuffer id = generate_CKA_ID(description.getContainerId());
    PIVRSAPrivateKey* privateKey = new PIVRSAPrivateKey(m_cardModule);
    privateKey->setEFID(description.getKeyReference());
    privateKey->setLabel(PIVKeyDiscovery::label(description.getPrivateKeyLabel()));
    privateKey->setID(id);
    CBuffer modulus(0);
    CBuffer exponent(0);
    // As with EC keys, the certificate spares a card read. Otherwise readPublicKey stores modulus
    // and exponent in the private key, and its status is not needed, since the size is checked
    // further down.
    if (certificate != nullptr)
        PIVKeyDiscovery::takeRsaCertificate(*certificate, *privateKey, modulus, exponent);
    else
        privateKey->readPublicKey();
    privateKey->setRead(1);
    m_logicalCardView->addObject(privateKey);

    PIVRSAPublicKey* publicKey = new PIVRSAPublicKey(m_cardModule);
    publicKey->setLabel(PIVKeyDiscovery::label(description.getPublicKeyLabel()));
    if (modulus.GetLength() > 0)
    {
        // The size follows from the modulus: 256 bytes give 2048 bits.
        PIVKeyDiscovery::setRsaPublicValue(*publicKey, modulus, exponent,
                                           static_cast<unsigned int>(modulus.GetLength()) * 8);
    }
    else
    {
        // No modulus came from a certificate, so the public key copies what readPublicKey left in
        // the private key, including its size.
        privateKey->getModulus(modulus);
        privateKey->getPublicExponent(exponent);
        PIVKeyDiscovery::setRsaPublicValue(*publicKey, modulus, exponent, privateKey->getSize());
    }
    publicKey->setEFID(description.getKeyReference());
    publicKey->setID(id);
    publicKey->setRead(1);
    container->setName(CString(description.getContainerLabel().c_str()));
    m_logicalCardView->addObject(publicKey);
    m_logicalCardView->addKeyContainer(container);

    PIVKeyContainer* pivContainer = dynamic_cast<PIVKeyContainer*>(container);
    // A slot whose bits under the mask are just USAGE_SIGN becomes the signature pair of the
    // container; every other combination becomes the exchange pair. Only one of the two is filled.
    if ((description.getRsaUsage() & 0x30) == KeyUsageRules::USAGE_SIGN)
    {
        if (pivContainer != nullptr)
            pivContainer->assignKeys(publicKey, privateKey, nullptr, nullptr);
        // The certificate may be null here, for a slot known only from the card's record.
        container->assignSignatureCertificate(certificate);
    }
    else
    {
        if (pivContainer != nullptr)
            pivContainer->assignKeys(nullptr, nullptr, publicKey, privateKey);
        container->assignExchangeCertificate(certificate);
    }
    PIVKeyDiscovery::setPairFlags(*privateKey, *publicKey, isPrivate, modifiable);
    if (record != nullptr)
    {
        privateKey->setAlgoIdentifier(record->algorithm);
        privateKey->setAc(record->useContact, record->useContactless);
        // When the public key could not be read, the size is taken from the announced algorithm,
        // so that the block length in signBlock does not become 0.
        if (privateKey->getSize() == 0)
            privateKey->setSize(record->algorithm == PIVAlgorithm::RSA ? 2048 : 1024);
    }
    else
    {
        // As in addEcKeys, the absence of a record implies a certificate.
        privateKey->setAlgoIdentifier(certificate->getKeyAlgoId());
        privateKey->setAc(description.getUseContact(), description.getUseContactless());
        if (publicKey->getSize() == 0)
            publicKey->setSize(privateKey->getSize());
    }
    setOperations(privateKey, publicKey, description.getRsaUsage(), usages);
    KeyUsageRules::setKeyDates(certificate, privateKey, publicKey);
    return 0;
}

void PIVPersonalisationDesc::setOperations(CKey* privateKey, CKey* publicKey, unsigned int usageBits,
                                           const std::vector<CCertificate::KeyUsage>& usages)
{
    KeyUsageRules::setOperations(privateKey, publicKey, usageBits, usages);
}

// Fills data only when the card's own object is too short to count, so a certificate on the card
// wins. While the fetch is still running isInitialize gives 0 and the slot stays as it is, rather
// than holding up the reading of the card.
void PIVPersonalisationDesc::takeOnlineCertificate(unsigned char keyReference, CBuffer& data)
{
    PIVCardModule* module = getPIVModule();
    if (data.GetLength() >= kMinimumContent || module == nullptr || module->isOffCardCertEnabled() == 0 ||
        onlineCertMgr.isInitialize() == 0)
        return;
    // The first lookup of a reference runs isCardKey, and with it a card command, on this thread.
    PIVOnlineCert* certificate = onlineCertMgr.getOnlineCerts(keyReference);
    if (certificate == nullptr)
        return;
    CBuffer der(0);
    certificate->getCertificate(der);
    // What goes into data is the bare certificate, not a card object with its wrapping, so
    // PIVCertificate::setInfo has to take both forms.
    if (der.GetLength() > 0)
        data.SetBuffer(der);
}

// Compares the certificate's public key with the one the card returns for the same key reference.
// If the card cannot be read the answer is false, so a certificate that could not be checked is
// not used.
bool PIVPersonalisationDesc::isCardKey(const PIVOnlineCert& certificate)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr)
        return false;
    CBuffer publicTemplate(0);
    if (PIVKeyCommands::readPublicTemplate(*module, static_cast<unsigned char>(certificate.getKeyReference()),
                                           publicTemplate) != 0)
        return false;
    return certificate.hasPublicKey(publicTemplate);
}

// True means that the key history object was read and the fetch was asked for, not that a
// certificate has arrived. The two counts are read only because the call returns them.
bool PIVPersonalisationDesc::findOnlineCertificates(int timeout)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr)
        return false;
    int onCard = 0;
    int offCard = 0;
    CString url;
    if (module->readKeyHistoryObject(onCard, offCard, url) != 0)
        return false;
    onlineCertMgr.retreiveOnLineCert(url, timeout);
    return true;
}

unsigned int PIVPersonalisationDesc::readObjectsIndex()
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr || !module->isDataDiscoveryEnabled())
        return 0;
    const bool overContactless = contactless();
    // With a list from the card the objects are entered without reading their contents. Without
    // one, each object of the data model is read to find out whether it exists.
    if (module->readContainerDiscovery() == 0)
    {
        for (const DataContainerInfo& record : m_dataContainerInfos)
        {
            // The contact rule decides even over contactless: an object that can never be read
            // there is not shown at all.
            if (record.readContact == AccessCondition::never)
                continue;
            addObject(record.tag, record.size, record.getRead(overContactless).requiresLogin(),
                      !record.getWrite(overContactless).forbidsModification());
        }
        return 0;
    }
    for (const DataContainerDescription& description : m_dataModel.getDataContainers())
    {
        if (description.readContact == AccessCondition::never)
            continue;
        CBuffer value(0);
        // Only this status means that the object is absent. After another error, such as a read
        // that needs a login, the object is still listed, with whatever value was obtained.
        if (module->readDataObject(description.tag, value) == SCARD_E_FILE_NOT_FOUND)
            continue;
        PIVCardData* object = new PIVCardData(m_cardModule);
        object->setEFID(description.containerId);
        object->setPrivate(description.getRead(overContactless).requiresLogin() ? 1 : 0);
        object->setModifiable(
            description.getWrite(overContactless).forbidsModification() || module->isWriteProtected() ? 0
                                                                                                      : 1);
        object->setLabel(PIVKeyDiscovery::label(description.name));
        const std::vector<unsigned char> oid = description.getObjectIdBytes();
        object->setObjectID(CBuffer(oid.data(), static_cast<int>(oid.size())));
        // The value has been read anyway, so it is kept with the object.
        object->setObjectValue(value);
        m_logicalCardView->addObject(object);
    }
    return 0;
}

// Enters an announced object by its tag; one the data model does not know has no name or object
// identifier and is passed over.
void PIVPersonalisationDesc::addObject(unsigned int tag, int size, bool isPrivate, bool modifiable)
{
    const DataContainerDescription* description =
        m_dataModel.getDataContainerDescription(static_cast<int>(tag));
    if (description == nullptr)
        return;
    PIVCardModule* module = getPIVModule();
    PIVCardData* object = new PIVCardData(m_cardModule);
    object->setEFID(m_dataModel.getContainerIDFromTag(tag));
    // A size of -1 means the record gave none, so the object's size is left unset.
    if (size != -1)
        object->setSize(static_cast<unsigned int>(size));
    object->setPrivate(isPrivate ? 1 : 0);
    // Objects of an NPIVP module are shown read-only whatever their write rule says.
    object->setModifiable(modifiable && (module == nullptr || !module->isNPIVP()) ? 1 : 0);
    object->setLabel(PIVKeyDiscovery::label(description->name));
    const std::vector<unsigned char> oid = description->getObjectIdBytes();
    object->setObjectID(CBuffer(oid.data(), static_cast<int>(oid.size())));
    m_logicalCardView->addObject(object);
}

bool PIVPersonalisationDesc::isBioSupported()
{
    // The module is asked once and the answer kept, so later calls cost no card access. An answer
    // given without a PIV module is kept as 0 too.
    if (m_bioSupport == -1)
    {
        PIVCardModule* module = getPIVModule();
        m_bioSupport = module != nullptr && module->getBiometricStatus() ? 1 : 0;
    }
    return m_bioSupport == 1;
}

unsigned int PIVPersonalisationDesc::readCHVManagement(ChvManagementInfo& info)
{
    return readChvObject(info, kChvObjectLength, kChvPolicies, true);
}

// The length must match exactly, since the last byte is found by counting from it. On a mismatch
// or failed read contactlessTryOffset is untouched, the policies change only if resetOnError is
// set, and the status of the read itself is returned.
unsigned int PIVPersonalisationDesc::readChvObject(ChvManagementInfo& info, int objectLength, int policyCount,
                                                   bool resetOnError)
{
    PIVCardModule* module = getPIVModule();
    CBuffer object(0);
    const unsigned int status = module != nullptr ? module->readDataObject(kChvManagement, object)
                                                  : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (status != 0 || object.GetLength() != objectLength)
    {
        if (resetOnError)
            for (int i = 0; i < policyCount; ++i)
                info.policies[i] = kDefaultPolicy;
        return status;
    }
    const unsigned char* bytes = object.GetLPBYTE();
    // After the two header bytes come the policies, so six of them are bytes 2 to 7. In a 23-byte
    // object the try offset is the low half of byte 22: 0x25 gives 5.
    for (int i = 0; i < policyCount; ++i)
        info.policies[i] = bytes[2 + i];
    info.contactlessTryOffset = bytes[objectLength - 1] & 0x0F;
    return 0;
}

// Returns the key reference of the first free slot in data model order and puts its container ID
// in id. A return of 0 means none is free or the discovery failed, and id is then unchanged.
unsigned char PIVPersonalisationDesc::findEmptyKeyContainer(CBuffer& id)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr || module->readKeyContainerDiscovery() != 0)
        return 0;
    // Only a slot the card announces can take a key; without the card's
    // list, the four slots every PIV card has.
    const std::vector<KeyContainerInfo>& announced = getKeyContainerInfos();
    const bool listed = std::any_of(announced.begin(), announced.end(),
                                    [](const KeyContainerInfo& info) { return info.isKey; });
    auto onCard = [&](const KeyContainerDescription& description)
    {
        if (!listed)
            return !description.isRetired();
        return std::any_of(announced.begin(), announced.end(),
                           [&](const KeyContainerInfo& info)
                           { return info.isKey && info.keyReference == description.getKeyReference(); });
    };
    for (const KeyContainerDescription& description : m_dataModel.getKeyContainers())
    {
        // A slot is taken when an object in the view has its key reference as EFID, so the view
        // must be up to date before this is called.
        if (!onCard(description) ||
            m_logicalCardView->getObjectByEFID(description.getKeyReference()) != nullptr)
            continue;
        // The container ID is written high byte first, so 0x0102 becomes 01 02.
        unsigned char bytes[2] = {static_cast<unsigned char>((description.getContainerId() >> 8) & 0xFF),
                                  static_cast<unsigned char>(description.getContainerId() & 0xFF)};
        id.SetBuffer(bytes, 2);
        return description.getKeyReference();
    }
    return 0;
}
