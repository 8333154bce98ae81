#ifndef VELKA_TEST_CTESTOBJECTFACTORY_H
#define VELKA_TEST_CTESTOBJECTFACTORY_H

#include "Objects/CObjectFactory.h"

// The test card module's factory: an RSA private key is the card's own key
// class, so that keys made or read from the card sign on it.
class CTestObjectFactory : public CObjectFactory
{
public:
    CCardObject* instanciateObject(CTemplate& values, ICardModuleBase* module) override;
};

#endif
