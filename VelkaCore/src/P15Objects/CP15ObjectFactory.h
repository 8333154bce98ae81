#ifndef VELKA_CP15OBJECTFACTORY_H
#define VELKA_CP15OBJECTFACTORY_H

#include "Objects/CObjectFactory.h"
#include "Toolbox/CBuffer.h"

struct GenericSecretKey;

// Object factory of the PKCS#15 card modules: also makes the card object
// of a generic secret key of the SKDF, whose key type follows from its OID
// and length. The card objects themselves come from the module factories'
// getInstance(module, class, type); this class makes none.
// Card modules rely on the order of the virtual operations; append only.
class CP15ObjectFactory : public CObjectFactory
{
public:
    CP15ObjectFactory();
    ~CP15ObjectFactory() override;

    using CObjectFactory::getInstance;
    // Null here.
    CCardObject* getInstance(ICardModuleBase* module, unsigned int objectClass, unsigned int type) override;
    // A new secret-key object owned by the caller, or null for an OID or
    // length the table does not know.
    CCardObject* getInstance(ICardModuleBase* module, GenericSecretKey* entry);

    // The key type of an OID (content octets) and length in bits; false
    // when there is none.
    static bool getSecretKeyType(const CBuffer& oid, unsigned int bits, unsigned int& keyType);
};

#endif
