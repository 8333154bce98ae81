/*
 * Checks how PIN policies are read from XML files and card records, verified against a keyed
 * digest, merged, and applied to PINs. The file tests build a Rules value, compute its digest
 * independently with libcrypto, render both as XML and pass the text through a temporary folder to
 * CPinPolicy::getInstance, which must return null for whatever it refuses. The remaining tests set
 * a policy up through its setters or from a 24-byte record and then ask for hashes, verdicts or
 * merged limits. The digest key comes from the process-wide VelkaSettings, so the test that loads
 * other settings has to finish with a configuration that names no key.
 */
#include <sys/stat.h>

#include <openssl/evp.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PersoDef/CPinPolicy.h"
#include "PersoDefTestUtil.h"
#include "TestHex.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/crypto/hash/MD5.h"
#include "Toolbox/crypto/hash/SHA1.h"
#include "p15card/CMemoryCardModule.h"
#include "p15card/CP15TestCard.h"

namespace
{

using velkatest::Bytes;

// Must equal the key the library falls back on when the settings name none, or every digest built
// here with the default argument is refused. Its 38 digits give 19 bytes.
const char* const kDefaultKey = "F3B424EDC260EC41CA526FBAE72725BB7E485C";

// One set of policy values from which both the XML and the digest are produced, so a test can make
// the two disagree by changing a copy between the two steps.
struct Rules
{
    // Flags are 0 or 1: they are printed as such in the XML and cut to a single byte each in the
    // digest.
    int strong = 0, rangeActive = 0, maskingActive = 0;
    // These limits equal the ones a loaded policy reports when its file has no Range element, and
    // MissingRangeKeepsTheDefaults depends on that.
    long minimum = 4, maximum = 64;
    long alphaNumeric = 0, alphabetic = 0, numeric = 0, special = 0, lowercase = 0, uppercase = 0;
};

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    // Takes two digits at a time. The i + 1 bound drops an unpaired last digit and keeps an empty
    // string from being read; std::stoul throws if a pair does not start with a number.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const Bytes& bytes)
{
    std::string out;
    // Two digits plus the terminating zero that snprintf writes.
    char two[3];
    for (unsigned char b : bytes)
    {
        std::snprintf(two, sizeof(two), "%02X", b);
        out += two;
    }
    return out;
}

// The digest as a policy-file writer computes it, with libcrypto.
std::string digestOf(const Rules& rules, const EVP_MD* md, const std::string& keyHex = kDefaultKey)
{
    // The order is part of the format: three flag bytes, the key, then eight numbers of four bytes
    // each. With the 19-byte default key that makes 3 + 19 + 32 = 54 bytes.
    Bytes data = {static_cast<unsigned char>(rules.strong), static_cast<unsigned char>(rules.rangeActive),
                  static_cast<unsigned char>(rules.maskingActive)};
    Bytes key = fromHex(keyHex);
    data.insert(data.end(), key.begin(), key.end());
    for (long v : {rules.minimum, rules.maximum, rules.alphaNumeric, rules.alphabetic, rules.numeric,
                   rules.special, rules.lowercase, rules.uppercase})
    {
        // Shifting out the low byte first fixes the byte order whatever the host uses: a maximum
        // of 12 becomes 0C 00 00 00.
        unsigned int u = static_cast<unsigned int>(v);
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<unsigned char>(u >> (8 * i)));
    }
    // Large enough for whichever digest is passed in; EVP_Digest reports the real size in length,
    // 16 for MD5 and 20 for SHA-1.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
    return toHex(Bytes(out, out + length));
}

// The hash attributes are pasted in as given, so a caller can supply a wrong, empty or unknown
// one. With withRange false the Range element is left out, although digestOf still covers its
// three values.
std::string policyXml(const Rules& r, const std::string& hashAttributes, bool withRange = true)
{
    std::string xml = "<Policy><Configuration>";
    xml += "<Strong Activate=\"" + std::to_string(r.strong) + "\"/>";
    if (withRange)
        xml += "<Range Minimum=\"" + std::to_string(r.minimum) + "\" Maximum=\"" + std::to_string(r.maximum) +
               "\" Activate=\"" + std::to_string(r.rangeActive) + "\"/>";
    xml += "<Masking AlphaNumeric=\"" + std::to_string(r.alphaNumeric) + "\" Alphabetic=\"" +
           std::to_string(r.alphabetic) + "\" Numeric=\"" + std::to_string(r.numeric) + "\" Special=\"" +
           std::to_string(r.special) + "\" Lowercase=\"" + std::to_string(r.lowercase) + "\" Uppercase=\"" +
           std::to_string(r.uppercase) + "\" Activate=\"" + std::to_string(r.maskingActive) + "\"/>";
    xml += "<Hash " + hashAttributes + "/>";
    xml += "</Configuration></Policy>";
    return xml;
}

