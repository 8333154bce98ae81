// The PIV module's card operations and the PIV RSA and EC keys, on a
// scripted reader: the commands they build, how they read the answers, and
// what they refuse before any command.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Cryptoki/CryptokiTypes.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVECCPrivateKey.h"
#include "PIVLibrary/PIVRSAPrivateKey.h"
#include "ScriptedPivReader.h"
#include "TestHex.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "objects/CFakeReader.h"
#include "objects/PivKeyMaterial.h"

namespace
{

using namespace pivtest;
using velkatest::fromHex;

// The access check is answered by the test; the rest is the module's.
class CTestPivModule : public PIVCardModule
{
public:
    // Returned by checkAC as it stands: 0 grants access, and any other value has to come back
    // unchanged as the status of the refused operation.
    unsigned int access = 0;
    // Starts at zero for each test because SetUp builds a new module, so a test can prove that an
    // operation never asked.
    unsigned int checks = 0;
    unsigned int checkAC(AccessCondition) override
    {
        ++checks;
        return access;
    }
};

// Each test gets its own reader and module. A test scripts the reader's answer to the authenticate
// command, calls the module or a key built on it, then inspects the recorded commands by
// instruction byte.
class PIVCardOperationsTest : public ::testing::Test
{
protected:
    // The order matters: settings first, because the module reads them, then the module, then the
    // reader. Clearing the record last drops whatever attaching the reader left in it, so the
    // tests see only their own commands.
    void SetUp() override
    {
        // No secure messaging: the scripted reader speaks no Opacity.
        loadSettings("<PIV DisableSM=\"1\"/>");
        mod = std::make_unique<CTestPivModule>();
        mod->setReader(&reader);
        reader.sent.clear();
    }
    // Detaches the reader before the module goes away, and replaces the settings only once the
    // module that was built from them is gone.
    void TearDown() override
    {
        mod->setReader(nullptr);
        mod.reset();
        loadSettings("");
    }

    // Declared before the module so that it is destroyed after it; the module holds a pointer to
    // this object.
    CPivAppletReader reader;
    // Built after the settings it reads.
    std::unique_ptr<CTestPivModule> mod;
};

// The input is wrapped as 7C L, 82 00, 81 L data, and both lengths must grow from one byte to the
// 81 and 82 forms at the right sizes. For 200 bytes the inner part is 2 + 3 + 200 = 205, hence 7C
// 81 CD; for 251 it is 2 + 3 + 251 = 256, hence 7C 82 01 00.
TEST_F(PIVCardOperationsTest, SignTemplateHeaders)
{
    CTestPivModule& module = *mod;
    const struct
    {
        // Sent as the P1 byte of the command; the key reference 9A follows it as P2.
        unsigned char algorithm;
        size_t length;
        // Everything in the template that precedes the input bytes.
        const char* header;
    } rows[] = {
        {0x11, 32, "7C 24 82 00 81 20"},
        {0x06, 200, "7C 81 CD 82 00 81 81 C8"},
        {0x07, 256, "7C 82 01 06 82 00 81 82 01 00"},
        {0x14, 127, "7C 81 83 82 00 81 7F"},
        // From 251 bytes the outer length needs the 82 form.
        {0x07, 251, "7C 82 01 00 82 00 81 81 FB"},
        {0x07, 384, "7C 82 01 86 82 00 81 82 01 80"},
    };
    // Eight bytes are fewer than the 16 offered below, so outLength must be lowered to the real
    // size of the answer.
    reader.authenticate = [](const Bytes&) { return cardAnswer(Bytes(8, 0x5A)); };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.header);
        reader.sent.clear();
        // Stores the key reference and algorithm, which _sign does not take as arguments; it
        // therefore has to run before _sign.
        module._initsign(0x9A, row.algorithm);
        Bytes input(row.length, 0x33);
        Bytes out(16);
        unsigned int outLength = static_cast<unsigned int>(out.size());
        // The output parameter is typed as a pointer to a pointer, but what is passed is the
        // address of the buffer itself, hence the cast.
        ASSERT_EQ(module._sign(input.data(), static_cast<unsigned int>(input.size()),
                               reinterpret_cast<unsigned char**>(out.data()), &outLength),
                  0u);
        EXPECT_EQ(outLength, 8u);
        // Exactly one command means the long inputs are not split into a chain. The assertion also
        // guards the index on the next line.
        ASSERT_EQ(reader.withIns(0x87).size(), 1u);
        const Bytes command = reader.withIns(0x87)[0];
        // Forced extended form: 00 87 alg 9A 00 Lc Lc data 00 00.
        EXPECT_TRUE(startsWith(command, {0x00, 0x87, row.algorithm, 0x9A, 0x00}));
        const Bytes data = commandData(command);
        EXPECT_TRUE(startsWith(data, fromHex(row.header)));
        // Nothing may follow the input inside the template: 32 bytes of input give 6 + 32 = 38
        // bytes of command data.
        EXPECT_EQ(data.size(), fromHex(row.header).size() + row.length);
    }
}

