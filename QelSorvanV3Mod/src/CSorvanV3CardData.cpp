/*
 * Moves a data object's value between memory and its card file, leaving the file work to
 * SorvanV3ObjectFiles. The object owns its descriptor, and creating or updating the attributes
 * both go through the same writeEntry call.
 */
#include "CSorvanV3CardData.h"

#include <cstring>

#include "P15Objects/CP15CardDataObject.h"
#include "SorvanV3ObjectFiles.h"
#include "Toolbox/CBuffer.h"

CSorvanV3CardData::CSorvanV3CardData(ICardModuleBase* module)
    : CCardData(module), m_p15(new CP15CardDataObject(this))
{
    setObjectDesc(m_p15);
    setToken(1);
}

CSorvanV3CardData::~CSorvanV3CardData()
{
    // Detach the descriptor before deleting it, or the base destructor would run with a dangling
    // pointer.
    setObjectDesc(nullptr);
    delete m_p15;
}

void CSorvanV3CardData::initializeEFID(unsigned int id)
{
    // The identifier is used whole for both files, unlike the certificates, which keep just its
    // low byte in the value's EFID.
    setEFID(id);
    setAttributeEFID(id);
}

bool CSorvanV3CardData::isContainerRecord()
{
    CBuffer name(0);
    getApplicationName(name);
    // The length test comes first, so memcmp never reads past a short name and a longer one such
    // as "CSP1" does not match.
    return name.GetLength() == 3 && std::memcmp(name.GetLPBYTE(), "CSP", 3) == 0;
}

unsigned int CSorvanV3CardData::createObjectValue()
{
    CBuffer value(0);
    getObjectValue(value);
    return SorvanV3ObjectFiles::create(this, value, SorvanV3ObjectFiles::OFFSET_START);
}

unsigned int CSorvanV3CardData::createFileAttrib()
{
    return SorvanV3ObjectFiles::writeEntry(this);
}

unsigned int CSorvanV3CardData::updateAttrib()
{
    return SorvanV3ObjectFiles::writeEntry(this);
}

unsigned int CSorvanV3CardData::readObjectValue()
{
    CBuffer value(0);
    // A failed read returns before the setters, so the size and value already held stay as they
    // were.
    const unsigned int status = SorvanV3ObjectFiles::read(this, value, false);
    if (status != 0)
        return status;
    setValueSize(static_cast<unsigned int>(value.GetLength()));
    setObjectValue(value);
    return 0;
}

unsigned int CSorvanV3CardData::removeObject()
{
    return SorvanV3ObjectFiles::remove(this);
}

unsigned int CSorvanV3CardData::updateValue()
{
    CBuffer value(0);
    getObjectValue(value);
    return SorvanV3ObjectFiles::rewrite(this, value, SorvanV3ObjectFiles::OFFSET_WHOLE_FILE);
}

CCardObject* CSorvanV3CardData::clone()
{
    CSorvanV3CardData* copy = new CSorvanV3CardData(m_cardModule);
    copy->copyObject(this);
    return copy;
}

bool CSorvanV3CardData::getAccessControlRules(AccessControlRuleWrapperList& rules)
{
    // A private container record gets the same rules flag as a public object: false.
    SorvanV3ObjectFiles::fillRules(rules, this, isPrivate() && !isContainerRecord());
    return true;
}

bool CSorvanV3CardData::getCrossRefAutId(char& authId)
{
    // For a public object the lookup is skipped and authId is left untouched.
    return isPrivate() && SorvanV3ObjectFiles::userAuthId(this, authId);
}

bool CSorvanV3CardData::isEqual(CCryptoObject* other)
{
    return CCardData::isEqual(other);
}
