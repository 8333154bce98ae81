// The security environment and the security operations on a scripted reader.
#include <gtest/gtest.h>

#include <pcsclite.h>

#include <string>
#include <vector>

#include "SorvanV3TestSupport.h"
#include "TestHex.h"

namespace
{

using namespace sorvantest;

// Sends one environment per row and compares the whole command, to show when tag 87 is there and
// how long it is.
TEST(SorvanV3Security, EnvironmentsCarryTheVectorOnlyForBlockCiphers)
{
    const std::vector<unsigned char> iv = fromHex("000102030405060708090A0B0C0D0E0F");
    struct Row
    {
        bool encipher;
        unsigned char reference;
        unsigned char algorithm;
        short aes;
        bool withIv;
        std::string sent;
    };
    // The vector goes out only for algorithms 1 and 2, and the aes flag sets its length: 16 bytes
    // for 1, 8 for 0, cut from the same buffer. Lc follows, 6 + 2 + 16 = 0x18 or 6 + 2 + 8 = 0x10.
    // Algorithms 21 (0x15) and 19 (0x13) drop a vector they are given, leaving the 6 bytes of tags
    // 80 and 83.
    const Row rows[] = {
        {true, 0x05, 2, 1, true,
         "002281B818800102830105"
         "8710000102030405060708090A0B0C0D0E0F"},
        {false, 0x05, 1, 0, true,
         "002241B810800101830105"
         "87080001020304050607"},
        {false, 0x05, 2, 0, false, "002241B806800102830105"},
        {false, 0x07, 21, 1, true, "002241B806800115830107"},
        {false, 0x03, 19, 0, true, "002241B806800113830103"},
    };
    for (const Row& row : rows)
    {
        // A new module per row keeps the list of sent commands down to the one being compared.
        CModuleOnFakeReader card;
        const unsigned char* vector = row.withIv ? iv.data() : nullptr;
        const unsigned int status =
            row.encipher ? card.module._initencipher(row.reference, row.algorithm, row.aes, vector)
                         : card.module._initdecipher(row.reference, row.algorithm, row.aes, vector);
        EXPECT_EQ(status, 0u) << row.sent;
        EXPECT_EQ(card.sent(), std::vector<std::string>{row.sent});
    }

    CModuleOnFakeReader card;
    // Signing uses template B6 with the caller's algorithm, 22 = 0x16. Derivation takes only a key
    // reference: the module puts in algorithm 0x15 itself and uses template B8, as for
    // deciphering.
    EXPECT_EQ(card.module._initsign(0x02, 22), 0u);
    EXPECT_EQ(card.module._initderive(0x04), 0u);
    EXPECT_EQ(card.sent(), (std::vector<std::string>{"002241B606800116830102", "002241B806800115830104"}));
}

TEST(SorvanV3Security, RsaDeciphermentChainsPiecesOf255Bytes)
{
    CModuleOnFakeReader card;
    const std::string cryptogram = velkatest::countingHex(256);
    std::vector<unsigned char> input = fromHex(cryptogram);
    // Each piece gets an answer with data, and the plain text is the answers joined in order: AABB
    // and CCDDEE give five bytes.
    card.reader.queueResponse(answer(0x9000, "AABB"));
    card.reader.queueResponse(answer(0x9000, "CCDDEE"));
    std::vector<unsigned char> plain(256);
    unsigned char* out = plain.data();
    // The length goes in as the room in the buffer and comes back as the bytes written.
    unsigned int length = static_cast<unsigned int>(plain.size());
    ASSERT_EQ(card.module._rsadecipher(input.data(), 256, &out, &length), 0u);
    const std::vector<std::string> sent = card.sent();
    ASSERT_EQ(sent.size(), 2u);
    // 256 bytes split into 255 and 1. Class 10 marks the piece that has another one after it,
    // class 00 the last. A byte is two hex digits, so the first piece ends at digit 510.
    EXPECT_EQ(sent[0], "102A8086FF" + cryptogram.substr(0, 510) + "00");
    EXPECT_EQ(sent[1], "002A808601" + cryptogram.substr(510) + "00");
    EXPECT_EQ(toHex(std::vector<unsigned char>(plain.begin(), plain.begin() + length)), "AABBCCDDEE");

    // Room for less than the answer: nothing copied, the length it needs.
    CModuleOnFakeReader small;
    // 100 bytes fit one command, so the only thing that can fail is the room: four bytes come back
    // for a buffer of three.
    small.reader.queueResponse(answer(0x9000, "AABBCCDD"));
    std::vector<unsigned char> tiny(3, 0x55);
    out = tiny.data();
    length = 3;
    EXPECT_EQ(small.module._rsadecipher(input.data(), 100, &out, &length),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(toHex(tiny), "555555");
    EXPECT_EQ(small.sent().size(), 1u);
}

TEST(SorvanV3Security, SymmetricBlocksGoInPiecesOf248Bytes)
{
    struct Row
    {
        unsigned int length;
        std::vector<std::string> headers;
    };
    // A full piece of 248 bytes goes out with class 10 even when it is the last one, and only a
    // shorter piece has class 00. So 496 ends on class 10, while 500 = 248 + 248 + 4 ends on a
    // piece of four bytes with class 00.
    const Row rows[] = {
        {247, {"002A8086F7"}},
        {248, {"102A8086F8"}},
        {496, {"102A8086F8", "102A8086F8"}},
        {500, {"102A8086F8", "102A8086F8", "002A808604"}},
    };
    for (const Row& row : rows)
    {
        CModuleOnFakeReader card;
        const std::vector<unsigned char> input = fromHex(velkatest::countingHex(row.length));
        // One answer per piece, each as long as its piece: for 500 bytes that is 248, 248 and 4.
        for (unsigned int offset = 0; offset < row.length; offset += 248)
            card.reader.queueResponse(answer(0x9000, repeat("5A", std::min(248u, row.length - offset))));
        std::vector<unsigned char> output(row.length);
        EXPECT_EQ(card.module._decryptBlock(input.data(), output.data(), row.length, 0, 0), 0u) << row.length;
        const std::vector<std::string> sent = card.sent();
        ASSERT_EQ(sent.size(), row.headers.size()) << row.length;
        // Only class, instruction, parameters and Lc are compared here; a full command with its
        // data and Le is checked after the loop.
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].substr(0, row.headers[i].size()), row.headers[i]) << row.length << " " << i;
        EXPECT_EQ(output, std::vector<unsigned char>(row.length, 0x5A)) << row.length;
    }

