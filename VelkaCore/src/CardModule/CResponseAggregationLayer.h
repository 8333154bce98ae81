#ifndef VELKA_CRESPONSEAGGREGATIONLAYER_H
#define VELKA_CRESPONSEAGGREGATIONLAYER_H

#include "CardModule/IApduStackLayer.h"

// Collects the data announced with 61xx when the command asked for the most it may.
class CResponseAggregationLayer : public IApduStackLayer
{
public:
    explicit CResponseAggregationLayer(IApduStackLayer& below) : m_below(below) {}

    IResponseApdu* transmit(const ICommandApdu& command) override;

private:
    IApduStackLayer& m_below;
};

#endif