// One _initsign serves all the _sign calls here, so the stored key reference and algorithm must
// survive a size query, a short buffer and a refused access check.
TEST_F(PIVCardOperationsTest, SignLengthRules)
{
    CTestPivModule& module = *mod;
    reader.authenticate = [](const Bytes&) { return cardAnswer(Bytes(64, 0x11)); };
    module._initsign(0x9C, 0x11);
    Bytes input(32, 0x01);
    // A null output asks for the size of the card's answer.
    unsigned int length = 0;
    EXPECT_EQ(module._sign(input.data(), 32, nullptr, &length), 0u);
    EXPECT_EQ(length, 64u);
    // A capacity that cannot hold it is refused, not cut.
    Bytes out(63);
    // One byte less than the 64-byte answer, to hit the boundary. The call must still report 64,
    // so the caller knows how much to allocate for a second try.
    length = 63;
    EXPECT_EQ(module._sign(input.data(), 32, reinterpret_cast<unsigned char**>(out.data()), &length),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 64u);
    // A refused access condition sends nothing.
    reader.sent.clear();
    // The condition is checked before the command is built, and its status reaches the caller
    // without being mapped to another code.
    module.access = SCARD_W_SECURITY_VIOLATION;
    EXPECT_EQ(module._sign(input.data(), 32, nullptr, &length),
              static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_TRUE(reader.withIns(0x87).empty());
    // A status error, and an answer that is not a 7C template.
    module.access = 0;
    // A bare status word without data. Only failure is required here, not a particular code.
    reader.authenticate = [](const Bytes&) { return Bytes{0x6A, 0x80}; };
    EXPECT_NE(module._sign(input.data(), 32, nullptr, &length), 0u);
    // A well-formed sequence with a success status, so the wrong outer tag is the only reason left
    // to refuse it.
    reader.authenticate = [](const Bytes&) { return fromHex("30 03 02 01 01 90 00"); };
    EXPECT_EQ(module._sign(input.data(), 32, nullptr, &length),
              static_cast<unsigned int>(SCARD_E_UNEXPECTED));
}

// Key agreement uses the same 7C template, but the peer's point goes under tag 85 instead of 81.
// With 65 bytes (0x41) the outer length is 2 + 2 + 65 = 69, which is 0x45.
TEST_F(PIVCardOperationsTest, DeriveChecksAnswerAndRoom)
{
    CTestPivModule& module = *mod;
    // Every byte is 04, so the point also begins with the 04 that marks an uncompressed point.
    Bytes point(65, 0x04);
    reader.authenticate = [](const Bytes&) { return cardAnswer(Bytes(32, 0xEE)); };
    Bytes secret(32);
    unsigned int length = 32;
    ASSERT_EQ(module._derive(0x9D, 0x11, point.data(), 65, secret.data(), &length), 0u);
    EXPECT_EQ(secret, Bytes(32, 0xEE));
    const Bytes data = commandData(reader.withIns(0x87).back());
    EXPECT_TRUE(startsWith(data, fromHex("7C 45 82 00 85 41 04")));
    EXPECT_FALSE(module.checks != 0) << "key agreement asks no access condition of its own";
    // One byte short of the 32-byte secret; the needed size must come back in length.
    length = 31;
    EXPECT_EQ(module._derive(0x9D, 0x11, point.data(), 65, secret.data(), &length),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 32u);
    // An answer whose length byte claims more than it holds.
    reader.authenticate = [](const Bytes&) { return fromHex("7C 22 82 20 01 02 03 90 00"); };
    // Tag 7C claims 34 bytes and tag 82 claims 32, but only three follow before the status word.
    // The capacity is full again, so a lack of room cannot be the cause of the refusal.
    length = 32;
    EXPECT_EQ(module._derive(0x9D, 0x11, point.data(), 65, secret.data(), &length),
              static_cast<unsigned int>(SCARD_E_UNEXPECTED));
}

// Covers the calls that describe the module, and the challenge request. The challenge uses the
// short command form, 04 being the length of 7C 02 81 00, whose empty 81 asks the card to supply
// the value.
TEST_F(PIVCardOperationsTest, ChallengeAndMechanisms)
{
    CTestPivModule& module = *mod;
    reader.authenticate = [](const Bytes&) { return fromHex("7C 0A 81 08 01 02 03 04 05 06 07 08 90 00"); };
    PinHolder challenge;
    // Smaller than the 8-byte challenge in the scripted answer, and the call still succeeds; the
    // test checks only the status and the command that was sent.
    unsigned int length = 6;
    EXPECT_EQ(module.getChallenge(0x08, 0x9B, &challenge, &length), 0u);
    EXPECT_EQ(reader.withIns(0x87).back(), fromHex("00 87 08 9B 04 7C 02 81 00"));
    // The two-argument form has to refuse null pointers with a status instead of writing through
    // them.
    EXPECT_EQ(module.getChallenge(nullptr, nullptr), static_cast<unsigned int>(SCARD_E_UNEXPECTED));

    // The version is preset to 7 and must survive, while the four bit lengths are filled in by the
    // call.
    QEL_CARD_KEY_SIZES sizes{7, 0, 0, 0, 0};
    EXPECT_EQ(module.queryKeySizes(2, &sizes), 0u);
    EXPECT_EQ(sizes.dwVersion, 7u);
    EXPECT_EQ(sizes.dwMinimumBitlen, 1024u);
    EXPECT_EQ(sizes.dwDefaultBitlen, 1024u);
    EXPECT_EQ(sizes.dwMaximumBitlen, 2048u);
    EXPECT_EQ(sizes.dwIncrementalBitlen, 64u);
    EXPECT_EQ(module.isRSAPSSSupported(), 1);

    unsigned int count = 0;
    // A null list asks for the number of entries only.
    EXPECT_EQ(module._getSupportedMechanisms(nullptr, &count), 0u);
    EXPECT_EQ(count, 51u);
    std::vector<unsigned long> list(60);
    // One entry too few: the call fails, yet count is still set to the 51 that are needed.
    count = 50;
    EXPECT_EQ(module._getSupportedMechanisms(list.data(), &count),
              static_cast<unsigned int>(ERROR_OUTOFMEMORY));
    EXPECT_EQ(count, 51u);
    // With room to spare, count goes in as the capacity and comes out as the number of entries
    // written. The first and last entries are pinned below, so their positions in the list matter.
    count = 60;
    EXPECT_EQ(module._getSupportedMechanisms(list.data(), &count), 0u);
    EXPECT_EQ(count, 51u);
    EXPECT_EQ(list[0], CKM_RSA_PKCS_KEY_PAIR_GEN);
    EXPECT_EQ(list[50], CKM_ECDH1_COFACTOR_DERIVE);

    // The flags are sums of the PKCS#11 CKF bits: 0x2801 is hardware 0x1, sign 0x800 and verify
    // 0x2000. The size units depend on the mechanism: RSA sizes are in bits, AES sizes in bytes.
    const struct
    {
        unsigned long mechanism;
        unsigned long min;
        unsigned long max;
        unsigned long flags;
    } rows[] = {
        {CKM_RSA_X_509, 1024, 2048, 0x7B01},
        {CKM_SHA256_RSA_PKCS, 1024, 2048, 0x2801},
        {CKM_SHA512, 0, 0, 0x400},
        {CKM_AES_KEY_GEN, 16, 32, 0x8000},
        {CKM_RC2_CBC_PAD, 0, 128, 0x300},
        {CKM_EC_KEY_PAIR_GEN, 224, 384, 0x1808001},
        {CKM_ECDSA_SHA1, 224, 384, 0x1802801},
        {CKM_ECDH1_DERIVE, 224, 384, 0x1880001},
    };
    for (const auto& row : rows)
    {
        // Filled with values that no row expects as a whole, so a field the call forgets to write
        // shows up as a mismatch.
        CK_MECHANISM_INFO info{1, 2, 3};
        EXPECT_EQ(module._getMechanismInfo(row.mechanism, &info), 0u) << row.mechanism;
        EXPECT_EQ(info.ulMinKeySize, row.min) << row.mechanism;
        EXPECT_EQ(info.ulMaxKeySize, row.max) << row.mechanism;
        EXPECT_EQ(info.flags, row.flags) << row.mechanism;
    }
    // An unsupported mechanism must fail without writing to the caller's structure.
    CK_MECHANISM_INFO untouched{1, 2, 3};
    EXPECT_EQ(module._getMechanismInfo(CKM_SHA224, &untouched),
              static_cast<unsigned int>(CKR_MECHANISM_INVALID));
    EXPECT_EQ(untouched.ulMinKeySize, 1u);
}

// An RSA key of the given size with reference 9A and a modulus of that size.
std::unique_ptr<PIVRSAPrivateKey> rsaKeyOn(PIVCardModule& module, size_t modulusBytes)
{
    // The key works through the module it is given, so the module has to outlive it. In these
    // tests the keys end with the test body, before TearDown destroys the module.
    auto key = std::make_unique<PIVRSAPrivateKey>(&module);
    pivtest::set(*key, CKA_ID, {0x9A});
    // The top byte C5 has its high bit set, so the modulus really has eight times as many bits as
    // bytes: 128 bytes make a 1024-bit key.
    Bytes modulus(modulusBytes, 0xC5);
    pivtest::set(*key, CKA_MODULUS, modulus);
    pivtest::set(*key, CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01});
    key->setEFID(0x9A);
    return key;
}

