// The AES and DES keys of the key store on a scripted reader: their
// templates, the environments of each mode and the block rules.
#include <gtest/gtest.h>

#include <pcsclite.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "CSorvanV3AESKey.h"
#include "CSorvanV3DESKey.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "SorvanV3TestSupport.h"
#include "TestHex.h"

namespace
{

using namespace sorvantest;

// Sixteen bytes each: a 128-bit AES key and a vector of one AES block.
const std::string kAesValue = "000102030405060708090A0B0C0D0E0F";
const std::string kIv = "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";

// The override reports success without sending anything, so a profile update adds no commands to
// the ones the tests compare.
class CQuietProfile : public CSorvanV3PersonalisationDesc
{
public:
    using CSorvanV3PersonalisationDesc::CSorvanV3PersonalisationDesc;
    unsigned int UpdateP15ObjectFileDesc(CCryptoObject*, bool) override { return 0; }
};

class SorvanV3SecretKeyTest : public ::testing::Test
{
protected:
    // The card member is built before this body runs, so the profile can already be given its
    // module.
    SorvanV3SecretKeyTest() { card.module.setPersoDesc(new CQuietProfile(&card.module)); }

    // Gives a key what its commands are built from: value, size and reference. The bits have to
    // agree with the hex, as nothing here derives one from the other: 32 hex digits are 16 bytes,
    // so 128.
    template <class Key>
    void keyed(Key& key, const std::string& value, unsigned int bits, unsigned int reference)
    {
        std::vector<unsigned char> bytes = fromHex(value);
        CBuffer buffer(bytes.data(), static_cast<int>(bytes.size()));
        key.setValue(buffer);
        key.setSize(bits);
        key.initializeEFID(reference);
    }
    // The commands of one instruction, their header and data.
    std::vector<std::string> sentWith(const std::string& prefix)
    {
        // The comparison starts at the third hex digit, past the class byte. A prefix therefore
        // names instruction, P1 and P2, and "DB3FFF" would match a command of class 00 as well as
        // a chained one of class 10.
        std::vector<std::string> out;
        for (const std::string& command : card.sent())
            if (command.compare(2, prefix.size(), prefix) == 0)
                out.push_back(command);
        return out;
    }

    CModuleOnFakeReader card;
};

TEST_F(SorvanV3SecretKeyTest, AesImportSendsTheSlotThenTheValueWithItsCheckValue)
{
    // No answer is queued in this test, so the import relies on the reader's default answer
    // counting as success.
    CSorvanV3AESKey key(&card.module);
    keyed(key, kAesValue, 128, 0x09);
    ASSERT_EQ(key.createObjectValue(), 0u);
    // OpenSSL's AES-128 of a zero block: the first three bytes check the key.
    const std::vector<unsigned char> value = fromHex(kAesValue);
    // The output has room for two blocks, enough for anything EVP_EncryptUpdate may write for one
    // block of input. Only its first three bytes are used.
    std::vector<unsigned char> block(16, 0x00), check(32);
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, value.data(), nullptr);
    // With padding off and exactly one full block, the whole ciphertext is there after the update,
    // so no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, check.data(), &n, block.data(), 16);
    EVP_CIPHER_CTX_free(ctx);
    const std::string kcv = toHex(std::vector<unsigned char>(check.begin(), check.begin() + 3));
    // The lengths nest. The slot command has 0x18 = 24 bytes of data: A1 16, then 3 for tag 80, 3
    // for tag 83 and 2 + 14 for tag 86. The value command has 0x21 = 33: A1 1F, the same 3 + 3,
    // then A5 17 holding 87 10 with the 16 key bytes and 88 03 with the check value. The slot has
    // to go first, because the value is put into it.
    EXPECT_EQ(sentWith("DB3FFF"),
              (std::vector<std::string>{"00DB3FFF18A11680010583010986"
                                        "0E0083008300810081008100830083",
                                        "00DB3FFF21A11F800105830109A5178710" + kAesValue + "8803" + kcv}));
}