// All three groups are switched on and the limits differ from the defaults, so a value that was
// not read from the file shows up. ComputeHashMatchesTheFileFormat repeats these numbers through
// the setters; change both together.
Rules sampleRules()
{
    Rules r;
    r.strong = 1;
    r.rangeActive = 1;
    r.maskingActive = 1;
    r.minimum = 6;
    r.maximum = 12;
    r.alphaNumeric = 6;
    r.alphabetic = 1;
    r.numeric = 2;
    r.special = 0;
    r.lowercase = 1;
    r.uppercase = 0;
    return r;
}

class PinPolicyFile : public ::testing::Test
{
protected:
    // Overwrites the same policy.xml on each call, so every call has to read the file afresh. The
    // caller owns the returned policy, hence the unique_ptr; a refusal arrives as an empty one.
    std::unique_ptr<CPinPolicy> load(const std::string& xml)
    {
        folder.write("policy.xml", xml);
        return std::unique_ptr<CPinPolicy>(CPinPolicy::getInstance(folder.file("policy.xml").c_str()));
    }
    CTempFolder folder;
};

TEST_F(PinPolicyFile, CorrectDigestUnderEitherFormatIsAccepted)
{
    const Rules r = sampleRules();
    for (const std::string& hash :
         {"Md5=\"" + digestOf(r, EVP_md5()) + "\"", "Sha1=\"" + digestOf(r, EVP_sha1()) + "\"",
          // Md5 wins when both are given.
          "Md5=\"" + digestOf(r, EVP_md5()) + "\" Sha1=\"00\""})
    {
        // Names the failing hash, since the three passes share the same assertions.
        SCOPED_TRACE(hash);
        std::unique_ptr<CPinPolicy> policy = load(policyXml(r, hash));
        ASSERT_NE(policy, nullptr);
        EXPECT_TRUE(policy->isStrong());
        EXPECT_TRUE(policy->isRangeActive());
        EXPECT_EQ(6u, policy->getMinLength());
        EXPECT_EQ(12u, policy->getMaxLength());
        EXPECT_TRUE(policy->isMaskingActive());
        EXPECT_EQ(6u, policy->getAlphaNumeric());
        EXPECT_EQ(1u, policy->getAlphabetic());
        EXPECT_EQ(2u, policy->getNumeric());
        EXPECT_EQ(1u, policy->getLowercase());
        // The policy file carries no session timeout, so the policy must still report inactive and
        // -1.
        EXPECT_FALSE(policy->isSessionTimeoutActive());
        EXPECT_EQ(-1, policy->getSessionTimeout());
    }
}

