/*
 * Declares the response object that layers fill, extend and trim, with its length derived from the
 * buffer rather than stored separately.
 */
#ifndef VELKA_CRESPONSEAPDUBUFFER_H
#define VELKA_CRESPONSEAPDUBUFFER_H

#include "CardModule/IResponseApdu.h"
#include "Toolbox/CBuffer.h"

// Response data and status word; the data is wiped when it is replaced or released.
class CResponseApduBuffer : public IResponseApdu
{
public:
    CResponseApduBuffer();
    CResponseApduBuffer(const unsigned char* data, uint32_t n, uint16_t sw);
    explicit CResponseApduBuffer(uint16_t sw);
    ~CResponseApduBuffer() override;
    // Copying is disabled, so response data is not duplicated by accident.
    CResponseApduBuffer(const CResponseApduBuffer&) = delete;
    CResponseApduBuffer& operator=(const CResponseApduBuffer&) = delete;

    uint32_t getNa() const override { return static_cast<uint32_t>(m_data.GetLength()); }
    // Null when there is no data. Do not keep the pointer across setNa, setRData or addRData,
    // which can replace the buffer.
    const unsigned char* getRDataPtr() const override;
    uint16_t getSw() const override { return m_sw; }
    void setNa(uint32_t n) override;
    void setRData(const unsigned char* data, uint32_t n) override;
    void addRData(const unsigned char* data, uint32_t n) override;
    void setSw(uint16_t sw) override { m_sw = sw; }

private:
    void wipe();

    CBuffer m_data;
    uint16_t m_sw;
};

#endif
