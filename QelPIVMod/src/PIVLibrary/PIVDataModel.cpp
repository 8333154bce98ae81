/*
 * Holds the fixed tables that link container ids, object tags, key references, labels and access
 * conditions of a PIV card. The constructor fills five tables: key containers, keys, data
 * containers, PACS objects and credentials. The lookups scan one table from the front and return
 * the first match, or null, or 0 where a number is returned. Row pointers lead into the model's
 * own vectors, so they must not outlive the model, and adding rows later could invalidate them.
 */
#include "PIVLibrary/PIVDataModel.h"

#include <initializer_list>

namespace
{

const AccessCondition ALWAYS = AccessCondition::always;
const AccessCondition NEVER = AccessCondition::never;

// DER value bytes of an object identifier, then the closing zero.
std::vector<unsigned char> oid(std::initializer_list<unsigned int> arcs)
{
    // At least two arcs are required, because the first two are read without a check.
    std::vector<unsigned char> out;
    auto it = arcs.begin();
    const unsigned int first = *it++;
    const unsigned int second = *it++;
    // The first two arcs share one number: 2.16 becomes 2 * 40 + 16 = 96, the byte 60.
    std::vector<unsigned int> values{first * 40 + second};
    values.insert(values.end(), it, arcs.end());
    for (unsigned int value : values)
    {
        // Five groups of seven bits hold 35 bits, enough for a 32-bit arc.
        unsigned char groups[5];
        int n = 0;
        // The test comes last so that an arc of 0 still yields one byte.
        do
        {
            groups[n++] = static_cast<unsigned char>(value & 0x7F);
            value >>= 7;
        } while (value != 0);
        // Groups were collected lowest first and are written highest first, with the top bit set
        // on all but the last: 840 gives the groups 48 and 06 and is written 86 48.
        while (n > 1)
            out.push_back(static_cast<unsigned char>(groups[--n] | 0x80));
        out.push_back(groups[0]);
    }
    // The closing zero is not part of the identifier, so its length is size() - 1. Searching for
    // the first zero does not work, since an arc of 0 is a zero byte too.
    out.push_back(0x00);
    return out;
}

// For objects without a PIV identifier: the given bytes in the same zero-closed form, so 3F F2 is
// stored as 3F F2 00.
std::vector<unsigned char> raw(std::initializer_list<unsigned char> bytes)
{
    std::vector<unsigned char> out(bytes);
    out.push_back(0x00);
    return out;
}

// The standard PIV objects live under 2.16.840.1.101.3.7.
std::vector<unsigned char> pivOid(unsigned int a, unsigned int b, unsigned int c)
{
    // For example, pivOid(2, 48, 0) gives 60 86 48 01 65 03 07 02 30 00 and the closing 00, eleven
    // bytes in all.
    return oid({2, 16, 840, 1, 101, 3, 7, a, b, c});
}

} // namespace

