/*
 * Implements the common behaviour of PKCS#11 objects on top of two templates: m_attributes holds
 * the current values and m_validAttributes the types a caller may use. Outside changes enter
 * through modifyAttributes, which goes through applyAttributes to the virtual setAttribute, so
 * subclass rules take part at each step. Copies are made by clone and copyObject, which replay the
 * values through initialize and therefore need a target that is not yet initialized. Labels are
 * turned from UTF-16 into UTF-8 both when set and when read. The remaining methods are default
 * answers for subclasses to override.
 */
#include "Objects/CCryptoObject.h"

#include <vector>

#include "Objects/CObjectDesc.h"
#include "Toolbox/TextConversion.h"

// This is a guess from the bytes, not a decoding: the bytes 41 00 42 00 pass, while 41 42 has no
// zero byte and counts as 8-bit text. An odd length, an empty buffer or a null pointer gives
// false. UTF-16 text whose units contain no zero byte is not recognised.
bool CheckIsUnicode(unsigned char* bytes, int length)
{
    if (bytes == nullptr || length <= 0 || (length % 2) != 0)
        return false;
    for (int i = 0; i < length; ++i)
        if (bytes[i] == 0)
            return true;
    return false;
}

CCryptoObject::CCryptoObject(ICardModuleBase* module)
    : CCardObject(module), m_objectIndex(0xFFFFFFFF), m_sessionId(0), m_ownedDescriptor(nullptr)
{
    // These five types are registered here; a type that is missing from m_validAttributes is
    // refused by setAttribute once the object is initialized.
    addValidAttribute(CKA_CLASS);
    addValidAttribute(CKA_TOKEN);
    addValidAttribute(CKA_PRIVATE);
    addValidAttribute(CKA_MODIFIABLE);
    addValidAttribute(CKA_LABEL);

    // All ones stands for "no class set" and is the same value getObjectClass returns when the
    // attribute is absent.
    m_attributes.setInteger(CKA_CLASS, 0xFFFFFFFFFFFFFFFFUL);
    m_attributes.setBool(CKA_PRIVATE, 0);
    m_attributes.setBool(CKA_MODIFIABLE, 1);
    m_attributes.setBool(CKA_TOKEN, 0);
    m_attributes.setAttribute(CAttribute(CKA_LABEL, nullptr, 0));
}

// Neither template is filled here, so an object built this way has no attributes until initialize
// or copyObject supplies them.
CCryptoObject::CCryptoObject(ICardModuleBase* module, unsigned int efid, unsigned int size,
                             unsigned int attributeEfid, short initialized, short read)
    : CCardObject(module, efid, size, attributeEfid, initialized, read, 1, 1), m_objectIndex(0xFFFFFFFF),
      m_sessionId(0), m_ownedDescriptor(nullptr)
{
}

CCryptoObject::~CCryptoObject()
{
    // Only the clone made by copyObject is deleted; a descriptor that was merely attached is left
    // to its owner.
    delete m_ownedDescriptor;
}

void CCryptoObject::addValidAttribute(unsigned int type, bool accepted)
{
    // The flag is kept as the value of the entry. setAttribute only asks whether the entry is
    // present, while isValidTemplate also needs it to be true, so a type added with false can be
    // set later but not named in a template that is checked.
    m_validAttributes.setBool(type, accepted ? 1 : 0);
}

bool CCryptoObject::readBool(unsigned int type)
{
    CAttribute* a = getAttribute(type);
    return a != nullptr && a->asBool();
}

void CCryptoObject::readBuffer(unsigned int type, CBuffer& out)
{
    CAttribute* a = getAttribute(type);
    if (a == nullptr)
        out.Empty();
    else
        a->asBuffer(out);
}

void CCryptoObject::writeBool(unsigned int type, short value)
{
    m_attributes.setBool(type, value);
}

