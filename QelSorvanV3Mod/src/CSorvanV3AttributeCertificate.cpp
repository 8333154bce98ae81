/*
 * Sets OFFSET_START as the write offset, which the template base uses both to create and to
 * rewrite the value, and clones with the same module.
 */
#include "CSorvanV3AttributeCertificate.h"

CSorvanV3AttributeCertificate::CSorvanV3AttributeCertificate(ICardModuleBase* module)
    : CSorvanV3CertificateFile(module, SorvanV3ObjectFiles::OFFSET_START)
{
}

CSorvanV3AttributeCertificate::~CSorvanV3AttributeCertificate() {}

CCardObject* CSorvanV3AttributeCertificate::clone()
{
    CSorvanV3AttributeCertificate* copy = new CSorvanV3AttributeCertificate(m_cardModule);
    copy->copyObject(this);
    return copy;
}
