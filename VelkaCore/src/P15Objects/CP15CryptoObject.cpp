/*
 * Translates the PKCS#15 common attributes of a card object in both directions and encodes
 * directory entries. On reading, label and flags go to the object, while authId, user consent and
 * the flattened access rules stay in the descriptor. On writing, label and flags come from the
 * object and the rules are rebuilt from the m_rules table. The object is asked to fill that table
 * only while m_rulesRead is unset, so an entry must be read before it is rewritten if the card's
 * own rules are to be kept. Derived descriptors add their own parts and finish in serializeRecord.
 */
#include "P15Objects/CP15CryptoObject.h"

#include "Toolbox/WinTypes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Codec/CAsn1Codec.h"
#include "ICardModuleBase.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "P15Objects/CP15SchemaFill.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CLogger.h"
#include "asn1/AccessControlRule.h"
#include "asn1/CommonObjectAttributes.h"
#include "asn1/ListOfAccessControlRule.h"
#include "asn1/ListOfSecurityCondition.h"
#include "asn1/SecurityCondition.h"

namespace
{

// A BIT STRING counts from the top bit of its first octet, so bit 0 is 0x80 and bit 1 is 0x40.
const unsigned char kFlagPrivate = 0x80;
const unsigned char kFlagModifiable = 0x40;
const unsigned int kMethodSecureMessaging = 0;
const unsigned int kMaxLengthOctets = 4;

unsigned int ruleCount(const AccessControlRuleWrapperList& rules)
{
    // The table can also be filled by the object's getAccessControlRules, so its count is capped
    // here before it is used to index the fixed array.
    const unsigned int limit = AccessControlRuleWrapperList::kMaxRules;
    return rules.count > limit ? limit : rules.count;
}

unsigned char firstOctet(const OCTET_STRING_t& identifier)
{
    // Longer identifiers are cut to their first octet. An empty one gives 0, which cannot be told
    // apart from a real identifier of 0.
    return (identifier.buf != nullptr && identifier.size > 0) ? identifier.buf[0] : 0;
}

// Kind, authId, method and SE identifier of one condition in flat form.
void flattenCondition(const SecurityCondition_t& condition, AccessConditionEntry& entry)
{
    // Only the fields of the alternative found are written, so the caller must pass a zeroed
    // entry; StoreP15AccessConditionRule clears the whole rule first for this reason.
    entry.kind = static_cast<unsigned int>(condition.present);
    if (condition.present == SecurityCondition_PR_authId)
    {
        entry.authId = firstOctet(condition.choice.authId);
    }
    else if (condition.present == SecurityCondition_PR_authReference)
    {
        const AuthReference_t& reference = condition.choice.authReference;
        // The method is the position of the last used bit in a one-octet bit string, worked out
        // from the unused bits alone. With 5 unused bits the method is 7 - 5 = 2; with 7 unused
        // bits it is 0, secure messaging.
        entry.authMethod = 7u - static_cast<unsigned int>(reference.authMethod.bits_unused & 0x07);
        long se = 0;
        if (reference.seIdentifier != nullptr && CAsn1Codec::getInteger(*reference.seIdentifier, se))
            entry.seIdentifier = static_cast<unsigned int>(se);
    }
}

// One condition of the flat form into the record; false for a kind that
// has no written form here (the condition then stays without alternative).
bool buildCondition(const AccessConditionEntry& entry, SecurityCondition_t& condition)
{
    switch (entry.kind)
    {
    case SecurityCondition_PR_always:
        condition.present = SecurityCondition_PR_always;
        return true;
    case SecurityCondition_PR_authId:
        condition.present = SecurityCondition_PR_authId;
        return CP15SchemaFill::setOctets(condition.choice.authId, &entry.authId, 1);
    case SecurityCondition_PR_authReference:
    {
        if (entry.authMethod > 7)
            return false;
        condition.present = SecurityCondition_PR_authReference;
        AuthReference_t& reference = condition.choice.authReference;
        // Reverses flattenCondition: method 2 gives the octet 1 << 5 = 0x20 with 5 unused bits,
        // which reads back as 2. The range check above keeps the shift count from wrapping below
        // zero.
        unsigned char method = static_cast<unsigned char>(1u << (7 - entry.authMethod));
        if (!CP15SchemaFill::setBits(reference.authMethod, &method, 1,
                                     static_cast<int>(7 - entry.authMethod)))
            return false;
        reference.seIdentifier = CAsn1Codec::newMember<INTEGER_t>();
        return reference.seIdentifier != nullptr &&
               CAsn1Codec::setInteger(*reference.seIdentifier, static_cast<long>(entry.seIdentifier));
    }
    default:
        return false;
    }
}

} // namespace

