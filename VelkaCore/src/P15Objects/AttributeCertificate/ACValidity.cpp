/*
 * Owns a validity period and turns its two times into UTC text. Each getter passes its time
 * through asn1TimeToTv, which picks the digits apart by position, and then through formatTime,
 * which lays out the seconds. The form of the time strings is not checked.
 */
#include "P15Objects/AttributeCertificate/ACValidity.h"

#include <cstring>
#include <utility>

namespace
{
// Two (or four) decimal digits at a fixed place; characters that are not
// there or not digits count as zero.
int digits(const unsigned char* s, int len, int pos, int count)
{
    // For "20240315" with pos 4 and count 2, v goes from 0 to 0 to 3.
    int v = 0;
    for (int i = pos; i < pos + count; i++)
    {
        int d = (i < len && s[i] >= '0' && s[i] <= '9') ? s[i] - '0' : 0;
        v = v * 10 + d;
    }
    return v;
}

std::string formatted(const ASN1_GENERALIZEDTIME* time)
{
    struct timeval tv = ACValidity::asn1TimeToTv(time);
    char buf[1024] = {0};
    if (ACValidity::formatTime(tv.tv_sec, tv.tv_usec, buf, sizeof(buf)) < 0)
        return std::string();
    return std::string(buf);
}
} // namespace

ACValidity::ACValidity(ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD* value) : m_value(value) {}

ACValidity::ACValidity(const ACValidity& other)
    : m_value(other.m_value ? ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD_dup(other.m_value) : nullptr)
{
}

ACValidity::ACValidity(ACValidity&& other) noexcept : m_value(other.m_value)
{
    other.m_value = nullptr;
}

ACValidity& ACValidity::operator=(ACValidity other) noexcept
{
    std::swap(m_value, other.m_value);
    return *this;
}

ACValidity::~ACValidity()
{
    ASN1_ATTRIBUTE_CERTIFICATE_VALIDITY_PERIOD_free(m_value);
}

std::string ACValidity::getNotBefore() const
{
    return formatted(m_value ? m_value->notBeforeTime : nullptr);
}

std::string ACValidity::getNotAfter() const
{
    return formatted(m_value ? m_value->notAfterTime : nullptr);
}

struct timeval ACValidity::asn1TimeToTv(const ASN1_TIME* time)
{
    struct timeval tv;
    tv.tv_sec = 0;
    tv.tv_usec = 0;
    // Null gives second 0, which formatTime writes as 1970-01-01 00:00:00.
    if (time == nullptr)
        return tv;
    const unsigned char* s = ASN1_STRING_get0_data(time);
    int len = ASN1_STRING_length(time);
    if (s == nullptr || len <= 0)
        return tv;

    bool generalized = ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME;
    // The width of the year, after which the later fields are placed: the month is at 4 in
    // 20240315120000Z but at 2 in 240315120000Z.
    int at = generalized ? 4 : 2;
    int year = digits(s, len, 0, at);
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    // struct tm counts months from 0, so 03 becomes 2.
    tm.tm_mon = digits(s, len, at, 2) - 1;
    tm.tm_mday = digits(s, len, at + 2, 2);
    tm.tm_hour = digits(s, len, at + 4, 2);
    tm.tm_min = digits(s, len, at + 6, 2);
    tm.tm_sec = digits(s, len, at + 8, 2);
    if (year < 70)
        year += 2000;
    else if (year < 1900)
        year += 1900;
    // tm_year counts from 1900, so 2024 is stored as 124.
    tm.tm_year = year - 1900;
    // timegm takes the fields as UTC; mktime would shift them by the local time zone.
    tv.tv_sec = timegm(&tm);

    if (generalized)
    {
        // The fraction is read as a count of milliseconds.
        const void* dot = memchr(s, '.', static_cast<size_t>(len));
        if (dot != nullptr)
        {
            int from = static_cast<int>(static_cast<const unsigned char*>(dot) - s) + 1;
            long ms = 0;
            for (int i = from; i < len - 1 && s[i] >= '0' && s[i] <= '9'; i++)
                ms = ms * 10 + (s[i] - '0');
            tv.tv_usec = ms * 1000;
        }
    }
    return tv;
}

int ACValidity::formatTime(time_t seconds, long microseconds, char* buffer, size_t size)
{
    (void)microseconds; // the text carries whole seconds only
    struct tm tm;
    if (buffer == nullptr || size == 0 || gmtime_r(&seconds, &tm) == nullptr)
        return -1;
    // strftime returns 0, not -1, when the text does not fit, and the buffer's contents are then
    // unspecified. A four-digit year needs 19 characters and the terminator.
    return static_cast<int>(strftime(buffer, size, "%Y-%m-%d %H:%M:%S", &tm));
}
