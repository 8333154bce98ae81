#ifndef VELKA_TEST_CTESTCARDLAYOUT_H
#define VELKA_TEST_CTESTCARDLAYOUT_H

#include "module/CTestPersoDesc.h"

class CTestCardModule;

// The test card module's layout: the stub layout, but certificates written
// and key pairs generated go to the card's slots through the module.
class CTestCardLayout : public CTestPersoDesc
{
public:
    explicit CTestCardLayout(CTestCardModule* module);

    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;
    unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                           short smartCardLogon) override;
    CKeyContainer* createContainer(unsigned int index, unsigned int keySize) override;
    unsigned int createContainerKeyGen(CKeyContainer* container, short smartCardLogon,
                                       CKeyPair* keyPair) override;
    unsigned int deleteContainer(CKeyContainer* container, short smartCardLogon) override;

private:
    CTestCardModule* m_module;
};

#endif
