// Parvis Classic secure messaging: the protected data field and the plain
// answer against the card side's OpenSSL computation, the key file under
// the key-encryption key setting, sessions through the engine's reader, and
// the public-key reads with and without protection.
#include <gtest/gtest.h>

#include <cstring>

#include "ParvisTestSupport.h"
#include "Toolbox/PcscStatus.h"
#include "cards/common/SmCardCrypto.h"
#include "objects/CFakeReader.h"

namespace
{

using namespace parvistest;
using velkatest::fromHex;

// Both computations of the protected field start from this one challenge. A random one would have
// to be handed to each side for the results to be comparable.
const Bytes kChallenge = fromHex("0102030405060708");

// A module whose keys are the card description's, loaded from its key file.
struct CLoadedModule
{
    CLoadedModule() : bench(ParvisClassicCardDescription::secureMessaging())
    {
        // The call is made for its side effect of loading the keys; what it writes into the
        // structure is not used.
        CK_TOKEN_INFO info{};
        bench.module.getTokenInfo(&info, 0);
    }
    CParvisBench bench;
};

// Runs the module's computation for one command header and body and returns the joined field. An
// empty result means that the module refused the input.
Bytes protect(CParvisClassicCardModule& module, const Bytes& body, const Bytes& header)
{
    CBuffer session(const_cast<unsigned char*>(kChallenge.data()), 8);
    CBuffer data(0);
    // An empty body leaves the zero-length buffer as it is, which is how a command without data is
    // presented to the module.
    if (!body.empty())
        data.SetBuffer(const_cast<unsigned char*>(body.data()), static_cast<int>(body.size()));
    CBuffer head(const_cast<unsigned char*>(header.data()), 4);
    CBuffer enc(0), mac(0), out(0);
    // The cryptogram and the MAC also come back separately, but the tests compare only the joined
    // field, since that is what travels to the card.
    module.computeSecureMessagingEncMac(&session, &data, &head, enc, mac, &out);
    return bytesOf(out);
}

// The card side's view of the same field.
Bytes expectedField(const Bytes& body, const Bytes& header)
{
    // Works from the description's keys and the OpenSSL helpers alone, without the module, so an
    // error in the module's padding, chaining or MAC cannot cancel itself out.
    const ParvisClassicCardDescription card;
    // Padding is added even to whole blocks: 5 bytes become 8, and 64 become 72.
    const Bytes cryptogram = smcard::tdesCbc(card.encKey, smcard::pad(body), true);
    Bytes object =
        smcard::cat({Bytes{0x87, static_cast<unsigned char>(cryptogram.size() + 1), 0x01}, cryptogram});
    // The four zero bytes fill the 4-byte header up to a DES block, so the object starts on a
    // block boundary in the MAC's input.
    Bytes input = smcard::cat({kChallenge, header, Bytes(4, 0), object});
    // Rounds up to whole blocks with zeros. For a 5-byte body that is 8 + 4 + 4 + 11 = 27 bytes,
    // so 32.
    input.resize((input.size() + 7) / 8 * 8, 0);
    return smcard::cat({object, Bytes{0x8E, 0x08}, smcard::retailMac(card.macKey, input)});
}

TEST(ParvisClassicSecureMessaging, TheProtectedFieldEqualsTheCardSidesComputation)
{
    CLoadedModule loaded;
    CParvisClassicCardModule& module = loaded.bench.module;
    const Bytes header = fromHex("0C200010");

    const Bytes five = fromHex("1122334455");
    const Bytes field = protect(module, five, header);
    ASSERT_EQ(field.size(), 21u);
    EXPECT_EQ(Bytes(field.begin(), field.begin() + 3), fromHex("870901"));
    // The first object takes 3 + 8 = 11 bytes, so the MAC's tag and length stand at offset 11. The
    // 8-byte MAC after them makes 21 in all.
    EXPECT_EQ(Bytes(field.begin() + 11, field.begin() + 13), fromHex("8E08"));
    EXPECT_EQ(field, expectedField(five, header));

    const Bytes block(64, 0xFF);
    const Bytes pin = protect(module, block, header);
    ASSERT_EQ(pin.size(), 85u);
    // 0x49 is 73: the 72 bytes of cryptogram and the padding indicator before them, which the
    // object's length counts.
    EXPECT_EQ(pin[1], 0x49);
    EXPECT_EQ(pin, expectedField(block, header));

    // No data: one padding block, a MAC over 8 + 4 + 4 + 3 + 8 bytes and five zeros.
    const Bytes none = protect(module, Bytes(), header);
    ASSERT_EQ(none.size(), 21u);
    EXPECT_EQ(none, expectedField(Bytes(), header));

    // 247 bytes of plain data fit one length byte; 248 do not.
    EXPECT_EQ(protect(module, Bytes(247, 0x5A), header).size(), 2 + 249u + 10);
    EXPECT_TRUE(protect(module, Bytes(248, 0x5A), header).empty());
}

TEST(ParvisClassicSecureMessaging, OnlyAWellFormedCryptogramGivesPlainData)
{
    const Bytes key = ParvisClassicCardDescription().encKey;
    // The padding is written out in the plain text here, because the helper enciphers whole blocks
    // as they are. The next two texts can therefore have padding that is wrong on purpose.
    const Bytes good = smcard::tdesCbc(key, fromHex("1234800000000000"), true);
    const Bytes noPadding = smcard::tdesCbc(key, fromHex("1234567890ABCDEF"), true);
    // The 80 byte stands in the first of two blocks, and the last block is all zeros. Stripping
    // zeros without a limit would accept this and return 1234.
    const Bytes earlyPadding = smcard::tdesCbc(key, fromHex("1234800000000000 0000000000000000"), true);
    struct Row
    {
        const char* name;
        Bytes answer;
        bool ok;
        Bytes plain;
    };
    // In a good answer 87 is the tag, 09 counts the indicator and one 8-byte block, and 01 is the
    // indicator. Each bad row breaks one of these rules: 11 announces 17 bytes, for example, where
    // only 9 follow.
    const Row rows[] = {
        {"good", smcard::cat({fromHex("870901"), good}), true, fromHex("1234")},
        {"bytes after the object", smcard::cat({fromHex("870901"), good, fromHex("8E08 0000000000000000")}),
         true, fromHex("1234")},
        {"another tag", smcard::cat({fromHex("860901"), good}), false, {}},
        {"no indicator", smcard::cat({fromHex("870902"), good}), false, {}},
        {"not whole blocks",
         smcard::cat({fromHex("870801"), Bytes(good.begin(), good.end() - 1)}),
         false,
         {}},
        {"no cryptogram", fromHex("870101"), false, {}},
        {"shorter than L", smcard::cat({fromHex("871101"), good}), false, {}},
        {"no padding", smcard::cat({fromHex("870901"), noPadding}), false, {}},
        {"padding before the last block", smcard::cat({fromHex("871101"), earlyPadding}), false, {}},
        {"empty", Bytes(), false, {}},
        // Long answers carry their length in BER form.
        {"long form 81", smcard::cat({fromHex("81"), Bytes()}), false, {}},
        {"length 81 09", smcard::cat({fromHex("87810901"), good}), true, fromHex("1234")},
        {"length 82 00 09", smcard::cat({fromHex("8782000901"), good}), true, fromHex("1234")},
        {"length 83", smcard::cat({fromHex("878300000901"), good}), false, {}},
    };
    CBuffer keyBuffer(const_cast<unsigned char*>(key.data()), 16);
    for (const Row& row : rows)
    {
        CAPDUResponse response;
        if (!row.answer.empty())
            response.SetBuffer(const_cast<unsigned char*>(row.answer.data()),
                               static_cast<int>(row.answer.size()));
        CBuffer plain(0);
        // A new module for each row starts with a clear failure flag, so a bad row cannot make the
        // next one look failed.
        CParvisClassicCardModule module;
        module.decryptMessagingEnc(keyBuffer, response, plain);
        // A refused answer must also leave the output empty, so a caller never gets
        // half-deciphered bytes along with the flag.
        EXPECT_EQ(bytesOf(plain), row.plain) << row.name;
        // The failure is the flag of the exchange, which its caller checks.
        EXPECT_EQ(module.lastSecureExchangeFailed(), !row.ok) << row.name;
    }
}

TEST(ParvisClassicSecureMessaging, KeysLoadOnlyFromA32ByteFileUnderTheSetting)
{
    struct Row
    {
        const char* settings;
        bool hasKeyFile;
        size_t keyFileLength;
        bool loaded;
    };
    // A length of 0 means the description's own file, left whole. The rows then change one thing
    // at a time: a file one byte short, no file, no setting and an unusable setting.
    const Row rows[] = {{"kek", true, 0, true},
                        {"kek", true, 31, false},
                        {"kek", false, 0, false},
                        {"none", true, 0, false},
                        {"badkek", true, 0, false}};
    for (const Row& row : rows)
    {
        ParvisClassicCardDescription description;
        description.hasKeyFile = row.hasKeyFile;
        if (row.keyFileLength != 0)
        {
            // The full content is made first and then cut, so the 31 bytes are right as far as
            // they go and only the length can cause the refusal.
            description.keyFile = description.keyFileContent();
            description.keyFile.resize(row.keyFileLength);
        }
        CParvisBench bench(description, row.settings);
        // Loading returns 0 even where no keys result. Whether there are keys is told only by the
        // question in the next check.
        EXPECT_EQ(bench.module.loadSMKeys(), 0u) << row.settings << row.keyFileLength;
        EXPECT_EQ(bench.module.smKeysLoaded(), row.loaded) << row.settings << row.keyFileLength;
        CBuffer mac(0);
        bench.module.getSMMacKey(mac);
        // A refused load must not leave part of a key behind: the MAC key is either 16 bytes or
        // empty.
        EXPECT_EQ(mac.GetLength(), row.loaded ? 16 : 0) << row.settings << row.keyFileLength;
        // The key file's answer is marked as a secret; nothing else is.
        for (size_t i = 0; i < bench.reader.sent.size(); ++i)
            EXPECT_EQ(bench.reader.secretAnswers[i], bench.reader.sent[i].compare(0, 4, "00B0") == 0)
                << bench.reader.sent[i];
        // Without a usable setting the key file is not even selected.
        if (std::string(row.settings) != "kek")
        {
            EXPECT_TRUE(bench.reader.sent.empty()) << row.settings;
        }
    }
}

TEST(ParvisClassicSecureMessaging, WithoutKeysAProtectedCommandLeavesNothingOnTheWire)
{
    CParvisBench bench(ParvisClassicCardDescription::secureMessaging(), "none");
    CK_TOKEN_INFO info{};
    EXPECT_EQ(bench.module.getTokenInfo(&info, 0), 0u);
    // That the card asks for protection and that the module has keys are two separate states. This
    // case has the first without the second, and protected commands must then fail, not go out in
    // clear.
    EXPECT_EQ(bench.module.isSMActivated(), 1);
    EXPECT_FALSE(bench.module.smKeysLoaded());
    // The PIN states were asked but none went out.
    EXPECT_TRUE(bench.sentWith("80860000").empty());
    EXPECT_TRUE(bench.sentWith("0C20").empty());
    // With no PIN state known, none of the user PIN warnings may be set; a guess could show a PIN
    // as locked that is not.
    EXPECT_EQ(info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED), 0u);
    bench.reader.clearExchanges();
    // 77 is a marker that the card would not report. Finding it unchanged shows that a failed
    // question does not touch the caller's count.
    unsigned int tries = 77;
    EXPECT_EQ(bench.module.isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    EXPECT_EQ(tries, 77u);
    EXPECT_TRUE(bench.reader.sent.empty());
}

TEST(ParvisClassicSecureMessaging, AStatusVerifyTravelsProtectedAndAWrongMacIsAFailure)
{
    CLoadedModule loaded;
    CParvisBench& bench = loaded.bench;
    bench.reader.clearExchanges();
    unsigned int tries = 0;
    // The PIN has not been presented yet, so the status question answers with the wrong-PIN code
    // and the full count of 3, without using a try.
    EXPECT_EQ(bench.module.isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 3u);
    // GIVE RANDOM with a fresh host random, GET CHALLENGE, then the command.
    ASSERT_EQ(bench.reader.sent.size(), 3u);
    EXPECT_EQ(bench.reader.sent[0].substr(0, 10), "8086000008");
    EXPECT_EQ(bench.card.getLastGivenRandom().size(), 8u);
    EXPECT_EQ(bench.reader.sent[1], "0084000008");
    // 15 is 21 bytes. A status VERIFY has no data, but under protection it still carries one
    // enciphered padding block and the MAC.
    EXPECT_EQ(bench.reader.sent[2].substr(0, 16), "0C20001015870901");
    EXPECT_EQ(bench.reader.sent[2].size(), 2 * (5 + 21u));

    // Makes the card treat the MAC of one command as wrong. The module must report this as an
    // unexpected failure and not as a wrong PIN, which would suggest a lost try.
    bench.card.getSmFaults().wrongMacs = 1;
    tries = 77;
    EXPECT_EQ(bench.module.isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    EXPECT_EQ(tries, 77u);
    EXPECT_EQ(velkatest::toHex(bench.reader.answers.back()), "6988");
    // The token then shows no PIN state for it.
    bench.card.getSmFaults().wrongMacs = 2;
    CK_TOKEN_INFO info{};
    EXPECT_EQ(bench.module.getTokenInfo(&info, 0), 0u);
    // The mask covers the user PIN and SO PIN bits of the PKCS 11 token flags, so no count,
    // final-try or locked bit may appear for either.
    EXPECT_EQ(info.flags & 0x00FF0000u, 0u);
}

TEST(ParvisClassicSecureMessaging, AChainsSecondLinkKeepsTheSessionAndNothingAfterIt)
{
    CLoadedModule loaded;
    CParvisBench& bench = loaded.bench;
    // The usual 64-byte PIN block, to be sent as two halves of 32 bytes. The PIN's digits are in
    // the first half, and the second is all FF.
    Bytes block(64, 0xFF);
    const std::string pin = "1234";
    std::copy(pin.begin(), pin.end(), block.begin());
    // Each exchange its own answers: their length on entry is their capacity.
    auto send = [&](CAPDUCommand command, bool keepSession, unsigned long& word)
    {
        CAPDUResponse data, status;
        const unsigned int result = bench.module.transmitSecured(command, data, status, false, keepSession);
        // The status word is handed out whatever the result is, so the refused command further
        // down can be checked by both.
        word = status.GetStatus();
        return result;
    };
    unsigned long word = 0;
    // Class 10 marks a link that is not the last. This one opens its own session, since it does
    // not ask to keep an earlier one.
    EXPECT_EQ(send(CAPDUCommand(0x10, 0x20, 0x00, 0x10, 32, block.data()), false, word), 0u);
    EXPECT_EQ(word, 0x9000u);
    bench.reader.clearExchanges();
    EXPECT_EQ(send(CAPDUCommand(0x00, 0x20, 0x00, 0x10, 32, block.data() + 32), true, word), 0u);
    EXPECT_EQ(word, 0x9000u);
    // The second link reused the first one's challenge: no new session.
    ASSERT_EQ(bench.reader.sent.size(), 1u);
    // 35 is 53 bytes: the 32 bytes pad to 40, with 3 bytes before them and 10 for the MAC object.
    EXPECT_EQ(bench.reader.sent[0].substr(0, 10), "0C20001035");
    // That challenge has served: a further command under it is refused.
    EXPECT_EQ(send(CAPDUCommand(0x00, 0x20, 0x00, 0x10), true, word),
              static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    // The word is the one the card uses for a wrong MAC, so the caller sees a spent challenge as a
    // secure messaging failure.
    EXPECT_EQ(word, 0x6988u);
    unsigned int tries = 0;
    // The two halves together were accepted as the right PIN. For a verified PIN the count is set
    // to FF in place of a number of tries.
    EXPECT_EQ(bench.module.isPinVerified(L"user", &tries), 0u);
    EXPECT_EQ(tries, 0xFFu);
}

TEST(ParvisClassicSecureMessaging, ACardWithoutHostRandomStartsItsSessionWithoutAChallenge)
{
    ParvisClassicCardDescription description = ParvisClassicCardDescription::secureMessaging();
    // The card now answers GIVE RANDOM with 6883. The module has to take this as a card without
    // that step, not as an error.
    description.giveRandom6883 = true;
    CParvisBench bench(description);
    CK_TOKEN_INFO info{};
    bench.module.getTokenInfo(&info, 0);
    bench.reader.clearExchanges();
    Bytes before = fromHex("AAAAAAAAAAAAAAAA");
    CBuffer session(before.data(), 8);
    EXPECT_EQ(bench.module._initializeSecureSession(session), 0u);
    // The buffer keeps its AA bytes because no challenge was fetched to replace them. The call
    // still returns 0, and the single command sent confirms it.
    EXPECT_EQ(bytesOf(session), fromHex("AAAAAAAAAAAAAAAA"));
    ASSERT_EQ(bench.reader.sent.size(), 1u);
    EXPECT_EQ(bench.reader.sent[0].substr(0, 8), "80860000");
    // Called directly, the step hands the card's status word through unchanged; only the session
    // start turns it into success.
    EXPECT_EQ(bench.module._giveRandom(), 0x6883u);
}

CAPDUResponse answer(const Bytes& data, unsigned long sw = 0x9000)
{
    CAPDUResponse response;
    if (!data.empty())
        response.SetBuffer(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
    // The status is set apart from the data, so an answer with no data still carries a status
    // word.
    response.SetStatus(sw);
    return response;
}

Bytes commandBytes(const CAPDUCommand& command)
{
    CAPDUCommand copy(command);
    return Bytes(copy.GetLPBYTE(), copy.GetLPBYTE() + copy.GetLength());
}

TEST(ParvisClassicSecureMessaging, PublicKeyComponentsAreReadFromTheirRecords)
{
    CParvisClassicCardModule module;
    CFakeReader reader;
    module.setReader(&reader);

    // Bytes 0, 2 and 3 of the exponent record are not looked at.
    reader.queueResponse(answer(fromHex("AB05CDEF010001")));
    // Byte 1 is the length L and counts from byte 2 on. Here it is 5: two skipped bytes and the
    // exponent's three.
    unsigned char exponent[8] = {};
    unsigned char* out = exponent;
    // The length carries the room in the buffer on entry and the size of the value on return, so
    // it has to be set again before each call.
    unsigned int length = sizeof(exponent);
    EXPECT_EQ(module._readPublicKeyExponent(&out, &length), 0u);
    EXPECT_EQ(Bytes(exponent, exponent + length), fromHex("010001"));
    EXPECT_EQ(commandBytes(reader.commands().back()), fromHex("00B2110000"));

    // n = 256: the first answer (L = 0) gives 255 bytes, the second Le 4 the rest.
    Bytes first = fromHex("7F000000");
    // Four bytes of record head and 255 of the modulus. The second answer holds the modulus's last
    // four bytes, so 252 to 254 come twice with equal values and only byte 255 is new.
    for (int i = 0; i < 255; ++i)
        first.push_back(static_cast<unsigned char>(i));
    reader.queueResponse(answer(first));
    reader.queueResponse(answer(fromHex("FCFDFEFF")));
    unsigned char modulus[256] = {};
    out = modulus;
    length = 256;
    EXPECT_EQ(module._readPublicKeyModulus(&out, &length), 0u);
    EXPECT_EQ(length, 256u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(modulus[i], static_cast<unsigned char>(i < 252 ? i : 0xFC + (i - 252))) << i;
    // The reader also keeps the commands of the exponent read, so the two modulus reads are taken
    // from the end of the list.
    const size_t sent = reader.commands().size();
    EXPECT_EQ(commandBytes(reader.commands()[sent - 2]), fromHex("00B2100000"));
    EXPECT_EQ(commandBytes(reader.commands()[sent - 1]), fromHex("00B2100004"));

    // An answer shorter than its own L is no value.
    reader.queueResponse(answer(fromHex("AB09CDEF010001")));
    length = sizeof(exponent);
    out = exponent;
    // L is 9, but only five bytes follow it. Trusting L would read beyond the answer.
    EXPECT_NE(module._readPublicKeyExponent(&out, &length), 0u);
    module.setReader(nullptr);
}

TEST(ParvisClassicSecureMessaging, TheProtectedExponentIsDecipheredUnderTheSessionKey)
{
    CLoadedModule loaded;
    CParvisClassicCardModule& module = loaded.bench.module;
    CFakeReader reader;
    // The keys were loaded from the virtual card first. The fake reader then takes its place, so
    // that the answers can be scripted while the keys stay in the module.
    module.setReader(&reader);
    const Bytes key = ParvisClassicCardDescription().encKey;
    const Bytes cryptogram = smcard::tdesCbc(key, smcard::pad(fromHex("AB05CDEF010001")), true);
    // The first queued answer is the bare success that GIVE RANDOM gets; the second is the
    // protected record. The order has to match the order of the commands.
    reader.queueResponse(answer(Bytes()));
    reader.queueResponse(answer(smcard::cat({fromHex("870901"), cryptogram})));
    unsigned char exponent[8] = {};
    unsigned char* out = exponent;
    unsigned int length = sizeof(exponent);
    EXPECT_EQ(module._readPublicKeyExponentSM(&out, &length), 0u);
    EXPECT_EQ(Bytes(exponent, exponent + length), fromHex("010001"));
    ASSERT_EQ(reader.commands().size(), 2u);
    // 13 bytes are a 5-byte header and the 8-byte host random. The read that follows has the
    // protected class but no data field of its own.
    EXPECT_EQ(commandBytes(reader.commands()[0]).size(), 13u);
    EXPECT_EQ(commandBytes(reader.commands()[1]), fromHex("0CB2110000"));

    // A malformed protected answer gives no exponent.
    reader.queueResponse(answer(Bytes()));
    // This is the record in clear, sent where a protected object is due. It must be refused,
    // although the unprotected read above accepts the same bytes.
    reader.queueResponse(answer(fromHex("AB05CDEF010001")));
    out = exponent;
    length = sizeof(exponent);
    EXPECT_EQ(module._readPublicKeyExponentSM(&out, &length), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    // The fake reader goes out of scope before the loaded bench does, so the module gets the
    // bench's own reader back first.
    module.setReader(&loaded.bench.reader);
}

} // namespace
