#ifndef VELKA_CSORVANV3CERTIFICATEFILE_H
#define VELKA_CSORVANV3CERTIFICATEFILE_H

#include "SorvanV3ObjectFiles.h"
#include "Toolbox/CBuffer.h"

class ICardModuleBase;

// The file steps of a Sorvan V3 certificate, X.509 or attribute: its DER
// value in the transparent EF 34xx of the application DF, written from the
// given offset, and described by its CDF entry (the TP15Object).
template <class TCertificate, class TP15Object> class CSorvanV3CertificateFile : public TCertificate
{
public:
    CSorvanV3CertificateFile(ICardModuleBase* module, unsigned int writeOffset)
        : TCertificate(module), m_p15(new TP15Object(this)), m_writeOffset(writeOffset)
    {
        this->setObjectDesc(m_p15);
        this->setToken(1);
    }
    ~CSorvanV3CertificateFile() override
    {
        this->setObjectDesc(nullptr);
        delete m_p15;
    }
    CSorvanV3CertificateFile(const CSorvanV3CertificateFile&) = delete;
    CSorvanV3CertificateFile& operator=(const CSorvanV3CertificateFile&) = delete;

    // The EF 34 followed by the id's low byte.
    void initializeEFID(unsigned int id) override
    {
        this->setEFID(m_p15->getObjectKind() | (id & 0xFF));
        this->setAttributeEFID(id);
    }
    unsigned int createObjectValue() override
    {
        CBuffer value(0);
        this->getValue(value);
        return SorvanV3ObjectFiles::create(this, value, m_writeOffset);
    }
    unsigned int createFileAttrib() override { return SorvanV3ObjectFiles::writeEntry(this); }
    unsigned int updateAttrib() override { return SorvanV3ObjectFiles::writeEntry(this); }
    unsigned int readObjectValue() override
    {
        CBuffer value(0);
        const unsigned int status = SorvanV3ObjectFiles::read(this, value, true);
        if (status != 0)
            return status;
        this->setValueSize(static_cast<unsigned int>(value.GetLength()));
        this->setValue(value);
        return 0;
    }
    unsigned int removeObject() override { return SorvanV3ObjectFiles::remove(this); }
    unsigned int updateValue() override
    {
        CBuffer value(0);
        this->getValue(value);
        return SorvanV3ObjectFiles::rewrite(this, value, m_writeOffset);
    }
    bool getAccessControlRules(AccessControlRuleWrapperList& rules) override
    {
        SorvanV3ObjectFiles::fillRules(rules, this, this->isPrivate());
        return true;
    }

protected:
    TP15Object* m_p15;

private:
    const unsigned int m_writeOffset;
};

#endif
