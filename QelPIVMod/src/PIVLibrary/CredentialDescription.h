#ifndef VELKA_PIV_CREDENTIALDESCRIPTION_H
#define VELKA_PIV_CREDENTIALDESCRIPTION_H

#include <string>

// A PIN credential of a PIV card.
struct CredentialDescription
{
    unsigned int credentialId;
    std::wstring label;
    int kind;
    int maxLength;
    int tries;
};

#endif
