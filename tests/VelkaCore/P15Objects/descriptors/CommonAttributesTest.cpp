/*
 * Checks what the descriptors take from the attributes shared by all entries: flags, label,
 * authId, user consent and access rules. Most tests decode hand-built bytes, pass them to
 * CommonObjectAttributesToP11 and look at the descriptor's rule list and the flags derived from
 * it, or write the entry again and compare. Rules read from the card take precedence over those
 * the object can supply, and supplied rules are kept after the first write. The later tests use
 * the rules to choose the credential for signing, and check how element lengths are computed from
 * raw bytes.
 */
#include "P15TestSupport.h"

#include <cwchar>
#include <memory>

#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCardData.h"
#include "Objects/CRSAPrivateKey.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "P15Objects/CP15CardDataObject.h"
#include "P15Objects/CP15RSAPrivateKeyObject.h"
#include "asn1/AuthenticationObjectPwd.h"
#include "asn1/CommonObjectAttributes.h"
#include "asn1/DataContainerObjectDO.h"
#include "objects/CFakeCardModule.h"
#include "objects/CFakePersoDesc.h"

namespace
{

CAsn1Value<CommonObjectAttributes_t> attributesOf(const Bytes& bytes)
{
    return decoded<CommonObjectAttributes_t>(asn_DEF_CommonObjectAttributes, bytes);
}

// Joins encoded rules without an outer SEQUENCE; a test that looks for the whole list in the
// output adds the 0x30 wrapper itself.
Bytes rules(std::initializer_list<Bytes> list)
{
    return cat(list);
}

// A data object whose rules come from the card object, and which names a
// PIN for private objects.
class CRuleData : public CCardData
{
public:
    explicit CRuleData(ICardModuleBase* module) : CCardData(module) {}
    // Counts the call before deciding, so refused requests show up in the counter too. On refusal
    // the list is left untouched.
    bool getAccessControlRules(AccessControlRuleWrapperList& list) override
    {
        ++asked;
        if (!answer)
            return false;
        list = supplied;
        return true;
    }
    // A negative crossReference stands for no PIN, which leaves 0x00 usable as a real authId.
    bool getCrossRefAutId(char& authId) override
    {
        if (crossReference < 0)
            return false;
        authId = static_cast<char>(crossReference);
        return true;
    }
    bool answer = false;
    int asked = 0;
    int crossReference = -1;
    AccessControlRuleWrapperList supplied{};
};

Bytes written(CP15CryptoObject& descriptor)
{
    CBuffer content(0);
    // A failure here is recorded but does not stop the test, so the bytes returned may then be
    // those of an unfilled buffer.
    EXPECT_EQ(0u, descriptor.GetP15Content(content));
    return bytesOf(content);
}

// The common attributes of a written data object entry.
CAsn1Value<DataContainerObjectDO_t> writtenEntry(CP15CryptoObject& descriptor)
{
    return decoded<DataContainerObjectDO_t>(asn_DEF_DataContainerObjectDO, written(descriptor));
}

} // namespace

