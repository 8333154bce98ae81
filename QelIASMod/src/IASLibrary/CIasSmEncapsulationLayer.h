#ifndef VELKA_IAS_CIASSMENCAPSULATIONLAYER_H
#define VELKA_IAS_CIASSMENCAPSULATIONLAYER_H

#include "CardModule/CSmEncapsulationLayer.h"

// IAS-ECC command and response protection: data enciphered with two-key
// triple DES (CBC, zero IV), commands and answers authenticated by a retail
// MAC over the send sequence counter. Works on the owner's key buffers:
// K_enc (16 bytes), K_mac (K1 || K2) and the 8-byte counter.
class CIasSmEncapsulationLayer : public CSmEncapsulationLayer
{
public:
    static constexpr uint16_t SW_SM_INCORRECT = 0x6988;

    explicit CIasSmEncapsulationLayer(IApduStackLayer& below);

    ICommandApdu* wrap(const ICommandApdu& command) override;
    // Any fault gives an answer without data and status 6988.
    IResponseApdu* unwrap(const IResponseApdu& response) override;
    unsigned char* nextSsc();
};

#endif