PIVDataModel::PIVDataModel()
{
    const unsigned int signUsage = 0x20;
    // A row starts with container id, key reference and certificate tag, followed by four labels.
    // Many neighbouring arguments are plain numbers, so the compiler does not notice two that are
    // swapped.
    m_keyContainers.push_back(KeyContainerDescription(
        0x0101, 0x9A, 0x5FC105, L"X.509 Certificate for PIV Authentication",
        L"Public Key for PIV Authentication", L"Private Key for PIV Authentication",
        L"PIV Authentication Container", 0x4B0, signUsage, 0x02, 0x12, 0x06, 0x16, false));
    m_keyContainers.push_back(KeyContainerDescription(
        0x0100, 0x9C, 0x5FC10A, L"X.509 Certificate for Digital Signature",
        L"Public Key for Digital Signature", L"Private Key for Digital Signature",
        L"Digital Signature Container", 0xB0, signUsage, 0x05, 0x15, 0x06, 0x16, false));
    m_keyContainers.push_back(
        KeyContainerDescription(0x0102, 0x9D, 0x5FC10B, L"X.509 Certificate for Key Management",
                                L"Public Key for Key Management", L"Private Key for Key Management",
                                L"Key Management Container", 0x410, 0x800, 0x02, 0x12, 0x06, 0x16, false));
    m_keyContainers.push_back(KeyContainerDescription(
        0x0500, 0x9E, 0x5FC101, L"X.509 Certificate for Card Authentication",
        L"Public Key for Card Authentification", L"Private Key for Card Authentification",
        L"Card Authentification Container", 0xA0, signUsage, ALWAYS, ALWAYS, 0x06, 0x16, false));
    // Ids, references and tags run in step with n: 1 gives 0x1001, 0x82 and 0x5FC10D, and 20 gives
    // 0x1014, 0x95 and 0x5FC120. The bounds matter, as 0x1015 and 0x5FC121 already belong to the
    // iris images below.
    for (unsigned int n = 1; n <= 20; ++n)
    {
        const std::wstring number = std::to_wstring(n);
        // The last label keeps its "#": objects already named by it must match.
        const std::wstring certificate =
            (n == 20 ? std::wstring(L"Retired X.509# Certificate for Key Management ")
                     : std::wstring(L"Retired X.509 Certificate for Key Management ")) +
            number;
        // The closing true appears only in these retired rows.
        m_keyContainers.push_back(KeyContainerDescription(
            0x1000 + n, static_cast<unsigned char>(0x81 + n), 0x5FC10C + n, certificate,
            L"Public Key for Key Management " + number, L"Private Key for Key Management " + number,
            L"Key Management " + number + L" Container", 0x410, 0x800, 0x02, 0x12, 0x06, 0x16, true));
    }
    // Container id and tag are the same number here, and both NEVER conditions set this row apart
    // from the other key containers.
    m_keyContainers.push_back(KeyContainerDescription(
        0x7F21, 0x80, 0x7F21, L"Certificate for Opacity", L"Public Key for Opacity",
        L"Private Key for Opacity", L"Opacity Container", 0, 0, NEVER, NEVER, 0x06, 0x16, false));

    // The management key has no certificate or container, so it sits in its own table and is found
    // through getKeyDescription().
    m_keys.push_back(KeyDescription{0x9B, 0x9B, L"PIV Authentication Key", 1, ALWAYS, 0x10, 0x06, 0x16});

    // Used in the first access column for the facial image, the printed information and the iris
    // images, which PIV releases only after the PIN.
    const AccessCondition pin = 0x01;
    // For the objects with a PIV identifier the container id is the last two arcs written as
    // bytes: 0xDB00 is 219 and 0, and 0x6010 is 96 and 16. Keep the two in agreement when adding a
    // row.
    m_dataContainers.push_back(DataContainerDescription{
        0xDB00, 0x5FC107, pivOid(1, 219, 0), L"Card Capability Container", ALWAYS, NEVER, NEVER, NEVER});
    m_dataContainers.push_back(DataContainerDescription{
        0x3000, 0x5FC102, pivOid(2, 48, 0), L"Card Holder Unique Identifier", ALWAYS, ALWAYS, NEVER, NEVER});
    m_dataContainers.push_back(DataContainerDescription{
        0x6010, 0x5FC103, pivOid(2, 96, 16), L"Cardholder Fingerprints", ALWAYS, NEVER, NEVER, NEVER});
    m_dataContainers.push_back(DataContainerDescription{0x9000, 0x5FC106, pivOid(2, 144, 0),
                                                        L"Security Object", ALWAYS, NEVER, NEVER, NEVER});
    m_dataContainers.push_back(DataContainerDescription{
        0x6030, 0x5FC108, pivOid(2, 96, 48), L"Cardholder Facial Image", pin, NEVER, NEVER, NEVER});
    m_dataContainers.push_back(DataContainerDescription{0x3001, 0x5FC109, pivOid(2, 48, 1),
                                                        L"Printed Information", pin, NEVER, NEVER, NEVER});
    // The tag is the single byte 7E, so code that encodes tags cannot assume three bytes.
    m_dataContainers.push_back(DataContainerDescription{0x6050, 0x7E, pivOid(2, 96, 80), L"Discovery Object",
                                                        ALWAYS, NEVER, NEVER, NEVER});
    m_dataContainers.push_back(DataContainerDescription{0x6060, 0x5FC10C, pivOid(2, 96, 96),
                                                        L"Key History Object", ALWAYS, NEVER, NEVER, NEVER});
    m_dataContainers.push_back(DataContainerDescription{0x1015, 0x5FC121, pivOid(2, 16, 21),
                                                        L"Cardholder Iris Images", pin, NEVER, NEVER, NEVER});
    // From here on the container id equals the tag, and raw() stores that number's bytes in place
    // of an identifier.
    m_dataContainers.push_back(DataContainerDescription{
        0x3FF2, 0x3FF2, raw({0x3F, 0xF2}), L"Biometric Verification Status", ALWAYS, ALWAYS, 0x06, 0x06});
    m_dataContainers.push_back(DataContainerDescription{0x3FF1, 0x3FF1, raw({0x3F, 0xF1}),
                                                        L"Contactless Status", ALWAYS, ALWAYS, 0x06, 0x06});
    m_dataContainers.push_back(DataContainerDescription{0x3FF3, 0x3FF3, raw({0x3F, 0xF3}), L"CHV Management",
                                                        ALWAYS, ALWAYS, 0x06, 0x06});
    m_dataContainers.push_back(DataContainerDescription{0x3FFE, 0x3FFE, raw({0x3F, 0xFE}),
                                                        L"Card Manager Lock", NEVER, NEVER, 0x06, 0x06});
    m_dataContainers.push_back(DataContainerDescription{0x3FFD, 0x3FFD, raw({0x3F, 0xFD}),
                                                        L"Opacity Host Root Public Key Identifier", 0x06,
                                                        0x06, 0x06, 0x06});

    // PACS objects have a separate table, so the lookups for data containers do not find 0x1A to
    // 0x1C.
    m_pacs.push_back(
        DataContainerDescription{0x1A, 0x1A, raw({0x1A}), L"PACS Diversifier", ALWAYS, ALWAYS, 0x06, 0x07});
    m_pacs.push_back(
        DataContainerDescription{0x1B, 0x1B, raw({0x1B}), L"PACS Prox Number", 0x07, 0x07, 0x06, 0x07});
    m_pacs.push_back(
        DataContainerDescription{0x1C, 0x1C, raw({0x1C}), L"PACS Legacy PIN", 0x02, 0x02, 0x08, 0x07});

    // The low byte is the key reference that PIVCredential sends: 80 for the application PIN, 00
    // for the global one.
    m_credentials.push_back(CredentialDescription{0x50000080, L"Application PIN", 0, 8, 3});
    m_credentials.push_back(CredentialDescription{0x50000081, L"Application PUK", 0, 8, 3});
    m_credentials.push_back(CredentialDescription{0x50000082, L"Application SOPIN", 0, 8, 2});
    m_credentials.push_back(CredentialDescription{0x50000000, L"Global PIN", 0, 8, 3});
    m_credentials.push_back(CredentialDescription{0x50000001, L"Global PUK", 0, 8, 3});
    m_credentials.push_back(CredentialDescription{0x50000002, L"Global SOPIN", 0, 8, 2});
    m_credentials.push_back(CredentialDescription{0x50000021, L"Cardholder MOC", 1, 8, 3});
}