CP15CryptoObject::CP15CryptoObject(CCryptoObject* object)
    : CObjectDesc(object), m_rulesPresent(0), m_rulesRead(0), m_authIdPresent(0), m_authId(0),
      m_userConsent(0), m_explicitAccessMode(0), m_readFree(0), m_secureMessaging(0)
{
    std::memset(&m_rules, 0, sizeof(m_rules));
}

CP15CryptoObject::~CP15CryptoObject() {}

CObjectDesc* CP15CryptoObject::clone()
{
    // The copy is constructed over the same card object, which is not duplicated. Derived
    // descriptors override clone so that the copy keeps their type.
    CP15CryptoObject* copy = new CP15CryptoObject(m_object);
    copy->copyObject(this);
    return copy;
}

void CP15CryptoObject::copyObject(CObjectDesc* source)
{
    // A source of another type, a null one or the object itself is ignored. Any field added to
    // this class has to be copied below too, or clones will lose it.
    CP15CryptoObject* other = dynamic_cast<CP15CryptoObject*>(source);
    if (other == nullptr || other == this)
        return;
    CObjectDesc::copyObject(source);
    m_rules = other->m_rules;
    m_rulesPresent = other->m_rulesPresent;
    m_rulesRead = other->m_rulesRead;
    m_authIdPresent = other->m_authIdPresent;
    m_authId = other->m_authId;
    m_userConsent = other->m_userConsent;
    m_explicitAccessMode = other->m_explicitAccessMode;
    m_readFree = other->m_readFree;
    // A copy asks for secure messaging as its source does.
    m_secureMessaging = other->m_secureMessaging;
}

unsigned int CP15CryptoObject::getUserConsent()
{
    return static_cast<unsigned int>(m_userConsent);
}

short CP15CryptoObject::useSecureMessaging()
{
    return m_secureMessaging;
}

const wchar_t* CP15CryptoObject::getCredentialTypeForSign(const wchar_t*& credential)
{
    // A two-octet internal-authentication rule is read as naming its PIN by
    // authId; the table itself keeps the card's rule for later writes.
    unsigned char authId = 0;
    // The first rule that qualifies decides, so the order of the table matters. A two-octet mode
    // must equal 00 40 exactly, whereas a one-octet mode needs only the signature bit, so 0x84
    // qualifies as well as 0x04.
    for (unsigned int i = 0; i < ruleCount(m_rules); ++i)
    {
        const AccessControlRuleWrapper& rule = m_rules.rules[i];
        bool qualifies = false;
        if (rule.accessModeLength == 2)
            qualifies = ((static_cast<unsigned int>(rule.accessMode[0]) << 8) | rule.accessMode[1]) ==
                        kModeInternalAuthentication;
        else if (rule.accessModeLength == 1)
            qualifies = (rule.accessMode[0] & kModeComputeSignature) != 0;
        if (qualifies)
        {
            // For an opAnd or opOr condition this is 0, because flattenCondition fills authId only
            // when the condition itself is an authId.
            authId = rule.condition.authId;
            break;
        }
    }

    CP15AuthenticationPwdObject* pin = nullptr;
    ICardModuleBase* module = m_object != nullptr ? m_object->getICardModule() : nullptr;
    IP15PersonalisationDesc* profile =
        module != nullptr ? dynamic_cast<IP15PersonalisationDesc*>(module->getPersoDesc()) : nullptr;
    if (profile != nullptr)
        pin = profile->getAuthenticationPwdObject(authId);

    // "user" is the answer whenever the module, the profile or the PIN is missing. The admin test
    // comes first, so a PIN that answers yes to both tests counts as "admin".
    credential = L"user";
    if (pin != nullptr && pin->isAdmin())
        credential = L"admin";
    else if (pin != nullptr && pin->isApplicatifUser())
        credential = L"signature";
    return credential;
}

