#ifndef VELKA_CP15OBJECTFACTORY_H
#define VELKA_CP15OBJECTFACTORY_H

#include "Objects/CObjectFactory.h"
#include "Toolbox/CBuffer.h"

class CCryptoObject;
class CTemplate;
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

    // The integer attribute of the template; false when it has none.
    static bool integerOf(CTemplate& values, unsigned int type, unsigned long& value);

protected:
    // Labels of the keys made from a template without a label of its own.
    struct KeyLabels
    {
        const char* rsaPublic;
        const char* rsaPrivate;
        const char* ecPublic;
        const char* ecPrivate;
    };
    // instanciateObject of a PKCS#15 card module: null without CKA_CLASS; a
    // CKA_TOKEN false template gives the object model's session object;
    // otherwise newTokenObject's object with the template applied, and for
    // public and private keys an RSA key's CKA_MODULUS_BITS as its size and
    // the default label when it has none.
    CCardObject* instanciateTokenObject(CTemplate& values, ICardModuleBase* module, const KeyLabels& labels);
    // The module's object for a token template of the class; null when the
    // class or its type attribute names nothing the module makes.
    virtual CCryptoObject* newTokenObject(ICardModuleBase* module, unsigned long objectClass,
                                          CTemplate& values);
};

#endif
