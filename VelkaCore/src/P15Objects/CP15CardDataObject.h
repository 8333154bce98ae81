#ifndef VELKA_CP15CARDDATAOBJECT_H
#define VELKA_CP15CARDDATAOBJECT_H

#include "P15Objects/CP15CryptoObject.h"

struct CommonDataContainerObjectAttributes;
struct DataContainerObjectDO;
struct Path;

// Descriptor of an opaque data object of the DODF: application name,
// object identifier and the file that holds the value.
class CP15CardDataObject : public CP15CryptoObject
{
public:
    explicit CP15CardDataObject(CCryptoObject* object);
    ~CP15CardDataObject() override;

    CObjectDesc* clone() override;
    unsigned int GetP15Content(CBuffer& content) override;

    unsigned int InitFromP15ToP11(DataContainerObjectDO* entry);
    unsigned int CommonDataContainerObjectAttributesToP11(CommonDataContainerObjectAttributes* attributes);
    unsigned int OpaqueDOAttributesToP11(Path* path);
    unsigned int CommonDataContainerObjectAttributesFromP11(CommonDataContainerObjectAttributes* attributes);
    unsigned int OpaqueDOAttributesFromP11(Path* path);
    unsigned int SerializeToP15(DataContainerObjectDO* entry, CBuffer& content);
};

#endif
