#ifndef VELKA_CTEMPLATEOBJECTFACTORY_H
#define VELKA_CTEMPLATEOBJECTFACTORY_H

#include "Objects/CObjectFactory.h"

class CCryptoObject;

// The template steps of the factories of the proprietary-file card modules:
// a session object (CKA_TOKEN false) goes to the software classes; a token
// object is made by class and key or certificate type through the module's
// hooks (generic secret, RC2 and RC4 keys stay the base classes), without a
// card module, and is given up when its template is refused. Card modules
// rely on the order of the virtual operations; append only.
class CTemplateObjectFactory : public CObjectFactory
{
public:
    CTemplateObjectFactory();
    ~CTemplateObjectFactory() override;

    using CObjectFactory::getInstance;
    CCardObject* instanciateObject(CTemplate& values, ICardModuleBase* module) override;

protected:
    // New objects of the module's classes, not bound to a card module.
    virtual CCryptoObject* newCardData() = 0;
    virtual CCryptoObject* newCertificate() = 0;
    virtual CCryptoObject* newRSAPublicKey() = 0;
    virtual CCryptoObject* newRSAPrivateKey() = 0;
    virtual CCryptoObject* newDESKey() = 0;

private:
    CCryptoObject* build(CTemplate& values);
};

#endif