// Pass the reference as a positive number: 0x9A matches, but the same byte sign-extended to -102
// does not.
const KeyContainerDescription* PIVDataModel::getKeyContainerDescription(int keyReference) const
{
    for (const KeyContainerDescription& row : m_keyContainers)
        if (row.getKeyReference() == keyReference)
            return &row;
    return nullptr;
}

const KeyContainerDescription* PIVDataModel::getKeyContainerDescriptionWithContainerID(int containerId) const
{
    for (const KeyContainerDescription& row : m_keyContainers)
        if (row.getContainerId() == static_cast<unsigned int>(containerId))
            return &row;
    return nullptr;
}

// Covers key containers only: 0x0101 gives 0x5FC105, while a data container such as 0x3000 gives
// 0.
unsigned int PIVDataModel::getTagFromKeyContainerID(int containerId) const
{
    const KeyContainerDescription* row = getKeyContainerDescriptionWithContainerID(containerId);
    return row != nullptr ? row->getTag() : 0;
}

// The comparison is exact, including case and spelling, so the label texts in the table act as
// keys and cannot be reworded freely.
const KeyContainerDescription*
PIVDataModel::getKeyContainerDescriptionWithPrivateKeyLabel(const std::wstring& label) const
{
    for (const KeyContainerDescription& row : m_keyContainers)
        if (row.getPrivateKeyLabel() == label)
            return &row;
    return nullptr;
}

const KeyDescription* PIVDataModel::getKeyDescription(int keyReference) const
{
    for (const KeyDescription& row : m_keys)
        if (row.keyReference == keyReference)
            return &row;
    return nullptr;
}

// Expects the tag, not the container id: 0x5FC102 finds the Card Holder Unique Identifier, 0x3000
// finds nothing.
const DataContainerDescription* PIVDataModel::getDataContainerDescription(int tag) const
{
    for (const DataContainerDescription& row : m_dataContainers)
        if (row.tag == static_cast<unsigned int>(tag))
            return &row;
    return nullptr;
}

const DataContainerDescription* PIVDataModel::getPacsDescription(int tag) const
{
    for (const DataContainerDescription& row : m_pacs)
        if (row.tag == static_cast<unsigned int>(tag))
            return &row;
    return nullptr;
}

// Needs the full id, 0x50000080 rather than the bare reference 0x80.
const CredentialDescription* PIVDataModel::getCredentialDescription(int credentialId) const
{
    for (const CredentialDescription& row : m_credentials)
        if (row.credentialId == static_cast<unsigned int>(credentialId))
            return &row;
    return nullptr;
}

// The counterpart for data containers: 0x3000 gives 0x5FC102, and the id of a key container gives
// 0.
unsigned int PIVDataModel::getTagFromContainerID(int containerId) const
{
    for (const DataContainerDescription& row : m_dataContainers)
        if (row.containerId == static_cast<unsigned int>(containerId))
            return row.tag;
    return 0;
}

// Reverses getTagFromContainerID(). No row has container id 0, so 0 clearly means that the tag is
// unknown.
unsigned int PIVDataModel::getContainerIDFromTag(unsigned int tag) const
{
    for (const DataContainerDescription& row : m_dataContainers)
        if (row.tag == tag)
            return row.containerId;
    return 0;
}
