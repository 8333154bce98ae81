// The IAS-ECC card module against the virtual IAS-ECC card, driven
// directly through the module's reader adapter: selection, PINs under
// secure messaging, token information, the security operations with keys
// generated on the card, SDOs and files.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Cryptoki/CryptokiTypes.h"
#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/IasTestSettings.h"
#include "IasModuleTestSupport.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "TestHex.h"
#include "TestSignatures.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"

using pcsctest::Bytes;
using pcsctest::CIasCardImage;
using pcsctest::CIasEccCard;
using velkatest::fromHex;

namespace
{

// The same hex text feeds both ends in make(): decoded to bytes for the card image, and as text
// for the module's settings. Keeping it in one constant means the two ends cannot drift apart.
const char kTransportKey[] = "0123456789ABCDEFFEDCBA9876543210";
// Decodes to 32 bytes and goes into the card image only; make() does not hand it to the module's
// settings.
const char kAuthKeys[] = "0016FA94EB6EA63F9D7951FD88FCA98B4703AB31C1BDE5D97696E0495805C94C";

// Takes hex digits, not raw bytes: built from a CString, CBuffer reads the text as hex. The
// constructor with a pointer and a length, used for the cut SDO writes, takes the bytes as they
// are.
CBuffer hexBuffer(const std::string& text)
{
    return CBuffer(CString(text.c_str()));
}

// The widths in the pattern matter, because the TLV lengths written around the values are fixed:
// %02x turns 5 into 05, %04x turns 256 into 0100. A result longer than 511 characters would be
// cut.
std::string format(const char* pattern, unsigned a, unsigned b)
{
    char text[512];
    std::snprintf(text, sizeof(text), pattern, a, b);
    return text;
}

// The reader module: "types" the new PIN of a change.
struct ReaderModule
{
    // What the callback hands back as the new PIN. A test sets it after make(), since make()
    // clears the whole record.
    std::string typed;
    // Lets a test prove that a PIN change was, or was not, handed to the reader module.
    int changeCalls = 0;
    std::wstring oldName;
    // The two limits are copied out of the descriptors during the call, so that a test can compare
    // them after the module has returned.
    unsigned int newRecordMax = 0;
    unsigned int oldRecordMax = 0;
};
// Global because the callback is a plain function pointer with no argument for a context. make()
// replaces it with a fresh record, so nothing carries over from one test to the next.
ReaderModule g_readerModule;

// Stands in for the changePIN entry of a reader module. It notes what the module put in the old
// and new PIN descriptors, writes the typed PIN and its length through the output pointers, then
// reports success twice: 9000 as the card's status word and 0 as the call's own result.
unsigned int changeOnReader(void* oldRecord, void* newRecord, unsigned char* pin, unsigned int* length,
                            IReader*, CAPDUCommand*, CAPDUResponse* status)
{
    ++g_readerModule.changeCalls;
    g_readerModule.oldName = static_cast<_PIN_DESCRIPTION*>(oldRecord)->name;
    g_readerModule.oldRecordMax = static_cast<_PIN_DESCRIPTION*>(oldRecord)->newPinMaxLength;
    g_readerModule.newRecordMax = static_cast<_PIN_DESCRIPTION*>(newRecord)->newPinMaxLength;
    std::memcpy(pin, g_readerModule.typed.data(), g_readerModule.typed.size());
    *length = static_cast<unsigned int>(g_readerModule.typed.size());
    status->SetStatus(0x9000);
    return 0;
}

// Only the middle entry, the PIN change, is filled; the entries on either side stay null. The test
// with the standard reader module fills its table in the same order.
_SPECIFICREADERMETHOD g_methods = {nullptr, changeOnReader, nullptr};

// Joins a virtual card, a recording wire and the module under test. A test calls make() first,
// drives m_module, then checks the result in two places: the bytes kept in m_wire->wire and the
// state of m_card itself.
class IasModuleTest : public ::testing::Test
{
protected:
    // Builds the chain from the card outwards, as each part needs the one before. The keys must be
    // in the image before the card is made from it. The ASSERT here leaves only make(), not the
    // calling test, so a failed settings load is reported while the test body still runs on.
    void make(bool secureMessaging)
    {
        m_image = CIasCardImage::makeDefault();
        if (secureMessaging)
            m_image.addSecureMessaging(fromHex(kTransportKey), fromHex(kAuthKeys));
        ASSERT_TRUE(loadIasSettings(secureMessaging ? kTransportKey : ""));
        m_card = std::make_unique<CIasEccCard>(m_image);
        m_wire = std::make_unique<CCardWire>(*m_card);
        m_module = std::make_unique<CIASCardModule>();
        m_module->setAid(CString(hexOf(CIasCardImage::DEFAULT_AID).c_str()));
        // The module gets a plain pointer while m_wire stays the owner. The references the module
        // takes on it are counted, and TearDown checks that they were given back.
        m_module->setReader(m_wire.get());
        // The fixture keeps a plain pointer so that tests can preset tokenInfoResult and read
        // tokenInfoReads; TearDown does not delete the object.
        m_profile = new CIasTestProfile(m_module.get(), m_image);
        m_module->setPersoDesc(m_profile);
        m_module->setSpecificReaderMethod(&g_methods);
        g_readerModule = ReaderModule();
    }
    void TearDown() override
    {
        // The module has to go first, because only then has it released the reader and can the
        // count be 0. The null check covers a test that ended before make() created the wire.
        m_module.reset();
        EXPECT_EQ(m_wire == nullptr ? 0 : m_wire->refCount(), 0);
    }

