// Parvis Classic on-card DES keys and RSA private keys as card objects on
// the virtual card: their BSO numbering and collisions, the PUT DATA
// creation data (one command or two links, the SSCD block, under secure
// messaging on the secured card), the 6F00 retry, and removal of every
// BSO and the attribute EF, and the one recovery of a card that lost its
// PIN or its state.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "CParvisClassicDESKey.h"
#include "CParvisClassicRSAPrivateKey.h"
#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "ParvisTestSupport.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"
#include "cards/common/SmCardCrypto.h"

namespace
{

using namespace parvistest;
using velkatest::fromHex;

// The DF under which these tests look for the attribute EFs; the BSOs are asked for by number
// alone.
const std::uint16_t kDf = 0x5011;
// Sixteen bytes, so two-key triple DES. The halves differ, so a key loaded with its halves swapped
// or repeated gives another cryptogram and fails the OpenSSL comparisons.
const Bytes kDesKey = fromHex("0123456789ABCDEF FEDCBA9876543210");

// The cast is needed because the constructor is handed a non-const pointer. kDesKey is a const
// object, so nothing may write through a buffer made from it.
CBuffer buffer(const Bytes& bytes)
{
    return CBuffer(const_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Prepares the object without creating anything on the card; that takes a later createObjectValue.
// The slot is what the BSO number and the attribute EF number are derived from.
void makeDesKey(CParvisClassicDESKey& key, unsigned int slot, const Bytes& value)
{
    CBuffer v = buffer(value);
    key.setValue(v);
    // The size is in bits: the 16 bytes of kDesKey give 128.
    key.setSize(static_cast<unsigned int>(value.size() * 8));
    key.initializeEFID(slot);
}

// Neighbouring bytes differ by one, so a byte lost, doubled or moved where two chained links meet
// shows in the comparison. The value wraps at 256: counting(256, 0x80) runs 80..FF, then 00..7F.
Bytes counting(size_t n, unsigned char first)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(first + i);
    return out;
}

// The numbers are patterns and no real key pair, so such a key serves for storing, numbering and
// removal. Tests that compute with the key use CImportedKey instead. The modulus starts with 0x80,
// so its top bit is set and it has the full bit length.
void makeRsaKey(CParvisClassicRSAPrivateKey& key, unsigned int slot, unsigned int bits)
{
    key.setModulus(buffer(counting(bits / 8, 0x80)));
    key.setPrivateExponent(buffer(counting(bits / 8, 0x11)));
    key.setPublicExponent(buffer(fromHex("010001")));
    key.setSize(bits);
    key.initializeEFID(slot);
}

// Low slots are moved up by 15 and higher ones are taken as they are: slot 3 gives 3 + 15 = 18 =
// 0x12, so BSO 2012, while slot 20 gives 0x14 and slot 15 gives 0x0F directly. The attribute EF
// takes the BSO's low byte after A1.
TEST(ParvisClassicDESKeys, NumberingAndCreationData)
{
    CParvisClassicCardModule module;
    CParvisClassicDESKey key(&module);
    struct Row
    {
        unsigned int slot, bso, attribute;
    };
    for (const Row& row : {Row{3, 0x2012, 0xA112}, Row{20, 0x2014, 0xA114}, Row{15, 0x200F, 0xA10F}})
    {
        key.initializeEFID(row.slot);
        EXPECT_EQ(key.getEFID(), row.bso) << row.slot;
        EXPECT_EQ(key.getAttributeEFID(), row.attribute) << row.slot;
    }
    // The attribute EF always follows the BSO.
    key.setAttributeEFID(0x1234);
    // The key still has slot 15 from the last row of the loop, hence A10F. The rows' order
    // therefore matters here.
    EXPECT_EQ(key.getAttributeEFID(), 0xA10Fu);
    CBuffer data(0);
    CParvisClassicDESKey::creationData(0x2012, buffer(kDesKey), data);
    // Four tagged fields: 83 with the BSO number, 85 and 86 with fixed values, and 8F with length
    // 0x10 and the key. Together they make 4 + 10 + 9 + 18 = 41 bytes, the 0x29 seen as the
    // command's length in the next test.
    EXPECT_EQ(bytesOf(data), fromHex("83022012 85088300030FFFFF0000 860703FFFFFFFF0303 8F10 0123456789ABCDEF "
                                     "FEDCBA9876543210"));
}

// Follows one key through creation, a change of value and removal, checking both the commands sent
// and what the card then holds.
TEST(ParvisClassicDESKeys, CreatedUpdatedAndRemovedOnTheCard)
{
    CParvisBench bench;
    CParvisClassicDESKey key(&bench.module);
    makeDesKey(key, 3, kDesKey);
    ASSERT_EQ(key.createObjectValue(), 0u);
    ASSERT_EQ(key.createFileAttrib(), 0u);
    const auto puts = bench.sentWith("00DA016E");
    ASSERT_EQ(puts.size(), 1u);
    // The command header, then length 0x29 and the first field, 83 02 2012. The rest is left out
    // because it contains the key, which is compared on the card below.
    EXPECT_EQ(puts[0].substr(0, 18), "00DA016E2983022012");
    EXPECT_EQ(bench.card.getBsoValue(0x2012), kDesKey);
    EXPECT_TRUE(bench.card.hasFile(kDf, 0xA112));
    // The key is named by 0x12, the low byte of BSO 2012. Success shows that the card can select
    // the new BSO as a key, beyond merely storing it.
    EXPECT_EQ(bench.module._initdecipher(0x12, CLASSIC_ENCRYPTION_DES_CBC, nullptr), 0u);

    // A new value: DELETE BSO, then the creation's PUT DATA.
    const Bytes other = fromHex("1111111111111111 2222222222222222");
    CBuffer otherValue = buffer(other);
    key.setValue(otherValue);
    // Forgets the creation's commands, so that the count of two below is the update's alone.
    bench.reader.clearExchanges();
    ASSERT_EQ(key.updateValue(), 0u);
    const auto sent = bench.commands();
    ASSERT_EQ(sent.size(), 2u);
    // The order is part of the check: the BSO has to be gone before PUT DATA creates it again
    // under the same number.
    EXPECT_EQ(sent[0], "80E4016E022012");
    EXPECT_EQ(sent[1].substr(0, 18), "00DA016E2983022012");
    EXPECT_EQ(bench.card.getBsoValue(0x2012), other);

    // One call takes away both the BSO and its attribute EF, which createObjectValue and
    // createFileAttrib had made separately.
    EXPECT_EQ(key.removeObject(), 0u);
    EXPECT_FALSE(bench.card.hasBso(0x2012));
    EXPECT_FALSE(bench.card.hasFile(kDf, 0xA112));
    // Already gone counts as removed.
    EXPECT_EQ(key.removeObject(), 0u);
}

// Two objects must not share a BSO, since the later one would take the earlier one's place. The
// clash is found among the objects of the logical view: neither of the two added here was ever
// created on the card.
TEST(ParvisClassicDESKeys, ABsoAnotherObjectHoldsIsRefused)
{
    CParvisBench bench;
    CLogicalCardView* view = bench.module.getPersoDesc()->getLogicalCardView();
    ASSERT_NE(view, nullptr);
    // The view owns what it holds.
    auto* first = new CParvisClassicDESKey(&bench.module);
    makeDesKey(*first, 3, kDesKey);
    view->addObject(first);
    auto* rsa = new CParvisClassicRSAPrivateKey(&bench.module);
    // An RSA key's modulus BSO is 0x2000 plus the slot without any shift, so slot 0x13 occupies
    // 2013.
    makeRsaKey(*rsa, 0x13, 1024);
    view->addObject(rsa);
    struct Row
    {
        unsigned int slot;
        unsigned int expected;
    };
    // Slot 18 shares slot 3's BSO 2012; slot 4 would take 2013, the RSA
    // key's modulus BSO; slot 5 is free.
    for (const Row& row : {Row{18, NTE_BAD_LEN}, Row{4, NTE_BAD_LEN}, Row{5, 0}})
    {
        // This key is not added to the view, so a row leaves nothing there for the next one to
        // collide with. By the shift of 15, slot 4 gives 19 = 0x13 and slot 5 gives 20 = 0x14.
        CParvisClassicDESKey key(&bench.module);
        makeDesKey(key, row.slot, kDesKey);
        EXPECT_EQ(key.createObjectValue(), row.expected) << row.slot;
    }
    EXPECT_TRUE(bench.card.hasBso(0x2014));
    // The refused slot 18 put nothing on the card, and the key that holds 2012 in the view was
    // never created there.
    EXPECT_FALSE(bench.card.hasBso(0x2012));
}

// On this card the key value must not cross the reader in clear. The class byte tells: 0C marks a
// command under secure messaging, 00 a plain one.
TEST(ParvisClassicDESKeys, CreationGoesUnderSecureMessagingOnTheSecuredCard)
{
    CParvisBench bench(ParvisClassicCardDescription::secureMessaging());
    CK_TOKEN_INFO info{};
    ASSERT_EQ(bench.module.getTokenInfo(&info, 0), 0u);
    CParvisClassicDESKey key(&bench.module);
    makeDesKey(key, 3, kDesKey);
    // Drops what getTokenInfo and the opening of the card exchanged, leaving the creation's
    // commands to be counted.
    bench.reader.clearExchanges();
    ASSERT_EQ(key.createObjectValue(), 0u);
    // Searching for the short prefix 00DA catches a plain PUT DATA with whatever parameters, so a
    // fallback to clear would fail here.
    EXPECT_TRUE(bench.sentWith("00DA").empty());
    EXPECT_EQ(bench.sentWith("0CDA016E").size(), 1u);
    EXPECT_EQ(bench.card.getBsoValue(0x2012), kDesKey);
}

// OpenSSL's two-key triple-DES CBC from a zero vector, PKCS#5-padded or not.
Bytes tdesCbc(const Bytes& key, const Bytes& data, bool pkcs5)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // With a zero vector the first CBC block equals the ECB encipherment of that block, which lets
    // the ECB test use this helper one block at a time.
    const unsigned char iv[8] = {};
    EVP_EncryptInit_ex(context, EVP_des_ede_cbc(), nullptr, key.data(), iv);
    // Without padding the input must be a multiple of 8 bytes. With it, 13 bytes become 16, and 16
    // would become 24.
    EVP_CIPHER_CTX_set_padding(context, pkcs5 ? 1 : 0);
    // EncryptUpdate and EncryptFinal may together write up to one block more than the input. The
    // vector is cut to the real length, n + tail, at the end.
    Bytes out(data.size() + 16);
    int n = 0, tail = 0;
    EVP_EncryptUpdate(context, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(context, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(context);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// A DES key created on the card in slot 3, with one call to run a whole operation through it. The
// bench has to outlive it, because the key keeps using the bench's module.
struct CCardDesKey
{
    explicit CCardDesKey(CParvisBench& bench) : key(&bench.module)
    {
        makeDesKey(key, 3, kDesKey);
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(key.createObjectValue(), 0u);
    }
    // Runs the init and the final step with the whole input at once. The input is taken by value
    // because the key's methods want a writable pointer. When the final step fails, out comes back
    // empty; when the init fails, it is left as it was.
    unsigned int run(bool encrypt, CK_MECHANISM_TYPE mechanism, Bytes in, Bytes& out,
                     const Bytes& iv = Bytes(8, 0))
    {
        _MECHANISM_PARAM m{};
        m.mechanism = mechanism;
        // A writable copy for pParameter, in scope until the operation has ended. ECB takes no
        // vector, so the parameter fields stay zero there.
        Bytes parameter(iv);
        if (mechanism != CKM_DES3_ECB)
        {
            m.pParameter = parameter.data();
            m.ulParameterLen = static_cast<unsigned long>(parameter.size());
        }
        unsigned int status = encrypt ? key.encryptInit(m) : key.decryptInit(m);
        if (status != 0)
            return status;
        // Room for what padding can add: up to 8 bytes of PKCS#5 and the card's own 8-byte block.
        // length goes in as the capacity and comes back as the size of the result.
        out.assign(in.size() + 32, 0);
        unsigned int length = static_cast<unsigned int>(out.size());
        status = encrypt
                     ? key.encryptFinal(in.data(), static_cast<unsigned int>(in.size()), out.data(), &length)
                     : key.decryptFinal(in.data(), static_cast<unsigned int>(in.size()), out.data(), &length);
        out.resize(status == 0 ? length : 0);
        return status;
    }
    CParvisClassicDESKey key;
};

// Compares the card's three DES modes and the MAC with OpenSSL under the same key, then checks
// refused parameters and lengths. OpenSSL serves as the independent reference, since a round trip
// alone would also pass with two matching errors.
TEST(ParvisClassicDESKeys, CardCipheringAgainstOpenSsl)
{
    CParvisBench bench;
    CCardDesKey des(bench);
    const Bytes message = counting(16, 0x41);
    Bytes cipher, plain;
    // CBC: the card's extra block 80 00 .. makes 24 bytes.
    ASSERT_EQ(des.run(true, CKM_DES3_CBC, message, cipher), 0u);
    EXPECT_EQ(cipher.size(), 24u);
    // The card's block is appended by hand, so OpenSSL's own padding is off. Deciphering takes the
    // block away again and returns the 16 bytes of the message.
    EXPECT_EQ(cipher, tdesCbc(kDesKey, smcard::cat({message, fromHex("8000000000000000")}), false));
    ASSERT_EQ(des.run(false, CKM_DES3_CBC, cipher, plain), 0u);
    EXPECT_EQ(plain, message);

    // CBC-PAD: OpenSSL's PKCS#5 result, then the card's block.
    const Bytes odd = counting(13, 0x30);
    // The 13 bytes are padded to 16 with 03 03 03, then the card adds its block, which makes 24.
    ASSERT_EQ(des.run(true, CKM_DES3_CBC_PAD, odd, cipher), 0u);
    const Bytes openssl = tdesCbc(kDesKey, odd, true);
    ASSERT_EQ(cipher.size(), openssl.size() + 8);
    // In CBC a block depends on those before it and not on those after, so the first 16 bytes must
    // match although the card enciphered one block more.
    EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 16), openssl);
    ASSERT_EQ(des.run(false, CKM_DES3_CBC_PAD, cipher, plain), 0u);
    EXPECT_EQ(plain, odd);

    // ECB: one key selection, one operation per block.
    bench.reader.clearExchanges();
    ASSERT_EQ(des.run(true, CKM_DES3_ECB, message, cipher), 0u);
    EXPECT_EQ(bench.sentWith("0022F303").size(), 1u);
    // The template 83 01 12 names the key by the low byte of BSO 2012. One selection has to serve
    // both blocks.
    EXPECT_EQ(bench.sentWith("0022F1B803830112").size(), 1u);
    // The 16-byte message is two blocks, hence two encipherments.
    EXPECT_EQ(bench.sentWith("002A8680").size(), 2u);
    EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 8),
              tdesCbc(kDesKey, Bytes(message.begin(), message.begin() + 8), false));
    EXPECT_EQ(Bytes(cipher.begin() + 8, cipher.end()),
              tdesCbc(kDesKey, Bytes(message.begin() + 8, message.end()), false));
    ASSERT_EQ(des.run(false, CKM_DES3_ECB, cipher, plain), 0u);
    EXPECT_EQ(plain, message);

