/*
 * Builds, merges and applies the rules for PIN values. A policy comes from an XML file, whose
 * rules count only when the digest stored with them matches one computed with a key from the
 * settings, or from a fixed-size card record. combine joins the two sources and takes over both
 * objects, and validatePin then checks PIN bytes against the result. The session time-out travels
 * apart: readTimeout fills it from another file, and neither the digest nor the merge touches it.
 * Both XML readers share one bounded file read and one lookup of the Configuration element.
 */
#include "PersoDef/CPinPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include <openssl/crypto.h>

#include "Toolbox/CString.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/crypto/CMemoryWipe.h"
#include "Toolbox/crypto/hash/MD5.h"
#include "Toolbox/crypto/hash/SHA1.h"

namespace
{

// Policy and settings files are a few hundred bytes; anything far larger
// is not one of them.
const off_t kMaxFileSize = 1024 * 1024;

// Reads a regular file whole. A FIFO, a directory or an oversized file is
// refused without blocking on it.
bool readSmallFile(const char* path, std::string& text)
{
    // Emptied first, so a refusal at the path or type check leaves nothing from an earlier use.
    // After a failure inside the loop the text may hold part of the file, so callers must go by
    // the result.
    text.clear();
    if (path == nullptr || *path == '\0')
        return false;
    // O_NONBLOCK already matters here: opening a FIFO for reading would otherwise wait for a
    // writer before fstat could reject it.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    // The checks use the open descriptor, not the path, so they concern the very file that is
    // read. Exactly 1048576 bytes still passes.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileSize;
    if (ok)
    {
        char chunk[4096];
        for (;;)
        {
            ssize_t n = read(fd, chunk, sizeof(chunk));
            if (n < 0)
            {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            text.append(chunk, static_cast<size_t>(n));
            // The size from fstat is only a first filter, since a file can grow while it is read.
            // The text can pass the limit by at most one chunk, 4096 bytes, before the loop gives
            // up.
            if (text.size() > static_cast<size_t>(kMaxFileSize))
            {
                ok = false;
                break;
            }
        }
    }
    close(fd);
    return ok;
}

// The element Configuration under the document's first element.
TiXmlElement* configurationOf(TiXmlDocument& document, const char* path)
{
    std::string text;
    if (!readSmallFile(path, text))
        return nullptr;
    document.Parse(text.c_str());
    if (document.Error())
        return nullptr;
    // The root may have any name; only its child's name is checked. The returned element belongs
    // to the document, so the caller must keep the document alive while using it.
    TiXmlElement* root = document.FirstChildElement();
    return root != nullptr ? root->FirstChildElement("Configuration") : nullptr;
}

// An integer attribute, or the default when it is absent; false when it is
// present but not a number.
bool readInt(const TiXmlElement* element, const char* name, int defaultValue, int& value)
{
    value = defaultValue;
    int result = element->QueryIntAttribute(name, &value);
    if (result == TIXML_NO_ATTRIBUTE)
    {
        value = defaultValue;
        return true;
    }
    return result == TIXML_SUCCESS;
}

// The number goes through a local int because readInt writes an int. The caller's value is set
// only on success, so a refused attribute leaves the policy field as it was.
bool readUnsigned(const TiXmlElement* element, const char* name, int defaultValue, unsigned int& value)
{
    int number = 0;
    if (!readInt(element, name, defaultValue, number))
        return false;
    value = static_cast<unsigned int>(number);
    return true;
}

// Shifts fix the byte order, so the digest does not depend on the processor. For example 300
// (0x012C) goes in as 2C 01 00 00.
void insertLittleEndian(Algos::CHash* hash, unsigned int value)
{
    unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16),
                              static_cast<unsigned char>(value >> 24)};
    hash->insert(bytes, sizeof(bytes));
}

// Wipes the key copy whatever way the caller leaves.
struct KeyWiper
{
    // A reference, so it sees the bytes filled in after the wiper was made. The wiper must be
    // declared after the vector: locals are destroyed in reverse order, and the bytes have to be
    // wiped before the vector frees them.
    std::vector<unsigned char>& key;
    ~KeyWiper() { Algos::CMemoryWipe::wipe(key.data(), key.size()); }
};

} // namespace

// These defaults refuse nothing: the range is off, and masking is on but asks for zero characters
// of each class. They matter all the same, because getInstance keeps them for sections a policy
// file leaves out and the digest covers them.
CPinPolicy::CPinPolicy()
    : m_strong(false), m_rangeActive(false), m_minLength(4), m_maxLength(64), m_maskingActive(true),
      m_alphaNumeric(0), m_alphabetic(0), m_numeric(0), m_special(0), m_lowercase(0), m_uppercase(0),
      m_sessionTimeoutActive(false), m_sessionTimeout(-1)
{
}

