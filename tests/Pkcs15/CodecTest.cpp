/*
 * Checks the ASN.1 codec wrapper against hand-written encodings of smart card directory
 * structures. Most tests decode octets into a CAsn1Value, look at the decoded fields and encode
 * the value again to compare octets. A table covers what is accepted, refused or rewritten, and
 * further tests cover malformed framing, integer conversion and values built in memory. A refused
 * input must also leave its value empty, which many checks confirm.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "Codec/CAsn1Codec.h"
#include "TestHex.h"
#include "asn1/AuthenticationObjectsList.h"
#include "asn1/CIAInfo.h"
#include "asn1/CSPKeyContainerIdsExtended.h"
#include "asn1/CertificateChoice.h"
#include "asn1/CertificatesList.h"
#include "asn1/CommonKeyAttributes.h"
#include "asn1/CommonObjectAttributes.h"
#include "asn1/DIRRecord.h"
#include "asn1/DataContainerObjectsList.h"
#include "asn1/ECPublicKeyChoice.h"
#include "asn1/FileSystem.h"
#include "asn1/ODContent.h"
#include "asn1/PasswordAttributes.h"
#include "asn1/Path.h"
#include "asn1/PrivateKeysList.h"
#include "asn1/PublicECKeyAttributes.h"
#include "asn1/RSAPublicKeyChoiceOjectValue.h"
#include "asn1/RelativeDistinguishedNameBis.h"
#include "asn1/SecretKeysList.h"
#include "asn1/SecurityCondition.h"

namespace
{

using velkatest::Bytes;

// Decodes, checks the value and encodes it again through the wrapper.
template <typename T>
Bytes roundTrip(asn_TYPE_descriptor_t& type, const Bytes& in,
                const std::function<void(const T&)>& check = nullptr)
{
    CAsn1Value<T> value(type);
    // EXPECT is used because ASSERT may only stand in a function returning void. After a failed
    // decode the empty result makes the caller's comparison fail as well.
    EXPECT_TRUE(CAsn1Codec::decode(in, value));
    if (!value)
        return Bytes();
    if (check)
        check(*value);
    Bytes out;
    EXPECT_TRUE(CAsn1Codec::encode(value, out));
    return out;
}

// An absent optional string gets a visible marker, so a failed comparison tells it apart from an
// empty one.
std::string text(const OCTET_STRING_t* s)
{
    return s == nullptr ? std::string("<absent>")
                        : std::string(reinterpret_cast<const char*>(s->buf), s->size);
}

// Each fixture is written the way the encoder writes it, so the output must equal the input octet
// for octet. The lambdas check the decoded structure in between, since a round trip alone could
// hide a wrongly chosen alternative.
TEST(Pkcs15Codec, FixturesRoundTripOctetForOctet)
{
    // An outer sequence of four content octets holding two empty sequences.
    const Bytes fileSystem = {0x30, 0x04, 0x30, 0x00, 0x30, 0x00};
    EXPECT_EQ(fileSystem, roundTrip<FileSystem_t>(asn_DEF_FileSystem, fileSystem));

    // opOr { opAnd { opNot { authId 01 }, always } }
    const Bytes condition = {0xA2, 0x09, 0xA1, 0x07, 0xA0, 0x03, 0x04, 0x01, 0x01, 0x05, 0x00};
    // The lengths nest from the inside: the opNot part takes 5 octets and the NULL 2, giving A1
    // 07, and that whole element takes 9, giving A2 09.
    EXPECT_EQ(condition, roundTrip<SecurityCondition_t>(
                             asn_DEF_SecurityCondition, condition,
                             [](const SecurityCondition_t& c)
                             {
                                 // An ASSERT leaves only the lambda, but that is enough to keep
                                 // the following lines from following a pointer of an alternative
                                 // that is not present.
                                 ASSERT_EQ(SecurityCondition_PR_opOr, c.present);
                                 ASSERT_EQ(1, c.choice.opOr->list.count);
                                 const SecurityCondition_t* both = c.choice.opOr->list.array[0];
                                 ASSERT_EQ(SecurityCondition_PR_opAnd, both->present);
                                 ASSERT_EQ(2, both->choice.opAnd->list.count);
                                 const SecurityCondition_t* no = both->choice.opAnd->list.array[0];
                                 ASSERT_EQ(SecurityCondition_PR_opNot, no->present);
                                 EXPECT_EQ(SecurityCondition_PR_authId, no->choice.opNot->present);
                                 EXPECT_EQ(SecurityCondition_PR_always,
                                           both->choice.opAnd->list.array[1]->present);
                             }));

    // An X.509 entry holding its certificate directly; the certificate's own
    // (non-DER, long-form length) encoding is kept as it is.
    const Bytes certificate = {0x30, 0x1B, 0x30, 0x00, 0x30, 0x03, 0x04, 0x01, 0x45, 0xA1,
                               0x12, 0x30, 0x10, 0xA0, 0x0E, 0x30, 0x81, 0x0B, 0x02, 0x01,
                               0x07, 0x05, 0x00, 0x04, 0x04, 0xDE, 0xAD, 0xBE, 0xEF};
    // Checks the fixture itself: 0x1B is 27, and with the tag and length octets that makes 29. A
    // miscounted edit fails here and not in the decoder.
    ASSERT_EQ(certificate.size(), static_cast<size_t>(certificate[1]) + 2);
    EXPECT_EQ(certificate,
              roundTrip<CertificateChoice_t>(asn_DEF_CertificateChoice, certificate,
                                             [](const CertificateChoice_t& c)
                                             {
                                                 ASSERT_EQ(CertificateChoice_PR_x509Certificate, c.present);
                                                 const CertificateObjectValue_t& v =
                                                     c.choice.x509Certificate.typeAttributes.value;
                                                 ASSERT_EQ(CertificateObjectValue_PR_direct, v.present);
                                                 // The held octets include the certificate's own
                                                 // header: 30 81 0B is 3 octets and the content 11.
                                                 EXPECT_EQ(14, v.choice.direct.size);
                                                 // The length 0B would fit in one octet, so finding
                                                 // 81 here proves that the original bytes were kept
                                                 // and not encoded anew.
                                                 EXPECT_EQ(0x81, v.choice.direct.buf[1]);
                                             }));

    // CIAInfo: version 1, serial, manufacturer "Acme", label "Test", card
    // flags, one supported algorithm (reference 1, algorithm 6, NULL
    // parameters, operations, SHA-1 OID, algRef 2).
    const Bytes ciaInfo = {0x30, 0x31, 0x02, 0x01, 0x01, 0x04, 0x02, 0x12, 0x34, 0x0C, 0x04, 'A',  'c',
                           'm',  'e',  0x80, 0x04, 'T',  'e',  's',  't',  0x03, 0x02, 0x07, 0x80, 0xA2,
                           0x18, 0x30, 0x16, 0x02, 0x01, 0x01, 0x02, 0x01, 0x06, 0x05, 0x00, 0x03, 0x02,
                           0x06, 0x40, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x02, 0x01, 0x02};
    // 0x31 is 49 content octets, 51 with the header.
    ASSERT_EQ(ciaInfo.size(), static_cast<size_t>(ciaInfo[1]) + 2);
    EXPECT_EQ(ciaInfo,
              roundTrip<CIAInfo_t>(asn_DEF_CIAInfo, ciaInfo,
                                   [](const CIAInfo_t& info)
                                   {
                                       long version = -1;
                                       // The version is held as content octets and needs
                                       // getInteger, while the algorithm's reference below is a
                                       // native number and is compared directly.
                                       EXPECT_TRUE(CAsn1Codec::getInteger(info.version, version));
                                       EXPECT_EQ(1, version);
                                       EXPECT_EQ("Acme", text(info.manufacturerID));
                                       EXPECT_EQ("Test", text(info.label));
                                       // The bit string is 07 80: seven of the eight bits are
                                       // unused, which leaves a single flag.
                                       EXPECT_EQ(7, info.cardflags.bits_unused);
                                       ASSERT_NE(nullptr, info.supportedAlgorithms);
                                       ASSERT_EQ(1, info.supportedAlgorithms->list.count);
                                       const AlgorithmInfo_t* algorithm =
                                           info.supportedAlgorithms->list.array[0];
                                       EXPECT_EQ(1, algorithm->reference);
                                       long number = 0;
                                       EXPECT_TRUE(CAsn1Codec::getInteger(algorithm->algorithm, number));
                                       EXPECT_EQ(6, number);
                                       // An optional field is a pointer that is null when absent,
                                       // so it is tested before it is read.
                                       ASSERT_NE(nullptr, algorithm->algRef);
                                       EXPECT_EQ(2, *algorithm->algRef);
                                   }));
}

// One row of the decoding table: an input, whether it decodes, and what writing the value again
// gives.
struct DecodeRule
{
    const char* name;
    asn_TYPE_descriptor_t* type;
    bool fileContent; // a directory file without its outer header
    Bytes in;
    // When false, the row ends after checking that no value was left behind, and the two fields
    // below are not looked at.
    bool decodes;
    Bytes reencoded; // empty: the input itself; "fails" rows leave it empty
    // False for a value that can be read but not written, such as a key choice with no known
    // alternative.
    bool encodes;
};

// Runs the table of inputs that decode, fail or come back in another form. Shared fixtures are
// built first, and several rows differ in a single octet to show which one decides.
TEST(Pkcs15Codec, DecodingRules)
{
    // A context [1] entry of 20 octets: empty common attributes, key attributes of 8 octets in
    // all, and a path wrapped in 10.
    const Bytes dhKey = {0xA1, 0x14, 0x30, 0x00, 0x30, 0x06, 0x04, 0x01, 0x01, 0x03, 0x01,
                         0x00, 0xA1, 0x08, 0x30, 0x06, 0x30, 0x04, 0x04, 0x02, 0x40, 0x01};
    Bytes taggedTwo = dhKey;
    // Only the tag changes, so the refusal of this entry can come from nothing but the alternative
    // [2].
    taggedTwo[0] = 0xA2;
    // Has two numbers of 8, the stored and the maximum length, and ends without a pinReference.
    const Bytes password = {0x30, 0x10, 0x03, 0x02, 0x06, 0x40, 0x0A, 0x01, 0x01,
                            0x02, 0x01, 0x04, 0x02, 0x01, 0x08, 0x02, 0x01, 0x08};
    // The encoder writes the default pinReference as 80 01 00, three octets more, so the length
    // grows from 0x10 to 0x13.
    const Bytes passwordWritten = {0x30, 0x13, 0x03, 0x02, 0x06, 0x40, 0x0A, 0x01, 0x01, 0x02, 0x01,
                                   0x04, 0x02, 0x01, 0x08, 0x02, 0x01, 0x08, 0x80, 0x01, 0x00};
    // DODF entry: empty common attributes and class attributes, the
    // subclass NULL, a path as type attributes.
    const Bytes dataObject = {0x30, 0x0E, 0x30, 0x00, 0x30, 0x00, 0x05, 0x00,
                              0xA1, 0x06, 0x30, 0x04, 0x04, 0x02, 0x50, 0x01};
    Bytes dataObjectTagged = dataObject;
    // Octet 6 is the tag of the NULL: 05 untagged becomes 80, context tag 0. The length octet
    // after it stays valid.
    dataObjectTagged[6] = 0x80;

    // The label's length 01 2C is 300, and its own four header octets bring the outer length to
    // 304, or 01 30. Both need the two-octet long form.
    Bytes longLabel = {0x30, 0x82, 0x01, 0x30, 0x0C, 0x82, 0x01, 0x2C};
    longLabel.resize(longLabel.size() + 300, 'a');

    // Rows for a directory file pass entries without an outer header, so the expected output gains
    // a sequence header around them: 16 octets of entries get 30 10 in front. Unknown trailing
    // elements are treated by type: EC key attributes drop 04 01 AA and shrink from 0C to 09,
    // while common attributes refuse the extra element. The CIAInfo row drops FF, which lies
    // beyond its 6 content octets. The name attributes swap 55 and 54 because DER sorts the
    // elements of a set. A stored length of 200 is 00 C8, since C8 alone would be negative.
    const DecodeRule rules[] = {
        {"EF.OD entries [0] and [8]",
         &asn_DEF_ODContent,
         true,
         {0xA0, 0x06, 0x30, 0x04, 0x04, 0x02, 0x40, 0x01, 0xA8, 0x06, 0x30, 0x04, 0x04, 0x02, 0x44, 0x01},
         true,
         {0x30, 0x10, 0xA0, 0x06, 0x30, 0x04, 0x04, 0x02, 0x40, 0x01, 0xA8, 0x06, 0x30, 0x04, 0x04, 0x02,
          0x44, 0x01},
         true},
        {"EF.OD entry [9]",
         &asn_DEF_ODContent,
         true,
         {0xA9, 0x06, 0x30, 0x04, 0x04, 0x02, 0x40, 0x01},
         false,
         {},
         false},
        {"PrKDF DH key [1]", &asn_DEF_PrivateKeysList, true, dhKey, true,
         [&]
         {
             // 0x16 is 22, the 20 content octets of the entry plus its tag and length.
             Bytes b = {0x30, 0x16};
             b.insert(b.end(), dhKey.begin(), dhKey.end());
             return b;
         }(),
         true},
        {"PrKDF entry [2]", &asn_DEF_PrivateKeysList, true, taggedTwo, false, {}, false},
        {"EC public key attributes with a trailing element",
         &asn_DEF_PublicECKeyAttributes,
         false,
         {0x30, 0x0C, 0x30, 0x04, 0x04, 0x02, 0x40, 0x01, 0x02, 0x01, 0x05, 0x04, 0x01, 0xAA},
         true,
         {0x30, 0x09, 0x30, 0x04, 0x04, 0x02, 0x40, 0x01, 0x02, 0x01, 0x05},
         true},
        {"EC public key of an unknown kind",
         &asn_DEF_ECPublicKeyChoice,
         false,
         {0x02, 0x01, 0x05},
         true,
         {},
         false},
        {"password without pinReference", &asn_DEF_PasswordAttributes, false, password, true, passwordWritten,
         true},
        {"password with minLength 2, storedLength 200",
         &asn_DEF_PasswordAttributes,
         false,
         {0x30, 0x11, 0x03, 0x02, 0x06, 0x40, 0x0A, 0x01, 0x05, 0x02, 0x01, 0x02, 0x02, 0x02, 0x00, 0xC8,
          0x80, 0x01, 0x03},
         true,
         {},
         true},
        {"DODF entry with an untagged NULL", &asn_DEF_DataContainerObjectsList, true, dataObject, true,
         [&]
         {
             // 0x10 is 16, the 14 content octets of the entry plus its header.
             Bytes b = {0x30, 0x10};
             b.insert(b.end(), dataObject.begin(), dataObject.end());
             return b;
         }(),
         true},
        {"DODF entry with the NULL under [0]",
         &asn_DEF_DataContainerObjectsList,
         true,
         dataObjectTagged,
         false,
         {},
         false},
        {"CDF entry with context tag 6", &asn_DEF_CertificatesList, true, {0xA6, 0x00}, false, {}, false},
        {"CDF entry cvCertificate [5]",
         &asn_DEF_CertificatesList,
         true,
         {0xA5, 0x11, 0x30, 0x00, 0x30, 0x03, 0x04, 0x01, 0x45, 0xA1, 0x08, 0x30, 0x06, 0x30, 0x04, 0x04,
          0x02, 0x40, 0x01},
         true,
         {0x30, 0x13, 0xA5, 0x11, 0x30, 0x00, 0x30, 0x03, 0x04, 0x01, 0x45,
          0xA1, 0x08, 0x30, 0x06, 0x30, 0x04, 0x04, 0x02, 0x40, 0x01},
         true},
        {"common attributes, empty rules",
         &asn_DEF_CommonObjectAttributes,
         false,
         {0x30, 0x02, 0x30, 0x00},
         true,
         {},
         true},
        {"common attributes, an element after the rules",
         &asn_DEF_CommonObjectAttributes,
         false,
         {0x30, 0x05, 0x30, 0x00, 0x04, 0x01, 0x01},
         false,
         {},
         false},
        {"label of 300 characters", &asn_DEF_CommonObjectAttributes, false, longLabel, true, {}, true},
        {"SKDF generic secret key [15]",
         &asn_DEF_SecretKeysList,
         true,
         {0xAF, 0x15, 0x30, 0x00, 0x30, 0x06, 0x04, 0x01, 0x01, 0x03, 0x01, 0x00,
          0xA1, 0x09, 0x30, 0x07, 0x06, 0x03, 0x2A, 0x03, 0x04, 0x05, 0x00},
         true,
         {0x30, 0x17, 0xAF, 0x15, 0x30, 0x00, 0x30, 0x06, 0x04, 0x01, 0x01, 0x03, 0x01,
          0x00, 0xA1, 0x09, 0x30, 0x07, 0x06, 0x03, 0x2A, 0x03, 0x04, 0x05, 0x00},
         true},
        {"direct RSA public key",
         &asn_DEF_RSAPublicKeyChoiceOjectValue,
         false,
         {0xA0, 0x08, 0x30, 0x06, 0x02, 0x01, 0x7F, 0x02, 0x01, 0x03},
         true,
         {},
         true},
        {"key attributes without native",
         &asn_DEF_CommonKeyAttributes,
         false,
         {0x30, 0x06, 0x04, 0x01, 0x01, 0x03, 0x01, 0x00},
         true,
         {},
         true},
        {"name attributes sorted on writing",
         &asn_DEF_RelativeDistinguishedNameBis,
         false,
         {0x31, 0x0E, 0x30, 0x05, 0x06, 0x01, 0x55, 0x0C, 0x00, 0x30, 0x05, 0x06, 0x01, 0x54, 0x0C, 0x00},
         true,
         {0x31, 0x0E, 0x30, 0x05, 0x06, 0x01, 0x54, 0x0C, 0x00, 0x30, 0x05, 0x06, 0x01, 0x55, 0x0C, 0x00},
         true},
        {"Path with length and no index",
         &asn_DEF_Path,
         false,
         {0x30, 0x07, 0x04, 0x02, 0x40, 0x01, 0x80, 0x01, 0x10},
         true,
         {},
         true},
        {"DIR record without path and ddo",
         &asn_DEF_DIRRecord,
         false,
         {0x61, 0x07, 0x4F, 0x05, 0xA0, 0x00, 0x00, 0x00, 0x63},
         true,
         {},
         true},
        {"CIAInfo version 2, trailing octets",
         &asn_DEF_CIAInfo,
         false,
         {0x30, 0x06, 0x02, 0x01, 0x02, 0x03, 0x01, 0x00, 0xFF},
         true,
         {0x30, 0x06, 0x02, 0x01, 0x02, 0x03, 0x01, 0x00},
         true},
    };
    for (const DecodeRule& rule : rules)
    {
        // Adds the row's name to a failure message, since each row fails on the same source lines.
        SCOPED_TRACE(rule.name);
        // The type is known only at run time through the row's descriptor, so a void value lets
        // rows of different types share one loop.
        CAsn1Value<void> value(*rule.type);
        // File content is a bare run of entries, so it goes through decodeFileContent; other rows
        // are complete elements.
        bool decoded = rule.fileContent ? CAsn1Codec::decodeFileContent(rule.in.data(), rule.in.size(), value)
                                        : CAsn1Codec::decode(rule.in, value);
        // A mismatch ends the test at this row, because the steps below depend on the expected
        // outcome.
        ASSERT_EQ(rule.decodes, decoded);
        if (!decoded)
        {
            EXPECT_FALSE(value);
            continue;
        }
        Bytes out;
        ASSERT_EQ(rule.encodes, CAsn1Codec::encode(value, out));
        // A row that gives no separate output expects its own input back. A row that must not
        // encode expects no partial output.
        if (rule.encodes)
            EXPECT_EQ(rule.reencoded.empty() ? rule.in : rule.reencoded, out);
        else
            EXPECT_TRUE(out.empty());
    }
}

// Looks at single decoded fields, which the table above leaves out: defaults, absent options and
// the alternative chosen for each tag.
TEST(Pkcs15Codec, DecodedValuesReadAsTheSchemaSays)
{
    CAsn1Value<PasswordAttributes_t> password(asn_DEF_PasswordAttributes);
    ASSERT_TRUE(CAsn1Codec::decode(
        Bytes{0x30, 0x0C, 0x03, 0x01, 0x00, 0x0A, 0x01, 0x01, 0x02, 0x01, 0x04, 0x02, 0x01, 0x08}, password));
    // The input has neither optional number. The missing pinReference reads as its default 0,
    // while the missing maxLength stays a null pointer.
    EXPECT_EQ(0, password->pinReference);
    EXPECT_EQ(nullptr, password->maxLength);
    EXPECT_EQ(4, password->minLength);

    CAsn1Value<ECPublicKeyChoice_t> unknown(asn_DEF_ECPublicKeyChoice);
    ASSERT_TRUE(CAsn1Codec::decode(Bytes{0x02, 0x01, 0x05}, unknown));
    // An INTEGER fits no alternative of this choice. Decoding still succeeds with nothing
    // selected, which is why the matching table row cannot be encoded again.
    EXPECT_EQ(ECPublicKeyChoice_PR_NOTHING, unknown->present);

    // The secret key entry the writers produce: [15], alternative 2.
    CAsn1Value<SecretKeysList_t> skdf(asn_DEF_SecretKeysList);
    const Bytes secretKey = {0xAF, 0x15, 0x30, 0x00, 0x30, 0x06, 0x04, 0x01, 0x01, 0x03, 0x01, 0x00,
                             0xA1, 0x09, 0x30, 0x07, 0x06, 0x03, 0x2A, 0x03, 0x04, 0x05, 0x00};
    // AF is the context tag 15 in constructed form, and 0x15 covers the 21 octets behind it.
    ASSERT_TRUE(CAsn1Codec::decodeFileContent(secretKey.data(), secretKey.size(), skdf));
    ASSERT_EQ(1, skdf->list.count);
    EXPECT_EQ(SecretKeyChoice_PR_genericSecretKey, skdf->list.array[0]->present);

    CAsn1Value<AuthenticationObjectsList_t> aodf(asn_DEF_AuthenticationObjectsList);
    // password, biometric template [0] and external authentication [2].
    const Bytes entries = {0x30, 0x1D, 0x30, 0x00, 0x30, 0x00, 0xA1, 0x17, 0x30, 0x15, 0x03, 0x01,
                           0x00, 0x0A, 0x01, 0x01, 0x02, 0x01, 0x04, 0x02, 0x01, 0x08, 0x80, 0x01,
                           0x02, 0x30, 0x04, 0x04, 0x02, 0x3F, 0x00, 0xA0, 0x19, 0x30, 0x00, 0x30,
                           0x00, 0xA1, 0x13, 0x30, 0x11, 0x03, 0x01, 0x00, 0x04, 0x01, 0x01, 0x30,
                           0x06, 0x0A, 0x01, 0x00, 0x0A, 0x01, 0x01, 0x02, 0x01, 0x02, 0xA2, 0x0B,
                           0x30, 0x00, 0x30, 0x00, 0xA1, 0x05, 0x30, 0x03, 0x04, 0x01, 0x02};
    ASSERT_TRUE(CAsn1Codec::decodeFileContent(entries.data(), entries.size(), aodf));
    // The entries take 31, 27 and 13 octets, together the 71 of the input, so a count of 3 means
    // the list was read to its end.
    ASSERT_EQ(3, aodf->list.count);
    EXPECT_EQ(AuthenticationObjectChoice_PR_pwd, aodf->list.array[0]->present);
    // Taken from 80 01 02 in the first entry, so here the explicit value replaces the default.
    EXPECT_EQ(2, aodf->list.array[0]->choice.pwd.typeAttributesPwd.pinReference);
    EXPECT_EQ(AuthenticationObjectChoice_PR_biometricTemplate, aodf->list.array[1]->present);
    EXPECT_EQ(AuthenticationObjectChoice_PR_external, aodf->list.array[2]->present);
}

// Encodes a NULL wrapped in depth opNot conditions. Working from the inside out means that each
// level's length is known when its header is written, and appending to a reversed buffer avoids
// moving the content. Depth 1 gives 00 05 02 A0, which reads forwards as A0 02 05 00.
Bytes nestedNot(size_t depth)
{
    // Built backwards from the innermost NULL: each level is A0 <length>.
    Bytes reversed = {0x00, 0x05};
    for (size_t i = 0; i < depth; ++i)
    {
        size_t length = reversed.size();
        // Lengths below 128 take one octet. Each short level adds two octets, so after 63 levels
        // the content has 128 and the long form begins.
        if (length < 0x80)
        {
            reversed.push_back(static_cast<unsigned char>(length));
        }
        else
        {
            size_t count = 0;
            // The low octet goes first because the buffer is reversed. For 300 this appends 2C, 01
            // and then 82, read forwards as 82 01 2C.
            for (size_t rest = length; rest != 0; rest >>= 8, ++count)
                reversed.push_back(static_cast<unsigned char>(rest & 0xFF));
            reversed.push_back(static_cast<unsigned char>(0x80 | count));
        }
        reversed.push_back(0xA0);
    }
    return Bytes(reversed.rbegin(), reversed.rend());
}

// Feeds the decoder deep nesting, lengths that do not fit their input and numbers outside the
// expected range. Wrong framing must end in a refusal and an empty value; odd but well-formed
// numbers must still be readable.
TEST(Pkcs15Codec, HostileInputFailsCleanly)
{
    CAsn1Value<SecurityCondition_t> condition(asn_DEF_SecurityCondition);
    // Forty levels are accepted, which shows that the refusal below is about depth and not about
    // the way nestedNot() builds its octets.
    EXPECT_TRUE(CAsn1Codec::decode(nestedNot(40), condition));
    // Decodes into a value that already holds the first condition, so the check below also proves
    // that a failure clears the earlier content.
    EXPECT_FALSE(CAsn1Codec::decode(nestedNot(100000), condition));
    EXPECT_FALSE(condition);

    // Each row breaks one framing rule. In the fourth, the inner length announces four octets but
    // only three follow. In the row with 115 unused bits, a bit string may leave at most 7 unused.
    // The last two rows end before a length octet and before a tag.
    const Bytes badFraming[] = {
        {0x30, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x00}, // 8 length octets
        {0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x03},                                     // 5 length octets
        {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x00},                         // beyond the input
        {0x30, 0x05, 0x02, 0x84, 0x7F, 0xFF, 0xFF},                                     // inner length beyond
        {0x30, 0x03, 0x02, 0x05, 0x00},                                                 // inner beyond outer
        {0x30, 0x80, 0x02, 0x01, 0x01},                                                 // no end-of-contents
        {0x04, 0x80, 0x00, 0x00},                               // indefinite primitive
        {0x30, 0x07, 0x02, 0x01, 0x01, 0x03, 0x02, 0x73, 0xFF}, // 115 unused bits
        {0x30},
        {},
    };
    for (const Bytes& in : badFraming)
    {
        // A new value for each row, so nothing carries over from one row to the next.
        CAsn1Value<CIAInfo_t> info(asn_DEF_CIAInfo);
        EXPECT_FALSE(CAsn1Codec::decode(in, info));
        EXPECT_FALSE(info);
    }
    // An explicitly tagged choice of indefinite length whose closing
    // octets are 00 32 (no end-of-contents) is refused, not looped over.
    const Bytes openChoice = {0xBF, 0x08, 0x80, 0xA0, 0x00, 0x00, 0x04, 0x00, 0x00,
                              0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // BF 08 is context tag 8 written in the multi-octet form, and the 80 after it opens an
    // indefinite length.
    CAsn1Value<ODContent_t> od(asn_DEF_ODContent);
    EXPECT_FALSE(CAsn1Codec::decodeFileContent(openChoice.data(), openChoice.size(), od));

    size_t length = 0;
    // The length is indefinite, so the end is found at the closing 00 00. The EE behind it is
    // within the 8 octets given but not part of the element.
    EXPECT_TRUE(
        CAsn1Codec::checkFraming(Bytes{0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00, 0xEE}.data(), 8, length));
    // Two header octets, three for the integer and two end-of-contents octets.
    EXPECT_EQ(7u, length);

    // Negative numbers: held natively or as content octets, read without
    // fault, and refused by the range a reader asks for.
    CAsn1Value<PasswordAttributes_t> password(asn_DEF_PasswordAttributes);
    ASSERT_TRUE(CAsn1Codec::decode(Bytes{0x30, 0x0F, 0x03, 0x01, 0x00, 0x0A, 0x01, 0xFF, 0x02, 0x01, 0xFF,
                                         0x02, 0x01, 0x80, 0x80, 0x01, 0xFE},
                                   password));
    // The single content octets are two's complement: FF is -1, 80 is -128 and FE is -2.
    EXPECT_EQ(-1, password->minLength);
    EXPECT_EQ(-128, password->storedLength);
    EXPECT_EQ(-2, password->pinReference);
    // Decoding does not limit the number to the range a caller needs, so a caller has to test it
    // before use.
    EXPECT_FALSE(CAsn1Codec::isInRange(password->pinReference, 0, CAsn1Codec::kReferenceMax));
    long type = 0;
    EXPECT_TRUE(CAsn1Codec::getInteger(password->pwdType, type));
    EXPECT_EQ(-1, type);

    CAsn1Value<CSPKeyContainerIdsExtended_t> record(asn_DEF_CSPKeyContainerIdsExtended);
    ASSERT_TRUE(CAsn1Codec::decode(
        Bytes{0x30, 0x0D, 0x30, 0x08, 0x30, 0x06, 0x04, 0x01, 0x45, 0x02, 0x01, 0x01, 0x80, 0x01, 0xFF},
        record));
    // Starts with a value the input does not contain, so the test can see that the refused read
    // leaves it alone.
    long index = 7;
    EXPECT_FALSE(CAsn1Codec::getInteger(*record->index, 0, CAsn1Codec::kContainerIndexMax, index));
    EXPECT_EQ(7, index);
    // The same octet FF is readable when no range is asked for, so the refusal above came from the
    // range alone.
    EXPECT_TRUE(CAsn1Codec::getInteger(*record->index, index));
    EXPECT_EQ(-1, index);
}

// Writes native numbers as INTEGER content octets and reads them back, then checks the shortest
// form and inputs wider than a long.
TEST(Pkcs15Codec, IntegersConvertBothWays)
{
    // Chosen around the points where the length changes: 127 and -128 fit in one octet, 128 and
    // -129 need two. The two limits of long cover the widest values.
    const long numbers[] = {0, 1, 127, 128, 255, 256, -1, -128, -129, LONG_MAX, LONG_MIN};
    for (long number : numbers)
    {
        INTEGER_t integer = {};
        ASSERT_TRUE(CAsn1Codec::setInteger(integer, number));
        long back = 0;
        EXPECT_TRUE(CAsn1Codec::getInteger(integer, back));
        EXPECT_EQ(number, back);
        // Frees only the buffer that setInteger allocated, since the structure itself is on the
        // stack.
        ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_INTEGER, &integer);
    }
    INTEGER_t small = {};
    ASSERT_TRUE(CAsn1Codec::setInteger(small, 128));
    // A single 80 would read as -128, so a zero octet has to come first.
    EXPECT_EQ(2, small.size); // 00 80
    ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_INTEGER, &small);

    // A one followed by eight zero octets is 2 to the power of 64, more than a long can hold. This
    // INTEGER_t and the next point into arrays on the stack, so they must not be freed.
    unsigned char tooWide[9] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    INTEGER_t wide = {tooWide, 9};
    long value = 0;
    EXPECT_FALSE(CAsn1Codec::getInteger(wide, value));
    unsigned char padded[9] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x85};
    INTEGER_t negative = {padded, 9};
    // Nine octets are fine when the leading ones only repeat the sign: the eight FF add nothing
    // and 85 is 133 - 256 = -123.
    EXPECT_TRUE(CAsn1Codec::getInteger(negative, value));
    EXPECT_EQ(-123, value);
}

// Starts from values made in memory instead of decoded ones, including one with no alternative
// set, one large enough to make the output grow, and a moved one.
TEST(Pkcs15Codec, BuiltValueEncodesAndEmptyChoiceFails)
{
    CAsn1Value<ECPublicKeyChoice_t> key(asn_DEF_ECPublicKeyChoice);
    ASSERT_TRUE(key.create());
    // Filled beforehand so that the check below proves a failed encode empties the output.
    Bytes out = {0x01};
    EXPECT_FALSE(CAsn1Codec::encode(key, out)); // no alternative
    EXPECT_TRUE(out.empty());
    // The selector has to match the member that is filled next, because the encoder goes by it.
    key->present = ECPublicKeyChoice_PR_raw;
    ASSERT_EQ(0, OCTET_STRING_fromBuf(&key->choice.raw, "\x04\x01\x02", 3));
    ASSERT_TRUE(CAsn1Codec::encode(key, out));
    EXPECT_EQ(Bytes({0x04, 0x03, 0x04, 0x01, 0x02}), out);

    // A large value grows the buffer past any fixed size.
    CAsn1Value<ECPublicKeyChoice_t> big(asn_DEF_ECPublicKeyChoice);
    ASSERT_TRUE(big.create());
    big->present = ECPublicKeyChoice_PR_raw;
    std::string point(70000, 'x');
    ASSERT_EQ(0, OCTET_STRING_fromBuf(&big->choice.raw, point.data(), static_cast<int>(point.size())));
    ASSERT_TRUE(CAsn1Codec::encode(big, out));
    // 70000 is 0x11170 and needs three length octets, so the header 04 83 01 11 70 takes 5.
    EXPECT_EQ(70000u + 5, out.size());
    CAsn1Value<ECPublicKeyChoice_t> back(asn_DEF_ECPublicKeyChoice);
    EXPECT_TRUE(CAsn1Codec::decode(out, back));
    EXPECT_EQ(70000, back->choice.raw.size);

    // The move hands the decoded structure over and leaves the source empty, so the two values do
    // not both own it.
    CAsn1Value<ECPublicKeyChoice_t> moved(std::move(back));
    EXPECT_FALSE(back);
    EXPECT_TRUE(moved);
}

} // namespace
