#include "CSorvanCardData.h"

#include "CSorvan22CardModule.h"
#include "CSorvanObjectStorage.h"
#include "CardModule/AttributeRecords/CDataObjectRecord.h"
#include "Toolbox/PcscStatus.h"

CSorvanCardData::CSorvanCardData(ICardModuleBase* module) : CCardData(module)
{
    setToken(1);
}

CSorvanCardData::~CSorvanCardData() {}

void CSorvanCardData::initializeEFID(unsigned int index)
{
    const bool hidden = isPrivate();
    setEFID((hidden ? PRIVATE_VALUE_EFID : PUBLIC_VALUE_EFID) + index);
    setAttributeEFID((hidden ? PRIVATE_ATTRIBUTE_EFID : PUBLIC_ATTRIBUTE_EFID) + index);
}

unsigned int CSorvanCardData::changeDF()
{
    return CSorvanObjectStorage::enterObjectDF(m_cardModule, isPrivate());
}

CString CSorvanCardData::access()
{
    CSorvan22CardModule* module = CSorvanObjectStorage::sorvan(m_cardModule);
    if (module == nullptr)
        return CString();
    return isPrivate() ? module->getFileACPin() : module->getFileACAlw();
}

unsigned int CSorvanCardData::createObjectValue()
{
    const unsigned int entered = changeDF();
    const CString conditions = access();
    if (entered != 0)
        return entered;
    unsigned int status = 0;
    if (m_size != 0)
    {
        CBuffer value(0);
        getObjectValue(value);
        value.SetLength(static_cast<int>(m_size));
        status = CSorvanObjectStorage::createAndWrite(m_cardModule, CSorvanObjectStorage::TRANSPARENT_FILE,
                                                      m_efid, m_size, conditions, value);
        if (status == kFileExists)
        {
            // Leftovers of an earlier object in this slot.
            m_cardModule->_deleteFile(m_efid);
            m_cardModule->_deleteFile(m_attributeEfid);
            status = CSorvanObjectStorage::createAndWrite(
                m_cardModule, CSorvanObjectStorage::TRANSPARENT_FILE, m_efid, m_size, conditions, value);
        }
    }
    else
    {
        // The card has no empty EF: one byte stands for the empty value.
        status = m_cardModule->_createFile(CSorvanObjectStorage::TRANSPARENT_FILE, m_efid, 1, conditions);
    }
    m_cardModule->_selectParent();
    return status;
}

unsigned int CSorvanCardData::createFileAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CSorvanObjectStorage::createRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this,
                                              record, access());
}

unsigned int CSorvanCardData::readObjectValue()
{
    // An empty value: the EF's one byte is no part of it.
    if (m_size == 0)
    {
        setObjectValue(CBuffer(0));
        setValueSize(0);
        return 0;
    }
    CBuffer value(0);
    const unsigned int status = CSorvanObjectStorage::readEF(
        m_cardModule, isPrivate() ? CSorvanObjectStorage::DF_PRIVATE : CSorvanObjectStorage::DF_PUBLIC,
        m_efid, value);
    if (status == 0)
    {
        setValueSize(static_cast<unsigned int>(value.GetLength()));
        setObjectValue(value);
    }
    return status;
}

unsigned int CSorvanCardData::readFileAttrib()
{
    return CSorvanObjectStorage::readRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this);
}

unsigned int CSorvanCardData::removeObject()
{
    return CSorvanObjectStorage::removeObject(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this);
}

unsigned int CSorvanCardData::updateAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CSorvanObjectStorage::updateRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this,
                                              record);
}

unsigned int CSorvanCardData::updateValue()
{
    const unsigned int entered = changeDF();
    if (entered != 0)
        return entered;
    unsigned int status = 0;
    if (m_size != 0)
    {
        CBuffer value(0);
        getObjectValue(value);
        value.SetLength(static_cast<int>(m_size));
        status = CSorvanObjectStorage::rewrite(m_cardModule, m_efid, value);
    }
    m_cardModule->_selectParent();
    return status;
}

CCardObject* CSorvanCardData::clone()
{
    CSorvanCardData* copy = new CSorvanCardData(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CSorvanCardData::getObjectDefaultSize()
{
    return CDataObjectRecord::defaultSize(*this);
}

void CSorvanCardData::getAttributeInfoField(CBuffer& record)
{
    CDataObjectRecord::write(*this, record);
}

void CSorvanCardData::setObjectAttribut(const CBuffer& attributes)
{
    unsigned short pos = 0;
    CDataObjectRecord::read(*this, attributes, pos);
}
