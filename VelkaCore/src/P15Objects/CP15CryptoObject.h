#ifndef VELKA_CP15CRYPTOOBJECT_H
#define VELKA_CP15CRYPTOOBJECT_H

#include "Objects/CObjectDesc.h"
#include "P15Objects/AccessControlRuleWrapperList.h"
#include "Toolbox/CBuffer.h"

struct AccessControlRule;
struct CommonObjectAttributes;
struct asn_TYPE_descriptor_s;

// Base of the PKCS#15 descriptors: the common object attributes (label,
// flags, authId, user consent, access-control rules) of a card object, the
// flat rule table with what it tells (read always allowed, signature
// explicitly granted, secure messaging asked for), and the way every
// descriptor writes its directory-file entry.
// Card modules rely on the order of the virtual operations; append only.
class CP15CryptoObject : public CObjectDesc
{
public:
    explicit CP15CryptoObject(CCryptoObject* object);
    ~CP15CryptoObject() override;

    CObjectDesc* clone() override;
    void copyObject(CObjectDesc* source) override;
    unsigned int getUserConsent() override;
    virtual short useSecureMessaging();
    // The credential kind ("user", "admin" or "signature") that guards
    // signing with the object, from the PIN the first signing rule names.
    virtual const wchar_t* getCredentialTypeForSign(const wchar_t*& credential);

    // From the card: label, flags, authId, user consent and rules. Always 0.
    unsigned int CommonObjectAttributesToP11(CommonObjectAttributes* attributes);
    unsigned int StoreAccessConditionRulesFromP15Structure(CommonObjectAttributes* attributes);
    // Appends one rule; beyond ten rules nothing is stored. Always 0.
    unsigned int StoreP15AccessConditionRule(AccessControlRule* rule);

    // To the card, into an empty record. 0, or the failure of a list append.
    unsigned int CommonObjectAttributesFromP11(CommonObjectAttributes* attributes);
    unsigned int initAccessConditionRules(CommonObjectAttributes* attributes);
    unsigned int initAcr(CommonObjectAttributes* attributes, AccessControlRuleWrapper rule);

    short isReadFree() const { return m_readFree; }
    short isExplicitAccessMode() const { return m_explicitAccessMode; }
    // Sets the explicit-access-mode and read-free flags from the rules.
    void explicitAccessMode();
    const AccessControlRuleWrapperList& getAccessRules() const { return m_rules; }
    short isAuthIdPresent() const { return m_authIdPresent; }
    const CBuffer& getAuthId() const { return m_authId; }

    // Total length (header and value) of the BER element at the octet: the
    // value length plus 2, plus the length octets of a long form; 2 for an
    // indefinite length; 0 for more than four length octets. For elements
    // this system encoded itself.
    static unsigned int getP15SturcLength(const unsigned char* element);
    // The same for card bytes, of which `available` are held: 0 and the
    // length, or kBadStructureLength (length 0) when the header is cut, has
    // more than four length octets, or the element runs past the bytes held.
    static unsigned int getP15SturcLength(const unsigned char* element, unsigned int available,
                                          unsigned int& length);

    static constexpr unsigned int kBadStructureLength = 32;
    // Returned by the serialisation and by readers given no record.
    static constexpr unsigned int kFailure = 0xFFFFFFFF;
    // Encodings of one entry longer than this are refused.
    static constexpr unsigned int kMaxEntryLength = 1000;

    // Access-mode bits (first octet) and the two-octet internal
    // authentication mode.
    static constexpr unsigned char kModeRead = 0x80;
    static constexpr unsigned char kModeComputeSignature = 0x04;
    static constexpr unsigned int kModeInternalAuthentication = 0x0040;

protected:
    // DER encoding of the record into out (replaced): 0, or kFailure after
    // logging the null or failure message from the class's source file.
    unsigned int serializeRecord(asn_TYPE_descriptor_s& type, const void* record, CBuffer& out,
                                 const char* sourceFile, const char* nullMessage, const char* failureMessage);

    short m_rulesPresent;
    short m_rulesRead;
    AccessControlRuleWrapperList m_rules;
    short m_authIdPresent;
    CBuffer m_authId;
    int m_userConsent;
    short m_explicitAccessMode;
    short m_readFree;
    short m_secureMessaging;
};

#endif