CPinPolicy::CPinPolicy(const CPinPolicy& other) = default;
CPinPolicy& CPinPolicy::operator=(const CPinPolicy& other) = default;

CPinPolicy::~CPinPolicy() {}

// The limits are kept even when the range is off: validatePin then ignores them, but computeHash
// and mergeWith still use them. The minimum must not exceed the maximum, or an active range
// refuses every non-empty PIN.
void CPinPolicy::setRange(bool active, unsigned int minLength, unsigned int maxLength)
{
    m_rangeActive = active;
    m_minLength = minLength;
    m_maxLength = maxLength;
}

// Each number is the least count wanted of a class, and the classes overlap: one lowercase letter
// counts towards alphaNumeric, alphabetic and lowercase at once.
void CPinPolicy::setMasking(bool active, unsigned int alphaNumeric, unsigned int alphabetic,
                            unsigned int numeric, unsigned int special, unsigned int lowercase,
                            unsigned int uppercase)
{
    m_maskingActive = active;
    m_alphaNumeric = alphaNumeric;
    m_alphabetic = alphabetic;
    m_numeric = numeric;
    m_special = special;
    m_lowercase = lowercase;
    m_uppercase = uppercase;
}

bool CPinPolicy::getDigestKey(std::vector<unsigned char>& key)
{
    key.clear();
    CString text = VelkaSettings.getValue(VelkaKeys::PinPolicyKey);
    // Nothing configured (or no settings file loaded): the shared default.
    if (text.GetLength() == 0)
        text = VelkaKeys::PinPolicyKey.textDefault;
    // Two digits make one byte, so text of odd length cannot be a key.
    bool ok = (text.GetLength() % 2) == 0 && CUtils::IsHexa(text);
    if (ok)
        key = CUtils::StringToHex(text);
    // The text is key material as well, so it is wiped on both outcomes, once the bytes have been
    // taken from it.
    Algos::CMemoryWipe::wipe(text.GetBuffer(0), static_cast<size_t>(text.GetLength()));
    // An empty key counts as a failure, so computeHash does not go on to make a digest without
    // one.
    return ok && !key.empty();
}

bool CPinPolicy::computeHash(Algos::CHash* hash, unsigned char* out)
{
    if (hash == nullptr || out == nullptr)
        return false;
    std::vector<unsigned char> key;
    KeyWiper wiper{key};
    if (!getDigestKey(key))
        return false;
    // Drops whatever the hash object took in before, so that only this policy's data counts.
    hash->reset();
    // The order and width of everything inserted from here on are part of the policy file format;
    // changing them, or adding a rule, makes existing files fail their check. The input is 3
    // switch bytes, the key, then 8 numbers of 4 bytes: 51 bytes in all with a 16-byte key.
    unsigned char switches[3] = {static_cast<unsigned char>(m_strong ? 1 : 0),
                                 static_cast<unsigned char>(m_rangeActive ? 1 : 0),
                                 static_cast<unsigned char>(m_maskingActive ? 1 : 0)};
    hash->insert(switches, sizeof(switches));
    hash->insert(key.data(), static_cast<long>(key.size()));
    insertLittleEndian(hash, m_minLength);
    insertLittleEndian(hash, m_maxLength);
    insertLittleEndian(hash, m_alphaNumeric);
    insertLittleEndian(hash, m_alphabetic);
    insertLittleEndian(hash, m_numeric);
    insertLittleEndian(hash, m_special);
    insertLittleEndian(hash, m_lowercase);
    insertLittleEndian(hash, m_uppercase);
    hash->compute(reinterpret_cast<char*>(out));
    return true;
}

