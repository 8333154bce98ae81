#ifndef VELKA_ACCESSCONTROLRULEWRAPPERLIST_H
#define VELKA_ACCESSCONTROLRULEWRAPPERLIST_H

// Flat form of PKCS#15 access-control rules, in which card objects hand
// their rules to their descriptor.

// One condition: kind 1 always, 2 authId, 3 authReference, 4 not, 5 and, 6 or.
struct AccessConditionEntry
{
    unsigned int kind;
    unsigned char authId;
    unsigned int authMethod;
    unsigned int seIdentifier;
};

struct AccessControlRuleWrapper
{
    unsigned char accessMode[2];
    unsigned char accessModeLength;
    unsigned char unusedBits;
    AccessConditionEntry condition;
    AccessConditionEntry reserved;
    AccessConditionEntry members[2];
};

// At most ten rules are held.
struct AccessControlRuleWrapperList
{
    enum
    {
        kMaxRules = 10
    };
    unsigned char count;
    AccessControlRuleWrapper rules[kMaxRules];
};

#endif