// The algorithm identifier follows from the key size unless one has been set. Both 2048 and 3072
// bits give 0x07; only the 1024-bit key gives 0x06.
TEST_F(PIVCardOperationsTest, RsaIdentifiers)
{
    CTestPivModule& module = *mod;
    const struct
    {
        size_t bytes;
        AlgoId identifier;
    } rows[] = {{128, 0x06}, {256, 0x07}, {384, 0x07}};
    for (const auto& row : rows)
        EXPECT_EQ(rsaKeyOn(module, row.bytes)->getIdentifier(), row.identifier) << row.bytes;
    // A key whose size is still 0 takes it from the modulus.
    PIVRSAPrivateKey key(&module);
    pivtest::set(key, CKA_MODULUS, Bytes(256, 0xC5));
    // Done after the modulus is set, so that no size is left over and getIdentifier has to derive
    // it: 256 bytes times 8 is 2048. The derived size is kept, as getSize shows afterwards.
    key.setSize(0);
    EXPECT_EQ(key.getIdentifier(), 0x07u);
    EXPECT_EQ(key.getSize(), 2048u);
    // An identifier set by hand wins over the one implied by the modulus, which is still 2048 bits
    // long.
    key.setAlgoIdentifier(0x06);
    EXPECT_EQ(key.getIdentifier(), 0x06u);
}

