#ifndef PENNON_PINPADWORKER_H
#define PENNON_PINPADWORKER_H

#include <thread>
#include <vector>

#include "common/Token.h"
#include "npapi/PennonDictionary.h"

class IPinPanel;
class PKCS11CardManager;

// The thread that signs while the reader collects the PIN, and ends the
// panel's modal run with what the card answered. The manager, tries and
// reply are the worker's until join() returns; the destructor joins too.
class PinPadWorker
{
public:
    PinPadWorker(const PKCS11CardManager& manager, const Token& token, const std::vector<unsigned char>& hash,
                 int& tries, PennonDictionary& reply, IPinPanel& panel);
    ~PinPadWorker();
    PinPadWorker(const PinPadWorker&) = delete;
    PinPadWorker& operator=(const PinPadWorker&) = delete;

    void join();

private:
    void operator()();

    const PKCS11CardManager& m_manager;
    const Token& m_token;
    const std::vector<unsigned char>& m_hash;
    int& m_tries;
    PennonDictionary& m_reply;
    IPinPanel& m_panel;
    std::thread m_thread;
};

#endif
