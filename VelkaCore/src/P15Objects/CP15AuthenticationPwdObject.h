#ifndef VELKA_CP15AUTHENTICATIONPWDOBJECT_H
#define VELKA_CP15AUTHENTICATIONPWDOBJECT_H

#include "P15Objects/CP15AuthenticationObject.h"

struct AuthenticationObjectPwd;
struct PasswordAttributes;
struct BIT_STRING_s;
struct ASN__PRIMITIVE_TYPE_s;

// Descriptor of a PIN of the AODF: its lengths, reference, encoding, pad
// character and flags, the role the flags give it ("user", "admin" or
// "puk", "signature", "signature_puk"), and the credential made from it.
// PIN entries are not written back through it.
class CP15AuthenticationPwdObject : public CP15AuthenticationObject
{
public:
    // Makes the card object a credential (class 16).
    explicit CP15AuthenticationPwdObject(CCryptoObject* object);
    ~CP15AuthenticationPwdObject() override;

    CObjectDesc* clone() override;
    void copyObject(CObjectDesc* source) override;
    ICredential* asCredential() override;
    SECRET_TYPE getSecretType() override;
    SECRET_PURPOSE getSecretPurpose() override;
    virtual unsigned int getObjectKind();

    // kFailure for no record, else 0.
    unsigned int InitFromP15ToP11(AuthenticationObjectPwd* entry);
    unsigned int PasswordAttributesToP11(PasswordAttributes* attributes);
    void StorePasswordFlags(BIT_STRING_s* flags);
    void StorePasswordType(ASN__PRIMITIVE_TYPE_s* type);

    unsigned char getMinLength() const { return m_minLength; }
    unsigned char getLength() const { return m_storedLength; }
    unsigned char getPinPaddedLength() const { return m_storedLength; }
    unsigned char getMaxLength() const { return m_maxLength; }
    unsigned int GetP15PinReference() const { return m_pinReference; }
    unsigned char getPwdType() const { return m_pwdType; }
    unsigned char getPadChar() const { return m_padChar; }
    unsigned short getFlags() const { return m_flags; }
    unsigned int getEFID();

    // Octets a PIN of that many characters takes: two bcd digits an octet,
    // one character an octet for every other type.
    unsigned int ComputeLengthInBytes(unsigned char characters) const;
    unsigned int getMinLengthInByte() const { return ComputeLengthInBytes(m_minLength); }
    unsigned int getMaxLengthInByte() const { return ComputeLengthInBytes(m_maxLength); }

    bool isCaseSenstive() const { return (m_flags & kCaseSensitive) != 0; }
    bool isLocal() const { return (m_flags & kLocal) != 0; }
    bool isGlobal() const { return !isLocal(); }
    bool isInitialized() const { return (m_flags & kInitialized) != 0; }
    bool needsPadding() const { return (m_flags & kNeedsPadding) != 0; }
    bool isSOOrUnblokingPwd() const { return (m_flags & (kUnblocking | kSecurityOfficer)) != 0; }
    bool isUser() const { return !isSOOrUnblokingPwd() && !isLocal(); }
    bool isAdmin() const { return isSOOrUnblokingPwd() && !isLocal(); }
    bool isApplicatifUser() const { return isLocal() && !isSOOrUnblokingPwd(); }
    bool isApplicatifAdmin() const { return isLocal() && isSOOrUnblokingPwd(); }
    // The role name, compared exactly.
    bool isMatching(const wchar_t* name) const;

    static constexpr unsigned int kObjectKind = 0x3500;
    static constexpr unsigned long kCredentialClass = 16;
    static constexpr unsigned char kDefaultPadChar = 0xFF;
    static constexpr unsigned char kTypeBcd = 0;

    static constexpr unsigned short kCaseSensitive = 0x8000;
    static constexpr unsigned short kLocal = 0x4000;
    static constexpr unsigned short kChangeDisabled = 0x2000;
    static constexpr unsigned short kUnblockDisabled = 0x1000;
    static constexpr unsigned short kInitialized = 0x0800;
    static constexpr unsigned short kNeedsPadding = 0x0400;
    static constexpr unsigned short kUnblocking = 0x0200;
    static constexpr unsigned short kSecurityOfficer = 0x0100;
    static constexpr unsigned short kIntegrityProtected = 0x0040;
    static constexpr unsigned short kConfidentialityProtected = 0x0020;

protected:
    unsigned char m_minLength;
    unsigned char m_storedLength;
    unsigned char m_maxLength;
    unsigned int m_pinReference;
    unsigned char m_pwdType;
    unsigned short m_flags;
    unsigned char m_padChar;
};

#endif
