/*
 * Holds the algorithm and key shared by the derived templates and formats them as text.
 */
#include "IASLibrary/CSecurityPolicyTemplate.h"

CSecurityPolicyTemplate::CSecurityPolicyTemplate(unsigned int algorithm, unsigned int keyReference)
    : m_algorithm(algorithm), m_keyReference(keyReference)
{
}

CSecurityPolicyTemplate::~CSecurityPolicyTemplate() {}

CString CSecurityPolicyTemplate::algorithmAndKeyContent() const
{
    CString text;
    // The length byte must match the digits that follow: 0x12 with key 1 gives 800112840101. Only
    // the key's low byte is used.
    if (m_algorithm < 256)
        text.Format("8001%02X8401%02X", m_algorithm, m_keyReference & 0xFF);
    else
        text.Format("8004%08X8401%02X", m_algorithm, m_keyReference & 0xFF);
    return text;
}
