#ifndef VELKA_CSMENCAPSULATIONLAYER_H
#define VELKA_CSMENCAPSULATIONLAYER_H

#include "CardModule/IApduStackLayer.h"

// Generic secure-messaging encapsulation: while on, every command is wrapped
// and every answer with data unwrapped. The key buffers belong to the owner.
class CSmEncapsulationLayer : public IApduStackLayer
{
public:
    explicit CSmEncapsulationLayer(IApduStackLayer& below);

    IResponseApdu* transmit(const ICommandApdu& command) override;
    bool isSmOn() const override { return m_on != 0; }
    virtual ICommandApdu* wrap(const ICommandApdu& command) = 0;
    virtual IResponseApdu* unwrap(const IResponseApdu& response) = 0;

    void startWrapping(const unsigned char* encKey, const unsigned char* macKey, unsigned char* macChaining);
    // The owner switches it off when its session ends.
    void setOn(bool on) { m_on = on ? 1 : 0; }

protected:
    IApduStackLayer& getBelow() { return m_below; }
    // 6988, 6985 and answers without data pass up as they came.
    static bool passesUnwrapped(const IResponseApdu& response);

    IApduStackLayer& m_below;
    unsigned char m_on;
    const unsigned char* m_encKey;
    const unsigned char* m_macKey;
    unsigned char* m_macChaining;
};

#endif