    // The commands of one instruction that reached the card (plain card only).
    std::vector<Bytes> sent(unsigned char ins) const
    {
        // Byte 1 of a command is its INS, so sent(0xDB) gives the PUT DATA commands in the order
        // they were sent. Entries shorter than a four-byte header are skipped. The result holds
        // copies, so clearing the wire afterwards does not affect it.
        std::vector<Bytes> out;
        for (const Bytes& command : m_wire->wire)
            if (command.size() >= 4 && command[1] == ins)
                out.push_back(command);
        return out;
    }
    // Sends VERIFY for PIN reference 01 over the wire and past the module. The card then counts
    // the PIN as verified and lets its keys be used, without the module's own login, which these
    // plain card tests leave out.
    void verifyUserPinDirectly()
    {
        Bytes verify = fromHex("0020000108");
        Bytes block = CIasCardImage::pinBlock("1234");
        verify.insert(verify.end(), block.begin(), block.end());
        Bytes reply = m_wire->exchange(verify);
        ASSERT_EQ(hexOf(Bytes(reply.end() - 2, reply.end())), "9000");
    }
    // A key pair made on the card under SDO reference rr, through the module.
    void generateRsa(unsigned rr, unsigned bytes)
    {
        ASSERT_EQ(
            m_module->putDataForSDO(
                hexBuffer(format("7021BF90%02x1DA01B9E01008002%04xA1128C07FB1212121212009C07FB121212121200",
                                 rr, bytes)),
                false),
            0u);
        ASSERT_EQ(m_module->putDataForSDO(
                      hexBuffer(format("700FBFA0%02x0B7F49088001008203%06x", rr, 0x010001)), false),
                  0u);
        // The streamed text is evaluated only on failure. It then sends the last command once more
        // to show the card's raw answer beside it.
        ASSERT_EQ(m_module->generateKeyPair(CIASCardModule::IAS_RSA_PRIVATE_PORTION,
                                            static_cast<unsigned char>(rr)),
                  0u)
            << hexOf(m_wire->wire.back()) << " -> " << hexOf(m_wire->exchange(m_wire->wire.back()));
    }
    // Differs from generateRsa in two ways: the size is in bits, so 256 means a 256-bit curve, and
    // a single object, BF92rr, is prepared, as there is no exponent to store.
    void generateEc(unsigned rr, unsigned bits)
    {
        ASSERT_EQ(
            m_module->putDataForSDO(
                hexBuffer(format("7021BF92%02x1DA01B9E01008002%04xA1128C07FB1212121212009C07FB121212121200",
                                 rr, bits)),
                false),
            0u);
        ASSERT_EQ(
            m_module->generateKeyPair(CIASCardModule::IAS_EC_PRIVATE_PORTION, static_cast<unsigned char>(rr)),
            0u);
    }
    // Reads the public half straight from the card's storage, not through the module, so a
    // signature is checked against a key the module had no hand in delivering. Component 81 is the
    // modulus and 82 the exponent; with rr = 2 the object is BFA002. The caller frees the key.
    EVP_PKEY* rsaPublic(unsigned rr)
    {
        auto components = m_card->getSdo(0xBFA000u | rr);
        return velkatest::rsaPublicKey(components[0x81], components[0x82]);
    }
    // Component 86 holds the public point. The curve name is fixed, so this fits only keys made by
    // generateEc with 256 bits. The caller frees the key.
    EVP_PKEY* ecPublic(unsigned rr)
    {
        return velkatest::ecPublicKey("P-256", m_card->getSdo(0xBFA200u | rr)[0x86]);
    }