TEST_F(PinPolicyFile, AnyChangedRuleOrForeignDigestIsRefused)
{
    const Rules signedRules = sampleRules();
    const std::string md5 = "Md5=\"" + digestOf(signedRules, EVP_md5()) + "\"";
    // One change for each of the eleven fields, each altering a single value of the signed rules,
    // so a field left out of the digest makes exactly one pass fail.
    const std::vector<std::function<void(Rules&)>> changes = {
        [](Rules& r) { r.strong = 0; },        [](Rules& r) { r.rangeActive = 0; },
        [](Rules& r) { r.maskingActive = 0; }, [](Rules& r) { r.minimum = 5; },
        [](Rules& r) { r.maximum = 13; },      [](Rules& r) { r.alphaNumeric = 7; },
        [](Rules& r) { r.alphabetic = 0; },    [](Rules& r) { r.numeric = 3; },
        [](Rules& r) { r.special = 1; },       [](Rules& r) { r.lowercase = 0; },
        [](Rules& r) { r.uppercase = 1; },
    };
    // Shows that the unchanged rules load; without this, the refusals below could come from some
    // unrelated error.
    ASSERT_NE(load(policyXml(signedRules, md5)), nullptr);
    for (size_t i = 0; i < changes.size(); ++i)
    {
        SCOPED_TRACE(i);
        Rules changed = signedRules;
        changes[i](changed);
        EXPECT_EQ(load(policyXml(changed, md5)), nullptr);
    }

    // Rules stay as signed here and only the Hash element varies. In the fourth entry 31 good
    // digits plus G keep the expected 32 characters, so the length alone cannot be the reason for
    // refusal.
    const std::vector<std::string> badHashes = {
        "Md5=\"" + digestOf(signedRules, EVP_sha1()) + "\"", // right digest, wrong length
        "Sha1=\"" + digestOf(signedRules, EVP_md5()) + "\"",
        "Md5=\"" + digestOf(signedRules, EVP_md5(), "00112233445566778899AABBCCDDEEFF001122") + "\"",
        "Md5=\"" + digestOf(signedRules, EVP_md5()).substr(0, 31) + "G\"", // not hexadecimal
        "Md5=\"\"",
        "Other=\"00\"",
    };
    for (const std::string& hash : badHashes)
    {
        SCOPED_TRACE(hash);
        EXPECT_EQ(load(policyXml(signedRules, hash)), nullptr);
    }
    // No Hash element at all.
    EXPECT_EQ(load("<P><Configuration><Strong Activate=\"1\"/></Configuration></P>"), nullptr);
}

TEST_F(PinPolicyFile, MissingRangeKeepsTheDefaults)
{
    // The digest is computed over an inactive range of 4 to 64. The file loads only if the reader
    // fills in exactly those values for the absent element before it verifies.
    Rules r;
    r.maskingActive = 1;
    std::unique_ptr<CPinPolicy> policy =
        load(policyXml(r, "Sha1=\"" + digestOf(r, EVP_sha1()) + "\"", false));
    ASSERT_NE(policy, nullptr);
    EXPECT_FALSE(policy->isRangeActive());
    EXPECT_EQ(4u, policy->getMinLength());
    EXPECT_EQ(64u, policy->getMaxLength());
}

