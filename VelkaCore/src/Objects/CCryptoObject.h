#ifndef VELKA_CCRYPTOOBJECT_H
#define VELKA_CCRYPTOOBJECT_H

#include "Objects/CCardObject.h"
#include "Objects/CTemplate.h"

struct AccessControlRuleWrapperList;

// True when the bytes look like UTF-16 text: even length with a zero byte.
bool CheckIsUnicode(unsigned char* bytes, int length);

// Base of every PKCS#11 object: the template of accepted types, the
// template of current values, the handle and the owning session.
//
// Attributes are set in two phases: until initialize() has succeeded every
// setAttribute is accepted; afterwards each class in the chain checks its
// own rules (always read-only: 16, read-only while not modifiable: 16, not
// accepted: 18) and hands on to its base, ending here. The typed writers
// (setPrivate, setToken, ...) and setAttribute(CTemplate&) bypass the rules.
//
// Descriptors: an attached descriptor is not owned, but the descriptor clone
// that copyObject makes belongs to this object and is deleted with it;
// subclasses that create their own descriptor keep their own pointer to it.
class CCryptoObject : public CCardObject
{
public:
    explicit CCryptoObject(ICardModuleBase* module);
    CCryptoObject(ICardModuleBase* module, unsigned int efid, unsigned int size, unsigned int attributeEfid,
                  short initialized, short read);
    ~CCryptoObject() override;

    void copyObject(CCardObject* source) override;
    unsigned int getObjectSize() override;
    CCardObject* clone() override;

    virtual unsigned int initialize(CTemplate& values);
    virtual bool isToken();
    virtual bool isPrivate();
    virtual bool isSensitive();
    virtual bool isModifiable();
    virtual unsigned int getObjectDefaultSize();
    virtual unsigned int getObjectIndex();
    virtual unsigned int getSessionID();
    virtual void setSessionID(unsigned int sessionId);
    virtual void getLabel(CBuffer& label);
    virtual unsigned long getObjectClass();
    virtual CAttribute* getAttribute(unsigned int type);
    virtual unsigned int getAttributeValue(unsigned int type, void* dest, unsigned int* length);
    virtual unsigned int setAttribute(const CAttribute& attribute);
    virtual void setValidAttribute(CTemplate& accepted);
    virtual void setAttribute(CTemplate& values);
    virtual void setLabel(const CBuffer& label);
    virtual void setPrivate(short value);
    virtual void setToken(short value);
    virtual void setModifiable(short value);
    virtual void setObjectIndex(unsigned int index);
    virtual bool isMatchAttribut(CAttribute* attribute);
    virtual unsigned int modifyAttributes(CTemplate& values);
    virtual void getID(CBuffer& id);
    virtual CTemplate& getValidAttributes();
    virtual CTemplate& getAttributes();
    virtual bool canSign();
    virtual bool canSignRecover();
    virtual bool canEncrypt();
    virtual bool canDecrypt();
    virtual bool canVerify();
    virtual bool canVerifyRecover();
    virtual bool canWrap();
    virtual bool canUnwrap();
    virtual bool canDerive();
    virtual bool canPsoCds();
    virtual unsigned int checkCryptMechanism(_MECHANISM_PARAM& mechanism);
    virtual unsigned int checkAuthMechanism(_MECHANISM_PARAM& mechanism);
    virtual void setObjectClass(unsigned long objectClass);
    virtual bool getAccessControlRules(AccessControlRuleWrapperList& rules);
    virtual bool getCrossRefAutId(char& authId);
    virtual unsigned int manageP15EFID();
    virtual bool isEqual(CCryptoObject* other);
    virtual bool MustBeRemoveFromLogicalViewDuringInitToken();
    virtual bool MustBeAddToTokenList();
    virtual bool IsValidEfid(unsigned int efid);
    virtual bool isValidTemplate(CTemplate& values);
    virtual void setObjectAttribut(const CBuffer& attributes);

    static constexpr unsigned int kReadOnly = 16;    // CKR_ATTRIBUTE_READ_ONLY
    static constexpr unsigned int kTypeInvalid = 18; // CKR_ATTRIBUTE_TYPE_INVALID

protected:
    // Adds an accepted type (flag true) or a settable but refused one (false).
    void addValidAttribute(unsigned int type, bool accepted = true);
    // Reads a boolean attribute of the value template, false when absent.
    bool readBool(unsigned int type);
    // The attribute's bytes, or empty.
    void readBuffer(unsigned int type, CBuffer& out);
    // Writes a value without rule checks.
    void writeBool(unsigned int type, short value);
    // setAttribute for each value not already held, up to the first refusal.
    unsigned int applyAttributes(CTemplate& values);

    CTemplate m_validAttributes;
    CTemplate m_attributes;
    unsigned int m_objectIndex;
    unsigned int m_sessionId;

private:
    // UTF-16LE label bytes folded to UTF-8; false when they are no UTF-16.
    static bool foldUnicodeLabel(const CBuffer& label, CBuffer& folded);

    CObjectDesc* m_ownedDescriptor;
};

#endif