    // The card has no initial value of the caller's; lengths that are no cryptogram.
    EXPECT_EQ(des.run(true, CKM_DES3_CBC, message, cipher, fromHex("0102030405060708")),
              static_cast<unsigned int>(CKR_MECHANISM_PARAM_INVALID));
    // Twelve bytes are not a multiple of the 8-byte block.
    EXPECT_EQ(des.run(false, CKM_DES3_ECB, Bytes(12, 0x01), plain),
              static_cast<unsigned int>(CKR_ENCRYPTED_DATA_LEN_RANGE));
    // Eight bytes are a whole block, but a CBC cryptogram also carries the card's extra block, so
    // a single one leaves no room for data.
    EXPECT_EQ(des.run(false, CKM_DES3_CBC, Bytes(8, 0x01), plain),
              static_cast<unsigned int>(CKR_ENCRYPTED_DATA_LEN_RANGE));
    // A bad PKCS#5 tail.
    ASSERT_EQ(des.run(true, CKM_DES3_CBC, counting(16, 0x09), cipher), 0u);
    EXPECT_EQ(des.run(false, CKM_DES3_CBC_PAD, cipher, plain),
              static_cast<unsigned int>(CKR_ENCRYPTED_DATA_INVALID));

    // The MAC chains single-block encipherments on the host: OpenSSL's last CBC block.
    unsigned char mac[8] = {};
    ASSERT_EQ(des.key._macBlock(message.data(), 16, mac), 0u);
    const Bytes chained = tdesCbc(kDesKey, message, false);
    EXPECT_EQ(Bytes(mac, mac + 8), Bytes(chained.begin() + 8, chained.end()));
    // The MAC does no padding of its own, so a length that is not a multiple of 8 is refused.
    EXPECT_EQ(des.key._macBlock(message.data(), 12, mac), static_cast<unsigned int>(NTE_BAD_LEN));
}

