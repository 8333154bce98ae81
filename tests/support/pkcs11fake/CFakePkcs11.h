/*
 * Declares the single object behind the fake PKCS#11 module, which is reached from two sides. Test
 * code scripts it and reads its records through the IFakePkcs11 overrides, while the exported C
 * functions drive it through the non-virtual members. An export calls record first, which may end
 * the call with a scripted answer; otherwise the matching member does the work and outcome decides
 * what is returned. Slots, objects, sessions and records share this one object, so what one test
 * leaves behind is there for the next until it is cleared.
 */
#ifndef VELKA_TEST_CFAKEPKCS11_H
#define VELKA_TEST_CFAKEPKCS11_H

#include <condition_variable>
#include <map>
#include <mutex>

#include "pkcs11fake/IFakePkcs11.h"

namespace p11fake
{

// The fake module's one state: scripted slots and answers, recorded calls.
class CFakePkcs11 : public IFakePkcs11
{
public:
    static CFakePkcs11& instance();

    void reset() override;
    void addSlot(const Slot& slot) override;
    void setAnswer(const std::string& function, CK_RV rv) override;
    void appearOnFill(int count) override;
    void vanishOnFill(int count) override;
    void failFill(CK_RV rv) override;
    std::vector<Call> calls() const override;
    CK_OBJECT_HANDLE addObject(const Object& object) override;
    void setOutcome(const std::string& function, CK_RV rv) override;
    void setSignature(const Bytes& signature) override;
    std::vector<Bytes> pinsGiven() const override;
    std::vector<Bytes> dataSigned() const override;
    std::vector<CK_MECHANISM_TYPE> mechanismsGiven() const override;
    void holdLogin() override;
    void releaseLogin() override;
    bool awaitHeldLogin(int milliseconds) override;

    // Records the call; true with rv set when an answer is scripted.
    bool record(const char* function, std::vector<std::uintptr_t> arguments, CK_RV& rv);
    CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
    CK_RV getTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
    // The scripted outcome of a function that did its work with rv.
    CK_RV outcome(const char* function, CK_RV rv) const;
    CK_RV openSession(CK_SLOT_ID slotID, CK_SESSION_HANDLE_PTR phSession);
    CK_RV findObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
    CK_RV findObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                      CK_ULONG_PTR pulObjectCount);
    CK_RV getAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount);
    CK_RV login(CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
    CK_RV signInit(CK_MECHANISM_PTR pMechanism);
    CK_RV sign(CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);

private:
    // Private, so that instance() is the one way to reach the state and the exports and the test
    // meet in the same object.
    CFakePkcs11() = default;

    // Mutable so that const members such as calls() can lock it.
    mutable std::mutex m_lock;
    std::vector<Slot> m_slots;
    std::map<std::string, CK_RV> m_answers;
    std::vector<Call> m_calls;
    int m_appearing = 0;
    int m_vanishing = 0;
    // Slots that appear by script are numbered from here, so ids given to addSlot stay distinct if
    // they keep below 100.
    CK_SLOT_ID m_nextId = 100;
    CK_RV m_fillFailure = CKR_OK;
    std::map<std::string, CK_RV> m_outcomes;
    std::vector<Object> m_objects;
    // Open sessions: their slot and the handles a search left to give.
    struct Session
    {
        CK_SLOT_ID slot;
        std::vector<CK_OBJECT_HANDLE> found;
    };
    std::map<CK_SESSION_HANDLE, Session> m_sessions;
    // Starts at 1 because PKCS#11 reserves handle 0 as invalid.
    CK_SESSION_HANDLE m_nextSession = 1;
    // Parentheses matter: this is 64 bytes of 0x5A, where braces would make a vector of two bytes.
    Bytes m_signature = Bytes(64, 0x5A);
    std::vector<Bytes> m_pins;
    std::vector<Bytes> m_signed;
    std::vector<CK_MECHANISM_TYPE> m_mechanisms;
    bool m_loginHeld = false;
    int m_loginsWaiting = 0;
    std::condition_variable m_loginChange;
};

} // namespace p11fake

#endif
