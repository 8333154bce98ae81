// The Sorvan 2.2 module's security environment, cryptographic commands,
// control parameters and access conditions: the commands as a scripted
// reader sees them, answers that do not fit, and the file commands on the
// virtual Sorvan 2.2 card without pcscd.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CHex.h"
#include "CSorvan22CardModule.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Sorvan22TestReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "cards/sorvan22/CSorvan22Card.h"
#include "objects/CFakeReader.h"

using pcsctest::Bytes;
using pcsctest::CHex;
using sorvan22card::CSorvan22Card;
using sorvan22card::Sorvan22CardDescription;

namespace
{

// The PC/SC codes are cast here once, so that EXPECT_EQ compares them with the module's unsigned
// results without mixing signed and unsigned values.
const unsigned int kTooSmall = static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
const unsigned int kUnexpected = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
const unsigned int kNotFound = static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
const unsigned int kSecurity = static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);

// 00 01 02 ... for n bytes.
Bytes counting(std::size_t n, std::size_t from = 0)
{
    // The cast below keeps the low byte, so the pattern starts over after FF: byte 299 of
    // counting(300) is 2B, the last byte the tables expect for a 300-byte input.
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(from + i);
    return bytes;
}

// Builds one scripted answer; the status is 9000 unless a test wants the command to fail. Empty
// data is allowed and gives an answer with only a status.
CAPDUResponse answer(const Bytes& data, unsigned long status = 0x9000)
{
    // The response's constructor takes a non-const pointer, hence the cast of the const data.
    return CAPDUResponse(status, const_cast<unsigned char*>(data.data()),
                         static_cast<unsigned int>(data.size()));
}

// A command as the tables give it: whole when short, else its first eight
// bytes, its last byte and its length.
std::string shape(const CAPDUCommand& command)
{
    // A short command with a five-byte header and 16 data bytes is 21 bytes and is printed whole.
    // One with 248 data bytes is 253 bytes and becomes its start, its last byte and "[253]". Bytes
    // in between are not compared by the tables.
    const Bytes bytes(command.GetLPBYTE(), command.GetLPBYTE() + command.GetLength());
    if (bytes.size() <= 24)
        return CHex::toString(bytes);
    // More than 24 bytes are left at this point, so taking eight from the front and one from the
    // back stays in range.
    return CHex::toString(Bytes(bytes.begin(), bytes.begin() + 8)) + " .. " +
           CHex::toString(Bytes(bytes.end() - 1, bytes.end())) + " [" + std::to_string(bytes.size()) + "]";
}

// Gives key components the type the module's update methods take; the length goes in as an int.
CBuffer buffer(const Bytes& bytes)
{
    return CBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

// Joins a module to a scripted reader that records every command. Tests queue answers first, call
// the module, then compare sent() with the expected commands.
class Sorvan22ScriptedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reader is a member of the fixture, not a heap object: the fixture takes its own
        // reference before the module is given the pointer.
        m_reader.AddRef();
        m_module.setReader(&m_reader);
    }

    // All commands recorded so far, oldest first, in the short form of shape().
    std::vector<std::string> sent() const
    {
        std::vector<std::string> shapes;
        for (const CAPDUCommand& command : m_reader.commands())
            shapes.push_back(shape(command));
        return shapes;
    }

    // The order matters: members are destroyed in reverse, so the module goes while the reader it
    // points to still exists.
    CFakeReader m_reader;
    CSorvan22CardModule m_module;
};