unsigned int CP15CryptoObject::CommonObjectAttributesToP11(CommonObjectAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    if (m_object != nullptr)
    {
        if (attributes->label != nullptr && attributes->label->size > 0)
            m_object->setLabel(CP15SchemaFill::octets(attributes->label));
        if (attributes->flags != nullptr)
        {
            // A flags string that is not exactly one octet reads as 0, which clears both
            // properties on the object. When the flags are absent altogether, the object keeps the
            // properties it has.
            bool oneOctet = attributes->flags->size == 1 && attributes->flags->buf != nullptr;
            unsigned char flags = oneOctet ? attributes->flags->buf[0] : 0;
            m_object->setPrivate((flags & kFlagPrivate) != 0);
            m_object->setModifiable((flags & kFlagModifiable) != 0);
        }
    }
    if (attributes->authId != nullptr && attributes->authId->size > 0)
    {
        m_authIdPresent = 1;
        m_authId = CP15SchemaFill::octets(attributes->authId);
    }
    if (attributes->userConsent != nullptr)
        m_userConsent = static_cast<int>(*attributes->userConsent);
    StoreAccessConditionRulesFromP15Structure(attributes);
    explicitAccessMode();
    return ERROR_SUCCESS;
}

unsigned int CP15CryptoObject::StoreAccessConditionRulesFromP15Structure(CommonObjectAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    // Set even when the entry has no rules. Together with m_rulesPresent at 0 this records that
    // the card was read and had none, so a later write leaves the list out instead of asking the
    // object for rules.
    m_rulesRead = 1;
    if (attributes->accessControlRules == nullptr)
    {
        m_rulesPresent = 0;
        return ERROR_SUCCESS;
    }
    m_rulesPresent = 1;
    const ListOfAccessControlRule_t* list = attributes->accessControlRules;
    for (int i = 0; i < list->list.count; ++i)
        StoreP15AccessConditionRule(list->list.array[i]);
    return ERROR_SUCCESS;
}

unsigned int CP15CryptoObject::StoreP15AccessConditionRule(AccessControlRule* rule)
{
    if (rule == nullptr || m_rules.count >= AccessControlRuleWrapperList::kMaxRules)
        return ERROR_SUCCESS;
    AccessControlRuleWrapper& stored = m_rules.rules[m_rules.count];
    std::memset(&stored, 0, sizeof(stored));

    const BIT_STRING_t& mode = rule->accessMode;
    int modeLength = mode.buf != nullptr ? mode.size : 0;
    // The length is held in one octet, so it is capped at 255; a plain cast would turn 300 into
    // 44.
    stored.accessModeLength = static_cast<unsigned char>(modeLength > 0xFF ? 0xFF : modeLength);
    stored.unusedBits = static_cast<unsigned char>(mode.bits_unused);
    if (modeLength >= 1)
        stored.accessMode[0] = mode.buf[0];
    if (modeLength == 2)
        stored.accessMode[1] = mode.buf[1];

    const SecurityCondition_t& condition = rule->securityCondition;
    flattenCondition(condition, stored.condition);
    // The kind has to be tested with the method: an authId or always condition leaves authMethod
    // at 0, which is also the value of kMethodSecureMessaging.
    if (stored.condition.kind == SecurityCondition_PR_authReference &&
        stored.condition.authMethod == kMethodSecureMessaging)
        m_secureMessaging = 1;

    const ListOfSecurityCondition_t* members = nullptr;
    if (condition.present == SecurityCondition_PR_opAnd)
        members = condition.choice.opAnd;
    else if (condition.present == SecurityCondition_PR_opOr)
        members = condition.choice.opOr;
    if (members != nullptr)
    {
        for (int i = 0; i < members->list.count && i < 2; ++i)
        {
            const SecurityCondition_t* member = members->list.array[i];
            // A null member leaves its slot zeroed instead of moving the next one down, so slot i
            // still matches member i of the card's list.
            if (member == nullptr)
                continue;
            AccessConditionEntry& entry = stored.members[i];
            flattenCondition(*member, entry);
            // Within a combined condition, secure messaging raises the flag only as an alternative
            // of an opOr. The same member inside an opAnd is stored but does not set it.
            if (condition.present == SecurityCondition_PR_opOr &&
                entry.kind == SecurityCondition_PR_authReference &&
                entry.authMethod == kMethodSecureMessaging)
                m_secureMessaging = 1;
        }
    }
    ++m_rules.count;
    return ERROR_SUCCESS;
}