// Checks the creation data byte by byte up to the first byte of the value, and where it is split
// between two commands. A split of 0 means one command; otherwise it is the length of the first
// link.
TEST(ParvisClassicRSAPrivateKeys, CreationDataForms)
{
    const Bytes modulus1024(128, 0xC3), modulus2048(256, 0xC3), exponent2048(256, 0x5E);
    struct Row
    {
        const char* name;
        bool modulus, sscd;
        unsigned int bits;
        // A reference to one of the vectors above, which have to outlive the rows.
        const Bytes& value;
        // The expected beginning in hex, including one byte of the value (C3 or 5E), so that the
        // place where the header ends is checked too.
        std::string start;
        unsigned int split;
    };
    const Row rows[] = {
        {"1,024-bit modulus", true, false, 1024, modulus1024,
         "83022001850822000C0FFFFF0000860703FFFFFFFF03038F82810"
         "0C3",
         0},
        {"1,024-bit modulus with SSCD", true, true, 1024, modulus1024,
         "83022001850822000C0FFFFF0000860703FFFFFFFF0303CB1006070607FFFFFFFFFFFFFFFFFFFF06078F828100C3", 0},
        {"2,048-bit modulus", true, false, 2048, modulus2048,
         "83022001850822000C0FFFFF0000860703FFFFFFFF03038FE6E500C3", 255},
        {"2,048-bit modulus with SSCD", true, true, 2048, modulus2048,
         "83022001850822000C0FFFFF0000860703FFFFFFFF0303CB100607FFFFFFFFFFFFFFFFFFFFFFFF06078F828100C3", 173},
        {"2,048-bit exponent", false, false, 2048, exponent2048,
         "83022101850802000C0FFFFF0000860703FFFFFFFF03038FE6E5005E", 255},
    };
    for (const Row& row : rows)
    {
        CBuffer data(0);
        // A value no row expects, so a split left unset by creationData would be noticed.
        unsigned int split = 7;
        CParvisClassicRSAPrivateKey::creationData(row.modulus ? 0x2001 : 0x2101, row.modulus, true, row.sscd,
                                                  row.bits, buffer(row.value), data, split);
        const std::string hex = velkatest::toHex(bytesOf(data));
        EXPECT_EQ(hex.substr(0, row.start.size()), row.start) << row.name;
        // Without SSCD a 2,048-bit value takes 27 header bytes + 256 = 283, split at 255. With
        // SSCD the header has 45 bytes and the split is at 45 + 128 = 173, which leaves the other
        // 128 bytes for the second link.
        EXPECT_EQ(split, row.split) << row.name;
        // The start counts one byte of the value, taken off here. For 1,024 bits without SSCD this
        // gives 28 - 1 + 128 = 155, the 0x9B in the import test.
        EXPECT_EQ(static_cast<size_t>(data.GetLength()), row.start.size() / 2 - 1 + row.value.size())
            << row.name;
    }
    // A public key's security attributes, and the exponent's of 1,024 bits in one command.
    CBuffer data(0);
    unsigned int split = 7;
    // modulus1024 serves just as 128 bytes of the right length, since the comparison stops after
    // the 27 header bytes (54 hex digits).
    CParvisClassicRSAPrivateKey::creationData(0x2101, false, false, false, 1024, buffer(modulus1024), data,
                                              split);
    EXPECT_EQ(velkatest::toHex(bytesOf(data)).substr(0, 54),
              "83022101850802000C0FFFFF0000860700FFFFFFFF00008F828100");
    EXPECT_EQ(split, 0u);
}

