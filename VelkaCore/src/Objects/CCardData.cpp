/*
 * Implements a data object whose name, identifier and value are kept as attributes. Writes through
 * setAttribute are checked once the object is initialized, and both ways of setting the value also
 * update the object size.
 */
#include "Objects/CCardData.h"

CCardData::CCardData(ICardModuleBase* module) : CCryptoObject(module)
{
    addValidAttribute(CKA_APPLICATION);
    addValidAttribute(CKA_OBJECT_ID);
    addValidAttribute(CKA_VALUE);

    m_attributes.setInteger(CKA_CLASS, CKO_DATA);
    // Empty entries make the three attributes present before the first write.
    m_attributes.setAttribute(CAttribute(CKA_APPLICATION, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_OBJECT_ID, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_VALUE, nullptr, 0));
}

CCardData::~CCardData() {}

CCardObject* CCardData::clone()
{
    CCardData* copy = new CCardData(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CCardData::setAttribute(const CAttribute& attribute)
{
    unsigned int type = attribute.getType();
    if (isInitialize())
    {
        // These three may change after initialization only on a modifiable object; other types
        // skip this test and only need to be on the valid list.
        if (!isModifiable() && (type == CKA_APPLICATION || type == CKA_VALUE || type == CKA_OBJECT_ID))
            return kReadOnly;
        if (!m_validAttributes.isAttributePresent(type))
            return kTypeInvalid;
    }
    // Reached only after the checks above, so a write they refuse leaves the size alone.
    if (type == CKA_VALUE)
        setSize(static_cast<unsigned int>(attribute.getLength()));
    return CCryptoObject::setAttribute(attribute);
}

// A missing attribute empties the output, so the caller never keeps stale bytes in it.
void CCardData::readBytes(unsigned int type, CBuffer& out)
{
    CAttribute* attribute = getAttribute(type);
    if (attribute == nullptr)
        out.Empty();
    else
        attribute->asBuffer(out);
}

void CCardData::setObjectValue(const CBuffer& value)
{
    m_attributes.setBuffer(CKA_VALUE, value);
    // The size counts bytes: a 300-byte value gives 300.
    setSize(static_cast<unsigned int>(value.GetLength()));
}

void CCardData::getObjectValue(CBuffer& value)
{
    readBytes(CKA_VALUE, value);
}

void CCardData::getApplicationName(CBuffer& name)
{
    readBytes(CKA_APPLICATION, name);
}

void CCardData::getObjectID(CBuffer& oid)
{
    readBytes(CKA_OBJECT_ID, oid);
}

void CCardData::setApplicationName(const CBuffer& name)
{
    m_attributes.setBuffer(CKA_APPLICATION, name);
}

void CCardData::setObjectID(const CBuffer& oid)
{
    m_attributes.setBuffer(CKA_OBJECT_ID, oid);
}
