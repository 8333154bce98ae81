#ifndef VELKA_COBJECTFACTORY_H
#define VELKA_COBJECTFACTORY_H

#include "Cryptoki/CryptokiTypes.h"

class CCardObject;
class CTemplate;
class ICardModuleBase;

// A PKCS#11 attribute list as the engine holds it.
struct CryptokiTemplate
{
    CK_ATTRIBUTE* pTemplate;
    unsigned int ulCount;
};

// Builds the card-object class that an attribute template asks for. Base of
// every card module's factory, which overrides the hooks to build its own
// subclasses. Objects returned are new and belong to the caller; the given
// card module is stored in them. Card modules rely on the order of the
// virtual operations; append only.
class CObjectFactory
{
public:
    CObjectFactory();
    virtual ~CObjectFactory();

    virtual CCardObject* getInstance(CTemplate& values, ICardModuleBase* module);
    virtual CCardObject* getInstance(CryptokiTemplate& values, ICardModuleBase* module);
    // Hooks for the module factories: from raw card data, from one
    // identifier, and by PKCS#11 class and key or certificate type.
    virtual CCardObject* getInstance(ICardModuleBase* module, unsigned char* data, short length);
    virtual CCardObject* getInstance(ICardModuleBase* module, unsigned int identifier);
    virtual CCardObject* getInstance(ICardModuleBase* module, unsigned int objectClass, unsigned int type);
    // Null for a template without CKA_CLASS or one naming a class or type
    // this factory does not build.
    virtual CCardObject* instanciateObject(CTemplate& values, ICardModuleBase* module);

private:
    CObjectFactory(const CObjectFactory&) = delete;
    CObjectFactory& operator=(const CObjectFactory&) = delete;
};

#endif