TEST(CommonAttributes, FlagsLabelAuthIdAndConsentFromTheCard)
{
    struct Case
    {
        // Content of the BIT STRING: the first octet counts unused bits, the next holds the flags
        // from the top bit down. 06 C0 sets bit 0 (private) and bit 1 (modifiable), 07 80 just bit
        // 0, and 06 40 just bit 1. With 00 C0 00 both bits are set, yet the two flag octets make
        // the value ignored and both flags end up false.
        Bytes flags;
        bool isPrivate;
        bool modifiable;
    } cases[] = {
        {{0x06, 0xC0}, true, true},  {{0x07, 0x80}, true, false},
        {{0x06, 0x40}, false, true}, {{0x00, 0xC0, 0x00}, false, false}, // two octets: neither
        {{0x00}, false, false},                                          // no octet
    };
    for (const Case& c : cases)
    {
        CCardData data(nullptr);
        // Both flags start as true, so a false result proves that the read cleared them.
        data.setPrivate(1);
        data.setModifiable(1);
        CP15CardDataObject descriptor(&data);
        Bytes consent = tlv(0x02, Bytes{0x03});
        Bytes bytes = tlv(
            0x30, cat({tlv(0x0C, text("Label")), tlv(0x03, c.flags), tlv(0x04, Bytes{0x01, 0x02}), consent}));
        CAsn1Value<CommonObjectAttributes_t> attributes = attributesOf(bytes);
        EXPECT_EQ(0u, descriptor.CommonObjectAttributesToP11(attributes.get()));
        EXPECT_EQ(c.isPrivate, data.isPrivate());
        EXPECT_EQ(c.modifiable, data.isModifiable());
        CBuffer label(0);
        data.getLabel(label);
        EXPECT_EQ(text("Label"), bytesOf(label));
        EXPECT_TRUE(descriptor.isAuthIdPresent());
        EXPECT_EQ((Bytes{0x01, 0x02}), bytesOf(descriptor.getAuthId()));
        EXPECT_EQ(3u, descriptor.getUserConsent());
    }

    // Absent flags leave the object as it is.
    CCardData data(nullptr);
    data.setPrivate(1);
    CP15CardDataObject descriptor(&data);
    CAsn1Value<CommonObjectAttributes_t> attributes = attributesOf(tlv(0x30, tlv(0x0C, text("L"))));
    descriptor.CommonObjectAttributesToP11(attributes.get());
    // Present flags overwrite the object, as the table above shows, but a missing flags element
    // does not count as all bits zero.
    EXPECT_TRUE(data.isPrivate());
    EXPECT_FALSE(descriptor.isAuthIdPresent());
}

TEST(CommonAttributes, RuleTableAndDerivedFlags)
{
    // One used bit, bit 0: the read access mode.
    Bytes read = {0x07, 0x80};
    // Two unused bits leave six, and 0x04 is the last of them, bit 5: the signature access mode.
    Bytes sign = {0x02, 0x04};
    struct Case
    {
        const char* name;
        Bytes list;
        unsigned int count;
        // True when a read rule has the condition "always"; a read rule bound to an authId does
        // not count.
        bool readFree;
        // Set by the signature rule, and by none of the read rules in this table.
        bool explicitMode;
        // The first argument of authReference selects the method, and 0 is the one that gives
        // secure messaging. It counts alone or as a branch of an "or", but not inside an "and".
        bool secureMessaging;
    } cases[] = {
        {"always read", rules({rule(read, always())}), 1, true, false, false},
        {"read under authId", rules({rule(read, authIdCondition(1))}), 1, false, false, false},
        {"signature", rules({rule(sign, authIdCondition(1))}), 1, false, true, false},
        {"authReference with secure messaging", rules({rule(read, authReference(0, 1))}), 1, false, false,
         true},
        {"authReference with another method", rules({rule(read, authReference(1, 1))}), 1, false, false,
         false},
        {"or with secure messaging",
         rules({rule(read, tlv(0xA2, cat({authIdCondition(1), authReference(0, 2)})))}), 1, false, false,
         true},
        {"and with secure messaging",
         rules({rule(read, tlv(0xA1, cat({authIdCondition(1), authReference(0, 2)})))}), 1, false, false,
         false},
    };
    for (const Case& c : cases)
    {
        CCardData data(nullptr);
        CP15CardDataObject descriptor(&data);
        CAsn1Value<CommonObjectAttributes_t> attributes =
            attributesOf(commonAttributes("D", {0x07, 0x00}, {}, c.list));
        descriptor.CommonObjectAttributesToP11(attributes.get());
        EXPECT_EQ(c.count, descriptor.getAccessRules().count) << c.name;
        // The getters return integers, so each is compared with zero before it meets the bool of
        // the table.
        EXPECT_EQ(c.readFree, descriptor.isReadFree() != 0) << c.name;
        EXPECT_EQ(c.explicitMode, descriptor.isExplicitAccessMode() != 0) << c.name;
        EXPECT_EQ(c.secureMessaging, descriptor.useSecureMessaging() != 0) << c.name;
    }
}

