/*
 * The constructor creates a temporary folder, writes a bus configuration there and forks
 * dbus-daemon with a pipe on which it prints its address. Reading that line also tells the
 * constructor that the bus is listening. The destructor stops the daemon first and then deletes
 * the folder with its configuration, log and socket.
 */
#include "dbus/CPrivateSessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace velkatest
{

CPrivateSessionBus::CPrivateSessionBus()
{
    char pattern[] = "/tmp/velka-bus-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    m_folder = pattern;
    // Others may reach the socket, so it is the bus that refuses them.
    chmod(m_folder.c_str(), 0755);
    std::string config = m_folder + "/session.conf";
    {
        // The inner scope closes the stream, so the configuration is on disk before the daemon
        // reads it.
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path="
            << m_folder
            << "/bus</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
    }
    int fds[2];
    if (pipe(fds) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0)
    {
        close(fds[0]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        // Its complaints (fd limits of a container) stay out of the test's output.
        int log = open((m_folder + "/bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 2);
        // The write end of the pipe survives exec, so the daemon only needs its number.
        std::string printAddress = "--print-address=" + std::to_string(fds[1]);
        std::string configFile = "--config-file=" + config;
        execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", "--nosyslog", configFile.c_str(),
               printAddress.c_str(), nullptr);
        // Leaves the child without running the parent's exit handlers; the pipe then closes and
        // the parent sees an empty address.
        _exit(127);
    }
    // While the parent held this end open, a daemon that died early would never show as end of
    // file.
    close(fds[1]);
    struct pollfd p = {fds[0], POLLIN, 0};
    char c = 0;
    // The ten seconds apply to each byte, not to the whole line.
    while (m_pid > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        m_address += c;
    close(fds[0]);
}

CPrivateSessionBus::~CPrivateSessionBus()
{
    // The check matters beyond tidiness: kill with -1 would signal every process the user may
    // signal.
    if (m_pid > 0)
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_folder.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

} // namespace velkatest
