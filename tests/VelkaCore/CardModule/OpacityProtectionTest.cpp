/*
 * Exercises the protected channel to the card, from its cryptographic pieces up to the decision
 * whether a command may leave at all. CMAC, key derivation input and certificate parsing are
 * compared with fixed bytes. The wrapping tests then start a session with known keys on a scripted
 * reader, look at the bytes it received and forge answers with the same keys and chaining value.
 * The last tests run the whole stack and check that a failed establishment stops a command that
 * needs protection, while one that does not need it goes out in plain.
 */
#include "FakeReaderLayer.h"

#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/COpacityStack.h"
#include "CardModule/COpacityStackSmEncapsulationLayer.h"
#include "CardModule/OpacityCrypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace
{

// Chooses the cipher by key length: 32 bytes mean AES-256, and any other length is taken as
// AES-128, so callers must pass 16 or 32. The full 16-byte MAC is returned, and users that need a
// shorter one cut it themselves.
std::vector<unsigned char> mac16(const std::vector<unsigned char>& key,
                                 const std::vector<unsigned char>& message)
{
    std::vector<unsigned char> out(16);
    if (key.size() == 32)
    {
        EXPECT_TRUE(cmac_aes_256(key.data(), message.data(), message.size(), out.data()));
    }
    else
    {
        EXPECT_TRUE(cmac_aes_128(key.data(), message.data(), message.size(), out.data()));
    }
    return out;
}

TEST(OpacityCmacTest, MatchesTheSp800_38bExamples)
{
    const std::vector<unsigned char> key128 = hexBytes("2b7e151628aed2a6abf7158809cf4f3c");
    const std::vector<unsigned char> key256 =
        hexBytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const std::vector<unsigned char> m16 = hexBytes("6bc1bee22e409f96e93d7e117393172a");
    const std::vector<unsigned char> m64 =
        hexBytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    // The empty message takes the branch where the last block is padded, while 16 and 64 bytes end
    // on a full block and take the other one. Both key sizes go through both.
    EXPECT_EQ(hexText(mac16(key128, {})), hexText(hexBytes("bb1d6929e95937287fa37d129b756746")));
    EXPECT_EQ(hexText(mac16(key128, m16)), hexText(hexBytes("070a16b46b4d4144f79bdd9dd04a287c")));
    EXPECT_EQ(hexText(mac16(key128, m64)), hexText(hexBytes("51f0bebf7e3b9d92fc49741779363cfe")));
    EXPECT_EQ(hexText(mac16(key256, {})), hexText(hexBytes("028962f61b7bf89efc6b551f4667d983")));
    EXPECT_EQ(hexText(mac16(key256, m16)), hexText(hexBytes("28a7023f452e8f82bd4bf28d8c37c35c")));
    EXPECT_EQ(hexText(mac16(key256, m64)), hexText(hexBytes("e1992190549f6ed5696a2c056c315410")));
}

TEST(OpacityKeyDerivationTest, OtherInfoLayoutPerSuite)
{
    std::vector<unsigned char> point(97);
    for (size_t i = 0; i < point.size(); ++i)
    {
        point[i] = static_cast<unsigned char>(i);
    }
    point[0] = 0x04;
    const std::vector<unsigned char> cardId = hexBytes("C1 C2 C3 C4 C5 C6 C7 C8");
    // Holds the 24 bytes the larger suite needs; suite 0x27 reads only the first 16.
    std::vector<unsigned char> nonce(24, 0xEE);
    unsigned char out[80];
    // The 61 bytes are 6 of algorithm data, the 8-byte host identifier, 20 from 01 00 to the
    // length byte 08, the 8-byte card identifier, the length byte 10, 16 nonce bytes and the
    // closing 01 00. From the point only the 16 bytes after its leading 04 are used.
    ASSERT_EQ(COpacityStack::buildOtherInfo(0x27, point.data(), cardId.data(), nonce.data(), out), 61u);
    std::vector<unsigned char> expected = hexBytes("04 09 09 09 09 08");
    expected.insert(expected.end(), COpacityStack::HOST_ID, COpacityStack::HOST_ID + 8);
    const std::vector<unsigned char> middle =
        hexBytes("01 00 10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 08");
    expected.insert(expected.end(), middle.begin(), middle.end());
    expected.insert(expected.end(), cardId.begin(), cardId.end());
    expected.push_back(0x10);
    expected.insert(expected.end(), 16, 0xEE);
    expected.push_back(0x01);
    expected.push_back(0x00);
    EXPECT_EQ(hexText(std::vector<unsigned char>(out, out + 61)), hexText(expected));

    // The extra 8 bytes are the longer nonce, 24 instead of 16. Its length byte is at 6 + 8 + 20 +
    // 8 = 42 and reads 0x18.
    ASSERT_EQ(COpacityStack::buildOtherInfo(0x2E, point.data(), cardId.data(), nonce.data(), out), 69u);
    EXPECT_EQ(out[1], 0x0D);
    EXPECT_EQ(out[42], 0x18);
    // A suite without secure messaging has no key derivation, which is reported as length 0.
    EXPECT_EQ(COpacityStack::buildOtherInfo(0x01, point.data(), cardId.data(), nonce.data(), out), 0u);
}

TEST(OpacityCvcTest, SignedDataLeavesOutTheSignature)
{
    // The outer length 0F covers 4 + 5 + 3 + 3 = 15 bytes. Tag 42 appears twice to show that the
    // map keeps only the first value while the signed data keeps both elements.
    const std::vector<unsigned char> cvc = hexBytes("7F 21 0F 5F 29 01 80 5F 37 02 AA BB 42 01 01 42 01 02");
    std::map<uint32_t, CBuffer> elements;
    CBuffer signedData;
    ASSERT_TRUE(
        COpacityStack::parseCVC(cvc.data(), static_cast<uint32_t>(cvc.size()), elements, signedData, true));
    // Neither the outer 7F 21 header nor the whole 5F37 element, tag and length included, is part
    // of what was signed.
    EXPECT_EQ(hexText(signedData.GetVector()), "5F 29 01 80 42 01 01 42 01 02");
    EXPECT_EQ(hexText(elements[0x5F37].GetVector()), "AA BB");
    EXPECT_EQ(hexText(elements[0x42].GetVector()), "01"); // the first occurrence wins
    // An outer length past the end reads nothing.
    EXPECT_FALSE(COpacityStack::parseCVC(cvc.data(), 6, elements, signedData, true));
}

// The encapsulation layer over a scripted reader, with fixed keys.
class OpacityWrapTest : public ::testing::Test
{
protected:
    // The three keys differ, so that using one in place of another would show. The layer works on
    // the counter and chaining arrays passed here and changes them in place, which lets the tests
    // read the session's state from the fixture's members.
    void SetUp() override
    {
        m_enc.assign(16, 0x11);
        m_mac.assign(16, 0x22);
        m_rmac.assign(16, 0x33);
        std::memset(m_commandCounter, 0, 16);
        std::memset(m_responseCounter, 0, 16);
        m_responseCounter[0] = 0x80;
        std::memset(m_chaining, 0, 16);
        m_layer.startWrapping(m_enc.data(), m_mac.data(), m_commandCounter, m_responseCounter, 16, m_chaining,
                              m_rmac.data());
    }

    // Sends one command with fixed P1 and P2 through the layer. The returned pointer is owned by
    // the caller, hence the unique_ptr.
    std::unique_ptr<IResponseApdu> send(unsigned char cla, unsigned char ins,
                                        const std::vector<unsigned char>& data, uint32_t ne)
    {
        CCommandApduBuffer command(cla, ins, 0x3F, 0xFF, static_cast<uint32_t>(data.size()), data.data());
        command.setNe(ne);
        return std::unique_ptr<IResponseApdu>(m_layer.transmit(command));
    }
    // The protected command's data as the reader saw it.
    std::vector<unsigned char> body(size_t i) const
    {
        const std::vector<unsigned char>& s = m_reader.sent.at(i);
        // A zero in the length position, with more than 7 bytes in all, means an extended length:
        // 1007 bytes travel as 00 03 EF and the data starts at 7. Otherwise one length byte is
        // followed by data at 5.
        size_t start = s[4] == 0x00 && s.size() > 7 ? 7 : 5;
        size_t nc = start == 7 ? (static_cast<size_t>(s[5]) << 8 | s[6]) : s[4];
        return std::vector<unsigned char>(s.begin() + start, s.begin() + start + nc);
    }
    // A protected answer 99 02 SW 8E 08 MAC over the current chaining value.
    std::vector<unsigned char> answer(const std::vector<unsigned char>& elements)
    {
        std::vector<unsigned char> input(m_chaining, m_chaining + 16);
        input.insert(input.end(), elements.begin(), elements.end());
        std::vector<unsigned char> mac = mac16(m_rmac, input);
        std::vector<unsigned char> out(elements);
        out.push_back(0x8E);
        out.push_back(0x08);
        out.insert(out.end(), mac.begin(), mac.begin() + 8);
        return out;
    }

    FakeReaderLayer m_reader;
    // Built from the reader, so it has to be declared after it.
    COpacityStackSmEncapsulationLayer m_layer{m_reader};
    std::vector<unsigned char> m_enc, m_mac, m_rmac;
    unsigned char m_commandCounter[16];
    unsigned char m_responseCounter[16];
    unsigned char m_chaining[16];
};

TEST_F(OpacityWrapTest, ProtectedElementsFollowTheCommandCase)
{
    // Data is padded with 80 and zeros to whole 16-byte blocks, and the 10 at the end of each sum
    // is the 8E element. 16 data bytes become 32, so the 87 length is 0x21: the indicator byte 01
    // plus 32. A 97 element goes along when Ne is given or when there is no data, which keeps the
    // body from being empty.
    const struct
    {
        const char* name;
        size_t nc;
        uint32_t ne;
        const char* head; // leading bytes of the protected data
        size_t length;
    } cases[] = {
        {"16 data bytes pad to a whole extra block", 16, 0, "87 21 01", 3 + 32 + 10},
        {"no data and Ne 256", 0, 256, "97 01 00 8E 08", 13},
        {"no data and no Le", 0, 0, "97 01 00 8E 08", 13},
        {"a PIN without Le has no 97", 8, 0, "87 11 01", 3 + 16 + 10},
        {"data and Ne 300", 1, 300, "87 11 01", 3 + 16 + 4 + 10},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_reader.sent.clear();
        // A bare error status without protected elements is passed on as it came, so it can end
        // each case.
        m_reader.answers.push_back(hexBytes("69 85"));
        std::unique_ptr<IResponseApdu> r = send(0x00, 0xCB, std::vector<unsigned char>(c.nc, 0x5A), c.ne);
        std::vector<unsigned char> b = body(0);
        std::vector<unsigned char> head = hexBytes(c.head);
        ASSERT_GE(b.size(), head.size());
        EXPECT_EQ(hexText(std::vector<unsigned char>(b.begin(), b.begin() + head.size())), hexText(head));
        EXPECT_EQ(b.size(), c.length);
        // The protected command carries class 0C in place of 00.
        EXPECT_EQ(m_reader.sent[0][0], 0x0C);
        EXPECT_EQ(r->getSw(), 0x6985);
    }
    // Ne 300 travels as 97 02 01 2C.
    std::vector<unsigned char> b = body(0);
    // The reader still holds the last case. Its 87 element takes 3 + 16 = 19 bytes, so the four
    // bytes of the 97 element start at 19.
    EXPECT_EQ(hexText(std::vector<unsigned char>(b.begin() + 19, b.begin() + 23)), "97 02 01 2C");
}

TEST_F(OpacityWrapTest, FirstCommandIvUsesCounterOne)
{
    m_reader.answers.push_back(hexBytes("69 85"));
    const std::vector<unsigned char> plain = hexBytes("01 02 03");
    send(0x00, 0xDB, plain, 0);
    std::vector<unsigned char> b = body(0);
    // The counter is raised before use, so the first IV is counter 1 encrypted with the encryption
    // key, not counter 0. Decrypting with an IV rebuilt here shows the right start value and the
    // padding in one step.
    unsigned char counter[16] = {0};
    counter[15] = 1;
    unsigned char iv[16], clear[16];
    ASSERT_TRUE(OpacityCrypto::encryptBlock(m_enc.data(), 16, counter, iv));
    ASSERT_TRUE(OpacityCrypto::cbc(false, m_enc.data(), 16, iv, b.data() + 3, 16, clear));
    EXPECT_EQ(hexText(std::vector<unsigned char>(clear, clear + 5)), "01 02 03 80 00");
    // 6985 passes up; the command counter moved, the response counter did not.
    EXPECT_EQ(m_commandCounter[15], 1);
    // Without protected elements there is nothing to unwrap, so the response side does not
    // advance.
    EXPECT_EQ(m_responseCounter[15], 0);
}

TEST_F(OpacityWrapTest, MalformedProtectedAnswersBecome6988)
{
    using Reply = std::function<std::vector<unsigned char>()>;
    auto withByteAfter = [this]
    {
        // The extra byte is added after the MAC was computed, so the MAC itself is still right and
        // the refusal must come from the structure.
        auto a = answer(hexBytes("99 02 90 00"));
        a.push_back(0x00);
        return a;
    };
    auto withWrongMac = [this]
    {
        auto a = answer(hexBytes("99 02 90 00"));
        a.back() ^= 1;
        return a;
    };
    // The good answer shows that the forged replies are acceptable when well formed. In the cases
    // with a missing 99 or a bad 87 the MAC is computed over the faulty elements and so is
    // correct; only the check of lengths and tags can refuse them.
    const struct
    {
        const char* name;
        Reply reply;
        uint16_t sw;
    } cases[] = {
        {"a good answer", [this] { return answer(hexBytes("99 02 90 00")); }, 0x9000},
        {"no 99 element", [this] { return answer({}); }, 0x6988},
        {"a byte after 8E", withByteAfter, 0x6988},
        {"a wrong MAC", withWrongMac, 0x6988},
        {"an 87 length past the end", [this] { return answer(hexBytes("87 82 FF FF 01 99 02 90 00")); },
         0x6988},
        {"an 87 without its indicator", [this] { return answer(hexBytes("87 00 99 02 90 00")); }, 0x6988},
        {"ciphertext not a multiple of 8",
         [this] { return answer(hexBytes("87 04 01 AA BB CC 99 02 90 00")); }, 0x6988},
        {"ciphertext not a multiple of 16",
         [this] { return answer(hexBytes("87 09 01 01 02 03 04 05 06 07 08 99 02 90 00")); }, 0x6988},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The answer's MAC is over the chaining value the command leaves behind.
        m_reader.respond = [&c]
        {
            std::vector<unsigned char> reply = c.reply();
            reply.push_back(0x90);
            reply.push_back(0x00);
            return reply;
        };
        std::unique_ptr<IResponseApdu> r = send(0x00, 0xCB, {}, 256);
        EXPECT_EQ(r->getSw(), c.sw);
        // Holds for the good answer too, which carries a status and no data. For the others it
        // shows that no part of a refused answer reaches the caller.
        EXPECT_FALSE(r->hasRData());
    }
}

TEST_F(OpacityWrapTest, LongPutDataGoesAs255ByteParts)
{
    // 991 bytes pad to 992; with the indicator, a 4-byte header and the 10-byte MAC element that
    // makes 1007, sent whole. 1000 bytes pad to 1008 and make 1023, which is 4 × 255 + 3. The
    // split comes after protection, so the parts share one MAC.
    const struct
    {
        size_t plain;
        std::vector<size_t> parts; // protected lengths seen by the reader
    } cases[] = {
        {991, {1007}},                   // under 1020: whole
        {1000, {255, 255, 255, 255, 3}}, // 1023
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.plain);
        m_reader.sent.clear();
        for (size_t i = 0; i < c.parts.size(); ++i)
        {
            m_reader.answers.push_back(hexBytes("90 00"));
        }
        send(0x00, 0xDB, std::vector<unsigned char>(c.plain, 0x77), 0);
        ASSERT_EQ(m_reader.sent.size(), c.parts.size());
        for (size_t i = 0; i < c.parts.size(); ++i)
        {
            EXPECT_EQ(body(i).size(), c.parts[i]);
            // Every part but the last has the chaining bit set, 1C instead of 0C.
            EXPECT_EQ(m_reader.sent[i][0], i + 1 < c.parts.size() ? 0x1C : 0x0C);
            const std::vector<unsigned char>& s = m_reader.sent[i];
            const size_t lcBytes = s[4] == 0x00 ? 3 : 1;
            // Four header bytes, the length field, the data, and a 2-byte extended Le only when
            // the command goes whole.
            EXPECT_EQ(s.size(), 4 + lcBytes + c.parts[i] + (c.parts.size() == 1 ? 2 : 0))
                << "no Le on a part";
        }
    }
    // A refused part ends the chain.
    m_reader.sent.clear();
    m_reader.answers.push_back(hexBytes("90 00"));
    m_reader.answers.push_back(hexBytes("6A 80"));
    std::unique_ptr<IResponseApdu> r = send(0x00, 0xDB, std::vector<unsigned char>(1000, 0x77), 0);
    // Two of the five parts went out. The status of the refused part becomes the result, and the
    // rest is not sent.
    EXPECT_EQ(m_reader.sent.size(), 2u);
    EXPECT_EQ(r->getSw(), 0x6A80);
}

