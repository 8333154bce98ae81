/*
 * Appends time-stamped lines to a text file through one descriptor that stays open for the
 * object's lifetime. APDUs are turned into hex text first and then take the same path as free
 * text, through writeLine(). Reading back goes through the path instead, since the descriptor is
 * write-only.
 */
#include "CApduTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "CHex.h"

namespace pcsctest
{

CApduTrace::CApduTrace(const std::string& path) : m_path(path)
{
    // O_APPEND puts every write at the current end, so lines already in the file stay. If the open
    // fails, m_fd is negative and writeLine() does nothing.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

CApduTrace::~CApduTrace()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string CApduTrace::readText() const
{
    std::ifstream in(m_path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void CApduTrace::writeLine(const std::string& label, const std::string& text)
{
    if (m_fd < 0)
        return;
    using namespace std::chrono;
    // Microseconds since the epoch, split for the stamp: 1700000000000042 prints as
    // 1700000000.000042, the fraction padded to six digits.
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld ", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    std::string line = stamp;
    line += '[';
    line += label;
    line += "] ";
    line += text;
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    // A short write continues with the rest; an error drops what is left of the line.
    while (left)
    {
        const ssize_t n = ::write(m_fd, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void CApduTrace::writeApdu(const std::string& label, const char* direction, const Bytes& apdu,
                           bool headerOnly)
{
    std::string text = direction;
    text += ' ';
    if (headerOnly && apdu.size() > 5)
    {
        text += CHex::toString(apdu.data(), 5);
        text += " ...";
    }
    else
    {
        text += CHex::toString(apdu);
    }
    writeLine(label, text);
}

} // namespace pcsctest
