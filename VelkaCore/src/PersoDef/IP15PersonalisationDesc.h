#ifndef VELKA_IP15PERSONALISATIONDESC_H
#define VELKA_IP15PERSONALISATIONDESC_H

#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CString.h"
#include "Toolbox/Win32Status.h"

class CBuffer;
class CP15AuthenticationPwdObject;

// Layout profile of PKCS#15 cards: an object that reaches the card is also
// recorded in, or dropped from, the profile's object directory.
class IP15PersonalisationDesc : public IPersonalisationDesc
{
public:
    explicit IP15PersonalisationDesc(ICardModuleBase* module);
    ~IP15PersonalisationDesc() override;

    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;

    // The PIN descriptor of the first credential (class 16) of the view
    // whose authId octet is the given one, or null.
    virtual CP15AuthenticationPwdObject* getAuthenticationPwdObject(unsigned char authId);
    // The PIN descriptor of the first credential serving the role ("user",
    // "admin", "signature", "signature_puk"), or null; the second form also
    // gives the credential.
    virtual CP15AuthenticationPwdObject* getAuthenticationPwdObject(const wchar_t* name);
    virtual CP15AuthenticationPwdObject* getAuthenticationPwdObject(const wchar_t* name,
                                                                    CCryptoObject** object);

    // What the PKCS#15 card modules ask of their profile. The bodies here
    // know no card: they refuse (ERROR_NOT_SUPPORTED, false or an
    // empty AID) until the profile that reads and writes the card supplies
    // them.
    // The PIN block of the PIN by the descriptor's type and padding.
    virtual unsigned int formatPinBlock(PinHolder* pin, unsigned int length, CBuffer& block,
                                        CP15AuthenticationPwdObject* descriptor);
    // True when every character is allowed for the password type.
    virtual bool validatePinValue(CP15AuthenticationPwdObject* descriptor, PinHolder* pin,
                                  unsigned int length);
    // The AID text of the qualified application for type 2, else of the
    // default one; empty when the card has none.
    virtual CString getAdfAid(unsigned int adfType);
    virtual void setAdfQualifiedSelected(bool selected);
    virtual bool isAdfQualifiedSelected();
    // Sets a new PIN, unblocking it: kind 0 the user PIN, 1 the signature PIN.
    unsigned int unlockPin(PinHolder* unblockCode, unsigned int unblockLength, PinHolder* newPin,
                           unsigned int newLength, unsigned int kind) override;
    unsigned int initializePin(const wchar_t* name, PinHolder* pin, unsigned int length) override;
    unsigned int cleanToken(PinHolder* soPin, unsigned int length) override;
    // Reads the card's PKCS#15 structure into the logical card view.
    unsigned int listObjects(OBJINITIALIZE mode) override;
    unsigned int readTokenInfo(CK_TOKEN_INFO*) override { return ERROR_NOT_SUPPORTED; }
    unsigned int writeTokenInfo(CK_TOKEN_INFO*, PinHolder*, unsigned int) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    unsigned int deleteContainer(CKeyContainer*, short) override { return ERROR_NOT_SUPPORTED; }
    unsigned int updateObjectPrivateList(CCardObject*, short) override { return ERROR_NOT_SUPPORTED; }
    unsigned int updateObjectPublicList(CCardObject*, short) override { return ERROR_NOT_SUPPORTED; }
    unsigned int updateObjectContainerList(CKeyContainer*, short, short) override
    {
        return ERROR_NOT_SUPPORTED;
    }
    virtual unsigned int _getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count);
    virtual unsigned int _getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info);

protected:
    bool m_adfQualifiedSelected = false;
};

#endif
