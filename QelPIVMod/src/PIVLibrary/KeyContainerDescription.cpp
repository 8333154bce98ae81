/*
 * Builds the description of a key container from values its caller supplies, storing copies of the
 * labels. The four labels pass through orDefault one by one, so one that is empty gets its own
 * default and the others stay as given. There are no setters; a description changes only by
 * assignment of another.
 */
#include "PIVLibrary/KeyContainerDescription.h"

namespace
{

// Key reference 0x9A with an empty label and the prefix "Container " gives "Container 154"; a
// label that is not empty ignores both.
std::wstring orDefault(const std::wstring& label, const wchar_t* prefix, unsigned char keyReference)
{
    if (!label.empty())
        return label;
    return std::wstring(prefix) + std::to_wstring(static_cast<unsigned int>(keyReference));
}

} // namespace

KeyContainerDescription::KeyContainerDescription(unsigned int containerId, unsigned char keyReference,
                                                 unsigned int tag, const std::wstring& certificateLabel,
                                                 const std::wstring& publicKeyLabel,
                                                 const std::wstring& privateKeyLabel,
                                                 const std::wstring& containerLabel, unsigned int rsaUsage,
                                                 unsigned int ecUsage, AccessCondition useContact,
                                                 AccessCondition useContactless, AccessCondition writeContact,
                                                 AccessCondition writeContactless, bool retired)
    : m_containerId(containerId), m_keyReference(keyReference), m_tag(tag), m_retired(retired),
      m_rsaUsage(rsaUsage), m_ecUsage(ecUsage),
      m_certificateLabel(orDefault(certificateLabel, L"Certificate ", keyReference)),
      m_publicKeyLabel(orDefault(publicKeyLabel, L"Public Key ", keyReference)),
      m_privateKeyLabel(orDefault(privateKeyLabel, L"Private Key ", keyReference)),
      m_containerLabel(orDefault(containerLabel, L"Container ", keyReference)), m_useContact(useContact),
      m_useContactless(useContactless), m_writeContact(writeContact), m_writeContactless(writeContactless)
{
}
