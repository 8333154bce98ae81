#ifndef VELKA_TEST_CXVFB_H
#define VELKA_TEST_CXVFB_H

#include <sys/types.h>

#include <string>

namespace velkatest
{

// A private X server for one test program, so no window manager or other
// client changes what is shown. start() sets DISPLAY for this process and
// the programs it starts.
class CXvfb
{
public:
    CXvfb() = default;
    ~CXvfb();
    CXvfb(const CXvfb&) = delete;
    CXvfb& operator=(const CXvfb&) = delete;

    bool start(const std::string& screen = "800x600x24");
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace velkatest

#endif
