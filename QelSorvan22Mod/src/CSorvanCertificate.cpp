#include "CSorvanCertificate.h"

#include "CSorvan22CardModule.h"
#include "CSorvanObjectStorage.h"
#include "CardModule/AttributeRecords/CCertificateRecord.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

CSorvanCertificate::CSorvanCertificate(ICardModuleBase* module) : CCertificate(module)
{
    setToken(1);
    setPrivate(0);
}

CSorvanCertificate::~CSorvanCertificate() {}

void CSorvanCertificate::initializeEFID(unsigned int index)
{
    const bool hidden = isPrivate();
    setEFID((hidden ? PRIVATE_VALUE_EFID : PUBLIC_VALUE_EFID) + index);
    setAttributeEFID((hidden ? PRIVATE_ATTRIBUTE_EFID : PUBLIC_ATTRIBUTE_EFID) + index);
}

unsigned int CSorvanCertificate::changeDF()
{
    return CSorvanObjectStorage::enterObjectDF(m_cardModule, isPrivate());
}

CString CSorvanCertificate::access()
{
    CSorvan22CardModule* module = CSorvanObjectStorage::sorvan(m_cardModule);
    if (module == nullptr)
        return CString();
    return isPrivate() ? module->getFileACPin() : module->getFileACAlw();
}

unsigned int CSorvanCertificate::createObjectValue()
{
    const unsigned int entered = changeDF();
    const CString conditions = access();
    if (entered != 0)
        return entered;
    unsigned int status = 0;
    if (m_size != 0)
    {
        CBuffer value(0);
        getValue(value);
        value.SetLength(static_cast<int>(m_size));
        // An EF left in this slot answers 0x50: the base removes and retries.
        status = CSorvanObjectStorage::createAndWrite(m_cardModule, CSorvanObjectStorage::TRANSPARENT_FILE,
                                                      m_efid, m_size, conditions, value);
    }
    else
    {
        // The card has no empty EF: one byte stands for the empty value.
        status = m_cardModule->_createFile(CSorvanObjectStorage::TRANSPARENT_FILE, m_efid, 1, conditions);
    }
    m_cardModule->_selectParent();
    return status;
}

unsigned int CSorvanCertificate::createFileAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CSorvanObjectStorage::createRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this,
                                              record, access());
}

unsigned int CSorvanCertificate::readObjectValue()
{
    CBuffer value(0);
    const unsigned int status = CSorvanObjectStorage::readEF(
        m_cardModule, isPrivate() ? CSorvanObjectStorage::DF_PRIVATE : CSorvanObjectStorage::DF_PUBLIC,
        m_efid, value);
    if (status == 0)
    {
        // The EF may be longer than the certificate: its DER SEQUENCE only.
        unsigned int length = static_cast<unsigned int>(value.GetLength());
        CUtils::CorrectLengthFromTLV(value.GetLPBYTE(), length, 0x30);
        value.SetLength(static_cast<int>(length));
        setValueSize(length);
        setValue(value);
    }
    return status;
}

unsigned int CSorvanCertificate::readFileAttrib()
{
    return CSorvanObjectStorage::readRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this);
}

unsigned int CSorvanCertificate::removeObject()
{
    return CSorvanObjectStorage::removeObject(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this);
}

unsigned int CSorvanCertificate::updateAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CSorvanObjectStorage::updateRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this,
                                              record);
}

unsigned int CSorvanCertificate::updateValue()
{
    const unsigned int entered = changeDF();
    if (entered != 0)
        return entered;
    unsigned int status = 0;
    if (m_size != 0)
    {
        CBuffer value(0);
        getValue(value);
        value.SetLength(static_cast<int>(m_size));
        status = CSorvanObjectStorage::rewrite(m_cardModule, m_efid, value);
    }
    m_cardModule->_selectParent();
    return status;
}

CCardObject* CSorvanCertificate::clone()
{
    CSorvanCertificate* copy = new CSorvanCertificate(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CSorvanCertificate::getObjectDefaultSize()
{
    return CCertificateRecord::defaultSize(*this);
}

void CSorvanCertificate::getAttributeInfoField(CBuffer& record)
{
    CCertificateRecord::write(*this, record);
}

void CSorvanCertificate::setObjectAttribut(const CBuffer& attributes)
{
    unsigned short pos = 0;
    CCertificateRecord::read(*this, attributes, pos);
}
