#ifndef VELKA_TEST_CTEXTLOGSINK_H
#define VELKA_TEST_CTEXTLOGSINK_H

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Toolbox/CLog.h"

namespace velkatest
{

// A trace sink writing every line into a text the test keeps, so the lines
// outlive the sink, which closing the logger deletes.
class CTextLogSink : public CLog
{
public:
    explicit CTextLogSink(std::string& text) : m_text(text) {}
    int writeLog(unsigned int, const char* format, va_list args) override
    {
        char line[2048];
        std::vsnprintf(line, sizeof(line), format, args);
        m_text += line;
        return 0;
    }
    int writeLog(unsigned int, const char* text) override
    {
        m_text += text;
        return 0;
    }
    int setLogLevel(Severity) override { return 0; }
    void setLogHeader(const char*, unsigned int) override {}
    int openLog(const char*) override { return 0; }

private:
    std::string& m_text;
};

} // namespace velkatest

#endif
