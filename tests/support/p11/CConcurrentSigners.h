// Threads signing through the provider's exported functions at once, each
// with its own session on one token and the same key: every signature that
// comes back CKR_OK is checked, every other result is counted by value. A
// thread whose call fails closes its session and opens a new one (logged
// in, key found again; failures of these count too), so that a card taken out and put back mid-run is
// seen to fail with PKCS#11 codes and then to sign right again.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Cryptoki/CryptokiTypes.h"

class CConcurrentSigners
{
public:
    typedef std::vector<unsigned char> Data;
    typedef std::function<bool(const Data& data, const Data& signature)> Verifier;

    struct Outcome
    {
        int good = 0;
        int wrong = 0; // CKR_OK with a signature that does not verify
        std::map<CK_RV, int> failures;
        // Good signatures made after markBack(), per thread.
        std::vector<int> goodAfterBack;
    };

    CConcurrentSigners(CK_FUNCTION_LIST* functions, std::string pin, CK_MECHANISM_TYPE mechanism,
                       CK_KEY_TYPE keyType, Verifier verify)
        : m_f(functions), m_pin(std::move(pin)), m_mechanism(mechanism), m_keyType(keyType),
          m_verify(std::move(verify))
    {
    }

    // Threads sign `rounds` times each while `meanwhile` runs on the calling
    // thread; a thread that saw markBack() also keeps on until it made
    // `afterBack` good signatures since (or the deadline passes).
    Outcome run(int threads, int rounds, const std::function<void()>& meanwhile, int afterBack = 0,
                std::chrono::seconds deadline = std::chrono::seconds(60))
    {
        m_outcome = Outcome();
        m_outcome.goodAfterBack.assign(static_cast<size_t>(threads), 0);
        m_end = std::chrono::steady_clock::now() + deadline;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([this, t, rounds, afterBack] { work(t, rounds, afterBack); });
        if (meanwhile)
            meanwhile();
        for (std::thread& worker : workers)
            worker.join();
        return m_outcome;
    }

