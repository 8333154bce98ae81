// The image as the engine loads it: three exports, and a module from getCardModule.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CardModuleImage.h"
#include "ImageSymbols.h"

TEST(Sorvan22ImageTest, ExportsTheEntryPointsOnly)
{
    std::set<std::string> symbols;
    ASSERT_TRUE(velkatest::exportedSymbols(VELKA_SORVAN22_IMAGE, symbols));
    EXPECT_EQ(symbols, (std::set<std::string>{"getCardModule", "DllInit", "DllExit"}));
    std::string error;
    EXPECT_TRUE(velkatest::makesCardModule(VELKA_SORVAN22_IMAGE, "Sorvan 2.2", error)) << error;
}