TEST(CommonAttributes, TwelveRulesKeepTen)
{
    // The first ten rules use mode 07 00, a single bit that is zero, so they fill the list without
    // granting read or signature.
    Bytes list;
    for (int i = 0; i < 10; ++i)
        list = cat({list, rule({0x07, 0x00}, authIdCondition(1))});
    // The eleventh would grant read to all, the twelfth signature.
    list = cat({list, rule({0x07, 0x80}, always()), rule({0x02, 0x04}, always())});
    CCardData data(nullptr);
    CP15CardDataObject descriptor(&data);
    CAsn1Value<CommonObjectAttributes_t> attributes =
        attributesOf(commonAttributes("D", {0x07, 0x00}, {}, list));
    descriptor.CommonObjectAttributesToP11(attributes.get());
    // Surplus rules are dropped without an error, and the flags are derived from the ten kept. Had
    // the last two been looked at, both checks below would fail.
    EXPECT_EQ(10u, descriptor.getAccessRules().count);
    EXPECT_FALSE(descriptor.isReadFree());
    EXPECT_FALSE(descriptor.isExplicitAccessMode());
}

TEST(CommonAttributes, RulesReadFromTheCardAreWrittenBack)
{
    // One rule for each condition that can be written back: always, authId, authReference, and an
    // "and" of the last two. The third mode, 06 00 40, is two octets long and must keep its length
    // and unused bit count.
    Bytes list = rules({rule({0x07, 0x80}, always()), rule({0x02, 0x04}, authIdCondition(2)),
                        rule({0x06, 0x00, 0x40}, authReference(0, 3)),
                        rule({0x07, 0x80}, tlv(0xA1, cat({authIdCondition(1), authReference(1, 4)})))});
    Bytes common = commonAttributes("Data", {0x07, 0x80}, {0x01}, list);
    Bytes entry =
        seq({common, seq({tlv(0x04, Bytes{0x01})}), tlv(0xA1, seq({tlv(0x04, Bytes{0x50, 0x01})}))});
    CRuleData data(nullptr);
    CP15CardDataObject descriptor(&data);
    CAsn1Value<DataContainerObjectDO_t> value =
        decoded<DataContainerObjectDO_t>(asn_DEF_DataContainerObjectDO, entry);
    ASSERT_EQ(0u, descriptor.InitFromP15ToP11(value.get()));
    Bytes out = written(descriptor);
    // The match includes the outer tag and length, so an extra, missing or reordered rule would
    // break it.
    EXPECT_TRUE(contains(out, tlv(0x30, list))) << "rules as read";
    EXPECT_TRUE(contains(out, tlv(0x04, Bytes{0x01}))) << "authId as read";
    // With rules already read from the card, the object is never asked for its own.
    EXPECT_EQ(0, data.asked);
}

TEST(CommonAttributes, ObjectSuppliesRulesOnceAndCrossReferenceAuthId)
{
    CRuleData data(nullptr);
    data.setPrivate(1);
    data.setModifiable(0);
    data.crossReference = 0x05;
    data.answer = true;
    data.supplied.count = 1;
    // The same mode as a card's 02 04: one octet 0x04 with two unused bits, so bit 5, signature.
    data.supplied.rules[0].accessMode[0] = 0x04;
    data.supplied.rules[0].accessModeLength = 1;
    data.supplied.rules[0].unusedBits = 2;
    // Kind 2 is the condition that names an authId, here the PIN that is also the cross reference.
    data.supplied.rules[0].condition.kind = 2;
    data.supplied.rules[0].condition.authId = 0x05;
    CP15CardDataObject descriptor(&data);

    // This first write makes the descriptor fetch rules and authId from the object, since nothing
    // was read from a card.
    CAsn1Value<DataContainerObjectDO_t> first = writtenEntry(descriptor);
    ASSERT_TRUE(first);
    const CommonObjectAttributes_t& common = first->commonObjectAttributes;
    ASSERT_NE(nullptr, common.authId);
    EXPECT_EQ((Bytes{0x05}), Bytes(common.authId->buf, common.authId->buf + common.authId->size));
    ASSERT_NE(nullptr, common.flags);
    // Private without modifiable leaves bit 0 alone, 0x80.
    EXPECT_EQ(0x80, common.flags->buf[0]);
    ASSERT_NE(nullptr, common.accessControlRules);
    EXPECT_EQ(1, common.accessControlRules->list.count);
    // Writing also changes the descriptor: the flags derived from the supplied rules and the
    // authId are available afterwards.
    EXPECT_TRUE(descriptor.isExplicitAccessMode());
    EXPECT_TRUE(descriptor.isAuthIdPresent());

    // Kept: a second write neither asks again nor needs the cross reference.
    data.crossReference = 0x09;
    CAsn1Value<DataContainerObjectDO_t> second = writtenEntry(descriptor);
    ASSERT_TRUE(second);
    // Still 0x05, although the object would now answer 0x09.
    EXPECT_EQ(0x05, second->commonObjectAttributes.authId->buf[0]);
    EXPECT_EQ(1, data.asked);
}

