#ifndef VELKA_IRESPONSEAPDU_H
#define VELKA_IRESPONSEAPDU_H

#include <cstdint>

// A response APDU as the layers of an APDU stack see it.
class IResponseApdu
{
public:
    IResponseApdu() {}
    virtual ~IResponseApdu() {}

    virtual bool hasRData() const { return getNa() != 0; }
    virtual uint32_t getNa() const = 0;
    // Null when there is no data.
    virtual const unsigned char* getRDataPtr() const = 0;
    virtual unsigned char getSw1() const { return static_cast<unsigned char>(getSw() >> 8); }
    virtual unsigned char getSw2() const { return static_cast<unsigned char>(getSw()); }
    virtual uint16_t getSw() const = 0;
    // Cuts the data when n is smaller than its length.
    virtual void setNa(uint32_t n) = 0;
    virtual void setRData(const unsigned char* data, uint32_t n) = 0;
    virtual void addRData(const unsigned char* data, uint32_t n) = 0;
    virtual void setSw(uint16_t sw) = 0;
};

#endif
