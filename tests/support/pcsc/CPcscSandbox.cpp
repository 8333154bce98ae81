/*
 * Runs a private pcscd for tests in its own mount and network namespaces, with vpcd readers that
 * virtual cards reach by port. start() creates a temporary folder, writes the reader
 * configuration, forks the daemon, points this process's libpcsclite at its socket and polls until
 * exactly the configured readers are listed. Cards then come from a CVpcdConnection in this
 * process or from a child that joins the daemon's network through m_netnsFd. Failures leave their
 * text in m_error. stop() ends the children before the daemon and then deals with the folder. The
 * claim globals are shared by the sandboxes of a process.
 */
#include "CPcscSandbox.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "CApduTrace.h"
#include "CVpcdConnection.h"

namespace fs = std::filesystem;

namespace pcsctest
{

namespace
{

// Which client-facing sandbox this process's libpcsclite is bound to.
std::mutex g_claimMutex;
const CPcscSandbox* g_claimOwner = nullptr;
// Stays set after stop() has cleared the owner, because libpcsclite keeps the path of its first
// call. claimClient() compares later sandboxes with it.
std::string g_claimedSocket;

// Used twice: findVpcdDriver() searches these folders, and launch() covers those that exist with
// an empty one.
const char* const DRIVER_FOLDERS[] = {"/usr/lib/pcsc/drivers", "/usr/local/lib/pcsc/drivers"};

// Steps of the child between fork and exec, for its error report.
enum ChildStep
{
    // launch() tests for the range STEP_UNSHARE to STEP_HIDE_DRIVERS to recognise the steps that
    // need privileges, so the position of a step in this list matters.
    STEP_SETUP,
    STEP_UNSHARE,
    STEP_PRIVATE,
    STEP_LOOPBACK,
    STEP_BIND_RUN,
    STEP_HIDE_DRIVERS,
    STEP_EXEC
};
// Indexed by ChildStep, so both lists must keep the same order.
const char* const STEP_NAMES[] = {
    "setting up the child", "unshare(CLONE_NEWNS | CLONE_NEWNET)",      "making the mounts private",
    "bringing up lo",       "bind-mounting the sandbox folder on /run", "hiding the USB drivers",
    "starting pcscd"};

// Written in one piece by the child and accepted by the parent only at its full size. It holds
// plain numbers, since a pointer to a text would mean nothing across the two processes.
struct ChildError
{
    int step;
    int error;
};

// Tries the fixed places first, as the sbin folders are often not in an ordinary user's PATH, then
// walks PATH. Empty PATH elements are skipped. The result is empty if nothing executable is found.
std::string findProgram(const char* name, std::initializer_list<const char*> preferred)
{
    for (const char* p : preferred)
        if (::access(p, X_OK) == 0)
            return p;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
    {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Read access is enough here, because writeConfig() copies the library and pcscd loads the copy.
std::string findVpcdDriver()
{
    for (const char* folder : DRIVER_FOLDERS)
    {
        const std::string candidate = std::string(folder) + "/serial/libifdvpcd.so";
        if (::access(candidate.c_str(), R_OK) == 0)
            return candidate;
    }
    return {};
}

// pcsc-lite 2 built with polkit refuses clients unless told not to ask it;
// 1.9.9 has no such flag and stops on an unknown option.
bool pcscdHasPolkitSwitch(const std::string& pcscd)
{
    // The program is asked once per process; later calls get the first answer, whatever path they
    // pass.
    static std::once_flag once;
    static bool has = false;
    std::call_once(once,
                   [&]
                   {
                       // The quotes keep a path with blanks in one piece, and stderr is merged in
                       // so that the help text is found on either stream.
                       const std::string command = "'" + pcscd + "' --help 2>&1";
                       if (FILE* p = ::popen(command.c_str(), "r"))
                       {
                           char line[512];
                           // Reads on to the end after a match, so the program is not cut off by a
                           // closed pipe.
                           while (std::fgets(line, sizeof line, p))
                               if (std::strstr(line, "--disable-polkit"))
                                   has = true;
                           ::pclose(p);
                       }
                   });
    return has;
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// pcscd accepts connections on its socket.
bool isListening(const std::string& path)
{
    // A socket file alone proves nothing, as it can exist without a listener. Only a connect that
    // succeeds does; the connection is closed again without sending anything.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds, so the zeroed structure keeps its final
    // null. createFolder() picks a base short enough for the whole path.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// ENOSYS and EINVAL count as refusals too: a kernel built without these namespaces answers
// unshare() that way.
bool isPermissionError(int error)
{
    return error == EPERM || error == EACCES || error == ENOSYS || error == EINVAL;
}

} // namespace

CPcscSandbox::CPcscSandbox() : CPcscSandbox(Options()) {}

CPcscSandbox::CPcscSandbox(Options options) : m_options(std::move(options)) {}

CPcscSandbox::~CPcscSandbox()
{
    stop(m_keepFiles);
}

std::string CPcscSandbox::getSocketPath() const
{
    // The child mounts this run folder over its own /run, so what pcscd creates as
    // /run/pcscd/pcscd.comm shows up here for processes outside its namespace.
    return m_dir + "/run/pcscd/pcscd.comm";
}

std::string CPcscSandbox::getLogPath() const
{
    return m_dir + "/pcscd.log";
}

std::string CPcscSandbox::getTracePath() const
{
    return m_dir + "/apdu.log";
}

// Returns false so that callers can record the state and the message and leave in one statement.
bool CPcscSandbox::fail(State state, const std::string& message)
{
    m_state = state;
    m_error = message;
    return false;
}

bool CPcscSandbox::start()
{
    // A running sandbox is left as it is. From any other state the whole sequence runs again, with
    // a new folder.
    if (m_state == State::Running)
        return true;
    m_error.clear();
    if (m_options.readers < 1 || m_options.readers > MAX_READERS)
        return fail(State::Failed, "a sandbox has 1 to 16 readers, not " + std::to_string(m_options.readers));

    const std::string pcscd =
        findProgram("pcscd", {"/usr/sbin/pcscd", "/usr/local/sbin/pcscd", "/sbin/pcscd"});
    if (pcscd.empty())
        return fail(State::Failed, "pcscd not found (Debian package pcscd)");
    const std::string driver = findVpcdDriver();
    if (driver.empty())
        return fail(State::Failed, "vpcd driver libifdvpcd.so not found (Debian package vsmartcard-vpcd)");

    std::string error;
    if (!createFolder(error) || !writeConfig(driver, error))
        return fail(State::Failed, error);
    if (!launch(pcscd, pcscdHasPolkitSwitch(pcscd)) || !claimClient() || !waitUntilReady())
    {
        // The first fault is saved and put back after the clean-up, so the caller sees the cause
        // and not the state stop() leaves.
        const State state = m_state;
        const std::string message = m_error;
        // A real fault keeps the folder and its logs; "not permitted" has nothing to show.
        stop(state == State::Failed);
        m_state = state;
        m_error = message;
        return false;
    }
    m_state = State::Running;
    return true;
}

bool CPcscSandbox::createFolder(std::string& error)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    // sockaddr_un holds 108 bytes; fall back to /tmp for a deep TMPDIR.
    if (base.size() + std::strlen("/velka-pcsc.XXXXXX/run/pcscd/pcscd.comm") >=
        sizeof(sockaddr_un{}.sun_path))
        base = "/tmp";
    std::string pattern = base + "/velka-pcsc.XXXXXX";
    // mkdtemp() replaces the six X in place, so afterwards the pattern holds the real folder name.
    if (!::mkdtemp(pattern.data()))
    {
        error = "mkdtemp in " + base + ": " + std::strerror(errno);
        return false;
    }
    m_dir = pattern;
    std::error_code ec;
    // run is mounted over /run, conf and lib hold the reader configuration and the driver copies,
    // and nodrivers must stay empty because it is mounted over the driver folders.
    for (const char* sub : {"/run/pcscd", "/conf", "/lib", "/nodrivers"})
        fs::create_directories(m_dir + sub, ec);
    m_trace = std::make_shared<CApduTrace>(getTracePath());
    return true;
}

bool CPcscSandbox::writeConfig(const std::string& driver, std::string& error)
{
    // One entry gives two readers, so an odd count is rounded up: 3 readers make (3 + 1) / 2 = 2
    // entries and 4 names.
    const unsigned entries = (m_options.readers + 1) / 2;
    std::string config;
    m_readerNames.clear();
    for (unsigned i = 0; i < entries; ++i)
    {
        // One copy of the driver per entry: entries sharing one would share its sockets.
        const std::string copy = m_dir + "/lib/vpcd" + std::to_string(i) + ".so";
        std::error_code ec;
        // restart() comes through here again with the same folder; copies that already exist are
        // kept.
        fs::copy_file(driver, copy, fs::copy_options::skip_existing, ec);
        if (ec)
        {
            error = "copying " + driver + ": " + ec.message();
            return false;
        }
        // Entries need distinct names, or pcscd names all readers alike.
        const std::string name = m_options.friendlyName + " " + std::to_string(i);
        config += "FRIENDLYNAME \"" + name + "\"\n";
        // Ports advance by two per entry, one for each of its readers: entry 0 starts at
        // FIRST_PORT, entry 1 at FIRST_PORT + 2.
        config += "DEVICENAME /dev/null:" + std::to_string(FIRST_PORT + 2 * i) + "\n";
        config += "LIBPATH " + copy + "\n\n";
        // The position in this list is the reader number that insertCard() and the other calls
        // take. Reader 3 is the second one of entry 1, so its name ends in "1 00 01". The text
        // must match what pcscd makes of the entry, because waitUntilReady() compares whole names.
        m_readerNames.push_back(name + " 00 00");
        m_readerNames.push_back(name + " 00 01");
    }
    if (!writeFile(m_dir + "/conf/vpcd", config))
    {
        error = "cannot write " + m_dir + "/conf/vpcd";
        return false;
    }
    return true;
}

// Forks pcscd into new namespaces and learns through a pipe whether the child got as far as exec.
// On success m_pid and m_netnsFd are set, but the daemon may not be listening yet;
// waitUntilReady() finds that out. If opening the namespace fails, the daemon is already running
// and the caller has to end it.
bool CPcscSandbox::launch(const std::string& pcscd, bool disablePolkit)
{
    // Everything the child needs is prepared here: between fork and exec it
    // makes system calls only.
    std::vector<std::string> args = {pcscd, "--foreground", "--debug", "--config", m_dir + "/conf"};
    if (disablePolkit)
        args.push_back("--disable-polkit");
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change from here on.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string runDir = m_dir + "/run";
    const std::string emptyDir = m_dir + "/nodrivers";
    std::vector<const char*> hidden;
    for (const char* folder : DRIVER_FOLDERS)
    {
        struct stat st
        {
        };
        // Looked up before the fork; a folder that does not exist cannot be mounted over and is
        // left out.
        if (::stat(folder, &st) == 0 && S_ISDIR(st.st_mode))
            hidden.push_back(folder);
    }
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);

    // Opened for appending, so after a restart() the log still holds the output of the earlier
    // daemon.
    const int logFd = ::open(getLogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2];
    // The pipe ends close on exec. A successful exec therefore gives the parent an empty read,
    // while a failure before it or in it delivers a ChildError.
    if (logFd < 0 || nullFd < 0 || ::pipe2(report, O_CLOEXEC) != 0)
    {
        if (logFd >= 0)
            ::close(logFd);
        if (nullFd >= 0)
            ::close(nullFd);
        return fail(State::Failed, std::string("cannot prepare pcscd's log: ") + std::strerror(errno));
    }
    // Taken before the fork for the check in the child: if the parent died before prctl() took
    // effect, no death signal would come, but getppid() would already differ.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        auto die = [&](int step)
        {
            // errno is stored first, before write() can change it. _exit() then leaves without
            // running the exit handlers or flushing the stdio buffers inherited from the test
            // process.
            const ChildError e{step, errno};
            ssize_t ignored = ::write(report[1], &e, sizeof e);
            (void)ignored;
            ::_exit(127);
        };
        // pcscd must not outlive a test process that is killed.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
            die(STEP_SETUP);
        // The signal mask survives exec. If the test thread had SIGTERM blocked, pcscd would
        // inherit that and not react to stopPcscd().
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // dup2() gives descriptors without the close-on-exec flag, so 0, 1 and 2 stay open in
        // pcscd while the originals close.
        if (::dup2(nullFd, 0) < 0 || ::dup2(logFd, 1) < 0 || ::dup2(logFd, 2) < 0)
            die(STEP_SETUP);
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
            die(STEP_UNSHARE);
        // Where / is a shared mount, the mounts below would otherwise spread to the rest of the
        // system.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            die(STEP_PRIVATE);
        // A new network namespace starts with lo down.
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The socket has to be created after unshare() to act on the new namespace's lo. The
        // present flags are read first, so that setting two of them keeps the others.
        if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &loopback) != 0)
            die(STEP_LOOPBACK);
        loopback.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (::ioctl(s, SIOCSIFFLAGS, &loopback) != 0)
            die(STEP_LOOPBACK);
        // pcscd's socket and pid file live in /run/pcscd, whatever
        // PCSCLITE_CSOCK_NAME says.
        if (::mount(runDir.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0)
            die(STEP_BIND_RUN);
        // The vpcd copies in the sandbox's lib folder are not affected by this, which is why the
        // configuration names them and not the installed library.
        for (const char* folder : hidden)
            if (::mount(emptyDir.c_str(), folder, nullptr, MS_BIND, nullptr) != 0)
                die(STEP_HIDE_DRIVERS);
        ::execv(argv[0], argv.data());
        die(STEP_EXEC);
    }
    ::close(logFd);
    ::close(nullFd);
    ::close(report[1]);
    if (pid < 0)
    {
        ::close(report[0]);
        return fail(State::Failed, std::string("fork: ") + std::strerror(errno));
    }
    // Set before the outcome is known, so that a failure further down still leaves stop() a
    // process to end.
    m_pid = pid;
    ChildError childError{};
    ssize_t n;
    // The parent's own write end is closed by now; while it was open, this read could not see the
    // end of the pipe.
    do
        n = ::read(report[0], &childError, sizeof childError);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // A full record means that the child has given up. It is reaped here and m_pid reset, so
    // stopPcscd() will not signal a number that may belong to another process by then.
    if (n == static_cast<ssize_t>(sizeof childError))
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        m_pid = -1;
        const std::string what =
            std::string(STEP_NAMES[childError.step]) + ": " + std::strerror(childError.error);
        // EPERM from unshare() gives Unavailable, which a caller can tell from a fault; EACCES
        // from exec gives Failed, because that step needs no special rights.
        if (childError.step >= STEP_UNSHARE && childError.step <= STEP_HIDE_DRIVERS &&
            isPermissionError(childError.error))
            return fail(State::Unavailable,
                        "PC/SC sandbox not permitted here (" + what +
                            "); it needs root or CAP_SYS_ADMIN for private mount and network namespaces");
        return fail(State::Failed, "PC/SC sandbox: " + what);
    }
    // By now exec has succeeded, so this is the new namespace and not the parent's. An open
    // descriptor keeps the namespace alive even without a process in it, so it is closed whenever
    // the daemon is stopped.
    m_netnsFd = ::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (m_netnsFd < 0)
        return fail(State::Failed,
                    std::string("cannot open pcscd's network namespace: ") + std::strerror(errno));
    return true;
}

