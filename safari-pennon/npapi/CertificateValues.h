#ifndef PENNON_CERTIFICATEVALUES_H
#define PENNON_CERTIFICATEVALUES_H

#include <string>
#include <vector>

// What the panels show and decide by in a certificate.
struct CertificateValues
{
    // Key usage's non-repudiation bit; clear without the extension.
    bool nonRepudiation = false;
    // The subject's last common-name element, empty without one.
    std::string commonName;

    // Values of DER bytes; an unreadable certificate gives the defaults.
    static CertificateValues of(const std::vector<unsigned char>& der);
};

#endif
