/*
 * Holds the shared state and default behaviour of a key object: PKCS #11 attributes beside
 * CryptoAPI-style settings such as the algorithm identifier, salt, padding and mode. The
 * constructor registers the attributes a key accepts and gives them defaults; setAttribute then
 * lets creation code fill them in and refuses later changes to the fixed ones. Usage flags such as
 * CKA_SIGN are answered through readBool. The staged sign, encrypt, decrypt and verify entry
 * points just return an error code, so a subclass has to override those it supports. The key owns
 * its salt and mechanism parameter arrays, and copyObject duplicates both.
 */
#include "Objects/CKey.h"

#include <cstring>

#include "Cryptoki/CryptokiTypes.h"
#include "P15Objects/CP15KeyObject.h"
#include "Toolbox/WinTypes.h"

CKey::CKey(ICardModuleBase* module)
    : CCryptoObject(module), m_keySpec(0), m_algId(0), m_boundState(nullptr), m_hookOwner(0), m_salt(nullptr),
      m_saltLength(0), m_saltFlag(0), m_padding(0), m_cryptMode(0), m_effectiveKeyLength(0), m_modeBits(0),
      m_idSet(0), m_signPinId(0), m_protectedBySignPin(0)
{
    // Cleared by hand because the initializer list does not set it. The null pParameter lets
    // releaseMechanism run even if no parameter was ever given.
    m_mechanism.mechanism = 0;
    m_mechanism.ulParameterLen = 0;
    m_mechanism.pParameter = nullptr;

    addValidAttribute(CKA_KEY_TYPE);
    addValidAttribute(CKA_ID);
    addValidAttribute(CKA_START_DATE);
    addValidAttribute(CKA_END_DATE);
    addValidAttribute(CKA_DERIVE);
    addValidAttribute(CKA_KEY_GEN_MECHANISM);
    addValidAttribute(CKA_LOCAL, false);

    // The defaults go straight into m_attributes and bypass setAttribute. This empty ID therefore
    // leaves m_idSet at 0, and getID still knows that it may have to read the real one.
    m_attributes.setAttribute(CAttribute(CKA_ID, nullptr, 0));
    m_attributes.setDate(CKA_START_DATE, CAttribute::emptyDate());
    m_attributes.setDate(CKA_END_DATE, CAttribute::emptyDate());
    m_attributes.setBool(CKA_DERIVE, 0);
    m_attributes.setBool(CKA_LOCAL, 0);
    m_attributes.setInteger(CKA_KEY_TYPE, CKK_GENERIC_SECRET);

    // Inside a constructor the virtual calls resolve to CKey's own versions, not to a subclass
    // override. CKK_GENERIC_SECRET has no case in computeAlgId, so a new key starts with 0x70.
    m_algId = computeAlgId(getKeyType());
}

CKey::~CKey()
{
    // m_boundState is borrowed through bindOperationState and is not deleted here; the salt and
    // the mechanism parameter are the key's own arrays.
    releaseSalt();
    releaseMechanism();
}

void CKey::releaseMechanism()
{
    // Deleting a null pointer does nothing, so repeated calls are harmless. The mechanism number
    // itself is kept.
    delete[] m_mechanism.pParameter;
    m_mechanism.pParameter = nullptr;
    m_mechanism.ulParameterLen = 0;
}

void CKey::releaseSalt()
{
    delete[] m_salt;
    m_salt = nullptr;
    m_saltLength = 0;
}

void CKey::copyObject(CCardObject* source)
{
    // A self-copy must stop here: releaseSalt and releaseMechanism below would free the very
    // arrays that are about to be copied.
    if (source == this)
        return;
    CKey* key = dynamic_cast<CKey*>(source);
    // A source that is not a key has only the base part to give; the key's own fields stay as they
    // are.
    if (key == nullptr)
    {
        CCryptoObject::copyObject(source);
        return;
    }
    // The values come through the source's virtual getters, so a subclass's answer is copied
    // rather than its raw field. A CKeyPair source, for instance, gives its key specification
    // here.
    m_keySpec = key->getKeyType();
    m_padding = key->getPadding();
    m_cryptMode = key->getCryptMode();

    // The returned struct still points at the source's parameter array, so the bytes are
    // duplicated below. Sharing the pointer would make both destructors free it. getMechanism also
    // runs the source's initializeMechanism first, which may replace the source's mechanism.
    _MECHANISM_PARAM mechanism = key->getMechanism();
    releaseMechanism();
    m_mechanism.mechanism = mechanism.mechanism;
    if (mechanism.pParameter != nullptr && mechanism.ulParameterLen != 0)
    {
        m_mechanism.pParameter = new unsigned char[mechanism.ulParameterLen];
        std::memcpy(m_mechanism.pParameter, mechanism.pParameter, mechanism.ulParameterLen);
        m_mechanism.ulParameterLen = mechanism.ulParameterLen;
    }
    else
    {
        m_mechanism.ulParameterLen = mechanism.ulParameterLen;
    }

    m_saltFlag = key->isSalt();
    m_effectiveKeyLength = key->getEffectiveKeyLength();
    m_modeBits = key->getModeBits();
    releaseSalt();
    unsigned int saltLength = key->getSaltLength();
    unsigned char* salt = key->getSaltBuffer();
    if (salt != nullptr && saltLength != 0)
    {
        m_salt = new unsigned char[saltLength];
        std::memcpy(m_salt, salt, saltLength);
    }
    m_saltLength = saltLength;

    CCryptoObject::copyObject(source);

    // Assigned after the base copy so that the source's values stand in the end. An identifier
    // given through setAlgID can differ from what computeAlgId would derive from the key type.
    m_algId = key->getAlgID();
    m_signPinId = key->getSignPinId();
    m_protectedBySignPin = key->isProtectBySignPin();
}

