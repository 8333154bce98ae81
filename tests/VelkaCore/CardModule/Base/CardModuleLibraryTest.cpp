// A library's way out: its exit entry and its unload handler both detach.
#include <gtest/gtest.h>

#include <string>

#include "CTextLogSink.h"
#include "CardModule/CCardModuleLibrary.h"
#include "Toolbox/CLogger.h"

namespace
{

TEST(CardModuleLibrary, DetachesOnce)
{
    std::string text;
    CLogger::getInstance(__FILE__, __LINE__)->addLogger(new velkatest::CTextLogSink(text));
    CCardModuleLibrary::detach("QelFirstMod");
    CLogger::getInstance(__FILE__, __LINE__)->addLogger(new velkatest::CTextLogSink(text));
    CCardModuleLibrary::detach("QelFirstMod");
    EXPECT_EQ(text, "QelFirstMod.dll DLL PROCESS DETACH\r\n");
    CLogger::close();
}

} // namespace