    // Members are destroyed in reverse order, so the module goes before the wire it uses, and the
    // wire before the card it refers to. Keep this order when adding a member.
    CIasCardImage m_image;
    std::unique_ptr<CIasEccCard> m_card;
    std::unique_ptr<CCardWire> m_wire;
    std::unique_ptr<CIASCardModule> m_module;
    CIasTestProfile* m_profile = nullptr;
};

Bytes sha256(const Bytes& data)
{
    Bytes out(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

// Pins down the constants and the key size table. Mechanisms outside the module's set report 0 to
// 0 rather than an error.
TEST_F(IasModuleTest, FixedAnswersAndKeySizes)
{
    make(false);
    EXPECT_STREQ(m_module->getDLLModuleName(), "QelIASMod");
    EXPECT_STREQ(m_module->getCardName(), "IAS");
    EXPECT_EQ(m_module->getMaxBinaryReadLength(), 231);
    EXPECT_EQ(m_module->getFCPTag(), 0x62u);
    EXPECT_EQ(m_module->getTagForLengthOfFile(), 0x80u);
    EXPECT_EQ(m_module->supportMultipleADF(), 1);
    struct Row
    {
        unsigned int mechanism, low, high;
    } rows[] = {{CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048},
                {CKM_RSA_9796, 0, 0},
                {CKM_RIPEMD160_RSA_PKCS, 1024, 2048},
                {CKM_SHA512_RSA_PKCS, 1024, 2048},
                {CKM_ECDSA_SHA512, 160, 521},
                {CKM_ECDH1_DERIVE, 160, 521},
                {CKM_SHA224_RSA_PKCS, 0, 0},
                {CKM_AES_ECB, 0, 0}};
    for (const Row& row : rows)
    {
        // Starting from 7 shows that the rows expecting 0 are really written by the call and not
        // just left alone.
        unsigned int low = 7, high = 7;
        m_module->getMinMaxSizeForMechanism(row.mechanism, &low, &high);
        EXPECT_EQ(low, row.low) << std::hex << row.mechanism;
        EXPECT_EQ(high, row.high) << std::hex << row.mechanism;
    }
    // Sizes are rounded up to a multiple of 231, the longest single read: 1 becomes 231, 232
    // becomes 462, while 231 and 0 stay as they are.
    for (auto [size, expected] : {std::pair<unsigned, unsigned>{231, 231}, {232, 462}, {0, 0}, {1, 231}})
        EXPECT_EQ(CIASCardModule::computeNewFileSize(size), expected) << size;
}

TEST_F(IasModuleTest, ARefusedVersionQueryGivesOnePointTwentyOne)
{
    make(false);
    // Both start at 0, so the 1 and 21 below can only come from the module's fallback, which also
    // counts as success.
    unsigned char major = 0, minor = 0;
    EXPECT_EQ(m_module->_getVersion(major, minor), 0u);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 21);
    ASSERT_FALSE(sent(0xCA).empty());
    EXPECT_EQ(hexOf(sent(0xCA).back()), "00CADF6600");
}

// The leading tag decides how the content becomes a serial number. Under 5A, with the specific
// setting on, the value is written as hex digits; under 4C it is taken as text.
TEST_F(IasModuleTest, SpecificSerialNumbers)
{
    make(false);
    // The field has 16 characters. Ten value bytes under 5A give 20 digits, of which the last 16
    // stay, so 0011 is dropped. Four bytes give only 8 digits, and the field is left blank. Text
    // under 4C is padded with blanks or cut after 16 characters: A to T ends at P.
    struct Row
    {
        const char* content;
        short specific;
        const char* serial;
    } rows[] = {
        {"5A080102030405060708", 1, "0102030405060708"},
        {"5A0A00112233445566778899", 1, "2233445566778899"},
        {"5A0401020304", 1, "                "},
        {"5A080102030405060708", 0, "unchanged       "},
        // A first TLV that claims more than the content: only what is there.
        {"4C20414243", 0, "ABC             "},
        {"4C144142434445464748494A4B4C4D4E4F5051525354", 0, "ABCDEFGHIJKLMNOP"},
    };
    for (const Row& row : rows)
    {
        CK_TOKEN_INFO info = m_module->getTokenInformation();
        // A known filler tells a serial number that was left alone from one that was blanked. The
        // field has no terminating zero, which is why it is copied and compared with an explicit
        // length of 16.
        std::memcpy(info.serialNumber, "unchanged       ", 16);
        m_module->setTokenInfo(info);
        m_module->setSpecificSerialNumber(row.specific);
        Bytes content = fromHex(row.content);
        m_module->setRawEfSNContent(content.data(), static_cast<unsigned int>(content.size()));
        m_module->manageSpecificSerialNumber();
        info = m_module->getTokenInformation();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber), 16), row.serial) << row.content;
    }
}

