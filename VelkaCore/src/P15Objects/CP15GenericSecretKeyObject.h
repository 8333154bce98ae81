#ifndef VELKA_CP15GENERICSECRETKEYOBJECT_H
#define VELKA_CP15GENERICSECRETKEYOBJECT_H

#include "P15Objects/CP15SecretKeyObject.h"

struct GenericSecretKey;
struct GenericSecretKeyAttributes;
struct SecretKeyChoice;

// Descriptor of a generic secret key of the SKDF, whose algorithm is
// named by an object identifier.
class CP15GenericSecretKeyObject : public CP15SecretKeyObject
{
public:
    explicit CP15GenericSecretKeyObject(CCryptoObject* object);
    ~CP15GenericSecretKeyObject() override;

    CObjectDesc* clone() override;
    void copyObject(CObjectDesc* source) override;
    unsigned int GetP15Content(CBuffer& content) override;
    unsigned int getObjectKind() override;

    unsigned int InitFromP15ToP11(GenericSecretKey* entry);
    unsigned int GenericSecretKeyAttributesToP11(GenericSecretKeyAttributes* attributes);
    // Without an OID of its own the descriptor takes its key's.
    unsigned int GenericSecretKeyAttributesFromP11(GenericSecretKeyAttributes* attributes);
    unsigned int SerializeToP15(SecretKeyChoice* entry, CBuffer& content);

    // Content octets of the key type's OBJECT IDENTIFIER.
    const CBuffer& getKeyTypeOID() const { return m_keyTypeOid; }

protected:
    CBuffer m_keyTypeOid;
};

#endif