// An RSA private key takes two BSOs, the modulus at 2000 + slot and the exponent at 2100 + slot,
// besides its attribute EF at 3100 + slot. Creation has to write each part and removal has to
// clear each of them.
TEST(ParvisClassicRSAPrivateKeys, ImportAndRemovalOnTheCard)
{
    CParvisBench bench;
    CParvisClassicRSAPrivateKey key(&bench.module);
    makeRsaKey(key, 4, 1024);
    EXPECT_EQ(key.getEFID(), 0x3004u);
    EXPECT_EQ(key.getAttributeEFID(), 0x3104u);
    ASSERT_EQ(key.createObjectValue(), 0u);
    ASSERT_EQ(key.createFileAttrib(), 0u);
    auto puts = bench.sentWith("00DA016E");
    // One command each for the modulus and the exponent, in that order. Each has 155 = 0x9B data
    // bytes and so fits without chaining.
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].substr(0, 18), "00DA016E9B83022004");
    EXPECT_NE(puts[0].find("8F828100"), std::string::npos);
    EXPECT_EQ(puts[1].substr(0, 18), "00DA016E9B83022104");
    EXPECT_EQ(bench.card.getBsoValue(0x2004), counting(128, 0x80));
    EXPECT_EQ(bench.card.getBsoValue(0x2104), counting(128, 0x11));
    EXPECT_TRUE(bench.card.hasFile(kDf, 0x3104));

    bench.reader.clearExchanges();
    EXPECT_EQ(key.removeObject(), 0u);
    const auto sent = bench.commands();
    // The two DELETE BSO commands come first, followed by at least one more for the attribute EF.
    // How that EF is removed is left open; the card's state is checked instead.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], "80E4016E022004");
    EXPECT_EQ(sent[1], "80E4016E022104");
    EXPECT_FALSE(bench.card.hasBso(0x2004));
    EXPECT_FALSE(bench.card.hasBso(0x2104));
    EXPECT_FALSE(bench.card.hasFile(kDf, 0x3104));
    EXPECT_EQ(key.removeObject(), 0u);

    // 2,048 bits without SSCD: 255 bytes chained, then 28.
    CParvisClassicRSAPrivateKey large(&bench.module);
    makeRsaKey(large, 2, 2048);
    bench.reader.clearExchanges();
    ASSERT_EQ(large.createObjectValue(), 0u);
    // Class byte 10 marks a link with more to follow. The 283 bytes go as 255 (FF) and 28 (1C),
    // once for the modulus and once for the exponent, hence two of each.
    EXPECT_EQ(bench.sentWith("10DA016EFF").size(), 2u);
    EXPECT_EQ(bench.sentWith("00DA016E1C").size(), 2u);
    EXPECT_EQ(bench.card.getBsoValue(0x2002), counting(256, 0x80));
    EXPECT_EQ(bench.card.getBsoValue(0x2102), counting(256, 0x11));
}

