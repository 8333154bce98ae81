#ifndef VELKA_CAPDURESPONSE_H
#define VELKA_CAPDURESPONSE_H

#include "Toolbox/CBuffer.h"

// Status words; SW_6100 is compared with the status word masked by 0xFF00.
const unsigned long SW_9000 = 0x9000;
const unsigned long SW_6100 = 0x6100;
const unsigned long SW_6282 = 0x6282;
const unsigned long SW_6283 = 0x6283;
const unsigned long SW_6300 = 0x6300;
const unsigned long SW_6310 = 0x6310;
const unsigned long SW_63C0 = 0x63C0;
const unsigned long SW_6404 = 0x6404;
const unsigned long SW_6700 = 0x6700;
const unsigned long SW_6982 = 0x6982;
const unsigned long SW_6983 = 0x6983;
const unsigned long SW_6984 = 0x6984;
const unsigned long SW_6988 = 0x6988;
const unsigned long SW_6A82 = 0x6A82;
const unsigned long SW_6A84 = 0x6A84;
const unsigned long SW_6A86 = 0x6A86;
const unsigned long SW_6A88 = 0x6A88;
const unsigned long SW_6A89 = 0x6A89;
const unsigned long SW_6B00 = 0x6B00;

// A response APDU: the bytes are the data field, the status word is kept apart.
class CAPDUResponse : public CBuffer
{
public:
    CAPDUResponse();
    explicit CAPDUResponse(unsigned long status);
    CAPDUResponse(unsigned long status, unsigned char* data, unsigned int length);
    CAPDUResponse(const CAPDUResponse& other);
    ~CAPDUResponse() override;

    using CBuffer::operator=;
    virtual CAPDUResponse& operator=(const CAPDUResponse& other);
    virtual bool operator==(const CAPDUResponse& other) const;
    void CopyObject(const CAPDUResponse& other);

    unsigned long GetStatus() const;
    void SetStatus(unsigned long status);
    unsigned char GetSW1() const;
    unsigned char GetSW2() const;
    // 0: nothing to do, 1: first bytes stored, 2: appended to existing bytes.
    int AddData(unsigned char* data, unsigned int length);

private:
    unsigned long m_status;
};

#endif
