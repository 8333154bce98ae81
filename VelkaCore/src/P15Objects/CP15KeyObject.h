#ifndef VELKA_CP15KEYOBJECT_H
#define VELKA_CP15KEYOBJECT_H

#include "Objects/CObjectDesc.h"

// PKCS#15 descriptor of a key object, as far as the key objects ask it:
// whether an access rule grants PSO compute digital signature, and the
// nonRepudiation bit of the key usage. The descriptor fills both from the
// card's PKCS#15 data.
class CP15KeyObject : public CObjectDesc
{
public:
    explicit CP15KeyObject(CCryptoObject* object)
        : CObjectDesc(object), m_nonRepudiation(0), m_explicitAccessMode(0)
    {
    }
    ~CP15KeyObject() override {}

    CObjectDesc* clone() override
    {
        CP15KeyObject* copy = new CP15KeyObject(m_object);
        copy->copyObject(this);
        return copy;
    }
    void copyObject(CObjectDesc* source) override
    {
        CObjectDesc::copyObject(source);
        CP15KeyObject* key = dynamic_cast<CP15KeyObject*>(source);
        if (key != nullptr)
        {
            m_nonRepudiation = key->m_nonRepudiation;
            m_explicitAccessMode = key->m_explicitAccessMode;
        }
    }
    virtual unsigned int getObjectKind() { return 0x3100; }

    bool canPsoCds() const { return m_explicitAccessMode != 0; }
    bool isNonRepudiation() const { return m_nonRepudiation != 0; }

protected:
    // nonRepudiation bit (bit 9) of the PKCS#15 key usage.
    short m_nonRepudiation;
    // Some access rule grants compute digital signature.
    short m_explicitAccessMode;
};

#endif