// Establishment on a scripted reader: whatever the answer to GENERAL
// AUTHENTICATE, a short or odd one gives no session, and a command that must
// be protected is then answered 6982 without reaching the card.
TEST(OpacityEstablishTest, BadAnswersGiveNoSessionAndNoPlainProtectedCommand)
{
    std::vector<unsigned char> fixedPart(39, 0x00);
    std::vector<unsigned char> badControl(60, 0x00);
    // Right length but a wrong byte at index 6, so the reply must be refused on its content.
    badControl[6] = 0x01;
    std::vector<unsigned char> shortCvc(39, 0x00);
    // The outer header announces 256 bytes and the data stops inside the next length field, so a
    // parser that trusts either length would read past the end.
    const std::vector<unsigned char> cvcHead = hexBytes("7F 21 82 01 00 7F 49 82 01");
    shortCvc.insert(shortCvc.end(), cvcHead.begin(), cvcHead.end());
    const struct
    {
        const char* name;
        std::vector<unsigned char> reply;
    } cases[] = {
        {"6A86", hexBytes("6A 86")},
        {"empty 9000", hexBytes("90 00")},
        {"ten bytes", hexBytes("7C 08 82 06 00 01 02 03 04 05 90 00")},
        {"exactly the fixed part", fixedPart},
        {"control byte not 0", badControl},
        {"a CVC cut short", shortCvc},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeReaderLayer reader;
        std::vector<unsigned char> reply = c.reply;
        // Adds 9000 to the replies written without a status, so they are refused for their content
        // and not for an error status. The two-byte replies are a status already, and the ten-byte
        // one ends with its own.
        if (reply.size() > 2 && !(reply[reply.size() - 2] == 0x90 && reply.back() == 0x00))
        {
            reply.push_back(0x90);
            reply.push_back(0x00);
        }
        reader.answers.push_back(reply);
        COpacityStack stack(reader);
        stack.setupSm(0x27);
        // With protection required, a failed establishment has to end in 6982. The same failure
        // without this call lets the command go in plain, as the next test shows.
        stack.smRequired(true);
        const std::vector<unsigned char> pin = hexBytes("31 32 33 34 35 36 FF FF");
        CCommandApduBuffer verify(0x00, 0x20, 0x00, 0x80, 8, pin.data());
        std::unique_ptr<IResponseApdu> r(stack.transmit(verify));
        EXPECT_EQ(r->getSw(), 0x6982);
        EXPECT_FALSE(stack.isSessionEstablished());
        for (const auto& sent : reader.sent)
        {
            // Establishment may send commands of its own, so only the VERIFY, which would carry
            // the PIN in clear, is looked for.
            EXPECT_NE(sent[1], 0x20) << "VERIFY went out";
        }
    }
}

