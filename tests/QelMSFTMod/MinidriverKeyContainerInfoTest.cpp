// The mkci record and its map.
#include <gtest/gtest.h>

#include "MSFTLibrary/MinidriverKeyContainerInfo.h"
#include "TestHex.h"

namespace
{

using velkatest::Bytes;
using Map = std::map<uint32_t, uint32_t>;

// The first two bytes give the length, high byte first, and pairs of index and value follow. In
// "00 04 01 02 01 05" index 1 appears twice and the first value, 2, is kept. A length of zero
// gives an empty map even when bytes follow.
TEST(MinidriverKeyContainerInfoTest, RecordsDecodeInsideTheirBytes)
{
    const struct
    {
        const char* record;
        Map map;
    } rows[] = {
        {"", {}},
        {"00 02", {}},
        {"00 00 01 02", {}},
        {"00 04 01 02 01 05", {{1, 2}}},
        // An odd length names a pair whose value byte is outside the record.
        {"00 03 00 02 01", {{0, 2}}},
        {"00 03 00 02 01 03", {{0, 2}, {1, 3}}},
        // A length beyond the record reads what is there.
        {"00 FF 03 01 04 02 05", {{3, 1}, {4, 2}}},
    };
    for (const auto& row : rows)
    {
        const Bytes bytes = velkatest::fromHex(row.record);
        CBuffer record(bytes.data(), static_cast<int>(bytes.size()));
        MinidriverKeyContainerInfo info;
        // Despite its name, encode reads the record and fills the map.
        info.encode(record);
        EXPECT_EQ(info.getMap(), row.map) << row.record;
    }
}

// A container is free when its index is missing or its value is 0, and the lowest such index wins.
// Indexes 0 to 19 count, so twenty filled entries give NO_FREE_CONTAINER.
TEST(MinidriverKeyContainerInfoTest, FreeContainerAmongTheTwenty)
{
    // Fills indexes 0 up to count - 1 without a gap, so the first free one equals count.
    const auto filled = [](unsigned int count)
    {
        MinidriverKeyContainerInfo info;
        for (unsigned int i = 0; i < count; ++i)
            info.construct(i, 1);
        return info;
    };
    MinidriverKeyContainerInfo info;
    EXPECT_EQ(info.getFreeContainer(), 0u);
    info.construct(0, 1);
    info.construct(1, 0);
    EXPECT_EQ(info.getFreeContainer(), 1u);
    EXPECT_EQ(filled(10).getFreeContainer(), 10u);
    EXPECT_EQ(filled(19).getFreeContainer(), 19u);
    EXPECT_EQ(filled(20).getFreeContainer(), MinidriverKeyContainerInfo::NO_FREE_CONTAINER);
    MinidriverKeyContainerInfo high;
    high.construct(12, 1);
    EXPECT_EQ(high.getFreeContainer(), 0u);
}

TEST(MinidriverKeyContainerInfoTest, MapOperations)
{
    MinidriverKeyContainerInfo info;
    info.construct(5, 2);
    info.construct(1, 1);
    // Pairs come out in index order, not insertion order, and without the length prefix that
    // encode expects.
    EXPECT_EQ(velkatest::toHex(info.getBuffer().GetVector()), "01010502");
    // Constructing an existing index replaces its value. The map keeps 0x106 whole, while the
    // buffer holds only the low byte, 06.
    info.construct(5, 0x106);
    EXPECT_EQ(info.find(5), 0x106u);
    // One byte each in the record.
    EXPECT_EQ(velkatest::toHex(info.getBuffer().GetVector()), "01010506");
    // A missing index reads as 0, and deleting one, as with 9 below, changes nothing.
    EXPECT_EQ(info.find(7), 0u);
    info.deleteIndex(1);
    info.deleteIndex(9);
    EXPECT_EQ(info.size(), 1u);
    info.clearMap();
    EXPECT_EQ(info.getBuffer().GetLength(), 0);
}

} // namespace
