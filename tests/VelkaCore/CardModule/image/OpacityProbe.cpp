// A loadable image holding the Opacity code, for the check that loading and
// unloading it leaves the host's libcrypto working.
#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/COpacityStack.h"
#include "CardModule/CResponseApduBuffer.h"
#include "CardModule/OpacityCrypto.h"
#include "Toolbox/CLogger.h"

#include <memory>

namespace
{

// A card that refuses key establishment and answers everything else 9000.
class CRefusingCard : public IReaderLayer
{
public:
    IResponseApdu* transmit(const ICommandApdu& command) override
    {
        return new CResponseApduBuffer(command.getIns() == 0x87 ? 0x6A86 : 0x9000);
    }
    bool useProtocolT0() const override { return false; }
};

// What a card module's exit handler does: the image's logger goes with it.
__attribute__((destructor)) void closeLogger()
{
    CLogger::close();
}

} // namespace

// 0 when the stack generated its key, asked the card and fell back to plain,
// and CMAC and AES ran.
extern "C" __attribute__((visibility("default"))) int velkaOpacityProbe()
{
    CRefusingCard card;
    COpacityStack stack(card);
    stack.setupSm(COpacityStack::SUITE_P384_AES256);
    CCommandApduBuffer getData(0x00, 0xCB, 0x3F, 0xFF, 256);
    std::unique_ptr<IResponseApdu> answer(stack.transmit(getData));
    if (answer->getSw() != 0x9000 || stack.isSessionEstablished())
    {
        return 1;
    }
    unsigned char key[32] = {1}, block[16] = {2}, out[16];
    if (!cmac_aes_256(key, block, sizeof(block), out) ||
        !OpacityCrypto::cbc(true, key, 32, block, block, 16, out))
    {
        return 2;
    }
    return 0;
}
