// The plug-in as the engine loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ICardModuleBase.h"
#include "ImageSymbols.h"

namespace
{

// Checks the built plug-in from outside: its exported symbols are exactly the three entries, and
// these can be looked up by name and called after dlopen. The module objects come from
// getCardModule and are deleted by the caller.
TEST(MsftImageTest, ExportsOnlyTheEntries)
{
    std::set<std::string> symbols;
    ASSERT_TRUE(velkatest::exportedSymbols(VELKA_MSFT_MODULE, symbols));
    EXPECT_EQ(symbols, (std::set<std::string>{"DllExit", "DllInit", "getCardModule"}));
}

TEST(MsftImageTest, ModulesAndTheWayOut)
{
    void* handle = dlopen(VELKA_MSFT_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto getCardModule = reinterpret_cast<ICardModuleBase* (*)()>(dlsym(handle, "getCardModule"));
    auto init = reinterpret_cast<int (*)()>(dlsym(handle, "DllInit"));
    auto exit = reinterpret_cast<void (*)()>(dlsym(handle, "DllExit"));
    ASSERT_NE(getCardModule, nullptr);
    ASSERT_NE(init, nullptr);
    ASSERT_NE(exit, nullptr);
    // The mangled name is the constructor of MSFTCardModule; it must not be found, which leaves
    // the factory as the way to make one.
    EXPECT_EQ(dlsym(handle, "_ZN14MSFTCardModuleC1Ev"), nullptr);
    ICardModuleBase* first = getCardModule();
    ICardModuleBase* second = getCardModule();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_STREQ(first->getDLLModuleName(), "QelMSFTMod");
    EXPECT_STREQ(second->getCardName(), "MSFT");
    EXPECT_EQ(static_cast<const char*>(first->getAid()), std::string("A000000308000010000100"));
    // Both go before dlclose, because the code of their destructors lives in the image.
    delete first;
    delete second;
    init();
    // DllExit, then the unload handler: the detach runs once.
    exit();
    EXPECT_EQ(dlclose(handle), 0);
}

} // namespace