TEST(OpacityEstablishTest, WithoutSmRequiredTheCommandGoesInPlain)
{
    FakeReaderLayer reader;
    // The first answer refuses the establishment and the second belongs to the plain command, so
    // exactly two commands are expected.
    reader.answers.push_back(hexBytes("6A 86"));
    reader.answers.push_back(hexBytes("01 02 90 00"));
    COpacityStack stack(reader);
    stack.setupSm(0x2E);
    CCommandApduBuffer getData(0x00, 0xCB, 0x3F, 0xFF, 256);
    std::unique_ptr<IResponseApdu> r(stack.transmit(getData));
    EXPECT_EQ(r->getSw(), 0x9000);
    ASSERT_EQ(reader.sent.size(), 2u);
    EXPECT_EQ(reader.sent[0][1], 0x87);
    // The suite chosen in setupSm travels as P1 of GENERAL AUTHENTICATE.
    EXPECT_EQ(reader.sent[0][2], 0x2E);
    // An Ne of 256 is written as the single Le byte 00.
    EXPECT_EQ(hexText(reader.sent[1]), "00 CB 3F FF 00");
    // Suite 1 leaves secure messaging off: no GENERAL AUTHENTICATE.
    stack.setupSm(0x01);
    r.reset(stack.transmit(getData));
    // One more than before: the command itself. An attempt to establish a session would have added
    // another.
    EXPECT_EQ(reader.sent.size(), 3u);
}

} // namespace
