/*
 * Holds a PIN in one buffer that is overwritten before release.
 */
#include "npapi/SecretPin.h"

#include <openssl/crypto.h>

#include <utility>

SecretPin::SecretPin(const char* utf8, size_t length)
{
    // Room for the NUL is reserved up front, because a growing vector would leave an unwiped copy
    // behind.
    m_bytes.reserve(length + 1);
    m_bytes.assign(utf8, utf8 + length);
    m_bytes.push_back('\0');
}

SecretPin::~SecretPin()
{
    wipe();
}

SecretPin::SecretPin(SecretPin&& other) noexcept : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes.clear();
}

SecretPin& SecretPin::operator=(SecretPin&& other) noexcept
{
    if (this != &other)
    {
        // The old PIN must be wiped before its buffer is replaced.
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

void SecretPin::wipe()
{
    if (!m_bytes.empty())
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}