// A table of calls, each with the answers to queue, the result as text and the exact commands. The
// split of long input, the class byte of chained parts and the length bytes are all pinned here.
TEST_F(Sorvan22ScriptedTest, SecurityCommandsAsTheCardReceivesThem)
{
    struct Case
    {
        const char* what;
        // Queued in order before the call. Rows with an empty list still expect result 0, so they
        // rely on what the reader answers when nothing is queued.
        std::vector<CAPDUResponse> answers;
        // Returns text, so that a row can put a result code, a length and a copied value into one
        // comparison.
        std::function<std::string(CSorvan22CardModule&)> run;
        std::string result;
        std::vector<std::string> commands;
    };
    unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The answers start at 40 and 90, unlike the input's 00, so an output left as a copy of the
    // input or joined in the wrong order would be noticed.
    const Bytes first(counting(248, 0x40));
    const Bytes second(counting(52, 0x90));
    // In the MSE rows, 81 02 carries the key file (3001 as 30 01); an initial value adds 87 08 and
    // its eight bytes, so the length grows from 07 to 11 hex. A key component is sent as tag,
    // length, bytes and a closing 00: 32 bytes give 2 + 32 + 1 = 35, or 23 hex. The modulus sends
    // its 32-byte remainder first, then 224 bytes starting at 20.
    const Case cases[] = {
        {"MSE for signing with key file 3001",
         {},
         [](CSorvan22CardModule& m) { return std::to_string(m._initsign(0x3001, SV22_SIGN_RSA_PKCS1)); },
         "0",
         {"00 22 41 B6 07 80 01 11 81 02 30 01"}},
        {"MSE with an initial value",
         {},
         [&](CSorvan22CardModule& m)
         { return std::to_string(m._initdecipher(0x3001, SV22_CIPHER_DES_CBC, iv)); },
         "0",
         {"00 22 41 B8 11 80 01 02 81 02 30 01 87 08 01 02 03 04 05 06 07 08"}},
        {"MSE to encipher and for a MAC",
         {},
         [](CSorvan22CardModule& m)
         {
             // The first call has its own statement because C++ leaves open which operand of + is
             // evaluated first; within one expression the two commands could change places. The
             // expected "00" is the two results side by side.
             const unsigned int encipher = m._initencipher(0x7001, SV22_CIPHER_DES_ECB, nullptr);
             return std::to_string(encipher) + std::to_string(m._initmac(0x7001, SV22_MAC_DES_CBC, nullptr));
         },
         "00",
         {"00 22 81 B8 07 80 01 01 81 02 70 01", "00 22 41 B4 07 80 01 02 81 02 70 01"}},
        {"a 256-byte decipherment as 8 + 248",
         {answer({}), answer(counting(20))},
         [](CSorvan22CardModule& m)
         {
             // Here the first link holds what exceeds 248, so 256 bytes go as 8 and then a full
             // 248. The block cipher below does the opposite: full parts first, the remainder
             // last.
             Bytes input = counting(256);
             Bytes out(256);
             unsigned char* p = out.data();
             // In and out: the room in the buffer before the call, the number of bytes received
             // after it, here 20.
             unsigned int length = 256;
             const unsigned int result = m._rsadecipher(input.data(), 256, &p, &length);
             return std::to_string(result) + " " + std::to_string(length);
         },
         "0 20",
         {"10 2A 80 86 08 00 01 02 03 04 05 06 07", "00 2A 80 86 F8 08 09 0A .. FF [253]"}},
        {"a 128-byte decipherment in one",
         {answer({})},
         [](CSorvan22CardModule& m)
         {
             // 128 bytes fit into one command, so it has class 00 and no link comes before it. An
             // empty answer with 9000 counts as success with length 0.
             Bytes input = counting(128);
             Bytes out(128);
             unsigned char* p = out.data();
             unsigned int length = 128;
             const unsigned int result = m._rsadecipher(input.data(), 128, &p, &length);
             return std::to_string(result) + " " + std::to_string(length);
         },
         "0 0",
         {"00 2A 80 86 80 00 01 02 .. 7F [133]"}},
        {"300 bytes to encipher as 248 (class 10) + 52",
         {answer(first), answer(second)},
         [&](CSorvan22CardModule& m)
         {
             // 248 is 31 DES blocks of eight bytes, so the cut falls between blocks; the remaining
             // 52 bytes go in the last command, with class 00.
             Bytes input = counting(300);
             Bytes out(300);
             const unsigned int result = m._encryptBlock(input.data(), out.data(), 300, 0, 0);
             // Each part's answer must land behind the previous one: bytes 0 to 247 from the
             // first, 248 to 299 from the second.
             Bytes expected = first;
             expected.insert(expected.end(), second.begin(), second.end());
             return std::to_string(result) + (out == expected ? " output" : " wrong output");
         },
         "0 output",
         {"10 2A 86 80 F8 00 01 02 .. F7 [253]", "00 2A 86 80 34 F8 F9 FA .. 2B [57]"}},
        {"a short chained part is a link",
         {answer(counting(16))},
         [](CSorvan22CardModule& m)
         {
             Bytes input = counting(16);
             Bytes out(16);
             // The last argument, 1 instead of 0, says that more input follows. The part then has
             // class 10 even though it is short and the only one in this call.
             return std::to_string(m._decryptBlock(input.data(), out.data(), 16, 0, 1));
         },
         "0",
         {"10 2A 80 86 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}},
        {"a 496-byte MAC: two updates and an empty final",
         {answer({}), answer({}), answer(counting(10, 0xA0))},
         [](CSorvan22CardModule& m)
         {
             // 496 is exactly 2 * 248. Both parts go as updates with class 10, so nothing is left
             // for the final command, which is sent all the same because its answer brings the
             // MAC.
             Bytes input = counting(496);
             Bytes mac(8);
             // The scripted answer has ten bytes but the MAC buffer only eight: the first eight
             // are taken, and copying more would write past the end.
             const unsigned int result = m._computeMacFinal(input.data(), 496, mac.data());
             return std::to_string(result) + " " + CHex::toString(mac);
         },
         "0 A0 A1 A2 A3 A4 A5 A6 A7",
         {"10 2A 00 80 F8 00 01 02 .. F7 [253]", "10 2A 00 80 F8 F8 F9 FA .. EF [253]", "00 2A 8E 80 00"}},
        {"a 256-byte modulus as 32 (class 90) + 224",
         {},
         [](CSorvan22CardModule& m)
         { return std::to_string(m._updatePublicKeyComponent(1, buffer(counting(256)))); },
         "0",
         {"90 D8 01 04 23 A1 20 00 .. 00 [40]", "80 D8 01 04 E3 A1 E0 20 .. 00 [232]"}},
        {"the exponent in one",
         {},
         [](CSorvan22CardModule& m)
         { return std::to_string(m._updatePublicKeyComponent(2, buffer(CHex::bytes("01 00 01")))); },
         "0",
         {"80 D8 02 04 06 A1 03 01 00 01 00"}},
        {"a 128-byte prime",
         {},
         [](CSorvan22CardModule& m)
         { return std::to_string(m._updatePrivateKeyComponent(1, buffer(counting(128)))); },
         "0",
         {"80 D8 01 04 83 A3 80 00 .. 00 [136]"}},
        {"a signature of a DigestInfo",
         {answer(counting(128))},
         [](CSorvan22CardModule& m)
         {
             // 35 bytes is the length of a DigestInfo with a SHA-1 hash; the content is a mere
             // count, since the scripted reader computes nothing.
             Bytes input = counting(35);
             Bytes out(128);
             unsigned char* p = out.data();
             unsigned int length = 128;
             const unsigned int result = m._sign(input.data(), 35, &p, &length);
             return std::to_string(result) + " " + std::to_string(length) +
                    (out == counting(128) ? " copied" : "");
         },
         "0 128 copied",
         {"00 2A 9E 9A 23 00 01 02 .. 22 [40]"}},
    };
    for (const Case& one : cases)
    {
        // Each row has its own reader and module, so neither leftover answers nor earlier commands
        // reach the next row. The module is declared second and thus destroyed first.
        CFakeReader reader;
        reader.AddRef();
        CSorvan22CardModule module;
        module.setReader(&reader);
        for (const CAPDUResponse& response : one.answers)
            reader.queueResponse(response);
        // The call must come before the commands are collected, as it is what fills the reader's
        // list.
        EXPECT_EQ(one.run(module), one.result) << one.what;
        std::vector<std::string> shapes;
        for (const CAPDUCommand& command : reader.commands())
            shapes.push_back(shape(command));
        EXPECT_EQ(shapes, one.commands) << one.what;
    }
}

// Checks both directions of a misfit: an answer larger than the caller's buffer, and a DES answer
// shorter than the data it belongs to.
TEST_F(Sorvan22ScriptedTest, AnswersThatDoNotFitAreRefused)
{
    // A 255-byte answer to a 128-byte buffer: nothing copied, the needed length told.
    Bytes input = counting(35);
    // The filler EE shows whether anything was written: even a partial copy of the answer would
    // replace some of it.
    Bytes out(128, 0xEE);
    unsigned char* p = out.data();
    unsigned int length = 128;
    m_reader.queueResponse(answer(counting(255)));
    EXPECT_EQ(m_module._sign(input.data(), 35, &p, &length), kTooSmall);
    EXPECT_EQ(length, 255u);
    EXPECT_EQ(out, Bytes(128, 0xEE));
    // The refused call left 255 here. Without the reset, the next call would be told that the
    // 128-byte buffer holds 255 bytes.
    length = 128;
    m_reader.queueResponse(answer(counting(255)));
    Bytes cipher = counting(128);
    EXPECT_EQ(m_module._rsadecipher(cipher.data(), 128, &p, &length), kTooSmall);
    EXPECT_EQ(length, 255u);
    EXPECT_EQ(out, Bytes(128, 0xEE));

    // A DES answer shorter than its part, in one command or in parts.
    Bytes plain = counting(300);
    Bytes cipherText(300, 0xEE);
    // 15 bytes for a 16-byte input. Below, the first part's answer is complete and only the last
    // is short, 51 instead of 52, so every part's length has to be checked.
    m_reader.queueResponse(answer(counting(15)));
    EXPECT_EQ(m_module._encryptBlock(plain.data(), cipherText.data(), 16, 0, 0), kUnexpected);
    m_reader.queueResponse(answer(counting(248)));
    m_reader.queueResponse(answer(counting(51)));
    EXPECT_EQ(m_module._decryptBlock(plain.data(), cipherText.data(), 300, 0, 0), kUnexpected);
    // Seven bytes cannot fill an eight-byte MAC. A longer answer is accepted, as the ten-byte one
    // in the command table shows.
    m_reader.queueResponse(answer(counting(7)));
    Bytes mac(8);
    EXPECT_EQ(m_module._computeMacFinal(plain.data(), 8, mac.data()), kUnexpected);
}

TEST_F(Sorvan22ScriptedTest, AFailedFirstLinkIsSentOnceMoreBeforeTheLast)
{
    Bytes input = counting(256);
    Bytes out(256);
    unsigned char* p = out.data();
    unsigned int length = 256;
    // The refusal meets the 8-byte link, the second answer its repetition, the third the last
    // part. The call succeeds because the repetition did.
    m_reader.queueResponse(answer({}, 0x6A80));
    m_reader.queueResponse(answer({}));
    m_reader.queueResponse(answer(counting(16)));
    EXPECT_EQ(m_module._rsadecipher(input.data(), 256, &p, &length), 0u);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(sent(), (std::vector<std::string>{"10 2A 80 86 08 00 01 02 03 04 05 06 07",
                                                "10 2A 80 86 08 00 01 02 03 04 05 06 07",
                                                "00 2A 80 86 F8 08 09 0A .. FF [253]"}));

    // Refused twice: the rest is not sent, and the failure stands.
    CFakeReader reader;
    // A new reader, so that the counts below cover only the key component commands.
    reader.AddRef();
    CSorvan22CardModule module;
    module.setReader(&reader);
    reader.queueResponse(answer({}, 0x6A80));
    // The two refusals differ on purpose: the result expected below is the one for 6982, so the
    // second attempt's status is what the caller sees.
    reader.queueResponse(answer({}, 0x6982));
    EXPECT_EQ(module._updatePublicKeyComponent(1, buffer(counting(256))), kSecurity);
    // Two commands are the first 32-byte part and its repetition; the 224-byte part never went
    // out.
    EXPECT_EQ(reader.commands().size(), 2u);
    // Longer than the card's 2048-bit modulus: refused before anything is sent.
    EXPECT_EQ(module._updatePublicKeyComponent(1, buffer(counting(257))),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // 256 bytes pass for the modulus but are too long for a private component; the command table
    // shows 128 accepted.
    EXPECT_EQ(module._updatePrivateKeyComponent(1, buffer(counting(256))),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(reader.commands().size(), 2u);
}

// Covers reading sizes and access bytes from an FCI, and building the parameters for CREATE FILE.
// Only the selection row needs the reader; the others compare returned values.
TEST_F(Sorvan22ScriptedTest, ControlParametersAndAccessConditions)
{
    auto fci = [](const char* hex)
    {
        const Bytes bytes = CHex::bytes(hex);
        return CBuffer(bytes.data(), static_cast<int>(bytes.size()));
    };
    // Always eight digits, so leading zeros stay visible and the low byte is at position 6.
    auto hexText = [](unsigned int value)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%08X", value);
        return std::string(text);
    };
    // The start value 7 is no expected size, so the selection row proves that the call wrote it.
    unsigned int keySize = 7;
    const struct
    {
        const char* what;
        std::function<std::string()> actual;
        std::string expected;
    } cases[] = {
        {"a transparent EF of 256 bytes",
         [&]
         {
             // 80 02 01 00 gives the size: 0100 hex is 256.
             CBuffer f = fci("6F 08 82 02 01 01 80 02 01 00");
             return std::to_string(m_module.getSizeFromFCI(f));
         },
         "256"},
        {"5 records of 32 bytes",
         [&]
         {
             // The descriptor holds the record length 0020 and the count 05: 32 * 5 = 160.
             CBuffer f = fci("6F 07 82 05 04 01 00 20 05");
             return std::to_string(m_module.getSizeFromFCI(f));
         },
         "160"},
        {"no descriptor, or a key file: no size",
         [&]
         {
             // The first FCI has a size but no descriptor, the second a descriptor with 14 and the
             // tag 85. Neither is taken as a file size by this method.
             CBuffer none = fci("6F 04 80 02 01 00");
             CBuffer key = fci("6F 08 82 02 14 00 85 02 08 00");
             return std::to_string(m_module.getSizeFromFCI(none)) + " " +
                    std::to_string(m_module.getSizeFromFCI(key));
         },
         "0 0"},
        {"tag 85 08 00 makes the selection report 256",
         [&]
         {
             // 0800 hex is 2048 bits, reported as 2048 / 8 = 256 bytes.
             m_reader.queueResponse(answer(CHex::bytes("6F 0C 82 02 14 00 83 02 40 01 85 02 08 00")));
             const unsigned int result = m_module._selectFile(0x4001, keySize);
             return std::to_string(result) + " " + std::to_string(keySize) + " " +
                    shape(m_reader.commands().back());
         },
         "0 256 00 A4 02 00 02 40 01 00"},
        {"86 40 21 00 FF",
         [&]
         {
             // The first card byte lands in the lowest byte of the result: 40 becomes 04, then 21
             // becomes 01, 00 stays 00 and FF ends up on top.
             CBuffer f = fci("6F 0A 82 02 01 01 86 04 40 21 00 FF");
             return hexText(m_module.getAccFromFCI(f));
         },
         "FF000104"},
        {"no 86: never",
         [&]
         {
             CBuffer f = fci("6F 04 82 02 01 01");
             return hexText(m_module.getAccFromFCI(f));
         },
         "FFFFFFFF"},
        {"card bytes to generic codes",
         [&]
         {
             std::string codes;
             // 21 and 25 both give 01, 40 and 24 both give 04. The values without a translation,
             // 20 and 01, give FF, so an unknown byte reads as never. substr(6) keeps the low
             // byte's two digits.
             for (unsigned char b : {0x40, 0x00, 0xFF, 0x21, 0x25, 0x24, 0x20, 0x01})
                 codes += hexText(m_module.getFileAcc(b)).substr(6) + " ";
             return codes;
         },
         "04 00 FF 01 01 04 FF FF "},
        {"file conditions 0x05040100",
         [&] { return std::string(m_module._convertGenericFileAcToSpecificAc(0x05040100)); },
         "00000000FFFFFFFF"},
        {"file conditions 0x03020100",
         [&] { return std::string(m_module._convertGenericFileAcToSpecificAc(0x03020100)); },
         "0000FFFFFFFFFFFF"},
        {"directory conditions 0x05040100",
         [&] { return std::string(m_module._convertGenericDirAcToSpecificAc(0x05040100)); },
         "00FF0000000000FF"},
        {"directory conditions 0x02040001",
         [&] { return std::string(m_module._convertGenericDirAcToSpecificAc(0x02040001)); },
         "00FFFF00000000FF"},
        {"the fixed strings",
         [&] { return std::string(m_module.getFileACPin()) + " " + std::string(m_module.getFileACAlw()); },
         "212121FFFFFFFFFF 000000FFFFFFFFFF"},
        {"DES key file 4011, 0x80 bits",
         [&] { return std::string(m_module.buildCreateEFParameter(3, 0x4011, 0x0080, CString("S"))); },
         "62198202110083024011850200808608S880111"},
        {"the other file types",
         [&]
         {
             // Only the descriptor differs between these types: 0101, 0204, 1200 and 1400. The "S"
             // passes through unchanged and marks where the attributes go. The outer length 16 hex
             // is 22: three fields of four bytes and a ten-byte 86 field.
             std::string all;
             for (FILETYPE type : {0u, 1u, 5u, 6u})
                 all +=
                     std::string(m_module.buildCreateEFParameter(type, 0x1234, 0x0010, CString("S"))) + " ";
             return all;
         },
         "62168202010183021234850200108608S 62168202040183021234850200108608S "
         "62168202120083021234850200108608S 62168202140083021234850200108608S "},
        {"types 2 and 4 have no template",
         [&]
         {
             // One call passes the attributes as text, the other as a number, so both overloads
             // are covered. The brackets make the empty strings visible.
             return "[" + std::string(m_module.buildCreateEFParameter(2, 0x1234, 16, CString("S"))) + "][" +
                    std::string(m_module.buildCreateEFParameter(4, 0x1234, 16, 0x00000000u)) + "]";
         },
         "[][]"},
        {"directories, by text with conditions and by number",
         [&]
         {
             // The numeric conditions turn into 00FF0000000000FF, the same text as in the
             // directory row above; the second overload takes the attributes as they are.
             return std::string(m_module.buildCreateDFParameter(CString("9001"), 0x20, 0x05040100u)) + " " +
                    std::string(m_module.buildCreateDFParameter(0x9002u, 0x20u, CString("S")));
         },
         "6216820238008302900185020020860800FF0000000000FF 62168202380083029002850200208608S"},
    };
    for (const auto& one : cases)
        EXPECT_EQ(one.actual(), one.expected) << one.what;
}

// The module's file commands on the virtual card.
class Sorvan22CardFilesTest : public ::testing::Test
{
protected:
    // Builds the chain from card to reader to module, then initialises it. The log is cleared
    // last, so that a test finds only the commands it caused itself.
    void SetUp() override
    {
        m_card = std::make_unique<CSorvan22Card>();
        m_reader = std::make_unique<CSorvan22TestReader>(*m_card);
        m_reader->AddRef();
        m_module = std::make_unique<CSorvan22CardModule>();
        m_module->setReader(m_reader.get());
        ASSERT_EQ(m_module->initialize(1), 0u);
        m_reader->sent.clear();
    }
    // The module goes first, while the reader and the card behind it still exist.
    void TearDown() override { m_module.reset(); }

    // Selects the file and returns either its size or the error code. The start value DEAD would
    // show up if a successful selection left the size unset. The file stays selected for the calls
    // that follow.
    unsigned int sizeOf(unsigned int fid)
    {
        unsigned int size = 0xDEAD;
        const unsigned int result = m_module->_selectFile(fid, size);
        return result != 0 ? result : size;
    }

    // Reads from the currently selected file. A failed read and a record without content both come
    // back empty.
    Bytes readRecord(unsigned char number)
    {
        Bytes record(255);
        unsigned char* p = record.data();
        unsigned int length = 255;
        if (m_module->_readRecord(number, &p, &length) != 0)
            return Bytes();
        // The call has replaced the room of 255 by the record's real length, so the vector is cut
        // to that.
        record.resize(length);
        return record;
    }

    std::unique_ptr<CSorvan22Card> m_card;
    std::unique_ptr<CSorvan22TestReader> m_reader;
    std::unique_ptr<CSorvan22CardModule> m_module;
};

TEST_F(Sorvan22CardFilesTest, CreateResizeAndDeleteFiles)
{
    const CString open = m_module->getFileACAlw();
    ASSERT_EQ(m_module->_createFile(0, 0x0101, 32, open), 0u);
    // The length 18 hex is 24: the 22-byte template plus its own tag and length. Searching the log
    // for one match leaves open which commands surround it.
    ASSERT_EQ(m_reader
                  ->sentWith(CHex::bytes("00 E0 00 00 18 62 16 82 02 01 01 83 02 01 01 85 02 00 20 86 08 00 "
                                         "00 00 FF FF FF FF FF"))
                  .size(),
              1u);
    EXPECT_EQ(sizeOf(0x0101), 32u);
    // A second file with the same identifier is not created; the module reports 0x50.
    EXPECT_EQ(m_module->_createFile(0, 0x0101, 32, open), 0x50u);

    // Resized, then written: RESIZE BINARY 00 D4 00 28 before the bytes.
    Bytes data = counting(40);
    unsigned char* p = data.data();
    // 40 bytes do not fit into the 32 created above, so the file has to grow before the write.
    ASSERT_EQ(m_module->_updateFile(0x0101, 0xFFFFFFFF, &p, 40, 1, 0), 0u);
    EXPECT_EQ(m_reader->sentWith(CHex::bytes("80 D4 00 28")).size(), 1u);
    EXPECT_EQ(sizeOf(0x0101), 40u);
    {
        // Looks into the card directly instead of through the module, under the card's mutex. The
        // inner braces release it before the next command.
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        EXPECT_EQ(m_card->findFile("5011/0101")->content, data);
    }

    // A record EF: a deleted record lets the later ones move down.
    ASSERT_EQ(m_module->_createFile(1, 0x0103, 20, open), 0u);
    for (const char* text : {"first", "second", "third"})
    {
        // strlen leaves out the terminating zero, so the records have 5, 6 and 5 bytes and the
        // reads below must return just those.
        Bytes record(text, text + strlen(text));
        ASSERT_EQ(m_module->_appendRecord(record.data(), static_cast<unsigned int>(record.size())), 0u);
    }
    // No selection comes before the appends or this call: the file created last is the current
    // one.
    ASSERT_EQ(m_module->_deleteRecord(1), 0u);
    EXPECT_EQ(m_reader->sent.back(), CHex::bytes("80 32 01 04"));
    EXPECT_EQ(readRecord(1), Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(readRecord(2), Bytes({'t', 'h', 'i', 'r', 'd'}));
    EXPECT_TRUE(readRecord(3).empty());

    // A key file tells its size in bits.
    ASSERT_EQ(m_module->_createFile(6, 0x4001, 2048, open), 0u);
    EXPECT_EQ(sizeOf(0x4001), 256u);

    // A directory, and deletions of both kinds.
    ASSERT_EQ(m_module->_createDF(0x9003, 0x10, CString("00FF0000000000FF")), 0u);
    // The new directory is current after its creation. This step returns to DF 5011, where both
    // 9003 and the file 0101 deleted below can be found by identifier.
    ASSERT_EQ(m_module->_selectParent(), 0u);
    EXPECT_EQ(m_module->_deleteDF(0x9003), 0u);
    // The third byte tells the two deletions apart: 01 for a directory, 02 for a file.
    EXPECT_EQ(m_reader->sent.back(), CHex::bytes("00 E4 01 00 02 90 03"));
    EXPECT_EQ(m_module->_deleteFile(0x0101), 0u);
    EXPECT_EQ(m_reader->sent.back(), CHex::bytes("00 E4 02 00 02 01 01"));
    EXPECT_EQ(sizeOf(0x0101), kNotFound);
    EXPECT_EQ(m_module->_deleteFile(0x0101), kNotFound);
}

TEST_F(Sorvan22CardFilesTest, TheSecurityAttributesGovernReadingAndWriting)
{
    // The PIN attributes have 21 in the first three bytes, so reading and writing are both refused
    // until the PIN has been presented.
    ASSERT_EQ(m_module->_createFile(0, 0x0102, 8, m_module->getFileACPin()), 0u);
    Bytes out(8);
    unsigned char* p = out.data();
    unsigned int length = 8;
    EXPECT_EQ(m_module->_readBinary(&p, &length), kSecurity);
    Bytes data = counting(8);
    EXPECT_EQ(m_module->_updateBinary(0u, data.data(), 8, 0), kSecurity);

    PinHolder pin("1234");
    ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    // Besides checking the size this selects the file again, which the next calls need: they name
    // no file and work on the current one.
    ASSERT_EQ(sizeOf(0x0102), 8u);
    EXPECT_EQ(m_module->_updateBinary(0u, data.data(), 8, 0), 0u);
    // Sets the room anew, since the refused read above was given the same variable.
    length = 8;
    EXPECT_EQ(m_module->_readBinary(&p, &length), 0u);
    EXPECT_EQ(out, data);

    // Never: FF in byte 1 refuses writing also with the PIN.
    ASSERT_EQ(m_module->_createFile(0, 0x0104, 8, CString("00FFFFFFFFFFFFFF")), 0u);
    // The PIN presented above still counts, as nothing has reset the card, so this refusal comes
    // from the attribute alone.
    EXPECT_EQ(m_module->_updateBinary(0u, data.data(), 8, 0), kSecurity);
}

TEST_F(Sorvan22CardFilesTest, FileInformationComesFromTheFciAndTheCardStaysInItsDirectory)
{
    // The PIN comes first because the list made below carries the PIN's attributes, and appending
    // to it would otherwise be refused.
    PinHolder pin("1234");
    ASSERT_EQ(m_module->authenticatePin(L"user", &pin, 4, nullptr), 0u);
    // The card's own eflist is made anew with the PIN's attributes.
    ASSERT_EQ(m_module->_deleteFile(IPersonalisationDesc::EF_CARD_EF_LIST_EFID), 0u);
    ASSERT_EQ(
        m_module->_createFile(1, IPersonalisationDesc::EF_CARD_EF_LIST_EFID, 15, m_module->getFileACPin()),
        0u);
    // Only the lengths matter here: two records of 15 bytes make the 30 expected from the file
    // information.
    Bytes record(15, 0x41);
    ASSERT_EQ(m_module->_appendRecord(record.data(), 15), 0u);
    ASSERT_EQ(m_module->_appendRecord(record.data(), 15), 0u);

    QEL_CARD_FILE_INFO info = {};
    // Arrays instead of literals, because the names are passed as writable char pointers.
    char eflist[] = "eflist";
    char none[] = "";
    ASSERT_EQ(m_module->getFileInfo(none, eflist, &info), 0u);
    EXPECT_EQ(info.cbFileSize, 30u);
    // The attributes 21 21 21 FF, read from the lowest byte up: three times 01 for the PIN, then
    // FF for never.
    EXPECT_EQ(info.AccessCondition, 0xFF010101u);
    // Still in DF 5011: its token-information EF is found.
    EXPECT_EQ(sizeOf(0x1000), 36u);
    char unknown[] = "cardid";
    EXPECT_EQ(m_module->getFileInfo(none, unknown, &info), kNotFound);

    // Checked after one successful and one failed query, so neither may leave the reader's depth
    // raised.
    EXPECT_EQ(m_reader->depth(), 0);
}

} // namespace
