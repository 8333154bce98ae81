#ifndef VELKA_CREADERPROTOCOLLAYER_H
#define VELKA_CREADERPROTOCOLLAYER_H

#include "CardModule/IReaderLayer.h"

// The T=0 fix-ups: 6Cxx resends with the right Le, 61xx fetches with GET RESPONSE, once each.
class CReaderProtocolLayer : public IApduStackLayer
{
public:
    explicit CReaderProtocolLayer(IReaderLayer& below) : m_below(below) {}

    IResponseApdu* transmit(const ICommandApdu& command) override;

private:
    IReaderLayer& m_below;
};

#endif
