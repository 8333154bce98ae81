/*
 * Checks the DES, AES, RC2 and RC4 key classes, with libcrypto as the reference for what ciphers
 * and MACs must produce. A key is built from raw bytes, driven through init, update and final by
 * the staged helpers, and its output compared with what openssl() gives for the same key, IV and
 * input. The libcrypto side runs without padding, so a test that wants padded output pads the
 * input itself first. The generation tests instead bind a key to a fake card module that supplies
 * the random bytes, then initialise it from a template and generate. Lengths passed by pointer
 * carry the buffer's capacity in and the byte count out, so they are set again before each call.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CAESKey.h"
#include "Objects/CDESKey.h"
#include "Objects/CRC2Key.h"
#include "Objects/CRC4Key.h"
#include "SecretTestSupport.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"
#include "objects/CFakeCardModule.h"

using namespace secrettest;

namespace
{

const unsigned int kBadSignature = NTE_BAD_SIGNATURE;

// A key of the class, initialised from its value (and key type for DES).
std::unique_ptr<CSecretKey> makeKey(const char* kind, const Bytes& keyValue)
{
    std::unique_ptr<CSecretKey> key;
    // Stays 0 for the kinds other than "des"; only DES needs a type to tell its three key forms
    // apart.
    unsigned long type = 0;
    std::string k(kind);
    if (k == "des")
    {
        key.reset(new CDESKey(nullptr));
        // The value's length picks the type: 8 bytes give CKK_DES, 16 give CKK_DES2, and any other
        // length falls through to CKK_DES3. A test that wants a length and type that disagree has
        // to call initKey itself, as DesKeyTypeFollowsTheSize does.
        type = keyValue.size() == 8 ? CKK_DES : keyValue.size() == 16 ? CKK_DES2 : CKK_DES3;
    }
    else if (k == "aes")
    {
        key.reset(new CAESKey(nullptr));
    }
    else if (k == "rc2")
    {
        key.reset(new CRC2Key(nullptr));
    }
    else
    {
        // Any kind other than the three above ends up here, so a misspelt name yields an RC4 key
        // and no error.
        key.reset(new CRC4Key(nullptr));
    }
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A failed initialisation is recorded and the key is still handed
    // back.
    EXPECT_EQ(0u, initKey(*key, keyValue, type));
    return key;
}

// Runs a staged operation over data cut in uneven pieces; the status of the
// first failing stage is returned.
unsigned int staged(CSecretKey& key, bool encrypt, const _MECHANISM_PARAM& m, const Bytes& data, Bytes& out)
{
    unsigned int status = encrypt ? key.encryptInit(m) : key.decryptInit(m);
    if (status != 0)
        return status;
    // Cleared only once init has succeeded, so a caller may reuse one buffer for several runs, but
    // after a refused init it still holds the earlier result.
    out.clear();
    size_t pos = 0;
    // The pieces add up to 40 bytes and mostly miss block boundaries, which makes the key carry
    // partial blocks between calls. 45 bytes go in as 3, 13, 1, 16 and 7 with 5 left for final; 32
    // go in as 3, 13, 1 and 15 with nothing left for final.
    const size_t pieces[] = {3, 13, 1, 16, 7};
    for (size_t i = 0; pos < data.size() && i < sizeof(pieces) / sizeof(pieces[0]); ++i)
    {
        size_t n = std::min(pieces[i], data.size() - pos);
        Bytes piece(data.begin() + pos, data.begin() + pos + n);
        pos += n;
        // An update can return more than it was given, since it may also release bytes held back
        // from earlier pieces; 64 leaves room for that with pieces of at most 16.
        Bytes chunk(64);
        unsigned int length = (unsigned int)chunk.size();
        status = encrypt ? key.encryptUpdate(piece.data(), (unsigned int)n, chunk.data(), &length)
                         : key.decryptUpdate(piece.data(), (unsigned int)n, chunk.data(), &length);
        if (status != 0)
            return status;
        out.insert(out.end(), chunk.begin(), chunk.begin() + length);
    }
    Bytes rest(data.begin() + pos, data.end());
    // Sized beyond the remaining input because final may add a block of padding, even when no
    // input is left.
    Bytes chunk(rest.size() + 64);
    unsigned int length = (unsigned int)chunk.size();
    status = encrypt ? key.encryptFinal(rest.data(), (unsigned int)rest.size(), chunk.data(), &length)
                     : key.decryptFinal(rest.data(), (unsigned int)rest.size(), chunk.data(), &length);
    // When final fails, out keeps the bytes the updates had already produced.
    if (status == 0)
        out.insert(out.end(), chunk.begin(), chunk.begin() + length);
    return status;
}

// One row of the cipher table. The key length is in bytes, and block serves both as the IV length
// and as the padding unit.
struct CipherCase
{
    const char* kind;
    size_t keyLength;
    unsigned int mechanism;
    const char* openssl; // libcrypto's cipher for the unpadded operation
    size_t block;
    bool padded;
    bool cbc;
};

// DES, two- and three-key triple DES, AES and RC2 in ECB, CBC and CBC-PAD.
const CipherCase kCipherCases[] = {
    {"des", 8, CKM_DES_ECB, "DES-ECB", 8, false, false},
    {"des", 8, CKM_DES_CBC, "DES-CBC", 8, false, true},
    {"des", 8, CKM_DES_CBC_PAD, "DES-CBC", 8, true, true},
    {"des", 16, CKM_DES3_ECB, "DES-EDE-ECB", 8, false, false},
    {"des", 16, CKM_DES3_CBC, "DES-EDE-CBC", 8, false, true},
    {"des", 24, CKM_DES3_ECB, "DES-EDE3-ECB", 8, false, false},
    {"des", 24, CKM_DES3_CBC, "DES-EDE3-CBC", 8, false, true},
    {"des", 24, CKM_DES3_CBC_PAD, "DES-EDE3-CBC", 8, true, true},
    {"aes", 16, CKM_AES_ECB, "AES-128-ECB", 16, false, false},
    {"aes", 24, CKM_AES_CBC, "AES-192-CBC", 16, false, true},
    {"aes", 32, CKM_AES_CBC, "AES-256-CBC", 16, false, true},
    {"aes", 32, CKM_AES_CBC_PAD, "AES-256-CBC", 16, true, true},
    {"aes", 16, CKM_AES_CBC_PAD, "AES-128-CBC", 16, true, true},
};

TEST(BlockCipherKeys, StagedOperationsRoundTripAndMatchOpenSsl)
{
    for (const CipherCase& c : kCipherCases)
    {
        // Unpadded modes skip the lengths that do not fill whole blocks: with 8-byte blocks 0, 8,
        // 32 and 48 remain, with 16-byte blocks 0, 32 and 48. The padded modes run all five, and
        // 45 is used by them alone.
        for (size_t length : {0u, 8u, 32u, 45u, 48u})
        {
            if (!c.padded && length % c.block != 0)
                continue;
            SCOPED_TRACE(std::string(c.openssl) + " " + std::to_string(length) + (c.padded ? " padded" : ""));
            const Bytes k = pattern(c.keyLength, (unsigned)length + 1);
            const Bytes iv = pattern(c.block, 99);
            const Bytes plain = pattern(length, 5);
            std::unique_ptr<CSecretKey> key = makeKey(c.kind, k);
            // The IV is the whole parameter in CBC; ECB must come without one, since a stray IV is
            // refused (see MechanismChecks).
            _MECHANISM_PARAM m = mechanism(c.mechanism, c.cbc ? &iv : nullptr);
            Bytes cipher;
            ASSERT_EQ(0u, staged(*key, true, m, plain, cipher));
            // Padding always adds at least one byte: with 16-byte blocks 45 bytes become 48, while
            // 48 become 64 and an empty input becomes one full block.
            Bytes input = c.padded ? pkcs5(plain, c.block) : plain;
            EXPECT_EQ(openssl(c.openssl, k, c.cbc ? iv : Bytes(), input, true), cipher);
            Bytes back;
            // Decryption starts on the same key object straight after encryptFinal, so this also
            // shows that a finished operation leaves nothing behind that disturbs the next one.
            ASSERT_EQ(0u, staged(*key, false, m, cipher, back));
            EXPECT_EQ(plain, back);
        }
    }
}

// Two staged encryptions with one key object, each on its own operation
// state (as two sessions have them), step by step in turn: each gives what
// it would give alone.
TEST(BlockCipherKeys, InterleavedOperationsOnTheirOwnStatesKeepApart)
{
    const Bytes k = pattern(32, 7);
    const Bytes ivA = pattern(16, 1), ivB = pattern(16, 2);
    const Bytes plainA = pattern(45, 3), plainB = pattern(45, 4);
    std::unique_ptr<CSecretKey> key = makeKey("aes", k);
    CKeyOperationState a, b;
    const _MECHANISM_PARAM mA = mechanism(CKM_AES_CBC_PAD, &ivA), mB = mechanism(CKM_AES_CBC_PAD, &ivB);
    // The state has to be bound before init, because init sets up whichever state is bound at that
    // moment.
    key->bindOperationState(&a);
    ASSERT_EQ(0u, key->encryptInit(mA));
    key->bindOperationState(&b);
    ASSERT_EQ(0u, key->encryptInit(mB));
    Bytes outA, outB;
    // Steps of 15 bytes never line up with the 16-byte block. After the first round each state
    // holds 15 pending bytes, so a buffer or chaining value kept in the key instead of the state
    // would mix the two outputs.
    for (size_t at = 0; at < 45; at += 15)
    {
        for (CKeyOperationState* state : {&a, &b})
        {
            key->bindOperationState(state);
            const Bytes& plain = state == &a ? plainA : plainB;
            Bytes chunk(64);
            unsigned int length = static_cast<unsigned int>(chunk.size());
            // The cast is there because encryptUpdate takes a pointer to non-const input.
            ASSERT_EQ(0u, key->encryptUpdate(const_cast<unsigned char*>(plain.data()) + at, 15, chunk.data(),
                                             &length));
            (state == &a ? outA : outB)
                .insert((state == &a ? outA : outB).end(), chunk.begin(), chunk.begin() + length);
        }
    }
    for (CKeyOperationState* state : {&a, &b})
    {
        key->bindOperationState(state);
        Bytes chunk(64);
        unsigned int length = static_cast<unsigned int>(chunk.size());
        // All the input has gone in through updates, so final gets none and completes the last
        // block: 45 is 2 * 16 + 13, which leaves 13 bytes to be filled up with three bytes of
        // padding.
        ASSERT_EQ(0u, key->encryptFinal(nullptr, 0, chunk.data(), &length));
        (state == &a ? outA : outB)
            .insert((state == &a ? outA : outB).end(), chunk.begin(), chunk.begin() + length);
    }
    // a and b are declared after key and are therefore destroyed before it; unbinding keeps the
    // key from pointing at a dead state.
    key->bindOperationState(nullptr);
    EXPECT_EQ(openssl("AES-256-CBC", k, ivA, pkcs5(plainA, 16), true), outA);
    EXPECT_EQ(openssl("AES-256-CBC", k, ivB, pkcs5(plainB, 16), true), outB);
}

TEST(BlockCipherKeys, Rc2AndRc4MatchOpenSsl)
{
    const Bytes k = pattern(16, 21);
    const Bytes plain = pattern(37, 22);
    // The key stays at 16 bytes throughout; only the effective key bits change, and they must
    // reach the cipher through the parameter for the output to match.
    for (unsigned long bits : {40ul, 64ul, 128ul})
    {
        // The RC2 CBC parameter is the effective bit count followed directly by the 8-byte IV.
        Bytes parameter = concat(ulongParameter(bits), pattern(8, 23));
        std::unique_ptr<CSecretKey> rc2 = makeKey("rc2", k);
        Bytes cipher;
        ASSERT_EQ(0u, staged(*rc2, true, mechanism(CKM_RC2_CBC_PAD, &parameter), plain, cipher));
        EXPECT_EQ(openssl("RC2-CBC", k, pattern(8, 23), pkcs5(plain, 8), true, (int)bits), cipher);
        Bytes back;
        ASSERT_EQ(0u, staged(*rc2, false, mechanism(CKM_RC2_CBC_PAD, &parameter), cipher, back));
        EXPECT_EQ(plain, back);

        // In ECB there is no IV, so the parameter is the bit count alone.
        Bytes ecbParameter = ulongParameter(bits);
        ASSERT_EQ(0u, staged(*rc2, true, mechanism(CKM_RC2_ECB, &ecbParameter), pattern(16, 24), cipher));
        EXPECT_EQ(openssl("RC2-ECB", k, Bytes(), pattern(16, 24), true, (int)bits), cipher);
    }

    std::unique_ptr<CSecretKey> rc4 = makeKey("rc4", k);
    Bytes cipher;
    ASSERT_EQ(0u, staged(*rc4, true, mechanism(CKM_RC4), plain, cipher));
    // RC4 is a stream cipher: the 37 bytes are compared with no padding added, and the ciphertext
    // is as long as the plaintext.
    EXPECT_EQ(openssl("RC4", k, Bytes(), plain, true), cipher);
    Bytes back;
    // The key stream must start over at decryptInit; carrying on from where encryption stopped
    // would not give the plaintext back.
    ASSERT_EQ(0u, staged(*rc4, false, mechanism(CKM_RC4), cipher, back));
    EXPECT_EQ(plain, back);
}

TEST(BlockCipherKeys, PaddingOfAWholeBlockAndItsCheck)
{
    const Bytes k = pattern(8, 31);
    const Bytes iv = pattern(8, 32);
    const Bytes plain = pattern(8, 33);
    std::unique_ptr<CSecretKey> key = makeKey("des", k);
    _MECHANISM_PARAM m = mechanism(CKM_DES_CBC_PAD, &iv);
    Bytes cipher;
    ASSERT_EQ(0u, staged(*key, true, m, plain, cipher));
    // Eight bytes already fill a DES block, so a whole block of padding, eight bytes of 0x08,
    // follows and the output is 16 bytes.
    ASSERT_EQ(16u, cipher.size());
    EXPECT_EQ(openssl("DES-CBC", k, iv, concat(plain, Bytes(8, 0x08)), true), cipher);

    // Decrypting 16 bytes in one update gives 8 and keeps the last block for the check.
    ASSERT_EQ(0u, key->decryptInit(m));
    unsigned char out[32];
    unsigned int length = sizeof(out);
    ASSERT_EQ(0u, key->decryptUpdate(cipher.data(), 16, out, &length));
    EXPECT_EQ(8u, length);
    EXPECT_EQ(plain, Bytes(out, out + 8));
    length = sizeof(out);
    ASSERT_EQ(0u, key->decryptFinal(nullptr, 0, out, &length));
    // The block held back is nothing but padding, so final checks it and has no plaintext to
    // return.
    EXPECT_EQ(0u, length);

    // A last plaintext byte of 9 (or 0) is bad padding.
    for (unsigned char last : {0x09, 0x00, 0x03})
    {
        // The last block is seven bytes of 0x02 and then the byte under test. 9 is more than a
        // block and 0 is no valid count, while 3 is in range but fails because the two bytes
        // before it are 0x02 and not 0x03.
        Bytes bad = concat(plain, Bytes(8, 0x02));
        bad[15] = last;
        // Encrypted by libcrypto without padding, so that the malformed block reaches the key
        // exactly as built.
        Bytes badCipher = openssl("DES-CBC", k, iv, bad, true);
        Bytes back;
        EXPECT_EQ(CKR_DATA_INVALID, staged(*key, false, m, badCipher, back)) << int(last);
        key->decryptAbort();
    }
}

TEST(BlockCipherKeys, LengthRules)
{
    std::unique_ptr<CSecretKey> aes = makeKey("aes", pattern(16, 41));
    const Bytes iv = pattern(16, 42);
    unsigned char out[64];
    unsigned int length = sizeof(out);
    Bytes eight(8, 1);
    ASSERT_EQ(0u, aes->decryptInit(mechanism(CKM_AES_CBC, &iv)));
    // Without padding the total must be a multiple of the block, and 8 bytes are half an AES
    // block.
    EXPECT_EQ(ERROR_BAD_LENGTH, aes->decryptFinal(eight.data(), 8, out, &length));
    aes->decryptAbort();
    ASSERT_EQ(0u, aes->decryptInit(mechanism(CKM_AES_CBC_PAD, &iv)));
    length = sizeof(out);
    // Padded ciphertext holds at least one block, so an empty one is refused, although empty
    // plaintext can be encrypted.
    EXPECT_EQ(ERROR_BAD_LENGTH, aes->decryptFinal(nullptr, 0, out, &length));
    aes->decryptAbort();
    Bytes twenty(20, 2);
    ASSERT_EQ(0u, aes->encryptInit(mechanism(CKM_AES_CBC, &iv)));
    length = sizeof(out);
    EXPECT_EQ(ERROR_BAD_LENGTH, aes->encryptFinal(twenty.data(), 20, out, &length));
    aes->encryptAbort();

    std::unique_ptr<CSecretKey> des = makeKey("des", pattern(24, 43));
    const Bytes desIv = pattern(8, 44);
    ASSERT_EQ(0u, des->encryptInit(mechanism(CKM_DES3_CBC, &desIv)));
    length = sizeof(out);
    Bytes twelve(12, 3);
    EXPECT_EQ(ERROR_BAD_LENGTH, des->encryptFinal(twelve.data(), 12, out, &length));
    // A too small output reports the length needed.
    ASSERT_EQ(0u, des->encryptInit(mechanism(CKM_DES3_CBC_PAD, &desIv)));
    // Twelve bytes pad to 16, so a capacity of 8 is too small.
    length = 8;
    EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, des->encryptFinal(twelve.data(), 12, out, &length));
    EXPECT_EQ(16u, length);
    // A null output asks for the length; a short update answers one block.
    length = 0;
    Bytes three(3, 4);
    // No new init is needed here: the final refused for its short buffer leaves the operation
    // open. The null output makes this a query, so a length of 0 going in is not an error.
    EXPECT_EQ(0u, des->encryptUpdate(three.data(), 3, nullptr, &length));
    EXPECT_EQ(8u, length);
    des->encryptAbort();
}

TEST(BlockCipherKeys, MechanismChecks)
{
    const Bytes iv8 = pattern(8, 51);
    const Bytes iv16 = pattern(16, 52);
    const Bytes four(4, 0);
    std::unique_ptr<CSecretKey> des2 = makeKey("des", pattern(16, 53));
    std::unique_ptr<CSecretKey> des = makeKey("des", pattern(8, 54));
    std::unique_ptr<CSecretKey> aes = makeKey("aes", pattern(16, 55));
    std::unique_ptr<CSecretKey> rc2 = makeKey("rc2", pattern(16, 56));
    std::unique_ptr<CSecretKey> rc4 = makeKey("rc4", pattern(16, 57));
    // The status depends on the key as well as on the mechanism: CKM_AES_ECB gives 0x70 on the
    // two-key DES and RC4 keys but 0x71 on the single DES key. Change a row only together with the
    // check of that key class.
    struct Case
    {
        CSecretKey* key;
        unsigned int mechanism;
        const Bytes* parameter;
        unsigned int status;
    } cases[] = {
        {des2.get(), CKM_DES_CBC, &iv8, 0x63},    {des2.get(), CKM_AES_ECB, nullptr, 0x70},
        {des.get(), CKM_DES3_ECB, nullptr, 0x63}, {des.get(), CKM_AES_ECB, nullptr, 0x71},
        {des.get(), CKM_DES_CBC, &four, 0x71},    {des.get(), CKM_DES_ECB, &iv8, 0x71},
        {des.get(), CKM_DES_CBC, nullptr, 0x71}, // passes the check, refused by the cipher preparation
        {aes.get(), CKM_RC2_ECB, nullptr, 0x70}, // likewise
        {aes.get(), CKM_AES_CBC, &iv8, 0x71},     {aes.get(), CKM_AES_CBC_PAD, nullptr, 0x71},
        {rc2.get(), CKM_RC4, nullptr, 0x63},      {rc2.get(), CKM_DES_ECB, nullptr, 0x70},
        {rc2.get(), CKM_RC2_CBC, &four, 0x71},    {rc4.get(), CKM_RC2_ECB, nullptr, 0x63},
        {rc4.get(), CKM_AES_ECB, nullptr, 0x70},
    };
    // The keys are shared between rows and no abort comes in between, so a refused init must leave
    // the key ready for the next one.
    for (const Case& c : cases)
        EXPECT_EQ(c.status, c.key->encryptInit(mechanism(c.mechanism, c.parameter)))
            << std::hex << c.mechanism;

    // RC2 allows 1 to 1024 effective bits; these are the values just outside each end, with a
    // well-formed IV behind them so that the count is the only thing wrong.
    for (unsigned long bits : {0ul, 1025ul})
    {
        Bytes parameter = concat(ulongParameter(bits), iv8);
        EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, rc2->encryptInit(mechanism(CKM_RC2_CBC, &parameter))) << bits;
    }
    // An RC2 CBC parameter too short to hold its IV is refused, not read past.
    Bytes eight = ulongParameter(64);
    // 64 bits is a valid count, so the refusal can only come from the missing IV.
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, rc2->encryptInit(mechanism(CKM_RC2_CBC, &eight)));
}

TEST(BlockCipherKeys, MechanismsFromTheCryptMode)
{
    CAESKey aes(nullptr);
    // Mode 1 selects CBC and mode 2 ECB for the DES keys below; the AES key accepts mode 1 but
    // refuses mode 2.
    aes.setCryptMode(2);
    EXPECT_EQ(NTE_BAD_ALGID, aes.initializeMechanism());
    aes.setCryptMode(1);
    ASSERT_EQ(0u, aes.initializeMechanism());
    EXPECT_EQ(CKM_AES_CBC, aes.getMechanism().mechanism);
    // The parameter is the IV, one AES block long.
    EXPECT_EQ(16u, aes.getMechanism().ulParameterLen);

    CDESKey des(nullptr);
    // The size decides between the two DES families: 64 bits lead to CKM_DES_ECB, while the next
    // key, left at its default size, gets the CKM_DES3 mechanisms for the same mode.
    des.setSize(64);
    des.setCryptMode(2);
    EXPECT_EQ(CKM_DES_ECB, des.getMechanism().mechanism);
    CDESKey des3(nullptr);
    des3.setCryptMode(2);
    EXPECT_EQ(CKM_DES3_ECB, des3.getMechanism().mechanism);
    des3.setCryptMode(1);
    EXPECT_EQ(CKM_DES3_CBC, des3.getMechanism().mechanism);
    des3.setCryptMode(5);
    EXPECT_EQ(NTE_BAD_ALGID, des3.initializeMechanism());

    CRC2Key rc2(nullptr);
    // No mode is set here, so this shows the default: 16 bytes of parameter, an 8-byte bit count
    // and an 8-byte IV.
    ASSERT_EQ(0u, rc2.initializeMechanism());
    _MECHANISM_PARAM m = rc2.getMechanism();
    ASSERT_EQ(16u, m.ulParameterLen);
    // The first byte is the low byte of the count on a little-endian machine, so the default is 40
    // effective bits.
    EXPECT_EQ(40u, m.pParameter[0]);
}

TEST(BlockCipherKeys, DesKeyTypeFollowsTheSize)
{
    CDESKey key(nullptr);
    // A new key counts as three-key DES until told otherwise. Its length is in bits with the
    // parity bits included, 24 * 8 = 192.
    EXPECT_EQ(CKK_DES3, key.getKeyType());
    EXPECT_EQ(192u, key.getLength());
    key.setSize(64);
    EXPECT_EQ(CKK_DES, key.getKeyType());
    EXPECT_EQ(64u, key.getLength());
    // 100 bits match no DES key; the type set by the previous size stays.
    key.setSize(100);
    EXPECT_EQ(CKK_DES, key.getKeyType());

    // A longer value keys the cipher with its last bytes.
    const Bytes k24 = pattern(24, 61);
    CDESKey twoKey(nullptr);
    // makeKey would turn 24 bytes into a CKK_DES3 key, so the type is given here by hand. Of the
    // 24 bytes, 8 to 23 must key the cipher.
    ASSERT_EQ(0u, initKey(twoKey, k24, CKK_DES2));
    Bytes cipher;
    ASSERT_EQ(0u, staged(twoKey, true, mechanism(CKM_DES3_ECB), pattern(16, 62), cipher));
    EXPECT_EQ(openssl("DES-EDE-ECB", Bytes(k24.begin() + 8, k24.end()), Bytes(), pattern(16, 62), true),
              cipher);
    CDESKey oneKey(nullptr);
    const Bytes k16 = pattern(16, 63);
    ASSERT_EQ(0u, initKey(oneKey, k16, CKK_DES));
    ASSERT_EQ(0u, staged(oneKey, true, mechanism(CKM_DES_ECB), pattern(8, 64), cipher));
    EXPECT_EQ(openssl("DES-ECB", Bytes(k16.begin() + 8, k16.end()), Bytes(), pattern(8, 64), true), cipher);
}

// CBC-MAC with a zero IV: the last block of the CBC encryption of the padded data.
Bytes cbcMac(const char* cipher, const Bytes& k, const Bytes& padded, size_t macLength, int rc2Bits = 0)
{
    // The block size is read off the cipher name: 16 bytes for a name containing AES, 8 for all
    // others.
    const size_t block = std::string(cipher).find("AES") == std::string::npos ? 8 : 16;
    Bytes blocks = openssl(cipher, k, Bytes(block, 0), padded, true, rc2Bits);
    // With no blocks at all the chaining value never moves on from the IV, so the MAC is the zero
    // block. This happens for empty data under zeroPad; pkcs5 never leaves the input empty.
    Bytes last = padded.empty() ? Bytes(block, 0) : Bytes(blocks.end() - block, blocks.end());
    // The MAC is the leading macLength bytes, which must not exceed the block.
    return Bytes(last.begin(), last.begin() + macLength);
}

// Padding for the DES MACs: zeros up to a multiple of 8. Data that already fits, empty data
// included, is left alone, so 9 bytes become 16 but 8 stay 8.
Bytes zeroPad(Bytes data)
{
    while (data.size() % 8 != 0)
        data.push_back(0);
    return data;
}

// Computes a MAC with one update and a final, each given half the data. An odd length puts the
// extra byte in final, so 33 splits into 16 and 17; empty data sends two empty parts, which must
// also work.
unsigned int macStaged(CSecretKey& key, const _MECHANISM_PARAM& m, const Bytes& data, Bytes& mac)
{
    unsigned int status = key.signInit(m);
    if (status != 0)
        return status;
    size_t half = data.size() / 2;
    Bytes first(data.begin(), data.begin() + half);
    Bytes rest(data.begin() + half, data.end());
    status = key.signUpdate(first.data(), (unsigned int)first.size());
    if (status != 0)
        return status;
    // Sixteen bytes hold the longest MAC used here, a full AES block.
    unsigned char out[16];
    unsigned int length = sizeof(out);
    status = key.signFinal(rest.data(), (unsigned int)rest.size(), out, &length, 0);
    mac.assign(out, out + length);
    return status;
}

TEST(BlockCipherMac, EqualsTheCbcMacOfOpenSsl)
{
    // The general mechanisms take the MAC length in bytes as their parameter. Five differs from
    // the four bytes of CKM_DES_MAC, so a key that ignored the parameter would fail.
    const Bytes general4 = ulongParameter(5);
    for (size_t length : {0u, 8u, 9u, 16u, 33u})
    {
        SCOPED_TRACE(length);
        const Bytes data = pattern(length, 71);
        Bytes mac;

        const Bytes k8 = pattern(8, 72);
        std::unique_ptr<CSecretKey> des = makeKey("des", k8);
        ASSERT_EQ(0u, macStaged(*des, mechanism(CKM_DES_MAC), data, mac));
        EXPECT_EQ(cbcMac("DES-CBC", k8, zeroPad(data), 4), mac);
        ASSERT_EQ(0u, macStaged(*des, mechanism(CKM_DES_MAC_GENERAL, &general4), data, mac));
        EXPECT_EQ(cbcMac("DES-CBC", k8, zeroPad(data), 5), mac);

        const Bytes k24 = pattern(24, 73);
        std::unique_ptr<CSecretKey> des3 = makeKey("des", k24);
        // Triple DES returns the full 8-byte block where single DES returns half of it.
        ASSERT_EQ(0u, macStaged(*des3, mechanism(CKM_DES3_MAC), data, mac));
        EXPECT_EQ(cbcMac("DES-EDE3-CBC", k24, zeroPad(data), 8), mac);

        const Bytes k16 = pattern(16, 74);
        std::unique_ptr<CSecretKey> aes = makeKey("aes", k16);
        // The AES MAC uses PKCS#5 padding, not zeros: 16 bytes of data are MACed as 32, and empty
        // data as one block of padding. Its plain form gives 8 bytes, half the block.
        ASSERT_EQ(0u, macStaged(*aes, mechanism(CKM_AES_MAC), data, mac));
        EXPECT_EQ(cbcMac("AES-128-CBC", k16, pkcs5(data, 16), 8), mac);
        // A whole block is the longest MAC allowed; 17 is refused in VerificationAndSizes.
        const Bytes general16 = ulongParameter(16);
        ASSERT_EQ(0u, macStaged(*aes, mechanism(CKM_AES_MAC_GENERAL, &general16), data, mac));
        EXPECT_EQ(cbcMac("AES-128-CBC", k16, pkcs5(data, 16), 16), mac);

        std::unique_ptr<CSecretKey> rc2 = makeKey("rc2", k16);
        // The effective bit count in four bytes, low byte first, shorter than the one
        // ulongParameter builds for the RC2 ciphers. 64 here must match the 64 given to cbcMac.
        Bytes rc2Parameter(4);
        rc2Parameter[0] = 64;
        ASSERT_EQ(0u, macStaged(*rc2, mechanism(CKM_RC2_MAC, &rc2Parameter), data, mac));
        EXPECT_EQ(cbcMac("RC2-CBC", k16, pkcs5(data, 8), 4, 64), mac);
    }
}

TEST(BlockCipherMac, VerificationAndSizes)
{
    const Bytes k24 = pattern(24, 81);
    const Bytes data = pattern(21, 82);
    std::unique_ptr<CSecretKey> des3 = makeKey("des", k24);
    Bytes mac;
    ASSERT_EQ(0u, macStaged(*des3, mechanism(CKM_DES3_MAC), data, mac));
    Bytes input = data;

    ASSERT_EQ(0u, des3->verifyInit(mechanism(CKM_DES3_MAC)));
    // The bytes are right but one is missing: a MAC must have its exact length, and a correct
    // prefix does not pass.
    EXPECT_EQ(kBadSignature, des3->verifyFinal(input.data(), (unsigned int)input.size(), mac.data(), 7));
    des3->verifyAbort();
    ASSERT_EQ(0u, des3->verifyInit(mechanism(CKM_DES3_MAC)));
    EXPECT_EQ(0u, des3->verifyFinal(input.data(), (unsigned int)input.size(), mac.data(), 8));
    // One flipped bit in the middle of the MAC is enough for it to be refused.
    mac[3] ^= 1;
    ASSERT_EQ(0u, des3->verifyInit(mechanism(CKM_DES3_MAC)));
    EXPECT_EQ(kBadSignature, des3->verifyFinal(input.data(), (unsigned int)input.size(), mac.data(), 8));
    EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, des3->signInit(mechanism(CKM_DES_MAC)));

    std::unique_ptr<CSecretKey> aes = makeKey("aes", pattern(16, 83));
    ASSERT_EQ(0u, aes->signInit(mechanism(CKM_AES_MAC)));
    // Half the 8 bytes CKM_AES_MAC needs, so signFinal must refuse and report 8.
    unsigned char out[4];
    unsigned int length = sizeof(out);
    EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, aes->signFinal(input.data(), 3, out, &length, 0));
    EXPECT_EQ(8u, length);
    aes->signAbort();
    const Bytes tooLong = ulongParameter(17);
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, aes->signInit(mechanism(CKM_AES_MAC_GENERAL, &tooLong)));
    // RC4 keeps the SSL 3.0 MAC, which does not take CKM_RC4.
    std::unique_ptr<CSecretKey> rc4 = makeKey("rc4", pattern(16, 84));
    EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, rc4->signInit(mechanism(CKM_RC4)));
    EXPECT_EQ(0u, rc4->signInit(mechanism(CKM_SSL3_MD5_MAC)));
}

// A card module whose random source keeps giving all-zero bytes: every DES
// key drawn from it is weak.
class ZeroRandomModule : public CFakeCardModule
{
public:
    unsigned int _generateRandom(unsigned char* buffer, unsigned int length) override
    {
        ++draws;
        std::memset(buffer, 0, length);
        // Reports success, so that the weak-key check, and not a random failure, is what ends
        // generation. Zero bytes become 0x01 once parity is set, and eight of those form a weak
        // key.
        return 0;
    }
    int draws = 0;
};

// Gives the tests a card module to draw random bytes from. GoogleTest builds a new fixture for
// each test, so armed failures and call counts do not carry over, and the module outlives the keys
// that are local to a test body.
class KeyGenerationTest : public ::testing::Test
{
protected:
    // Initialises the key from a template and returns the status of generateKey. A negative
    // valueLength leaves CKA_VALUE_LEN out, so the key class picks its own length. Initialisation
    // is expected to succeed; a test for a refusal there cannot use this helper.
    unsigned int generate(CSecretKey& key, unsigned long mechanism, long valueLength = -1)
    {
        key.setCardModule(&module);
        CTemplate t;
        t.setInteger(CKA_KEY_GEN_MECHANISM, mechanism);
        if (valueLength >= 0)
            t.setInteger(CKA_VALUE_LEN, (unsigned long)valueLength);
        EXPECT_EQ(0u, key.initialize(t));
        return key.generateKey();
    }

    CFakeCardModule module;
};

// True if the byte has an odd number of one bits, as each byte of a DES key must: 0x01 has one and
// passes, 0xFF has eight and does not.
bool oddParity(unsigned char b)
{
    int ones = 0;
    for (; b != 0; b >>= 1)
        ones += b & 1;
    return ones % 2 == 1;
}

TEST_F(KeyGenerationTest, DesKeysHaveOddParityTypeAndAlgorithmId)
{
    struct Case
    {
        unsigned long mechanism;
        size_t length;
        unsigned int type;
        unsigned int algId;
    } cases[] = {{CKM_DES_KEY_GEN, 8, CKK_DES, 0x6601},
                 {CKM_DES2_KEY_GEN, 16, CKK_DES2, 0x6609},
                 {CKM_DES3_KEY_GEN, 24, CKK_DES3, 0x6603}};
    for (const Case& c : cases)
    {
        CDESKey key(nullptr);
        ASSERT_EQ(0u, generate(key, c.mechanism));
        Bytes v = value(key, CKA_VALUE);
        ASSERT_EQ(c.length, v.size());
        for (unsigned char b : v)
            EXPECT_TRUE(oddParity(b));
        // Each 8-byte part of a double or triple key is a DES key of its own and must not be weak.
        for (size_t part = 0; part < v.size(); part += 8)
            EXPECT_FALSE(CDESKey::isDESKeyWeak(&v[part]));
        EXPECT_EQ(c.type, key.getKeyType());
        EXPECT_EQ(c.length, integer(key, CKA_VALUE_LEN));
        EXPECT_EQ(c.algId, key.getAlgID());
        EXPECT_EQ(c.length * 8, key.getSize());
    }
    // The foreign mechanism gets through initialisation, which generate() expects to succeed, and
    // is refused only by generateKey.
    CDESKey wrong(nullptr);
    EXPECT_EQ(CKR_MECHANISM_INVALID, generate(wrong, CKM_AES_KEY_GEN));
}

TEST_F(KeyGenerationTest, RandomFailureComesBackWithoutHanging)
{
    CDESKey des(nullptr);
    // Armed once for all four keys below; the later ones still see the same status, which must
    // come back unchanged rather than lead to endless retries.
    module.failNextRandom(SCARD_E_READER_UNAVAILABLE, 1000);
    EXPECT_EQ(SCARD_E_READER_UNAVAILABLE, generate(des, CKM_DES3_KEY_GEN));
    EXPECT_TRUE(value(des, CKA_VALUE).empty());
    CAESKey aes(nullptr);
    EXPECT_EQ(SCARD_E_READER_UNAVAILABLE, generate(aes, CKM_AES_KEY_GEN, 32));
    CRC2Key rc2(nullptr);
    EXPECT_EQ(SCARD_E_READER_UNAVAILABLE, generate(rc2, CKM_RC2_KEY_GEN));
    CRC4Key rc4(nullptr);
    EXPECT_EQ(SCARD_E_READER_UNAVAILABLE, generate(rc4, CKM_RC4_KEY_GEN));
    EXPECT_TRUE(value(rc4, CKA_VALUE).empty());

    // A source that only gives weak keys ends generation after a bounded number of draws.
    ZeroRandomModule zeros;
    // Set up by hand, because generate() would bind the fixture's own module instead of zeros.
    CDESKey weak(nullptr);
    weak.setCardModule(&zeros);
    CTemplate t;
    t.setInteger(CKA_KEY_GEN_MECHANISM, CKM_DES_KEY_GEN);
    ASSERT_EQ(0u, weak.initialize(t));
    EXPECT_EQ(ERROR_GEN_FAILURE, weak.generateKey());
    // The count must equal the limit exactly: one draw per attempt and none after giving up.
    EXPECT_EQ(CDESKey::kMaxWeakKeyDraws, zeros.draws);
    EXPECT_TRUE(value(weak, CKA_VALUE).empty());

    // Without a card module there is no random source, and generation must fail with a status.
    CDESKey unbound(nullptr);
    CTemplate u;
    u.setInteger(CKA_KEY_GEN_MECHANISM, CKM_DES_KEY_GEN);
    ASSERT_EQ(0u, unbound.initialize(u));
    EXPECT_EQ(ERROR_GEN_FAILURE, unbound.generateKey());
}

TEST_F(KeyGenerationTest, AesRc2AndRc4Values)
{
    // A 20-byte AES key is refused when the key is made and again when it is generated.
    CAESKey aes(nullptr);
    // Done without generate(), which would report the refused initialisation as a test failure.
    aes.setCardModule(&module);
    CTemplate t;
    t.setInteger(CKA_KEY_GEN_MECHANISM, CKM_AES_KEY_GEN);
    t.setInteger(CKA_VALUE_LEN, 20);
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, aes.initialize(t));
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, aes.generateKey());
    // The length is checked before anything is drawn, so the card module was never asked for
    // random bytes.
    EXPECT_EQ(0, module.randomCalls());
    CAESKey aes256(nullptr);
    ASSERT_EQ(0u, generate(aes256, CKM_AES_KEY_GEN, 32));
    EXPECT_EQ(32u, value(aes256, CKA_VALUE).size());
    EXPECT_EQ(256u, aes256.getSize());
    EXPECT_EQ(0x6610u, aes256.getAlgID());

    CRC2Key rc2(nullptr);
    ASSERT_EQ(0u, generate(rc2, CKM_RC2_KEY_GEN));
    EXPECT_EQ(8u, value(rc2, CKA_VALUE).size());
    CRC2Key salted(nullptr);
    // With the default salt an RC2 value is the 8 random bytes followed by 11 zero bytes, 19 in
    // all, and CKA_VALUE_LEN counts the salt too.
    salted.setDefaultSalt(1);
    ASSERT_EQ(0u, generate(salted, CKM_RC2_KEY_GEN));
    Bytes v = value(salted, CKA_VALUE);
    ASSERT_EQ(19u, v.size());
    EXPECT_EQ(Bytes(11, 0), Bytes(v.begin() + 8, v.end()));
    EXPECT_EQ(19ul, integer(salted, CKA_VALUE_LEN));

    CRC4Key rc4(nullptr);
    ASSERT_EQ(0u, generate(rc4, CKM_GENERIC_SECRET_KEY_GEN));
    EXPECT_EQ(5u, value(rc4, CKA_VALUE).size());
    CRC4Key salted4(nullptr);
    salted4.setDefaultSalt(1);
    // The RC4 default is 5 bytes, so the 11 bytes of salt bring the value to 16.
    EXPECT_EQ(11u, salted4.getSaltLength());
    ASSERT_EQ(0u, generate(salted4, CKM_RC4_KEY_GEN));
    EXPECT_EQ(16u, value(salted4, CKA_VALUE).size());
}

TEST(DesWeakKeys, TableAndParity)
{
    for (const char* weak : {"0101010101010101", "FEFEFEFEFEFEFEFE", "E0E0E0E0F1F1F1F1", "1F1F1F1F0E0E0E0E",
                             "01FE01FE01FE01FE", "1FE01FE00EF10EF1", "1F1F01010E0E0101", "E0FEFEE0F1FEFEF1"})
    {
        Bytes k = hex(weak);
        EXPECT_TRUE(CDESKey::isDESKeyWeak(k.data())) << weak;
    }
    // Every byte here already has odd parity, so the answer is false because the key is not
    // listed, not because of its parity.
    Bytes strong = hex("0123456789ABCDEF");
    EXPECT_FALSE(CDESKey::isDESKeyWeak(strong.data()));
    // Weak keys are compared in their odd-parity form only.
    Bytes evenParity = hex("0000000000000000");
    // These bytes differ from the weak key 0101010101010101 in their parity bits only and still do
    // not match, so parity has to be set before a key is checked.
    EXPECT_FALSE(CDESKey::isDESKeyWeak(evenParity.data()));
    // setParity works in place and changes at most the lowest bit: 0x00 has no ones and becomes
    // 0x01, 0x01 is odd already and stays, and 0xFF drops to seven ones as 0xFE.
    unsigned char b = 0x00;
    CDESKey::setParity(b);
    EXPECT_EQ(0x01, b);
    b = 0x01;
    CDESKey::setParity(b);
    EXPECT_EQ(0x01, b);
    b = 0xFF;
    CDESKey::setParity(b);
    EXPECT_EQ(0xFE, b);
}

TEST(AesKey, InitialisationLengths)
{
    struct Case
    {
        long valueLength; // -1: no CKA_VALUE
        long valueLen;    // -1: no CKA_VALUE_LEN
        unsigned int status;
        // The expected size is in bits and is not looked at in the refused rows, where it is 0.
        // With neither attribute given the key defaults to 128 bits.
        unsigned int size;
    } cases[] = {{-1, -1, 0, 128}, {24, -1, 0, 192}, {-1, 32, 0, 256}, {20, -1, 19, 0}, {-1, 8, 19, 0}};
    for (const Case& c : cases)
    {
        CAESKey key(nullptr);
        CTemplate t;
        if (c.valueLength >= 0)
            t.setBuffer(CKA_VALUE, CBuffer(pattern((size_t)c.valueLength, 1).data(), (int)c.valueLength));
        if (c.valueLen >= 0)
            t.setInteger(CKA_VALUE_LEN, (unsigned long)c.valueLen);
        EXPECT_EQ(c.status, key.initialize(t));
        if (c.status == 0)
        {
            EXPECT_EQ(c.size, key.getSize());
            // The value has its full length after initialisation even when the template gave only
            // a length or nothing: 32 bytes for a CKA_VALUE_LEN of 32, 16 for an empty template.
            EXPECT_EQ(c.size / 8, value(key, CKA_VALUE).size());
            EXPECT_EQ(c.size / 8, integer(key, CKA_VALUE_LEN));
        }
    }
}

} // namespace
