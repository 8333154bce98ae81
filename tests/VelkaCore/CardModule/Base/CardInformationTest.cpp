// The card model name from the chip and operating-system identifiers.
#include <gtest/gtest.h>

#include <string>

#include "CardModule/CCardInformation.h"
#include "CplcBuilder.h"
#include "Toolbox/CBuffer.h"

namespace
{

std::string modelOf(const std::vector<unsigned char>& bytes)
{
    CBuffer cplc(bytes.data(), static_cast<int>(bytes.size()));
    CCardInformation information;
    return std::string(static_cast<const char*>(information.getCardType(cplc)));
}

// Each row gives ten bytes, two for each identifier. Changing only the last byte from 9B to 9A
// turns a known model into "Unknown", so a partial match does not count.
TEST(CardInformation, NamesTheFirstRowMatchingAllFiveIdentifiers)
{
    struct Case
    {
        const char* identifiers;
        const char* model;
    };
    const Case cases[] = {
        {"47 90 6B 64 82 31 60 90 00 9B", "Nimbo v8.1"},
        {"20 50 50 00 40 41 33 39 00 5E", "Nimbo64 RSA v5.1"},
        {"20 50 50 32 14 42 00 04 01 01", "Tarvel 2.1 V1"},    // first row
        {"47 90 6B 64 82 31 71 94 00 9C", "Nimbo v8.1 R2"},    // last row
        {"40 70 95 16 40 51 22 83 30 13", "Nimbo16 RSA D v2"}, // sixteen characters
        {"41 80 56 73 82 31 81 50 00 64", "Nimbo V7.0"},
        // Release level off by one from row 48.
        {"47 90 6B 64 82 31 60 90 00 9A", "Unknown"},
        {"00 00 00 00 00 00 00 00 00 00", "Unknown"},
    };
    for (const Case& c : cases)
    {
        // All rows share one expectation; the trace adds the identifiers to a failure message to
        // show which row it was.
        SCOPED_TRACE(c.identifiers);
        EXPECT_EQ(modelOf(cplcAnswer(c.identifiers)), c.model);
    }
}

// Pins the shortest usable length: 12 bytes give "Unknown", 13 already give the model, and an
// empty answer is handled like a short one.
TEST(CardInformation, AShortCplcIsUnknown)
{
    std::vector<unsigned char> cplc = cplcAnswer("47 90 6B 64 82 31 60 90 00 9B");
    cplc.resize(12);
    EXPECT_EQ(modelOf(cplc), "Unknown");
    // Built anew because the resize above has cut off bytes that the 13-byte case needs.
    cplc = cplcAnswer("47 90 6B 64 82 31 60 90 00 9B");
    cplc.resize(13);
    EXPECT_EQ(modelOf(cplc), "Nimbo v8.1");
    EXPECT_EQ(modelOf({}), "Unknown");
}

} // namespace
