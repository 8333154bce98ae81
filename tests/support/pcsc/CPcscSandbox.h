// A private pcscd with vpcd virtual readers, for tests.
//
// pcscd runs as a child of the test process in its own mount and network
// namespace: a folder of the sandbox is bound on /run (so its socket and pid
// file are private), an empty folder on the USB driver folder (so it never
// opens a real reader), and each pair of readers gets its own copy of the
// vpcd driver (the driver keeps its sockets in globals). The readers' TCP
// ports exist only in the sandbox's network namespace, so sandboxes of
// parallel test processes cannot collide, and nothing outside the sandbox (a
// system pcscd, a real reader) is touched.
//
// libpcsclite reads PCSCLITE_CSOCK_NAME once per process, at its first call,
// so a process can serve its PC/SC client from one sandbox only: start() sets
// the variable and refuses a second sandbox in the same process.
//
// vpcd always makes two readers per driver entry: an odd reader count gets
// one spare reader at the end.
//
// pcscd dies with the thread that started it (PR_SET_PDEATHSIG), so that a
// killed test leaves no daemon behind: start the sandbox from a thread that
// outlives it, normally the main thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "VcardTypes.h"

namespace pcsctest
{

class CApduTrace;
class CVirtualCard;
class CVpcdConnection;

class CPcscSandbox
{
public:
    static constexpr unsigned MAX_READERS = 16;
    static constexpr std::uint16_t FIRST_PORT = 35963;

    struct Options
    {
        unsigned readers = 2;                              // 1 to 16
        std::string friendlyName = "Velka Virtual Reader"; // entry i is "<name> <i>"
        std::chrono::milliseconds readyTimeout{5000};
        std::chrono::milliseconds cardTimeout{5000}; // insertion and removal
    };

    enum class State
    {
        Stopped, // not started, or stopped
        Running,
        Unavailable, // namespaces not permitted here: tests skip
        Failed,      // a real fault: tests fail
    };

    CPcscSandbox();
    explicit CPcscSandbox(Options options);
    // Stops the sandbox; its files are kept when setKeepFiles(true) was called.
    ~CPcscSandbox();
    CPcscSandbox(const CPcscSandbox&) = delete;
    CPcscSandbox& operator=(const CPcscSandbox&) = delete;

    // Starts pcscd and returns once SCardListReaders lists every reader.
    bool start();
    // Stops pcscd and starts it again with another reader count, in the same
    // folder (the client's socket path stays valid; contexts made before do
    // not). The caller removes its in-process cards first; spawned cards are
    // killed. This is also how "the reader list changed" is produced: vpcd
    // has no hot-plug.
    bool restart(unsigned readers);
    // Removes the spawned cards, stops pcscd by its PID and deletes the
    // sandbox folder unless `keepFiles` (or VELKA_PCSC_KEEP is set in the
    // environment); kept files are named on stderr, with their last lines.
    void stop(bool keepFiles = false);

    State getState() const { return m_state; }
    bool isRunning() const { return m_state == State::Running; }
    bool isUnavailable() const { return m_state == State::Unavailable; }
    const std::string& getError() const { return m_error; }
    void setKeepFiles(bool keep) { m_keepFiles = keep; }

    unsigned getReaderCount() const { return static_cast<unsigned>(m_readerNames.size()); }
    const std::vector<std::string>& getReaderNames() const { return m_readerNames; }
    const std::string& getReaderName(unsigned reader) const { return m_readerNames.at(reader); }
    std::uint16_t getPort(unsigned reader) const { return static_cast<std::uint16_t>(FIRST_PORT + reader); }

    pid_t getPcscdPid() const { return m_pid; }
    int getNetnsFd() const { return m_netnsFd; }
    const std::string& getDirectory() const { return m_dir; }
    std::string getSocketPath() const;
    std::string getLogPath() const;
    std::string getTracePath() const;
    const std::shared_ptr<CApduTrace>& getTrace() const { return m_trace; }

    // Inserts an in-process card and returns once pcscd reports it present;
    // destroying the result removes the card. Waits first until the reader
    // is empty: a second card on a busy port would slip in unnoticed.
    std::unique_ptr<CVpcdConnection> insertCard(unsigned reader, CVirtualCard& card);
    // Removes a card and returns once pcscd reports the reader empty.
    bool removeCard(unsigned reader, std::unique_ptr<CVpcdConnection>& card);
    // Starts a card executable in the sandbox's network namespace with
    // `arguments` plus "--port <port> --trace <trace> --label <reader name>",
    // and returns its PID once the card is present (-1 on failure).
    pid_t spawnCard(unsigned reader, const std::string& executable,
                    const std::vector<std::string>& arguments);
    // Kills a spawned card (removal) and waits until the reader is empty.
    bool killCard(unsigned reader, pid_t card);
    // Starts a program (found on PATH) in the sandbox's network namespace,
    // as spawnCard does a card, so that what it serves or reaches on
    // loopback stays in the sandbox; it leads a process group of its own,
    // with standard output and error to `output` (appended). Returns its
    // PID once it has been executed, or -1 with the reason in getError().
    // restart() and stop() end the groups still running.
    pid_t spawnProgram(const std::vector<std::string>& command, const std::string& output);
    // Ends a spawned program's process group: SIGTERM, SIGKILL after
    // `grace`; false when it was not one of this sandbox's.
    bool stopProgram(pid_t program, std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

    // Waits with SCardGetStatusChange until the reader holds a card (or none).
    bool waitForCard(unsigned reader, bool present, std::chrono::milliseconds timeout);
    bool waitForCard(unsigned reader, bool present)
    {
        return waitForCard(reader, present, m_options.cardTimeout);
    }

private:
    bool fail(State state, const std::string& message);
    bool createFolder(std::string& error);
    bool writeConfig(const std::string& driver, std::string& error);
    bool launch(const std::string& pcscd, bool disablePolkit);
    bool claimClient();
    bool waitUntilReady();
    void stopPcscd();
    // Kills the spawned cards and programs.
    void endSpawned();
    std::string tail(const std::string& path, std::size_t lines) const;

    Options m_options;
    State m_state = State::Stopped;
    std::string m_error;
    bool m_keepFiles = false;
    std::string m_dir;
    std::vector<std::string> m_readerNames;
    pid_t m_pid = -1;
    int m_netnsFd = -1;
    std::shared_ptr<CApduTrace> m_trace;
    std::vector<pid_t> m_spawned;
    std::vector<pid_t> m_programs;
};

} // namespace pcsctest
