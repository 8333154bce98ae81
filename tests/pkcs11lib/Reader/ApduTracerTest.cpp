// Which commands the reader traces by header only.
#include <gtest/gtest.h>

#include <vector>

#include "Reader/CApduTracer.h"

namespace
{

bool secret(std::vector<unsigned char> command)
{
    return CApduTracer::isSecretCommand(command.data(), static_cast<DWORD>(command.size()));
}

} // namespace

TEST(ApduTracerTest, AdministratorCryptogramsAndKeyRecordsAreSecret)
{
    // EXTERNAL AUTHENTICATE with a cryptogram, PUT KEY with a key record.
    EXPECT_TRUE(secret({0x04, 0x82, 0x01, 0x89, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(secret({0x80, 0xD8, 0x00, 0x48, 0x03, 0x80, 0x10, 0x00}));
    EXPECT_TRUE(secret({0x00, 0x20, 0x00, 0x81, 0x02, 0x31, 0x32}));
    // Data that is no secret stays in the trace.
    EXPECT_FALSE(secret({0x00, 0xA4, 0x02, 0x00, 0x02, 0x10, 0x00}));
    EXPECT_FALSE(secret({0x00, 0x84, 0x00, 0x00, 0x08}));
}