TEST_F(SorvanV3SecretKeyTest, EcbSetsTheEnvironmentForEveryBlockCall)
{
    CSorvanV3AESKey key(&card.module);
    keyed(key, kAesValue, 128, 0x09);
    // In ECB the init keeps the mechanism and sends nothing; the environment goes out with the
    // block calls.
    ASSERT_EQ(key._encryptBlockInit(_MECHANISM_PARAM{CKM_AES_ECB, 0, nullptr}), 0u);
    EXPECT_TRUE(card.sent().empty());
    std::vector<unsigned char> data(48, 0x11), out(48);
    // Two answers per block call, in the order the commands go: first the environment, then the
    // cipher operation.
    card.reader.queueResponse(answer(0x9000));
    card.reader.queueResponse(answer(0x9000, repeat("22", 48)));
    ASSERT_EQ(key._encryptBlock(data.data(), out.data(), 48), 0u);
    // Tag 80 carries algorithm 2 and tag 83 the key reference 9.
    EXPECT_EQ(sentWith("2281B8"), std::vector<std::string>{"002281B806800101830109"});
    EXPECT_EQ(out, std::vector<unsigned char>(48, 0x22));
    // Three more calls after the 48-byte one make four environments and four operations. The count
    // follows the calls and not the blocks: the first call took three blocks in one command.
    for (int i = 0; i < 3; ++i)
    {
        card.reader.queueResponse(answer(0x9000));
        card.reader.queueResponse(answer(0x9000, repeat("33", 16)));
        ASSERT_EQ(key._encryptBlock(data.data(), out.data(), 16), 0u);
    }
    EXPECT_EQ(sentWith("2281B8").size(), 4u);
    EXPECT_EQ(sentWith("2A8680").size(), 4u);
    EXPECT_EQ(key._encryptBlockFinal(), 0u);
}

TEST_F(SorvanV3SecretKeyTest, CbcSetsTheEnvironmentOnceAtInit)
{
    CSorvanV3AESKey aes(&card.module);
    keyed(aes, kAesValue, 128, 0x09);
    std::vector<unsigned char> iv = fromHex(kIv);
    // With a vector the template is 3 + 3 + 2 + 16 = 24 bytes, hence the length 18; the padded
    // mechanism without one stops at 06. Each init sends its environment at once, unlike ECB.
    ASSERT_EQ(aes._decryptBlockInit(_MECHANISM_PARAM{CKM_AES_CBC, 16, iv.data()}), 0u);
    ASSERT_EQ(aes._decryptBlockInit(_MECHANISM_PARAM{CKM_AES_CBC_PAD, 0, nullptr}), 0u);
    EXPECT_EQ(sentWith("2241B8"), (std::vector<std::string>{"002241B818800102830109"
                                                            "8710" +
                                                                kIv,
                                                            "002241B806800102830109"}));
    std::vector<unsigned char> data(32, 0x11), out(32);
    // One answer is enough here, since the block call sends only the cipher operation. The count
    // of two environments after it confirms that no third one went out.
    card.reader.queueResponse(answer(0x9000, repeat("44", 32)));
    unsigned int length = 0;
    ASSERT_EQ(aes._decryptBlock(data.data(), 32, reinterpret_cast<unsigned char**>(out.data()), &length), 0u);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(sentWith("2241B8").size(), 2u);

    // A triple-DES vector of the AES size is refused before anything goes.
    CModuleOnFakeReader other;
    // A module and reader of its own, so that the empty command list at the end is not disturbed
    // by the AES commands above.
    other.module.setPersoDesc(new CQuietProfile(&other.module));
    CSorvanV3DESKey des(&other.module);
    // 16 + 8 bytes make the 24 of a three-key DES value, 192 bits.
    keyed(des, repeat("01", 16) + repeat("23", 8), 192, 0x0A);
    EXPECT_EQ(des._encryptBlockInit(_MECHANISM_PARAM{CKM_DES3_CBC, 16, iv.data()}),
              static_cast<unsigned int>(CKR_MECHANISM_PARAM_INVALID));
    // A mechanism of the other cipher gets its own error, distinct from that of a bad parameter.
    EXPECT_EQ(des._encryptBlockInit(_MECHANISM_PARAM{CKM_AES_ECB, 0, nullptr}),
              static_cast<unsigned int>(CKR_MECHANISM_INVALID));
    EXPECT_TRUE(other.sent().empty());
}

