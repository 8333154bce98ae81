/*
 * Provides the state and control flow shared by card objects: file identifiers, sizes, and flags
 * for what has been read or still needs writing. createObject, readObject and updateObject fix the
 * order of the steps, value before attributes when writing and attributes before value when
 * reading. The steps themselves do nothing here and return 0. The append and extract helpers build
 * and parse length-prefixed records, with extraction advancing a shared position.
 */
#include "Objects/CCardObject.h"

#include <cstring>

#include "Objects/CObjectDesc.h"

// Both up-to-date flags start at 1, so updateObject without force writes nothing for a fresh
// object.
CCardObject::CCardObject(ICardModuleBase* module)
    : m_efid(0), m_attributeEfid(0), m_size(0), m_attributeSize(0), m_valueSize(0), m_initialized(0),
      m_read(0), m_currentlyReading(0), m_attributesUpToDate(1), m_valueUpToDate(1), m_qualified(0),
      m_objectType(0), m_cardModule(module), m_descriptor(nullptr), m_adfType(ADF_DEFAULT), m_virtualMode(0)
{
}

CCardObject::CCardObject(ICardModuleBase* module, unsigned int efid, unsigned int size) : CCardObject(module)
{
    m_efid = efid;
    m_size = size;
    // The type is the high byte of the identifier: 0x3F12 gives 0x3F00.
    m_objectType = efid & 0xFF00;
}

CCardObject::CCardObject(ICardModuleBase* module, unsigned int efid, unsigned int size,
                         unsigned int attributeEfid, short initialized, short read, short attributesUpToDate,
                         short valueUpToDate)
    : CCardObject(module)
{
    m_efid = efid;
    m_size = size;
    m_attributeEfid = attributeEfid;
    m_initialized = initialized;
    m_read = read;
    m_attributesUpToDate = attributesUpToDate;
    m_valueUpToDate = valueUpToDate;
    m_objectType = efid & 0xFF00;
}

// The module and the descriptor are not freed here; the object only points at them, so they must
// outlive its use of them.
CCardObject::~CCardObject() {}

void CCardObject::setEFID(unsigned int efid)
{
    m_efid = efid;
    m_objectType = efid & 0xFF00;
}

void CCardObject::setAttributeEFID(unsigned int efid)
{
    m_attributeEfid = efid;
}

// Holds only until the next setEFID, which derives the type from the identifier again.
void CCardObject::setObjectType(unsigned int type)
{
    m_objectType = type;
}

// Gives value and attributes the same identifier; setAttributeEFID can separate them later.
void CCardObject::initializeEFID(unsigned int efid)
{
    setEFID(efid);
    setAttributeEFID(efid);
}

void CCardObject::setSize(unsigned int size)
{
    m_size = size;
}

void CCardObject::setCardModule(ICardModuleBase* module)
{
    m_cardModule = module;
}

// Copies state but not the descriptor, the virtual mode or the reading-in-progress flag, which
// keep the target's own values. A null source or the object itself changes nothing.
void CCardObject::copyObject(CCardObject* source)
{
    if (source == nullptr || source == this)
        return;
    m_valueSize = source->getValueSize();
    m_attributeSize = source->getAttributeSize();
    m_efid = source->getEFID();
    m_attributeEfid = source->getAttributeEFID();
    m_size = source->getSize();
    m_cardModule = source->getICardModule();
    m_initialized = source->isInitialize();
    m_read = source->isRead();
    m_objectType = source->getObjectType();
    m_attributesUpToDate = source->isAttributUpToDate();
    m_valueUpToDate = source->isValueUpToDate();
    m_qualified = source->isQualified();
    // Assigned directly because setAdfType could also change m_qualified, which was just copied.
    m_adfType = source->m_adfType;
}

ICardModuleBase* CCardObject::getICardModule()
{
    return m_cardModule;
}

unsigned int CCardObject::getEFID()
{
    return m_efid;
}

unsigned int CCardObject::getObjectType()
{
    return m_objectType;
}

unsigned int CCardObject::getAttributeEFID()
{
    return m_attributeEfid;
}

unsigned int CCardObject::getSize()
{
    return m_size;
}