// After 6F00 at the end of a chain the card may hold half a key object, so the BSO is deleted and
// the chain starts again from its first link. Sending just the last link again would leave the
// card without the first 255 bytes.
TEST(ParvisClassicRSAPrivateKeys, A6F00CreationIsSentAgainWholeAfterRemoval)
{
    CParvisBench bench;
    CParvisClassicRSAPrivateKey key(&bench.module);
    makeRsaKey(key, 2, 2048);
    bench.card.failPutDataWith6F00(1);
    // With 0 the object's own modulus is written; with 1, as further down, a placeholder is
    // written instead.
    ASSERT_EQ(key._createPrivateKeyModulus(0), 0u);
    // Both links answered 6F00 at the end, the removal, then both links again.
    EXPECT_EQ(bench.sentWith("10DA016EFF").size(), 2u);
    EXPECT_EQ(bench.sentWith("00DA016E1C").size(), 2u);
    EXPECT_EQ(bench.sentWith("80E4016E022002").size(), 1u);
    EXPECT_EQ(bench.card.getBsoValue(0x2002), counting(256, 0x80));

    // Placeholders before on-card generation.
    CParvisClassicRSAPrivateKey generated(&bench.module);
    // No modulus or exponent is set: the size alone decides the placeholder's length, 1024 / 8 =
    // 128 bytes.
    generated.setSize(1024);
    generated.initializeEFID(3);
    ASSERT_EQ(generated._createPrivateKeyModulus(1), 0u);
    ASSERT_EQ(generated._createPrivateKeyExponent(1), 0u);
    Bytes placeholder(128, 0x00);
    // The modulus placeholder is 80 followed by zeros at full length, while the exponent's is just
    // three zero bytes.
    placeholder[0] = 0x80;
    EXPECT_EQ(bench.card.getBsoValue(0x2003), placeholder);
    EXPECT_EQ(bench.card.getBsoValue(0x2103), Bytes(3, 0x00));
}

