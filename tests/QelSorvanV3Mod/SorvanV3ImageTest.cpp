// The plug-in as the engine loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ICardModuleBase.h"
#include "ImageSymbols.h"

namespace
{

TEST(SorvanV3Image, ExportsTheThreeEntriesAndGivesAFreshModuleEachTime)
{
    std::set<std::string> symbols;
    // The whole set is compared, so an additional exported symbol fails the test just as a lost
    // one does.
    ASSERT_TRUE(velkatest::exportedSymbols(VELKA_SORVANV3_MODULE, symbols));
    EXPECT_EQ(symbols, (std::set<std::string>{"DllExit", "DllInit", "getCardModule"}));

    // RTLD_NOW resolves undefined functions here, so a missing dependency fails at the load and
    // not at a later call. RTLD_LOCAL keeps the plug-in's symbols out of other lookups.
    void* library = dlopen(VELKA_SORVANV3_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto getCardModule = reinterpret_cast<ICardModuleBase* (*)()>(dlsym(library, "getCardModule"));
    auto dllInit = reinterpret_cast<int (*)()>(dlsym(library, "DllInit"));
    auto dllExit = reinterpret_cast<void (*)()>(dlsym(library, "DllExit"));
    ASSERT_NE(getCardModule, nullptr);
    ASSERT_NE(dllInit, nullptr);
    ASSERT_NE(dllExit, nullptr);
    ICardModuleBase* first = getCardModule();
    ICardModuleBase* second = getCardModule();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The caller deletes each module, so handing out one shared instance would end in a double
    // delete.
    EXPECT_NE(first, second);
    EXPECT_STREQ(first->getDLLModuleName(), "QelSORVANV3Mod");
    EXPECT_STREQ(second->getCardName(), "SORVANV3");
    // The engine deletes what it made.
    delete first;
    // Both objects must go before dlclose, because their destructor code lives in the library.
    delete second;
    dllInit();
    // The exit entry, then the unload handler: one detach.
    dllExit();
    dllExit();
    EXPECT_EQ(dlclose(library), 0);
}

} // namespace