// Starts from the constructor's defaults, overwrites them with the sections present, then checks
// the digest. The digest covers the resulting values, not the XML text: a file without Range gives
// the same digest as one with Minimum 4, Maximum 64 and Activate 0.
CPinPolicy* CPinPolicy::getInstance(const char* path)
{
    if (path == nullptr)
        return nullptr;
    // Owned here until the digest has matched, so each early return frees the half-filled policy.
    std::unique_ptr<CPinPolicy> policy(new CPinPolicy());
    TiXmlDocument document;
    TiXmlElement* configuration = configurationOf(document, path);
    if (configuration == nullptr)
        return nullptr;

    int activate = 0;
    if (const TiXmlElement* strong = configuration->FirstChildElement("Strong"))
    {
        if (!readInt(strong, "Activate", 0, activate))
            return nullptr;
        // Any number from 1 up switches the rule on. A section without an Activate attribute is
        // off, since readInt then gives 0.
        policy->m_strong = activate >= 1;
    }
    if (const TiXmlElement* range = configuration->FirstChildElement("Range"))
    {
        if (!readUnsigned(range, "Minimum", 4, policy->m_minLength) ||
            !readUnsigned(range, "Maximum", 64, policy->m_maxLength) ||
            !readInt(range, "Activate", 0, activate))
            return nullptr;
        policy->m_rangeActive = activate >= 1;
    }
    // Unlike the other two switches, this one starts on: leaving the element out keeps masking
    // active, while an element without Activate turns it off.
    if (const TiXmlElement* masking = configuration->FirstChildElement("Masking"))
    {
        if (!readUnsigned(masking, "AlphaNumeric", 0, policy->m_alphaNumeric) ||
            !readUnsigned(masking, "Alphabetic", 0, policy->m_alphabetic) ||
            !readUnsigned(masking, "Numeric", 0, policy->m_numeric) ||
            !readUnsigned(masking, "Special", 0, policy->m_special) ||
            !readUnsigned(masking, "Lowercase", 0, policy->m_lowercase) ||
            !readUnsigned(masking, "Uppercase", 0, policy->m_uppercase) ||
            !readInt(masking, "Activate", 0, activate))
            return nullptr;
        policy->m_maskingActive = activate >= 1;
    }

    // The rule sections may be missing, but this element may not: without a digest the file is
    // refused.
    const TiXmlElement* hashElement = configuration->FirstChildElement("Hash");
    if (hashElement == nullptr)
        return nullptr;
    std::unique_ptr<Algos::CHash> hash;
    // Md5 takes precedence; Sha1 is looked up only when Md5 is absent.
    const char* expectedText = hashElement->Attribute("Md5");
    if (expectedText != nullptr)
        hash.reset(new Algos::MD5());
    else if ((expectedText = hashElement->Attribute("Sha1")) != nullptr)
        hash.reset(new Algos::SHA1());
    else
        return nullptr;

    CString text(expectedText);
    // Two digits per byte: 32 digits for the 16 bytes of MD5, 40 for the 20 bytes of SHA-1.
    const size_t size = static_cast<size_t>(hash->size());
    if (static_cast<size_t>(text.GetLength()) != 2 * size || !CUtils::IsHexa(text))
        return nullptr;
    std::vector<unsigned char> expected = CUtils::StringToHex(text);
    // CRYPTO_memcmp reads size bytes from both buffers, so the decoded length must be right before
    // the comparison.
    if (expected.size() != size)
        return nullptr;
    std::vector<unsigned char> computed(size);
    if (!policy->computeHash(hash.get(), computed.data()))
        return nullptr;
    // Constant time: how far a forged digest matches must not show.
    if (CRYPTO_memcmp(computed.data(), expected.data(), size) != 0)
        return nullptr;
    return policy.release();
}

// No length is known here, so the caller must guarantee the bytes; the highest index read is 10. A
// null record gives a policy with the defaults, whereas the form with a length gives null.
CPinPolicy* CPinPolicy::getInstance(unsigned char* record)
{
    CPinPolicy* policy = new CPinPolicy();
    if (record == nullptr)
        return policy;
    policy->m_minLength = record[0];
    policy->m_maxLength = record[1];
    // The range has no switch of its own in the record: bytes 0 and 0 mean no range, while 4 and 8
    // turn it on.
    policy->m_rangeActive = record[0] != 0 || record[1] != 0;
    policy->m_alphaNumeric = record[4];
    policy->m_alphabetic = record[5];
    policy->m_numeric = record[6];
    policy->m_special = record[7];
    policy->m_lowercase = record[8];
    policy->m_uppercase = record[9];
    // Only the lowest bit counts: 0x03 sets the rule, 0x02 does not. Masking stays on from the
    // constructor, so non-zero minimums from the record apply at once.
    policy->m_strong = (record[10] & 0x01) != 0;
    return policy;
}

CPinPolicy* CPinPolicy::getInstance(const unsigned char* record, unsigned int length)
{
    if (record == nullptr || length != kCardRecordSize)
        return nullptr;
    // The other form takes a pointer to non-const bytes. The local array has that type, so the
    // call picks that overload, and the caller's bytes stay out of its reach.
    unsigned char copy[kCardRecordSize];
    std::memcpy(copy, record, sizeof(copy));
    return getInstance(copy);
}

