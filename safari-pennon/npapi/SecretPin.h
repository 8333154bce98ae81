#ifndef PENNON_SECRETPIN_H
#define PENNON_SECRETPIN_H

#include <cstddef>
#include <vector>

// The one UTF-8 copy of a typed PIN, wiped when it goes. Moves hand the
// buffer over; nothing copies it.
class SecretPin
{
public:
    SecretPin() = default;
    SecretPin(const char* utf8, size_t length);
    ~SecretPin();
    SecretPin(SecretPin&& other) noexcept;
    SecretPin& operator=(SecretPin&& other) noexcept;
    SecretPin(const SecretPin&) = delete;
    SecretPin& operator=(const SecretPin&) = delete;

    // NUL-terminated.
    const char* c_str() const { return m_bytes.empty() ? "" : m_bytes.data(); }
    size_t size() const { return m_bytes.empty() ? 0 : m_bytes.size() - 1; }

private:
    void wipe();

    std::vector<char> m_bytes;
};

#endif
