// Test-only bottom layer: command objects to bytes over a raw SCard* client,
// the way the reader adapter sends them (no Le with data on T=0).
#pragma once

#include "CPcscClient.h"
#include "CardModule/IReaderLayer.h"

class CPcscReaderLayer : public IReaderLayer
{
public:
    explicit CPcscReaderLayer(pcsctest::CPcscClient& client) : m_client(client) {}

    IResponseApdu* transmit(const ICommandApdu& command) override;
    bool useProtocolT0() const override { return m_client.getProtocol() == SCARD_PROTOCOL_T0; }

private:
    pcsctest::CPcscClient& m_client;
};
