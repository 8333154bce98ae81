/*
 * Xvfb picks a free display number itself and writes it to a pipe once it accepts clients, so one
 * read yields both the number and the moment it is ready. The destructor terminates and reaps the
 * server.
 */
#include "gui/CXvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velkatest
{

bool CXvfb::start(const std::string& screen)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    m_pid = fork();
    if (m_pid == 0)
    {
        // The -displayfd argument names descriptor 3, so the pipe has to be there.
        dup2(fds[1], 3);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen.c_str(),
               nullptr);
        _exit(127);
    }
    // With this copy closed, a failed exec shows as end of file at once and start() returns false.
    close(fds[1]);
    std::string number;
    struct pollfd p = {fds[0], POLLIN, 0};
    char c = 0;
    while (m_pid > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return false;
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
    return true;
}

CXvfb::~CXvfb()
{
    if (m_pid > 0)
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

} // namespace velkatest
