/*
 * Reads, writes and removes one attribute certificate on the card, handling its content and its
 * PKCS#15 description separately. Content goes through IasObjectFiles or the card module's
 * _readFile, addressed by the file identifier that initializeEFID sets, while the description is
 * written through the personalisation profile. Methods that reach the card return a status code,
 * with 0 for success.
 */
#include "IASLibrary/CIASAttributeCertificate.h"

#include <vector>

#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASCertificate.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "IASLibrary/IasObjectFiles.h"
#include "P15Objects/CP15AttributeCertificateObject.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CString.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const unsigned int READ_BUFFER_SIZE = 65536;

} // namespace

CIASAttributeCertificate::CIASAttributeCertificate(ICardModuleBase* module)
    : CAttributeCertificate(module), m_p15(new CP15AttributeCertificateObject(this))
{
    setObjectDesc(m_p15);
    setToken(1);
}

CIASAttributeCertificate::~CIASAttributeCertificate()
{
    // Detached before deletion so that the base class, destroyed later, holds no dangling pointer.
    setObjectDesc(nullptr);
    delete m_p15;
}

void CIASAttributeCertificate::initializeEFID(unsigned int index)
{
    // Only the low octet of index enters the file identifier: with a kind of 0x3400, index 5 gives
    // 0x3405. The attribute identifier keeps the whole index.
    setEFID(m_p15->getObjectKind() | (index & 0xFF));
    setAttributeEFID(index);
}

unsigned int CIASAttributeCertificate::createObjectValue()
{
    CBuffer value(0);
    getValue(value);
    CString access(isPrivate() ? CIASCertificate::ACCESS_PRIVATE : CIASCertificate::ACCESS_PUBLIC);
    return IasObjectFiles::writeNewFile(this, value, access);
}

unsigned int CIASAttributeCertificate::createFileAttrib()
{
    CIASPersonalisationDesc* profile = IasObjectFiles::profileOf(m_cardModule);
    return profile != nullptr ? profile->UpdateP15ObjectFileDesc(this, true)
                              : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned int CIASAttributeCertificate::updateAttrib()
{
    return createFileAttrib();
}

unsigned int CIASAttributeCertificate::readObjectValue()
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int result = IasObjectFiles::selectApplication(this);
    if (result != 0)
        return result;
    std::vector<unsigned char> buffer(READ_BUFFER_SIZE);
    unsigned char* bytes = buffer.data();
    unsigned int length = READ_BUFFER_SIZE;
    result = m_cardModule->_readFile(getEFID(), &bytes, length, IasObjectFiles::applicationIndex(this));
    if (result == 0)
    {
        // Caps the reported length at the buffer's size, since the copy below reads that many
        // octets.
        if (length > READ_BUFFER_SIZE)
            length = READ_BUFFER_SIZE;
        setValueSize(length);
        setValue(CBuffer(buffer.data(), static_cast<int>(length)));
    }
    // Runs after a failed read too, so the default application is selected again either way; the
    // read's own result is what gets returned.
    if (getAdfType() != ADF_DEFAULT)
        IasObjectFiles::selectDefaultApplication(m_cardModule);
    return result;
}

unsigned int CIASAttributeCertificate::removeObject()
{
    return IasObjectFiles::removeFile(this);
}

unsigned int CIASAttributeCertificate::updateValue()
{
    CBuffer value(0);
    getValue(value);
    return IasObjectFiles::rewriteFile(this, value);
}

CCardObject* CIASAttributeCertificate::clone()
{
    // The constructor gives the copy a descriptor of its own, so the two destructors do not delete
    // the same one.
    CIASAttributeCertificate* copy = new CIASAttributeCertificate(m_cardModule);
    copy->copyObject(this);
    return copy;
}

bool CIASAttributeCertificate::getAccessControlRules(AccessControlRuleWrapperList& rules)
{
    IasObjectFiles::fillRules(rules, this, isPrivate());
    return true;
}

bool CIASAttributeCertificate::isEqual(CCryptoObject* other)
{
    // Compares file identifiers alone; content and application play no part.
    return other != nullptr && other->getEFID() == getEFID();
}
