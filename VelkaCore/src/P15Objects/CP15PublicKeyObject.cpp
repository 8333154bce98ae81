/*
 * Extends the key descriptor with the flag that tells an inline value from a path, and with a
 * clone that shares the described object.
 */
#include "P15Objects/CP15PublicKeyObject.h"

CP15PublicKeyObject::CP15PublicKeyObject(CCryptoObject* object) : CP15KeyObject(object)
{
    m_native = 0;
}

CP15PublicKeyObject::~CP15PublicKeyObject() {}

CObjectDesc* CP15PublicKeyObject::clone()
{
    CP15PublicKeyObject* copy = new CP15PublicKeyObject(m_object);
    copy->copyObject(this);
    return copy;
}

void CP15PublicKeyObject::copyObject(CObjectDesc* source)
{
    CP15PublicKeyObject* other = dynamic_cast<CP15PublicKeyObject*>(source);
    // A source of another type, or the object itself, changes nothing, the base part included.
    if (other == nullptr || other == this)
        return;
    m_valueDirect = other->m_valueDirect;
    CP15KeyObject::copyObject(source);
}
