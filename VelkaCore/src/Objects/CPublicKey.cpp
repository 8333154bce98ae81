/*
 * Gives a public key its default attributes, decides which may change after initialisation, and
 * supplies neutral base answers for derived classes to override. The usage setters merely forward
 * to CKey, while the subject is written directly to the attribute store.
 */
#include "Objects/CPublicKey.h"

CPublicKey::CPublicKey(ICardModuleBase* module) : CKey(module)
{
    addValidAttribute(CKA_SUBJECT);
    addValidAttribute(CKA_ENCRYPT);
    addValidAttribute(CKA_VERIFY_RECOVER);
    addValidAttribute(CKA_VERIFY);
    addValidAttribute(CKA_WRAP);
    addValidAttribute(CKA_TRUSTED);
    addValidAttribute(CKA_WRAP_WITH_TRUSTED);
    addValidAttribute(CKA_WRAP_TEMPLATE);
    addValidAttribute(CKA_SENSITIVE);
    addValidAttribute(CKA_EXTRACTABLE);
    addValidAttribute(CKA_ALWAYS_SENSITIVE);
    addValidAttribute(CKA_NEVER_EXTRACTABLE);

    // CKA_TRUSTED and CKA_WRAP_TEMPLATE are registered as valid above but get no default value
    // here.
    m_attributes.setInteger(CKA_CLASS, CKO_PUBLIC_KEY);
    m_attributes.setAttribute(CAttribute(CKA_SUBJECT, nullptr, 0));
    m_attributes.setBool(CKA_ENCRYPT, 1);
    m_attributes.setBool(CKA_VERIFY_RECOVER, 1);
    m_attributes.setBool(CKA_VERIFY, 1);
    m_attributes.setBool(CKA_WRAP, 1);
    m_attributes.setBool(CKA_WRAP_WITH_TRUSTED, 1);
    m_attributes.setBool(CKA_SENSITIVE, 0);
    m_attributes.setBool(CKA_EXTRACTABLE, 1);
    m_attributes.setBool(CKA_ALWAYS_SENSITIVE, 0);
    m_attributes.setBool(CKA_NEVER_EXTRACTABLE, 0);
}

CPublicKey::~CPublicKey() {}

unsigned int CPublicKey::setAttribute(const CAttribute& attribute)
{
    // The checks start once isInitialize() holds. Usage flags are then fixed even on a modifiable
    // key, CKA_TRUSTED and CKA_SUBJECT depend on isModifiable(), and an unregistered type is
    // refused before CKey sees it.
    if (isInitialize())
    {
        unsigned int type = attribute.getType();
        switch (type)
        {
        case CKA_ENCRYPT:
        case CKA_WRAP:
        case CKA_VERIFY:
        case CKA_VERIFY_RECOVER:
            return kReadOnly;
        default:
            break;
        }
        if (!isModifiable() && (type == CKA_TRUSTED || type == CKA_SUBJECT))
            return kReadOnly;
        if (!m_validAttributes.isAttributePresent(type))
            return kTypeInvalid;
    }
    return CKey::setAttribute(attribute);
}

unsigned int CPublicKey::getSalt(unsigned char*, unsigned int*)
{
    // The base has no salt to give; neither argument is touched.
    return kBadType;
}

void CPublicKey::setEncrypt(short value)
{
    CKey::setEncrypt(value);
}

void CPublicKey::setVerify(short value)
{
    CKey::setVerify(value);
}

void CPublicKey::setVerifyRecover(short value)
{
    CKey::setVerifyRecover(value);
}

void CPublicKey::setWrap(short value)
{
    CKey::setWrap(value);
}

bool CPublicKey::isTrusted()
{
    return readBool(CKA_TRUSTED);
}

void CPublicKey::getSubject(CBuffer& subject)
{
    readBuffer(CKA_SUBJECT, subject);
}

void CPublicKey::getModulus(CBuffer& modulus)
{
    // An empty buffer means no modulus, and clearing it keeps a caller from reading an earlier
    // value.
    modulus.Empty();
}

void CPublicKey::setTrusted(short value)
{
    writeBool(CKA_TRUSTED, value);
}

void CPublicKey::setSubject(const CBuffer& subject)
{
    // Bypasses setAttribute, so this works even where that method would answer kReadOnly for
    // CKA_SUBJECT.
    m_attributes.setBuffer(CKA_SUBJECT, subject);
}

unsigned int CPublicKey::readPublicComponent(bool)
{
    // With nothing to load, the base ignores the flag and reports success.
    return 0;
}
