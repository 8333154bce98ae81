#ifndef VELKA_PIV_PIVOBJECTFACTORY_H
#define VELKA_PIV_PIVOBJECTFACTORY_H

#include "Objects/CObjectFactory.h"

// The object factory of the PIV module: token templates become PIV objects
// by class and key or certificate type; a four-byte object record becomes a
// PIV key object. Session templates go to the base factory.
class PIVObjectFactory : public CObjectFactory
{
public:
    PIVObjectFactory();
    ~PIVObjectFactory() override;

    CCardObject* getInstance(CTemplate& values, ICardModuleBase* module) override;
    CCardObject* getInstance(CryptokiTemplate& values, ICardModuleBase* module) override;
    // Record: object type, object number, size high byte, size low byte.
    CCardObject* getInstance(ICardModuleBase* module, unsigned char* data, short privateFlag) override;
    using CObjectFactory::getInstance;
    CCardObject* instanciateObject(CTemplate& values, ICardModuleBase* module) override;
};

#endif
