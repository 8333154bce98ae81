#ifndef VELKA_IAPDUSTACKLAYER_H
#define VELKA_IAPDUSTACKLAYER_H

#include "CardModule/ICommandApdu.h"
#include "CardModule/IResponseApdu.h"

// One layer of an APDU stack. transmit returns a new response the caller
// deletes; transport failures are thrown as CApduTransportError.
class IApduStackLayer
{
public:
    IApduStackLayer() {}
    virtual ~IApduStackLayer() {}

    virtual IResponseApdu* transmit(const ICommandApdu& command) = 0;
    virtual bool isSmOn() const { return false; }
};

#endif
