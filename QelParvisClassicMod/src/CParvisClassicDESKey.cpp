#include "CParvisClassicDESKey.h"

#include "CParvisClassicKeyObjects.h"
#include "CParvisClassicObjectFiles.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "CParvisClassicRSAPrivateKey.h"
#include "CardModule/AttributeRecords/CDESKeyRecord.h"
#include "ICardModuleBase.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/Win32Status.h"

namespace
{

const unsigned int kSharedSlots = 15;
// 85: object attributes of a DES key; 86: its security attributes.
const unsigned char kTemplate[] = {0x85, 0x08, 0x83, 0x00, 0x03, 0x0F, 0xFF, 0xFF, 0x00, 0x00,
                                   0x86, 0x07, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x03};

void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

} // namespace

CParvisClassicDESKey::CParvisClassicDESKey(ICardModuleBase* module) : CDESKey(module)
{
    setPrivate(1);
    setToken(1);
}

CParvisClassicDESKey::~CParvisClassicDESKey() {}

unsigned int CParvisClassicDESKey::bsoOfSlot(unsigned int index)
{
    const unsigned int j = index >= kSharedSlots ? index : index + kSharedSlots;
    return CParvisClassicPersonalisationDesc::EF_DES_VALUE_EFID + j;
}

void CParvisClassicDESKey::creationData(unsigned int bso, const CBuffer& key, CBuffer& data)
{
    data.Empty();
    const unsigned char head[] = {0x83, 0x02, static_cast<unsigned char>(bso >> 8 & 0xFF),
                                  static_cast<unsigned char>(bso & 0xFF)};
    data += CBuffer(const_cast<unsigned char*>(head), sizeof head);
    data += CBuffer(const_cast<unsigned char*>(kTemplate), sizeof kTemplate);
    data += static_cast<unsigned char>(0x8F);
    data += static_cast<unsigned char>(key.GetLength());
    data += key;
}

void CParvisClassicDESKey::setAttributeEFID(unsigned int)
{
    CDESKey::setAttributeEFID(CParvisClassicPersonalisationDesc::EF_DES_ATTRIBUTE_EFID + (m_efid & 0xFF));
}

void CParvisClassicDESKey::initializeEFID(unsigned int index)
{
    setEFID(bsoOfSlot(index));
    setAttributeEFID(0);
}

unsigned int CParvisClassicDESKey::getValueSize()
{
    return getSize() / 8;
}

unsigned int CParvisClassicDESKey::putKey()
{
    CBuffer key(0), data(0);
    getValue(key);
    creationData(m_efid, key, data);
    const unsigned int status = CParvisClassicKeyObjects::put(m_cardModule, data, 0);
    wipe(key);
    wipe(data);
    return status;
}

bool CParvisClassicDESKey::isBsoTaken()
{
    IPersonalisationDesc* profile = m_cardModule != nullptr ? m_cardModule->getPersoDesc() : nullptr;
    CLogicalCardView* view = profile != nullptr ? profile->getLogicalCardView() : nullptr;
    if (view == nullptr)
        return false;
    for (CCryptoObject* object = view->getAllObject(); object != nullptr; object = view->getNextObject())
    {
        if (object == this)
            continue;
        if (auto* des = dynamic_cast<CParvisClassicDESKey*>(object))
        {
            if (des->getEFID() == m_efid)
                return true;
        }
        else if (auto* rsa = dynamic_cast<CParvisClassicRSAPrivateKey*>(object))
        {
            if (rsa->getPrivateKeyModulusEfid() == m_efid || rsa->getPrivateKeyExponentEfid() == m_efid)
                return true;
        }
    }
    return false;
}

unsigned int CParvisClassicDESKey::createObjectValue()
{
    if (isBsoTaken())
        return static_cast<unsigned int>(NTE_BAD_LEN);
    unsigned int status = CParvisClassicObjectFiles::enter(m_cardModule, *this);
    if (status != 0)
        return status;
    status = putKey();
    CParvisClassicObjectFiles::leave(m_cardModule, *this);
    return status;
}

unsigned int CParvisClassicDESKey::createFileAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CParvisClassicObjectFiles::createEF(m_cardModule, *this, m_attributeEfid, record,
                                               CParvisClassicObjectFiles::access(isPrivate()));
}

unsigned int CParvisClassicDESKey::readObjectValue()
{
    // The key never leaves the card.
    return 0;
}

unsigned int CParvisClassicDESKey::readFileAttrib()
{
    return CParvisClassicObjectFiles::readRecord(m_cardModule, *this);
}

unsigned int CParvisClassicDESKey::removeObject()
{
    setAttributSize(0);
    setValueSize(0);
    unsigned int status = CParvisClassicObjectFiles::enter(m_cardModule, *this);
    if (status != 0)
        return status;
    m_cardModule->_deleteFile(m_attributeEfid);
    status = CParvisClassicKeyObjects::remove(m_cardModule, m_efid);
    CParvisClassicObjectFiles::leave(m_cardModule, *this);
    return status;
}

unsigned int CParvisClassicDESKey::updateAttrib()
{
    return CParvisClassicObjectFiles::recreate(m_cardModule, *this, m_attributeEfid,
                                               [this] { return createFileAttrib(); });
}

unsigned int CParvisClassicDESKey::updateValue()
{
    // The new value goes into a BSO made as at creation.
    unsigned int status = CParvisClassicObjectFiles::enter(m_cardModule, *this);
    if (status != 0)
        return status;
    status = CParvisClassicKeyObjects::remove(m_cardModule, m_efid);
    if (status == 0)
        status = putKey();
    CParvisClassicObjectFiles::leave(m_cardModule, *this);
    return status;
}

CCardObject* CParvisClassicDESKey::clone()
{
    CParvisClassicDESKey* copy = new CParvisClassicDESKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CParvisClassicDESKey::getObjectDefaultSize()
{
    CBuffer label(0), id(0);
    getLabel(label);
    getID(id);
    return static_cast<unsigned int>(label.GetLength() + id.GetLength() + 22);
}

void CParvisClassicDESKey::getAttributeInfoField(CBuffer& record)
{
    CDESKeyRecord::write(*this, record);
}

void CParvisClassicDESKey::setObjectAttribut(const CBuffer& attributes)
{
    unsigned short pos = 0;
    CDESKeyRecord::read(*this, attributes, pos);
}
