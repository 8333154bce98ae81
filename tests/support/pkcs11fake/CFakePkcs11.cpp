#include "pkcs11fake/CFakePkcs11.h"

#include <string.h>

namespace p11fake
{

CFakePkcs11& CFakePkcs11::instance()
{
    static CFakePkcs11 fake;
    return fake;
}

void CFakePkcs11::reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_slots.clear();
    m_answers.clear();
    m_calls.clear();
    m_appearing = 0;
    m_vanishing = 0;
    m_nextId = 100;
    m_fillFailure = CKR_OK;
}

void CFakePkcs11::addSlot(const Slot& slot)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_slots.push_back(slot);
}

void CFakePkcs11::setAnswer(const std::string& function, CK_RV rv)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers[function] = rv;
}

void CFakePkcs11::appearOnFill(int count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_appearing = count;
}

void CFakePkcs11::vanishOnFill(int count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_vanishing = count;
}

void CFakePkcs11::failFill(CK_RV rv)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_fillFailure = rv;
}

std::vector<Call> CFakePkcs11::calls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

bool CFakePkcs11::record(const char* function, std::vector<std::uintptr_t> arguments, CK_RV& rv)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(Call{function, std::move(arguments)});
    auto scripted = m_answers.find(function);
    if (scripted == m_answers.end())
        return false;
    rv = scripted->second;
    return true;
}

CK_RV CFakePkcs11::getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (pulCount == nullptr)
        return CKR_ARGUMENTS_BAD;
    if (pSlotList != nullptr)
    {
        if (m_appearing > 0)
        {
            --m_appearing;
            m_slots.push_back(Slot{m_nextId++, "appeared", true, CKR_OK});
        }
        if (m_vanishing > 0 && !m_slots.empty())
        {
            --m_vanishing;
            m_slots.pop_back();
        }
        if (m_fillFailure != CKR_OK)
        {
            const CK_RV rv = m_fillFailure;
            m_fillFailure = CKR_OK;
            return rv;
        }
    }
    std::vector<CK_SLOT_ID> listed;
    for (const Slot& slot : m_slots)
    {
        if (!tokenPresent || slot.tokenPresent)
            listed.push_back(slot.id);
    }
    if (pSlotList != nullptr && *pulCount < listed.size())
    {
        *pulCount = listed.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    if (pSlotList != nullptr)
    {
        for (size_t i = 0; i < listed.size(); ++i)
            pSlotList[i] = listed[i];
    }
    *pulCount = listed.size();
    return CKR_OK;
}

CK_RV CFakePkcs11::getTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (pInfo == nullptr)
        return CKR_ARGUMENTS_BAD;
    for (const Slot& slot : m_slots)
    {
        if (slot.id != slotID)
            continue;
        if (!slot.tokenPresent)
            return CKR_TOKEN_NOT_PRESENT;
        if (slot.tokenInfoAnswer != CKR_OK)
            return slot.tokenInfoAnswer;
        memset(pInfo, 0, sizeof(*pInfo));
        memset(pInfo->label, ' ', sizeof(pInfo->label));
        memcpy(pInfo->label, slot.label.data(), std::min(slot.label.size(), sizeof(pInfo->label)));
        return CKR_OK;
    }
    return CKR_SLOT_ID_INVALID;
}

} // namespace p11fake
