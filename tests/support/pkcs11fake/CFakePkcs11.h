#ifndef VELKA_TEST_CFAKEPKCS11_H
#define VELKA_TEST_CFAKEPKCS11_H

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

    // Records the call; true with rv set when an answer is scripted.
    bool record(const char* function, std::vector<std::uintptr_t> arguments, CK_RV& rv);
    CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
    CK_RV getTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);

private:
    CFakePkcs11() = default;

    mutable std::mutex m_lock;
    std::vector<Slot> m_slots;
    std::map<std::string, CK_RV> m_answers;
    std::vector<Call> m_calls;
    int m_appearing = 0;
    int m_vanishing = 0;
    CK_SLOT_ID m_nextId = 100;
    CK_RV m_fillFailure = CKR_OK;
};

} // namespace p11fake

#endif