TEST_F(PinPolicyFile, UnreadableOrMalformedFilesGiveNoPolicy)
{
    // The cast picks the file name overload, as getInstance also accepts a record of bytes.
    EXPECT_EQ(CPinPolicy::getInstance(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(CPinPolicy::getInstance(folder.file("absent.xml").c_str()), nullptr);
    EXPECT_EQ(CPinPolicy::getInstance(folder.path().c_str()), nullptr); // a directory
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang the test here.
    ASSERT_EQ(0, mkfifo(folder.file("fifo").c_str(), 0600));
    EXPECT_EQ(CPinPolicy::getInstance(folder.file("fifo").c_str()), nullptr); // returns, no writer needed
    EXPECT_EQ(load("<Policy><Configuration>"), nullptr);
    EXPECT_EQ(load("<Policy/>"), nullptr);
    Rules r;
    std::string xml = policyXml(r, "Md5=\"" + digestOf(r, EVP_md5()) + "\"");
    ASSERT_NE(load(xml), nullptr);
    // A number that is not one is refused rather than defaulted.
    std::string broken = xml;
    // Replaces the 11 characters of Minimum="4". Because 4 is also the default, a reader that
    // silently fell back to it would find the digest correct and accept the file; only a real
    // refusal gives null.
    broken.replace(broken.find("Minimum=\"4\""), 11, "Minimum=\"x\"");
    EXPECT_EQ(load(broken), nullptr);
}

TEST_F(PinPolicyFile, DigestKeyComesFromTheSettings)
{
    // Has 19 bytes like the default key, so the two digests differ by the key's content and not by
    // the length of the hashed data.
    const std::string key = "00112233445566778899AABBCCDDEEFF001122";
    Rules r;
    const std::string underDefault = policyXml(r, "Md5=\"" + digestOf(r, EVP_md5()) + "\"");
    const std::string underOwn = policyXml(r, "Md5=\"" + digestOf(r, EVP_md5(), key) + "\"");

    // Kept apart from the fixture's folder, which holds the policy file itself. The settings file
    // is rewritten below and takes effect only after another VelkaSettings.load.
    CTempFolder settings;
    settings.write("QELMiddlewareConf.xml", "<Middleware><Configuration><PinPolicy Key=\"" + key +
                                                "\"/></Configuration></Middleware>");
    ASSERT_EQ(1, VelkaSettings.load(settings.path().c_str()));
    EXPECT_EQ(load(underDefault), nullptr);
    EXPECT_NE(load(underOwn), nullptr);

    // A key that is not hexadecimal verifies nothing.
    settings.write("QELMiddlewareConf.xml",
                   "<Middleware><Configuration><PinPolicy Key=\"XYZ\"/></Configuration></Middleware>");
    ASSERT_EQ(1, VelkaSettings.load(settings.path().c_str()));
    EXPECT_EQ(load(underDefault), nullptr);

    // Without the setting the shared default applies.
    settings.write("QELMiddlewareConf.xml", "<Middleware><Configuration/></Middleware>");
    // Also puts the default key back for tests that run later in the same process, since
    // VelkaSettings outlives this one.
    ASSERT_EQ(1, VelkaSettings.load(settings.path().c_str()));
    EXPECT_NE(load(underDefault), nullptr);
    EXPECT_EQ(load(underOwn), nullptr);
}

TEST(PinPolicy, ComputeHashMatchesTheFileFormat)
{
    CPinPolicy policy;
    policy.setStrong(true);
    policy.setRange(true, 6, 12);
    // Arguments run alphanumeric, alphabetic, numeric, special, lowercase, uppercase, the same
    // order as in the digest.
    policy.setMasking(true, 6, 1, 2, 0, 1, 0);
    Algos::MD5 md5;
    // computeHash gets no buffer size, so the caller must provide room for the whole digest: 16
    // bytes here, 20 for SHA-1 below.
    Bytes out(16);
    ASSERT_TRUE(policy.computeHash(&md5, out.data()));
    EXPECT_EQ(digestOf(sampleRules(), EVP_md5()), toHex(out));
    Algos::SHA1 sha1;
    out.assign(20, 0);
    ASSERT_TRUE(policy.computeHash(&sha1, out.data()));
    EXPECT_EQ(digestOf(sampleRules(), EVP_sha1()), toHex(out));
}

// Passes an empty PIN as a null pointer with length 0, so the result does not depend on what
// data() returns for an empty vector.
bool validate(CPinPolicy& policy, const std::string& pin)
{
    std::vector<unsigned char> bytes(pin.begin(), pin.end());
    return policy.validatePin(bytes.empty() ? nullptr : bytes.data(),
                              static_cast<unsigned int>(bytes.size()));
}

TEST(PinPolicy, StrongRefusesRepeatedAndSequentialPins)
{
    CPinPolicy policy;
    policy.setStrong(true);
    policy.setMasking(false, 0, 0, 0, 0, 0, 0);
    // Steps between neighbours are 0 in 1111, +1 in 1234, -1 in 4321 and alternately +1 and -1 in
    // 1212. Letters count like digits, and a single character is refused too.
    for (const char* weak : {"1111", "1234", "4321", "1212", "abcd", "7"})
        EXPECT_FALSE(validate(policy, weak)) << weak;
    // 1224 has steps +1, 0 and +2, so a repeat or a step of one inside a PIN is not enough by
    // itself to make it weak.
    for (const char* fine : {"1385", "1224", "2580", "a1b2"})
        EXPECT_TRUE(validate(policy, fine)) << fine;
}

TEST(PinPolicy, RangeAndCharacterClassMinimums)
{
    CPinPolicy policy;
    // Requires two digits: abc1 has one, ab12 has two.
    policy.setMasking(true, 0, 0, 2, 0, 0, 0);
    EXPECT_FALSE(validate(policy, "abc1"));
    EXPECT_TRUE(validate(policy, "ab12"));

    // At least two alphanumeric characters and one each of letter, special, lowercase and
    // uppercase. One character may count for several classes: in aB-1 the a is alphanumeric,
    // alphabetic and lowercase.
    policy.setMasking(true, 2, 1, 0, 1, 1, 1);
    EXPECT_TRUE(validate(policy, "aB-1"));
    EXPECT_FALSE(validate(policy, "ab-1")); // no upper case
    EXPECT_FALSE(validate(policy, "aB11")); // no special
    // Bytes from 0x80 are classified (as special characters), not undefined.
    EXPECT_TRUE(validate(policy, "aB\xE9"));
    // 0xFF equals -1 as a signed char, the value that usually stands for end of input, so it is
    // worth its own case.
    EXPECT_TRUE(validate(policy, std::string("aB\xFF", 3)));

    CPinPolicy range;
    range.setRange(true, 4, 6);
    EXPECT_FALSE(validate(range, "123"));
    EXPECT_TRUE(validate(range, "1234"));
    EXPECT_TRUE(validate(range, "123456"));
    EXPECT_FALSE(validate(range, "1234567"));
    // Masking inactive: the class minimums are not applied.
    range.setMasking(false, 0, 0, 9, 0, 0, 0);
    EXPECT_TRUE(validate(range, "abcd"));
}

// The length decides, not the pointer: length 0 passes even though a minimum of 6 and four digits
// are demanded, while a null pointer with length 4 is refused.
TEST(PinPolicy, EmptyPinAlwaysPassesAndMissingBytesDoNot)
{
    CPinPolicy policy;
    policy.setStrong(true);
    policy.setRange(true, 6, 8);
    policy.setMasking(true, 0, 0, 4, 0, 0, 0);
    EXPECT_TRUE(policy.validatePin(nullptr, 0));
    unsigned char byte = '1';
    EXPECT_TRUE(policy.validatePin(&byte, 0));
    EXPECT_FALSE(policy.validatePin(nullptr, 4));
}

TEST(PinPolicy, MergeKeepsTheStricterRules)
{
    // The first two numbers are the range of the policy merged in, the last two the range expected
    // afterwards; the receiving policy starts at 6 to 8. The minimum becomes the larger of the
    // two. The maximum is not the smaller one: 12 and 20 replace the 8, while 5 and 7 leave it.
    struct Case
    {
        unsigned int otherMin, otherMax, min, max;
    } cases[] = {{4, 12, 6, 12}, {4, 5, 6, 8}, {7, 7, 7, 8}, {9, 20, 9, 20}, {10, 9, 10, 8}};
    for (const Case& c : cases)
    {
        CPinPolicy card;
        card.setRange(true, 6, 8);
        card.setMasking(true, 1, 0, 3, 0, 0, 0);
        CPinPolicy file;
        file.setStrong(true);
        // Inactive here, yet its limits still take part in the merge, as do the masking counts
        // below; the flags stay on because the receiving policy has them on.
        file.setRange(false, c.otherMin, c.otherMax);
        file.setMasking(false, 0, 2, 1, 1, 0, 0);
        card.mergeWith(&file);
        SCOPED_TRACE(c.otherMin * 100 + c.otherMax);
        EXPECT_EQ(c.min, card.getMinLength());
        EXPECT_EQ(c.max, card.getMaxLength());
        EXPECT_TRUE(card.isStrong());
        EXPECT_TRUE(card.isRangeActive());
        EXPECT_TRUE(card.isMaskingActive());
        // Each count is the larger of the two sides: 1 and 0 give 1, 0 and 2 give 2, 3 and 1 give
        // 3, 0 and 1 give 1.
        EXPECT_EQ(1u, card.getAlphaNumeric());
        EXPECT_EQ(2u, card.getAlphabetic());
        EXPECT_EQ(3u, card.getNumeric());
        EXPECT_EQ(1u, card.getSpecial());
    }
}

TEST(PinPolicy, CardAndFilePoliciesCombine)
{
    // The first two bytes are the minimum and maximum length; the remaining 22 are zero. The
    // one-argument getInstance is given no length, so the array must hold the full 24 bytes.
    unsigned char record[24] = {6, 8};
    CPinPolicy* file = new CPinPolicy();
    file->setRange(true, 4, 12);
    file->setStrong(true);
    // The inputs are handed over: the test frees only the result, never file or the policy made
    // from the record.
    std::unique_ptr<CPinPolicy> both(CPinPolicy::combine(CPinPolicy::getInstance(record), file));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(6u, both->getMinLength());
    EXPECT_EQ(12u, both->getMaxLength());
    EXPECT_TRUE(both->isStrong());

    CPinPolicy* only = new CPinPolicy();
    // With one side null the other pointer itself comes back, not a copy, so it is deleted once
    // through the original variable.
    EXPECT_EQ(only, CPinPolicy::combine(nullptr, only));
    delete only;
    only = CPinPolicy::getInstance(record);
    EXPECT_EQ(only, CPinPolicy::combine(only, nullptr));
    delete only;
    EXPECT_EQ(nullptr, CPinPolicy::combine(nullptr, nullptr));
}

TEST(PinPolicy, CardRecordOfTheTestCard)
{
    CP15TestCard card;
    // The module works on a pointer into card, which therefore has to be declared first and
    // outlive it.
    CMemoryCardModule module(&card.getCard());
    // The application has to be selected before the policy file can be read from it.
    ASSERT_EQ(0u, module._selectDF("A000000063504B43532D3135"));
    std::vector<unsigned char> buffer(64);
    unsigned char* bytes = buffer.data();
    // Goes in as the buffer's capacity and comes back as the number of bytes read, which is why it
    // is set again before the second read.
    unsigned int length = static_cast<unsigned int>(buffer.size());
    ASSERT_EQ(0u, module._selectAndReadBinaryFile(CP15TestCard::kPinPolicy, &bytes, &length));
    std::unique_ptr<CPinPolicy> policy(CPinPolicy::getInstance(bytes, length));
    ASSERT_NE(policy, nullptr);
    EXPECT_TRUE(policy->isRangeActive());
    EXPECT_EQ(6u, policy->getMinLength());
    EXPECT_EQ(8u, policy->getMaxLength());
    EXPECT_EQ(1u, policy->getNumeric());
    EXPECT_TRUE(policy->isStrong());
    EXPECT_TRUE(policy->isMaskingActive());
    EXPECT_EQ(-1, policy->getSessionTimeout());

    // 23 bytes back from the card: no card policy.
    card.getCard().setShortRead(card.getFile(card.getDefaultApplication(), CP15TestCard::kPinPolicy), 23);
    length = static_cast<unsigned int>(buffer.size());
    ASSERT_EQ(0u, module._selectAndReadBinaryFile(CP15TestCard::kPinPolicy, &bytes, &length));
    EXPECT_EQ(23u, length);
    EXPECT_EQ(CPinPolicy::getInstance(bytes, length), nullptr);

    // A record of zeros leaves the range inactive.
    unsigned char zeros[24] = {};
    policy.reset(CPinPolicy::getInstance(zeros));
    EXPECT_FALSE(policy->isRangeActive());
    EXPECT_FALSE(policy->isStrong());
}

TEST(PinPolicy, SessionTimeout)
{
    CTempFolder folder;
    CPinPolicy policy;
    folder.write("conf.xml", "<Middleware><Configuration><SessionTimeout Time=\"15\" Activate=\"1\"/>"
                             "</Configuration></Middleware>");
    EXPECT_TRUE(policy.readTimeout(folder.file("conf.xml").c_str()));
    EXPECT_TRUE(policy.isSessionTimeoutActive());
    EXPECT_EQ(15, policy.getSessionTimeout());

    // An element without attributes still counts as found: the call succeeds and overwrites the
    // earlier 15 and active state with 4 and inactive.
    folder.write("conf.xml", "<M><Configuration><SessionTimeout/></Configuration></M>");
    EXPECT_TRUE(policy.readTimeout(folder.file("conf.xml").c_str()));
    EXPECT_FALSE(policy.isSessionTimeoutActive());
    EXPECT_EQ(4, policy.getSessionTimeout());

    // A fresh policy shows that the three failing reads, with no such element, no file and a
    // truncated file, leave the initial -1 and inactive state alone.
    CPinPolicy untouched;
    folder.write("conf.xml", "<M><Configuration><Log Activate=\"1\"/></Configuration></M>");
    EXPECT_FALSE(untouched.readTimeout(folder.file("conf.xml").c_str()));
    EXPECT_FALSE(untouched.readTimeout(folder.file("absent.xml").c_str()));
    folder.write("conf.xml", "<M><Configuration><SessionTimeout Time=\"");
    EXPECT_FALSE(untouched.readTimeout(folder.file("conf.xml").c_str()));
    EXPECT_EQ(-1, untouched.getSessionTimeout());
    EXPECT_FALSE(untouched.isSessionTimeoutActive());
}

} // namespace
