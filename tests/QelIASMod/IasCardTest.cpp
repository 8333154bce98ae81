/*
 * Exercises the virtual IAS-ECC card at three levels and compares its status words and data with
 * fixed hex text. The first fixture passes commands straight to the card object, some written by
 * hand and some made by the module's command builder, so that the builder and the card are checked
 * against each other. The second reaches the card through a private PC/SC service, to see what a
 * reset does. The third sets up a protected session through the module's reader adapter. Card
 * state such as the current file, the selected application and verified PINs lasts from one
 * command to the next, so the order of commands within a test matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "CPcscClient.h"
#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "Codec/CAsn1Codec.h"
#include "IASLibrary/CIASCmdBuilder.h"
#include "IASLibrary/CIASReaderAdapter.h"
#include "IASLibrary/IasTestSettings.h"
#include "Reader/CPCSCReader.h"
#include "TestHex.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "asn1/AuthenticationObjectsList.h"
#include "asn1/DIRRecord.h"
#include "cards/ias/CIasEccCard.h"

using pcsctest::Bytes;
using pcsctest::CIasCardImage;
using pcsctest::CIasEccCard;
using velkatest::fromHex;

namespace
{

// Kept as hex text, since it is both joined into command strings and compared with what the
// directory returns. It is 15 bytes long, the 0F written out in the PC/SC test.
const std::string kDefaultAid = "E828BD080FF25057512056656C6B61";
const std::string kQualifiedAid = "E828BD080FF25057512053534344";

// Writes upper-case digits without separators. Expected values are compared as text, so the
// literals in the tests must be upper case too.
std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes)
    {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// The length byte for data given as hex, two digits to a byte: 30 digits give 0F. The buffer holds
// two digits, so it is meant for data of at most 255 bytes.
std::string lc(const std::string& hexData)
{
    char text[3];
    std::snprintf(text, sizeof(text), "%02X", static_cast<unsigned>(hexData.size() / 2));
    return text;
}

Bytes commandBytes(const CAPDUCommand& command)
{
    return Bytes(command.GetLPBYTE(), command.GetLPBYTE() + command.GetLength());
}

// The card driven directly, as vpcd drives it.
class IasCardTest : public ::testing::Test
{
protected:
    // The card is powered on before any test body runs, just as a reader would do it.
    IasCardTest() : m_card(CIasCardImage::makeDefault()) { power(pcsctest::CVirtualCard::CTRL_POWER_ON); }

    // In the vpcd protocol a message of a single byte is a control code and not an APDU, so the
    // reply is left unread.
    void power(std::uint8_t control)
    {
        Bytes reply;
        m_card.handleMessage({control}, reply, nullptr, "ias");
    }
    Bytes send(const Bytes& command)
    {
        Bytes reply;
        EXPECT_TRUE(m_card.handleMessage(command, reply, nullptr, "ias"));
        return reply;
    }
    Bytes send(const std::string& text) { return send(fromHex(text)); }
    // The status word as four hex digits, the data kept in m_data.
    std::string status(const std::string& text) { return status(fromHex(text)); }
    // Splits a reply into status word and data: 5A 01 07 90 00 returns "9000" and leaves 5A0107 in
    // m_data. Each call replaces m_data, so copy it before the next command if it is still needed.
    // With a reply under two bytes it returns "none" and m_data keeps its old content.
    std::string status(const Bytes& command)
    {
        Bytes reply = send(command);
        if (reply.size() < 2)
            return "none";
        m_data.assign(reply.begin(), reply.end() - 2);
        return hex(Bytes(reply.end() - 2, reply.end()));
    }
    // P1 04 selects by application identifier and P2 0C asks for no file information, so success
    // is a bare 9000.
    std::string selectAid(const std::string& aid) { return status("00A4040C" + lc(aid) + aid); }
    static std::string pinBlock(const std::string& pin) { return hex(CIasCardImage::pinBlock(pin)); }

    CIasEccCard m_card;
    Bytes m_data;
};

TEST_F(IasCardTest, DirectoryNamesBothApplications)
{
    ASSERT_EQ(status("00A4000C023F00"), "9000");
    const char* labels[] = {"WQ Velka", "SSCD Application"};
    const std::string aids[] = {kDefaultAid, kQualifiedAid};
    // READ BINARY by SFI 30: the templates one after the other.
    ASSERT_EQ(status(Bytes{0x00, 0xB0, 0x9E, 0x00, 0x00}), "9000");
    const Bytes directory = m_data;
    // Walks the records by their own lengths: tag, one length byte, value. This holds for values
    // up to 127 bytes, where the length takes a single byte.
    std::size_t at = 0;
    for (int record = 0; record < 2; ++record)
    {
        ASSERT_LT(at + 2, directory.size());
        const Bytes element(directory.begin() + at, directory.begin() + at + 2 + directory[at + 1]);
        at += element.size();
        CAsn1Value<DIRRecord_t> value(asn_DEF_DIRRecord);
        ASSERT_TRUE(CAsn1Codec::decode(element, value)) << hex(element);
        ASSERT_NE(value->label, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value->label->buf), value->label->size),
                  labels[record]);
        EXPECT_EQ(hex(Bytes(value->aid.buf, value->aid.buf + value->aid.size)), aids[record]);
    }
    // Two records must use up the file exactly, with no bytes left over behind them.
    EXPECT_EQ(at, directory.size());
    // EF.ATR by SFI 1; EF.SN.ICC by SFI 28 in the default application.
    ASSERT_EQ(status("00B0810000"), "9000");
    EXPECT_FALSE(m_data.empty());
    ASSERT_EQ(selectAid(kDefaultAid), "9000");
    // In READ BINARY, P1 is 80 plus the short identifier: 28 is 1C hex, giving 9C. File 1 above is
    // 81 in the same way.
    ASSERT_EQ(status("00B09C0000"), "9000");
    EXPECT_EQ(hex(m_data), "5A0A" + hex(m_card.getSerialNumber()));
    // EF.ATR of the MF is reached from the application by FID, as IAS-ECC
    // modules select it.
    EXPECT_EQ(status("00A4010C022F01"), "9000");
}

TEST_F(IasCardTest, ApplicationsHoldTheirPasswordObjects)
{
    // The PINs expected in each application. The user and administrator PINs, 01 and 02, are
    // listed in the default one, the signature PIN 81 in the qualified one.
    struct
    {
        std::string aid;
        std::vector<long> references;
        std::vector<long> minLengths;
    } apps[] = {{kDefaultAid, {0x01, 0x02}, {4, 4}}, {kQualifiedAid, {0x81}, {6}}};
    for (const auto& app : apps)
    {
        ASSERT_EQ(selectAid(app.aid), "9000");
        ASSERT_EQ(status("00A4020C024401"), "9000");
        ASSERT_EQ(status("00B0000000"), "9000");
        CAsn1Value<AuthenticationObjectsList_t> list(asn_DEF_AuthenticationObjectsList);
        ASSERT_TRUE(CAsn1Codec::decodeFileContent(m_data.data(), m_data.size(), list)) << hex(m_data);
        // Has to stop the test on a mismatch, because the loop below uses the list's index on the
        // expected values too.
        ASSERT_EQ(static_cast<std::size_t>(list->list.count), app.references.size());
        for (int i = 0; i < list->list.count; ++i)
        {
            const PasswordAttributes_t& attributes = list->list.array[i]->choice.pwd.typeAttributesPwd;
            EXPECT_EQ(attributes.pinReference, app.references[i]);
            EXPECT_EQ(attributes.minLength, app.minLengths[i]);
            EXPECT_EQ(attributes.storedLength, 8);
        }
        // EF.OD and EF.CIAInfo are there too.
        EXPECT_EQ(status("00A4020C025031"), "9000");
        EXPECT_EQ(status("00A4020C025032"), "9000");
    }
}

TEST_F(IasCardTest, PinsCountAndAnswerTheStatusQuery)
{
    ASSERT_EQ(selectAid(kDefaultAid), "9000");
    // VERIFY without data only asks. 63Cx gives the number of tries left, and 9000 means that the
    // PIN is already verified.
    EXPECT_EQ(status("0020000100"), "63C3");
    EXPECT_EQ(status("00200001"
                     "08" +
                     pinBlock("9999")),
              "63C2");
    EXPECT_EQ(status("00200001"
                     "08" +
                     pinBlock("1234")),
              "9000");
    EXPECT_EQ(status("0020000100"), "9000");
    // Logging out: a value no PIN block can be, no try spent.
    EXPECT_EQ(status("00200001"
                     "81" +
                     std::string(258, '0')),
              "6700");
    // Back to 63C3: the PIN is no longer verified, yet all three tries are still there.
    EXPECT_EQ(status("0020000100"), "63C3");
    // The local signature PIN exists in the qualified application only.
    EXPECT_EQ(status("0020008100"), "6A88");
    ASSERT_EQ(selectAid(kQualifiedAid), "9000");
    EXPECT_EQ(status("0020008100"), "63C3");
    EXPECT_EQ(status("00200081"
                     "08" +
                     pinBlock("123456")),
              "9000");
}

TEST_F(IasCardTest, PinSdosGiveTheirCounters)
{
    CIASCmdBuilder builder;
    // Asks for the A0 part of PIN object BF81xx and returns the status word, with the answer left
    // in m_data by status().
    auto tryCounter = [&](int reference)
    {
        char query[32];
        std::snprintf(query, sizeof(query), "4D087006BF81%02X02A080", reference);
        return status(commandBytes(builder.GetDataForSDO(CBuffer(CString(query)))));
    };
    ASSERT_EQ(selectAid(kDefaultAid), "9000");
    ASSERT_EQ(status("00200001"
                     "08" +
                     pinBlock("0000")),
              "63C2");
    ASSERT_EQ(tryCounter(0x01), "9000");
    // 9A holds the limit of 3 tries and 9B the tries left, 2 after the wrong PIN above. The
    // administrator PIN below still shows 3, as each PIN counts for itself.
    EXPECT_EQ(hex(m_data), "700CBF810108A0069A01039B0102");
    ASSERT_EQ(tryCounter(0x02), "9000");
    EXPECT_EQ(hex(m_data), "700CBF810208A0069A01039B0103");
    // BF 81 01 of the qualified application is its local signature PIN.
    ASSERT_EQ(selectAid(kQualifiedAid), "9000");
    // The signature PIN is 81 for VERIFY but 01 in its object's name, so the same query gives a
    // different PIN's counter once the other application is selected.
    ASSERT_EQ(status("00200081"
                     "08" +
                     pinBlock("000000")),
              "63C2");
    ASSERT_EQ(status("00200081"
                     "08" +
                     pinBlock("000000")),
              "63C1");
    ASSERT_EQ(tryCounter(0x01), "9000");
    EXPECT_EQ(hex(m_data), "700CBF810108A0069A01039B0101");
    EXPECT_EQ(tryCounter(0x05), "6A88");
    EXPECT_EQ(status("00CB3FFF03010203"), "6A80");
}

TEST_F(IasCardTest, PutDataStoresSdoComponentsAcrossAChain)
{
    CIASCmdBuilder builder;
    // BF 90 02 { A0 03 83 01 02, 7F 71 04 01 02 03 04 }, cut in two.
    const std::string sdo = "BF90020CA003830102"
                            "7F710401020304";
    // Twelve digits are six bytes, so the cut falls inside the A0 component, after its length.
    // Neither half can be parsed alone; the card must join them first. The builder's second
    // argument marks the last piece.
    const std::string first = sdo.substr(0, 12), last = sdo.substr(12);
    ASSERT_EQ(status(commandBytes(builder.PutDataForSDO(CBuffer(CString(first.c_str())), false))), "9000");
    ASSERT_EQ(status(commandBytes(builder.PutDataForSDO(CBuffer(CString(last.c_str())), true))), "9000");
    auto stored = m_card.getSdo(0xBF9002);
    // One entry for A0 and one for 7F71. A two-byte tag is used as a single number.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(hex(stored[0x7F71]), "01020304");

    ASSERT_EQ(status(commandBytes(builder.GetDataForSDO(CBuffer(CString("4D097007BF9002037F7180"))))),
              "9000");
    EXPECT_EQ(hex(m_data), "700BBF9002077F710401020304");
    EXPECT_EQ(status("00DB3FFF0401020304"), "6A80");
}

TEST_F(IasCardTest, FilesAreCreatedResizedAndDeleted)
{
    CIASCmdBuilder builder;
    unsigned int size = 4, fid = 0x7001;
    ASSERT_EQ(selectAid(kDefaultAid), "9000");
    ASSERT_EQ(status(commandBytes(builder.CreateFile(size, fid, CString("0102")))), "9000");
    // A second file with the same identifier is refused, and the first one stays in place for the
    // steps below.
    EXPECT_EQ(status(commandBytes(builder.CreateFile(size, fid, CString("0102")))), "6A89");
    // The new file is the current one.
    ASSERT_EQ(status("00D6000004A1A2A3A4"), "9000");
    ASSERT_EQ(status(commandBytes(builder.ResizeBinary(static_cast<unsigned short>(6)))), "9000");
    ASSERT_EQ(status("00B0000000"), "9000");
    // A file that grows keeps its content and is filled up with zeros; one that shrinks loses its
    // end.
    EXPECT_EQ(hex(m_data), "A1A2A3A40000");
    ASSERT_EQ(status(commandBytes(builder.ResizeBinary(static_cast<unsigned short>(2)))), "9000");
    // Selects the file anew, to show that the shorter size belongs to the file itself and not just
    // to the current selection.
    ASSERT_EQ(status("00A4020C027001"), "9000");
    ASSERT_EQ(status("00B0000000"), "9000");
    EXPECT_EQ(hex(m_data), "A1A2");
    ASSERT_EQ(status(commandBytes(builder.DeleteFile(fid))), "9000");
    EXPECT_EQ(status("00A4020C027001"), "6A82");
    // Without a current EF nothing is resized; the MF is never deleted.
    EXPECT_EQ(status(commandBytes(builder.ResizeBinary(static_cast<unsigned short>(2)))), "6986");
    ASSERT_EQ(status("00A4000C023F00"), "9000");
    // With the MF as the current file, DELETE FILE is refused.
    EXPECT_EQ(status("00E4000000"), "6985");
    // An empty 62 template names neither size nor identifier, so there is nothing to create.
    EXPECT_EQ(status("00E00000026200"), "6A80");
}

TEST_F(IasCardTest, ChangeAndResetOfThePins)
{
    CIASCmdBuilder builder;
    ASSERT_EQ(selectAid(kDefaultAid), "9000");
    // The command carries the old block and the new one together, and needs no VERIFY before it.
    ASSERT_EQ(status(commandBytes(builder.ChangeReferenceData(false, 0x01, CString(pinBlock("1234").c_str()),
                                                              CString(pinBlock("4321").c_str())))),
              "9000");
    EXPECT_EQ(status("00200001"
                     "08" +
                     pinBlock("4321")),
              "9000");
    // RESET RETRY COUNTER with a new PIN needs the administrator PIN.
    EXPECT_EQ(status("002C020108" + pinBlock("5555")), "6982");
    ASSERT_EQ(status("00200002"
                     "08" +
                     pinBlock("12345678")),
              "9000");
    // One wrong try brings the counter to 2, so that the 63C3 after the reset proves it was
    // restored. That answer is 63C3 and not 9000, so the reset does not log the user in.
    ASSERT_EQ(status("00200001"
                     "08" +
                     pinBlock("0000")),
              "63C2");
    ASSERT_EQ(status("002C020108" + pinBlock("5555")), "9000");
    EXPECT_EQ(status("0020000100"), "63C3");
    EXPECT_EQ(status("00200001"
                     "08" +
                     pinBlock("5555")),
              "9000");
}

// Through the private pcscd.
class IasCardPcscTest : public ::testing::Test
{
protected:
    // A test is skipped when no sandbox can be had, and SetUp then ends early. TearDown copes with
    // that because resetting an empty pointer does nothing.
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        m_card = std::make_unique<CIasEccCard>(CIasCardImage::makeDefault());
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_client = std::make_unique<pcsctest::CPcscClient>();
        ASSERT_EQ(m_client->connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
    }
    void TearDown() override
    {
        // Disconnects the client while its card is still in the reader, then takes the card out.
        // m_card outlives both, as the connection refers to it.
        m_client.reset();
        m_inserted.reset();
    }
    std::uint16_t sw(const std::string& text) { return m_client->exchange(fromHex(text)).status; }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CIasEccCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    std::unique_ptr<pcsctest::CPcscClient> m_client;
};

TEST_F(IasCardPcscTest, AVerifiedPinIsClearedByAReset)
{
    ASSERT_EQ(sw("00A4040C0F" + kDefaultAid), 0x9000);
    auto serial = m_client->exchange(fromHex("00B09C0000"));
    ASSERT_EQ(serial.status, 0x9000);
    EXPECT_EQ(hex(serial.data), "5A0A" + hex(m_card->getSerialNumber()));
    ASSERT_EQ(sw("0020000108" + hex(CIasCardImage::pinBlock("1234"))), 0x9000);
    EXPECT_EQ(sw("0020000100"), 0x9000);
    ASSERT_EQ(m_client->reconnect(SCARD_RESET_CARD), SCARD_S_SUCCESS);
    // The reset also ends the application selection, so it is selected again before its PIN is
    // asked about. All three tries remain, as a reset costs none.
    ASSERT_EQ(sw("00A4040C0F" + kDefaultAid), 0x9000);
    EXPECT_EQ(sw("0020000100"), 0x63C3);
}

// Secure messaging of the module's reader adapter against the full card:
// device authentication (Diffie-Hellman, which the stack prefers when the
// card has EF.DH besides key file 8008), then a protected
// VERIFY.
class IasCardSecureMessagingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* transportKey = "0123456789ABCDEFFEDCBA9876543210";
        // The settings and the card image get the same key text, and both are ready before the
        // adapter is created and its session set up.
        ASSERT_TRUE(loadIasSettings(transportKey));
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        CIasCardImage image = CIasCardImage::makeDefault();
        image.addSecureMessaging(fromHex(transportKey),
                                 fromHex("00112233445566778899AABBCCDDEEFF0F1E2D3C4B5A69788796A5B4C3D2E1F0"));
        // An RSA-2048 public key: its template is longer than one short answer.
        image.sdos[0xBFA001] = {{0x81, Bytes(256, 0xC5)}, {0x82, {0x01, 0x00, 0x01}}};
        m_card = std::make_unique<CIasEccCard>(image);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        m_reader = new CPCSCReader();
        m_reader->setName(m_sandbox->getReaderName(0).c_str());
        ASSERT_EQ(m_reader->open(SCARD_SHARE_SHARED), 0u);
        ASSERT_EQ(m_reader->powerOn(), 0u);
        m_adapter = std::make_unique<CIASReaderAdapter>(m_reader);
        Bytes aid = CIasCardImage::DEFAULT_AID;
        // Tells the adapter which application to work with; the tests then send through
        // transmitSecureAPDU without any set-up of their own.
        ASSERT_EQ(m_adapter->setupSm(aid.data(), static_cast<unsigned int>(aid.size())), 0u);
    }
    void TearDown() override
    {
        // The adapter uses the reader, so it goes first. The reader is reference counted and is
        // released, not deleted; it is null if SetUp was skipped early.
        m_adapter.reset();
        if (m_reader != nullptr)
            m_reader->Release();
        m_inserted.reset();
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CIasEccCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    CPCSCReader* m_reader = nullptr;
    std::unique_ptr<CIASReaderAdapter> m_adapter;
};

TEST_F(IasCardSecureMessagingTest, AProtectedVerifyLogsTheUserIn)
{
    Bytes block = CIasCardImage::pinBlock("1234");
    CAPDUCommand verify(0x00, 0x20, 0x00, CIasCardImage::USER_PIN, static_cast<unsigned int>(block.size()),
                        block.data());
    CAPDUResponse response, status;
    // The return value speaks for the exchange and the status object for the card. The wrong PIN
    // below therefore also returns 0, with the refusal in 63C2.
    ASSERT_EQ(m_adapter->transmitSecureAPDU(nullptr, verify, response, status, 0, 0, 0), 0u);
    EXPECT_EQ(status.GetStatus(), 0x9000u);
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        ASSERT_NE(m_card->getSecureMessaging(), nullptr);
        EXPECT_EQ(m_card->getSecureMessaging()->getMethod(),
                  iascard::CIasSecureMessaging::Method::DiffieHellman);
        EXPECT_GE(m_card->getSecureMessaging()->getProtectedCommands(), 1u);
    }
    // A wrong PIN under secure messaging counts like any other.
    Bytes wrong = CIasCardImage::pinBlock("9999");
    CAPDUCommand bad(0x00, 0x20, 0x00, CIasCardImage::USER_PIN, static_cast<unsigned int>(wrong.size()),
                     wrong.data());
    ASSERT_EQ(m_adapter->transmitSecureAPDU(nullptr, bad, response, status, 0, 0, 0), 0u);
    EXPECT_EQ(status.GetStatus(), 0x63C2u);
}

TEST_F(IasCardSecureMessagingTest, AProtectedAnswerLongerThanTheShortLeComesWholeInOneSession)
{
    CIASCmdBuilder builder;
    CAPDUCommand query = builder.GetDataForSDO(CBuffer(CString("4D097007BFA001037F4980")));
    CAPDUResponse response, status;
    ASSERT_EQ(m_adapter->transmitSecureAPDU(nullptr, query, response, status, 0, 0, 0), 0u);
    ASSERT_EQ(status.GetStatus(), 0x9000u);
    const Bytes data(response.GetLPBYTE(), response.GetLPBYTE() + response.GetLength());
    // 70 { BF A0 01 { 7F 49 { 81 <256 bytes>, 82 01 00 01 } } }
    Bytes expected = fromHex("70820114BFA00182010E7F49820109"
                             "81820100");
    // The lengths build up from the inside: 4 + 256 for component 81 and 5 for component 82 make
    // 265 (0109), the 7F49 header brings 270 (010E), and the BFA001 header 276 (0114).
    expected.insert(expected.end(), 256, 0xC5);
    const Bytes tail = fromHex("8203010001");
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(data, expected);

    // The session goes on: no recovery was needed.
    Bytes block = CIasCardImage::pinBlock("1234");
    CAPDUCommand verify(0x00, 0x20, 0x00, CIasCardImage::USER_PIN, static_cast<unsigned int>(block.size()),
                        block.data());
    ASSERT_EQ(m_adapter->transmitSecureAPDU(nullptr, verify, response, status, 0, 0, 0), 0u);
    EXPECT_EQ(status.GetStatus(), 0x9000u);
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    // A count of 1 shows that the long answer and the VERIFY after it ran in the session first set
    // up, with no second one opened in between.
    EXPECT_EQ(m_card->getSecureMessaging()->getEstablishments(), 1u);
}

} // namespace
