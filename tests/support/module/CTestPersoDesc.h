#ifndef VELKA_TEST_CTESTPERSODESC_H
#define VELKA_TEST_CTESTPERSODESC_H

#include "PersoDef/IPersonalisationDesc.h"

// The stub layout of the test card module: a card with no files or
// objects of its own. It reads nothing and refuses every change.
class CTestPersoDesc : public IPersonalisationDesc
{
public:
    explicit CTestPersoDesc(ICardModuleBase* module);
    ~CTestPersoDesc() override;

    CCertificate* createCertificate() override;
    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;
    unsigned int updateObjectPrivateList(CCardObject* object, short add) override;
    unsigned int updateObjectPublicList(CCardObject* object, short add) override;
    unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                           short smartCardLogon) override;
};

#endif
