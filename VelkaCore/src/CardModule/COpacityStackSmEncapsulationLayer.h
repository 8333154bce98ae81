/*
 * Declares a layer that sits on another APDU layer and protects what passes through it. Key
 * material, the two counters and the chaining value come in through startWrapping, which has to
 * happen before commands can be protected.
 */
#ifndef VELKA_COPACITYSTACKSMENCAPSULATIONLAYER_H
#define VELKA_COPACITYSTACKSMENCAPSULATIONLAYER_H

#include "CardModule/CSmEncapsulationLayer.h"

class CCommandApduBuffer;

// Opacity command and response protection: AES-CBC with counter IVs, CMAC
// chained over the commands, R-MAC over each response.
class COpacityStackSmEncapsulationLayer : public CSmEncapsulationLayer
{
public:
    explicit COpacityStackSmEncapsulationLayer(IApduStackLayer& below);

    IResponseApdu* transmit(const ICommandApdu& command) override;
    ICommandApdu* wrap(const ICommandApdu& command) override;
    IResponseApdu* unwrap(const IResponseApdu& response) override;

    void startWrapping(const unsigned char* encKey, const unsigned char* macKey,
                       unsigned char* commandCounter, unsigned char* responseCounter, uint32_t keyLength,
                       unsigned char* macChaining, const unsigned char* rmacKey);

private:
    IResponseApdu* sendChained(const CCommandApduBuffer& wrapped, bool& cut);

    // Both counters and the R-MAC key are held as plain pointers, so the buffers behind them must
    // stay alive for as long as this layer uses them.
    unsigned char* m_responseCounter;
    unsigned char* m_commandCounter;
    uint32_t m_keyLength;
    const unsigned char* m_rmacKey;
};

#endif
