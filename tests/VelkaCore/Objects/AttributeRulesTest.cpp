/*
 * Checks which attributes cryptographic objects let a caller write, and how key objects answer for
 * labels, defaults, salts, clones and refused operations. Objects start out open: writes are taken
 * until initialize has loaded a template, and from then on each class applies its own rules. The
 * tests walk objects through that switch, with a table of rows run against fresh objects made by
 * name. Typed setters such as setModifiable and setLabel go around the rules, and the tests use
 * them to reach states that setAttribute would refuse. Each test builds its own objects, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Objects/CCryptoObject.h"
#include "Objects/CKey.h"
#include "Objects/CObjectDesc.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "P15Objects/CP15KeyObject.h"
#include "objects/CFakePrivateKey.h"
#include "objects/CFakePublicKey.h"

namespace
{

// A type outside the class rules: it is stored before initialize and refused with 18 afterwards by
// CPrivateKey.
const unsigned int kUnknownType = 0x9999;

// Hands a new object to the caller, who must delete it; the tests put it straight into a
// unique_ptr.
typedef std::function<CCryptoObject*()> Factory;

struct ClassUnderTest
{
    // Lookup key for makeByName and the label in failure messages.
    const char* name;
    Factory make;
};

const std::vector<ClassUnderTest>& allClasses()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // The two rows for private and public keys create the fake subclasses but carry the plain
    // class name, which is the name the rule rows use.
    static const std::vector<ClassUnderTest> classes = {
        {"CCryptoObject", [] { return new CCryptoObject(nullptr); }},
        {"CKey", [] { return new CKey(nullptr); }},
        {"CPrivateKey", [] { return new CFakePrivateKey(nullptr); }},
        {"CPublicKey", [] { return new CFakePublicKey(nullptr); }},
    };
    return classes;
}

// Compares names by content and returns nullptr when none fits, so a mistyped class in a rule row
// ends in a failed assertion rather than a null call.
CCryptoObject* makeByName(const std::string& name)
{
    for (const ClassUnderTest& c : allClasses())
        if (name == c.name)
            return c.make();
    return nullptr;
}

// Writes the single byte 1 under the given type and returns the status. The value is the same for
// labels, classes and flags alike, so differences in the outcome come from the type and the state
// of the object.
unsigned int setOne(CCryptoObject& object, unsigned int type)
{
    unsigned char byte = 1;
    return object.setAttribute(CAttribute(type, &byte, 1));
}

TEST(AttributeRulesTest, BeforeInitializeEverythingIsAccepted)
{
    const unsigned int types[] = {CKA_CLASS,   CKA_TOKEN,   CKA_MODIFIABLE, CKA_KEY_TYPE,
                                  CKA_LOCAL,   CKA_SIGN,    CKA_ENCRYPT,    CKA_VERIFY,
                                  CKA_TRUSTED, CKA_SUBJECT, CKA_VALUE,      kUnknownType};
    for (const ClassUnderTest& c : allClasses())
    {
        std::unique_ptr<CCryptoObject> object(c.make());
        // Read-only is set before the writes because this flag turns an accepted CKA_LABEL from 0
        // into 16 once initialize has run; here it must have no effect yet.
        object->setModifiable(0);
        for (unsigned int type : types)
            EXPECT_EQ(0u, setOne(*object, type)) << c.name << " type 0x" << std::hex << type;
        // Status 0 has to mean that the value was stored, not that an unfamiliar type was quietly
        // dropped.
        EXPECT_NE(nullptr, object->getAttribute(kUnknownType)) << c.name;
    }
}

// One expected outcome for one write on an initialised object. Each row gets an object of its own,
// so rows can be added or moved freely.
struct Rule
{
    // Key classes repeat some rows of the more general ones: CKA_TOKEN gives 16 for both
    // CCryptoObject and CPrivateKey, and CKA_LOCAL gives 16 for both CKey and CPrivateKey. A rule
    // lost on the way to a more specific class therefore shows up.
    const char* cls;
    unsigned int type;
    // With false, types that would be stored give 16 instead of 0. Types a key class does not
    // accept still give 18, such as CKA_SIGN on CKey, while CCryptoObject gives 16 for CKA_SIGN,
    // so there the read-only state outranks the type check.
    bool modifiable;
    unsigned int expected;
};

// After initialize: 16 read-only, 18 not accepted by the class, 0 stored.
const Rule kRules[] = {
    {"CCryptoObject", CKA_CLASS, true, 16},
    {"CCryptoObject", CKA_TOKEN, true, 16},
    {"CCryptoObject", CKA_PRIVATE, true, 16},
    {"CCryptoObject", CKA_MODIFIABLE, true, 16},
    {"CCryptoObject", CKA_LABEL, true, 0},
    {"CCryptoObject", CKA_SIGN, true, 18},
    {"CCryptoObject", CKA_LABEL, false, 16},
    {"CCryptoObject", CKA_SIGN, false, 16},

    {"CKey", CKA_KEY_TYPE, true, 16},
    {"CKey", CKA_DERIVE, true, 16},
    {"CKey", CKA_LOCAL, true, 16},
    {"CKey", CKA_KEY_GEN_MECHANISM, true, 16},
    {"CKey", CKA_ID, true, 0},
    {"CKey", CKA_START_DATE, true, 0},
    {"CKey", CKA_END_DATE, true, 0},
    {"CKey", CKA_CLASS, true, 16},
    {"CKey", CKA_SIGN, true, 18},
    {"CKey", CKA_ID, false, 16},
    {"CKey", CKA_END_DATE, false, 16},
    {"CKey", CKA_LABEL, false, 16},
    {"CKey", CKA_SIGN, false, 18},

    {"CPrivateKey", CKA_SIGN, true, 16},
    {"CPrivateKey", CKA_SIGN_RECOVER, true, 16},
    {"CPrivateKey", CKA_DECRYPT, true, 16},
    {"CPrivateKey", CKA_UNWRAP, true, 16},
    {"CPrivateKey", CKA_NEVER_EXTRACTABLE, true, 16},
    {"CPrivateKey", CKA_ALWAYS_SENSITIVE, true, 16},
    {"CPrivateKey", CKA_SECONDARY_AUTH, true, 16},
    {"CPrivateKey", CKA_AUTH_PIN_FLAGS, true, 16},
    {"CPrivateKey", CKA_KEY_TYPE, true, 16},
    {"CPrivateKey", CKA_LOCAL, true, 16},
    {"CPrivateKey", CKA_TOKEN, true, 16},
    {"CPrivateKey", CKA_SUBJECT, true, 0},
    {"CPrivateKey", CKA_SENSITIVE, true, 0},
    {"CPrivateKey", CKA_EXTRACTABLE, true, 0},
    {"CPrivateKey", CKA_ALWAYS_AUTHENTICATE, true, 0},
    {"CPrivateKey", CKA_WRAP_WITH_TRUSTED, true, 0},
    {"CPrivateKey", CKA_ID, true, 0},
    {"CPrivateKey", CKA_LABEL, true, 0},
    {"CPrivateKey", CKA_ENCRYPT, true, 18},
    {"CPrivateKey", CKA_VERIFY, true, 18},
    {"CPrivateKey", kUnknownType, true, 18},
    {"CPrivateKey", CKA_SUBJECT, false, 16},
    {"CPrivateKey", CKA_SENSITIVE, false, 16},
    {"CPrivateKey", CKA_EXTRACTABLE, false, 16},
    {"CPrivateKey", CKA_ALWAYS_AUTHENTICATE, false, 16},
    {"CPrivateKey", CKA_START_DATE, false, 16},
    {"CPrivateKey", CKA_ENCRYPT, false, 18},

    {"CPublicKey", CKA_ENCRYPT, true, 16},
    {"CPublicKey", CKA_WRAP, true, 16},
    {"CPublicKey", CKA_VERIFY, true, 16},
    {"CPublicKey", CKA_VERIFY_RECOVER, true, 16},
    {"CPublicKey", CKA_DERIVE, true, 16},
    {"CPublicKey", CKA_TRUSTED, true, 0},
    {"CPublicKey", CKA_SUBJECT, true, 0},
    {"CPublicKey", CKA_WRAP_WITH_TRUSTED, true, 0},
    {"CPublicKey", CKA_SENSITIVE, true, 0},
    {"CPublicKey", CKA_EXTRACTABLE, true, 0},
    {"CPublicKey", CKA_SIGN, true, 18},
    {"CPublicKey", CKA_DECRYPT, true, 18},
    {"CPublicKey", CKA_TRUSTED, false, 16},
    {"CPublicKey", CKA_SUBJECT, false, 16},
    {"CPublicKey", CKA_EXTRACTABLE, false, 16},
    {"CPublicKey", CKA_SIGN, false, 18},
};

TEST(AttributeRulesTest, InitializedObjectsFollowTheirClassRules)
{
    for (const Rule& rule : kRules)
    {
        std::unique_ptr<CCryptoObject> object(makeByName(rule.cls));
        ASSERT_NE(nullptr, object);
        // An empty template is enough: it is the initialize call that switches the rules on, and
        // the object keeps its defaults.
        CTemplate none;
        ASSERT_EQ(0u, object->initialize(none));
        // The typed writer passes over the rules.
        object->setModifiable(rule.modifiable ? 1 : 0);
        EXPECT_EQ(rule.expected, setOne(*object, rule.type))
            << rule.cls << " type 0x" << std::hex << rule.type
            << (rule.modifiable ? "" : " read-only object");
    }
}

TEST(AttributeRulesTest, InitializeTakesTheTemplateThenLocksTheRules)
{
    unsigned char yes = 1;
    unsigned char label[] = {'k', '1'};
    // CKA_LOCAL and CKA_SIGN are read-only on an initialised private key, yet a template may carry
    // them; CKA_LABEL is writable in both phases.
    CK_ATTRIBUTE list[] = {
        {CKA_LOCAL, &yes, 1},
        {CKA_LABEL, label, 2},
        {CKA_SIGN, &yes, 1},
    };
    CTemplate values(list, 3);
    CFakePrivateKey key;
    EXPECT_EQ(0u, key.initialize(values));
    EXPECT_TRUE(key.isInitialize());
    EXPECT_TRUE(key.isLocal());
    // The same type that the template has just set is now refused. As this comes before the
    // staleness check, that check also shows that a refused write does not mark the object as
    // changed.
    EXPECT_EQ(16u, setOne(key, CKA_LOCAL));
    // Staleness is only tracked once the rules apply.
    EXPECT_TRUE(key.isAttributUpToDate());
    EXPECT_EQ(0u, setOne(key, CKA_LABEL));
    EXPECT_FALSE(key.isAttributUpToDate());
}

// Shows that modifyAttributes is all or nothing: one refused type in the template keeps the other
// values from being changed too.
TEST(AttributeRulesTest, FailedMultiAttributeWriteLeavesTheObjectAsItWas)
{
    CFakePrivateKey key;
    CTemplate none;
    key.initialize(none);
    unsigned char oldLabel[] = {'o', 'l', 'd'};
    // The typed setter does not mark the attributes stale; otherwise the isAttributUpToDate check
    // after the refused change would fail.
    key.setLabel(CBuffer(oldLabel, 3));

    // Label and subject may change, but CKA_SIGN (between them in type
    // order: 0x3, 0x101, 0x108) is read-only.
    unsigned char newLabel[] = {'n', 'e', 'w'};
    unsigned char subject[] = {0x30, 0x00};
    unsigned char no = 0;
    // CKA_SIGN stands last so that the later template can leave it out by passing a count of 2.
    // Its place here does not affect processing, which follows type order.
    CK_ATTRIBUTE list[] = {
        {CKA_LABEL, newLabel, 3},
        {CKA_SUBJECT, subject, 2},
        {CKA_SIGN, &no, 1},
    };
    CTemplate change(list, 3);
    // CKA_LABEL comes before CKA_SIGN in type order, so a version that wrote attributes one by one
    // would already have replaced the label when the refusal came.
    EXPECT_EQ(16u, key.modifyAttributes(change));

    CBuffer label(0), currentSubject(0);
    key.getLabel(label);
    key.getSubject(currentSubject);
    EXPECT_EQ(0, std::memcmp(label.GetLPBYTE(), oldLabel, 3));
    // CKA_SUBJECT comes after CKA_SIGN, so label and subject together cover both sides of the
    // refused attribute.
    EXPECT_EQ(0, currentSubject.GetLength());
    // The template asked for 0, so a true answer means that the refused value was not stored
    // either.
    EXPECT_TRUE(key.canSign());
    EXPECT_TRUE(key.isAttributUpToDate());

    // Without the refused attribute the same write goes through.
    CTemplate allowed(list, 2);
    EXPECT_EQ(0u, key.modifyAttributes(allowed));
    key.getLabel(label);
    EXPECT_EQ(0, std::memcmp(label.GetLPBYTE(), newLabel, 3));
    key.getSubject(currentSubject);
    EXPECT_EQ(2, currentSubject.GetLength());
}

// A value equal to the one already held is not a change, so it passes even on a read-only object
// and even for CKA_TOKEN, which is read-only in itself. Equality therefore has to be looked at
// before the rules.
TEST(AttributeRulesTest, ModifyWithEqualValuesChangesNothing)
{
    CCryptoObject object(nullptr);
    CTemplate none;
    object.initialize(none);
    object.setModifiable(0);
    // These are the values a fresh object holds: an empty label and a token flag of 0.
    CTemplate same;
    same.setAttribute(CAttribute(CKA_LABEL, nullptr, 0));
    same.setBool(CKA_TOKEN, 0);
    EXPECT_EQ(0u, object.modifyAttributes(same));
    CTemplate empty;
    EXPECT_EQ(0u, object.modifyAttributes(empty));
    // The label still matches, but a single differing value is enough to bring the rules into play
    // and get 16.
    same.setBool(CKA_TOKEN, 1);
    EXPECT_EQ(16u, object.modifyAttributes(same));
}

// isValidTemplate judges the types in a template without writing anything. Its answer is separate
// from the write rules: CKA_EXTRACTABLE can be written on an initialised private key, yet a
// template holding it is not valid for one, while for a public key it is.
TEST(AttributeRulesTest, ValidTemplateHonoursTheAcceptedFlag)
{
    CTemplate local, extractable, label;
    local.setBool(CKA_LOCAL, 1);
    extractable.setBool(CKA_EXTRACTABLE, 1);
    // A boolean under CKA_LABEL will do, since the check looks at the type and not at the value.
    label.setBool(CKA_LABEL, 1);
    for (const char* name : {"CKey", "CPrivateKey", "CPublicKey"})
    {
        // The result is used at once, so the names in this loop must match entries of allClasses
        // exactly.
        std::unique_ptr<CCryptoObject> key(makeByName(name));
        EXPECT_FALSE(key->isValidTemplate(local)) << name;
        EXPECT_TRUE(key->isValidTemplate(label)) << name;
    }
    CFakePrivateKey privateKey;
    CFakePublicKey publicKey;
    EXPECT_FALSE(privateKey.isValidTemplate(extractable));
    EXPECT_TRUE(publicKey.isValidTemplate(extractable));
}

TEST(AttributeRulesTest, AttributeReadsAndMatches)
{
    CCryptoObject object(nullptr);
    // A bare object has no class yet and reports all bits set, so callers must not take 0 for "no
    // class".
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFUL, object.getObjectClass());
    EXPECT_EQ(0xFFFFFFFFu, object.getObjectIndex());
    unsigned int length = 0;
    // An attribute the object does not hold gives 13, the status a CAttribute without a value
    // gives as well.
    EXPECT_EQ(13u, object.getAttributeValue(CKA_VALUE, nullptr, &length));
    // A null destination asks only for the length; the class is held as an 8-byte integer.
    EXPECT_EQ(0u, object.getAttributeValue(CKA_CLASS, nullptr, &length));
    EXPECT_EQ(8u, length);

    unsigned char id[] = {1, 2};
    CAttribute emptyLabel(CKA_LABEL, nullptr, 0);
    CAttribute someLabel(CKA_LABEL, id, 2);
    // A bare CCryptoObject holds no CKA_ID, and a type that is absent counts as no match.
    CAttribute missing(CKA_ID, id, 2);
    EXPECT_TRUE(object.isMatchAttribut(&emptyLabel));
    EXPECT_FALSE(object.isMatchAttribut(&someLabel));
    EXPECT_FALSE(object.isMatchAttribut(&missing));
    // Once the label changes, the two answers swap: an empty label is a value to compare, not a
    // wildcard that fits any object.
    object.setLabel(CBuffer(id, 2));
    EXPECT_TRUE(object.isMatchAttribut(&someLabel));
    EXPECT_FALSE(object.isMatchAttribut(&emptyLabel));
}

// A bare object's copy comes out with every attribute, initialised as the source.
TEST(AttributeRulesTest, CloneCarriesAttributesAndItsOwnDescriptor)
{
    CCryptoObject object(nullptr);
    CTemplate values;
    unsigned char label[] = {'a'};
    values.setBuffer(CKA_LABEL, CBuffer(label, 1));
    values.setBool(CKA_TOKEN, 1);
    ASSERT_EQ(0u, object.initialize(values));
    object.setEFID(0x3401);
    object.setSessionID(7);
    // The descriptor and the object point at each other, which is the link the clone has to
    // rebuild for itself.
    CObjectDesc descriptor(&object);
    object.setObjectDesc(&descriptor);

    // The clone belongs to the caller. The cast afterwards only borrows it, and also proves that
    // the copy kept its dynamic type.
    std::unique_ptr<CCardObject> copy(object.clone());
    CCryptoObject* clone = dynamic_cast<CCryptoObject*>(copy.get());
    ASSERT_NE(nullptr, clone);
    EXPECT_TRUE(clone->isInitialize());
    EXPECT_TRUE(clone->isToken());
    EXPECT_TRUE(clone->isMatchAttribut(values.getAttribute(CKA_LABEL)));
    EXPECT_EQ(7u, clone->getSessionID());
    EXPECT_EQ(0x3401u, clone->getEFID());
    // A refused write shows that the rules are in force on the clone, beyond the flag that
    // isInitialize reports.
    EXPECT_EQ(16u, setOne(*clone, CKA_TOKEN));
    ASSERT_NE(nullptr, clone->getObjectDesc());
    EXPECT_NE(&descriptor, clone->getObjectDesc());
    // A descriptor copied by pointer would lead from the clone back to the source, so the clone's
    // own descriptor must name the clone, and the source's must stay as it was.
    EXPECT_EQ(clone, clone->getObjectDesc()->getCryptoObject());
    EXPECT_EQ(&object, descriptor.getCryptoObject());
}

// setLabel takes a label for little-endian UTF-16 when its length is even and it contains a zero
// byte, and then stores it as UTF-8. Other labels are kept byte for byte. For the surrogate pair,
// 3D D8 00 DE gives the units D83D and DE00, which is code point 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600, stored as F0 9F 98 80. A terminating zero unit is dropped.
TEST(LabelTest, Utf16HeuristicAndFolding)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> in;
        std::vector<unsigned char> stored;
    } cases[] = {
        {"UTF-16 ASCII", {0x41, 0x00, 0x42, 0x00}, {0x41, 0x42}},
        {"odd length", {0x41, 0x00, 0x42}, {0x41, 0x00, 0x42}},
        {"no zero byte", {0x41, 0x42}, {0x41, 0x42}},
        {"empty", {}, {}},
        {"Latin-1 letter", {0xE9, 0x00}, {0xC3, 0xA9}},
        {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, {0xF0, 0x9F, 0x98, 0x80}},
        {"terminated", {0x41, 0x00, 0x00, 0x00}, {0x41}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CCryptoObject object(nullptr);
        // data() of an empty vector need not be null, so the empty case passes nullptr explicitly.
        CBuffer in(c.in.empty() ? nullptr : c.in.data(), static_cast<int>(c.in.size()));
        object.setLabel(in);
        CBuffer out(0);
        object.getLabel(out);
        EXPECT_EQ(c.stored, out.GetVector());
        // The attribute itself must hold the folded form, not just the buffer handed to the
        // caller.
        EXPECT_EQ(static_cast<int>(c.stored.size()), object.getAttribute(CKA_LABEL)->getLength());
    }
}

TEST(LabelTest, ReadingFoldsALabelStoredAsUtf16)
{
    CCryptoObject object(nullptr);
    unsigned char raw[] = {0x4B, 0x00, 0x31, 0x00};
    // setAttribute stores the four bytes as they are; folding is left to the label methods.
    ASSERT_EQ(0u, object.setAttribute(CAttribute(CKA_LABEL, raw, 4)));
    EXPECT_EQ(4, object.getAttribute(CKA_LABEL)->getLength());
    CBuffer out(0);
    object.getLabel(out);
    EXPECT_EQ(std::vector<unsigned char>({0x4B, 0x31}), out.GetVector());
    // getLabel writes the folded label back into the object, so reading changes the stored length
    // from 4 to 2.
    EXPECT_EQ(2, object.getAttribute(CKA_LABEL)->getLength());

    // The zero byte may also come first in a pair; an odd length or an empty input rules UTF-16
    // out.
    unsigned char two[] = {0x00, 0x41};
    unsigned char odd[] = {0x00, 0x41, 0x42};
    EXPECT_TRUE(CheckIsUnicode(two, 2));
    EXPECT_FALSE(CheckIsUnicode(odd, 3));
    EXPECT_FALSE(CheckIsUnicode(nullptr, 0));
}

// Gives tests a way to put a salt into a key through the protected members. Buffer and length are
// replaced together, as getSalt reports the length and copies from the buffer.
class SaltedKey : public CKey
{
public:
    SaltedKey() : CKey(nullptr) {}
    void giveSalt(unsigned int length)
    {
        // Frees the salt of an earlier call; the array form matches the new[] that follows.
        delete[] m_salt;
        m_salt = new unsigned char[length];
        std::memset(m_salt, 0x5A, length);
        m_saltLength = length;
    }
};

TEST(KeyTest, FreshKeyDefaultsAndKeyType)
{
    CKey key(nullptr);
    EXPECT_EQ(0x10u, key.getKeyType());
    EXPECT_EQ(0x70u, key.getAlgID());
    EXPECT_EQ(0xFFFFFFFFu, key.getKeyGenMechanism());
    _CRYPTO_DATE start = key.getStartDate(), end = key.getEndDate();
    // An unset date is eight '0' characters, not zero bytes, and has no terminator, hence memcmp
    // over exactly 8.
    EXPECT_EQ(0, std::memcmp(&start, "00000000", 8));
    EXPECT_EQ(0, std::memcmp(&end, "00000000", 8));
    EXPECT_TRUE(key.canMac());
    EXPECT_FALSE(key.canSign());

    // setKeyType moves the algorithm and the key spec, while getKeyType goes on reporting 0x10.
    // Code that needs the value set here must ask getKeySpec.
    key.setKeyType(0x13);
    EXPECT_EQ(0x6601u, key.getAlgID());
    EXPECT_EQ(0x13u, key.getKeySpec());
    EXPECT_EQ(0x10u, key.getKeyType());

    CKey des3(nullptr);
    CTemplate values;
    // A key type arriving through the template must lead to the same derived settings as a call to
    // setKeyType.
    values.setInteger(CKA_KEY_TYPE, 0x15);
    ASSERT_EQ(0u, des3.initialize(values));
    EXPECT_EQ(0x15u, des3.getKeySpec());
    EXPECT_EQ(0x6603u, des3.getAlgID());

    // computeAlgId works from its argument, not from the type the key already has. The last row
    // shows the fallback: 0x1F has no entry of its own and gives 0x70, the value a fresh key
    // reports.
    const struct
    {
        unsigned int value, algId;
    } algIds[] = {{1, 0xA400}, {2, 0x2400}, {0x11, 0x6602}, {0x12, 0x6801}, {0x14, 0x6609}, {0x1F, 0x70}};
    for (auto& a : algIds)
        EXPECT_EQ(a.algId, key.computeAlgId(a.value)) << a.value;
}

TEST(KeyTest, SettingsSaltAndRefusals)
{
    SaltedKey key;
    EXPECT_EQ(0u, key.setPadding(1));
    // A refused padding leaves the earlier one in place, which the next check confirms.
    EXPECT_EQ(0x80090005u, key.setPadding(2));
    EXPECT_EQ(1u, key.getPadding());

    key.giveSalt(8);
    unsigned char small[4];
    unsigned int length = sizeof(small);
    // Four bytes cannot take the 8-byte salt, so the call fails and returns the needed size in
    // length.
    EXPECT_EQ(234u, key.getSalt(small, &length));
    EXPECT_EQ(8u, length);
    length = 0;
    // With a null destination the same shortage is no error: the call is a size query and length
    // is only an output.
    EXPECT_EQ(0u, key.getSalt(nullptr, &length));
    EXPECT_EQ(8u, length);

    key.setSize(2048);
    // The size is in bits and the block length in bytes: 2048 / 8 = 256.
    EXPECT_EQ(256u, key.getBlockLength());

    // A plain CKey performs no cryptography itself. Its operations refuse with a status of their
    // own, and these differ from call to call, so they cannot be folded into one shared error.
    _MECHANISM_PARAM mechanism = {CKM_RSA_PKCS, 0, nullptr};
    unsigned char buffer[8];
    unsigned int bufferLength = sizeof(buffer);
    EXPECT_EQ(0x80090010u, key.signInit(mechanism));
    EXPECT_EQ(0x80090010u, key.decryptFinal(buffer, 1, buffer, &bufferLength));
    EXPECT_EQ(0x80090010u, key.verifyRecoverAbort());
    EXPECT_EQ(277u, key.wrapKey(&key, buffer, &bufferLength));
    EXPECT_EQ(0x8010001Fu, key.digestKey(nullptr));
    EXPECT_EQ(0x8009000Au, key.getIV(buffer, &bufferLength));
    EXPECT_EQ(0x80090010u, key.generateKey());

    const wchar_t* credential = nullptr;
    key.getCredentialTypeForSign(credential);
    EXPECT_STREQ(L"user", credential);
}

TEST(KeyTest, GeneratedOnBoardPassesOverTheLocalRule)
{
    CFakePrivateKey key;
    CTemplate none;
    key.initialize(none);
    EXPECT_EQ(16u, setOne(key, CKA_LOCAL));
    EXPECT_FALSE(key.isLocal());
    // Sets the flag that setAttribute has just refused. The object must still count as initialised
    // afterwards, or later writes to read-only attributes would be accepted.
    key.setGeneratedOnBoard(1);
    EXPECT_TRUE(key.isLocal());
    EXPECT_TRUE(key.isInitialize());
}

TEST(KeyTest, CloneCopiesKeySettingsDeeply)
{
    SaltedKey key;
    key.giveSalt(4);
    key.setKeyType(0x13);
    key.setSignPinId(0x85);
    key.setIsProtectBySignPin(1);
    // The parameter lives in a buffer of its own, so the clone has to copy the three bytes and not
    // just the pointer to them.
    _MECHANISM_PARAM mechanism = {CKM_RSA_PKCS_PSS, 3, new unsigned char[3]{1, 2, 3}};
    key.setMechanism(mechanism);

    std::unique_ptr<CCardObject> copy(key.clone());
    CKey* clone = dynamic_cast<CKey*>(copy.get());
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(0x6601u, clone->getAlgID());
    EXPECT_EQ(0x85, clone->getSignPinId());
    EXPECT_EQ(1, clone->isProtectBySignPin());
    EXPECT_EQ(4u, clone->getSaltLength());
    // If both keys shared one salt, a giveSalt call on one would free the buffer the other still
    // points at.
    EXPECT_NE(key.getSaltBuffer(), clone->getSaltBuffer());
    _MECHANISM_PARAM copied = clone->getMechanism();
    EXPECT_EQ(CKM_RSA_PKCS_PSS, copied.mechanism);
    ASSERT_EQ(3u, copied.ulParameterLen);
    EXPECT_NE(mechanism.pParameter, copied.pParameter);
    EXPECT_EQ(3, copied.pParameter[2]);
}

// Sets the protected flags from which the key's PSO and non-repudiation answers are drawn.
class KeyDescriptor : public CP15KeyObject
{
public:
    explicit KeyDescriptor(CCryptoObject* object) : CP15KeyObject(object) {}
    void grant(bool psoCds, bool nonRepudiation)
    {
        m_explicitAccessMode = psoCds;
        m_nonRepudiation = nonRepudiation;
    }
};

// A key without a descriptor answers false to both questions; once one is attached, its flags
// decide.
TEST(KeyTest, DescriptorAnswersPsoAndNonRepudiation)
{
    CKey key(nullptr);
    EXPECT_FALSE(key.canPsoCds());
    EXPECT_FALSE(key.isNonRepudiation());
    KeyDescriptor descriptor(&key);
    descriptor.grant(true, true);
    key.setObjectDesc(&descriptor);
    EXPECT_TRUE(key.canPsoCds());
    EXPECT_TRUE(key.isNonRepudiation());
}

// These defaults come from construction alone, as initialize is not called. The two classes differ
// on purpose-bound flags: the private key signs and is not extractable, the public key verifies
// and is.
TEST(KeyTest, PrivateAndPublicDefaults)
{
    CFakePrivateKey privateKey;
    EXPECT_EQ(CKO_PRIVATE_KEY, privateKey.getObjectClass());
    EXPECT_FALSE(privateKey.isAlwaysAuthenticate());
    EXPECT_TRUE(privateKey.canSign());
    EXPECT_TRUE(privateKey.isSensitive());
    EXPECT_FALSE(privateKey.isExtractable());
    EXPECT_FALSE(privateKey.canEncrypt());

    CFakePublicKey publicKey;
    EXPECT_EQ(CKO_PUBLIC_KEY, publicKey.getObjectClass());
    EXPECT_FALSE(publicKey.isTrusted());
    EXPECT_TRUE(publicKey.canVerify());
    EXPECT_TRUE(publicKey.isExtractable());
    unsigned int length = 4;
    // Public keys refuse a salt request outright, whereas a plain CKey answers the same size query
    // with 0.
    EXPECT_EQ(0x8009000Au, publicKey.getSalt(nullptr, &length));
}

// Aborting with nothing started succeeds and still reaches the release hook once, so an
// implementation of that hook must cope with having nothing to release.
TEST(KeyTest, DecryptAbortReleasesTheHookEvenWithoutADecryption)
{
    CFakePrivateKey key;
    EXPECT_EQ(0u, key.decryptAbort());
    EXPECT_EQ(1, key.decryptBlockFinalCalls());
}

} // namespace