TEST(CommonAttributes, WrittenFlagsAndAbsentRules)
{
    struct Case
    {
        bool isPrivate;
        bool modifiable;
        // Complete BIT STRING element, with trailing zero bits trimmed. Private alone needs one
        // bit, 07 80; modifiable needs two even when private is off, 06 40; with neither flag the
        // single octet is zero and no bits are counted as unused, 00 00.
        Bytes flags;
    } cases[] = {{false, false, {0x03, 0x02, 0x00, 0x00}},
                 {true, false, {0x03, 0x02, 0x07, 0x80}},
                 {true, true, {0x03, 0x02, 0x06, 0xC0}},
                 {false, true, {0x03, 0x02, 0x06, 0x40}}};
    for (const Case& c : cases)
    {
        CRuleData data(nullptr);
        data.setPrivate(c.isPrivate);
        data.setModifiable(c.modifiable);
        CP15CardDataObject descriptor(&data);
        // The object refuses to supply rules and has no cross reference, the defaults of
        // CRuleData.
        Bytes out = written(descriptor);
        // label (empty), flags, then the class attributes.
        EXPECT_TRUE(contains(out, cat({Bytes{0x0C, 0x00}, c.flags, Bytes{0x30}})))
            << c.isPrivate << c.modifiable;
        CAsn1Value<DataContainerObjectDO_t> entry =
            decoded<DataContainerObjectDO_t>(asn_DEF_DataContainerObjectDO, out);
        EXPECT_EQ(nullptr, entry->commonObjectAttributes.accessControlRules);
        EXPECT_EQ(nullptr, entry->commonObjectAttributes.authId);
    }
}

TEST(CommonAttributes, NotAndOrRulesCannotBeWritten)
{
    // A "not" around "always", and an "or" of two authIds. Both are accepted when read; the
    // failure comes when the entry is written.
    const Bytes conditions[] = {tlv(0xA0, always()),
                                tlv(0xA2, cat({authIdCondition(1), authIdCondition(2)}))};
    for (const Bytes& condition : conditions)
    {
        // Must exist before the write, so that the error message is captured.
        CLogCapture log;
        CCardData data(nullptr);
        CP15CardDataObject descriptor(&data);
        CAsn1Value<CommonObjectAttributes_t> attributes =
            attributesOf(commonAttributes("D", {0x07, 0x00}, {}, rule({0x07, 0x80}, condition)));
        descriptor.CommonObjectAttributesToP11(attributes.get());
        // Filled beforehand to show that a failed write leaves the caller's buffer as it was.
        CBuffer content(CString("AABB"));
        EXPECT_EQ(CP15CryptoObject::kFailure, descriptor.GetP15Content(content));
        EXPECT_EQ((Bytes{0xAA, 0xBB}), bytesOf(content));
        EXPECT_NE(std::string::npos, log.text().find("Error during P15 Opaque Object serializing"));
    }
}

TEST(CommonAttributes, CloneCarriesTheState)
{
    CCardData data(nullptr);
    CP15CardDataObject descriptor(&data);
    CAsn1Value<CommonObjectAttributes_t> attributes = attributesOf(
        commonAttributes("D", {0x07, 0x00}, {0x07},
                         rules({rule({0x07, 0x80}, always()), rule({0x07, 0x80}, authReference(0, 1))})));
    descriptor.CommonObjectAttributesToP11(attributes.get());
    // Declared after the data object, so the clone is destroyed before the object it points to.
    std::unique_ptr<CObjectDesc> copy(descriptor.clone());
    CP15CardDataObject* clone = dynamic_cast<CP15CardDataObject*>(copy.get());
    ASSERT_NE(nullptr, clone);
    // The clone points to the same card object; the object itself is not duplicated.
    EXPECT_EQ(&data, clone->getCryptoObject());
    EXPECT_EQ(2u, clone->getAccessRules().count);
    EXPECT_TRUE(clone->isReadFree());
    EXPECT_TRUE(clone->useSecureMessaging());
    EXPECT_EQ((Bytes{0x07}), bytesOf(clone->getAuthId()));
    // Copying a descriptor onto itself must not lose its rules.
    clone->copyObject(clone);
    EXPECT_EQ(2u, clone->getAccessRules().count);
}