// A write whose length is an exact multiple of 231 ends with an empty closing command: 462 bytes
// go out as 231, 231 and 0, whereas 300 bytes go out as 231 and 69.
TEST_F(IasModuleTest, SdoWritesAreCutIn231BytePieces)
{
    make(false);
    for (auto [total, pieces] :
         {std::pair<int, std::vector<int>>{300, {231, 69}}, {462, {231, 231, 0}}, {230, {230}}})
    {
        m_wire->wire.clear();
        // One SDO template of the given size, its value filler.
        Bytes body(static_cast<std::size_t>(total) - 8, 0x11);
        Bytes data = fromHex("7082");
        // The outer header takes four bytes, 70 82 and a two-byte length, so the length field
        // holds total - 4: for 300 that is 296, written 01 28.
        data.push_back(static_cast<std::uint8_t>((total - 4) >> 8));
        data.push_back(static_cast<std::uint8_t>(total - 4));
        Bytes sdo = fromHex("BF900182");
        data.insert(data.end(), sdo.begin(), sdo.end());
        data.resize(static_cast<std::size_t>(total), 0x11);
        // The result is not looked at. The inner length bytes are filler like the value, so this
        // is no meaningful object; only the way the commands are cut counts here.
        m_module->putDataForSDO(CBuffer(data.data(), static_cast<int>(data.size())), false);
        std::vector<Bytes> puts = sent(0xDB);
        ASSERT_EQ(puts.size(), pieces.size()) << total;
        for (std::size_t i = 0; i < puts.size(); ++i)
        {
            // Class byte 10 marks a command that has a successor in the chain and 00 the last one.
            // A card acts on the whole only after the 00 piece.
            EXPECT_EQ(puts[i][0], i + 1 < puts.size() ? 0x10 : 0x00) << total << " piece " << i;
            // An empty closing piece may be a bare four-byte header with no length byte, so it is
            // read as length 0 instead of reaching past its end.
            const std::size_t length = puts[i].size() <= 4 ? 0 : puts[i][4];
            EXPECT_EQ(length, static_cast<std::size_t>(pieces[i])) << total << " piece " << i;
        }
    }
}