CPinPolicy* CPinPolicy::combine(CPinPolicy* cardPolicy, CPinPolicy* filePolicy)
{
    if (cardPolicy == nullptr)
        return filePolicy;
    // The same pointer given twice must not reach the delete, or the policy returned below would
    // already be freed.
    if (filePolicy != nullptr && filePolicy != cardPolicy)
    {
        cardPolicy->mergeWith(filePolicy);
        delete filePolicy;
    }
    return cardPolicy;
}

void CPinPolicy::mergeWith(const CPinPolicy* other)
{
    if (other == nullptr)
        return;
    // A rule that is on in either source is on in the result; merging cannot switch one off.
    m_strong = m_strong || other->m_strong;
    m_rangeActive = m_rangeActive || other->m_rangeActive;
    m_maskingActive = m_maskingActive || other->m_maskingActive;
    // The minimum is raised first because the test for the maximum uses the new value. Merging 6
    // to 12 into 4 to 8 gives a minimum of 6, then 12 exceeds both 6 and 8 and becomes the
    // maximum.
    if (other->m_minLength > m_minLength)
        m_minLength = other->m_minLength;
    if (other->m_maxLength > m_minLength && other->m_maxLength > m_maxLength)
        m_maxLength = other->m_maxLength;
    auto larger = [](unsigned int& mine, unsigned int theirs)
    {
        if (theirs > mine)
            mine = theirs;
    };
    larger(m_alphaNumeric, other->m_alphaNumeric);
    larger(m_alphabetic, other->m_alphabetic);
    larger(m_numeric, other->m_numeric);
    larger(m_special, other->m_special);
    larger(m_lowercase, other->m_lowercase);
    larger(m_uppercase, other->m_uppercase);
}

bool CPinPolicy::readTimeout(const char* path)
{
    TiXmlDocument document;
    TiXmlElement* configuration = configurationOf(document, path);
    if (configuration == nullptr)
        return false;
    const TiXmlElement* element = configuration->FirstChildElement("SessionTimeout");
    if (element == nullptr)
        return false;
    // An element without Time gives 4; without the element itself, the constructor's -1 stays.
    int time = 4;
    int activate = 0;
    if (!readInt(element, "Time", 4, time) || !readInt(element, "Activate", 0, activate))
        return false;
    // Both attributes have been read before either member changes, so a failed call keeps the
    // earlier time-out.
    m_sessionTimeout = time;
    m_sessionTimeoutActive = activate > 0;
    return true;
}

bool CPinPolicy::validatePin(unsigned char* pin, unsigned int length)
{
    if (pin == nullptr)
        return length == 0;
    if (length == 0)
        return true;
    // Both limits are inclusive: 4 to 8 accepts 4 and 8 bytes and refuses 3 and 9.
    if (m_rangeActive && (length < m_minLength || length > m_maxLength))
        return false;
    if (m_maskingActive)
    {
        // A byte can count in several classes, and whatever is not alphanumeric is special. "Ab1!"
        // gives alphaNumeric 3, alphabetic 2, numeric 1, special 1, lowercase 1 and uppercase 1.
        unsigned int alphaNumeric = 0, alphabetic = 0, numeric = 0, special = 0, lowercase = 0, uppercase = 0;
        for (unsigned int i = 0; i < length; ++i)
        {
            // The classes take the byte as unsigned char: bytes from 0x80 are
            // defined, and in the C locale they are other characters.
            const int c = pin[i];
            if (std::isalnum(c))
                ++alphaNumeric;
            else
                ++special;
            if (std::isalpha(c))
                ++alphabetic;
            if (std::isdigit(c))
                ++numeric;
            if (std::islower(c))
                ++lowercase;
            if (std::isupper(c))
                ++uppercase;
        }
        if (alphaNumeric < m_alphaNumeric || alphabetic < m_alphabetic || numeric < m_numeric ||
            special < m_special || lowercase < m_lowercase || uppercase < m_uppercase)
            return false;
    }
    if (m_strong)
    {
        // A single byte has no neighbour to be compared with, so the strong rule refuses it.
        if (length < 2)
            return false;
        bool allZero = true;
        bool allOne = true;
        for (unsigned int i = 1; i < length; ++i)
        {
            // The distance between neighbours, whatever its direction. "1111" has steps of 0 only
            // and "1234", "4321" and "1212" steps of 1 only, so they are refused; "1123" mixes 0
            // and 1 and "1357" has steps of 2, so they pass.
            const int step = pin[i] > pin[i - 1] ? pin[i] - pin[i - 1] : pin[i - 1] - pin[i];
            allZero = allZero && step == 0;
            allOne = allOne && step == 1;
        }
        if (allZero || allOne)
            return false;
    }
    return true;
}
