#include "CSorvanV3Certificate.h"

#include "Objects/CRSAPublicKey.h"
#include "P15Objects/CP15X509CertificateObject.h"
#include "P15Objects/P15KeySupport.h"
#include "SorvanV3ObjectFiles.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

CSorvanV3Certificate::CSorvanV3Certificate(ICardModuleBase* module)
    : CCertificate(module), m_p15(new CP15X509CertificateObject(this))
{
    setObjectDesc(m_p15);
    setToken(1);
}

CSorvanV3Certificate::~CSorvanV3Certificate()
{
    setObjectDesc(nullptr);
    delete m_p15;
}

void CSorvanV3Certificate::initializeEFID(unsigned int id)
{
    setEFID(m_p15->getObjectKind() | (id & 0xFF));
    setAttributeEFID(id);
}

unsigned int CSorvanV3Certificate::createObjectValue()
{
    CBuffer value(0);
    getValue(value);
    return SorvanV3ObjectFiles::create(this, value, SorvanV3ObjectFiles::OFFSET_WHOLE_FILE);
}

unsigned int CSorvanV3Certificate::createFileAttrib()
{
    return SorvanV3ObjectFiles::writeEntry(this);
}

unsigned int CSorvanV3Certificate::updateAttrib()
{
    return SorvanV3ObjectFiles::writeEntry(this);
}

unsigned int CSorvanV3Certificate::readObjectValue()
{
    CBuffer value(0);
    const unsigned int status = SorvanV3ObjectFiles::read(this, value, true);
    if (status != 0)
        return status;
    setValueSize(static_cast<unsigned int>(value.GetLength()));
    setValue(value);
    return 0;
}

unsigned int CSorvanV3Certificate::removeObject()
{
    return SorvanV3ObjectFiles::remove(this);
}

unsigned int CSorvanV3Certificate::updateValue()
{
    CBuffer value(0);
    getValue(value);
    return SorvanV3ObjectFiles::rewrite(this, value, SorvanV3ObjectFiles::OFFSET_WHOLE_FILE);
}

CCardObject* CSorvanV3Certificate::clone()
{
    CSorvanV3Certificate* copy = new CSorvanV3Certificate(m_cardModule);
    copy->copyObject(this);
    return copy;
}

bool CSorvanV3Certificate::getAccessControlRules(AccessControlRuleWrapperList& rules)
{
    SorvanV3ObjectFiles::fillRules(rules, this, isPrivate());
    return true;
}

bool CSorvanV3Certificate::getCrossRefAutId(char&)
{
    return false;
}

bool CSorvanV3Certificate::isEqual(CCryptoObject* other)
{
    if (!CCertificate::isEqual(other))
        return false;
    CBuffer mine(0);
    CBuffer theirs(0);
    getID(mine);
    other->getID(theirs);
    return mine.GetLength() == theirs.GetLength() && (mine.GetLength() == 0 || mine.Compare(theirs) == 1);
}

void CSorvanV3Certificate::manageGetId(CBuffer& id)
{
    id = CBuffer(0);
    CBuffer modulus(0);
    getModulus(modulus);
    if (modulus.GetLength() > 0)
    {
        P15KeySupport::sha1(modulus, id);
        return;
    }
    P15KeySupport::defaultKeyId(m_cardModule, "", static_cast<unsigned char>(getEFID() & 0xFF), id);
}

void CSorvanV3Certificate::UpdateIDFromKeyId(CRSAPublicKey* key)
{
    if (key == nullptr)
        return;
    CBuffer id(0);
    key->getID(id);
    setID(id);
}
