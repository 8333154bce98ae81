/*
 * Gives a private key its default attributes, controls which of them may change later, and
 * brackets the sign and decrypt block hooks. Starting or resuming an operation hands the matching
 * init hook as a callback to inherited code; ending one calls hooksEnded and then the matching
 * final hook. Decryption input is collected in the stage's working buffer, which is emptied at
 * both init and abort.
 */
#include "Objects/CPrivateKey.h"

CPrivateKey::CPrivateKey(ICardModuleBase* module) : CKey(module)
{
    addValidAttribute(CKA_SUBJECT);
    addValidAttribute(CKA_SENSITIVE);
    addValidAttribute(CKA_DECRYPT);
    addValidAttribute(CKA_SIGN);
    addValidAttribute(CKA_SIGN_RECOVER);
    addValidAttribute(CKA_UNWRAP);
    addValidAttribute(CKA_ALWAYS_SENSITIVE);
    addValidAttribute(CKA_NEVER_EXTRACTABLE);
    addValidAttribute(CKA_WRAP_WITH_TRUSTED);
    addValidAttribute(CKA_UNWRAP_TEMPLATE);
    addValidAttribute(CKA_ALWAYS_AUTHENTICATE);
    addValidAttribute(CKA_AUTH_PIN_FLAGS);
    addValidAttribute(CKA_SECONDARY_AUTH);
    addValidAttribute(CKA_EXTRACTABLE, false);

    // These defaults go straight into m_attributes, past the checks in setAttribute.
    m_attributes.setInteger(CKA_CLASS, CKO_PRIVATE_KEY);
    m_attributes.setBool(CKA_SENSITIVE, 1);
    m_attributes.setBool(CKA_EXTRACTABLE, 0);
    m_attributes.setBool(CKA_ALWAYS_SENSITIVE, 1);
    m_attributes.setBool(CKA_NEVER_EXTRACTABLE, 1);
    m_attributes.setBool(CKA_DECRYPT, 1);
    m_attributes.setBool(CKA_SIGN, 1);
    m_attributes.setBool(CKA_SIGN_RECOVER, 1);
    m_attributes.setBool(CKA_UNWRAP, 1);
    m_attributes.setInteger(CKA_AUTH_PIN_FLAGS, 0);
    m_attributes.setBool(CKA_SECONDARY_AUTH, 0);
    m_attributes.setAttribute(CAttribute(CKA_SUBJECT, nullptr, 0));
    m_attributes.setBool(CKA_ALWAYS_AUTHENTICATE, 0);
}

CPrivateKey::~CPrivateKey() {}

unsigned int CPrivateKey::setAttribute(const CAttribute& attribute)
{
    // Until isInitialize() holds, values go to CKey without these checks, so the object can still
    // be filled. Afterwards the order decides the error: CKA_SIGN gives kReadOnly even on a
    // modifiable key, while an unregistered type gets kTypeInvalid.
    if (isInitialize())
    {
        unsigned int type = attribute.getType();
        switch (type)
        {
        case CKA_DECRYPT:
        case CKA_UNWRAP:
        case CKA_SIGN:
        case CKA_SIGN_RECOVER:
        case CKA_NEVER_EXTRACTABLE:
        case CKA_ALWAYS_SENSITIVE:
        case CKA_SECONDARY_AUTH:
        case CKA_AUTH_PIN_FLAGS:
            return kReadOnly;
        default:
            break;
        }
        if (!isModifiable() && (type == CKA_SUBJECT || type == CKA_SENSITIVE || type == CKA_EXTRACTABLE))
            return kReadOnly;
        if (!m_validAttributes.isAttributePresent(type))
            return kTypeInvalid;
    }
    return CKey::setAttribute(attribute);
}

unsigned int CPrivateKey::decryptInit(const _MECHANISM_PARAM& mechanism)
{
    // Bytes left over from an earlier decryption must not be taken as part of this one.
    stage().workBuffer().Empty();
    return startDecryptHooks(mechanism);
}

unsigned int CPrivateKey::decryptAbort()
{
    // The final hook's status is dropped, so an abort reports 0 whatever the hook returns.
    stage().workBuffer().Empty();
    endDecryptHooks();
    return 0;
}

unsigned int CPrivateKey::startSignHooks(const _MECHANISM_PARAM& mechanism)
{
    return startHooks(mechanism, [this](const _MECHANISM_PARAM& m) { return _signBlockInit(m); });
}

unsigned int CPrivateKey::resumeSignHooks()
{
    // Passes the same init hook as startSignHooks, but no mechanism: the inherited code supplies
    // it to the callback.
    return resumeHooks([this](const _MECHANISM_PARAM& m) { return _signBlockInit(m); });
}

unsigned int CPrivateKey::endSignHooks()
{
    // hooksEnded comes first, so it runs even if the final hook then fails; that failure is
    // returned to the caller.
    hooksEnded();
    return _signBlockFinal();
}

unsigned int CPrivateKey::startDecryptHooks(const _MECHANISM_PARAM& mechanism)
{
    return startHooks(mechanism, [this](const _MECHANISM_PARAM& m) { return _decryptBlockInit(m); });
}

unsigned int CPrivateKey::resumeDecryptHooks()
{
    return resumeHooks([this](const _MECHANISM_PARAM& m) { return _decryptBlockInit(m); });
}

unsigned int CPrivateKey::endDecryptHooks()
{
    hooksEnded();
    return _decryptBlockFinal();
}

void CPrivateKey::setSign(short value)
{
    CKey::setSign(value);
}

void CPrivateKey::setSignRecover(short value)
{
    CKey::setSignRecover(value);
}

void CPrivateKey::setUnwrap(short value)
{
    CKey::setUnwrap(value);
}

void CPrivateKey::setDecrypt(short value)
{
    CKey::setDecrypt(value);
}

void CPrivateKey::getSubject(CBuffer& subject)
{
    readBuffer(CKA_SUBJECT, subject);
}

void CPrivateKey::setSubject(const CBuffer& subject)
{
    // Writes the attribute store directly, so the read-only rules of setAttribute do not apply
    // here.
    m_attributes.setBuffer(CKA_SUBJECT, subject);
}

void CPrivateKey::getAttributeInfoField(CBuffer& info)
{
    // The base has no info to offer and hands back an empty buffer; a derived class can override
    // this.
    info.SetLength(0);
}

bool CPrivateKey::isAlwaysAuthenticate()
{
    return readBool(CKA_ALWAYS_AUTHENTICATE);
}

void CPrivateKey::setAlwaysAuthenticate(short value)
{
    writeBool(CKA_ALWAYS_AUTHENTICATE, value);
}
