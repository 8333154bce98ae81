#ifndef VELKA_PIV_KEYCONTAINERDESCRIPTION_H
#define VELKA_PIV_KEYCONTAINERDESCRIPTION_H

#include <string>

#include "PIVLibrary/AccessCondition.h"

// One key container of a PIV card: the private key's reference, its
// certificate object, the labels and usages of the pair, and its four
// conditions (use contact, use contactless, write contact, write contactless).
// The usage words hold KeyUsageRules' bits, applied to a key pair whose
// certificate names no usage.
class KeyContainerDescription
{
public:
    // An empty label becomes "Certificate ", "Public Key ", "Private Key " or
    // "Container " followed by the key reference in decimal.
    KeyContainerDescription(unsigned int containerId, unsigned char keyReference, unsigned int tag,
                            const std::wstring& certificateLabel, const std::wstring& publicKeyLabel,
                            const std::wstring& privateKeyLabel, const std::wstring& containerLabel,
                            unsigned int rsaUsage, unsigned int ecUsage, AccessCondition useContact,
                            AccessCondition useContactless, AccessCondition writeContact,
                            AccessCondition writeContactless, bool retired);
    KeyContainerDescription(const KeyContainerDescription& other) = default;
    KeyContainerDescription& operator=(const KeyContainerDescription& other) = default;

    unsigned int getContainerId() const { return m_containerId; }
    unsigned char getKeyReference() const { return m_keyReference; }
    unsigned int getTag() const { return m_tag; }
    bool isRetired() const { return m_retired; }
    unsigned int getRsaUsage() const { return m_rsaUsage; }
    unsigned int getEcUsage() const { return m_ecUsage; }
    const std::wstring& getCertificateLabel() const { return m_certificateLabel; }
    const std::wstring& getPublicKeyLabel() const { return m_publicKeyLabel; }
    const std::wstring& getPrivateKeyLabel() const { return m_privateKeyLabel; }
    const std::wstring& getContainerLabel() const { return m_containerLabel; }
    AccessCondition getUseContact() const { return m_useContact; }
    AccessCondition getUseContactless() const { return m_useContactless; }
    AccessCondition getWriteContact() const { return m_writeContact; }
    AccessCondition getWriteContactless() const { return m_writeContactless; }
    // The condition for the interface the card is reached through.
    AccessCondition getUse(bool contactless) const { return contactless ? m_useContactless : m_useContact; }
    AccessCondition getWrite(bool contactless) const
    {
        return contactless ? m_writeContactless : m_writeContact;
    }

private:
    unsigned int m_containerId;
    unsigned char m_keyReference;
    unsigned int m_tag;
    bool m_retired;
    unsigned int m_rsaUsage;
    unsigned int m_ecUsage;
    std::wstring m_certificateLabel;
    std::wstring m_publicKeyLabel;
    std::wstring m_privateKeyLabel;
    std::wstring m_containerLabel;
    AccessCondition m_useContact;
    AccessCondition m_useContactless;
    AccessCondition m_writeContact;
    AccessCondition m_writeContactless;
};

#endif
