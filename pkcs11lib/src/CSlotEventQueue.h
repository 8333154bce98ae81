#ifndef VELKA_CSLOTEVENTQUEUE_H
#define VELKA_CSLOTEVENTQUEUE_H

#include <condition_variable>
#include <deque>
#include <mutex>

#include "Cryptoki/CryptokiTypes.h"

// The slot events C_WaitForSlotEvent hands out. An event is kept until a
// call takes it, so none is lost between two calls; a slot is queued once
// until taken. close() wakes every waiter, and the queue is destroyed only
// after the last waiter has left.
class CSlotEventQueue
{
public:
    CSlotEventQueue();
    // Closes the queue and waits until no thread waits in it.
    virtual ~CSlotEventQueue();

    void post(CK_SLOT_ID slot);
    // Counts the caller as a waiter before it may block; every enter() is
    // followed by one take().
    void enter();
    // CKR_OK with the slot of the oldest event; CKR_NO_EVENT when none is
    // pending and the caller does not block; CKR_CRYPTOKI_NOT_INITIALIZED
    // once the queue is closed.
    CK_RV take(bool block, CK_SLOT_ID* slot);
    void close();

private:
    CSlotEventQueue(const CSlotEventQueue&) = delete;
    CSlotEventQueue& operator=(const CSlotEventQueue&) = delete;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<CK_SLOT_ID> m_pending;
    unsigned int m_waiters;
    bool m_closed;
};

#endif