// An OpenSSL key imported into the card through the key object.
struct CImportedKey
{
    // Unlike makeRsaKey, this loads a real key pair, so OpenSSL can undo what the card computes.
    // The card gets n and d. The PIN is verified at the end because the private-key operations
    // need it.
    CImportedKey(CParvisBench& bench, unsigned int bits, unsigned int slot)
        : pkey(EVP_RSA_gen(bits)), key(&bench.module)
    {
        CBuffer n = buffer(number(OSSL_PKEY_PARAM_RSA_N)), d = buffer(number(OSSL_PKEY_PARAM_RSA_D));
        key.setModulus(n);
        key.setPrivateExponent(d);
        key.setSize(bits);
        key.initializeEFID(slot);
        EXPECT_EQ(key.createObjectValue(), 0u);
        PinHolder pin("1234");
        EXPECT_EQ(bench.module.authenticatePin(L"user", &pin, 4, nullptr), 0u);
    }
    // The key made by EVP_RSA_gen belongs to this struct; number() and encrypt() merely use it.
    ~CImportedKey() { EVP_PKEY_free(pkey); }
    Bytes number(const char* name) const
    {
        // Starting from null makes OpenSSL allocate the number, which is then freed here. It is
        // cleared as well, since it may be the private exponent.
        BIGNUM* value = nullptr;
        EVP_PKEY_get_bn_param(pkey, name, &value);
        // The length is the shortest one for the number, without leading zero bytes.
        Bytes out(static_cast<size_t>(BN_num_bytes(value)));
        BN_bn2bin(value, out.data());
        BN_clear_free(value);
        return out;
    }
    // OpenSSL's public operation with the padding.
    Bytes encrypt(const Bytes& in, int padding) const
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(pkey, nullptr);
        size_t length = static_cast<size_t>(EVP_PKEY_get_size(pkey));
        Bytes out(length);
        EVP_PKEY_encrypt_init(context);
        // With RSA_NO_PADDING the input must be exactly as long as the modulus and smaller as a
        // number, which is why the hand-made blocks have 128 bytes and begin with 00.
        EVP_PKEY_CTX_set_rsa_padding(context, padding);
        EVP_PKEY_encrypt(context, out.data(), &length, in.data(), in.size());
        EVP_PKEY_CTX_free(context);
        out.resize(length);
        return out;
    }
    // The block the signature opens to under the public key.
    Bytes open(const Bytes& signature) const { return encrypt(signature, RSA_NO_PADDING); }
    // Runs the init and one block through the card. The init is expected to succeed, so the status
    // returned is that of _decryptBlock. out is empty on failure.
    unsigned int decrypt(Bytes in, Bytes& out, CK_MECHANISM_TYPE mechanism = CKM_RSA_PKCS)
    {
        _MECHANISM_PARAM m{};
        m.mechanism = mechanism;
        EXPECT_EQ(key._decryptBlockInit(m), 0u);
        out.assign(512, 0);
        unsigned int length = 512;
        // The parameter's type is a pointer to a pointer, but what is passed is the address of the
        // buffer itself, and the result is written there.
        const unsigned int status = key._decryptBlock(in.data(), static_cast<unsigned int>(in.size()),
                                                      reinterpret_cast<unsigned char**>(out.data()), &length);
        out.resize(status == 0 ? length : 0);
        return status;
    }
    unsigned int sign(Bytes in, Bytes& out, CK_MECHANISM_TYPE mechanism)
    {
        _MECHANISM_PARAM m{};
        m.mechanism = mechanism;
        EXPECT_EQ(key._signBlockInit(m), 0u);
        // 512 bytes are more than the 256 of the largest signature here. length carries the
        // capacity in and the signature's size out.
        out.assign(512, 0);
        unsigned int length = 512;
        const unsigned int status = key._signBlock(in.data(), static_cast<unsigned int>(in.size()),
                                                   reinterpret_cast<unsigned char**>(out.data()), &length);
        out.resize(status == 0 ? length : 0);
        return status;
    }

    EVP_PKEY* pkey;
    CParvisClassicRSAPrivateKey key;
};

