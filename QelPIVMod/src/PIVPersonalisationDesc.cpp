#include "PIVPersonalisationDesc.h"

#include <cstring>

#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVCertificate.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

PIVPersonalisationDesc::PIVPersonalisationDesc(ICardModuleBase* module)
    : IPersonalisationDesc(module), m_bioSupport(-1)
{
    m_logicalCardView->initialize(1, 1);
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

// Unblocking, PIN state, key generation and import, and object writing go
// through the module's PIN and key operations; until they are built here
// the profile refuses them.
unsigned int PIVPersonalisationDesc::unlockPin(PinHolder*, unsigned int, PinHolder*, unsigned int,
                                               unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

bool PIVPersonalisationDesc::isPinVerified(const wchar_t*, unsigned int*)
{
    return false;
}

unsigned int PIVPersonalisationDesc::createContainerKeyGen(CKeyContainer*, short, CKeyPair*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int PIVPersonalisationDesc::createContainerKeyImport(unsigned int, CKeyContainer*, short)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int PIVPersonalisationDesc::deleteContainer(CKeyContainer*, short)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int PIVPersonalisationDesc::createObject(CCardObject*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int PIVPersonalisationDesc::removeObject(CCardObject*)
{
    return ERROR_NOT_SUPPORTED;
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
    if (module != nullptr)
        module->readKeyContainerDiscovery();
    return 0;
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
