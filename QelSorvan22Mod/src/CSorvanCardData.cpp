/*
 * Keeps a data object on the card by passing each step to two helpers: CSorvanObjectStorage works
 * on the files, and CDataObjectRecord turns the attributes into a record and back. Value and
 * record are fetched from the object just before they are written, so the card gets its state at
 * that moment. isPrivate() picks the DF for the record steps, and m_size decides whether reading
 * the value touches the card at all.
 */
#include "CSorvanCardData.h"

#include "CSorvanObjectStorage.h"
#include "CardModule/AttributeRecords/CDataObjectRecord.h"

CSorvanCardData::CSorvanCardData(ICardModuleBase* module) : CCardData(module)
{
    setToken(1);
}

CSorvanCardData::~CSorvanCardData() {}

// Both pairs of bases are handed over, public and private; choosing between them and applying
// index is left to placeObject.
void CSorvanCardData::initializeEFID(unsigned int index)
{
    CSorvanObjectStorage::placeObject(*this, index, PUBLIC_VALUE_EFID, PUBLIC_ATTRIBUTE_EFID,
                                      PRIVATE_VALUE_EFID, PRIVATE_ATTRIBUTE_EFID);
}

unsigned int CSorvanCardData::changeDF()
{
    return CSorvanObjectStorage::enterObjectDF(m_cardModule, isPrivate());
}

unsigned int CSorvanCardData::createObjectValue()
{
    CBuffer value(0);
    getObjectValue(value);
    return CSorvanObjectStorage::createValue(m_cardModule, *this, m_size, value, true);
}

unsigned int CSorvanCardData::createFileAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CSorvanObjectStorage::createRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this,
                                              record,
                                              CSorvanObjectStorage::accessOf(m_cardModule, isPrivate()));
}

// With m_size 0 the card is not asked. If the read fails, this method sets neither value nor size
// and returns the status.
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
    const unsigned int status = CSorvanObjectStorage::readValue(m_cardModule, *this, value);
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
    CBuffer value(0);
    getObjectValue(value);
    return CSorvanObjectStorage::updateValue(m_cardModule, *this, m_size, value);
}

// The copy works on the same card module as the original, and the caller owns it.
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

// Decoding starts at offset 0, and the final value of pos is dropped.
void CSorvanCardData::setObjectAttribut(const CBuffer& attributes)
{
    unsigned short pos = 0;
    CDataObjectRecord::read(*this, attributes, pos);
}