unsigned int CP15CryptoObject::CommonObjectAttributesFromP11(CommonObjectAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    CBuffer label(0);
    if (m_object != nullptr)
        m_object->getLabel(label);
    attributes->label = CP15SchemaFill::newOctets(label);

    unsigned char flags = 0;
    int unusedBits = 0;
    bool isPrivate = m_object != nullptr && m_object->isPrivate();
    if (isPrivate)
    {
        flags |= kFlagPrivate;
        unusedBits = 7;
    }
    // Has to follow the private test, since the unused-bit count must suit the lowest flag set.
    // Private alone is 0x80 with 7 unused bits; private and modifiable together are 0xC0 with 6.
    if (m_object != nullptr && m_object->isModifiable())
    {
        flags |= kFlagModifiable;
        unusedBits = 6;
    }
    attributes->flags = CAsn1Codec::newMember<CommonObjectFlags_t>();
    if (attributes->flags != nullptr)
        CP15SchemaFill::setBits(*attributes->flags, &flags, 1, unusedBits);

    // An authId already known wins over the object's cross reference. If it is known but empty,
    // the member is left out and the object is not asked.
    if (m_authIdPresent)
    {
        if (m_authId.GetLength() > 0)
            attributes->authId = CP15SchemaFill::newOctets(m_authId);
    }
    else if (isPrivate)
    {
        // isPrivate can be true only with an object present, so m_object needs no further test
        // here. The one-octet answer is kept in m_authId, and later writes reuse it without asking
        // again.
        char crossReference = 0;
        if (m_object->getCrossRefAutId(crossReference))
        {
            unsigned char octet = static_cast<unsigned char>(crossReference);
            m_authIdPresent = 1;
            m_authId = CBuffer(&octet, 1);
            attributes->authId = CP15SchemaFill::newOctets(m_authId);
        }
    }

    unsigned int status = initAccessConditionRules(attributes);
    explicitAccessMode();
    return status;
}

unsigned int CP15CryptoObject::initAccessConditionRules(CommonObjectAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    bool write = false;
    // Rules read from the card, or obtained by an earlier call, are written back as they stand.
    // Otherwise the object supplies them, for example a CP15CardKey through P15KeySupport. If it
    // returns false, m_rulesRead stays unset and the next write asks again.
    if (!m_rulesRead)
    {
        if (m_object != nullptr && m_object->getAccessControlRules(m_rules))
        {
            m_rulesRead = 1;
            if (m_rules.count > AccessControlRuleWrapperList::kMaxRules)
                m_rules.count = AccessControlRuleWrapperList::kMaxRules;
            if (m_rules.count > 0)
            {
                m_rulesPresent = 1;
                write = true;
            }
        }
    }
    else if (m_rulesPresent)
    {
        write = true;
    }
    // With no rules to write, the optional list stays null and the call still succeeds.
    if (!write)
        return ERROR_SUCCESS;

    attributes->accessControlRules = CAsn1Codec::newMember<ListOfAccessControlRule_t>();
    if (attributes->accessControlRules == nullptr)
        return kFailure;
    unsigned int status = ERROR_SUCCESS;
    for (unsigned int i = 0; i < ruleCount(m_rules); ++i)
        status = initAcr(attributes, m_rules.rules[i]);
    return status;
}

unsigned int CP15CryptoObject::initAcr(CommonObjectAttributes* attributes, AccessControlRuleWrapper rule)
{
    if (attributes == nullptr || attributes->accessControlRules == nullptr)
        return kFailure;
    CAsn1Value<AccessControlRule_t> built(asn_DEF_AccessControlRule);
    if (!built.create())
        return kFailure;
    size_t modeLength = rule.accessModeLength > 2 ? 2 : rule.accessModeLength;
    CP15SchemaFill::setBits(built->accessMode, rule.accessMode, modeLength, rule.unusedBits & 0x07);

    SecurityCondition_t& condition = built->securityCondition;
    if (rule.condition.kind == SecurityCondition_PR_opAnd)
    {
        condition.present = SecurityCondition_PR_opAnd;
        condition.choice.opAnd = CAsn1Codec::newMember<ListOfSecurityCondition_t>();
        for (int i = 0; i < 2 && condition.choice.opAnd != nullptr; ++i)
        {
            // Each member is built in a local holder and appended to the list. It is released only
            // after the append succeeds, because from then on the list owns it and it must not be
            // freed twice.
            CAsn1Value<SecurityCondition_t> member(asn_DEF_SecurityCondition);
            if (!member.create())
                break;
            // Only authId and authReference members have a written form.
            if (rule.members[i].kind == SecurityCondition_PR_authId ||
                rule.members[i].kind == SecurityCondition_PR_authReference)
                buildCondition(rule.members[i], *member);
            if (asn_sequence_add(&condition.choice.opAnd->list, member.get()) != 0)
                break;
            member.release();
        }
    }
    else
    {
        // opNot, opOr and unknown kinds stay without alternative, which
        // makes the entry's encoding fail.
        buildCondition(rule.condition, condition);
    }
    // Ownership follows the same pattern as for the members: until the append succeeds the rule
    // belongs to the local holder, afterwards to the attributes' list.
    if (asn_sequence_add(&attributes->accessControlRules->list, built.get()) != 0)
        return kFailure;
    built.release();
    return ERROR_SUCCESS;
}

