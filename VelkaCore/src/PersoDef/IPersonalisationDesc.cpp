/*
 * Supplies the behaviour a card layout falls back on: it holds the bound card module and two card
 * views, and answers most operations with a fixed status. Directory changes answer 0, meaning
 * nothing had to be selected, while operations that need a layout's knowledge answer
 * ERROR_NOT_SUPPORTED. Real work is limited to writing the cache identifier and passing object
 * updates on to the object or to the subclass's private or public list.
 */
#include "PersoDef/IPersonalisationDesc.h"

#include "ICardModuleBase.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

// Both views exist from the start, so the getters return a view even before initialize has run.
IPersonalisationDesc::IPersonalisationDesc(ICardModuleBase* module)
    : m_defaultLogicalFileStructure(new CLogicalCardView()), m_logicalCardView(new CLogicalCardView()),
      m_cardModule(module), m_pinPolicy(nullptr), m_initialized(0)
{
}

IPersonalisationDesc::~IPersonalisationDesc()
{
    delete m_logicalCardView;
    delete m_defaultLogicalFileStructure;
}

unsigned int IPersonalisationDesc::goFromMFToDefaultDF()
{
    return 0;
}

// The module is stored before the test, so a null one also unbinds the previous module and clears
// the initialized state.
unsigned int IPersonalisationDesc::initialize(ICardModuleBase* module, OBJINITIALIZE)
{
    m_cardModule = module;
    if (module == nullptr)
    {
        m_initialized = 0;
        return SCARD_E_INVALID_TARGET;
    }
    // The layouts read their own index and object files.
    m_initialized = 1;
    return 0;
}

CLogicalCardView* IPersonalisationDesc::getDefaultLogicalFileStructure()
{
    return m_defaultLogicalFileStructure;
}

// Declared pure virtual yet defined: a subclass must override it, but can still call this body by
// its qualified name.
unsigned int IPersonalisationDesc::writeTokenInfo(CK_TOKEN_INFO*, PinHolder*, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

// Success here does not mean an identifier was delivered: the caller's pointer is left as it was.
unsigned int IPersonalisationDesc::readCacheID(unsigned char**)
{
    return 0;
}

unsigned int IPersonalisationDesc::updateCacheID(unsigned char* cacheId)
{
    if (m_cardModule == nullptr || cacheId == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    unsigned int size = 0;
    // _updateBinary gets no file identifier, so the cache file has to be selected first. The
    // caller's buffer must hold at least 8 bytes.
    unsigned int status = m_cardModule->_selectFile(EF_CACHE_EFID, size);
    if (status != 0)
        return status;
    return m_cardModule->_updateBinary(0u, cacheId, 8u, static_cast<short>(0));
}

unsigned int IPersonalisationDesc::goFromDefaultDFToVELKADF()
{
    return 0;
}

unsigned int IPersonalisationDesc::goFromVELKADFToDefaultDF()
{
    return 0;
}

// The view stays owned by this object and is deleted with it, so the pointer must not be freed or
// kept longer.
CLogicalCardView* IPersonalisationDesc::getLogicalCardView()
{
    return m_logicalCardView;
}

unsigned int IPersonalisationDesc::updateObject(CCardObject* object)
{
    return object != nullptr ? object->updateObject(1) : 0;
}

// Chooses the list by the object's privacy and leaves the write to the subclass. A null object
// counts as nothing to do.
unsigned int IPersonalisationDesc::updateObjectList(CCryptoObject* object, short add)
{
    if (object == nullptr)
        return 0;
    if (object->isPrivate())
        return updateObjectPrivateList(object, add);
    return updateObjectPublicList(object, add);
}

unsigned int IPersonalisationDesc::unlockPin(PinHolder*, unsigned int, PinHolder*, unsigned int, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IPersonalisationDesc::deleteContainer(CKeyContainer*, short)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IPersonalisationDesc::cleanToken(PinHolder*, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IPersonalisationDesc::initializePin(const wchar_t*, PinHolder*, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IPersonalisationDesc::createFile(CFile*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IPersonalisationDesc::createVirtualFile(CFile*, CApplication*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IPersonalisationDesc::readVirtualFile(CFile*, unsigned char*, unsigned int*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IPersonalisationDesc::createDirectory(CApplication*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int IPersonalisationDesc::deleteDirectory(CApplication*)
{
    return ERROR_NOT_SUPPORTED;
}
