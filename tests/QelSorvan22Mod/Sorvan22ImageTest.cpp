// The image as the engine loads it: three exports, and a module from getCardModule.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ICardModuleBase.h"
#include "ImageSymbols.h"

TEST(Sorvan22ImageTest, ExportsTheEntryPointsOnly)
{
    std::set<std::string> symbols;
    ASSERT_TRUE(velkatest::exportedSymbols(VELKA_SORVAN22_IMAGE, symbols));
    EXPECT_EQ(symbols, (std::set<std::string>{"getCardModule", "DllInit", "DllExit"}));

    void* image = dlopen(VELKA_SORVAN22_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(image, nullptr) << dlerror();
    using Entry = ICardModuleBase* (*)();
    Entry entry = reinterpret_cast<Entry>(dlsym(image, "getCardModule"));
    ASSERT_NE(entry, nullptr);
    ICardModuleBase* module = entry();
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(module->getCardName(), "Sorvan 2.2");
    module->AddRef();
    if (module->Release() == 0)
        delete module;
    dlclose(image);
}