void CCryptoObject::copyObject(CCardObject* source)
{
    if (source == this)
        return;
    CCryptoObject* other = dynamic_cast<CCryptoObject*>(source);
    if (other != nullptr)
    {
        // The values go through the virtual setAttribute. On an initialized target the read-only
        // types such as CKA_CLASS would be refused and the replay would stop there, with the
        // status ignored.
        initialize(other->getAttributes());
        m_validAttributes.setAttributes(other->getValidAttributes());
        m_sessionId = other->getSessionID();
        m_objectIndex = other->getObjectIndex();
        CObjectDesc* descriptor = other->getObjectDesc();
        if (descriptor != nullptr)
        {
            CObjectDesc* copy = descriptor->clone();
            // The cloned descriptor must point to this object and not to the source it was cloned
            // from.
            if (copy != nullptr)
                copy->setCryptoObject(this);
            delete m_ownedDescriptor;
            m_ownedDescriptor = copy;
            m_descriptor = copy;
        }
    }
    // The base part comes last because it brings over the initialized flag; taken earlier, it
    // would switch on the rule checks before the values are in.
    CCardObject::copyObject(source);
}

unsigned int CCryptoObject::getObjectSize()
{
    // Objects that are not on the token take the class's default size, which is 0 unless a
    // subclass overrides it.
    if (!isToken())
        return getObjectDefaultSize();
    return CCardObject::getObjectSize();
}

CCardObject* CCryptoObject::clone()
{
    // Built uninitialised so that initialize() inside copyObject takes every
    // attribute; the copy then takes the source's initialized flag.
    CCryptoObject* copy =
        new CCryptoObject(m_cardModule, getEFID(), getSize(), getAttributeEFID(), 0, isRead());
    copy->copyObject(this);
    return copy;
}

unsigned int CCryptoObject::initialize(CTemplate& values)
{
    for (CAttribute* a = values.getFirstAttribute(); a != nullptr; a = values.getNextAttribute())
    {
        CAttribute copy(*a);
        // A refusal ends the loop and leaves m_initialized as it was; the values set before it
        // stay in place.
        unsigned int status = setAttribute(copy);
        if (status != 0)
            return status;
    }
    m_initialized = 1;
    return 0;
}

bool CCryptoObject::isToken()
{
    return readBool(CKA_TOKEN);
}

bool CCryptoObject::isPrivate()
{
    return readBool(CKA_PRIVATE);
}

bool CCryptoObject::isSensitive()
{
    return readBool(CKA_SENSITIVE);
}

bool CCryptoObject::isModifiable()
{
    return readBool(CKA_MODIFIABLE);
}

unsigned int CCryptoObject::getObjectDefaultSize()
{
    return 0;
}

unsigned int CCryptoObject::getObjectIndex()
{
    return m_objectIndex;
}

unsigned int CCryptoObject::getSessionID()
{
    return m_sessionId;
}

void CCryptoObject::setSessionID(unsigned int sessionId)
{
    m_sessionId = sessionId;
}

// On true the caller must use folded, even when it is empty: text that starts with a zero unit, or
// that cannot be converted, yields an empty label and not a failure.
bool CCryptoObject::foldUnicodeLabel(const CBuffer& label, CBuffer& folded)
{
    if (!CheckIsUnicode(label.GetLPBYTE(), label.GetLength()))
        return false;
    const unsigned char* bytes = label.GetLPBYTE();
    int units = label.GetLength() / 2;
    std::vector<wchar_t> text;
    text.reserve(units);
    for (int i = 0; i < units; ++i)
    {
        unsigned int unit = bytes[2 * i] | (bytes[2 * i + 1] << 8);
        // A zero unit ends the text.
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units)
        {
            unsigned int low = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                // A surrogate pair becomes one code point: the units D83D and DE00 give 0x10000 +
                // (0x3D << 10) + 0x200 = 0x1F600. This needs a wchar_t wider than 16 bits. The
                // extra step of i skips the low half.
                text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
        }
        // A lone surrogate is no text.
        if (unit >= 0xD800 && unit <= 0xDFFF)
            continue;
        text.push_back(static_cast<wchar_t>(unit));
    }
    folded.Empty();
    if (text.empty())
        return true;
    int length = static_cast<int>(text.size());
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // or written.
    int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return true;
    std::vector<char> utf8(needed);
    int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), needed, nullptr, nullptr);
    if (written > 0)
        folded.SetBuffer(reinterpret_cast<unsigned char*>(utf8.data()), written);
    return true;
}

