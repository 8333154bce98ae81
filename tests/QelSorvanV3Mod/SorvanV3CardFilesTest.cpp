// The module's file and key-store commands as the virtual card takes them.
#include <gtest/gtest.h>

#include <pcsclite.h>

#include "SorvanV3CardSupport.h"
#include "TestHex.h"

namespace
{

using namespace sorvantest;
using sorvancard::CSorvanV3Card;

TEST(SorvanV3CardFiles, CreateResizeAndInitToken)
{
    CSorvanBench bench(CSorvanV3Card::Options(), "none", false);
    ASSERT_EQ(bench.module._selectApplication(), 0u);
    CString attributes("0000000000000000");
    ASSERT_EQ(bench.module._createFile(8, 0x5032, attributes), 0u);
    unsigned int size = 0;
    ASSERT_EQ(bench.module._selectFile(0x5032u, size), 0u);
    EXPECT_EQ(size, 8u);
    // The same identifier a second time is refused with 0x50, while the first file stays.
    EXPECT_EQ(bench.module._createFile(8, 0x5032, attributes), 0x50u);

    ASSERT_EQ(bench.module._resizeFile(CString("5032"), 0x0020), 0u);
    CBuffer fcp(0);
    ASSERT_EQ(bench.module.selectFile(0x5032u, fcp), 0u);
    EXPECT_EQ(bench.module.getSizeOfCurrentFile(), 0x20u);
    // Read as tags: 62 15 wraps 21 bytes, 80 02 0020 is the new size of 32, 83 02 5032 the
    // identifier, and 86 08 the eight attribute bytes given at creation.
    EXPECT_EQ(std::string(static_cast<const char*>(fcp.GetString(0))), "621580020020820101830250328608"
                                                                       "0000000000000000");

    // A key template in three chained pieces arrives whole (and is refused
    // as a whole: it is no template of the key store).
    const std::string key = velkatest::countingHex(500);
    ASSERT_EQ(bench.module.putKey(CString(key.c_str())),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    {
        std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
        // The card records the bytes it was sent even though it refuses them, so the joined pieces
        // can be compared with the input.
        ASSERT_EQ(bench.card.keys().size(), 1u);
        EXPECT_EQ(velkatest::toHex(bench.card.keys().front()), key);
    }

    ASSERT_EQ(bench.module.initToken(), 0u);
    // Initialising must remove the file made above, so selecting it now fails.
    EXPECT_EQ(bench.module._selectFile(0x5032u, size), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(bench.module._selectFile(0x8008u, size), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
    EXPECT_TRUE(bench.card.keys().empty());
    // 31 32 33 34 are the ASCII digits "1234", filled up with FF to eight bytes.
    EXPECT_EQ(velkatest::toHex(bench.card.storedPin(CSorvanV3Card::USER)), "31323334FFFFFFFF");
}

} // namespace
