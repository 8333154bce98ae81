/*
 * Represents a certificate kept in a card file and described by a PKCS#15 entry. Creating,
 * rewriting and removing the file go through IasObjectFiles, while reading uses the card module
 * and selects the application only when the file is not in storage. The entry is written
 * separately through the personalisation profile, so storing a certificate takes both
 * createObjectValue and createFileAttrib, each with its own result. The EFID set by initializeEFID
 * names the file in the later operations.
 */
#include "IASLibrary/CIASCertificate.h"

#include <vector>

#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "IASLibrary/IasObjectFiles.h"
#include "Objects/CRSAPublicKey.h"
#include "Objects/RsaMechanism.h"
#include "P15Objects/CP15X509CertificateObject.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CString.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

const char* const CIASCertificate::ACCESS_PRIVATE = "43121212";
const char* const CIASCertificate::ACCESS_PUBLIC = "43000000";

namespace
{

const unsigned int READ_BUFFER_SIZE = 65536;
// Puts the application index above a sixteen-bit file identifier, so equal EFIDs in two
// applications stay apart in storage: EFID 0xB001 with index 2 gives 0x2B001.
const unsigned int INSTANCE_STRIDE = 0x10000;

} // namespace

CIASCertificate::CIASCertificate(ICardModuleBase* module)
    : CCertificate(module), m_p15(new CP15X509CertificateObject(this))
{
    setObjectDesc(m_p15);
    setToken(1);
}

CIASCertificate::~CIASCertificate()
{
    // The base class destructor still runs after this body, so its pointer is cleared before the
    // description is deleted.
    setObjectDesc(nullptr);
    delete m_p15;
}

void CIASCertificate::initializeEFID(unsigned int index)
{
    setEFID(m_p15->getObjectKind() | (index & 0xFF));
    setAttributeEFID(index);
}

unsigned int CIASCertificate::createObjectValue()
{
    // The cast serves as a check: a null module or one of another type is refused before the card
    // is touched.
    CIASCardModule* module = dynamic_cast<CIASCardModule*>(m_cardModule);
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int result = IasObjectFiles::selectApplication(this);
    if (result != 0)
        return result;
    CBuffer value(0);
    getValue(value);
    CString access(isPrivate() ? ACCESS_PRIVATE : ACCESS_PUBLIC);
    return IasObjectFiles::writeNewFile(this, value, access);
}

unsigned int CIASCertificate::createFileAttrib()
{
    CIASPersonalisationDesc* profile = IasObjectFiles::profileOf(m_cardModule);
    return profile != nullptr ? profile->UpdateP15ObjectFileDesc(this, true)
                              : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned int CIASCertificate::updateAttrib()
{
    return createFileAttrib();
}

unsigned int CIASCertificate::readObjectValue()
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const unsigned int index = IasObjectFiles::applicationIndex(this);
    bool selected = false;
    if (!m_cardModule->isFileinStorage(getEFID() + index * INSTANCE_STRIDE))
    {
        unsigned int result = IasObjectFiles::selectApplication(this);
        if (result != 0)
            return result;
        selected = true;
    }
    std::vector<unsigned char> buffer(READ_BUFFER_SIZE);
    unsigned char* bytes = buffer.data();
    unsigned int length = READ_BUFFER_SIZE;
    unsigned int result = m_cardModule->_readFile(getEFID(), &bytes, length, index);
    if (result == 0)
    {
        if (length > READ_BUFFER_SIZE)
            length = READ_BUFFER_SIZE;
        // The file may be larger than the certificate it holds.
        if (length > 0 && buffer[0] == 0x30)
            CUtils::CorrectLengthFromTLV(buffer.data(), length, 0x30);
        // A value that starts with 30 has been cut to its DER length by now: 30 82 03 00 gives 768
        // + 4 = 772 bytes, even from a file of 1024.
        setValueSize(length);
        setValue(CBuffer(buffer.data(), static_cast<int>(length)));
    }
    // Leaves the application selected above, also after a failed read; the default one needs no
    // way back.
    if (selected && getAdfType() != ADF_DEFAULT)
        IasObjectFiles::selectDefaultApplication(m_cardModule);
    return result;
}

unsigned int CIASCertificate::removeObject()
{
    return IasObjectFiles::removeFile(this);
}

unsigned int CIASCertificate::updateValue()
{
    CBuffer value(0);
    getValue(value);
    return IasObjectFiles::rewriteFile(this, value);
}

// The constructor gives the copy its own description object, so each destructor deletes its own.
// The caller owns the copy.
CCardObject* CIASCertificate::clone()
{
    CIASCertificate* copy = new CIASCertificate(m_cardModule);
    copy->copyObject(this);
    return copy;
}

bool CIASCertificate::getAccessControlRules(AccessControlRuleWrapperList& rules)
{
    IasObjectFiles::fillRules(rules, this, isPrivate());
    return true;
}

bool CIASCertificate::getCrossRefAutId(char&)
{
    return false;
}

bool CIASCertificate::isEqual(CCryptoObject* other)
{
    if (other == nullptr || other->getEFID() != getEFID())
        return false;
    CBuffer mine(0);
    CBuffer theirs(0);
    getID(mine);
    other->getID(theirs);
    // Two empty ids count as equal, so then the EFID alone decides.
    return mine.GetLength() == theirs.GetLength() && (mine.GetLength() == 0 || mine.Compare(theirs) == 1);
}

// With a modulus the id does not depend on the file. Otherwise it is the default application's
// AID, 01 and the low five bits of the EFID: 0xB003 ends in 01 03.
void CIASCertificate::manageGetId(CBuffer& id)
{
    CBuffer modulus(0);
    getModulus(modulus);
    if (modulus.GetLength() > 0)
    {
        id = RsaMechanism::idOfModulus(modulus);
        return;
    }
    CIASPersonalisationDesc* profile = IasObjectFiles::profileOf(m_cardModule);
    CBuffer made(0);
    if (profile != nullptr)
        made = CBuffer(profile->getAdfAid(ADF_DEFAULT));
    made += static_cast<unsigned char>(0x01);
    made += static_cast<unsigned char>(getEFID() & 0x1F);
    id = made;
}

// Gives the certificate the id of its key, by which the two are matched. A null key is logged and
// leaves the id unchanged.
void CIASCertificate::UpdateIDFromKeyId(CRSAPublicKey* key)
{
    if (key == nullptr)
    {
        VELKA_LOGGER->writeLogs(SEV_DEBUG,
                                "CIASCertificate::UpdateIDFromKeyId(CRSAPublicKey *RSAPubKey) pubkey null");
        return;
    }
    CBuffer id(0);
    key->getID(id);
    setID(id);
}