void CCryptoObject::getLabel(CBuffer& label)
{
    CAttribute* a = getAttribute(CKA_LABEL);
    if (a == nullptr)
    {
        label.Empty();
        return;
    }
    a->asBuffer(label);
    CBuffer folded(0);
    if (foldUnicodeLabel(label, folded))
    {
        // Reading a label can change the object: the UTF-8 form replaces the stored UTF-16 bytes.
        // It holds no zero byte, so the next call finds nothing to fold. The write goes straight
        // to the template, past setAttribute and its rules.
        m_attributes.setBuffer(CKA_LABEL, folded);
        label.SetBuffer(folded);
    }
}

unsigned long CCryptoObject::getObjectClass()
{
    CAttribute* a = getAttribute(CKA_CLASS);
    return a != nullptr ? a->asInteger() : 0xFFFFFFFFFFFFFFFFUL;
}

CAttribute* CCryptoObject::getAttribute(unsigned int type)
{
    return m_attributes.getAttribute(type);
}

unsigned int CCryptoObject::getAttributeValue(unsigned int type, void* dest, unsigned int* length)
{
    CAttribute* a = getAttribute(type);
    if (a == nullptr)
        return 13;
    return a->getValue(dest, length);
}

// Before initialization any type is stored unchecked. Afterwards the fixed types are refused
// first, then any change to an unmodifiable object, then unknown types, so the status tells which
// rule came first.
unsigned int CCryptoObject::setAttribute(const CAttribute& attribute)
{
    unsigned int type = attribute.getType();
    if (isInitialize())
    {
        switch (type)
        {
        case CKA_CLASS:
        case CKA_TOKEN:
        case CKA_PRIVATE:
        case CKA_MODIFIABLE:
            return kReadOnly;
        default:
            break;
        }
        if (!isModifiable())
            return kReadOnly;
        if (!m_validAttributes.isAttributePresent(type))
            return kTypeInvalid;
        // A new CKA_VALUE marks both the value and the attributes as out of date; other types mark
        // only the attributes.
        if (type == CKA_VALUE)
            m_valueUpToDate = 0;
        m_attributesUpToDate = 0;
    }
    m_attributes.setAttribute(attribute);
    return 0;
}

void CCryptoObject::setValidAttribute(CTemplate& accepted)
{
    m_validAttributes.setAttributes(accepted);
}

void CCryptoObject::setAttribute(CTemplate& values)
{
    m_attributes.setAttributes(values);
}

void CCryptoObject::setLabel(const CBuffer& label)
{
    CBuffer folded(0);
    if (foldUnicodeLabel(label, folded))
        m_attributes.setBuffer(CKA_LABEL, folded);
    else
        m_attributes.setBuffer(CKA_LABEL, label);
}

void CCryptoObject::setPrivate(short value)
{
    writeBool(CKA_PRIVATE, value);
}

void CCryptoObject::setToken(short value)
{
    writeBool(CKA_TOKEN, value);
}

void CCryptoObject::setModifiable(short value)
{
    writeBool(CKA_MODIFIABLE, value);
}

void CCryptoObject::setObjectIndex(unsigned int index)
{
    m_objectIndex = index;
}

// An attribute the object lacks never matches. Two attributes without data match each other, but
// one with data and one without do not; otherwise the bytes decide.
bool CCryptoObject::isMatchAttribut(CAttribute* attribute)
{
    if (attribute == nullptr)
        return false;
    CAttribute* own = getAttribute(attribute->getType());
    if (own == nullptr)
        return false;
    bool ownHasValue = own->getData() != nullptr;
    bool otherHasValue = attribute->getData() != nullptr;
    if (!ownHasValue && !otherHasValue)
        return true;
    if (ownHasValue != otherHasValue)
        return false;
    CBuffer a(0), b(0);
    own->asBuffer(a);
    attribute->asBuffer(b);
    return a.Compare(b) == 1;
}