    CModuleOnFakeReader card;
    const std::vector<unsigned char> input(16, 0x11);
    card.reader.queueResponse(answer(0x9000, repeat("22", 16)));
    std::vector<unsigned char> output(16);
    // Enciphering goes through the same pieces with P1 and P2 swapped: 86 80 in place of 80 86.
    EXPECT_EQ(card.module._encryptBlock(input.data(), output.data(), 16, 0, 0), 0u);
    EXPECT_EQ(card.sent(), std::vector<std::string>{"002A868010" + repeat("11", 16) + "00"});
}

TEST(SorvanV3Security, AShortPieceAnswerIsRefused)
{
    CModuleOnFakeReader card;
    const std::vector<unsigned char> input(500, 0x11);
    card.reader.queueResponse(answer(0x9000, repeat("22", 248)));
    // One byte less than the piece that was sent. The call has to stop there, so the third piece
    // of four bytes is not sent and the count stays at two.
    card.reader.queueResponse(answer(0x9000, repeat("22", 247)));
    std::vector<unsigned char> output(500, 0x00);
    EXPECT_EQ(card.module._encryptBlock(input.data(), output.data(), 500, 0, 0),
              static_cast<unsigned int>(SCARD_F_INTERNAL_ERROR));
    EXPECT_EQ(card.sent().size(), 2u);
    // Only the pieces that answered in full are in the output.
    EXPECT_EQ(output[247], 0x22);
    // The 247 bytes that did arrive are dropped: the output from byte 248 on is as it was before
    // the call.
    EXPECT_EQ(output[248], 0x00);

    CModuleOnFakeReader longer;
    // An answer that is too long is refused as well; 17 bytes would not fit the 16 the caller has
    // room for.
    longer.reader.queueResponse(answer(0x9000, repeat("22", 17)));
    std::vector<unsigned char> block(16);
    EXPECT_EQ(longer.module._decryptBlock(input.data(), block.data(), 16, 0, 0),
              static_cast<unsigned int>(SCARD_F_INTERNAL_ERROR));
}

TEST(SorvanV3Security, SignatureAndDerivationAnswersFitTheCallersRoom)
{
    // A SHA-256 DigestInfo: 19 bytes of prefix and 32 of hash make 51, the Lc 0x33 below.
    const std::vector<unsigned char> data =
        fromHex("3031300D060960864801650304020105000420" + repeat("AB", 32));
    {
        CModuleOnFakeReader card;
        card.reader.queueResponse(answer(0x9000, "0102030405"));
        std::vector<unsigned char> signature(8);
        unsigned char* out = signature.data();
        unsigned int length = 8;
        EXPECT_EQ(card.module._sign(const_cast<unsigned char*>(data.data()), 51, &out, &length), 0u);
        // Room for eight, five bytes answered: the length shrinks to what the card gave.
        EXPECT_EQ(length, 5u);
        EXPECT_EQ(card.sent(), std::vector<std::string>{"002A9E9A33" + toHex(data) + "00"});
    }
    {
        // A failing signature leaves the length 0.
        CModuleOnFakeReader card;
        // Status 6982, security status not satisfied, has its own error code, so a caller can tell
        // it from other failures.
        card.reader.queueResponse(answer(0x6982));
        std::vector<unsigned char> signature(8);
        unsigned char* out = signature.data();
        unsigned int length = 8;
        EXPECT_EQ(card.module._sign(const_cast<unsigned char*>(data.data()), 51, &out, &length),
                  static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
        EXPECT_EQ(length, 0u);
    }
    {
        CModuleOnFakeReader card;
        card.reader.queueResponse(answer(0x9000, repeat("77", 32)));
        std::vector<unsigned char> secret(16, 0x00);
        unsigned char* out = secret.data();
        unsigned int length = 16;
        // An uncompressed point: the byte 04 and two coordinates of 32 bytes, 65 = 0x41 in all.
        const std::vector<unsigned char> point = fromHex("04" + repeat("01", 64));
        EXPECT_EQ(card.module._derive(const_cast<unsigned char*>(point.data()), 65, &out, &length),
                  static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
        // As with deciphering, the length reports the 32 bytes needed and the buffer stays
        // untouched, so the caller can come back with more room.
        EXPECT_EQ(length, 32u);
        EXPECT_EQ(secret, std::vector<unsigned char>(16, 0x00));
        EXPECT_EQ(card.sent(), std::vector<std::string>{"002A808641" + toHex(point) + "00"});
    }
}

} // namespace
