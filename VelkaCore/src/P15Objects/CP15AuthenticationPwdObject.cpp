/*
 * Turns a decoded PIN entry into lengths, reference, type, pad character and flags, and makes an
 * ICredential from them. InitFromP15ToP11 comes first and fills the fields; the flags it stores
 * then decide the purpose, the roles isMatching accepts and the name asCredential gives. Before
 * that the flags are 0, which reads as a global user PIN. The card object behind m_object may be
 * missing, so it is tested for null before it is used.
 */
#include "P15Objects/CP15AuthenticationPwdObject.h"

#include "Toolbox/WinTypes.h"

#include <cwchar>

#include "Objects/CCryptoObject.h"
#include "P15Objects/ICredential.h"
#include "asn1/AuthenticationObjectPwd.h"
#include "asn1/PasswordAttributes.h"

CP15AuthenticationPwdObject::CP15AuthenticationPwdObject(CCryptoObject* object)
    : CP15AuthenticationObject(object), m_minLength(0), m_storedLength(0), m_maxLength(0), m_pinReference(0),
      m_pwdType(0), m_flags(0), m_padChar(kDefaultPadChar)
{
    if (m_object != nullptr)
        m_object->setObjectClass(kCredentialClass);
}

CP15AuthenticationPwdObject::~CP15AuthenticationPwdObject() {}

CObjectDesc* CP15AuthenticationPwdObject::clone()
{
    CP15AuthenticationPwdObject* copy = new CP15AuthenticationPwdObject(m_object);
    copy->copyObject(this);
    return copy;
}

void CP15AuthenticationPwdObject::copyObject(CObjectDesc* source)
{
    CP15AuthenticationPwdObject* other = dynamic_cast<CP15AuthenticationPwdObject*>(source);
    if (other == nullptr || other == this)
        return;
    m_minLength = other->m_minLength;
    m_storedLength = other->m_storedLength;
    m_maxLength = other->m_maxLength;
    m_pinReference = other->m_pinReference;
    m_pwdType = other->m_pwdType;
    m_flags = other->m_flags;
    m_padChar = other->m_padChar;
    CP15AuthenticationObject::copyObject(source);
}

SECRET_TYPE CP15AuthenticationPwdObject::getSecretType()
{
    return AlphaNumericPinType;
}

SECRET_PURPOSE CP15AuthenticationPwdObject::getSecretPurpose()
{
    // The first match wins: flags 0x0300 hold both the security officer and the unblocking bit and
    // give AdministratorPin.
    if (m_flags & kSecurityOfficer)
        return AdministratorPin;
    if (m_flags & kUnblocking)
        return UnblockOnlyPin;
    if (m_flags & kIntegrityProtected)
        return DigitalSignaturePin;
    if (m_flags & kConfidentialityProtected)
        return EncryptionPin;
    return AuthenticationPin;
}

unsigned int CP15AuthenticationPwdObject::getObjectKind()
{
    return kObjectKind;
}

unsigned int CP15AuthenticationPwdObject::getEFID()
{
    return m_object != nullptr ? m_object->getEFID() : 0;
}

unsigned int CP15AuthenticationPwdObject::InitFromP15ToP11(AuthenticationObjectPwd* entry)
{
    if (entry == nullptr)
        return kFailure;
    // Only this step can fail; the two after it return ERROR_SUCCESS on every path.
    unsigned int status = CommonObjectAttributesToP11(&entry->commonObjectAttributes);
    if (status == ERROR_SUCCESS)
        status = CommonAuthenticationObjectAttributesToP11(&entry->classAttributes);
    if (status == ERROR_SUCCESS)
        status = PasswordAttributesToP11(&entry->typeAttributesPwd);
    return status;
}

