// The virtual card's key store as the module's key commands meet it.
#include <gtest/gtest.h>

#include <pcsclite.h>

#include <string>

#include "SorvanV3CardSupport.h"
#include "TestHex.h"

namespace
{

using namespace sorvantest;
using sorvancard::CSorvanV3Card;

const char* const kAccess = "008300830081008100810083";

std::string slot(const char* type, const char* reference, const std::string& access = kAccess)
{
    char length[3];
    std::snprintf(length, sizeof(length), "%02X", static_cast<unsigned int>(access.size() / 2));
    return std::string("A1") + (access.size() == 24 ? "14" : "16") + "8001" + type + "8301" + reference +
           "86" + length + access;
}

TEST(SorvanV3CardKeys, SlotsAreTakenOnceAndTemplatesChecked)
{
    CSorvanBench bench(CSorvanV3Card::Options(), "transport");
    EXPECT_EQ(bench.module.putKey(CString(slot("08", "05").c_str())), 0u);
    EXPECT_EQ(bench.module.putKey(CString(slot("08", "05").c_str())), 0x50u);
    // A secret key's slot carries fourteen access bytes.
    EXPECT_EQ(bench.module.putKey(CString(slot("05", "06", "0000000000000000000000000000").c_str())), 0u);
    for (const std::string& bad :
         {std::string("A1038001"), slot("08", "20"), slot("08", "00"),
          std::string("A10F800108830107860700830083008100"), std::string("30028001")})
        EXPECT_EQ(bench.module.putKey(CString(bad.c_str())),
                  static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER))
            << bad;
    // A value that is no key of the slot's type.
    EXPECT_EQ(bench.module.putKey(CString("A10E800108830105A5067F48007F4900")),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(bench.module.deleteCryptographicObject(0x08, 0x05), 0u);
    EXPECT_NE(bench.module.deleteCryptographicObject(0x08, 0x05), 0u);
    std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
    EXPECT_FALSE(bench.card.keyStore().holds(0x05));
    EXPECT_TRUE(bench.card.keyStore().holds(0x06));
}

TEST(SorvanV3CardKeys, EnvironmentsNeedAKeyAndOperationsTheirEnvironment)
{
    CSorvanBench bench(CSorvanV3Card::Options(), "transport");
    EXPECT_NE(bench.module._initsign(0x09, 17), 0u);
    ASSERT_EQ(bench.module.putKey(CString(slot("0D", "09", "000000000000000000000000").c_str())), 0u);
    EXPECT_EQ(bench.module._initdecipher(0x09, 21, 0, nullptr), 0u);
    // A signature under a deciphering environment, and a slot without a key.
    unsigned char data[32] = {};
    unsigned char out[128];
    unsigned char* output = out;
    unsigned int length = sizeof(out);
    EXPECT_NE(bench.module._sign(data, 32, &output, &length), 0u);
    ASSERT_EQ(bench.module._initsign(0x09, 22), 0u);
    length = sizeof(out);
    EXPECT_NE(bench.module._sign(data, 32, &output, &length), 0u);
}

} // namespace