// Replaces the daemon by one with another number of readers, while the folder, the trace and the
// client's claim stay. Spawned cards and programs are ended, and m_netnsFd changes, because the
// new daemon gets a network namespace of its own.
bool CPcscSandbox::restart(unsigned readers)
{
    if (m_state != State::Running)
        return fail(State::Failed, "restart of a sandbox that does not run");
    if (readers < 1 || readers > MAX_READERS)
        return fail(State::Failed, "a sandbox has 1 to 16 readers, not " + std::to_string(readers));
    endSpawned();
    stopPcscd();
    if (m_netnsFd >= 0)
    {
        ::close(m_netnsFd);
        m_netnsFd = -1;
    }
    // Must be set before writeConfig(), which derives the entries and the reader names from it.
    m_options.readers = readers;
    const std::string pcscd =
        findProgram("pcscd", {"/usr/sbin/pcscd", "/usr/local/sbin/pcscd", "/sbin/pcscd"});
    std::string error;
    if (!writeConfig(findVpcdDriver(), error))
        return fail(State::Failed, error);
    // Same folder, same socket path: the one this process's client knows.
    if (!launch(pcscd, pcscdHasPolkitSwitch(pcscd)) || !waitUntilReady())
    {
        // Ends only the daemon; the folder with its logs and the claim remain until stop().
        stopPcscd();
        return false;
    }
    return true;
}