// For CKM_RSA_PKCS the host builds the whole padded block and the card only does the private key
// operation on it. For CKM_RSA_X_509 nothing is added.
TEST_F(PIVCardOperationsTest, RsaSignPadsOnHost)
{
    CTestPivModule& module = *mod;
    auto key = rsaKeyOn(module, 128);
    reader.authenticate = [](const Bytes&) { return cardAnswer(Bytes(128, 0x77)); };
    const _MECHANISM_PARAM pkcs{static_cast<unsigned int>(CKM_RSA_PKCS), 0, nullptr};
    ASSERT_EQ(key->signInit(pkcs), 0u);
    Bytes data(36, 0xAB);
    Bytes signature(128);
    unsigned int length = 128;
    ASSERT_EQ(key->signFinal(data.data(), 36, signature.data(), &length, 0), 0u);
    EXPECT_EQ(signature, Bytes(128, 0x77));
    // The expected type 1 block fills the modulus exactly: 2 + 89 + 1 + 36 = 128 bytes. The FF run
    // takes whatever the data leaves free.
    Bytes block = {0x00, 0x01};
    block.insert(block.end(), 89, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), data.begin(), data.end());
    const Bytes sent = commandData(reader.withIns(0x87).back());
    // Taken from the end of the command data, because the template header comes first and the
    // block is the last thing in it.
    EXPECT_EQ(Bytes(sent.end() - 128, sent.end()), block);
    EXPECT_TRUE(startsWith(reader.withIns(0x87).back(), {0x00, 0x87, 0x06, 0x9A}));

    // 126 bytes leave no room for the padding: 0x20 and no command.
    reader.sent.clear();
    ASSERT_EQ(key->signInit(pkcs), 0u);
    // The fixed bytes 00 01 and 00 already take three, so 126 bytes of data would need 129 in a
    // block of 128.
    Bytes tooLong(126, 0xAB);
    length = 128;
    EXPECT_EQ(key->signFinal(tooLong.data(), 126, signature.data(), &length, 0),
              static_cast<unsigned int>(CKR_DATA_INVALID));
    EXPECT_TRUE(reader.withIns(0x87).empty());

    // CKM_RSA_X_509 sends the caller's bytes with their own length.
    const _MECHANISM_PARAM raw{static_cast<unsigned int>(CKM_RSA_X_509), 0, nullptr};
    ASSERT_EQ(key->signInit(raw), 0u);
    Bytes rawData(100, 0x42);
    length = 128;
    ASSERT_EQ(key->signFinal(rawData.data(), 100, signature.data(), &length, 0), 0u);
    // The 100 bytes are not stretched to the modulus size: 0x64 is 100, and the outer length 0x68
    // is 2 + 2 + 100 = 104.
    EXPECT_TRUE(startsWith(commandData(reader.withIns(0x87).back()), fromHex("7C 68 82 00 81 64 42 42")));
}

// The key object is shared by all rows, so a failed operation must not keep the next signInit from
// starting afresh.
TEST_F(PIVCardOperationsTest, RsaRetriesOnceAfterCardErrors)
{
    CTestPivModule& module = *mod;
    auto key = rsaKeyOn(module, 128);
    // A re-select and one more try, then the error; a padded block starts
    // over only after 6984.
    const struct
    {
        unsigned long mechanism;
        const char* sw;
        // What the caller gets: 6984 comes through as the raw status word, while 6982 and 6F00 are
        // mapped to SCARD codes.
        unsigned int status;
        // Commands in total, the first try included; 2 means one retry and 1 means none.
        size_t authenticates;
    } rows[] = {
        {CKM_RSA_PKCS, "69 84", 0x6984u, 2},
        {CKM_RSA_PKCS, "69 82", static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION), 1},
        {CKM_RSA_X_509, "69 82", static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION), 2},
        {CKM_RSA_X_509, "6F 00", static_cast<unsigned int>(SCARD_E_UNEXPECTED), 2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.sw);
        // Captures the row by reference, which holds because the function is replaced in the next
        // round and again after the loop.
        reader.authenticate = [&](const Bytes&) { return fromHex(row.sw); };
        reader.sent.clear();
        const _MECHANISM_PARAM mechanism{static_cast<unsigned int>(row.mechanism), 0, nullptr};
        ASSERT_EQ(key->signInit(mechanism), 0u);
        // Raw RSA gets a full 128-byte block; the padded mechanism gets 20 bytes, which leave room
        // for the padding.
        Bytes data(row.mechanism == CKM_RSA_X_509 ? 128 : 20, 0x01);
        Bytes signature(128);
        unsigned int length = 128;
        EXPECT_EQ(
            key->signFinal(data.data(), static_cast<unsigned int>(data.size()), signature.data(), &length, 0),
            row.status);
        EXPECT_EQ(reader.withIns(0x87).size(), row.authenticates);
        // A4 is the SELECT command. One is sent between two tries and none before the first, so
        // the count is always one lower.
        EXPECT_EQ(reader.withIns(0xA4).size(), row.authenticates - 1);
    }
    // Decryption the same way.
    reader.authenticate = [&](const Bytes&) { return fromHex("69 84"); };
    reader.sent.clear();
    const _MECHANISM_PARAM pkcs{static_cast<unsigned int>(CKM_RSA_PKCS), 0, nullptr};
    ASSERT_EQ(key->decryptInit(pkcs), 0u);
    Bytes cipher(128, 0x99);
    Bytes out(128);
    unsigned int length = 128;
    // The scripted error never goes away, so the second 6984 must end the operation and reach the
    // caller.
    EXPECT_EQ(key->decryptFinal(cipher.data(), 128, out.data(), &length), 0x6984u);
    EXPECT_EQ(reader.withIns(0x87).size(), 2u);
}

