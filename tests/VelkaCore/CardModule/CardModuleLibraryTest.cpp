// A card-module library's way out: the detach line once, however often
// DllExit and the unload handler ask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardModule/CCardModuleLibrary.h"
#include "Toolbox/CLog.h"
#include "Toolbox/CLogger.h"

namespace
{

class CMemorySink : public CLog
{
public:
    explicit CMemorySink(std::vector<std::string>& lines) : m_lines(lines) {}
    int writeLog(unsigned int, const char* format, va_list args) override
    {
        char text[512];
        vsnprintf(text, sizeof(text), format, args);
        m_lines.push_back(text);
        return 0;
    }
    int writeLog(unsigned int, const char* text) override
    {
        m_lines.push_back(text);
        return 0;
    }
    int setLogLevel(Severity) override { return 0; }
    void setLogHeader(const char*, unsigned int) override {}
    int openLog(const char*) override { return 0; }

private:
    std::vector<std::string>& m_lines;
};

TEST(CardModuleLibraryTest, DetachRunsOnce)
{
    std::vector<std::string> lines;
    CLogger::getInstance(__FILE__, __LINE__)->addLogger(new CMemorySink(lines));
    CCardModuleLibrary::detach("QelMSFTMod");
    // A sink added after the first detach hears nothing of a second one.
    CLogger::getInstance(__FILE__, __LINE__)->addLogger(new CMemorySink(lines));
    CCardModuleLibrary::detach("QelMSFTMod");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("QelMSFTMod.dll DLL PROCESS DETACH\r\n"), std::string::npos);
    CLogger::close();
}

} // namespace
