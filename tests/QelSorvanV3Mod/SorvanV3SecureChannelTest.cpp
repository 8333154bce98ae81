// The SCP01 channel against the virtual card, whose side is OpenSSL's
// triple DES: key loading, the wrapping of each data length, fresh
// challenges and keys per command, and the failures that leave no output.
#include <gtest/gtest.h>

#include <pcsclite.h>

#include "SorvanV3CardSupport.h"
#include "TestHex.h"

namespace
{

using namespace sorvantest;
using sorvancard::CSorvanV3Card;
using velkatest::fromHex;
using velkatest::toHex;

// Fixes the host challenge so that each byte of the first channel can be computed independently,
// then compares the three commands of that channel in full and the closing ones by their headers.
TEST(SorvanV3SecureChannel, AVerifyTravelsInAChannelOfItsOwnWithTheReferenceKeys)
{
    const CSorvanV3Card::Options options = smCard();
    CSorvanBench bench(options, "transport");
    ASSERT_EQ(bench.module.loadSMKeys(), 0u);
    // The challenge is fixed and the logs are cleared only after the keys are loaded. The reads of
    // the key file are then out of the way, and index 0 is the INITIALIZE UPDATE of the first
    // channel.
    bench.module.fixedChallenge = fromHex("1122334455667788");
    bench.reader.sent.clear();
    bench.reader.answers.clear();
    PinHolder pin("1234");
    unsigned int tries = 0;
    EXPECT_EQ(bench.module.authenticatePin(L"user", &pin, 4, &tries), 0u);
    EXPECT_EQ(bench.module.isAuthenticate(), 1);

    // The reference: the card keys, the session keys and the MACs as
    // OpenSSL computes them from the card's own answer.
    ASSERT_GE(bench.reader.sent.size(), 6u);
    const Bytes host = fromHex("1122334455667788");
    EXPECT_EQ(bench.reader.sent[0], "8050000008" + toHex(host));
    const Bytes update = bench.reader.answers[0];
    // The 30 bytes are 10 of diversification data, 2 of key information, 8 of card challenge, 8 of
    // card cryptogram and the 2 of the status word. The slices below depend on this layout.
    ASSERT_EQ(update.size(), 30u);
    const Bytes kdd(update.begin(), update.begin() + 10);
    const Bytes cardChallenge(update.begin() + 12, update.begin() + 20);
    // Two derivations in a row: the diversification data and a key number (1 for encryption, 2 for
    // the MAC) turn the master key into the card's key, and the two challenges turn that into the
    // session key.
    const Bytes sEnc =
        CSorvanV3Card::sessionKey(CSorvanV3Card::cardKey(options.encKey, kdd, 1), host, cardChallenge);
    const Bytes sMac =
        CSorvanV3Card::sessionKey(CSorvanV3Card::cardKey(options.macKey, kdd, 2), host, cardChallenge);
    const Bytes zero(8, 0);
    // The host cryptogram takes the card challenge first and the host challenge second; the other
    // order would give a different MAC.
    const Bytes hostCryptogram =
        CSorvanV3Card::fullMac(sEnc, zero, CSorvanV3Card::pad80(cat({cardChallenge, host})));
    // Lc is already 0x10 in the MACed header: 8 bytes of cryptogram and the 8 of the MAC still to
    // be appended. This first MAC starts from a zero vector.
    const Bytes cMac0 = CSorvanV3Card::fullMac(
        sMac, zero, CSorvanV3Card::pad80(cat({fromHex("8482030010"), hostCryptogram})));
    EXPECT_EQ(bench.reader.sent[1], "8482030010" + toHex(hostCryptogram) + toHex(cMac0));
    // The PIN 1234 in ASCII, filled up with FF to eight bytes.
    const Bytes block = fromHex("31323334FFFFFFFF");
    // A length byte goes before the data, so 1 + 8 = 9 bytes are padded with 80 and zeros to 16.
    const Bytes encrypted = CSorvanV3Card::tdesCbc(sEnc, CSorvanV3Card::pad80(cat({{0x08}, block})), true);
    // The MAC is chained, starting from the one of EXTERNAL AUTHENTICATE, and it covers the clear
    // block. Its header therefore has Lc 0x10 = 8 + 8, while the command that is sent has 0x18 =
    // 16 + 8.
    const Bytes cMac =
        CSorvanV3Card::fullMac(sMac, cMac0, CSorvanV3Card::pad80(cat({fromHex("0420000110"), block})));
    EXPECT_EQ(bench.reader.sent[2], "0420000118" + toHex(encrypted) + toHex(cMac));
    // The closing command in a second channel.
    EXPECT_EQ(bench.reader.sent[3].substr(0, 10), "8050000008");
    EXPECT_EQ(bench.reader.sent[4].substr(0, 10), "8482030010");
    // The closing command has no data, so its eight bytes are the MAC alone.
    EXPECT_EQ(bench.reader.sent[5].substr(0, 10), "042000C008");
    // The card's record is read under the card's own mutex.
    std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
    EXPECT_EQ(bench.card.unwrapped().front(), cat({fromHex("0020000108"), block}));
}

TEST(SorvanV3SecureChannel, EveryDataLengthIsWrappedAsTheCardUnwrapsIt)
{
    struct Row
    {
        size_t length;
        size_t encrypted;
    };
    // The length byte counts towards the padding, and padding is added only when needed: 1 + 7 = 8
    // stays one block, 1 + 8 = 9 grows to 16, 1 + 3 = 4 grows to 8. With no data there is no
    // length byte either, and only the MAC is left.
    const Row rows[] = {{8, 16}, {7, 8}, {3, 8}, {0, 0}};
    for (const Row& row : rows)
    {
        // A new bench for each row, so that the card has unwrapped exactly one command when it is
        // checked.
        CSorvanBench bench(smCard(), "transport");
        ASSERT_EQ(bench.module.loadSMKeys(), 0u);
        Bytes data(row.length, 0x5A);
        CBuffer body(data.data(), static_cast<int>(data.size()));
        // The class goes in as 0C and is changed to 04 in the caller's header once the command is
        // wrapped.
        unsigned char headerBytes[] = {0x0C, 0xB0, 0x00, 0x00};
        CBuffer header(headerBytes, 4);
        CBuffer output(0);
        bench.module.computeSecureMessagingEncMac(nullptr, &body, &header, body, body, &output);
        EXPECT_EQ(header[0], 0x04) << row.length;
        ASSERT_EQ(static_cast<size_t>(output.GetLength()), row.encrypted + 8) << row.length;
        // The card checks the C-MAC and deciphers the data.
        Bytes wrapped = {0x04, 0xB0, 0x00, 0x00, static_cast<unsigned char>(output.GetLength())};
        wrapped.insert(wrapped.end(), output.GetLPBYTE(), output.GetLPBYTE() + output.GetLength());
        Bytes reply;
        bench.card.handleMessage(wrapped, reply, nullptr, "sorvan");
        std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
        ASSERT_EQ(bench.card.unwrapped().size(), 1u) << row.length;
        // The card gives back class 00 and the original data. Without data the expected command
        // ends after P2, with no Lc byte.
        Bytes expected = {0x00, 0xB0, 0x00, 0x00};
        if (row.length > 0)
        {
            expected.push_back(static_cast<unsigned char>(row.length));
            expected.insert(expected.end(), data.begin(), data.end());
        }
        EXPECT_EQ(bench.card.unwrapped().front(), expected) << row.length;
    }
}

TEST(SorvanV3SecureChannel, TwoCommandsTwoChallengesTwoKeyPairs)
{
    // No fixed challenge here, unlike in the reference test: the module has to make its own for
    // each channel.
    CSorvanBench bench(smCard(), "transport");
    ASSERT_EQ(bench.module.loadSMKeys(), 0u);
    PinHolder pin("1234");
    EXPECT_EQ(bench.module.authenticatePin(L"user", &pin, 4, nullptr), 0u);
    std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
    // Command and closing: two channels, each its own challenge and keys.
    ASSERT_EQ(bench.card.hostChallenges().size(), 2u);
    EXPECT_NE(bench.card.hostChallenges()[0], bench.card.hostChallenges()[1]);
    EXPECT_NE(bench.card.sessionEncKeys()[0], bench.card.sessionEncKeys()[1]);
}

TEST(SorvanV3SecureChannel, AChannelThatDoesNotOpenGivesNoOutputAndTheCardRefuses)
{
    // Knob 0 cuts the answer to INITIALIZE UPDATE short, knob 1 falsifies the card cryptogram. The
    // first fails on length, the second on the comparison.
    for (int knob = 0; knob < 2; ++knob)
    {
        CSorvanBench bench(smCard(), "transport");
        ASSERT_EQ(bench.module.loadSMKeys(), 0u);
        {
            // The lock is held for the setting alone and released before the module talks to the
            // card.
            std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
            if (knob == 0)
                bench.card.setShortInitializeUpdate(true);
            else
                bench.card.setWrongCryptogram(true);
        }
        Bytes data(8, 0x31);
        CBuffer body(data.data(), 8);
        unsigned char headerBytes[] = {0x0C, 0x20, 0x00, 0x01};
        CBuffer header(headerBytes, 4);
        CBuffer output(0);
        bench.module.computeSecureMessagingEncMac(nullptr, &body, &header, body, body, &output);
        // On failure the output stays empty and the class stays 0C, so a caller can tell from
        // either that nothing was wrapped.
        EXPECT_EQ(output.GetLength(), 0) << knob;
        EXPECT_EQ(header[0], 0x0C) << knob;

        PinHolder pin("1234");
        EXPECT_NE(bench.module.authenticatePin(L"user", &pin, 4, nullptr), 0u) << knob;
        EXPECT_EQ(bench.module.isAuthenticate(), 0) << knob;
        // All three tries are left: the login failed on the channel, before the card could count a
        // PIN as wrong.
        EXPECT_EQ(bench.card.getTriesLeft(CSorvanV3Card::USER), 3) << knob;
    }
}

TEST(SorvanV3SecureChannel, KeysLoadOnlyWithTheTransportKeyAndA48ByteFile)
{
    struct Row
    {
        const char* settings;
        bool keyFile;
        bool loaded;
    };
    // Only the first row has both a usable setting and a key file. The other three each lack one
    // of them and must end in the same state, without keys.
    const Row rows[] = {{"transport", true, true},
                        {"none", true, false},
                        {"wrongkey", true, false},
                        {"transport", false, false}};
    for (const Row& row : rows)
    {
        CSorvanV3Card::Options options = smCard();
        options.withKeyFile = row.keyFile;
        CSorvanBench bench(options, row.settings);
        EXPECT_EQ(bench.module.loadSMKeys() == 0, row.loaded) << row.settings << row.keyFile;
        EXPECT_EQ(bench.module.smKeysLoaded(), row.loaded) << row.settings << row.keyFile;
        // No setting: the key file is not even read.
        if (std::string(row.settings) != "transport")
        {
            EXPECT_TRUE(bench.reader.sent.empty()) << row.settings;
        }

        // Without keys an SM PIN sends nothing at all.
        if (!row.loaded)
        {
            // The row with the right setting but no file has already sent commands while looking
            // for it, so the log is emptied before the login is tried.
            bench.reader.sent.clear();
            PinHolder pin("1234");
            EXPECT_EQ(bench.module.authenticatePin(L"user", &pin, 4, nullptr),
                      static_cast<unsigned int>(SCARD_E_UNEXPECTED));
            EXPECT_TRUE(bench.reader.sent.empty()) << row.settings << row.keyFile;
        }
    }
}

TEST(SorvanV3SecureChannel, AKeyFileOfAnotherLengthLeavesSecureMessagingOff)
{
    // 40 bytes instead of 48: a card with a shorter key file.
    CSorvanV3Card::Options shortFile = smCard();
    // Two keys of 16 bytes and this one of 8. The total is still a multiple of the DES block, so
    // deciphering alone would not notice; the length has to be checked.
    shortFile.dekKey = fromHex("2122232425262728");
    CSorvanBench other(shortFile, "transport");
    EXPECT_NE(other.module.loadSMKeys(), 0u);
    EXPECT_FALSE(other.module.smKeysLoaded());
}

TEST(SorvanV3SecureChannel, APinWithoutSecureMessagingVerifiesInClearWithoutTheKeyFile)
{
    CSorvanV3Card::Options options;
    options.withKeyFile = false;
    CSorvanBench bench(options, "none", false);
    EXPECT_NE(bench.module.loadSMKeys(), 0u);
    // The failed attempt to load keys does not stop a PIN that needs no secure messaging; the log
    // is cleared so that only the login's commands are compared.
    bench.reader.sent.clear();
    PinHolder pin("1234");
    EXPECT_EQ(bench.module.authenticatePin(L"user", &pin, 4, nullptr), 0u);
    // The VERIFY in clear, then the reader's overwrite of the PIN buffers.
    ASSERT_EQ(bench.reader.sent.size(), 2u);
    // Both commands are 13 bytes long, so the zeros of the second one fall exactly where the PIN
    // block of the first one was.
    EXPECT_EQ(bench.reader.sent[0], "002000010831323334FFFFFFFF");
    EXPECT_EQ(bench.reader.sent[1], "00A40200080000000000000000");
}

TEST(SorvanV3SecureChannel, NewPinBlocksAreEncipheredUnderTheDiversifiedDek)
{
    const CSorvanV3Card::Options options = smCard();
    CSorvanBench bench(options, "transport");
    ASSERT_EQ(bench.module.loadSMKeys(), 0u);
    // Before any channel the DEK is learnt from an INITIALIZE UPDATE.
    bench.module.setPinDescActive(bench.module.profile()->user.get());
    CBuffer block(fromHex("313233343536").data(), 6);
    CBuffer out(0);
    EXPECT_EQ(bench.module.encryptData(block, out), 0u);
    ASSERT_EQ(out.GetLength(), 8);
    // The last answer on record is the one to INITIALIZE UPDATE, which starts with the ten bytes
    // of diversification data.
    const Bytes update = bench.reader.answers.back();
    const Bytes kdd(update.begin(), update.begin() + 10);
    const Bytes dek = CSorvanV3Card::cardKey(options.dekKey, kdd, 3);
    // Six digits are padded with 80 and one zero to a full block, which is enciphered in ECB under
    // key number 3, the DEK itself and not a session key.
    EXPECT_EQ(toHex(Bytes(out.GetLPBYTE(), out.GetLPBYTE() + 8)),
              toHex(CSorvanV3Card::tdesEcb(dek, fromHex("3132333435368000"), true)));

    // A wrong cryptogram: no DEK, no encipherment.
    CSorvanBench refused(options, "transport");
    ASSERT_EQ(refused.module.loadSMKeys(), 0u);
    {
        std::lock_guard<std::recursive_mutex> lock(refused.card.getMutex());
        refused.card.setWrongCryptogram(true);
    }
    refused.module.setPinDescActive(refused.module.profile()->user.get());
    EXPECT_EQ(refused.module.encryptData(block, out), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
}

} // namespace