// Uses the known sizes if the object was read and they are not both zero; otherwise it reads the
// object again. The read status is dropped, so after a failure the result is whatever sizes are
// then set.
unsigned int CCardObject::getObjectSize()
{
    unsigned int total = getAttributeSize() + getValueSize();
    if (isRead() && total != 0)
        return total;
    // readObject returns at once while this flag is set, so it must be cleared to get a real read.
    setRead(0);
    readObject();
    return getAttributeSize() + getValueSize();
}

unsigned int CCardObject::getValueSize()
{
    return m_valueSize;
}

unsigned int CCardObject::getAttributeSize()
{
    return m_attributeSize;
}

short CCardObject::isInitialize()
{
    return m_initialized;
}

short CCardObject::isRead()
{
    return m_read;
}

short CCardObject::isCurrentlyReading()
{
    return m_currentlyReading;
}

short CCardObject::isQualified()
{
    return m_qualified;
}

void CCardObject::setRead(short read)
{
    m_read = read;
}

short CCardObject::isAttributUpToDate()
{
    return m_attributesUpToDate;
}

short CCardObject::isValueUpToDate()
{
    return m_valueUpToDate;
}

void CCardObject::forceToRead()
{
    m_read = 0;
}

void CCardObject::setValueSize(unsigned int size)
{
    m_valueSize = size;
}

void CCardObject::setAttributSize(unsigned int size)
{
    m_attributeSize = size;
}

void CCardObject::appendWord(CBuffer& buffer, unsigned short word)
{
    // High byte first, as extractWord expects: 0x0102 is written as 01 02.
    buffer += static_cast<unsigned char>(word >> 8);
    buffer += static_cast<unsigned char>(word & 0xFF);
}

// Form 1 writes a one-byte length, form 2 a two-byte one, and other forms write none, so the
// reader must then know the length. The data must fit the form: up to 255 bytes for 1 and 65535
// for 2.
void CCardObject::appendBuffer(CBuffer& buffer, const CBuffer& data, unsigned short lengthForm)
{
    int length = data.GetLength();
    if (lengthForm == 1)
        buffer += static_cast<unsigned char>(length & 0xFF);
    else if (lengthForm == 2)
        appendWord(buffer, static_cast<unsigned short>(length));
    buffer += data;
}

void CCardObject::appendDate(CBuffer& buffer, const _CRYPTO_DATE& date)
{
    buffer += CBuffer(reinterpret_cast<const unsigned char*>(&date), static_cast<int>(sizeof(date)));
}

bool CCardObject::extractWord(const CBuffer& source, unsigned short& pos, unsigned short& word)
{
    // On a short source neither the position nor the word is changed.
    if (static_cast<int>(pos) + 2 > source.GetLength())
        return false;
    word = static_cast<unsigned short>(source[pos] * 256 + source[pos + 1]);
    pos = static_cast<unsigned short>(pos + 2);
    return true;
}

bool CCardObject::extractBuffer(const CBuffer& source, unsigned short& pos, CBuffer& out,
                                unsigned short lengthForm, unsigned short fixedLength)
{
    // Works on a copy of the position, so a failure after the length was read still leaves the
    // caller's position at the start of the field.
    unsigned short cursor = pos;
    unsigned int length;
    if (lengthForm == 1)
    {
        if (static_cast<int>(cursor) + 1 > source.GetLength())
            return false;
        length = source[cursor];
        cursor = static_cast<unsigned short>(cursor + 1);
    }
    else if (lengthForm == 2)
    {
        unsigned short word = 0;
        if (!extractWord(source, cursor, word))
            return false;
        length = word;
    }
    else
    {
        // Without a length prefix the caller's fixedLength says how many bytes to take.
        length = fixedLength;
    }
    // Summed as long so that it cannot wrap at 16 bits. For 03 AA BB CC from position 0, the
    // cursor is 1 and the length 3; 1 + 3 = 4 fits, and the position becomes 4.
    if (static_cast<long>(cursor) + static_cast<long>(length) > source.GetLength())
        return false;
    out.SetBuffer(length == 0 ? nullptr : source.GetLPBYTE() + cursor, static_cast<int>(length));
    pos = static_cast<unsigned short>(cursor + length);
    return true;
}

