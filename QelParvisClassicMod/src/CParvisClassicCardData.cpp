/*
 * Stores a data object as two card files, one for its value and one for its attribute record.
 * initializeEFID fixes both file ids and has to run before files are created or read under them.
 * CParvisClassicObjectFiles does the card work, CDataObjectRecord converts between the object's
 * fields and the record bytes, and the methods here join the two and pass on the card status.
 */
#include "CParvisClassicCardData.h"

#include "CParvisClassicObjectFiles.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "CardModule/AttributeRecords/CDataObjectRecord.h"
#include "ICardModuleBase.h"
#include "Toolbox/PcscStatus.h"

CParvisClassicCardData::CParvisClassicCardData(ICardModuleBase* module) : CCardData(module)
{
    setToken(1);
}

CParvisClassicCardData::~CParvisClassicCardData() {}

void CParvisClassicCardData::initializeEFID(unsigned int index)
{
    // Index 0 is moved to slot 1, so 0 and 1 name the same pair, 5001 and 5101; index 3 gives 5003
    // and 5103.
    const unsigned int slot = index == 0 ? 1 : index;
    setEFID(CParvisClassicPersonalisationDesc::EF_DATA_VALUE_EFID + slot);
    setAttributeEFID(CParvisClassicPersonalisationDesc::EF_DATA_ATTRIBUTE_EFID + slot);
}

unsigned int CParvisClassicCardData::createObjectValue()
{
    CBuffer value(0);
    if (m_size != 0)
    {
        getObjectValue(value);
        // Brings the buffer to exactly m_size bytes, so the data and the size passed on agree; an
        // object of size 0 is created from an empty buffer.
        value.SetLength(static_cast<int>(m_size));
    }
    return CParvisClassicObjectFiles::createValue(m_cardModule, *this, value, m_size);
}

unsigned int CParvisClassicCardData::createFileAttrib()
{
    CBuffer record(0);
    // getAttributeInfoField is virtual, so a subclass can change the record written here.
    getAttributeInfoField(record);
    return CParvisClassicObjectFiles::createEF(m_cardModule, *this, m_attributeEfid, record,
                                               CParvisClassicObjectFiles::access(isPrivate()));
}

unsigned int CParvisClassicCardData::readObjectValue()
{
    CBuffer value(0);
    const unsigned int status = CParvisClassicObjectFiles::readEF(m_cardModule, *this, m_efid, value);
    // Size and value change together, and only after a good read; on failure the object keeps what
    // it had.
    if (status == 0)
    {
        setValueSize(static_cast<unsigned int>(value.GetLength()));
        setObjectValue(value);
    }
    return status;
}

unsigned int CParvisClassicCardData::readFileAttrib()
{
    return CParvisClassicObjectFiles::readRecord(m_cardModule, *this);
}

unsigned int CParvisClassicCardData::removeObject()
{
    const unsigned int status = CParvisClassicObjectFiles::removePair(m_cardModule, *this);
    // A file that is already gone counts as removed, so removing twice succeeds.
    return status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND) ? 0 : status;
}

unsigned int CParvisClassicCardData::updateAttrib()
{
    // The attribute file id goes with the function that builds that file; updateValue pairs the
    // value file with createObjectValue in the same way, and the pairs must not be mixed.
    return CParvisClassicObjectFiles::recreate(m_cardModule, *this, m_attributeEfid,
                                               [this] { return createFileAttrib(); });
}

unsigned int CParvisClassicCardData::updateValue()
{
    return CParvisClassicObjectFiles::recreate(m_cardModule, *this, m_efid,
                                               [this] { return createObjectValue(); });
}

CCardObject* CParvisClassicCardData::clone()
{
    // The copy is a new heap object on the same module, handed to the caller.
    CParvisClassicCardData* copy = new CParvisClassicCardData(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CParvisClassicCardData::getObjectDefaultSize()
{
    return CDataObjectRecord::defaultSize(*this);
}

void CParvisClassicCardData::getAttributeInfoField(CBuffer& record)
{
    CDataObjectRecord::write(*this, record);
}

void CParvisClassicCardData::setObjectAttribut(const CBuffer& attributes)
{
    // Parsing starts at the first byte of the record.
    unsigned short pos = 0;
    CDataObjectRecord::read(*this, attributes, pos);
}
