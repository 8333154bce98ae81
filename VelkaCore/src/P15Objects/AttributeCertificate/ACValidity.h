#ifndef VELKA_P15OBJECTS_ACVALIDITY_H
#define VELKA_P15OBJECTS_ACVALIDITY_H

#include "P15Objects/AttributeCertificate/AttributeCertificateAsn1.h"

#include <sys/time.h>

#include <cstddef>
#include <ctime>
#include <string>

// The validity period of an attribute certificate.
class ACValidity
{
public:
    explicit ACValidity(ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD* value = nullptr);
    ACValidity(const ACValidity& other);
    ACValidity(ACValidity&& other) noexcept;
    ACValidity& operator=(ACValidity other) noexcept;
    virtual ~ACValidity();

    bool isNull() const { return m_value == nullptr; }

    // "%Y-%m-%d %H:%M:%S" in UTC, or empty text.
    std::string getNotBefore() const;
    std::string getNotAfter() const;

    // A UTCTime or GeneralizedTime as seconds since 1970 (UTC) and microseconds.
    static struct timeval asn1TimeToTv(const ASN1_TIME* time);
    // Characters written, or -1 when the seconds cannot be broken down.
    static int formatTime(time_t seconds, long microseconds, char* buffer, size_t size);

private:
    ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD* m_value;
};

#endif
