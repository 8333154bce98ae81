// Which commands a full-dump trace shows by their header only.
#include <gtest/gtest.h>

#include "Reader/CApduTracer.h"
#include "TestHex.h"

namespace
{

TEST(ApduTracerTest, SecretCommands)
{
    const struct
    {
        const char* command;
        bool secret;
    } rows[] = {
        {"00 20 00 80 08 31 32 33 34 FF FF FF FF", true},
        // The administrator's value in a response element.
        {"00 87 03 9B 0C 7C 0A 82 08 01 02 03 04 05 06 07 08", true},
        {"00 87 03 9B 0C 7C 0A 80 00 82 06 01 02 03 04 05 06", true},
        // A request for a challenge, a signature input, key agreement: no response value.
        {"00 87 03 9B 04 7C 02 81 00 00", false},
        {"00 87 11 9A 26 7C 24 82 00 81 20 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 "
         "16 17 18 19 1A 1B 1C 1D 1E 1F 00",
         false},
        {"00 87 11 9D 08 7C 06 82 00 85 02 04 05 00", false},
        // A template that runs past the command ends the walk.
        {"00 87 03 9B 06 7C 08 81 10 01 02", false},
        {"00 CB 3F FF 03 5C 01 7E 00", false},
        // An administrator's cryptogram and a key record, whatever the card.
        {"04 82 01 89 08 01 02 03 04 05 06 07 08", true},
        {"80 D8 00 48 03 80 10 00", true},
        {"80 DA 01 6E 04 01 02 03 04", true},
        {"00 A4 02 00 02 10 00 00", false},
        {"00 84 00 00 08", false},
    };
    for (const auto& row : rows)
    {
        const std::vector<unsigned char> bytes = velkatest::fromHex(row.command);
        EXPECT_EQ(CApduTracer::isSecretCommand(bytes.data(), static_cast<DWORD>(bytes.size())), row.secret)
            << row.command;
    }
}

} // namespace
