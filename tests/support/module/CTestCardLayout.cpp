#include "module/CTestCardLayout.h"

#include "Toolbox/Win32Status.h"
#include "module/CTestCardModule.h"

CTestCardLayout::CTestCardLayout(CTestCardModule* module) : CTestPersoDesc(module), m_module(module) {}

unsigned int CTestCardLayout::createObject(CCardObject* object)
{
    return m_module->writeObject(object);
}

unsigned int CTestCardLayout::removeObject(CCardObject* object)
{
    return m_module->eraseObject(object);
}

// The slots are the containers: there is no list to keep.
unsigned int CTestCardLayout::updateObjectContainerList(CKeyContainer*, short, short)
{
    return 0;
}

CKeyContainer* CTestCardLayout::createContainer(unsigned int index, unsigned int)
{
    return m_module->makeContainer(index);
}

unsigned int CTestCardLayout::createContainerKeyGen(CKeyContainer* container, short, CKeyPair* keyPair)
{
    // Only the engine's own pair of the container is made on the card.
    return keyPair == nullptr ? m_module->generateInContainer(container) : ERROR_NOT_SUPPORTED;
}

unsigned int CTestCardLayout::deleteContainer(CKeyContainer* container, short)
{
    return m_module->deleteContainerSlot(container);
}