// The card returns the raw decrypted block and the host removes the type 2 padding: 00 02, filler
// without zeros, a 00 separator, then the message.
TEST_F(PIVCardOperationsTest, RsaDecryptPadding)
{
    CTestPivModule& module = *mod;
    auto key = rsaKeyOn(module, 128);
    // Builds a 128-byte block from the head, 5A filler up to where the message starts, and the
    // message. No separator is written, so a caller that wants one must add it.
    auto block = [](const Bytes& head, const Bytes& message)
    {
        Bytes b = head;
        b.resize(128 - message.size(), 0x5A);
        b.insert(b.end(), message.begin(), message.end());
        return b;
    };
    const Bytes message = fromHex("48 45 4C 4C 4F");
    Bytes valid = block({0x00, 0x02}, message);
    // Turns the last filler byte, at index 122 for the 5-byte message, into the separator.
    valid[128 - message.size() - 1] = 0x00;
    // The separator directly follows 00 02, so the filler is empty and the remaining 125 bytes are
    // the message. This is accepted.
    Bytes emptyPadding(128, 0x41);
    emptyPadding[0] = 0x00;
    emptyPadding[1] = 0x02;
    emptyPadding[2] = 0x00;
    // After 00 02 come 126 bytes of 5A and no zero, so there is no point at which a message could
    // start.
    const Bytes noSeparator = block({0x00, 0x02}, {});
    // Differs from the valid block in the type byte alone, so that byte must be what gets it
    // refused.
    const Bytes wrongType = [&]
    {
        Bytes b = valid;
        b[1] = 0x01;
        return b;
    }();
    const struct
    {
        const char* name;
        unsigned long mechanism;
        Bytes plain;
        unsigned int status;
        Bytes expected;
    } rows[] = {
        {"type 2", CKM_RSA_PKCS, valid, 0, message},
        {"empty padding string", CKM_RSA_PKCS, emptyPadding, 0, Bytes(125, 0x41)},
        {"no separator", CKM_RSA_PKCS, noSeparator, CKR_ENCRYPTED_DATA_INVALID, {}},
        {"block type 1", CKM_RSA_PKCS, wrongType, CKR_ENCRYPTED_DATA_INVALID, {}},
        {"raw", CKM_RSA_X_509, valid, 0, valid},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        reader.authenticate = [&](const Bytes&) { return cardAnswer(row.plain); };
        const _MECHANISM_PARAM mechanism{static_cast<unsigned int>(row.mechanism), 0, nullptr};
        ASSERT_EQ(key->decryptInit(mechanism), 0u);
        Bytes cipher(128, 0x99);
        Bytes out(128);
        unsigned int length = 128;
        EXPECT_EQ(key->decryptFinal(cipher.data(), 128, out.data(), &length), row.status);
        // Failed rows have no expected plaintext, and their output buffer is not looked at.
        if (row.status == 0)
        {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + length), row.expected);
        }
    }
    // A length query, then a buffer too small for the message.
    reader.authenticate = [&](const Bytes&) { return cardAnswer(valid); };
    const _MECHANISM_PARAM pkcs{static_cast<unsigned int>(CKM_RSA_PKCS), 0, nullptr};
    ASSERT_EQ(key->decryptInit(pkcs), 0u);
    Bytes cipher(128, 0x99);
    unsigned int length = 0;
    // The query reports the modulus size, 128, not the 5 bytes of the message. It does not end the
    // operation either: the next call runs without a new decryptInit.
    EXPECT_EQ(key->decryptFinal(cipher.data(), 128, nullptr, &length), 0u);
    EXPECT_EQ(length, 128u);
    Bytes small(4);
    // One byte less than the message. This time the exact size, 5, comes back, because the padding
    // has been removed by then.
    length = 4;
    EXPECT_EQ(key->decryptFinal(cipher.data(), 128, small.data(), &length),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 5u);
    // Mechanisms other than the two are refused at initialisation.
    const _MECHANISM_PARAM oaep{static_cast<unsigned int>(CKM_RSA_PKCS_OAEP), 0, nullptr};
    EXPECT_EQ(key->decryptInit(oaep), static_cast<unsigned int>(CKR_MECHANISM_INVALID));
}

