#ifndef VELKA_CP15KEYDESCRIPTOR_H
#define VELKA_CP15KEYDESCRIPTOR_H

#include <type_traits>

#include "Objects/CKey.h"
#include "P15Objects/CP15PrivateKeyObject.h"
#include "P15Objects/CP15PublicKeyObject.h"
#include "Toolbox/WinTypes.h"

// The body the RSA and EC key descriptors share over their base
// (CP15PrivateKeyObject or CP15PublicKeyObject): clone, the kind of their
// EFIDs (Descriptor::kObjectKind), and the order in which a key record is
// read and written: common object attributes, common key attributes, the
// private key attributes of a private key, then the type attributes the
// descriptor handles. A non-repudiation key signs (private) or verifies
// (public).
template <class Descriptor, class Base> class CP15KeyDescriptor : public Base
{
public:
    explicit CP15KeyDescriptor(CCryptoObject* object) : Base(object) {}
    ~CP15KeyDescriptor() override {}

    CObjectDesc* clone() override
    {
        Descriptor* copy = new Descriptor(this->m_object);
        copy->copyObject(this);
        return copy;
    }
    unsigned int getObjectKind() override { return Descriptor::kObjectKind; }

protected:
    static constexpr bool kPrivate = std::is_same<Base, CP15PrivateKeyObject>::value;

    // typeToP11 reads the record's type attributes.
    template <class Record, class TypeToP11> unsigned int recordToP11(Record* entry, TypeToP11 typeToP11)
    {
        if (entry == nullptr)
            return this->kFailure;
        unsigned int status = this->CommonObjectAttributesToP11(&entry->commonObjectAttributes);
        if (status == ERROR_SUCCESS)
            status = this->CommonKeyAttributesToP11(&entry->classAttributes);
        if constexpr (kPrivate)
        {
            if (status == ERROR_SUCCESS)
                status = this->PrivateKeyAttributesToP11(entry->subClassAttributes);
        }
        if (status == ERROR_SUCCESS)
            status = typeToP11(&entry->typeAttributes);
        CKey* key = this->getKey();
        if (status == ERROR_SUCCESS && this->m_nonRepudiation && key != nullptr)
        {
            if constexpr (kPrivate)
                key->setSign(1);
            else
                key->setVerify(1);
        }
        return status;
    }

    // typeFromP11 writes the record's type attributes.
    template <class Record, class TypeFromP11>
    unsigned int recordFromP11(Record& entry, TypeFromP11 typeFromP11)
    {
        unsigned int status = this->CommonObjectAttributesFromP11(&entry.commonObjectAttributes);
        if (status == ERROR_SUCCESS)
            status = this->CommonKeyAttributesFromP11(&entry.classAttributes);
        if (status == ERROR_SUCCESS)
            status = typeFromP11(&entry.typeAttributes);
        return status;
    }
};

#endif
