/*
 * Declares an owning handle for an ASN.1 object identifier, which other wrappers return by value.
 */
#ifndef VELKA_P15OBJECTS_OBJECTIDENTIFIER_H
#define VELKA_P15OBJECTS_OBJECTIDENTIFIER_H

#include "Toolbox/crypto/OpenSslTypes.h"

#include <string>

// An OBJECT IDENTIFIER, owned.
class ObjectIdentifier
{
public:
    // Takes ownership of the pointer; pass an OBJ_dup result when the identifier belongs to
    // another structure.
    explicit ObjectIdentifier(ASN1_OBJECT* oid = nullptr);
    ObjectIdentifier(const ObjectIdentifier& other);
    ObjectIdentifier(ObjectIdentifier&& other) noexcept;
    ObjectIdentifier& operator=(ObjectIdentifier other) noexcept;
    virtual ~ObjectIdentifier();

    bool isNull() const { return m_oid == nullptr; }
    const ASN1_OBJECT* get() const { return m_oid; }

    std::string getOidStr() const;
    std::string getName() const;
    std::string getLongName() const;
    int getNid() const;

private:
    ASN1_OBJECT* m_oid;
};

#endif
