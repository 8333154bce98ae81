#ifndef PENNON_PKCS11MODULECHOICE_H
#define PENNON_PKCS11MODULECHOICE_H

#include <string>

// The PKCS#11 module that serves a card, and the names its PIN prompts show
// in place of "@PIN@".
struct Pkcs11ModuleChoice
{
    std::string path;
    std::string authPinName;
    std::string signPinName;
};

#endif
