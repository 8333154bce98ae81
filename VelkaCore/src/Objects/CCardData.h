#ifndef VELKA_CCARDDATA_H
#define VELKA_CCARDDATA_H

#include "Objects/CCryptoObject.h"

// The PKCS#11 data object (CKO_DATA): an application name, an object
// identifier and a value. The object's size follows the value's length.
class CCardData : public CCryptoObject
{
public:
    explicit CCardData(ICardModuleBase* module);
    ~CCardData() override;

    CCardObject* clone() override;
    unsigned int setAttribute(const CAttribute& attribute) override;
    using CCryptoObject::setAttribute;

    // The typed writers bypass the attribute rules.
    virtual void setObjectValue(const CBuffer& value);
    virtual void getObjectValue(CBuffer& value);
    virtual void getApplicationName(CBuffer& name);
    virtual void getObjectID(CBuffer& oid);
    virtual void setApplicationName(const CBuffer& name);
    virtual void setObjectID(const CBuffer& oid);

private:
    void readBytes(unsigned int type, CBuffer& out);
};

#endif