// Sets up a card view holding PIN credentials and asks a private key's descriptor which of them is
// needed for signing. addPin must run before credentialFor, because the lookup matches the authId
// in the key's rules against the PINs present in the view. The result is a role name: user,
// signature or admin.
class CredentialForSign : public ::testing::Test
{
protected:
    // The module is declared before the profile, so it is already constructed when its address is
    // passed on. The call in the body completes the link in the other direction.
    CredentialForSign() : profile(&module) { module.setPersoDesc(&profile); }

    // A PIN credential of the view with that authId and those flags.
    void addPin(unsigned char authId, Bytes flags)
    {
        PwdEntry entry;
        entry.authId = {authId};
        entry.flags = flags;
        CCryptoObject* object = new CCryptoObject(&module);
        pins.emplace_back(new CP15AuthenticationPwdObject(object));
        // The object gets a plain pointer to the descriptor, which stays owned by the pins vector.
        object->setObjectDesc(pins.back().get());
        CAsn1Value<AuthenticationObjectPwd_t> value =
            decoded<AuthenticationObjectPwd_t>(asn_DEF_AuthenticationObjectPwd, entry.encode());
        // A fatal assertion leaves just this helper. The test goes on, but the credential is not
        // added to the view.
        ASSERT_EQ(0u, pins.back()->InitFromP15ToP11(value.get()));
        profile.getLogicalCardView()->addCredential(object);
    }

    std::wstring credentialFor(const Bytes& list)
    {
        // A new key and descriptor for each call, so no rules carry over from the previous lookup.
        key.reset(new CRSAPrivateKey(&module));
        descriptor.reset(new CP15RSAPrivateKeyObject(key.get()));
        CAsn1Value<CommonObjectAttributes_t> attributes =
            attributesOf(commonAttributes("K", {0x07, 0x80}, {}, list));
        descriptor->CommonObjectAttributesToP11(attributes.get());
        const wchar_t* name = nullptr;
        // The name comes back twice, as the return value and through the argument, and both must
        // be the same pointer. A null name becomes an empty string for the comparison.
        const wchar_t* result = descriptor->getCredentialTypeForSign(name);
        EXPECT_EQ(name, result);
        return name != nullptr ? std::wstring(name) : std::wstring();
    }

    // Declared first and so destroyed last: the credentials keep plain pointers to these
    // descriptors, which must outlive the module and the profile.
    std::vector<std::unique_ptr<CP15AuthenticationPwdObject>> pins;
    CFakeCardModule module;
    CFakePersoDesc profile;
    std::unique_ptr<CRSAPrivateKey> key;
    std::unique_ptr<CP15RSAPrivateKeyObject> descriptor;
};

TEST_F(CredentialForSign, NamesThePinOfTheFirstSigningRule)
{
    // All three PINs share the bit 0x08 in the first flag octet. Adding 0x40 gives 0x48 and the
    // signature role; adding 0x02 gives 0x0A and the admin role.
    addPin(0x01, {0x00, 0x08, 0x00}); // user
    addPin(0x02, {0x00, 0x48, 0x00}); // local: signature
    addPin(0x03, {0x00, 0x0A, 0x00}); // unblocking: admin
    // With no rules at all the lookup falls back to the user PIN.
    EXPECT_EQ(L"user", credentialFor(Bytes()));
    EXPECT_EQ(L"signature", credentialFor(rules({rule({0x02, 0x04}, authIdCondition(2))})));
    EXPECT_EQ(L"admin", credentialFor(rules({rule({0x02, 0x04}, authIdCondition(3))})));
    // No PIN has authId 9, so an unmatched signing rule also ends at the user PIN.
    EXPECT_EQ(L"user", credentialFor(rules({rule({0x02, 0x04}, authIdCondition(9))})));
    // Read rules do not count; the first signing rule wins.
    EXPECT_EQ(L"admin", credentialFor(rules({rule({0x07, 0x80}, authIdCondition(2)),
                                             rule({0x02, 0x04}, authIdCondition(3)),
                                             rule({0x02, 0x04}, authIdCondition(2))})));
    // Internal authentication alone, as two octets.
    EXPECT_EQ(L"signature", credentialFor(rules({rule({0x06, 0x00, 0x40}, authIdCondition(2))})));
    // Here the signature bit 0x04 is set together with the internal authentication bit 0x40. This
    // two-octet mode is not taken as a signing rule, so PIN 2 is passed over and the user fallback
    // applies.
    EXPECT_EQ(L"user", credentialFor(rules({rule({0x06, 0x04, 0x40}, authIdCondition(2))})));
}

