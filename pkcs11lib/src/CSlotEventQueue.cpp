/*
 * Passes slot events from post() to take() under one mutex, with one condition variable that
 * signals both new events to blocked callers and the last waiter's leaving to the destructor.
 */
#include "CSlotEventQueue.h"

#include <algorithm>

CSlotEventQueue::CSlotEventQueue() : m_waiters(0), m_closed(false) {}

CSlotEventQueue::~CSlotEventQueue()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_closed = true;
    m_changed.notify_all();
    m_changed.wait(guard, [this] { return m_waiters == 0; });
}

void CSlotEventQueue::post(CK_SLOT_ID slot)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed)
        return;
    if (std::find(m_pending.begin(), m_pending.end(), slot) == m_pending.end())
        m_pending.push_back(slot);
    m_changed.notify_all();
}

void CSlotEventQueue::enter()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_waiters;
}

CK_RV CSlotEventQueue::take(bool block, CK_SLOT_ID* slot)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (block)
        m_changed.wait(guard, [this] { return m_closed || !m_pending.empty(); });
    CK_RV rv = CKR_NO_EVENT;
    // Closing wins over events still pending, so a woken waiter learns of the shutdown first.
    if (m_closed)
    {
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    else if (!m_pending.empty())
    {
        *slot = m_pending.front();
        m_pending.pop_front();
        rv = CKR_OK;
    }
    // Done for each outcome, since the destructor waits for this count to reach 0.
    --m_waiters;
    if (m_waiters == 0)
        m_changed.notify_all();
    return rv;
}

void CSlotEventQueue::close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    m_pending.clear();
    m_changed.notify_all();
}