unsigned int CP15AuthenticationPwdObject::PasswordAttributesToP11(PasswordAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    // Keeps the low octet, so a reference decoded as the negative number -128 becomes 0x80.
    m_pinReference = static_cast<unsigned int>(attributes->pinReference) & 0xFF;
    if (m_object != nullptr)
        m_object->manageP15EFID();
    m_minLength = static_cast<unsigned char>(attributes->minLength & 0xFF);
    m_storedLength = static_cast<unsigned char>(attributes->storedLength & 0xFF);
    // No maxLength gives 0, on which asCredential falls back to the stored length; one that is not
    // a single octet leaves the earlier value.
    if (attributes->maxLength == nullptr)
        m_maxLength = 0;
    else if (attributes->maxLength->size == 1 && attributes->maxLength->buf != nullptr)
        m_maxLength = attributes->maxLength->buf[0];
    StorePasswordFlags(&attributes->pwdFlags);
    StorePasswordType(&attributes->pwdType);
    if (attributes->padChar != nullptr && attributes->padChar->size == 1 &&
        attributes->padChar->buf != nullptr)
        m_padChar = attributes->padChar->buf[0];
    else
        m_padChar = kDefaultPadChar;
    return ERROR_SUCCESS;
}

void CP15AuthenticationPwdObject::StorePasswordFlags(BIT_STRING_s* flags)
{
    m_flags = 0;
    if (flags == nullptr || flags->buf == nullptr)
        return;
    // The first octet lands in the high byte in both cases, so the flag constants fit one- and
    // two-octet strings alike: a single 0xC0 becomes 0xC000, case-sensitive and local. A string of
    // any other size leaves the flags 0.
    if (flags->size == 1)
        m_flags = static_cast<unsigned short>(flags->buf[0] << 8);
    else if (flags->size == 2)
        m_flags = static_cast<unsigned short>((flags->buf[0] << 8) | flags->buf[1]);
}

void CP15AuthenticationPwdObject::StorePasswordType(ASN__PRIMITIVE_TYPE_s* type)
{
    m_pwdType = 0;
    // Without content the type stays 0, the same value as kTypeBcd, so lengths are then counted as
    // bcd.
    if (type != nullptr && type->buf != nullptr && type->size > 0)
        m_pwdType = type->buf[0];
}

unsigned int CP15AuthenticationPwdObject::ComputeLengthInBytes(unsigned char characters) const
{
    // Rounds up for an odd digit count: 5 digits give (5 + 1) / 2 = 3 octets, 4 digits give 5 / 2
    // = 2.
    if (m_pwdType == kTypeBcd)
        return (static_cast<unsigned int>(characters) + 1) / 2;
    return characters;
}

bool CP15AuthenticationPwdObject::isMatching(const wchar_t* name) const
{
    if (name == nullptr)
        return false;
    if (std::wcscmp(name, L"user") == 0)
        return isUser();
    // Both names share one test. The local bit and the SO-or-unblocking bits split the flags into
    // four roles, so 0x4200 matches signature_puk only.
    if (std::wcscmp(name, L"admin") == 0 || std::wcscmp(name, L"puk") == 0)
        return isAdmin();
    if (std::wcscmp(name, L"signature") == 0)
        return isApplicatifUser();
    if (std::wcscmp(name, L"signature_puk") == 0)
        return isApplicatifAdmin();
    return false;
}

ICredential* CP15AuthenticationPwdObject::asCredential()
{
    SECRET_PURPOSE purpose = getSecretPurpose();
    CString extendedName;
    if (m_object != nullptr)
    {
        CBuffer label(0);
        m_object->getLabel(label);
        // The length is passed along, so the label needs no terminating zero; an empty label
        // leaves extendedName as constructed.
        if (label.GetLength() > 0)
            extendedName = CString(reinterpret_cast<const char*>(label.GetLPBYTE()), label.GetLength());
    }
    // A local SO PIN is named "user" here: the role names of the profile
    // come from isMatching, not from the credential.
    CString name("user");
    // Flags 0x4000 give signature, 0x0100 give admin, and 0 keeps user.
    if (isLocal() && !isSOOrUnblokingPwd())
        name = "signature";
    else if (!isLocal() && isSOOrUnblokingPwd())
        name = "admin";

    ICredential* credential =
        new ICredential(m_authIdOctet, m_pinReference, AlphaNumericPinType, purpose, name, extendedName);
    credential->setChangeCredential(m_authIdOctet);
    credential->setFlag(m_flags);
    // A maximum of 12 is used as it is; with a maximum of 0 and a stored length of 8 the
    // credential gets 8.
    credential->setLength(m_maxLength != 0 ? m_maxLength : m_storedLength);
    credential->setPadChar(m_padChar);
    return credential;
}
