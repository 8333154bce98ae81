#include "CSorvanV3AttributeCertificate.h"

#include "P15Objects/CP15AttributeCertificateObject.h"
#include "SorvanV3ObjectFiles.h"
#include "Toolbox/CBuffer.h"

CSorvanV3AttributeCertificate::CSorvanV3AttributeCertificate(ICardModuleBase* module)
    : CAttributeCertificate(module), m_p15(new CP15AttributeCertificateObject(this))
{
    setObjectDesc(m_p15);
    setToken(1);
}

CSorvanV3AttributeCertificate::~CSorvanV3AttributeCertificate()
{
    setObjectDesc(nullptr);
    delete m_p15;
}

void CSorvanV3AttributeCertificate::initializeEFID(unsigned int id)
{
    setEFID(m_p15->getObjectKind() | (id & 0xFF));
    setAttributeEFID(id);
}

unsigned int CSorvanV3AttributeCertificate::createObjectValue()
{
    CBuffer value(0);
    getValue(value);
    return SorvanV3ObjectFiles::create(this, value, SorvanV3ObjectFiles::OFFSET_START);
}

unsigned int CSorvanV3AttributeCertificate::createFileAttrib()
{
    return SorvanV3ObjectFiles::writeEntry(this);
}

unsigned int CSorvanV3AttributeCertificate::updateAttrib()
{
    return SorvanV3ObjectFiles::writeEntry(this);
}

unsigned int CSorvanV3AttributeCertificate::readObjectValue()
{
    CBuffer value(0);
    const unsigned int status = SorvanV3ObjectFiles::read(this, value, true);
    if (status != 0)
        return status;
    setValueSize(static_cast<unsigned int>(value.GetLength()));
    setValue(value);
    return 0;
}

unsigned int CSorvanV3AttributeCertificate::removeObject()
{
    return SorvanV3ObjectFiles::remove(this);
}

unsigned int CSorvanV3AttributeCertificate::updateValue()
{
    CBuffer value(0);
    getValue(value);
    return SorvanV3ObjectFiles::rewrite(this, value, SorvanV3ObjectFiles::OFFSET_START);
}

CCardObject* CSorvanV3AttributeCertificate::clone()
{
    CSorvanV3AttributeCertificate* copy = new CSorvanV3AttributeCertificate(m_cardModule);
    copy->copyObject(this);
    return copy;
}

bool CSorvanV3AttributeCertificate::getAccessControlRules(AccessControlRuleWrapperList& rules)
{
    SorvanV3ObjectFiles::fillRules(rules, this, isPrivate());
    return true;
}

bool CSorvanV3AttributeCertificate::isEqual(CCryptoObject* other)
{
    return CAttributeCertificate::isEqual(other);
}
