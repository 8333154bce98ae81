/*
 * Stores a data object's value in a card file and its description in the personalisation profile.
 * Creating and removing are left to IasObjectFiles, while reading and updating talk to the card
 * module here. Both select the object's application before they touch the card, though a read
 * skips this when the module already holds the file in storage. An update resizes the existing
 * file before writing, and key container records are recognised by name so that they get public
 * access rules.
 */
#include "IASLibrary/CIASCardData.h"

#include <cstring>
#include <vector>

#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "IASLibrary/IasObjectFiles.h"
#include "P15Objects/CP15CardDataObject.h"
#include "Toolbox/CString.h"
#include "Toolbox/PcscStatus.h"

const char* const CIASCardData::ACCESS_PRIVATE = "7B12FFFFFF1212";
const char* const CIASCardData::ACCESS_PUBLIC = "7B00FFFFFF0000";

namespace
{

const unsigned int READ_BUFFER_SIZE = 65536;
const unsigned int INSTANCE_STRIDE = 0x10000;

} // namespace

CIASCardData::CIASCardData(ICardModuleBase* module) : CCardData(module), m_p15(new CP15CardDataObject(this))
{
    setObjectDesc(m_p15);
    setToken(1);
}

CIASCardData::~CIASCardData()
{
    // The base class outlives m_p15 during destruction, so its pointer is cleared first.
    setObjectDesc(nullptr);
    delete m_p15;
}

void CIASCardData::initializeEFID(unsigned int index)
{
    setEFID(index);
    setAttributeEFID(index);
}

bool CIASCardData::isContainerRecord()
{
    CBuffer name(0);
    getApplicationName(name);
    // Needs exactly the three octets CSP, with no terminator; the length test comes first so
    // memcmp stays within the name.
    return name.GetLength() == 3 && std::memcmp(name.GetLPBYTE(), "CSP", 3) == 0;
}

unsigned int CIASCardData::createObjectValue()
{
    CBuffer value(0);
    getObjectValue(value);
    CString access(isPrivate() ? ACCESS_PRIVATE : ACCESS_PUBLIC);
    return IasObjectFiles::writeNewFile(this, value, access);
}

unsigned int CIASCardData::createFileAttrib()
{
    CIASPersonalisationDesc* profile = IasObjectFiles::profileOf(m_cardModule);
    return profile != nullptr ? profile->UpdateP15ObjectFileDesc(this, true)
                              : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned int CIASCardData::updateAttrib()
{
    return createFileAttrib();
}

unsigned int CIASCardData::readObjectValue()
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const unsigned int index = IasObjectFiles::applicationIndex(this);
    bool selected = false;
    // The storage key joins application and file: file 0x0005 of application 1 is looked up as
    // 0x10005.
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
        // A longer reported length would make the copy below run past the buffer.
        if (length > READ_BUFFER_SIZE)
            length = READ_BUFFER_SIZE;
        setValueSize(length);
        setObjectValue(CBuffer(buffer.data(), static_cast<int>(length)));
    }
    // Undoes only a selection made above; when the file was in storage, none was made.
    if (selected && getAdfType() != ADF_DEFAULT)
        IasObjectFiles::selectDefaultApplication(m_cardModule);
    return result;
}

unsigned int CIASCardData::removeObject()
{
    return IasObjectFiles::removeFile(this);
}

unsigned int CIASCardData::updateValue()
{
    // The select, resize and update calls below are made on the concrete module type, so another
    // kind of module is refused.
    CIASCardModule* module = dynamic_cast<CIASCardModule*>(m_cardModule);
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int result = IasObjectFiles::selectApplication(this);
    if (result != 0)
        return result;
    CBuffer value(0);
    getObjectValue(value);
    // The size is passed on as 16 bits, where 0x10000 would turn into 0.
    if (value.GetLength() > 0xFFFF)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // _resizeCurrentFile takes no identifier, so the file has to be selected first.
    result = module->_selectFile(IasObjectFiles::fileId(getEFID()));
    if (result != 0)
        return result;
    const unsigned short size = static_cast<unsigned short>(value.GetLength());
    result = module->_resizeCurrentFile(size);
    if (result == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
    {
        // The PIN's verified state expired: present it again, once.
        result = module->_reAuthenticate(false, static_cast<VirtualSlotMode>(0));
        if (result != 0)
            return result;
        result = module->_resizeCurrentFile(size);
    }
    // Covers both attempts: a second refusal is returned, and nothing is written unless the resize
    // succeeded.
    if (result != 0)
        return result;
    unsigned char* bytes = value.GetLPBYTE();
    return module->_updateFile(getEFID(), 0, &bytes, static_cast<unsigned int>(value.GetLength()), 0,
                               IasObjectFiles::applicationIndex(this));
}

CCardObject* CIASCardData::clone()
{
    CIASCardData* copy = new CIASCardData(m_cardModule);
    copy->copyObject(this);
    return copy;
}

bool CIASCardData::getAccessControlRules(AccessControlRuleWrapperList& rules)
{
    // A container record is given public rules even when marked private; other private objects
    // keep the private ones.
    IasObjectFiles::fillRules(rules, this, isPrivate() && !isContainerRecord());
    return true;
}

bool CIASCardData::getCrossRefAutId(char& authId)
{
    // A public object refers to no PIN. On each false return authId is left as it was.
    if (!isPrivate())
        return false;
    unsigned char octet = 0;
    if (!IasObjectFiles::userAuthId(this, octet))
        return false;
    authId = static_cast<char>(octet);
    return true;
}

bool CIASCardData::isEqual(CCryptoObject* other)
{
    return other != nullptr && other->getEFID() == getEFID();
}