TEST_F(IasModuleTest, DeletingAndQueryingKeySdos)
{
    make(false);
    // Deleting is a PUT DATA with an empty object, BF9005 of length 00. It succeeds even though no
    // key 05 has been made yet.
    EXPECT_EQ(m_module->deleteKeySDO(CIASCardModule::IAS_RSA_PRIVATE_PORTION, 0x05), 0u);
    EXPECT_EQ(hexOf(sent(0xDB).back()), "00DB3FFF067004BF900500");
    // Starts as true so that the false below must have been written by the call. A missing object
    // is an answer here, not an error: the call itself returns 0.
    bool exists = true;
    EXPECT_EQ(m_module->isDOCPExist(CIASCardModule::IAS_RSA_PRIVATE_PORTION, 0x05, exists), 0u);
    EXPECT_FALSE(exists);
    generateRsa(0x05, 128);
    EXPECT_EQ(m_module->isDOCPExist(CIASCardModule::IAS_RSA_PRIVATE_PORTION, 0x05, exists), 0u);
    EXPECT_TRUE(exists);
    EXPECT_EQ(hexOf(sent(0xCB).back()), "00CB3FFF0A4D087006BF900502A08000");
    // The public half reads back; the private one shows its header only.
    CBuffer reply(0);
    ASSERT_EQ(m_module->getDataForSDO(hexBuffer("4D097007BFA005037F4980"), reply), 0u);
    const std::string text = hexOf(Bytes(reply.GetLPBYTE(), reply.GetLPBYTE() + reply.GetLength()));
    // Looks for the modulus anywhere in the reply, since it comes wrapped in the 70, BFA005 and
    // 7F49 templates.
    EXPECT_NE(text.find(hexOf(m_card->getSdo(0xBFA005)[0x81])), std::string::npos);
    EXPECT_EQ(m_module->getDataForSDO(hexBuffer("4D097007BF9005037F4880"), reply),
              static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(m_module->deleteKeySDO(CIASCardModule::IAS_RSA_PRIVATE_PORTION, 0x05), 0u);
    EXPECT_TRUE(m_card->getSdo(0xBF9005).empty());
}

TEST_F(IasModuleTest, FilesAreCreatedResizedWrittenAndDeleted)
{
    make(false);
    EXPECT_EQ(m_module->_selectDF(CString(hexOf(CIasCardImage::DEFAULT_AID).c_str())), 0u);
    m_wire->wire.clear();
    // Deleting a file that does not exist counts as success, and no DELETE FILE command is sent
    // for it.
    EXPECT_EQ(m_module->_deleteFile(CString("7001")), 0u);
    EXPECT_TRUE(sent(0xE4).empty());
    m_wire->wire.clear();
    // An update of zero bytes returns before anything reaches the card, so neither the file
    // identifier nor the null data pointer matters.
    EXPECT_EQ(m_module->_updateBinary(0u, 0u, nullptr, 0u, 1), 0u);
    EXPECT_TRUE(m_wire->wire.empty());

    CString attributes("0102");
    ASSERT_EQ(m_module->_createFile(0x0100, 0x7001, attributes), 0u);
    // The size 0100 is in tag 80 and the identifier 7001 in tag 83. The attribute bytes 0102
    // appear twice, in 8C and again in 9C.
    EXPECT_EQ(hexOf(sent(0xE0).back()), "00E0000019621780020100820101830270018800A1088C0201029C020102");
    unsigned int size = 0;
    ASSERT_EQ(m_module->_selectFile(0x7001u, size), 0u);
    EXPECT_EQ(size, 0x100u);
    Bytes data(300, 0x5A);
    // Writes 300 bytes into a file of 256. The update has to enlarge the file, which the size of
    // 300 found by the next select confirms.
    ASSERT_EQ(m_module->_updateBinary(0x7001u, 0u, data.data(), static_cast<unsigned int>(data.size()), 1),
              0u);
    ASSERT_EQ(m_module->_selectFile(0x7001u, size), 0u);
    EXPECT_EQ(size, 300u);
    ASSERT_EQ(m_module->_resizeFile(0x7001u, 462), 0u);
    // The new size travels as two bytes, high byte first: 462 is 01CE.
    EXPECT_EQ(hexOf(sent(0x01).back()), "0001000002"
                                        "01CE");
    ASSERT_EQ(m_module->_deleteFile(CString("7001")), 0u);
    // The command carries no file identifier, so it acts on the file that is current on the card.
    // Selecting the wrong file beforehand would delete that one.
    EXPECT_EQ(hexOf(sent(0xE4).back()), "00E40000");
    EXPECT_EQ(m_module->_selectFile(0x7001u, size), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
}

// The cryptogram is sent behind one leading byte 81 and cut into pieces of 255. Unlike the SDO
// writes, an exact multiple gets no empty closing piece; its last full piece goes out with class
// 00.
TEST_F(IasModuleTest, DecipherChainsAndMultiplesOf255EndUnchained)
{
    make(false);
    generateRsa(0x01, 256);
    verifyUserPinDirectly();
    EVP_PKEY* key = rsaPublic(0x01);
    ASSERT_NE(key, nullptr);
    const Bytes message = fromHex("00112233445566778899AABBCCDDEEFF");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes cryptogram(256);
    size_t length = cryptogram.size();
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, cryptogram.data(), &length, message.data(), message.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);

    // The key reference is 80 plus the key number, so key 01 is named 81 in tag 84, next to the
    // algorithm 1A in tag 80.
    ASSERT_EQ(m_module->_initdecipher(0x81, 0x1A), 0u);
    EXPECT_EQ(hexOf(sent(0x22).back()), "002241B80680011A840181");
    m_wire->wire.clear();
    unsigned char plain[256];
    unsigned char* out = plain;
    unsigned int plainLength = sizeof(plain);
    ASSERT_EQ(m_module->_rsadecipher(cryptogram.data(), 256, &out, &plainLength), 0u);
    EXPECT_EQ(Bytes(plain, plain + plainLength), message);
    std::vector<Bytes> pieces = sent(0x2A);
    // 256 bytes of cryptogram and the leading 81 make 257, so the first piece carries 255 (FF) and
    // the second 2.
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(hexOf(Bytes(pieces[0].begin(), pieces[0].begin() + 6)), "102A8086FF81");
    EXPECT_EQ(hexOf(Bytes(pieces[1].begin(), pieces[1].begin() + 5)), "002A808602");

    // No room for the answer: nothing copied.
    unsigned int small = 4;
    ASSERT_EQ(m_module->_initdecipher(0x81, 0x1A), 0u);
    std::memset(plain, 0, sizeof(plain));
    EXPECT_EQ(m_module->_rsadecipher(cryptogram.data(), 256, &out, &small),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(plain[0], 0);

    // Lengths around the limit, counted with the leading 81: 128 gives 129 (81 hex), 254 gives
    // exactly one full piece, 509 gives two and 764 three.
    struct Row
    {
        unsigned int cryptogram;
        std::vector<std::string> heads;
    } rows[] = {{128, {"002A808681"}},
                {254, {"002A8086FF"}},
                {509, {"102A8086FF", "002A8086FF"}},
                {764, {"102A8086FF", "102A8086FF", "002A8086FF"}}};
    for (const Row& row : rows)
    {
        m_wire->wire.clear();
        Bytes data(row.cryptogram, 0x01);
        unsigned int room = sizeof(plain);
        // These cryptograms are filler, so the result is ignored and only the commands sent are
        // compared.
        m_module->_rsadecipher(data.data(), row.cryptogram, &out, &room);
        pieces = sent(0x2A);
        ASSERT_EQ(pieces.size(), row.heads.size()) << row.cryptogram;
        for (std::size_t i = 0; i < pieces.size(); ++i)
            EXPECT_EQ(hexOf(Bytes(pieces[i].begin(), pieces[i].begin() + 5)), row.heads[i]) << row.cryptogram;
        EXPECT_EQ(pieces[0][5], 0x81);
    }
}

// Signs the same hash along both paths and checks both with one OpenSSL verification, as each must
// give a PKCS #1 v1.5 signature over SHA-256.
TEST_F(IasModuleTest, RsaSignaturesVerify)
{
    make(false);
    generateRsa(0x02, 256);
    verifyUserPinDirectly();
    EVP_PKEY* key = rsaPublic(0x02);
    ASSERT_NE(key, nullptr);
    const Bytes hash = sha256(fromHex("616263"));
    // The 19 fixed DER bytes that stand before a SHA-256 hash in PKCS #1 v1.5. The plain path
    // sends them with the hash, 51 bytes in all; the qualified path sends the bare 32 bytes, hence
    // the 20 at the end of its command head.
    const Bytes digestInfo = fromHex("3031300D060960864801650304020105000420");

    for (bool qualified : {false, true})
    {
        unsigned char signature[256];
        unsigned char* out = signature;
        unsigned int length = sizeof(signature);
        if (qualified)
        {
            ASSERT_EQ(m_module->_initsignQualified(0x82, CKM_SHA256_RSA_PKCS), 0u);
            EXPECT_EQ(hexOf(sent(0x22).back()), "002241B606800142840182");
            ASSERT_EQ(m_module->_signQualified(const_cast<unsigned char*>(hash.data()), 32, &out, &length),
                      0u);
            const Bytes last = sent(0x2A).back();
            EXPECT_EQ(hexOf(Bytes(last.begin(), last.begin() + 5)), "002A9E9A20");
        }
        else
        {
            ASSERT_EQ(m_module->_initsign(0x82, 2), 0u);
            EXPECT_EQ(hexOf(sent(0x22).back()), "002241A406800102840182");
            Bytes block = digestInfo;
            block.insert(block.end(), hash.begin(), hash.end());
            ASSERT_EQ(m_module->_sign(block.data(), static_cast<unsigned int>(block.size()), &out, &length),
                      0u);
        }
        ASSERT_EQ(length, 256u);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
        EXPECT_EQ(EVP_PKEY_verify(ctx, signature, length, hash.data(), hash.size()), 1) << qualified;
        EVP_PKEY_CTX_free(ctx);
    }
    EVP_PKEY_free(key);

    // A mechanism the card does not sign with goes nowhere.
    m_wire->wire.clear();
    // The mechanism is refused while the operation is being set up, so no command goes out.
    EXPECT_EQ(m_module->_initsignQualified(0x82, CKM_SHA384_RSA_PKCS),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_TRUE(m_wire->wire.empty());
}

TEST_F(IasModuleTest, EcdsaAndEcdhAgreeWithOpenSsl)
{
    make(false);
    generateEc(0x03, 256);
    verifyUserPinDirectly();
    EVP_PKEY* key = ecPublic(0x03);
    ASSERT_NE(key, nullptr);
    const Bytes hash = sha256(fromHex("616263"));
    ASSERT_EQ(m_module->_initsignQualified(0x83, CKM_ECDSA_SHA256), 0u);
    EXPECT_EQ(hexOf(sent(0x22).back()), "002241B6098004FF140800840183");
    // Room for two 66-byte numbers, as a 521-bit curve would need; P-256 fills 64 bytes.
    unsigned char signature[132];
    unsigned char* out = signature;
    unsigned int length = sizeof(signature);
    ASSERT_EQ(m_module->_signQualified(const_cast<unsigned char*>(hash.data()), 32, &out, &length), 0u);
    ASSERT_EQ(length, 64u);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The card returns r and s side by side, 32 bytes each, while OpenSSL verifies the DER form,
    // so they are repacked first. set0 hands both numbers to sig, and freeing sig frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(signature, 32, nullptr), BN_bin2bn(signature + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx, der, static_cast<size_t>(derLength), hash.data(), hash.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);

    // The other party's key, and the secret both sides compute.
    EVP_PKEY* peer = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    // An uncompressed P-256 point: a leading 04 and two coordinates of 32 bytes.
    unsigned char point[65];
    size_t pointLength = 0;
    ASSERT_EQ(
        EVP_PKEY_get_octet_string_param(peer, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &pointLength),
        1);
    ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, peer, nullptr);
    ASSERT_EQ(EVP_PKEY_derive_init(ctx), 1);
    // OpenSSL computes from the peer's private key and the card's public key, the card from the
    // opposite halves. Both must arrive at the same x coordinate.
    ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx, key), 1);
    unsigned char expected[32];
    size_t expectedLength = sizeof(expected);
    ASSERT_EQ(EVP_PKEY_derive(ctx, expected, &expectedLength), 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(key);

    ASSERT_EQ(m_module->_initderive(0x83, 0x1A), 0u);
    unsigned char secret[66];
    out = secret;
    // Too small for the 32-byte secret. The call fails and sets the length to 0, so a caller
    // cannot take it for valid data. The operation is then set up afresh before the second try.
    length = 16;
    EXPECT_EQ(m_module->_derive(point, static_cast<unsigned int>(pointLength), &out, &length),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(m_module->_initderive(0x83, 0x1A), 0u);
    length = sizeof(secret);
    ASSERT_EQ(m_module->_derive(point, static_cast<unsigned int>(pointLength), &out, &length), 0u);
    EXPECT_EQ(Bytes(secret, secret + length), Bytes(expected, expected + expectedLength));
    const Bytes last = sent(0x2A).back();
    // The data is 66 bytes (42 hex): one byte 00 in front of the 65-byte point.
    EXPECT_EQ(hexOf(Bytes(last.begin(), last.begin() + 6)), "002A80864200");
}

TEST_F(IasModuleTest, KeysNeedAVerifiedPin)
{
    make(false);
    generateRsa(0x04, 128);
    // Choosing the key works without a PIN; the card refuses only at the signature, and the length
    // then comes back as 0.
    ASSERT_EQ(m_module->_initsign(0x84, 2), 0u);
    unsigned char signature[128];
    unsigned char* out = signature;
    unsigned int length = sizeof(signature);
    unsigned char data[20] = {0};
    EXPECT_EQ(m_module->_sign(data, sizeof(data), &out, &length),
              static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_EQ(length, 0u);
}

// With device authentication and secure messaging.
TEST_F(IasModuleTest, LoginAndPinChangeUnderSecureMessaging)
{
    make(true);
    unsigned int tries = 0;
    PinHolder wrong("9999");
    EXPECT_EQ(m_module->authenticatePin(L"user", &wrong, 4, &tries),
              static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    // The login takes the remaining tries from the card's refusal: three at the start, two after
    // one wrong PIN.
    EXPECT_EQ(tries, 2u);
    PinHolder right("1234");
    ASSERT_EQ(m_module->authenticatePin(L"user", &right, 4, &tries), 0u);
    EXPECT_EQ(m_module->isAuthenticate(), 1);
    {
        // The card's session is read under its own mutex. The inner block gives the lock up again
        // before the module sends more.
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        ASSERT_NE(m_card->getSecureMessaging(), nullptr);
        EXPECT_GE(m_card->getSecureMessaging()->getProtectedCommands(), 2u);
    }
    unsigned int counter = 0;
    EXPECT_EQ(m_module->getPinTryCounter(CIasCardImage::USER_PIN, &counter), 0u);
    // The right PIN has put the counter back from 2 to 3.
    EXPECT_EQ(counter, 3u);

    // Both PINs given: CHANGE REFERENCE DATA, then the new PIN logs in.
    PinHolder newPin("5678");
    ASSERT_EQ(m_module->changeAuthenticatorPin(L"user", &right, 4, &newPin, 4, 0, 0, &tries), 0u);
    EXPECT_EQ(g_readerModule.changeCalls, 0);
    EXPECT_EQ(m_module->changeAuthenticatorPin(L"user", &newPin, 4, &newPin, 4, 1, 0, &tries),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));

    // A new PIN of 65 bytes is for the reader module, which types its own
    // (here it keeps the PIN the card has).
    g_readerModule.typed = "5678";
    std::string longPin(65, '1');
    PinHolder tooLong(longPin.c_str(), 65);
    EXPECT_EQ(m_module->changeAuthenticatorPin(L"user", &newPin, 4, &tooLong, 65, 0, 0, &tries), 0u);
    EXPECT_EQ(g_readerModule.changeCalls, 1);
    EXPECT_EQ(g_readerModule.oldName, L"user");
    EXPECT_EQ(g_readerModule.oldRecordMax, 0u);
    // The descriptor for the new PIN carries the limit of 8, the one for the old PIN carries 0.
    EXPECT_EQ(g_readerModule.newRecordMax, 8u);

    EXPECT_EQ(m_module->unBlockPin(L"admin", nullptr, 0, nullptr, 0, 0, 0),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
}

TEST_F(IasModuleTest, APinChangeWithoutUsablePinsGoesToTheStandardReaderModule)
{
    void* library = dlopen(VELKA_READER_STD_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    _SPECIFICREADERMETHOD methods = {nullptr, reinterpret_cast<PFN_CHANGE_PIN>(dlsym(library, "changePIN")),
                                     nullptr};
    ASSERT_NE(methods.changePIN, nullptr);
    make(true);
    // Must come after make(), which installs the test's own table.
    m_module->setSpecificReaderMethod(&methods);
    // That reader module has no PIN pad: it sends the pad-filled blocks the
    // module prepared, which the card takes for a wrong PIN.
    std::string longPin(65, '1');
    PinHolder tooLong(longPin.c_str(), 65);
    PinHolder current("1234");
    unsigned int tries = 0;
    EXPECT_EQ(m_module->changeAuthenticatorPin(L"user", &current, 4, &tooLong, 65, 0, 0, &tries),
              static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(m_card->getTriesLeft(CIasCardImage::USER_PIN), 2);
    EXPECT_EQ(m_module->isAuthenticate(), 0);
    // The module holds a pointer to the table on this stack, whose entry points into the library,
    // so it must be gone before dlclose. The reset in TearDown then finds nothing left to do.
    m_module.reset();
    dlclose(library);
}

TEST_F(IasModuleTest, UnreadableTokenInformationIsTheSorvanCardAndIsReadAgain)
{
    make(true);
    // Makes the profile's read fail. getTokenInfo still returns 0, with a built-in label and just
    // two flags. That answer is not kept: the second call asks the profile again, which brings the
    // count to 2.
    m_profile->tokenInfoResult = ERROR_NOT_SUPPORTED;
    CK_TOKEN_INFO info;
    ASSERT_EQ(m_module->getTokenInfo(&info, 0), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32), "Sorvan Smart Card               ");
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_RNG | CKF_LOGIN_REQUIRED));
    ASSERT_EQ(m_module->getTokenInfo(&info, 1), 0u);
    EXPECT_EQ(m_profile->tokenInfoReads, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32), "PIN1                            ");
}

TEST_F(IasModuleTest, PrimarySlotLabelNamesTheFirstCertificateAndPinStatesSetFlags)
{
    make(true);
    // A certificate whose common name is longer than the label has room for.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* x509 = X509_new();
    // X.509 counts versions from 0, so 2 means version 3.
    X509_set_version(x509, 2);
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Alexandra Beaumont-Lefebvre Signing"),
                               -1, -1, 0);
    X509_set_issuer_name(x509, name);
    X509_set_pubkey(x509, key);
    X509_sign(x509, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int derLength = i2d_X509(x509, &der);
    CCertificate* certificate = new CCertificate(m_module.get());
    certificate->setAttribute(CAttribute(CKA_VALUE, der, derLength));
    m_profile->getLogicalCardView()->addObject(certificate);
    OPENSSL_free(der);
    X509_free(x509);
    EVP_PKEY_free(key);

    // Two wrong user PINs: one try left.
    PinHolder wrong("9999");
    unsigned int tries = 0;
    m_module->authenticatePin(L"user", &wrong, 4, &tries);
    m_module->authenticatePin(L"user", &wrong, 4, &tries);
    CK_TOKEN_INFO info;
    ASSERT_EQ(m_module->getTokenInfo(&info, 1), 0u);
    // The label has 32 characters padded with blanks and no terminator. "PIN1 (" takes six of
    // them, so 26 remain for the name, and the closing bracket is lost as well.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32), "PIN1 (Alexandra Beaumont-Lefebvr");
    // With one try left only the final-try flag is set; the count-low flag is not set beside it.
    EXPECT_NE(info.flags & CKF_USER_PIN_FINAL_TRY, 0u);
    EXPECT_EQ(info.flags & CKF_USER_PIN_COUNT_LOW, 0u);
    // Refreshed: one more good login clears the counter flags.
    PinHolder right("1234");
    ASSERT_EQ(m_module->authenticatePin(L"user", &right, 4, &tries), 0u);
    ASSERT_EQ(m_module->getTokenInfo(&info, 0), 0u);
    EXPECT_EQ(info.flags & (CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED), 0u);
    // Primary and qualified, once.
    EXPECT_EQ(m_profile->tokenInfoReads, 2);
}

} // namespace
