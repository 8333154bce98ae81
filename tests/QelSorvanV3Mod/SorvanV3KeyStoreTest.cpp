// PUT KEY chains, key deletion and the public keys of key generation.
#include <gtest/gtest.h>

#include <pcsclite.h>

#include <string>

#include "SorvanV3TestSupport.h"
#include "TestHex.h"

namespace
{

using namespace sorvantest;

// Gives the five header bytes of a PUT KEY command as hex. The length counts bytes, not hex
// digits, and must fit in one byte, because it becomes the single Lc byte: 231 gives E7.
std::string header(const std::string& cla, size_t length)
{
    // Two hex digits and the terminator fill this array exactly.
    char lc[3];
    std::snprintf(lc, sizeof(lc), "%02X", static_cast<unsigned int>(length));
    return cla + "DB3FFF" + lc;
}

TEST(SorvanV3KeyStore, TemplatesGoInPiecesOf231Bytes)
{
    struct Row
    {
        size_t length;
        // Class byte and data length in bytes of each expected command. Class 10 says that more
        // data follows, 00 closes the chain.
        std::vector<std::pair<std::string, size_t>> pieces;
    };
    // The limit itself is the edge case: 230 bytes fit in one plain command, but 231 already go
    // out as a chained piece that an empty command has to close. 500 bytes split into 231 + 231 +
    // 38.
    const Row rows[] = {
        {230, {{"00", 230}}},
        {231, {{"10", 231}, {"00", 0}}},
        {500, {{"10", 231}, {"10", 231}, {"00", 38}}},
    };
    for (const Row& row : rows)
    {
        // A fresh reader for each row keeps sent() free of the commands of earlier rows. Nothing
        // is queued, so the reader's own default answer has to count as success.
        CModuleOnFakeReader card;
        const std::string text = velkatest::countingHex(row.length);
        EXPECT_EQ(card.module.putKey(CString(text.c_str())), 0u) << row.length;
        const std::vector<std::string> sent = card.sent();
        ASSERT_EQ(sent.size(), row.pieces.size()) << row.length;
        size_t offset = 0;
        for (size_t i = 0; i < sent.size(); ++i)
        {
            // The offset counts bytes, hence the factor of two. For the empty closing piece of the
            // 231-byte row it equals the length of the text, which substr still accepts and
            // answers with an empty string.
            const std::string data = text.substr(offset * 2, row.pieces[i].second * 2);
            EXPECT_EQ(sent[i], header(row.pieces[i].first, row.pieces[i].second) + data)
                << row.length << " " << i;
            offset += row.pieces[i].second;
        }
    }
}

TEST(SorvanV3KeyStore, ARefusedPieceEndsTheChain)
{
    // 500 bytes would need three commands. The second one is refused, so the third must not go,
    // and the refusal's status becomes the result.
    CModuleOnFakeReader card;
    card.reader.queueResponse(answer(0x9000));
    card.reader.queueResponse(answer(0x6A80));
    EXPECT_EQ(card.module.putKey(CString(velkatest::countingHex(500).c_str())),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(card.sent().size(), 2u);

    // A refusal of the very first piece leaves just that one command.
    CModuleOnFakeReader other;
    other.reader.queueResponse(answer(0x6982));
    EXPECT_EQ(other.module.putKey(CString(velkatest::countingHex(500).c_str())),
              static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_EQ(other.sent().size(), 1u);

    // A template short enough for a single command has its status translated in the same way.
    CModuleOnFakeReader last;
    last.reader.queueResponse(answer(0x6A80));
    EXPECT_EQ(last.module.putKey(CString("A1068001")), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
}

TEST(SorvanV3KeyStore, DeletionOnlyForKeySlots)
{
    // Slots run from 01 to 1F. The references 00 and 20 lie just outside, and for them deletion
    // reports success without sending anything.
    CModuleOnFakeReader card;
    EXPECT_EQ(card.module.deleteCryptographicObject(0x05, 0x20), 0u);
    EXPECT_EQ(card.module.deleteCryptographicObject(0x05, 0x00), 0u);
    EXPECT_TRUE(card.sent().empty());
    // The last valid slot. The template is A1 with six bytes inside: the first argument in field
    // 80 and the slot in field 83, with no key value.
    EXPECT_EQ(card.module.deleteCryptographicObject(0x05, 0x1F), 0u);
    EXPECT_EQ(card.sent(), (std::vector<std::string>{"00DB3FFF08A1068001058301"
                                                     "1F"}));
}

TEST(SorvanV3KeyStore, RsaPublicKeyOfTheGenerationAnswer)
{
    const std::string modulus = velkatest::countingHex(256);
    CModuleOnFakeReader card;
    // The outer length 0109 is 265: four bytes of tag and length before the modulus, 256 bytes of
    // modulus and five bytes for the exponent field.
    card.reader.queueResponse(answer(0x9000, "7F4982010981820100" + modulus + "8203010001"));
    CBuffer exponent;
    CBuffer modulusOut;
    // The exponent is the first output and the modulus the second, the reverse of their order in
    // the answer.
    EXPECT_EQ(card.module.generateRsaAsymmetricKeyPair(CString("AC03800111"), exponent, modulusOut), 0u);
    EXPECT_EQ(card.sent(), (std::vector<std::string>{"0047000005AC0380011100"}));
    EXPECT_EQ(exponent.GetString(0), CString("010001"));
    ASSERT_EQ(modulusOut.GetLength(), 256);
    EXPECT_EQ(std::string(static_cast<const char*>(modulusOut.GetString(0))), modulus);

    // No data: the outputs stay.
    CModuleOnFakeReader empty;
    empty.reader.queueResponse(answer(0x9000));
    CBuffer kept(fromHex("AA").data(), 1);
    // An answer without data still returns 0, so a caller learns from its buffers, not from the
    // status, whether a key arrived.
    EXPECT_EQ(empty.module.generateRsaAsymmetricKeyPair(CString("AC03800111"), kept, modulusOut), 0u);
    EXPECT_EQ(kept.GetLength(), 1);
}

TEST(SorvanV3KeyStore, BadRsaAnswersAreInternalErrors)
{
    // The parser works on the bytes it is given, so this module needs no scripted reader.
    CSorvanV3Module module;
    // Each answer breaks one rule. In the second, field 82 announces three bytes and one is left.
    // In the third, the template announces 32 bytes and eight follow. The last is well formed
    // apart from its first tag byte.
    const char* answers[] = {
        "7F",                       // under two bytes
        "7F4908810101820301",       // the exponent runs past the end
        "7F4920810101820301000100", // the length is longer than the answer
        "7E4906810101820101",       // not a 7F49 template
    };
    for (const char* text : answers)
    {
        std::vector<unsigned char> bytes = fromHex(text);
        CBuffer exponent(0);
        CBuffer modulus(0);
        EXPECT_EQ(module.extractPublicModulusAndExponent(
                      CBuffer(bytes.data(), static_cast<int>(bytes.size())), exponent, modulus),
                  static_cast<unsigned int>(SCARD_F_INTERNAL_ERROR))
            << text;
        // The exponent stays empty even where the modulus field before it could be read.
        EXPECT_EQ(exponent.GetLength(), 0) << text;
    }
}

TEST(SorvanV3KeyStore, EcPointOfTheGenerationAnswer)
{
    // An uncompressed point: the 04 prefix and two 32-byte coordinates, 65 bytes or 41 in hex.
    const std::string point = "04" + velkatest::countingHex(64);
    struct Row
    {
        const char* what;
        std::string answer;
        std::string point;
    };
    // The same point must come out behind all three length forms: 43 is 67, two bytes of field
    // header plus the 65-byte point. In the 81 row, 82 is the length itself: 67 + 2 + 61 = 130.
    // The short rows pin how fields are walked: a second 86 overrides the first, while an 86 that
    // announces five bytes with two left is dropped and the earlier value stands.
    const Row rows[] = {
        {"short length",
         "7F4943"
         "8641" +
             point,
         point},
        // 130 bytes of elements behind a two-byte length field.
        {"81 length",
         "7F498182"
         "8641" +
             point + "873D" + velkatest::countingHex(61),
         point},
        {"later 86 replaces",
         "7F4906"
         "860101"
         "860102",
         "02"},
        {"86 past the end",
         "7F4906"
         "860101"
         "8605AABB",
         "01"},
        {"82 length",
         "7F49820043"
         "8641" +
             point,
         point},
    };
    for (const Row& row : rows)
    {
        CModuleOnFakeReader card;
        card.reader.queueResponse(answer(0x9000, row.answer));
        CBuffer out;
        EXPECT_EQ(card.module.generateEccAsymmetricKeyPair(CString("AC03800116"), out), 0u) << row.what;
        EXPECT_EQ(std::string(static_cast<const char*>(out.GetString(0))), row.point) << row.what;
    }

    // When the card refuses the generation, its status is passed on in translated form.
    CModuleOnFakeReader refused;
    refused.reader.queueResponse(answer(0x6982));
    CBuffer out;
    EXPECT_EQ(refused.module.generateEccAsymmetricKeyPair(CString("AC03800116"), out),
              static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
}

} // namespace
