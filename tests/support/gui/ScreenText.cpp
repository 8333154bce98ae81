/*
 * Has the tesseract program read a picture in a child process and gathers what it prints, errors
 * included, through one pipe. The exit status alone decides success.
 */
#include "gui/ScreenText.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace velkatest
{

bool readText(const std::string& path, std::string* text, int psm)
{
    text->clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::string mode = std::to_string(psm);
    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        // One thread: tesseract's OpenMP workers spin, and beside other
        // builds and tests that made one reading take minutes.
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execlp("tesseract", "tesseract", path.c_str(), "stdout", "-l", "eng", "--psm", mode.c_str(), nullptr);
        _exit(127);
    }
    // The parent must drop its copy of the write end before reading, since read() reports end of
    // file only once no process holds that end open.
    close(fds[1]);
    if (pid < 0)
    {
        close(fds[0]);
        return false;
    }
    char buffer[1024];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text->append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace velkatest
