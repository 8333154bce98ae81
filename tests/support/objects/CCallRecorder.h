#ifndef VELKA_TEST_CCALLRECORDER_H
#define VELKA_TEST_CCALLRECORDER_H

#include <string>
#include <vector>

// One ordered log of calls shared by the fakes of a test, so a test can
// check the order in which reader, module, profile and objects were driven.
class CCallRecorder
{
public:
    void record(const std::string& call) { m_calls.push_back(call); }
    const std::vector<std::string>& calls() const { return m_calls; }
    void clear() { m_calls.clear(); }
    size_t count(const std::string& call) const
    {
        size_t n = 0;
        for (const std::string& c : m_calls)
            if (c == call)
                ++n;
        return n;
    }

private:
    std::vector<std::string> m_calls;
};

// Records when a recorder is given.
inline void recordCall(CCallRecorder* recorder, const std::string& call)
{
    if (recorder != nullptr)
        recorder->record(call);
}

#endif