bool CCardObject::extractDate(const CBuffer& source, unsigned short& pos, _CRYPTO_DATE& date)
{
    // Needs a complete date; otherwise the position and the date stay untouched.
    if (static_cast<int>(pos) + static_cast<int>(sizeof(date)) > source.GetLength())
        return false;
    std::memcpy(&date, source.GetLPBYTE() + pos, sizeof(date));
    pos = static_cast<unsigned short>(pos + sizeof(date));
    return true;
}

unsigned int CCardObject::createObjectValue()
{
    return 0;
}

unsigned int CCardObject::createObject()
{
    unsigned int status = createObjectValue();
    // The retry happens once: a second kFileExists is returned to the caller like other failures.
    if (status == kFileExists)
    {
        // A leftover of an earlier attempt: start afresh once.
        removeObject();
        status = createObjectValue();
    }
    if (status != 0)
        return status;
    status = createFileAttrib();
    if (status == 0)
        return 0;
    // Takes back the value already created, so no object without attributes remains. The status
    // returned is that of the attribute step, not of the removal.
    removeObject();
    return status;
}

unsigned int CCardObject::createFileAttrib()
{
    return 0;
}

unsigned int CCardObject::readObject()
{
    // Stops a nested call made while a read is running, and skips an object already read. Both
    // cases report 0.
    if (m_currentlyReading || isRead())
        return 0;
    m_currentlyReading = 1;
    unsigned int status = readFileAttrib();
    if (status == 0)
        status = readObjectValue();
    // Marked as read only if both steps succeeded, so a failed read is tried again next time.
    if (status == 0)
        setRead(1);
    m_currentlyReading = 0;
    return status;
}

unsigned int CCardObject::readObjectValue()
{
    return 0;
}

unsigned int CCardObject::readFileAttrib()
{
    return 0;
}

unsigned int CCardObject::removeObject()
{
    return 0;
}

unsigned int CCardObject::updateObject(short force)
{
    // A non-zero force writes both parts whatever the flags say.
    if (force || !isValueUpToDate())
    {
        unsigned int status = updateValue();
        if (status != 0)
            return status;
        // Set only after a successful write, so a failed part stays pending. If the attributes
        // fail later, the value is not written again by the next unforced call.
        m_valueUpToDate = 1;
    }
    if (force || !isAttributUpToDate())
    {
        unsigned int status = updateAttrib();
        if (status != 0)
            return status;
        m_attributesUpToDate = 1;
    }
    return 0;
}

unsigned int CCardObject::updateAttrib()
{
    return 0;
}

unsigned int CCardObject::updateValue()
{
    return 0;
}

unsigned int CCardObject::generateKey()
{
    // A non-zero status, so an object without its own key generation reports failure instead of
    // seeming to succeed.
    return 0x80090010;
}

unsigned int CCardObject::deriveKey(unsigned int, unsigned int, unsigned char*, unsigned int*, unsigned char*)
{
    return 0x80090010;
}

CCardObject* CCardObject::clone()
{
    CCardObject* copy = new CCardObject(m_cardModule, m_efid, m_size, m_attributeEfid, m_initialized, m_read,
                                        m_attributesUpToDate, m_valueUpToDate);
    // Adds what the constructor does not take, such as the sizes and an object type changed
    // through setObjectType.
    copy->copyObject(this);
    return copy;
}

CObjectDesc* CCardObject::getObjectDesc()
{
    return m_descriptor;
}

unsigned int CCardObject::getUserConsent()
{
    CObjectDesc* descriptor = getObjectDesc();
    // Without a descriptor the answer is 0.
    return descriptor != nullptr ? descriptor->getUserConsent() : 0;
}

AdfType CCardObject::getAdfType() const
{
    return m_adfType;
}

void CCardObject::setAdfType(AdfType type)
{
    m_adfType = type;
    // Other types do not clear the flag, so a qualified object stays so until setQualified changes
    // it.
    if (type == ADF_QUALIFIED)
        m_qualified = 1;
}

void CCardObject::setQualified(short qualified)
{
    m_qualified = qualified;
}

void CCardObject::setVirtualMode(VirtualSlotMode mode)
{
    m_virtualMode = mode;
}

VirtualSlotMode CCardObject::getVirtualMode() const
{
    return m_virtualMode;
}

void CCardObject::setObjectDesc(CObjectDesc* descriptor)
{
    m_descriptor = descriptor;
}
