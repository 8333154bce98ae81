#ifndef VELKA_IP15CARDMODULE_H
#define VELKA_IP15CARDMODULE_H

#include "ICardModule.h"
#include "Toolbox/CBuffer.h"

class CP15ObjectFactory;

// Base of the PKCS#15 card modules, as far as the PKCS#15 layout profile
// calls it. The modules that share it supply the bodies.
class IP15CardModule : public ICardModule
{
public:
    ~IP15CardModule() override {}

    // The module's factory, which also makes generic secret keys.
    virtual CP15ObjectFactory* getP15ObjectFactory() = 0;
    // Resizes the card file with that identifier.
    virtual unsigned int _resizeFile(unsigned int efid, unsigned short size) = 0;
    // SELECT FILE by identifier asking for the control parameters, which
    // go into the buffer; 0, or the transmission or status-word failure.
    virtual unsigned int selectFile(unsigned int efid, CBuffer& response) = 0;
    // After the token information is read; a module may set the token's
    // serial number its own way.
    virtual void manageSpecificSerialNumber() {}
};

#endif