TEST_F(CredentialForSign, LookupLeavesTheCardsRuleAsItWas)
{
    addPin(0x00, {0x00, 0x0A, 0x00}); // the PIN looked up for a rule without authId
    // An authReference condition carries no authId, so the lookup uses authId 0 and finds the
    // admin PIN added above.
    Bytes internalAuth = rule({0x06, 0x00, 0x40}, authReference(1, 3));
    EXPECT_EQ(L"admin", credentialFor(rules({internalAuth})));
    // Kind 3 is the authReference condition. If the lookup changed the stored rule while
    // searching, the entry written below would differ from the card's.
    EXPECT_EQ(3u, descriptor->getAccessRules().rules[0].condition.kind);
    CBuffer content(0);
    key->setID(CBuffer(CString("01")));
    ASSERT_EQ(0u, descriptor->GetP15Content(content));
    EXPECT_TRUE(contains(bytesOf(content), internalAuth));
}

TEST(StructureLength, OfElementsAndCardBytes)
{
    Bytes octets(300, 0x00);
    octets[0] = 0x04;
    octets[1] = 0x82;
    octets[2] = 0x01;
    octets[3] = 0x00;
    // 82 announces two length octets, 01 00 is 256, and the four header octets bring the total to
    // 260.
    EXPECT_EQ(260u, CP15CryptoObject::getP15SturcLength(octets.data()));
    const unsigned char indefinite[] = {0x30, 0x80};
    // The indefinite form states no length, so the result covers just the tag and the length
    // octet.
    EXPECT_EQ(2u, CP15CryptoObject::getP15SturcLength(indefinite));

    struct Case
    {
        Bytes bytes;
        // Number of octets the caller holds; an element whose total exceeds it is refused. 04 03
        // needs 2 + 3 = 5 octets, so it passes with 5 and fails with 4. With 84 FF FF FF FF,
        // adding the six header octets in 32 bits would wrap round to 5 and seem to fit, yet it
        // must be refused.
        unsigned int available;
        unsigned int status;
        unsigned int length;
    } cases[] = {
        {{0x04, 0x03, 0x01, 0x02, 0x03}, 5, 0, 5},
        {{0x04, 0x03, 0x01, 0x02}, 4, CP15CryptoObject::kBadStructureLength, 0},
        {{0x30, 0x80}, 2, 0, 2},
        {{0x04, 0x84, 0x00, 0x00, 0x00, 0x01, 0xAA}, 7, 0, 7},
        {{0x04, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0xAA}, 8, CP15CryptoObject::kBadStructureLength, 0},
        {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, 6, CP15CryptoObject::kBadStructureLength, 0},
        {{0x04, 0x82, 0x01}, 3, CP15CryptoObject::kBadStructureLength, 0},
        {{0x04}, 1, CP15CryptoObject::kBadStructureLength, 0},
    };
    for (const Case& c : cases)
    {
        // A start value that no case expects, so a length of 0 shows that failures set the output
        // too.
        unsigned int length = 99;
        EXPECT_EQ(c.status, CP15CryptoObject::getP15SturcLength(c.bytes.data(), c.available, length));
        EXPECT_EQ(c.length, length);
    }
    const unsigned char tooMany[] = {0x04, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01};
    // This overload has no status to return, so it reports five length octets as a length of 0.
    EXPECT_EQ(0u, CP15CryptoObject::getP15SturcLength(tooMany));
}
