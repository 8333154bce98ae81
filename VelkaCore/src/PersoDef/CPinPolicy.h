#ifndef VELKA_CPINPOLICY_H
#define VELKA_CPINPOLICY_H

#include <vector>

namespace Algos
{
class CHash;
}

// The rules a new PIN value must meet, and the session time-out. A policy
// comes from a policy file of the install folder (accepted only with a
// correct keyed digest of its rules), from the card's policy record, or
// from both merged.
class CPinPolicy
{
public:
    // Size of the card's policy record.
    static constexpr unsigned int kCardRecordSize = 24;

    CPinPolicy();
    CPinPolicy(const CPinPolicy& other);
    CPinPolicy& operator=(const CPinPolicy& other);
    virtual ~CPinPolicy();

    // Whether the PIN bytes meet the rules.
    virtual bool validatePin(unsigned char* pin, unsigned int length);

    // A new policy from the policy file at that path, or null when the file
    // cannot be read, is not a policy file or its digest does not match.
    static CPinPolicy* getInstance(const char* path);
    // A new policy from a card record of kCardRecordSize bytes.
    static CPinPolicy* getInstance(unsigned char* record);
    // The same for bytes read from the card: null unless exactly
    // kCardRecordSize of them came back.
    static CPinPolicy* getInstance(const unsigned char* record, unsigned int length);

    // The policy of a PKCS#15 card from its two sources, both owned by the
    // call: with both, the card's record policy is kept with the file's
    // merged into it (the file's is released); with one, that one; null
    // with neither.
    static CPinPolicy* combine(CPinPolicy* cardPolicy, CPinPolicy* filePolicy);

    // The other's switches and larger limits join this policy's; the
    // time-out stays.
    void mergeWith(const CPinPolicy* other);
    // The session time-out from the main settings file at that path; true
    // when the file holds it.
    bool readTimeout(const char* path);
    // The keyed digest of the rules into out (hash->size() bytes); false,
    // and out untouched, when the configured key is not hexadecimal.
    bool computeHash(Algos::CHash* hash, unsigned char* out);

    bool isStrong() const { return m_strong; }
    bool isRangeActive() const { return m_rangeActive; }
    unsigned int getMinLength() const { return m_minLength; }
    unsigned int getMaxLength() const { return m_maxLength; }
    bool isMaskingActive() const { return m_maskingActive; }
    unsigned int getAlphaNumeric() const { return m_alphaNumeric; }
    unsigned int getAlphabetic() const { return m_alphabetic; }
    unsigned int getNumeric() const { return m_numeric; }
    unsigned int getSpecial() const { return m_special; }
    unsigned int getLowercase() const { return m_lowercase; }
    unsigned int getUppercase() const { return m_uppercase; }
    bool isSessionTimeoutActive() const { return m_sessionTimeoutActive; }
    int getSessionTimeout() const { return m_sessionTimeout; }

    void setStrong(bool strong) { m_strong = strong; }
    void setRange(bool active, unsigned int minLength, unsigned int maxLength);
    void setMasking(bool active, unsigned int alphaNumeric, unsigned int alphabetic, unsigned int numeric,
                    unsigned int special, unsigned int lowercase, unsigned int uppercase);

private:
    // The digest key of the settings (its default when unset); false when
    // the setting is not hexadecimal.
    static bool getDigestKey(std::vector<unsigned char>& key);

    bool m_strong;
    bool m_rangeActive;
    unsigned int m_minLength;
    unsigned int m_maxLength;
    bool m_maskingActive;
    unsigned int m_alphaNumeric;
    unsigned int m_alphabetic;
    unsigned int m_numeric;
    unsigned int m_special;
    unsigned int m_lowercase;
    unsigned int m_uppercase;
    bool m_sessionTimeoutActive;
    int m_sessionTimeout;
};

#endif