unsigned int CKey::generateKey()
{
    return kNotPermitted;
}

CCardObject* CKey::clone()
{
    // The copy uses the same card module, and the caller takes ownership of it.
    CKey* copy = new CKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

bool CKey::isSensitive()
{
    return readBool(CKA_SENSITIVE);
}

unsigned int CKey::setAttribute(const CAttribute& attribute)
{
    unsigned int type = attribute.getType();
    // An initialized key has its type, derivation flag, origin and generation mechanism frozen.
    // Before that they can be set freely, which is how creation code and setGeneratedOnBoard get
    // their values in.
    if (isInitialize())
    {
        switch (type)
        {
        case CKA_KEY_TYPE:
        case CKA_DERIVE:
        case CKA_LOCAL:
        case CKA_KEY_GEN_MECHANISM:
            return kReadOnly;
        default:
            break;
        }
        // The ID and the two dates may still change after initialization, but only on a modifiable
        // object. The check on m_validAttributes then turns away types that the constructor or a
        // subclass did not register.
        if (!isModifiable() && (type == CKA_ID || type == CKA_START_DATE || type == CKA_END_DATE))
            return kReadOnly;
        if (!m_validAttributes.isAttributePresent(type))
            return kTypeInvalid;
    }
    else if (type == CKA_KEY_TYPE)
    {
        // Keeps m_keySpec and m_algId in step with the attribute that the base class is about to
        // store. A CKA_KEY_TYPE of CKK_DES3, for example, makes m_algId 0x6603.
        setKeyType(static_cast<unsigned int>(attribute.asInteger()));
    }
    // From now on getID trusts the stored value and does not read the object for it.
    if (type == CKA_ID)
        m_idSet = 1;
    return CCryptoObject::setAttribute(attribute);
}

void CKey::getID(CBuffer& id)
{
    // The object is read at most when no ID was set and it has not been read yet. The
    // isCurrentlyReading test keeps a getID call made during readObject from starting the read
    // again.
    if (!m_idSet && !isRead() && !isCurrentlyReading())
        readObject();
    readBuffer(CKA_ID, id);
}

bool CKey::canSign()
{
    return readBool(CKA_SIGN);
}

bool CKey::canSignRecover()
{
    return readBool(CKA_SIGN_RECOVER);
}

bool CKey::canEncrypt()
{
    return readBool(CKA_ENCRYPT);
}

bool CKey::canDecrypt()
{
    return readBool(CKA_DECRYPT);
}

bool CKey::canVerify()
{
    return readBool(CKA_VERIFY);
}

bool CKey::canVerifyRecover()
{
    return readBool(CKA_VERIFY_RECOVER);
}

bool CKey::canWrap()
{
    return readBool(CKA_WRAP);
}

bool CKey::canUnwrap()
{
    return readBool(CKA_UNWRAP);
}

bool CKey::canDerive()
{
    return readBool(CKA_DERIVE);
}

bool CKey::canPsoCds()
{
    // Without a descriptor, or with one that is not a CP15KeyObject, the cast gives null and the
    // answer is false.
    CP15KeyObject* descriptor = dynamic_cast<CP15KeyObject*>(getObjectDesc());
    return descriptor != nullptr && descriptor->canPsoCds();
}

unsigned int CKey::getKeyType()
{
    // The attribute takes precedence and m_keySpec is just the fallback, so setKeySpec changes the
    // result only while CKA_KEY_TYPE is absent.
    CAttribute* a = getAttribute(CKA_KEY_TYPE);
    if (a != nullptr)
        return static_cast<unsigned int>(a->asInteger());
    return m_keySpec;
}

unsigned int CKey::getKeyGenMechanism()
{
    CAttribute* a = getAttribute(CKA_KEY_GEN_MECHANISM);
    // All bits set marks a key whose generation mechanism is not recorded, since 0 could be taken
    // for a real mechanism number.
    return a != nullptr ? static_cast<unsigned int>(a->asInteger()) : 0xFFFFFFFF;
}

void CKey::setKeyGenMechanism(unsigned int mechanism)
{
    m_attributes.setInteger(CKA_KEY_GEN_MECHANISM, mechanism);
}

bool CKey::isLocal()
{
    return readBool(CKA_LOCAL);
}

void CKey::setGeneratedOnBoard(short generated)
{
    // Generation on the card is the one writer of CKA_LOCAL after creation.
    m_initialized = 0;
    // Clearing m_initialized above is what gets CKA_LOCAL past the read-only check in
    // setAttribute. The flag is set to 1 afterwards whatever it was before, so the key counts as
    // initialized from here on. The value is narrowed to the single byte of a PKCS #11 boolean.
    unsigned char value = static_cast<unsigned char>(generated);
    CK_ATTRIBUTE local = {CKA_LOCAL, &value, 1};
    setAttribute(CAttribute(local));
    m_initialized = 1;
}

bool CKey::canMac()
{
    return true;
}

_CRYPTO_DATE CKey::getStartDate()
{
    CAttribute* a = getAttribute(CKA_START_DATE);
    return a != nullptr ? a->asDate() : CAttribute::emptyDate();
}

_CRYPTO_DATE CKey::getEndDate()
{
    CAttribute* a = getAttribute(CKA_END_DATE);
    return a != nullptr ? a->asDate() : CAttribute::emptyDate();
}

void CKey::setKeyType(unsigned int keyType)
{
    // Updates the derived fields and leaves the CKA_KEY_TYPE attribute alone; setAttribute stores
    // that one itself after calling this.
    m_keySpec = keyType;
    m_algId = computeAlgId(keyType);
}

void CKey::setID(const CBuffer& id)
{
    // Writes m_attributes directly, without the modifiable check of setAttribute, and marks the ID
    // as known so that getID does not read the object for it.
    m_idSet = 1;
    m_attributes.setBuffer(CKA_ID, id);
}

void CKey::setStartDate(const _CRYPTO_DATE& date)
{
    m_attributes.setDate(CKA_START_DATE, date);
}

void CKey::setEndDate(const _CRYPTO_DATE& date)
{
    m_attributes.setDate(CKA_END_DATE, date);
}

unsigned int CKey::getEffectiveKeyLength()
{
    // The base reports all bits set instead of m_effectiveKeyLength; copyObject fills that field
    // from whatever the source's override returns.
    return 0xFFFFFFFF;
}

short CKey::isSalt()
{
    return m_saltFlag;
}

void CKey::setDefaultSalt(short salt)
{
    m_saltFlag = salt;
}

unsigned int CKey::setPadding(unsigned int padding)
{
    // Just 0 and 1 are accepted. A 2 returns kBadData and the previous padding stays in force.
    if (padding > 1)
        return kBadData;
    m_padding = padding;
    return 0;
}

unsigned int CKey::setModeBits(unsigned int modeBits)
{
    m_modeBits = modeBits;
    return 0;
}

unsigned int CKey::setCryptMode(unsigned int mode)
{
    m_cryptMode = mode;
    return 0;
}

unsigned int CKey::setCertificate(const unsigned char*, CKeyContainer*)
{
    return kBadType;
}

bool CKey::isExtractable()
{
    return readBool(CKA_EXTRACTABLE);
}

unsigned int CKey::getAlgID()
{
    return m_algId;
}

void CKey::setAlgID(unsigned int algId)
{
    m_algId = algId;
}

void CKey::setKeySpec(unsigned int keySpec)
{
    m_keySpec = keySpec;
}

unsigned int CKey::getBlockLength()
{
    // The size is in bits and the result in bytes: 2048 gives 256. A size of 0 gives a block
    // length of 0.
    return getSize() / 8;
}

unsigned int CKey::getSalt(unsigned char* dest, unsigned int* length)
{
    if (length == nullptr)
        return ERROR_INVALID_PARAMETER;
    // The capacity has to be saved before the needed length overwrites it. With an 8-byte salt and
    // *length at 4, the caller gets *length 8 and ERROR_MORE_DATA, and dest is untouched. A null
    // dest only asks for the length.
    unsigned int capacity = *length;
    *length = m_saltLength;
    if (dest == nullptr)
        return 0;
    if (capacity < m_saltLength)
        return ERROR_MORE_DATA;
    if (m_salt != nullptr && m_saltLength != 0)
        std::memcpy(dest, m_salt, m_saltLength);
    return 0;
}

unsigned int CKey::getSaltLength()
{
    return m_saltLength;
}

unsigned char* CKey::getSaltBuffer()
{
    return m_salt;
}

unsigned int CKey::getPadding()
{
    return m_padding;
}

unsigned int CKey::getCryptMode()
{
    return m_cryptMode;
}

unsigned int CKey::getModeBits()
{
    return m_modeBits;
}

unsigned int CKey::getKeySpec()
{
    return m_keySpec;
}

bool CKey::isAlwaysSensitive()
{
    return readBool(CKA_ALWAYS_SENSITIVE);
}

bool CKey::isNeverExtractable()
{
    return readBool(CKA_NEVER_EXTRACTABLE);
}

unsigned int CKey::digestKey(CHash*)
{
    return kDigestKeyUnsupported;
}

unsigned int CKey::signInit(const _MECHANISM_PARAM&)
{
    return kNotPermitted;
}

unsigned int CKey::signUpdate(unsigned char*, unsigned int)
{
    return kNotPermitted;
}

unsigned int CKey::signFinal(unsigned char*, unsigned int, unsigned char*, unsigned int*, short)
{
    return kNotPermitted;
}

unsigned int CKey::signAbort()
{
    return kNotPermitted;
}

unsigned int CKey::signRecoverInit(const _MECHANISM_PARAM&)
{
    return kNotPermitted;
}

unsigned int CKey::signRecoverFinal(const unsigned char*, unsigned int, unsigned char*, unsigned int*)
{
    return kNotPermitted;
}

unsigned int CKey::signRecoverAbort()
{
    return kNotPermitted;
}

unsigned int CKey::encryptInit(const _MECHANISM_PARAM&)
{
    return kNotPermitted;
}

unsigned int CKey::encryptUpdate(unsigned char*, unsigned int, unsigned char*, unsigned int*)
{
    return kNotPermitted;
}

unsigned int CKey::encryptFinal(unsigned char*, unsigned int, unsigned char*, unsigned int*)
{
    return kNotPermitted;
}

unsigned int CKey::encryptAbort()
{
    return kNotPermitted;
}

unsigned int CKey::decryptInit(const _MECHANISM_PARAM&)
{
    return kNotPermitted;
}

unsigned int CKey::decryptUpdate(unsigned char*, unsigned int, unsigned char*, unsigned int*)
{
    return kNotPermitted;
}

unsigned int CKey::decryptFinal(unsigned char*, unsigned int, unsigned char*, unsigned int*)
{
    return kNotPermitted;
}

unsigned int CKey::decryptAbort()
{
    return kNotPermitted;
}

unsigned int CKey::verifyInit(const _MECHANISM_PARAM&)
{
    return kNotPermitted;
}

unsigned int CKey::verifyUpdate(unsigned char*, unsigned int)
{
    return kNotPermitted;
}

unsigned int CKey::verifyFinal(unsigned char*, unsigned int, unsigned char*, unsigned int)
{
    return kNotPermitted;
}

unsigned int CKey::verifyAbort()
{
    return kNotPermitted;
}

unsigned int CKey::verifyRecoverInit(const _MECHANISM_PARAM&)
{
    return kNotPermitted;
}

unsigned int CKey::verifyRecoverFinal(unsigned char*, unsigned int, unsigned char*, unsigned int*)
{
    return kNotPermitted;
}

unsigned int CKey::verifyRecoverAbort()
{
    return kNotPermitted;
}

unsigned int CKey::wrapKey(CKey*, unsigned char*, unsigned int*)
{
    // Unlike the staged operations this refusal is a PKCS #11 return code, so callers cannot test
    // it against kNotPermitted.
    return CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
}

unsigned int CKey::encryptData(CHash*, unsigned char*, unsigned int*, unsigned int, short)
{
    return kNotPermitted;
}

unsigned int CKey::decryptData(CHash*, unsigned char*, unsigned int*, short)
{
    return kNotPermitted;
}

_MECHANISM_PARAM CKey::getMechanism()
{
    // Gives a subclass the chance to set up m_mechanism first; its status is ignored, and the base
    // version changes nothing. The returned pParameter still belongs to the key and must not be
    // freed by the caller.
    initializeMechanism();
    return m_mechanism;
}

unsigned int CKey::initializeMechanism()
{
    return kNotPermitted;
}

void CKey::setMechanism(_MECHANISM_PARAM mechanism)
{
    // The comparison allows a struct obtained from getMechanism to be changed and handed back: its
    // parameter is then the same array and must survive. A different array replaces the old one,
    // which is freed.
    if (mechanism.pParameter != m_mechanism.pParameter)
        delete[] m_mechanism.pParameter;
    m_mechanism = mechanism;
}

void CKey::setExportable(short exportable)
{
    // Writes the same attribute as setExtractable, so the later of the two calls decides.
    writeBool(CKA_EXTRACTABLE, exportable);
}

unsigned int CKey::computeAlgId(unsigned int value)
{
    // Takes both key specifications and CKK key types. The values 1 and 2 select the RSA exchange
    // and signature identifiers, CKK_DES2 gives 0x6609, and a type without a case gets 0x70.
    switch (value)
    {
    case 1:
        return 0xA400; // CALG_RSA_KEYX
    case 2:
        return 0x2400; // CALG_RSA_SIGN
    case CKK_RC2:
        return 0x6602;
    case CKK_RC4:
        return 0x6801;
    case CKK_DES:
        return 0x6601;
    case CKK_DES2:
        return 0x6609;
    case CKK_DES3:
        return 0x6603;
    default:
        return 0x70;
    }
}

unsigned int CKey::getIV(unsigned char*, unsigned int*)
{
    return kBadType;
}

unsigned int CKey::setIV(const unsigned char*)
{
    return 0;
}

unsigned int CKey::getCertificate(unsigned char*, unsigned int*)
{
    return kBadType;
}

void CKey::getValue(CBuffer& value)
{
    // The base has no key value to give, so the caller's buffer is emptied rather than left with
    // old content.
    value.Empty();
}

unsigned int CKey::getKPBlockLength()
{
    return getBlockLength();
}

bool CKey::isSpecificAc()
{
    return false;
}

void CKey::setLocal(bool local)
{
    writeBool(CKA_LOCAL, local ? 1 : 0);
}

void CKey::setEncrypt(short value)
{
    writeBool(CKA_ENCRYPT, value);
}

void CKey::setVerify(short value)
{
    writeBool(CKA_VERIFY, value);
}

void CKey::setVerifyRecover(short value)
{
    writeBool(CKA_VERIFY_RECOVER, value);
}

void CKey::setWrap(short value)
{
    writeBool(CKA_WRAP, value);
}

void CKey::setDerive(short value)
{
    writeBool(CKA_DERIVE, value);
}

void CKey::setSign(short value)
{
    writeBool(CKA_SIGN, value);
}

void CKey::setSignRecover(short value)
{
    writeBool(CKA_SIGN_RECOVER, value);
}

void CKey::setUnwrap(short value)
{
    writeBool(CKA_UNWRAP, value);
}

void CKey::setDecrypt(short value)
{
    writeBool(CKA_DECRYPT, value);
}

void CKey::setSensitive(short value)
{
    writeBool(CKA_SENSITIVE, value);
}

void CKey::setExtractable(short value)
{
    writeBool(CKA_EXTRACTABLE, value);
}

void CKey::setAlwaysSensitive(short value)
{
    writeBool(CKA_ALWAYS_SENSITIVE, value);
}

void CKey::setNeverExtractable(short value)
{
    writeBool(CKA_NEVER_EXTRACTABLE, value);
}

void CKey::manageGetId(CBuffer& id)
{
    getID(id);
}

unsigned int CKey::manageP15KeyRef()
{
    // The key reference is the low five bits of the file identifier: 0x0125 gives 0x05.
    // Identifiers that differ by a multiple of 32 therefore share a reference.
    return getEFID() & 0x1F;
}

void CKey::manageP15AlgoRef(CBuffer&) {}

unsigned int CKey::updateFlagForSign(unsigned int flags)
{
    return flags;
}

bool CKey::isNonRepudiation()
{
    CP15KeyObject* descriptor = dynamic_cast<CP15KeyObject*>(getObjectDesc());
    return descriptor != nullptr && descriptor->isNonRepudiation();
}

void CKey::getCredentialTypeForSign(const wchar_t*& credential)
{
    // Points the caller at a string literal with static lifetime, which must not be freed or
    // written to.
    credential = L"user";
}

unsigned char CKey::getSignPinId() const
{
    return m_signPinId;
}

void CKey::setSignPinId(unsigned char pinId)
{
    m_signPinId = pinId;
}

short CKey::isProtectBySignPin() const
{
    return m_protectedBySignPin;
}

void CKey::setIsProtectBySignPin(short isProtected)
{
    m_protectedBySignPin = isProtected;
}