// Opens each signature with the public key and compares the block with one built here, which
// checks the host's padding as well as the card's exponentiation.
TEST(ParvisClassicRSAPrivateKeys, SignaturesOpenToTheHostsBlock)
{
    for (unsigned int bits : {1024u, 2048u})
    {
        CParvisBench bench;
        CImportedKey imported(bench, bits, 5);
        const Bytes digestInfo =
            fromHex("3021300906052B0E03021A05000414 00112233445566778899AABBCCDDEEFF00112233");
        Bytes signature;
        ASSERT_EQ(imported.sign(digestInfo, signature, CKM_RSA_PKCS), 0u) << bits;
        Bytes expected = fromHex("0001");
        // Two bytes before and one after the FF run leave bits / 8 - 3 - 35: 90 bytes of FF for
        // 1,024 bits and 218 for 2,048.
        expected.insert(expected.end(), bits / 8 - 3 - digestInfo.size(), 0xFF);
        expected.push_back(0x00);
        expected.insert(expected.end(), digestInfo.begin(), digestInfo.end());
        EXPECT_EQ(imported.open(signature), expected) << bits;
        // The card deciphered 00 then the block: one byte more than the modulus.
        const auto operations = bench.sentWith(bits == 1024 ? "002A80868100" : "102A8086");
        // For 1,024 bits that is 129 = 0x81 bytes in one command. For 2,048 bits it is 257, over
        // the 255 a command holds, so the first part goes as a chained link. Counted before the
        // raw signature below, which would add its own.
        EXPECT_EQ(operations.size(), 1u) << bits;

        const Bytes raw = fromHex("0102030405");
        ASSERT_EQ(imported.sign(raw, signature, CKM_RSA_X_509), 0u) << bits;
        // A raw input is filled with zeros on the left up to the modulus's length: 123 of them
        // before these 5 bytes at 1,024 bits.
        Bytes padded(bits / 8 - raw.size(), 0x00);
        padded.insert(padded.end(), raw.begin(), raw.end());
        EXPECT_EQ(imported.open(signature), padded) << bits;
    }
}

