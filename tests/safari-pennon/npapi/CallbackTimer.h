#ifndef PENNON_TEST_CALLBACKTIMER_H
#define PENNON_TEST_CALLBACKTIMER_H

#include <wx/timer.h>

#include <functional>

namespace pennontest
{

// A toolkit timer that calls a function; it fires inside modal runs too.
class CallbackTimer : public wxTimer
{
public:
    explicit CallbackTimer(std::function<void()> f) : m_f(std::move(f)) {}
    void Notify() override { m_f(); }

private:
    std::function<void()> m_f;
};

} // namespace pennontest

#endif
