#ifndef VELKA_CAPDUTRANSPORTERROR_H
#define VELKA_CAPDUTRANSPORTERROR_H

#include <cstdint>

// Thrown by a reader layer when the reader fails; carries the reader's status.
class CApduTransportError
{
public:
    explicit CApduTransportError(uint32_t status) : m_status(status) {}
    uint32_t getStatus() const { return m_status; }

private:
    uint32_t m_status;
};

#endif