unsigned int CCryptoObject::modifyAttributes(CTemplate& values)
{
    // All or nothing: the changes are tried on a copy first, so a refused
    // attribute leaves this object as it was.
    if (values.getCount() > 1)
    {
        // The clone carries the initialized flag and, where a subclass overrides clone, its rules
        // too. With a new label followed by a different CKA_CLASS, the trial takes the label,
        // refuses the class with 16, and this object keeps its old label.
        CCryptoObject* trial = dynamic_cast<CCryptoObject*>(clone());
        if (trial != nullptr)
        {
            CTemplate copy(values);
            unsigned int status = trial->applyAttributes(copy);
            delete trial;
            if (status != 0)
                return status;
        }
    }
    return applyAttributes(values);
}

unsigned int CCryptoObject::applyAttributes(CTemplate& values)
{
    for (CAttribute* a = values.getFirstAttribute(); a != nullptr; a = values.getNextAttribute())
    {
        CAttribute* own = getAttribute(a->getType());
        // Values already held are skipped before any rule is asked, so a caller may pass a
        // read-only attribute back unchanged.
        if (own != nullptr && own->equals(*a))
            continue;
        CAttribute copy(*a);
        unsigned int status = setAttribute(copy);
        if (status != 0)
            return status;
    }
    return 0;
}

void CCryptoObject::getID(CBuffer& id)
{
    id.Empty();
}

CTemplate& CCryptoObject::getValidAttributes()
{
    return m_validAttributes;
}

CTemplate& CCryptoObject::getAttributes()
{
    return m_attributes;
}

bool CCryptoObject::canSign()
{
    return false;
}

bool CCryptoObject::canSignRecover()
{
    return false;
}

bool CCryptoObject::canEncrypt()
{
    return false;
}

bool CCryptoObject::canDecrypt()
{
    return false;
}

bool CCryptoObject::canVerify()
{
    return false;
}

bool CCryptoObject::canVerifyRecover()
{
    return false;
}

bool CCryptoObject::canWrap()
{
    return false;
}

bool CCryptoObject::canUnwrap()
{
    return false;
}

bool CCryptoObject::canDerive()
{
    return false;
}

bool CCryptoObject::canPsoCds()
{
    return false;
}

unsigned int CCryptoObject::checkCryptMechanism(_MECHANISM_PARAM&)
{
    return 0;
}

unsigned int CCryptoObject::checkAuthMechanism(_MECHANISM_PARAM&)
{
    return 0;
}

void CCryptoObject::setObjectClass(unsigned long objectClass)
{
    m_attributes.setInteger(CKA_CLASS, objectClass);
}

bool CCryptoObject::getAccessControlRules(AccessControlRuleWrapperList&)
{
    return false;
}

bool CCryptoObject::getCrossRefAutId(char&)
{
    return false;
}

unsigned int CCryptoObject::manageP15EFID()
{
    return 0;
}

bool CCryptoObject::isEqual(CCryptoObject* other)
{
    // Equality rests on the EFID alone; differing attributes do not matter.
    return other != nullptr && other->getEFID() == getEFID();
}

bool CCryptoObject::MustBeRemoveFromLogicalViewDuringInitToken()
{
    return true;
}

bool CCryptoObject::MustBeAddToTokenList()
{
    return true;
}

bool CCryptoObject::IsValidEfid(unsigned int)
{
    return true;
}

bool CCryptoObject::isValidTemplate(CTemplate& values)
{
    for (CAttribute* a = values.getFirstAttribute(); a != nullptr; a = values.getNextAttribute())
    {
        // Stricter than setAttribute: the type must be registered and also flagged as accepted. An
        // empty template is valid.
        CAttribute* accepted = m_validAttributes.getAttribute(a->getType());
        if (accepted == nullptr || !accepted->asBool())
            return false;
    }
    return true;
}

void CCryptoObject::setObjectAttribut(const CBuffer&) {}
