#ifndef VELKA_IREADERLAYER_H
#define VELKA_IREADERLAYER_H

#include "CardModule/IApduStackLayer.h"

// The bottom of a stack: turns command objects into bytes for a reader.
class IReaderLayer : public IApduStackLayer
{
public:
    virtual bool useProtocolT0() const = 0;
};

#endif