// The import writes one key component per PUT DATA command, between an opening 39 00 and a closing
// 47 00. The order is exponent, modulus, then the five private parts, each 128 bytes for a
// 2048-bit key.
TEST_F(PIVCardOperationsTest, RsaImportCommands)
{
    CTestPivModule& module = *mod;
    pivtest::Pkey openssl = pivtest::rsaKey(2048);
    PIVRSAPrivateKey key(&module);
    pivtest::set(key, CKA_ID, {0x9D});
    pivtest::setRsaComponents(key, openssl.get());
    key.setEFID(0x9D);
    // A write-protected (NPIVP) card: 226 and nothing sent.
    EXPECT_EQ(key.createKey(), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
    EXPECT_TRUE(reader.withIns(0xDB).empty());

    makeWritable(module);
    ASSERT_EQ(module.isWriteProtected(), 0);
    // Drops whatever makeWritable caused to be sent, so that only the import is counted.
    reader.sent.clear();
    ASSERT_EQ(key.createKey(), 0u);
    const std::vector<Bytes> puts = reader.withIns(0xDB);
    ASSERT_EQ(puts.size(), 9u);
    // Each starts with 5C 02, the key reference 9D and the algorithm 07. The length after 53
    // covers the inner tag too: for the modulus 4 + 256 = 260, or 0x104; for a prime 3 + 128 =
    // 131, or 0x83.
    const char* const heads[] = {
        "5C 02 9D 07 53 02 39 00",
        "5C 02 9D 07 53 05 40 03 01 00 01",
        "5C 02 9D 07 53 82 01 04 41 82 01 00",
        "5C 02 9D 07 53 81 83 42 81 80",
        "5C 02 9D 07 53 81 83 43 81 80",
        "5C 02 9D 07 53 81 83 44 81 80",
        "5C 02 9D 07 53 81 83 45 81 80",
        "5C 02 9D 07 53 81 83 46 81 80",
        "5C 02 9D 07 53 02 47 00",
    };
    // Whole data fields, header included: 4 + 4 + 4 + 256 = 268 for the modulus and 4 + 3 + 3 +
    // 128 = 138 for each private part.
    const size_t lengths[] = {8, 11, 268, 138, 138, 138, 138, 138, 8};
    for (size_t i = 0; i < 9; ++i)
    {
        SCOPED_TRACE(heads[i]);
        const Bytes data = commandData(puts[i]);
        // Class byte 00 on all nine means none of them is chained, not even the 268-byte modulus.
        EXPECT_TRUE(startsWith(puts[i], {0x00, 0xDB, 0x3F, 0xFF}));
        EXPECT_TRUE(startsWith(data, fromHex(heads[i])));
        EXPECT_EQ(data.size(), lengths[i]);
    }
    const Bytes modulus = commandData(puts[2]);
    EXPECT_EQ(Bytes(modulus.end() - 256, modulus.end()),
              pivtest::bignum(openssl.get(), OSSL_PKEY_PARAM_RSA_N));

    // A key without its primes is refused before anything is sent.
    PIVRSAPrivateKey partial(&module);
    pivtest::set(partial, CKA_ID, {0x9D});
    pivtest::set(partial, CKA_MODULUS, pivtest::bignum(openssl.get(), OSSL_PKEY_PARAM_RSA_N));
    pivtest::set(partial, CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01});
    reader.sent.clear();
    // All components are checked before the opening command goes out, so a refused key does not
    // leave a half-finished import on the card.
    EXPECT_EQ(partial.createKey(), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_TRUE(reader.withIns(0xDB).empty());

    // Deletion: 5C 02 KR 02 53 00.
    EXPECT_EQ(key.removeObject(), 0u);
    EXPECT_EQ(commandData(reader.withIns(0xDB).back()), fromHex("5C 02 9D 02 53 00"));
}

// Same scheme as for RSA with four commands: open with 50 00, public point under 51, private value
// under 52, close with 53 00.
TEST_F(PIVCardOperationsTest, EcImportCommands)
{
    CTestPivModule& module = *mod;
    makeWritable(module);
    pivtest::Pkey openssl = pivtest::ecKey("P-384");
    PIVECCPrivateKey key(&module);
    pivtest::set(key, CKA_ID, {0x9C});
    key.setAlgoIdentifier(0x14);
    pivtest::setEcComponents(key, openssl.get(), 48);
    reader.sent.clear();
    ASSERT_EQ(key.createKey(), 0u);
    const std::vector<Bytes> puts = reader.withIns(0xDB);
    ASSERT_EQ(puts.size(), 4u);
    EXPECT_EQ(commandData(puts[0]), fromHex("5C 02 9C 14 53 02 50 00"));
    // A P-384 point is 1 + 2 * 48 = 97 bytes, or 0x61; with its tag and length that makes 99, or
    // 0x63.
    EXPECT_EQ(commandData(puts[1]),
              cat({fromHex("5C 02 9C 14 53 63 51 61"), pivtest::ecPoint(openssl.get())}));
    // The header fixes the private value at 48 bytes (0x30), so one that starts with zero bytes
    // must keep them.
    EXPECT_EQ(commandData(puts[2]), cat({fromHex("5C 02 9C 14 53 32 52 30"),
                                         pivtest::bignum(openssl.get(), OSSL_PKEY_PARAM_PRIV_KEY, 48)}));
    EXPECT_EQ(commandData(puts[3]), fromHex("5C 02 9C 14 53 02 53 00"));

    // A value of 256 bytes or more goes as two chained commands.
    PIVECCPrivateKey big(&module);
    pivtest::set(big, CKA_ID, {0x9C});
    big.setAlgoIdentifier(0x14);
    pivtest::setEcComponents(big, openssl.get(), 48);
    // Not a real P-384 value; it replaces the 48-byte one only to make the command data long
    // enough for chaining.
    pivtest::set(big, CKA_VALUE, Bytes(300, 0x07));
    reader.sent.clear();
    ASSERT_EQ(big.createKey(), 0u);
    const std::vector<Bytes> chained = reader.withIns(0xDB);
    // The four commands of before, with the private value now split in two.
    ASSERT_EQ(chained.size(), 5u);
    // Class bit 0x10 tells the card that more of the same command follows; the final part goes
    // back to 00.
    EXPECT_EQ(chained[2][0], 0x10);
    EXPECT_EQ(commandData(chained[2]).size(), 30u);
    EXPECT_EQ(chained[3][0], 0x00);
    EXPECT_EQ(commandData(chained[2])[4], 0x53);
    // The whole data is 4 bytes of reference, 4 of the 53 header, 4 of the 52 header and the
    // 300-byte value, 312 in all. The first part carried 30, so 282 remain.
    EXPECT_EQ(commandData(chained[3]).size(), 4u + 4u + 4u + 300u - 30u);

    // A key without its value is refused before anything is sent.
    PIVECCPrivateKey empty(&module);
    pivtest::set(empty, CKA_ID, {0x9C});
    empty.setAlgoIdentifier(0x14);
    // The key has its reference and algorithm but no components, so the refusal must come from the
    // check of the key itself.
    reader.sent.clear();
    EXPECT_EQ(empty.createKey(), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_TRUE(reader.withIns(0xDB).empty());
}

// Converts a DER sequence of two integers into r and s side by side, each exactly 32 bytes wide.
// It needs no reader, so it does not use the fixture.
TEST(PIVEccSignatureTest, DerToRs)
{
    // The high bit is set, so strict DER would put a 00 in front. The rows require both forms,
    // with and without it, to give the same r.
    const Bytes r(32, 0x81);
    const Bytes s(32, 0x22);
    const Bytes shortR(31, 0x81);
    // Shorter integers are filled with zeros on the left, and a 33rd byte is tolerated only if it
    // is 00. The sequence must hold exactly two integers and all the bytes it claims: the
    // truncated row declares 0x44 = 68 but has 10 of the 32 bytes of s.
    const struct
    {
        const char* name;
        Bytes der;
        bool converts;
        Bytes expected;
    } rows[] = {
        {"plain", cat({{0x30, 0x44, 0x02, 0x20}, r, {0x02, 0x20}, s}), true, cat({r, s})},
        {"leading 00 in r", cat({{0x30, 0x45, 0x02, 0x21, 0x00}, r, {0x02, 0x20}, s}), true, cat({r, s})},
        {"short r", cat({{0x30, 0x43, 0x02, 0x1F}, shortR, {0x02, 0x20}, s}), true, cat({{0x00}, shortR, s})},
        {"r too long", cat({{0x30, 0x45, 0x02, 0x21, 0x01}, r, {0x02, 0x20}, s}), false, {}},
        {"one integer", cat({{0x30, 0x22, 0x02, 0x20}, r}), false, {}},
        {"three integers",
         cat({{0x30, 0x49, 0x02, 0x20}, r, {0x02, 0x20}, s, {0x02, 0x01, 0x01}}),
         false,
         {}},
        {"not a sequence", cat({{0x31, 0x44, 0x02, 0x20}, r, {0x02, 0x20}, s}), false, {}},
        {"truncated", cat({{0x30, 0x44, 0x02, 0x20}, r, {0x02, 0x20}, Bytes(10, 0x22)}), false, {}},
        {"empty", {}, false, {}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        CBuffer target(0);
        // For the empty row data() may be null, so the conversion has to check the length before
        // it reads the first tag.
        EXPECT_EQ(PIVECCPrivateKey::convertSignatureToPKCS11format(
                      row.der.data(), static_cast<unsigned int>(row.der.size()), 32, target),
                  row.converts);
        if (row.converts)
        {
            EXPECT_EQ(Bytes(target.GetLPBYTE(), target.GetLPBYTE() + target.GetLength()), row.expected);
        }
    }
}

// Size and algorithm identifier each determine the other, whichever is set last: 256 bits gives
// 0x11, 521 gives 0x0E, and setting 0x14 replaces the size 521 with 384.
TEST_F(PIVCardOperationsTest, EcKeyIdentifiersAndMechanisms)
{
    CTestPivModule& module = *mod;
    PIVECCPrivateKey key(&module);
    key.setSize(256);
    EXPECT_EQ(key.getIdentifier(), 0x11u);
    key.setSize(521);
    EXPECT_EQ(key.getIdentifier(), 0x0Eu);
    key.setAlgoIdentifier(0x14);
    EXPECT_EQ(key.getSize(), 384u);
    CBuffer params(0);
    key.getAsn1Params(params);
    // The DER object identifier 1.3.132.0.34, which names the curve secp384r1.
    EXPECT_EQ(Bytes(params.GetLPBYTE(), params.GetLPBYTE() + params.GetLength()),
              fromHex("06 05 2B 81 04 00 22"));
    EXPECT_TRUE(key.canDerive());

    pivtest::set(key, CKA_ID, {0x9C});
    const struct
    {
        unsigned long mechanism;
        unsigned int status;
    } rows[] = {
        {CKM_ECDSA, 0},
        {CKM_ECDSA_SHA1, 0},
        {CKM_ECDSA_SHA256, 0},
        {CKM_ECDSA_SHA384, 0},
        {CKM_ECDSA_SHA512, CKR_MECHANISM_INVALID},
    };
    for (const auto& row : rows)
    {
        const _MECHANISM_PARAM mechanism{static_cast<unsigned int>(row.mechanism), 0, nullptr};
        // No signFinal comes between the rows, so an operation left open must not block the next
        // signInit.
        EXPECT_EQ(key.signInit(mechanism), row.status) << row.mechanism;
    }
    const _MECHANISM_PARAM pkcs{static_cast<unsigned int>(CKM_RSA_PKCS), 0, nullptr};
    // An EC key refuses decryption with a general status, not with the CKR_MECHANISM_INVALID that
    // an RSA key gives for a mechanism it does not take.
    EXPECT_EQ(key.decryptInit(pkcs), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
}

TEST_F(PIVCardOperationsTest, EcSignTruncatesAndConverts)
{
    CTestPivModule& module = *mod;
    PIVECCPrivateKey key(&module);
    pivtest::set(key, CKA_ID, {0x9C});
    key.setAlgoIdentifier(0x11);
    // This r itself starts with 00, and the answer below adds one more, making 33 bytes. The
    // conversion may drop only the extra one; stripping every leading zero would shift s in the
    // result.
    const Bytes r = cat({{0x00}, Bytes(31, 0x81)});
    const Bytes s(32, 0x22);
    reader.authenticate = [&](const Bytes&) {
        return cardAnswer(cat({{0x30, 0x45, 0x02, 0x21, 0x00}, r, {0x02, 0x20}, s}));
    };
    const _MECHANISM_PARAM ecdsa{static_cast<unsigned int>(CKM_ECDSA), 0, nullptr};
    ASSERT_EQ(key.signInit(ecdsa), 0u);
    // Longer than the 32-byte order of the key's curve, so it has to be cut before it is sent.
    Bytes hash(48, 0x3C);
    Bytes signature(64);
    unsigned int length = 64;
    ASSERT_EQ(key.signFinal(hash.data(), 48, signature.data(), &length, 0), 0u);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(signature, cat({r, s}));
    // Only the leftmost 32 bytes of a 48-byte hash are signed.
    EXPECT_EQ(commandData(reader.withIns(0x87).back()), cat({fromHex("7C 24 82 00 81 20"), Bytes(32, 0x3C)}));

    // An answer that is not a signature is an error, not an empty signature.
    reader.authenticate = [&](const Bytes&) { return cardAnswer(Bytes(10, 0x01)); };
    ASSERT_EQ(key.signInit(ecdsa), 0u);
    // Restores the full capacity, so the error cannot be put down to a short buffer.
    length = 64;
    EXPECT_EQ(key.signFinal(hash.data(), 32, signature.data(), &length, 0),
              static_cast<unsigned int>(SCARD_E_UNEXPECTED));
}

// The peer's point may come bare, 65 bytes, or inside a DER octet string, 67 bytes beginning 04
// 41. Both must lead to the same command.
TEST_F(PIVCardOperationsTest, EcDeriveRawOrWrappedPoint)
{
    CTestPivModule& module = *mod;
    PIVECCPrivateKey key(&module);
    pivtest::set(key, CKA_ID, {0x9D});
    key.setAlgoIdentifier(0x11);
    reader.authenticate = [&](const Bytes&) { return cardAnswer(Bytes(32, 0xD5)); };
    const Bytes point = cat({{0x04}, Bytes(64, 0x10)});
    // The first byte is 04 in either form, as the uncompressed point marker or the octet string
    // tag, so it cannot tell them apart alone.
    for (const Bytes& given : {point, cat({{0x04, 0x41}, point})})
    {
        reader.sent.clear();
        Bytes secret(32);
        unsigned int length = 32;
        ASSERT_EQ(key.deriveKey(CKM_ECDH1_DERIVE, static_cast<unsigned int>(given.size()),
                                const_cast<unsigned char*>(given.data()), &length, secret.data()),
                  0u);
        EXPECT_EQ(secret, Bytes(32, 0xD5));
        EXPECT_EQ(commandData(reader.withIns(0x87).back()), cat({fromHex("7C 45 82 00 85 41"), point}));
    }
    Bytes small(16);
    unsigned int length = 16;
    EXPECT_EQ(
        key.deriveKey(CKM_ECDH1_DERIVE, 65, const_cast<unsigned char*>(point.data()), &length, small.data()),
        static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    // The size of the secret is reported even though the derivation failed for lack of room.
    EXPECT_EQ(length, 32u);
}

} // namespace