// A type 2 block is 00 02, at least eight nonzero bytes, a 00 separator and the message. The
// hand-made blocks are enciphered without padding, so the card returns them as they are and the
// host's check has to judge them.
TEST(ParvisClassicRSAPrivateKeys, DecipheringTakesOnlyAWellFormedType2Block)
{
    CParvisBench bench;
    CImportedKey imported(bench, 1024, 6);
    const Bytes message = fromHex("00112233445566778899AABBCCDDEEFF");
    Bytes plain;
    ASSERT_EQ(imported.decrypt(imported.encrypt(message, RSA_PKCS1_PADDING), plain), 0u);
    EXPECT_EQ(plain, message);

    // Builds head, a run of one fill byte, then tail. The sizes have to add up to 128, as in 2 +
    // 123 + 3.
    auto block = [](const Bytes& head, size_t padding, unsigned char fill, const Bytes& tail)
    {
        Bytes out(head);
        out.insert(out.end(), padding, fill);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    const Bytes separatorAndMessage = fromHex("00 CAFE");
    struct Row
    {
        const char* name;
        Bytes block;
        unsigned int expected;
    };
    const Row rows[] = {
        {"eight padding bytes", block(fromHex("0002"), 123, 0x5A, separatorAndMessage), 0},
        {"a type 1 block", block(fromHex("0001"), 123, 0xFF, separatorAndMessage),
         CKR_ENCRYPTED_DATA_INVALID},
        {"no separator", block(fromHex("0002"), 126, 0x5A, {}), CKR_ENCRYPTED_DATA_INVALID},
        {"seven padding bytes", block(block(fromHex("0002"), 7, 0x5A, fromHex("00")), 118, 0x77, {}),
         CKR_ENCRYPTED_DATA_INVALID},
        {"no padding at all", block(fromHex("000200"), 125, 0x41, {}), CKR_ENCRYPTED_DATA_INVALID},
    };
    for (const Row& row : rows)
    {
        // Guards the table itself: OpenSSL's unpadded operation takes full-length blocks, so a
        // miscounted row would fail for the wrong reason.
        ASSERT_EQ(row.block.size(), 128u) << row.name;
        EXPECT_EQ(imported.decrypt(imported.encrypt(row.block, RSA_NO_PADDING), plain), row.expected)
            << row.name;
        if (row.expected == 0)
        {
            EXPECT_EQ(plain, fromHex("CAFE")) << row.name;
        }
    }
    // Raw: the whole block.
    const Bytes any = block(fromHex("0001"), 126, 0x33, {});
    // With the raw mechanism the same kind of type 1 block that was refused above comes back
    // complete, since no padding is looked for.
    ASSERT_EQ(imported.decrypt(imported.encrypt(any, RSA_NO_PADDING), plain, CKM_RSA_X_509), 0u);
    EXPECT_EQ(plain, any);
    // Only a cryptogram of the modulus's length.
    EXPECT_EQ(imported.decrypt(Bytes(127, 0x01), plain),
              static_cast<unsigned int>(CKR_ENCRYPTED_DATA_LEN_RANGE));
    EXPECT_EQ(imported.decrypt(Bytes(129, 0x01), plain),
              static_cast<unsigned int>(CKR_ENCRYPTED_DATA_LEN_RANGE));
}

// The card drops the user PIN's verified state: INVALIDATE PIN, as a reset
// would leave it.
void dropPinState(CParvisBench& bench)
{
    // P2 is 0x10, the same PIN reference as in the VERIFY counted in the recovery test. The
    // command goes straight through the reader, so the module still has its cached PIN to verify
    // again with.
    CAPDUCommand invalidate(0x80, 0x2E, 0x00, 0x10);
    CAPDUResponse status;
    ASSERT_EQ(bench.module.getReader()->transmitAPDU(invalidate, status, false, true), 0u);
    ASSERT_EQ(status.GetStatus(), 0x9000u);
}

// Each row breaks the card in one way, runs one operation and counts the commands. What the
// recovery does depends on the error: a lost PIN or 6F00 brings a new VERIFY, 6984 does not. An
// operation is repeated at most once, so a lasting error reaches the caller.
TEST(ParvisClassicRSAPrivateKeys, OneRecoveryOfACardThatLostItsPinOrItsState)
{
    CParvisBench bench;
    // With 1,024 bits each operation fits one command, so counting 002A8086 counts attempts. A
    // longer key would go out in chained links of class 10.
    CImportedKey imported(bench, 1024, 7);
    const Bytes message = fromHex("00112233445566778899AABBCCDDEEFF");
    const Bytes cryptogram = imported.encrypt(message, RSA_PKCS1_PADDING);
    const Bytes digestInfo =
        fromHex("3021300906052B0E03021A05000414 00112233445566778899AABBCCDDEEFF00112233");
    struct Row
    {
        const char* name;
        CK_MECHANISM_TYPE mechanism; // 0: decipherment
        std::uint16_t sw;            // 0: the card really lost the PIN's state
        // How many operations in a row answer with sw: one lets the repeat succeed, two make it
        // fail as well.
        unsigned failures;
        unsigned int expected;
        // VERIFY commands and private-key operations expected. Two operations are the first
        // attempt and its repeat, one means no repeat.
        size_t verifies, operations;
    };
    const unsigned int lostPin = static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);
    // What 6F00 becomes when it reaches the caller, whereas 6984 arrives there as the bare status
    // word.
    const unsigned int unexpected = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const Row rows[] = {
        // 8010006A: the PIN is verified again from the cache, then the whole operation.
        {"decipher, PIN lost", 0, 0, 0, 0, 1, 2},
        {"PKCS#1 signature, PIN lost", CKM_RSA_PKCS, 0, 0, 0, 1, 2},
        // A raw signature takes no recovery for 8010006A.
        {"raw signature, PIN lost", CKM_RSA_X_509, 0, 0, lostPin, 0, 1},
        // 8010001F: the same in every branch.
        {"decipher, 6F00", 0, 0x6F00, 1, 0, 1, 2},
        {"PKCS#1 signature, 6F00", CKM_RSA_PKCS, 0x6F00, 1, 0, 1, 2},
        {"raw signature, 6F00", CKM_RSA_X_509, 0x6F00, 1, 0, 1, 2},
        // 6984: the card status only, no PIN.
        {"decipher, 6984", 0, 0x6984, 1, 0, 0, 2},
        {"PKCS#1 signature, 6984", CKM_RSA_PKCS, 0x6984, 1, 0, 0, 2},
        {"raw signature, 6984", CKM_RSA_X_509, 0x6984, 1, 0, 0, 2},
        // Only once: a second failure is the answer.
        {"decipher, 6F00 twice", 0, 0x6F00, 2, unexpected, 1, 2},
        {"PKCS#1 signature, 6984 twice", CKM_RSA_PKCS, 0x6984, 2, 0x6984, 0, 2},
        {"raw signature, 6F00 twice", CKM_RSA_X_509, 0x6F00, 2, unexpected, 1, 2},
    };
    for (const Row& row : rows)
    {
        if (row.sw == 0)
            dropPinState(bench);
        else
            bench.card.failSecurityOperationWith(row.sw, row.failures);
        // Comes after the PIN state is dropped, so that INVALIDATE PIN and the previous row's
        // verification stay out of the counts.
        bench.reader.clearExchanges();
        Bytes out;
        const unsigned int status = row.mechanism == 0 ? imported.decrypt(cryptogram, out)
                                                       : imported.sign(digestInfo, out, row.mechanism);
        EXPECT_EQ(status, row.expected) << row.name;
        EXPECT_EQ(bench.sentWith("002A8086").size(), row.operations) << row.name;
        // The re-verification sends the cached PIN block.
        EXPECT_EQ(bench.sentWith("0020001040").size(), row.verifies) << row.name;
        if (row.expected == 0 && row.mechanism == 0)
        {
            EXPECT_EQ(out, message) << row.name;
        }
        else if (row.expected == 0)
        {
            EXPECT_EQ(imported.open(out).size(), 128u) << row.name;
        }
        // Takes back the injected failure, so that it cannot reach into the next row.
        bench.card.failSecurityOperationWith(0, 0);
        // Each row starts from a verified PIN.
        PinHolder pin("1234");
        // Needed above all after the raw signature with a lost PIN, which leaves the card
        // unverified.
        ASSERT_EQ(bench.module.authenticatePin(L"user", &pin, 4, nullptr), 0u) << row.name;
    }
}

} // namespace
