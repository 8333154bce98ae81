// A library's way out: its exit entry and its unload handler both detach.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "CardModule/CCardModuleLibrary.h"
#include "Toolbox/CLog.h"
#include "Toolbox/CLogger.h"

namespace
{

// Writes into a text the test keeps, so the lines outlive the sink, which
// closing the logger deletes.
class CTextSink : public CLog
{
public:
    explicit CTextSink(std::string& text) : m_text(text) {}
    int writeLog(unsigned int, const char* format, va_list args) override
    {
        char line[512];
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

TEST(CardModuleLibrary, DetachesOnce)
{
    std::string text;
    CLogger::getInstance(__FILE__, __LINE__)->addLogger(new CTextSink(text));
    CCardModuleLibrary::detach("QelFirstMod");
    CLogger::getInstance(__FILE__, __LINE__)->addLogger(new CTextSink(text));
    CCardModuleLibrary::detach("QelFirstMod");
    EXPECT_EQ(text, "QelFirstMod: detach\n");
    CLogger::close();
}

} // namespace