TEST_F(SorvanV3SecretKeyTest, BlocksAreWholeEightByteMultiples)
{
    CSorvanV3AESKey key(&card.module);
    keyed(key, kAesValue, 128, 0x09);
    ASSERT_EQ(key._encryptBlockInit(_MECHANISM_PARAM{CKM_AES_ECB, 0, nullptr}), 0u);
    std::vector<unsigned char> data(16, 0x11), out(16, 0x00);
    // 12 is no multiple of 8, and 0 is refused although it is one. Both stop before the
    // environment, which ECB would otherwise send first.
    EXPECT_EQ(key._encryptBlock(data.data(), out.data(), 12), static_cast<unsigned int>(NTE_BAD_LEN));
    EXPECT_EQ(key._encryptBlock(data.data(), out.data(), 0), static_cast<unsigned int>(NTE_BAD_LEN));
    EXPECT_TRUE(card.sent().empty());
    // Eight bytes pass the key's check; the card has the last word.
    card.reader.queueResponse(answer(0x9000));
    // The environment is accepted and the operation answers 6700, wrong length. The call has to
    // hand on that failure and leave the output as it was.
    card.reader.queueResponse(answer(0x6700));
    EXPECT_NE(key._encryptBlock(data.data(), out.data(), 8), 0u);
    EXPECT_EQ(sentWith("2A8680").size(), 1u);
    EXPECT_EQ(out, std::vector<unsigned char>(16, 0x00));
}

TEST_F(SorvanV3SecretKeyTest, ARefusedSlotIsDeletedAgain)
{
    CSorvanV3DESKey key(&card.module);
    // Eight bytes, 64 bits: a single DES key, whose template has 02 under tag 80 where the AES key
    // has 05.
    keyed(key, repeat("01", 8), 64, 0x0B);
    key.setPrivate(0);
    card.reader.queueResponse(answer(0x9000)); // SELECT MF
    card.reader.queueResponse(answer(0x9000)); // SELECT 5015
    card.reader.queueResponse(answer(0x6A89)); // the slot is taken
    // The result is the failure of the refused slot, even though the deletion after it goes
    // through.
    EXPECT_EQ(key.createObjectValue(), 0x50u);
    // The first command creates the slot; with private set to 0, its 14 bytes under tag 86 are all
    // zero. The second repeats tags 80 and 83 without tag 86, which makes it the deletion: A1 06
    // and 3 + 3 bytes, 8 in all. No value command follows the refusal.
    EXPECT_EQ(sentWith("DB3FFF"),
              (std::vector<std::string>{"00DB3FFF18A11680010283010B860E" + repeat("00", 14),
                                        "00DB3FFF08A10680010283010B"}));
}

TEST_F(SorvanV3SecretKeyTest, APublicKeysRulesAreAlways)
{
    CSorvanV3AESKey key(&card.module);
    keyed(key, kAesValue, 128, 0x09);
    key.setPrivate(0);
    // Zeroed first, so that the count and rules read below can only come from the call. The check
    // for at least two rules guards the two indexed reads.
    AccessControlRuleWrapperList rules{};
    ASSERT_TRUE(key.getAccessControlRules(rules));
    ASSERT_GE(rules.count, 2);
    EXPECT_EQ(rules.rules[0].accessMode[0], 0x40);
    EXPECT_EQ(rules.rules[1].accessMode[0], 0x10);
    for (unsigned int i = 0; i < rules.count; ++i)
        EXPECT_EQ(rules.rules[i].condition.kind, 1u) << i;
    // Reference 9 is in the low bits of both numbers: file A009, and key reference 0x89, which is
    // 0x80 + 0x09.
    EXPECT_EQ(key.getEFID(), 0xA009u);
    EXPECT_EQ(key.manageP15KeyRef(), 0x89u);
}

} // namespace
