#include "PIVPersonalisationDesc.h"

#include <cstring>

#include "CardModule/ModuleHelpers.h"
#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVCertificate.h"
#include "PIVLibrary/PIVKeyCommands.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

// Shorter certificate objects hold no certificate; shorter still, nothing.
const int kMinimumContent = 4;
const int kMinimumCertificate = 10;
const unsigned char kApplicationPin = 0x80;

bool isAsymmetric(unsigned char algorithm)
{
    switch (algorithm)
    {
    case 0x06:
    case 0x07:
    case 0x0E:
    case 0x11:
    case 0x14:
        return true;
    default:
        return false;
    }
}

} // namespace

PIVPersonalisationDesc::PIVPersonalisationDesc(ICardModuleBase* module)
    : IPersonalisationDesc(module), m_bioSupport(-1)
{
    m_logicalCardView->initialize(1, 1);
    onlineCertMgr.setKeyCheck([this](const PIVOnlineCert& certificate) { return isCardKey(certificate); });
}

PIVPersonalisationDesc::~PIVPersonalisationDesc() = default;

PIVCardModule* PIVPersonalisationDesc::getPIVModule()
{
    return dynamic_cast<PIVCardModule*>(m_cardModule);
}

unsigned int PIVPersonalisationDesc::goFromDefaultDFToVELKADF()
{
    return 0;
}

unsigned int PIVPersonalisationDesc::goFromVELKADFToDefaultDF()
{
    return 0;
}

unsigned int PIVPersonalisationDesc::initialize(ICardModuleBase* module, OBJINITIALIZE mode)
{
    m_cardModule = module;
    if (module == nullptr)
    {
        m_initialized = 0;
        return SCARD_E_INVALID_TARGET;
    }
    m_logicalCardView->removeAllContainer();
    if (mode != 2)
    {
        m_logicalCardView->removeAllObject();
        const unsigned int status = readObjectsIndex();
        if (status != 0)
            return status;
    }
    const unsigned int status = readContainerIndex(static_cast<short>(mode));
    m_initialized = 1;
    return status;
}

CKeyContainer* PIVPersonalisationDesc::createContainer(unsigned int index, unsigned int keySize)
{
    return new CKeyContainer(m_cardModule, index, keySize);
}

CCertificate* PIVPersonalisationDesc::createCertificate()
{
    return new PIVCertificate(m_cardModule);
}

unsigned int PIVPersonalisationDesc::changeAdministratorKey(unsigned char*, unsigned int)
{
    return 0;
}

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

unsigned int PIVPersonalisationDesc::readContainerIndex(short)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr)
        return 0;
    const bool retired = module->isRetiredCertDiscoveryEnabled() != 0;
    if (module->readKeyContainerDiscovery() != 0)
    {
        // No usable 3FF7: every container the data model knows.
        for (const KeyContainerDescription& description : m_dataModel.getKeyContainers())
        {
            if (description.isRetired() && !retired)
                continue;
            CBuffer data(0);
            module->readDataObject(description.getTag(), data);
            takeOnlineCertificate(description.getKeyReference(), data);
            if (data.GetLength() >= kMinimumContent)
                addPivContainer(description, data, nullptr);
        }
        return 0;
    }
    for (const KeyContainerInfo& record : m_keyContainerInfos)
    {
        if (record.keyReference == kApplicationPin)
            continue;
        const KeyContainerDescription* description =
            m_dataModel.getKeyContainerDescription(record.keyReference);
        if (description == nullptr || !record.isKey || !isAsymmetric(record.algorithm))
            continue;
        if (description->isRetired() && !retired)
            continue;
        CBuffer data(0);
        module->readDataObject(description->getTag(), data);
        takeOnlineCertificate(record.keyReference, data);
        if (module->isAuthenticateAdmin() || data.GetLength() >= kMinimumContent)
            addPivContainer(*description, data, &record);
    }
    return 0;
}

unsigned int PIVPersonalisationDesc::addPivContainer(const KeyContainerDescription& description,
                                                     CBuffer& data, const KeyContainerInfo*)
{
    // Read once per initialisation: the view was emptied before.
    if (m_logicalCardView->getObjectByEFID(description.getTag()) != nullptr)
        return 0;
    if (data.GetLength() < kMinimumCertificate)
        return 0;
    PIVCertificate* certificate = new PIVCertificate(m_cardModule);
    certificate->setInfo(data);
    certificate->setEFID(description.getTag());
    certificate->setID(generate_CKA_ID(description.getContainerId()));
    certificate->setRead(1);
    certificate->setModifiable(1);
    m_logicalCardView->addObject(certificate);
    // The key pair and the container join with the PIV key objects.
    return 0;
}

void PIVPersonalisationDesc::takeOnlineCertificate(unsigned char keyReference, CBuffer& data)
{
    PIVCardModule* module = getPIVModule();
    if (data.GetLength() >= kMinimumContent || module == nullptr || module->isOffCardCertEnabled() == 0 ||
        onlineCertMgr.isInitialize() == 0)
        return;
    PIVOnlineCert* certificate = onlineCertMgr.getOnlineCerts(keyReference);
    if (certificate == nullptr)
        return;
    CBuffer der(0);
    certificate->getCertificate(der);
    if (der.GetLength() > 0)
        data.SetBuffer(der);
}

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
    return 0;
}

unsigned char PIVPersonalisationDesc::findEmptyKeyContainer(CBuffer& id)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr || module->readKeyContainerDiscovery() != 0)
        return 0;
    for (const KeyContainerDescription& description : m_dataModel.getKeyContainers())
    {
        if (m_logicalCardView->getObjectByEFID(description.getKeyReference()) != nullptr)
            continue;
        unsigned char bytes[2] = {static_cast<unsigned char>((description.getContainerId() >> 8) & 0xFF),
                                  static_cast<unsigned char>(description.getContainerId() & 0xFF)};
        id.SetBuffer(bytes, 2);
        return description.getKeyReference();
    }
    return 0;
}
