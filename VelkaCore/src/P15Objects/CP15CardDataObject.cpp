/*
 * Converts between the PKCS#15 entry of a data object and the CCardData it describes. Reading
 * starts at InitFromP15ToP11, which hands the common, class and type parts of the entry to one
 * method each. Writing starts at GetP15Content, which fills a fresh entry in the same order and
 * encodes it through SerializeToP15. The values themselves are held by m_object and the base
 * class, so the descriptor has no fields of its own.
 */
#include "P15Objects/CP15CardDataObject.h"

#include "Toolbox/WinTypes.h"

#include <cstdlib>

#include "Codec/CAsn1Codec.h"
#include "Objects/CCardData.h"
#include "P15Objects/CP15SchemaFill.h"
#include "P15Objects/CP15Utils.h"
#include "asn1/DataContainerObjectDO.h"

CP15CardDataObject::CP15CardDataObject(CCryptoObject* object) : CP15CryptoObject(object) {}

CP15CardDataObject::~CP15CardDataObject() {}

// Must build the derived type: the base clone would give a plain CP15CryptoObject, without this
// class's GetP15Content. The inherited copyObject carries over the state.
CObjectDesc* CP15CardDataObject::clone()
{
    CP15CardDataObject* copy = new CP15CardDataObject(m_object);
    copy->copyObject(this);
    return copy;
}

unsigned int CP15CardDataObject::InitFromP15ToP11(DataContainerObjectDO* entry)
{
    if (entry == nullptr)
        return kFailure;
    unsigned int status = CommonObjectAttributesToP11(&entry->commonObjectAttributes);
    if (status != ERROR_SUCCESS)
        return status;
    // Both return values can be dropped, because these methods skip what is absent and report
    // success on each path.
    CommonDataContainerObjectAttributesToP11(&entry->classAttributes);
    OpaqueDOAttributesToP11(&entry->typeAttributes);
    return ERROR_SUCCESS;
}

unsigned int
CP15CardDataObject::CommonDataContainerObjectAttributesToP11(CommonDataContainerObjectAttributes* attributes)
{
    CCardData* data = dynamic_cast<CCardData*>(m_object);
    // The cast gives null for a missing object as well as for one of another type; either way
    // nothing is changed.
    if (attributes == nullptr || data == nullptr)
        return ERROR_SUCCESS;
    if (attributes->applicationName != nullptr && attributes->applicationName->size > 0)
        data->setApplicationName(CP15SchemaFill::octets(attributes->applicationName));
    if (attributes->iD != nullptr && attributes->iD->size > 0)
        data->setObjectID(CP15SchemaFill::octets(attributes->iD));
    return ERROR_SUCCESS;
}

unsigned int CP15CardDataObject::OpaqueDOAttributesToP11(Path* path)
{
    if (path == nullptr || path->ref.present != Ref_PR_efidOrPath || m_object == nullptr)
        return ERROR_SUCCESS;
    CString directory;
    CString efid;
    CP15Utils::parseP15PathStruct(path, directory, efid);
    // The EFID arrives as hexadecimal text, so "3401" becomes 0x3401. Without one the object keeps
    // its present EFID.
    if (efid.GetLength() > 0)
        m_object->setEFID(static_cast<unsigned int>(std::strtoul(efid, nullptr, 16)));
    return ERROR_SUCCESS;
}

unsigned int CP15CardDataObject::CommonDataContainerObjectAttributesFromP11(
    CommonDataContainerObjectAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    CCardData* data = dynamic_cast<CCardData*>(m_object);
    CBuffer name(0);
    CBuffer oid(0);
    // Without a CCardData the two buffers stay empty, yet both members are still requested below.
    if (data != nullptr)
    {
        data->getApplicationName(name);
        data->getObjectID(oid);
    }
    attributes->applicationName = CP15SchemaFill::newOctets(name);
    attributes->iD = CP15SchemaFill::newOctets(oid);
    return (attributes->applicationName != nullptr && attributes->iD != nullptr) ? 0 : kFailure;
}

unsigned int CP15CardDataObject::OpaqueDOAttributesFromP11(Path* path)
{
    if (path == nullptr)
        return ERROR_SUCCESS;
    CP15SchemaFill::setEfidPath(*path, CP15Utils::efidOctets(m_object != nullptr ? m_object->getEFID() : 0));
    return ERROR_SUCCESS;
}

unsigned int CP15CardDataObject::SerializeToP15(DataContainerObjectDO* entry, CBuffer& content)
{
    return serializeRecord(asn_DEF_DataContainerObjectDO, entry, content, __FILE__,
                           "Erreur during P15 Opaque Object serializing : Opaque Object NULL\n",
                           "Error during P15 Opaque Object serializing\n");
}

unsigned int CP15CardDataObject::GetP15Content(CBuffer& content)
{
    CAsn1Value<DataContainerObjectDO_t> entry(asn_DEF_DataContainerObjectDO);
    // If the entry cannot be created, null goes through SerializeToP15 so that the failure is
    // logged and returned as kFailure.
    if (!entry.create())
        return SerializeToP15(nullptr, content);
    unsigned int status = CommonObjectAttributesFromP11(&entry->commonObjectAttributes);
    if (status == ERROR_SUCCESS)
        status = CommonDataContainerObjectAttributesFromP11(&entry->classAttributes);
    if (status == ERROR_SUCCESS)
        status = OpaqueDOAttributesFromP11(&entry->typeAttributes);
    if (status != ERROR_SUCCESS)
        return status;
    return SerializeToP15(entry.get(), content);
}