void CP15CryptoObject::explicitAccessMode()
{
    // The two flags are only raised here, not cleared, so a second call cannot undo an earlier
    // result. A rule with mode 0x84 and the condition always sets both; with an authId condition
    // it sets only the signature flag.
    for (unsigned int i = 0; i < ruleCount(m_rules); ++i)
    {
        const AccessControlRuleWrapper& rule = m_rules.rules[i];
        if ((rule.accessMode[0] & kModeComputeSignature) != 0)
            m_explicitAccessMode = 1;
        if ((rule.accessMode[0] & kModeRead) != 0 && rule.condition.kind == SecurityCondition_PR_always)
            m_readFree = 1;
    }
}

unsigned int CP15CryptoObject::getP15SturcLength(const unsigned char* element)
{
    unsigned int length = 0;
    // Passing the largest possible size leaves the bounds checks without effect, so the caller
    // must hold a complete header. The status is dropped because a refused header already leaves
    // length at 0.
    getP15SturcLength(element, 0xFFFFFFFFu, length);
    return length;
}

unsigned int CP15CryptoObject::getP15SturcLength(const unsigned char* element, unsigned int available,
                                                 unsigned int& length)
{
    length = 0;
    // At least a tag octet and a length octet are needed. The length is taken from the second
    // octet, so only elements with a one-octet tag are measured correctly.
    if (element == nullptr || available < 2)
        return kBadStructureLength;
    unsigned int first = element[1];
    unsigned long total = 0;
    if (first < 0x80)
    {
        total = first + 2ul;
    }
    else
    {
        unsigned int count = first & 0x7F;
        // Checked before the loop reads the length octets, so that the loop stays inside the bytes
        // held. The subtraction cannot wrap, as available is at least 2 by now.
        if (count > kMaxLengthOctets || count > available - 2)
            return kBadStructureLength;
        unsigned long value = 0;
        for (unsigned int i = 0; i < count; ++i)
            value = (value << 8) | element[2 + i];
        // For 30 82 01 2C the count is 2 and the value 0x012C = 300, giving 2 + 2 + 300 = 304. An
        // indefinite length, 0x80, has count 0 and gives 2.
        total = 2ul + count + value;
    }
    if (total > available)
        return kBadStructureLength;
    length = static_cast<unsigned int>(total);
    return ERROR_SUCCESS;
}

unsigned int CP15CryptoObject::serializeRecord(asn_TYPE_descriptor_s& type, const void* record, CBuffer& out,
                                               const char* sourceFile, const char* nullMessage,
                                               const char* failureMessage)
{
    if (record == nullptr)
    {
        CLogger::getInstance(sourceFile, __LINE__)->writeLogs(SEV_DEBUG, "%s", nullMessage);
        return kFailure;
    }
    std::vector<unsigned char> encoded;
    // The encoding goes into a local vector first, so on failure the caller's buffer keeps its old
    // content. An empty result counts as a failure, and so does one of 1001 octets or more.
    if (!CAsn1Codec::encode(type, record, encoded) || encoded.empty() || encoded.size() > kMaxEntryLength)
    {
        CLogger::getInstance(sourceFile, __LINE__)->writeLogs(SEV_DEBUG, "%s", failureMessage);
        return kFailure;
    }
    out.Empty();
    out.SetBuffer(encoded.data(), static_cast<int>(encoded.size()));
    return ERROR_SUCCESS;
}
