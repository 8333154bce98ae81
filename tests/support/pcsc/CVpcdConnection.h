// Puts a virtual card into a vpcd reader: connecting to the reader's port is
// the insertion, closing the connection is the removal.
//
// The connection runs the card either on its own thread (start/remove, for
// cards inside a test process) or on the caller's thread (run, for the card
// executable). A connection made into another network namespace (the
// sandbox's) keeps living there: only the socket is created inside it, the
// calling thread switches back at once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "VcardTypes.h"

namespace pcsctest
{

class CApduTrace;
class CVirtualCard;

class CVpcdConnection
{
public:
    // The card must outlive the connection.
    CVpcdConnection(CVirtualCard& card, std::shared_ptr<CApduTrace> trace = {}, std::string label = "card");
    ~CVpcdConnection();
    CVpcdConnection(const CVpcdConnection&) = delete;
    CVpcdConnection& operator=(const CVpcdConnection&) = delete;

    // Connects to 127.0.0.1:port, in the network namespace `netnsFd` when it
    // is not -1. A port that is not listening yet is retried until `timeout`.
    bool connect(std::uint16_t port, int netnsFd, std::string* error,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Serves the card on a thread of its own.
    void start();
    // Serves the card on this thread until the reader closes the connection
    // or remove() is called from elsewhere.
    void run();
    // Takes the card out: closes the connection and joins the thread.
    void remove();

    bool isConnected() const { return m_fd >= 0; }
    // False once the reader side has closed (pcscd stopped).
    bool isServing() const { return m_serving; }

private:
    CVirtualCard& m_card;
    std::shared_ptr<CApduTrace> m_trace;
    std::string m_label;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_serving{false};
};

} // namespace pcsctest