    // As run, with the card taken out once 16 signatures are good and put
    // back once 8 calls failed; every thread then makes afterBack good
    // signatures more.
    Outcome runAcrossRemoval(int threads, int rounds, const std::function<void()>& takeOut,
                             const std::function<void()>& putBack, int afterBack)
    {
        return run(
            threads, rounds,
            [&]
            {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (goodSoFar() < 16 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                takeOut();
                while (failuresSoFar() < 8 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                putBack();
                markBack();
            },
            afterBack);
    }

    // The codes a call may fail with while the card is away or just back.
    static bool isRemovalCode(CK_RV rv)
    {
        switch (rv)
        {
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_DEVICE_REMOVED:
        case CKR_SESSION_HANDLE_INVALID:
        case CKR_KEY_HANDLE_INVALID:
        case CKR_DEVICE_ERROR:
        case CKR_SESSION_CLOSED:
        case CKR_USER_NOT_LOGGED_IN:
        case CKR_OBJECT_HANDLE_INVALID:
        // a transmission cut short by the removal
        case CKR_GENERAL_ERROR:
            return true;
        default:
            return false;
        }
    }

    // What a run across a removal must show: no wrong signature, failures
    // with removal codes only, and every thread signing right once back.
    static void expectRightAcrossRemoval(const Outcome& outcome, int afterBack)
    {
        EXPECT_EQ(outcome.wrong, 0);
        EXPECT_GE(outcome.good, 16);
        EXPECT_FALSE(outcome.failures.empty());
        for (const auto& failure : outcome.failures)
            EXPECT_TRUE(isRemovalCode(failure.first))
                << std::hex << failure.first << " x" << std::dec << failure.second;
        for (size_t t = 0; t < outcome.goodAfterBack.size(); ++t)
            EXPECT_GE(outcome.goodAfterBack[t], afterBack) << "thread " << t;
    }

    // The card is back: signatures from now on count as after reinsertion.
    void markBack() { m_back = true; }
    int goodSoFar()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_outcome.good;
    }
    int failuresSoFar()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int n = 0;
        for (const auto& failure : m_outcome.failures)
            n += failure.second;
        return n;
    }

private:
    void count(CK_RV rv)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_outcome.failures[rv];
    }

    bool open(CK_SESSION_HANDLE& session, CK_OBJECT_HANDLE& key)
    {
        CK_RV rv = m_f->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
        if (rv != CKR_OK)
        {
            count(rv);
            return false;
        }
        rv = m_f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(m_pin.data())),
                          m_pin.size());
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
            count(rv);
        CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
        CK_KEY_TYPE keyType = m_keyType;
        CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                                 {CKA_KEY_TYPE, &keyType, sizeof(keyType)}};
        CK_ULONG found = 0;
        if ((rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) &&
            m_f->C_FindObjectsInit(session, wanted, 2) == CKR_OK)
        {
            m_f->C_FindObjects(session, &key, 1, &found);
            m_f->C_FindObjectsFinal(session);
        }
        if (found == 1)
            return true;
        m_f->C_CloseSession(session);
        session = 0;
        return false;
    }

    CK_RV sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const Data& data, bool multiPart,
               Data& signature)
    {
        CK_MECHANISM mechanism = {m_mechanism, nullptr, 0};
        CK_RV rv = m_f->C_SignInit(session, &mechanism, key);
        if (rv != CKR_OK)
            return rv;
        signature.assign(512, 0);
        CK_ULONG length = signature.size();
        CK_BYTE* bytes = const_cast<CK_BYTE*>(data.data());
        if (multiPart)
        {
            const CK_ULONG half = data.size() / 2;
            rv = m_f->C_SignUpdate(session, bytes, half);
            if (rv == CKR_OK)
                rv = m_f->C_SignUpdate(session, bytes + half, data.size() - half);
            if (rv == CKR_OK)
                rv = m_f->C_SignFinal(session, signature.data(), &length);
        }
        else
        {
            rv = m_f->C_Sign(session, bytes, data.size(), signature.data(), &length);
        }
        signature.resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    void work(int thread, int rounds, int afterBack)
    {
        CK_SESSION_HANDLE session = 0;
        CK_OBJECT_HANDLE key = 0;
        int goodAfterBack = 0;
        for (int round = 0; std::chrono::steady_clock::now() < m_end; ++round)
        {
            if (round >= rounds && (afterBack == 0 || (m_back && goodAfterBack >= afterBack)))
                break;
            if (session == 0 && !open(session, key))
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const std::string text = "thread " + std::to_string(thread) + " round " + std::to_string(round);
            const Data data(text.begin(), text.end());
            Data signature;
            const bool back = m_back;
            const CK_RV rv = sign(session, key, data, (thread + round) % 2 == 1, signature);
            if (rv != CKR_OK)
            {
                // A fresh session for the next round: a failed call may leave
                // the operation behind, and a card that went loses its sessions.
                m_f->C_CloseSession(session);
                session = 0;
                count(rv);
                continue;
            }
            const bool verified = m_verify(data, signature);
            if (verified && back)
                ++goodAfterBack;
            std::lock_guard<std::mutex> guard(m_lock);
            if (!verified)
            {
                ++m_outcome.wrong;
                continue;
            }
            ++m_outcome.good;
            m_outcome.goodAfterBack[static_cast<size_t>(thread)] = goodAfterBack;
        }
        if (session != 0)
            m_f->C_CloseSession(session);
    }

    CK_FUNCTION_LIST* m_f;
    std::string m_pin;
    CK_MECHANISM_TYPE m_mechanism;
    CK_KEY_TYPE m_keyType;
    Verifier m_verify;
    std::chrono::steady_clock::time_point m_end;
    std::atomic<bool> m_back{false};
    std::mutex m_lock;
    Outcome m_outcome;
};
