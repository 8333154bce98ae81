/*
 * Sits between two layers and splits commands whose data exceeds the chunk size; shorter ones pass
 * through untouched. It refers to the layer below without owning it, so that layer must outlive
 * it.
 */
#ifndef VELKA_CCOMMANDCHAININGLAYER_H
#define VELKA_CCOMMANDCHAININGLAYER_H

#include "CardModule/IApduStackLayer.h"

// ISO 7816-4 command chaining of commands longer than the chunk size.
class CCommandChainingLayer : public IApduStackLayer
{
public:
    CCommandChainingLayer(IApduStackLayer& below, uint32_t chunkSize) : m_below(below), m_chunkSize(chunkSize)
    {
    }

    IResponseApdu* transmit(const ICommandApdu& command) override;
    bool isSmOn() const override { return m_below.isSmOn(); }

    uint32_t getChunkSize() const { return m_chunkSize; }
    void setChunkSize(uint32_t chunkSize) { m_chunkSize = chunkSize; }

private:
    IApduStackLayer& m_below;
    // Zero switches chaining off.
    uint32_t m_chunkSize;
};

#endif
