#ifndef VELKA_CSORVANV3OBJECTFACTORY_H
#define VELKA_CSORVANV3OBJECTFACTORY_H

#include "P15Objects/CP15ObjectFactory.h"

// The object factory of Sorvan V3 cards. It makes the PIN objects of the
// card's AODF and its certificates and data objects; for the other classes
// it answers as the PKCS#15 factory until the module's own key classes exist.
class CSorvanV3ObjectFactory : public CP15ObjectFactory
{
public:
    CSorvanV3ObjectFactory();
    ~CSorvanV3ObjectFactory() override;

    CCardObject* getInstance(ICardModuleBase* module, unsigned int objectClass) override;
    CCardObject* getInstance(ICardModuleBase* module, unsigned int objectClass, unsigned int type) override;
    using CP15ObjectFactory::getInstance;
};

#endif
