#ifndef VELKA_CP15PUBLICKEYOBJECT_H
#define VELKA_CP15PUBLICKEYOBJECT_H

#include "P15Objects/CP15KeyObject.h"

// Descriptor of a public key; such keys are not native to the card.
class CP15PublicKeyObject : public CP15KeyObject
{
public:
    explicit CP15PublicKeyObject(CCryptoObject* object);
    ~CP15PublicKeyObject() override;

    CObjectDesc* clone() override;
    void copyObject(CObjectDesc* source) override;

    // Whether the card holds the key's value inline (written back inline)
    // rather than by path.
    void SetValueRefDirect(short direct) { m_valueDirect = direct; }
    short isValueRefDirect() const { return m_valueDirect; }

protected:
    short m_valueDirect = 0;
};

#endif
