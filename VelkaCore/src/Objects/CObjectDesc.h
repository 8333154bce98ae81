#ifndef VELKA_COBJECTDESC_H
#define VELKA_COBJECTDESC_H

#include "Toolbox/CBuffer.h"

class CCryptoObject;

// Base of the PKCS#15 descriptor attached to a card object. It points back
// to the object it describes without owning it; the PKCS#15 descriptor
// classes override every operation.
class CObjectDesc
{
public:
    explicit CObjectDesc(CCryptoObject* object);
    virtual ~CObjectDesc();

    virtual unsigned int load();
    virtual unsigned int store();
    virtual CObjectDesc* clone();
    virtual void copyObject(CObjectDesc* source);
    virtual unsigned int GetP15Content(CBuffer& content);
    virtual unsigned int getUserConsent();

    void setCryptoObject(CCryptoObject* object);
    CCryptoObject* getCryptoObject() const { return m_object; }

protected:
    CCryptoObject* m_object;
};

#endif
