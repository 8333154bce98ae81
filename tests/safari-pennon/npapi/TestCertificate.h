#ifndef PENNON_TEST_TESTCERTIFICATE_H
#define PENNON_TEST_TESTCERTIFICATE_H

#include <string>
#include <vector>

// A self-signed P-256 certificate for the holder commonName, with a key
// usage of digital signature (and non-repudiation when asked), DER.
std::vector<unsigned char> testCertificate(const std::string& commonName, bool nonRepudiation);

#endif