bool CPcscSandbox::claimClient()
{
    // pcscd ignores PCSCLITE_CSOCK_NAME; only this process's client reads
    // it, once, so it is set after the launch and before the first SCard call.
    std::lock_guard<std::mutex> lock(g_claimMutex);
    // The same sandbox may claim again; a different one is turned away while the owner has not
    // been stopped.
    if (g_claimOwner && g_claimOwner != this)
        return fail(State::Failed, "another PC/SC sandbox already serves this process (libpcsclite keeps one "
                                   "socket per process); run the second one in a child process");
    // A sandbox started after another was stopped has a new folder name and thus another socket
    // path, which the client library would not follow.
    if (!g_claimedSocket.empty() && g_claimedSocket != getSocketPath())
        return fail(State::Failed, "this process's PC/SC client is already bound to " + g_claimedSocket);
    ::setenv("PCSCLITE_CSOCK_NAME", getSocketPath().c_str(), 1);
    g_claimOwner = this;
    g_claimedSocket = getSocketPath();
    return true;
}

// Polls until pcscd lists exactly the expected readers. It gives up early when the daemon has
// exited or when the client evidently talks to something else, since waiting longer would not help
// then.
bool CPcscSandbox::waitUntilReady()
{
    const std::set<std::string> expected(m_readerNames.begin(), m_readerNames.end());
    const auto deadline = std::chrono::steady_clock::now() + m_options.readyTimeout;
    std::size_t seen = 0;
    for (;;)
    {
        int status = 0;
        // This call also reaps the daemon, so m_pid is reset and stopPcscd() has nothing left to
        // signal.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_pid = -1;
            return fail(State::Failed, "pcscd exited before it was ready (status " + std::to_string(status) +
                                           "); its log:\n" + tail(getLogPath(), 40));
        }
        SCARDCONTEXT context = 0;
        LONG established = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
        // pcscd may have begun listening just after the first try.
        const bool listening = established != SCARD_S_SUCCESS && isListening(getSocketPath());
        // If this second try fails although the socket accepts connections, the client library is
        // bound to another path, and the branch below reports that at once.
        if (listening)
            established = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
        if (established == SCARD_S_SUCCESS)
        {
            char names[8192];
            DWORD length = sizeof names;
            const LONG rv = SCardListReaders(context, nullptr, names, &length);
            SCardReleaseContext(context);
            std::set<std::string> listed;
            if (rv == SCARD_S_SUCCESS)
                for (const char* p = names; *p; p += std::strlen(p) + 1)
                    listed.insert(p);
            // A foreign name ends the wait, while a missing one does not: with four readers
            // expected, two of them listed means another round. An empty list, as after an error
            // from SCardListReaders(), also leads to another round.
            for (const auto& name : listed)
                if (!expected.count(name))
                    return fail(State::Failed,
                                "the PC/SC client reached another pcscd (reader \"" + name +
                                    "\" is not the sandbox's); was SCard* used before start()?");
            seen = listed.size();
            if (listed == expected)
                return true;
        }
        else if (listening)
            return fail(State::Failed, "pcscd answers on " + getSocketPath() +
                                           " but SCardEstablishContext does not reach it: this process used "
                                           "SCard* before the sandbox started (libpcsclite keeps the socket "
                                           "path of its first call)");
        // Checked after the attempt, so even a timeout of zero gets one full try.
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(State::Failed, "pcscd lists " + std::to_string(seen) + " of " +
                                           std::to_string(expected.size()) + " readers after " +
                                           std::to_string(m_options.readyTimeout.count()) +
                                           " ms; its log:\n" + tail(getLogPath(), 40));
        // Poll: the daemon answers 15-25 ms after it starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void CPcscSandbox::stopPcscd()
{
    // Also protects the kill() below: a pid of -1 would address every process this one may signal,
    // and 0 its own process group.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Zero means that the daemon still runs. It gets five seconds to leave by itself; after
    // SIGKILL the blocking waitpid() collects it, so no zombie remains.
    while (::waitpid(m_pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_pid = -1;
}

// Can be called more than once and in any state: parts that are already gone are skipped, so the
// destructor may follow an explicit stop().
void CPcscSandbox::stop(bool keepFiles)
{
    // The cards and programs go first, while the daemon they talk to is still there.
    endSpawned();
    stopPcscd();
    if (m_netnsFd >= 0)
    {
        ::close(m_netnsFd);
        m_netnsFd = -1;
    }
    m_trace.reset();
    {
        std::lock_guard<std::mutex> lock(g_claimMutex);
        if (g_claimOwner == this)
            g_claimOwner = nullptr;
    }
    if (!m_dir.empty())
    {
        // The log paths are built from m_dir, so the tails are read before it is cleared below.
        // Setting the environment variable keeps the folder even if the caller does not ask for
        // it.
        if (keepFiles || std::getenv("VELKA_PCSC_KEEP"))
        {
            std::fprintf(stderr,
                         "PC/SC sandbox kept in %s\n--- pcscd.log (end) ---\n%s--- apdu.log (end) ---\n%s",
                         m_dir.c_str(), tail(getLogPath(), 30).c_str(), tail(getTracePath(), 30).c_str());
        }
        else
        {
            std::error_code ec;
            fs::remove_all(m_dir, ec);
        }
        m_dir.clear();
    }
    // Failed and Unavailable are left standing, so the reason for a failed start can still be read
    // afterwards.
    if (m_state == State::Running)
        m_state = State::Stopped;
}

// Reads the file from the start and keeps a sliding window, so memory is bounded by the wanted
// lines and not by the size of the log. A file that cannot be opened gives an empty text.
std::string CPcscSandbox::tail(const std::string& path, std::size_t lines) const
{
    std::ifstream in(path);
    std::deque<std::string> last;
    std::string line;
    while (std::getline(in, line))
    {
        last.push_back(line);
        if (last.size() > lines)
            last.pop_front();
    }
    std::string text;
    for (const auto& l : last)
        text += l + "\n";
    return text;
}

// Waits until the reader holds a card, or is empty if present is false. False means that the
// reader number is unknown or that the time ran out.
bool CPcscSandbox::waitForCard(unsigned reader, bool present, std::chrono::milliseconds timeout)
{
    if (reader >= m_readerNames.size())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A busy machine can leave the service or the reader briefly unreachable
    // (a fresh pcscd, a reader being announced): such errors are retried
    // until the deadline rather than taken for the state.
    for (;;)
    {
        // A context per wait: pcsc-lite serialises the calls made on one context.
        SCARDCONTEXT context = 0;
        LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
        if (rv == SCARD_S_SUCCESS)
        {
            SCARD_READERSTATE state{};
            state.szReader = m_readerNames[reader].c_str();
            // With this value the first call returns the current state at once, so a card that is
            // already in the reader is not missed.
            state.dwCurrentState = SCARD_STATE_UNAWARE;
            for (;;)
            {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                // Each round gets only the time that is left. A negative rest is raised to 0,
                // because as an unsigned DWORD it would become a very long wait.
                rv = SCardGetStatusChange(context, static_cast<DWORD>(std::max<long long>(0, left.count())),
                                          &state, 1);
                if (rv != SCARD_S_SUCCESS)
                    break;
                if (state.dwEventState & (present ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY))
                {
                    SCardReleaseContext(context);
                    return true;
                }
                // What was just seen becomes the known state, so the next call blocks until
                // something differs. The CHANGED bit only marks the event and is not part of that
                // state.
                state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
            }
            SCardReleaseContext(context);
        }
        // A timeout has used up the whole remaining time and is final. Other errors are tried
        // again with a new context.
        if (rv == SCARD_E_TIMEOUT || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Connects a card object of this process to a reader and returns once pcscd reports it present.
// The caller owns the connection and passes it to removeCard() to take the card out. On failure
// the result is null and m_error tells why.
std::unique_ptr<CVpcdConnection> CPcscSandbox::insertCard(unsigned reader, CVirtualCard& card)
{
    if (!isRunning() || reader >= m_readerNames.size())
    {
        m_error = "no running sandbox or no reader " + std::to_string(reader);
        return nullptr;
    }
    // Without this wait, a card still in the reader would satisfy the check for presence at the
    // end, and the new card would seem to be inserted.
    if (!waitForCard(reader, false))
    {
        m_error = "reader \"" + m_readerNames[reader] + "\" still holds a card";
        return nullptr;
    }
    auto connection = std::make_unique<CVpcdConnection>(card, m_trace, m_readerNames[reader]);
    std::string error;
    // The port exists only in the daemon's network namespace, so the connection needs m_netnsFd as
    // well.
    if (!connection->connect(getPort(reader), m_netnsFd, &error))
    {
        m_error = error;
        return nullptr;
    }
    connection->start();
    if (!waitForCard(reader, true))
    {
        m_error = "card in \"" + m_readerNames[reader] + "\" not reported present";
        return nullptr;
    }
    return connection;
}

// Empties the caller's pointer in any case. With a null pointer it just waits for the reader to be
// empty.
bool CPcscSandbox::removeCard(unsigned reader, std::unique_ptr<CVpcdConnection>& card)
{
    if (card)
        card->remove();
    card.reset();
    if (!waitForCard(reader, false))
    {
        m_error = "reader \"" + getReaderName(reader) + "\" not reported empty";
        return false;
    }
    return true;
}

// Runs a card as a separate program inside the daemon's network namespace. The executable is a
// path, as execv() does not search PATH, and it has to understand the three options appended
// below.
pid_t CPcscSandbox::spawnCard(unsigned reader, const std::string& executable,
                              const std::vector<std::string>& arguments)
{
    if (!isRunning() || reader >= m_readerNames.size())
    {
        m_error = "no running sandbox or no reader " + std::to_string(reader);
        return -1;
    }
    if (!waitForCard(reader, false))
    {
        m_error = "reader \"" + m_readerNames[reader] + "\" still holds a card";
        return -1;
    }
    std::vector<std::string> args = {executable};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // Placed after the caller's own arguments. The child writes to the same trace path as this
    // process.
    args.insert(args.end(), {"--port", std::to_string(getPort(reader)), "--trace", getTracePath(), "--label",
                             m_readerNames[reader]});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
            ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Done in the child, so the test process itself stays in its own network namespace. The
        // exit code 126 marks a failure here, 127 a failed exec or a parent that is gone.
        if (::setns(m_netnsFd, CLONE_NEWNET) != 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
    {
        m_error = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    // Recorded before the wait, so that a card that runs but never appears is still ended by
    // endSpawned().
    m_spawned.push_back(pid);
    if (!waitForCard(reader, true))
    {
        int status = 0;
        const bool exited = ::waitpid(pid, &status, WNOHANG) == pid;
        // The number is the raw wait status, not the exit code: exit code 126 shows as 126 * 256 =
        // 32256, and 127 as 32512.
        m_error = "card " + executable +
                  (exited ? " exited with status " + std::to_string(status) : " not present");
        // The child is already reaped, so its pid, the last one added, must not be signalled
        // later.
        if (exited)
            m_spawned.pop_back();
        return -1;
    }
    return pid;
}

// Ends a card from spawnCard() and waits for its reader to be empty. A pid that is not in the list
// gets no signal; then only the wait takes place.
bool CPcscSandbox::killCard(unsigned reader, pid_t card)
{
    for (auto it = m_spawned.begin(); it != m_spawned.end(); ++it)
    {
        if (*it == card)
        {
            ::kill(card, SIGTERM);
            ::waitpid(card, nullptr, 0);
            // erase() invalidates the iterator, so the loop has to be left here.
            m_spawned.erase(it);
            break;
        }
    }
    if (!waitForCard(reader, false))
    {
        m_error = "reader \"" + getReaderName(reader) + "\" not reported empty";
        return false;
    }
    return true;
}

void CPcscSandbox::endSpawned()
{
    for (const pid_t card : m_spawned)
    {
        ::kill(card, SIGTERM);
        ::waitpid(card, nullptr, 0);
    }
    m_spawned.clear();
    // stopProgram() takes its pid out of the list at the start, so the loop gets shorter with each
    // round and ends.
    while (!m_programs.empty())
        stopProgram(m_programs.back(), std::chrono::milliseconds(2000));
}

// Starts a program, searched in PATH, in the daemon's network namespace and in a process group of
// its own. Its stdout and stderr are appended to the output file, or dropped if no name is given.
// The returned pid is what stopProgram() takes.
pid_t CPcscSandbox::spawnProgram(const std::vector<std::string>& command, const std::string& output)
{
    if (!isRunning() || command.empty())
    {
        m_error = command.empty() ? "no program to start" : "no running sandbox";
        return -1;
    }
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child reports a failure before exec through the pipe; exec closes
    // it, so an empty read means the program runs.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
    {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(report[0]);
        // Counts the stages passed and doubles as the index into the parent's steps table: 0
        // setpgid, 1 namespace, 2 output, 3 exec. The two must stay in the same order.
        int step = 0;
        auto failed = [&](int which)
        {
            const int codes[2] = {which, errno};
            (void)!::write(report[1], codes, sizeof codes);
            ::_exit(127);
        };
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
            ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // With a group of its own, stopProgram() can reach the program and the processes it
        // started through the negative pid.
        if (::setpgid(0, 0) != 0)
            failed(step);
        ++step;
        if (::setns(m_netnsFd, CLONE_NEWNET) != 0)
            failed(step);
        ++step;
        const int fd = ::open(output.empty() ? "/dev/null" : output.c_str(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0)
            failed(step);
        ++step;
        ::execvp(argv[0], argv.data());
        failed(step);
    }
    ::close(report[1]);
    if (pid < 0)
    {
        ::close(report[0]);
        m_error = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    int codes[2] = {0, 0};
    ssize_t got;
    do
        got = ::read(report[0], codes, sizeof codes);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got != 0)
    {
        static const char* const steps[] = {"setpgid", "entering the sandbox's network namespace",
                                            "opening the output", "exec"};
        // The index is checked before use; a short or failed read gives just the general text. For
        // example, codes {3, ENOENT} become "exec failed: No such file or directory" after the
        // program's name.
        const bool known = got == static_cast<ssize_t>(sizeof codes) && codes[0] >= 0 && codes[0] < 4;
        m_error = command[0] + ": " + (known ? steps[codes[0]] : "start") +
                  (known ? std::string(" failed: ") + std::strerror(codes[1]) : std::string(" failed"));
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    m_programs.push_back(pid);
    return pid;
}

// Ends a program from spawnProgram() together with its group: SIGTERM first, SIGKILL once the
// grace time is over. It returns false for a pid that is not in the list, without sending a
// signal.
bool CPcscSandbox::stopProgram(pid_t program, std::chrono::milliseconds grace)
{
    auto it = std::find(m_programs.begin(), m_programs.end(), program);
    if (it == m_programs.end())
        return false;
    // Removed before anything is signalled, so a second call with the same pid finds nothing and
    // cannot hit a process that was given the number later.
    m_programs.erase(it);
    ::kill(-program, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    // Watches only the program itself, not the other members of its group.
    while (::waitpid(program, nullptr, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() >= end)
        {
            ::kill(-program, SIGKILL);
            ::waitpid(program, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // What the group started and left behind goes too.
    ::kill(-program, SIGKILL);
    return true;
}

} // namespace pcsctest
